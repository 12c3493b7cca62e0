#pragma once
// The program's command line: --boot, --input <file>, --window <W>x<H>, --stacks <seconds>.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tavriciled {

// One line of an input playback script: "%lf %x %f %f %f %f".
struct InputPlaybackRecord {
    double time = 0; // seconds since the first playback query
    uint32_t buttons = 0;
    float stick_x = 0;
    float stick_y = 0;
    float aim_x = 0; // mouse-aim counts
    float aim_y = 0;
};

struct CommandLine {
    bool boot = false;
    int window_width = 1600;
    int window_height = 1200;
    std::vector<InputPlaybackRecord> playback;
    std::optional<double> stacks_seconds;
};

// Reads the arguments after the program name, left to right. Problems are logged as one warning
// each (category "game") and leave the affected setting at its default; the run goes on.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Reads a playback script: lines of at most 255 characters (a longer line is read as several),
// '#' lines skipped, a line kept when at least two fields parse, missing fields 0. A kept line with
// a value that is no finite number (NaN, an infinity, a number beyond its type's range) refuses the
// whole file: the result is empty and `refused_line`, when given, receives the line's number
// (from 1).
std::vector<InputPlaybackRecord> read_input_playback(std::FILE* file, int* refused_line = nullptr);

} // namespace tavriciled
