// The notice of settings files that could not be written (see save_failures.h).
#include "tavricui_menus/save_failures.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "menus_state.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/prompt.h"

namespace tavricui {

namespace {

void add_once(std::vector<std::filesystem::path>& files, const std::filesystem::path& file) {
    if (std::find(files.begin(), files.end(), file) == files.end()) {
        files.push_back(file);
    }
}

std::string notice_text(const std::vector<std::filesystem::path>& files) {
    std::string content = files.size() == 1 ? "This file could not be written:" : "These files could not be written:";
    for (const std::filesystem::path& file : files) {
        content += "\n" + file.string();
    }
    content += "\nThe changes last until the program ends; they will be missing at the next start.";
    return content;
}

} // namespace

void report_save_failure(const std::filesystem::path& file) {
    SaveFailures& failures = menus_context().save_failures;
    std::lock_guard lock(failures.mutex);
    add_once(failures.files, file);
}

void show_save_failures() {
    // The UI lock keeps a prompt from being opened by another thread between the look at the
    // prompt and the notice's opening: the notice never replaces a question it has not seen.
    std::lock_guard ui(ui_mutex());
    const ContextId prompt = get_prompt_elements().context;
    // A shown prompt keeps its place (a question such as the quit prompt must stay answerable):
    // the notice waits until it is answered.
    if (!prompt.is_null() && is_context_shown(prompt)) {
        return;
    }
    SaveFailures& failures = menus_context().save_failures;
    std::vector<std::filesystem::path> files;
    uint64_t notice = 0;
    {
        std::lock_guard lock(failures.mutex);
        files = std::exchange(failures.unanswered, {});
        for (const std::filesystem::path& file : failures.files) {
            add_once(files, file);
        }
        failures.files.clear();
        if (files.empty()) {
            return;
        }
        // Without a prompt the opening below only logs that it could not show the notice.
        if (!prompt.is_null()) {
            failures.unanswered = files;
            notice = ++failures.last_notice;
        }
    }
    // Runs with the prompt's lock held: it takes nothing but the leaf lock.
    auto answered = [&failures, notice] {
        std::lock_guard lock(failures.mutex);
        if (failures.last_notice == notice) {
            failures.unanswered.clear();
        }
    };
    open_notification_prompt("Settings not saved", notice_text(files), "OK", answered, ButtonStyle::Tertiary);
}

} // namespace tavricui
