// The mods' option values and the "Mod Config Saver" thread, the one writer of "mods.json" and of
// the mods' option files.
//
// The thread sleeps until a message arrives, then gathers every message that follows within the
// quiet period of the one before, and writes each file the burst asked for once: the option files
// first, then the mod list. What it writes is copied under the registry's locks and written with
// none held. The end message closes the burst at once; messages still queued behind it are taken
// into it, so a change made just before the end reaches the disk.
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "tavric/mods/mod_list_file.h"
#include "tavric/mods/mod_registry.h"

namespace tavric::mods {

namespace {

// What one burst of messages asks for.
struct SaveBatch {
    bool running = true;
    bool save_list = false;
    std::set<std::string> mod_ids;

    void take(const ModConfigQueueItem& item) {
        if (const auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&item)) {
            mod_ids.insert(save_mod->mod_id);
        } else if (std::holds_alternative<ModConfigQueueEnd>(item)) {
            running = false;
        } else {
            save_list = true;
        }
    }
};

} // namespace

void ModRegistry::post(ModConfigQueueItem item) {
    // Noted before the message is queued, so a scan that takes the note writes what it asks for.
    if (const auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&item)) {
        std::lock_guard lock(pending_saves_mutex_);
        pending_option_saves_.insert(save_mod->mod_id);
    } else if (!std::holds_alternative<ModConfigQueueEnd>(item)) {
        list_save_pending_.store(true, std::memory_order_release);
    }
    save_queue_.enqueue(std::move(item));
}

void ModRegistry::release_save_hold() {
    {
        std::lock_guard hold(save_write_mutex_);
        scan_holds_saves_ = false;
    }
    save_hold_cv_.notify_all();
}

void ModRegistry::write_mod_option_files(const std::set<std::string>& mod_ids) {
    if (mod_ids.empty()) {
        return;
    }
    std::vector<std::pair<std::shared_ptr<config::Config>, nlohmann::json>> files;
    {
        std::lock_guard registry_lock(registry_mutex_);
        for (const std::string& id : mod_ids) {
            auto opened = mod_ids_.find(id);
            if (opened == mod_ids_.end()) {
                continue; // removed by a rescan since
            }
            const std::shared_ptr<config::Config>& group = opened_mods_[opened->second].config;
            std::lock_guard config_lock(config_mutex_);
            files.emplace_back(group, group->to_json());
        }
    }
    for (auto& [group, json] : files) {
        bool saved = false;
        try {
            saved = group->save_config(json);
        } catch (const nlohmann::json::exception& e) {
            // A text that is not UTF-8 cannot be written as JSON.
            platform::log_error("mods", "{}", e.what());
        }
        if (!saved) {
            platform::log_error("mods", "Could not save the options of mod {}", group->get_id());
            report_save_failure(config::get_config_storage_path(true) / group->get_file_name());
        }
    }
}

void ModRegistry::write_mod_list_file() {
    std::filesystem::path path;
    std::string game_mode;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    {
        std::lock_guard lock(registry_mutex_);
        path = mod_list_path_;
        game_mode = latest_game_mode_;
        enabled = enabled_mods_;
        order.reserve(mod_order_.size());
        for (size_t mod_index : mod_order_) {
            order.push_back(opened_mods_[mod_index].manifest.mod_id);
        }
    }
    // Before the folders are set up there is nowhere to write; the next change writes.
    if (!path.empty() && !save_mod_list(path, game_mode, enabled, order)) {
        platform::log_error("mods", "Could not save the mod list {}", path.string());
        report_save_failure(path);
    }
}

void ModRegistry::set_save_failure_handler(std::function<void(const std::filesystem::path&)> handler) {
    std::lock_guard lock(save_failure_mutex_);
    save_failure_handler_ = std::move(handler);
}

void ModRegistry::report_save_failure(const std::filesystem::path& path) {
    std::lock_guard lock(save_failure_mutex_);
    if (save_failure_handler_) {
        save_failure_handler_(path);
    }
}

void ModRegistry::mod_config_save_thread() {
    SaveBatch batch;
    while (batch.running) {
        ModConfigQueueItem item;
        save_queue_.wait_dequeue(item);
        batch.take(item);
        while (batch.running && save_queue_.wait_dequeue_timed(item, quiet_period_)) {
            batch.take(item);
        }
        while (save_queue_.try_dequeue(item)) {
            batch.take(item);
        }

        std::unique_lock hold(save_write_mutex_);
        save_hold_cv_.wait(hold, [this] { return !scan_holds_saves_; });
        if (!batch.mod_ids.empty()) {
            {
                std::lock_guard lock(pending_saves_mutex_);
                for (const std::string& id : batch.mod_ids) {
                    pending_option_saves_.erase(id);
                }
            }
            write_mod_option_files(batch.mod_ids);
            batch.mod_ids.clear();
        }
        if (batch.save_list) {
            batch.save_list = false;
            list_save_pending_.store(false, std::memory_order_release);
            write_mod_list_file();
        }
    }
}

config::ConfigValue ModRegistry::get_mod_config_value(size_t mod_index, const std::string& option_id) {
    if (mod_index >= opened_mods_.size()) {
        return std::monostate{};
    }
    std::lock_guard lock(config_mutex_);
    return opened_mods_[mod_index].config->get_option_value(option_id);
}

config::ConfigValue ModRegistry::get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id) {
    auto it = mod_ids_.find(mod_id);
    if (it == mod_ids_.end()) {
        return std::monostate{};
    }
    return get_mod_config_value(it->second, option_id);
}

void ModRegistry::set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                       const config::ConfigValue& value) {
    auto it = mod_ids_.find(mod_id);
    if (it == mod_ids_.end()) {
        return;
    }
    config::Config& group = *opened_mods_[it->second].config;
    {
        std::lock_guard lock(config_mutex_);
        if (!group.has_option(option_id)) {
            return;
        }
        // The value's alternative follows the option type's order; any other could not be stored.
        const config::ConfigOption& option = group.get_option_by_id(option_id);
        if (value.index() != static_cast<size_t>(option.type)) {
            platform::log_warning("mods", "A value of the wrong type for option \"{}\" of mod {} was not stored",
                                  option_id, mod_id);
            return;
        }
        group.set_option_value(option_id, value);
    }
    post(ModConfigQueueSaveMod{mod_id});
}

const config::ConfigSchema& ModRegistry::get_mod_config_schema(const std::string& mod_id) {
    const OpenedMod* mod = find_mod(mod_id);
    return mod ? mod->config->get_config_schema() : empty_config_schema_;
}

config::Config* ModRegistry::get_mod_config(const std::string& mod_id) {
    const OpenedMod* mod = find_mod(mod_id);
    return mod ? mod->config.get() : nullptr;
}

void ModRegistry::apply_mod_config(const std::string& mod_id) {
    auto it = mod_ids_.find(mod_id);
    if (it == mod_ids_.end()) {
        return;
    }
    config::Config& group = *opened_mods_[it->second].config;
    {
        std::lock_guard lock(config_mutex_);
        for (const config::ConfigOption& option : group.get_config_schema().options) {
            group.commit_option_value(option.id);
        }
    }
    post(ModConfigQueueSaveMod{mod_id});
}

std::string ModRegistry::get_latest_game_mode() {
    std::lock_guard lock(registry_mutex_);
    return latest_game_mode_;
}

void ModRegistry::set_latest_game_mode(const std::string& game_mode) {
    {
        std::lock_guard lock(registry_mutex_);
        latest_game_mode_ = game_mode;
    }
    post(ModConfigSetLatestGamemode{});
}

} // namespace tavric::mods
