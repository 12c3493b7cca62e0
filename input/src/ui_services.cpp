/*
 * Keeps the interface's callbacks in the shared input context; setting them replaces the previous
 * set.
 */
#include "tavricinput/ui_services.h"

#include <utility>

#include "input_context.h"

namespace tavricinput {

void set_ui_services(UiServices services) { input_context().ui_services = std::move(services); }

const UiServices& ui_services() { return input_context().ui_services; }

} // namespace tavricinput
