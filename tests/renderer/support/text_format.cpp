/*
 * Formats into a fixed stack buffer first and repeats the work in a string sized from the reported
 * length only when the text does not fit.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace Vexil::test {

std::string format(const char* pattern, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, pattern);
    const int length = std::vsnprintf(buffer, sizeof(buffer), pattern, arguments);
    va_end(arguments);
    if (length < 0) {
        return {};
    }
    if (size_t(length) < sizeof(buffer)) {
        return std::string(buffer, size_t(length));
    }
    // One extra character for vsnprintf's terminator, cut off again below.
    std::string text(size_t(length) + 1, '\0');
    va_start(arguments, pattern);
    std::vsnprintf(text.data(), text.size(), pattern, arguments);
    va_end(arguments);
    text.resize(size_t(length));
    return text;
}

} // namespace Vexil::test
