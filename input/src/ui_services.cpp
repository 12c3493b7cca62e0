#include "tavricinput/ui_services.h"

#include <utility>

namespace tavricinput {

namespace {

UiServices& installed() {
    static UiServices services;
    return services;
}

} // namespace

void set_ui_services(UiServices services) { installed() = std::move(services); }

const UiServices& ui_services() { return installed(); }

} // namespace tavricinput
