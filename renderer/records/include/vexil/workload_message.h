#pragma once
// Developer warnings about the game's rendering, kept with the workload for the inspector and
// never printed.

#include <cstdint>
#include <string>

#include <fmt/printf.h>

namespace Vexil {

enum class WorkloadMessageKind : int32_t {
    LoadOperation = 0, // first index: the load operation's number
    TextureTile = 1,   // first index: the tile's number
    DrawCall = 2,      // indices: framebuffer pair, projection, draw call
};

struct WorkloadMessage {
    WorkloadMessageKind kind = WorkloadMessageKind::LoadOperation;
    std::string text;
    uint32_t indices[3] = {};
};

// printf-style formatting of the message's text; an empty result leaves the text empty. The
// arguments are typed, so nothing is read past them: a format that does not fit them throws
// fmt::format_error, a programmer error.
template <typename... Args>
void formatString(WorkloadMessage& message, fmt::string_view format, const Args&... args) {
    message.text = fmt::sprintf(format, args...);
}

} // namespace Vexil
