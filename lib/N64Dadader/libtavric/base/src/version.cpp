/*
 * Parses, compares and prints versions of the form major.minor.patch with an optional suffix, and
 * keeps one project version for the program. Parsing splits at the first two dots and checks each
 * number separately. The project version is copied in and out under a mutex, so callers never hold
 * a reference to the shared object.
 */
#include "tavric/version.h"

#include <mutex>
#include <optional>
#include <string_view>

namespace tavric {

namespace {

constexpr uint32_t max_component = 65535;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A non-empty run of decimal digits of value at most 65535, and nothing else.
std::optional<int32_t> parse_component(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps the value small enough that the next multiplication
        // cannot overflow, however long the text. For "65536", 6553 * 10 + 6 exceeds the limit and
        // is refused.
        if (value > max_component) {
            return std::nullopt;
        }
    }
    return static_cast<int32_t>(value);
}

std::mutex version_mutex; // guards project_version
Version project_version;

} // namespace

bool Version::from_string(const std::string& text, Version& out) {
    if (text.empty()) {
        return false;
    }
    const size_t p1 = text.find('.');
    if (p1 == std::string::npos || p1 + 1 >= text.size()) {
        return false;
    }
    const size_t p2 = text.find('.', p1 + 1);
    if (p2 == std::string::npos) {
        return false;
    }
    const std::string_view view(text);
    const auto major = parse_component(view.substr(0, p1));
    const auto minor = parse_component(view.substr(p1 + 1, p2 - p1 - 1));
    if (!major || !minor || p2 + 1 >= text.size()) {
        return false;
    }
    // The patch number ends at the first non-digit: "1.2.3-rc.1" gives patch 3 and suffix "-rc.1".
    size_t end = p2 + 1;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    const auto patch = parse_component(view.substr(p2 + 1, end - p2 - 1));
    if (!patch) {
        return false;
    }
    std::string suffix;
    if (end < text.size()) {
        if (text[end] != '-' && text[end] != '+') {
            return false;
        }
        // The suffix keeps its leading sign, so to_string can append it directly.
        suffix = text.substr(end);
    }
    // Written only after every check has passed, so a failed parse leaves out unchanged.
    out.major = *major;
    out.minor = *minor;
    out.patch = *patch;
    out.suffix = std::move(suffix);
    return true;
}

// Suffixes are ignored: between "1.2.3-rc" and "1.2.3" neither is older.
bool is_older(const Version& a, const Version& b) {
    if (a.major != b.major) {
        return a.major < b.major;
    }
    if (a.minor != b.minor) {
        return a.minor < b.minor;
    }
    return a.patch < b.patch;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

void set_project_version(const Version& version) {
    std::lock_guard lock(version_mutex);
    project_version = version;
}

Version get_project_version() {
    std::lock_guard lock(version_mutex);
    return project_version;
}

} // namespace tavric
