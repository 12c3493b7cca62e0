#include "tavricui/program_config.h"
#include "platform/context_slot.h"
#include "platform/log.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/core/ui_host.h"

#include <SDL2/SDL_messagebox.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace tavricui {

struct MessageBoxSeam {
    std::mutex mutex; // guards handler
    MessageBoxHandler handler;
};

struct ProgramConfig {
    std::string name;
    std::string id;
    RegisteredFonts fonts;
    MessageBoxSeam message_box;
};

namespace {

// The configuration in use is the one root of the program's configuration. The process's own is
// never freed: an error box may be shown while the process ends.
ProgramConfig& program_config() { return platform::ContextSlot<ProgramConfig>::get(); }

} // namespace

ScopedProgramConfig::ScopedProgramConfig() : scope_("The program's configuration", std::make_unique<ProgramConfig>()) {}

ScopedProgramConfig::~ScopedProgramConfig() = default;

namespace programconfig {

void set_program_name(const std::string& name) { program_config().name = name; }

const std::string& get_program_name() {
    const std::string& program_name = program_config().name;
    if (program_name.empty()) {
        throw std::runtime_error(
            "Program name has not been set. Run tavricui::programconfig::set_program_name(...) first.");
    }
    return program_name;
}

void set_program_id(const std::string& id) { program_config().id = id; }

const std::string& get_program_id() {
    const std::string& program_id = program_config().id;
    if (program_id.empty()) {
        throw std::runtime_error(
            "Program ID has not been set. Run tavricui::programconfig::set_program_id(...) first.");
    }
    return program_id;
}

} // namespace programconfig

namespace {

MessageBoxSeam& message_box_seam() { return program_config().message_box; }

// The widest line of an error box, in characters: a long path would make the box wider than the
// screen.
constexpr size_t error_box_columns = 72;

bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Appends `line` (no line feed in it) to `out`, broken into lines of at most `columns` characters.
void wrap_line(std::string_view line, size_t columns, std::string& out) {
    for (;;) {
        // The byte after the first `columns` characters, or the line's end.
        size_t limit = 0;
        for (size_t count = 0; limit < line.size(); ++limit) {
            if (starts_code_point(line[limit]) && count++ == columns) {
                break;
            }
        }
        if (limit >= line.size()) {
            out += line;
            return;
        }
        size_t cut = line.substr(0, limit + 1).rfind(' ');
        size_t next = cut + 1; // the space goes
        if (cut == std::string_view::npos || cut == 0) {
            cut = line.substr(0, limit).find_last_of("/\\");
            cut = cut == std::string_view::npos || cut == 0 ? limit : cut + 1;
            next = cut;
        }
        out += line.substr(0, cut);
        out += '\n';
        line.remove_prefix(next);
    }
}

// The box reads the name as stored: an error path must not throw for want of a title. False when
// no box could be shown.
bool show_error_box(const char* text) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(message_box_seam().mutex);
        handler = message_box_seam().handler;
    }
    if (handler) {
        handler(text);
        return true;
    }
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "ui", "[ERROR] {}", text);
    std::fflush(stdout);
    const std::string shown = wrap_error_box_text(text, error_box_columns);
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, program_config().name.c_str(), shown.c_str(), nullptr) == 0;
}

} // namespace

void message_box(const char* text) {
    if (show_error_box(text)) {
        return;
    }
    // No box could be shown (no dialog for the session): while the UI is up, it says it instead.
    const std::shared_ptr<const UiHost> host = ui_host();
    if (!host->notify || (host->is_prompt_busy_on_this_thread && host->is_prompt_busy_on_this_thread())) {
        return;
    }
    bool ui_up = false;
    {
        const ContextId reopen = try_close_current_context();
        {
            std::lock_guard lock(ui_mutex());
            ui_up = get_markup_context() != nullptr;
        }
        if (!reopen.is_null()) {
            ContextId(reopen).open();
        }
    }
    if (ui_up) {
        host->notify(program_config().name, text);
    }
}

void message_box_before_exit(const char* text) { (void)show_error_box(text); }

std::string wrap_error_box_text(std::string_view text, size_t columns) {
    std::string out;
    for (;;) {
        const size_t end = text.find('\n');
        wrap_line(text.substr(0, end), std::max<size_t>(columns, 1), out);
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

void set_message_box_handler(MessageBoxHandler handler) {
    std::lock_guard lock(message_box_seam().mutex);
    message_box_seam().handler = std::move(handler);
}

std::filesystem::path get_asset_path(const std::string& name) {
    return std::filesystem::path("assets") / std::filesystem::path(name);
}

void register_primary_font(const std::string& file, const std::string& family) {
    RegisteredFonts& fonts = program_config().fonts;
    fonts.primary_file = file;
    fonts.primary_family = family;
}

void register_extra_font(const std::string& file) { program_config().fonts.extra_files.push_back(file); }

const RegisteredFonts& registered_fonts() { return program_config().fonts; }

} // namespace tavricui
