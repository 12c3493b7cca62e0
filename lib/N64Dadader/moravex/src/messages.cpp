/*
 * Supplies an enqueue_external_message that ignores its arguments and posts nothing.
 */
#include "moravex/messages.h"

namespace moravex {

void enqueue_external_message(uint32_t, uint32_t, bool, MessageKind) {}

} // namespace moravex
