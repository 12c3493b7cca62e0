// The notice of settings files that could not be written (see save_failures.h).
#include "tavricui_menus/save_failures.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "menus_state.h"
#include "tavricui_menus/prompt.h"

namespace tavricui {

void report_save_failure(const std::filesystem::path& file) {
    SaveFailures& failures = menus_context().save_failures;
    std::lock_guard lock(failures.mutex);
    if (std::find(failures.files.begin(), failures.files.end(), file) == failures.files.end()) {
        failures.files.push_back(file);
    }
}

void show_save_failures() {
    std::vector<std::filesystem::path> files;
    {
        SaveFailures& failures = menus_context().save_failures;
        std::lock_guard lock(failures.mutex);
        files = std::exchange(failures.files, {});
    }
    if (files.empty()) {
        return;
    }
    std::string content = files.size() == 1 ? "This file could not be written:" : "These files could not be written:";
    for (const std::filesystem::path& file : files) {
        content += "\n" + file.string();
    }
    content += "\nThe changes last until the program ends; they will be missing at the next start.";
    open_notification_prompt("Settings not saved", content, "OK", nullptr, ButtonStyle::Tertiary);
}

} // namespace tavricui
