/*
 * Turns the program's arguments into a CommandLine and reads recorded input from a text file.
 * parse_command_line walks the arguments once and hands each option's value to the parser for that
 * option. A value that can't be used is logged as a warning, and parsing goes on with the next
 * argument.
 */
#include "tavriciled/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace tavriciled {

// Each record holds a time, the buttons in hexadecimal and up to four stick and aim values. Lines
// with fewer than two readable fields are skipped, but one number that isn't finite discards the
// whole recording.
std::vector<InputPlaybackRecord> read_input_playback(std::FILE* file, int* refused_line) {
    std::vector<InputPlaybackRecord> records;
    char line[256];
    int line_number = 0;
    bool line_ended = true; // the previous piece ended its line
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (line_ended) {
            ++line_number;
        }
        // A line of 300 characters arrives in two pieces, as the buffer takes 255 at a time. Only
        // a piece that follows a newline raises the number, so refused_line names the line in the
        // file.
        line_ended = std::strchr(line, '\n') != nullptr;
        if (line[0] == '#') {
            continue;
        }
        InputPlaybackRecord r;
        unsigned int buttons = 0;
        const int fields =
            std::sscanf(line, "%lf %x %f %f %f %f", &r.time, &buttons, &r.stick_x, &r.stick_y, &r.aim_x, &r.aim_y);
        r.buttons = buttons;
        if (fields < 2) {
            continue;
        }
        // "nan", "inf" and numbers beyond the type's range read as no finite number; the stick's
        // conversion to the console's whole numbers would have no defined result.
        if (!std::isfinite(r.time) || !std::isfinite(r.stick_x) || !std::isfinite(r.stick_y) ||
            !std::isfinite(r.aim_x) || !std::isfinite(r.aim_y)) {
            if (refused_line != nullptr) {
                *refused_line = line_number;
            }
            return {};
        }
        records.push_back(r);
    }
    return records;
}

namespace {

void parse_window(const std::string& value, CommandLine& out) {
    int width = 0;
    int height = 0;
    // "1280x720" converts two numbers and "1280" one, which is enough; "x720" converts none and is
    // refused.
    const int converted = std::sscanf(value.c_str(), "%dx%d", &width, &height);
    if (converted < 1 || width <= 0 || (converted == 2 && height <= 0)) {
        platform::log_warning("game", "--window: expected a size such as 1280x720, got \"{}\"; keeping {}x{}", value,
                              out.window_width, out.window_height);
        return;
    }
    // A value that gives only the width changes only the width.
    out.window_width = width;
    if (converted == 2) {
        out.window_height = height;
    }
}

void parse_input(const std::string& path, CommandLine& out) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        platform::log_warning("game", "--input: can't open {}", path);
        return;
    }
    int refused_line = 0;
    out.playback = read_input_playback(file, &refused_line);
    // Asked first because fgets returns null for a read error just as at the end of the file.
    // Records read before the error stay in out.playback.
    if (std::ferror(file) != 0) {
        platform::log_warning("game", "--input: can't read {}", path);
    } else if (refused_line != 0) {
        platform::log_warning("game", "--input: can't read {}: line {} holds a value that is no finite number", path,
                              refused_line);
    }
    std::fclose(file);
}

void parse_stacks(const std::string& value, CommandLine& out) {
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an older ERANGE would refuse a
    // good value.
    errno = 0;
    const double seconds = std::strtod(value.c_str(), &end);
    // The whole text must be one number: "2.5" passes, "2.5s" stops at the s, and an empty value
    // converts nothing.
    if (end == value.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(seconds)) {
        platform::log_warning("game", "--stacks: expected a number of seconds, got \"{}\"", value);
        return;
    }
    out.stacks_seconds = seconds;
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--boot") {
            out.boot = true;
            continue;
        }
        const bool takes_value = arg == "--input" || arg == "--window" || arg == "--stacks";
        if (!takes_value) {
            continue; // other arguments are ignored
        }
        if (i + 1 >= args.size()) {
            platform::log_warning("game", "{} needs a value; ignored", arg);
            continue;
        }
        // The next argument is taken whatever it looks like: in "--input --boot" the path is
        // "--boot", and boot stays unset.
        const std::string& value = args[++i];
        if (arg == "--input") {
            parse_input(value, out);
        } else if (arg == "--window") {
            parse_window(value, out);
        } else {
            parse_stacks(value, out);
        }
    }
    return out;
}

} // namespace tavriciled
