#pragma once
// Version numbers of the program and of mods: three decimal numbers joined by points, with an
// optional suffix that begins with "-" or "+".

#include <cstdint>
#include <string>

namespace tavric {

struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string suffix;

    // Parses "major.minor.patch[suffix]" (each number 0 to 65535, the suffix starting with "-" or
    // "+"). Returns true and fills `out` when the text parses; false and leaves `out` unchanged
    // otherwise.
    static bool from_string(const std::string& text, Version& out);

    // "major.minor.patch" followed by the suffix.
    std::string to_string() const;

    bool operator==(const Version&) const = default;
};

// Whether `a` comes before `b`: major, then minor, then patch; the first that differs decides and
// suffixes take no part.
bool is_older(const Version& a, const Version& b);

// The program's version, copied from the start-up record by the runtime's start before any
// other thread starts; read from any thread afterwards.
void set_project_version(const Version& version);
Version get_project_version();

} // namespace tavric
