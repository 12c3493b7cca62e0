// Object names, adapter names and export names cross between UTF-8 and the system's UTF-16: each
// conversion measures first, then converts.
#include <climits>

#include "d3d12_private.h"

namespace trelm {

// Converts text between UTF-8 and UTF-16 through the Win32 calls, in two mirrored functions. Null
// or empty input and failed conversions give an empty string. Lengths above INT_MAX are refused
// because the calls take an int.
std::wstring utf8ToWide(const char* text, size_t length) {
    if (text == nullptr || length == 0 || length > INT_MAX) {
        return {};
    }
    // The explicit length keeps a terminator out of the count: an emoji of four UTF-8 bytes
    // becomes two UTF-16 units.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), wide.data(), size) == 0) {
        return {};
    }
    return wide;
}

std::string wideToUtf8(const wchar_t* text, size_t length) {
    if (text == nullptr || length == 0 || length > INT_MAX) {
        return {};
    }
    // For CP_UTF8 the last two arguments have to be null.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr) == 0) {
        return {};
    }
    return narrow;
}

} // namespace trelm
