/*
 * Decodes the input one sequence at a time: the lead byte gives the length and the smallest code
 * point allowed for it, the continuation bytes add six bits each, and the result is checked before
 * one or two UTF-16 units are appended. The first bad sequence throws, so no partial text is
 * returned.
 */
#include "vexil/utf8.h"

namespace Vexil::win32 {

namespace {

[[noreturn]] void invalidSequence() {
    throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", ErrorNoUnicodeTranslation);
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string result;
    if (text.empty()) {
        return result;
    }
    if (text.size() > 0x7FFFFFFFu) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }
    // An upper bound: one to three bytes give one unit and four bytes give two.
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        uint32_t codePoint;
        std::size_t length;
        uint32_t minimum;
        if (lead < 0x80) {
            result.push_back(static_cast<char16_t>(lead));
            i++;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            // A continuation byte without a lead, the overlong leads C0 and C1, or F5 to FF.
            invalidSequence();
        }
        // Must come before the loop, which reads length - 1 bytes past the lead.
        if (size - i < length) {
            invalidSequence();
        }
        for (std::size_t k = 1; k < length; k++) {
            if (!isContinuation(bytes[i + k])) {
                invalidSequence();
            }
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        // The minimum catches overlong forms the lead test lets through: E0 80 80 decodes to 0,
        // below 0x800.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            invalidSequence();
        }
        // U+1F600 leaves 0xF600, which splits into D83D and DE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 | (codePoint >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(codePoint));
        }
        i += length;
    }
    return result;
}

} // namespace Vexil::win32
