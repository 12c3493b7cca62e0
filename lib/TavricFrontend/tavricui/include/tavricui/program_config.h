#pragma once
// The program's name (window and message-box title) and id (config folder name), the error box,
// and the UI fonts registered at start-up. Set on the main thread before the runtime starts; read
// from any thread afterwards. They live in one configuration object: the process has its own from
// first use to exit, and a test that wants a program with nothing set puts a fresh one in use with
// ScopedProgramConfig.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context_slot.h"

namespace tavricui {

namespace programconfig {
void set_program_name(const std::string& name);
// Throws std::runtime_error when the name is empty (never set).
const std::string& get_program_name();
void set_program_id(const std::string& id);
// Throws std::runtime_error when the id is empty (never set).
const std::string& get_program_id();
} // namespace programconfig

// Shows an error box titled with the program name and prints "[ERROR] <text>" on standard output,
// or hands the text to the handler installed in its place. Any thread; blocks until the box is
// closed. When no box can be shown and the UI is up, the prompt shows the text instead (not from
// inside the prompt's own code).
void message_box(const char* text);
// The same for an error that ends the program right after: the box alone, since nothing would
// draw the prompt, and the UI's state may be what the error is about.
void message_box_before_exit(const char* text);
using MessageBoxHandler = std::function<void(const char* text)>;
// Replaces what message_box does; null restores the box. Any thread.
void set_message_box_handler(MessageBoxHandler handler);
// The text as the error box shows it, whose lines the window system never wraps: each line
// longer than `columns` characters is broken at its last space within them, else after its last
// path separator ('/' or '\\') within them, else after `columns` characters. Line feeds stay.
std::string wrap_error_box_text(std::string_view text, size_t columns);

// The file `name` in the assets folder, "assets" in the working folder (the program entry makes
// the folder that holds it current); an empty name gives the folder itself, ending in a
// separator, and an absolute name stays as it is. The file need not exist. Any thread.
std::filesystem::path get_asset_path(const std::string& name);

// The UI's fonts: the primary one with its family name, then the extra faces in order.
void register_primary_font(const std::string& file, const std::string& family);
void register_extra_font(const std::string& file);
struct RegisteredFonts {
    std::string primary_file;
    std::string primary_family;
    std::vector<std::string> extra_files;
};
const RegisteredFonts& registered_fonts();

struct ProgramConfig;

// Puts a new configuration (no name, no id, no fonts, the error box itself) in use for its
// lifetime and the one before back after it. Made and ended while no other thread uses the UI.
class ScopedProgramConfig {
public:
    ScopedProgramConfig();
    ~ScopedProgramConfig();
    ScopedProgramConfig(const ScopedProgramConfig&) = delete;
    ScopedProgramConfig& operator=(const ScopedProgramConfig&) = delete;

private:
    platform::ScopedContext<ProgramConfig> scope_;
};

} // namespace tavricui
