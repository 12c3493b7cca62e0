#pragma once
// Strict UTF-8 to UTF-16 conversion: overlong forms, surrogates, code points above U+10FFFF,
// stray continuation bytes and cut sequences are all refused.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vexil::win32 {

// The code a refused sequence carries: the system's "no mapping for the Unicode character".
constexpr uint32_t ErrorNoUnicodeTranslation = 1113;

class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const std::string& message, uint32_t errorCode)
        : std::runtime_error(message), errorCode_(errorCode) {}
    uint32_t errorCode() const { return errorCode_; }

private:
    uint32_t errorCode_;
};

// Any thread. Throws std::overflow_error for input longer than 0x7FFFFFFF bytes and
// Utf8ConversionException ("Invalid UTF-8 sequence found in input string.") for invalid input.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace Vexil::win32
