// The installation screens: staging behind a waiting prompt, the error prompt, and the overwrite
// prompt with the one program-wide staging that waits for its answer.
#include "tavricui_menus/mod_install.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "config_tabs_internal.h"
#include "menus_state.h"
#include "platform/log.h"
#include "tavric/game_start.h"
#include "tavric/mod_facade.h"
#include "tavric/mods/mod_install.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/prompt.h"

namespace tavricui {

namespace {

using tavric::mods::ModInstallResult;

// The staging that waits for the overwrite answer, and the commit errors not yet shown.
PendingInstall& pending() { return menus_context().mod_install; }

// The waiting staging when it is still `id`'s (any when `id` is 0).
std::optional<ModInstallResult> take_pending(uint64_t id) {
    PendingInstall& p = pending();
    std::lock_guard lock(p.mutex);
    if (!p.result || (id != 0 && p.id != id)) {
        return std::nullopt;
    }
    std::optional<ModInstallResult> taken = std::move(p.result);
    p.result.reset();
    p.id = 0;
    return taken;
}

uint64_t keep_pending(ModInstallResult result) {
    PendingInstall& p = pending();
    std::lock_guard lock(p.mutex);
    p.result = std::move(result);
    p.id = p.next_id++;
    return p.id;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

void cancel(ModInstallResult& result) {
    std::vector<std::string> messages;
    result.cancel_mod_install(messages);
}

// Commits and answers the failures' text (empty when every record took its place).
std::string commit(ModInstallResult& result) {
    std::vector<std::string> messages;
    result.commit_mod_install(messages);
    return join_lines(messages);
}

void show_errors(const std::string& text) {
    open_notification_prompt("Error Installing Mods", text, "OK", nullptr, ButtonStyle::Tertiary);
}

void refresh_mod_menu() {
    const ContextId previous = try_close_current_context();
    ModMenu::request_refresh(true);
    if (!previous.is_null()) {
        ContextId(previous).open();
    }
}

std::vector<ModOverwriteInfo> overwrite_infos(const ModInstallResult& result) {
    std::vector<ModOverwriteInfo> infos;
    for (const tavric::mods::StagedModInstall& staged : result.staged) {
        if (!staged.replaces_existing) {
            continue;
        }
        // An installed package the registry does not know.
        ModOverwriteInfo info{std::string(1, '?'), staged.display_name, tavric::Version{0, 0, 0, {}}, staged.version};
        const std::string id = tavric::mods::get_mod_id_from_path(staged.path);
        if (!id.empty()) {
            if (const std::optional<tavric::mods::ModDetails> details = tavric::mods::get_details_for_mod(id)) {
                info.installed_name = details->display_name;
                info.installed_version = details->version;
            }
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

// A package whose mod another installed package, or another package of this staging, holds
// as well: committed, one of the two would fail to open at the next scan ("Duplicate mod found"),
// and the player would never learn which. An installed package that this staging replaces does
// not count: its mod goes with it.
std::vector<std::string> duplicate_mod_errors(const ModInstallResult& result) {
    std::vector<std::string> errors;
    std::set<std::filesystem::path> replaced;
    for (const tavric::mods::StagedModInstall& staged : result.staged) {
        replaced.insert(staged.path);
    }
    std::map<std::string, std::filesystem::path> staged_ids;
    const std::filesystem::path scanned = (result.mods_folder / "x").parent_path();
    for (const tavric::mods::StagedModInstall& staged : result.staged) {
        // A package a zip keeps in a folder of its own lands below the mods folder, where no scan
        // opens it.
        if (staged.path.parent_path() != scanned) {
            continue;
        }
        const std::string file = staged.path.filename().string();
        const auto [earlier, added] = staged_ids.emplace(staged.mod_id, staged.path);
        if (!added) {
            errors.push_back(file + " holds the mod \"" + staged.mod_id + "\", which " +
                             earlier->second.filename().string() + " holds too.");
            continue;
        }
        const std::filesystem::path installed = tavric::mods::get_mod_path_by_id(staged.mod_id);
        if (!installed.empty() && !replaced.contains(installed)) {
            errors.push_back(file + " holds the mod \"" + staged.mod_id + "\", which is already installed as " +
                             installed.filename().string() + ".");
        }
    }
    return errors;
}

} // namespace

std::string mod_overwrite_text(const std::vector<ModOverwriteInfo>& infos) {
    std::vector<std::string> lines;
    for (const ModOverwriteInfo& info : infos) {
        const std::string installed = info.installed_version.to_string();
        const std::string added = info.new_version.to_string();
        if (info.installed_name == info.new_name) {
            lines.push_back(info.new_name + " (" + installed + " -> " + added + ")");
        } else {
            lines.push_back(info.installed_name + " (" + installed + ") -> " + info.new_name + " (" + added + ")");
        }
    }
    return join_lines(lines);
}

bool has_pending_mod_install() {
    std::lock_guard lock(pending().mutex);
    return pending().result.has_value();
}

std::string take_unshown_install_errors() {
    std::lock_guard lock(pending().mutex);
    return std::exchange(pending().unshown_errors, {});
}

void cancel_pending_install() {
    if (std::optional<ModInstallResult> left = take_pending(0)) {
        cancel(*left);
    }
}

void drop_files(const std::list<std::filesystem::path>& paths) {
    if (tavric::is_game_started()) {
        return;
    }
    if (config::modal_pointer().load(std::memory_order_acquire) == nullptr) {
        platform::log_warning("mods", "[WARN] Mods were dropped before the menus exist; nothing was installed");
        return;
    }
    // An earlier staging still waiting for its answer goes first: its prompt is about to be
    // replaced, and its files must not outlive it.
    if (std::optional<ModInstallResult> earlier = take_pending(0)) {
        cancel(*earlier);
    }
    config::set_tab("mods");
    hide_all_contexts();
    config::open();
    open_info_prompt("Installing Mods", "Please Wait");
    ModInstallResult result;
    tavric::mods::install_mods(std::vector<std::filesystem::path>(paths.begin(), paths.end()), {}, result);
    close_prompt();

    if (result.errors.empty()) {
        result.errors = duplicate_mod_errors(result);
    }
    if (!result.errors.empty()) {
        show_errors(join_lines(result.errors));
        cancel(result);
        return;
    }
    const std::vector<ModOverwriteInfo> infos = overwrite_infos(result);
    if (infos.empty()) {
        const std::string failures = commit(result);
        if (!failures.empty()) {
            show_errors(failures);
        }
        refresh_mod_menu();
        return;
    }
    const uint64_t id = keep_pending(std::move(result));
    open_choice_prompt(
        "Overwrite Mods?", mod_overwrite_text(infos), "Overwrite", "Cancel",
        [id] {
            std::optional<ModInstallResult> staged = take_pending(id);
            if (!staged) {
                return;
            }
            // Installed packages are open while the registry holds their mods.
            tavric::mods::reset_opened_mods();
            const std::string failures = commit(*staged);
            if (!failures.empty()) {
                std::lock_guard lock(pending().mutex);
                pending().unshown_errors = failures;
            }
            refresh_mod_menu();
        },
        [id] {
            // Also runs when a newer prompt replaces this one: no prompt operation here.
            if (std::optional<ModInstallResult> staged = take_pending(id)) {
                cancel(*staged);
            }
        },
        ButtonStyle::Success, ButtonStyle::Danger, true);
}

} // namespace tavricui
