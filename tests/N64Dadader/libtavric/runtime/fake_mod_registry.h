/*
 * Lets a test drive code that needs a mod registry without any mods on disk. Most overrides only
 * note the call and hand back a canned or scripted value; they go through record, directly or by
 * way of answer and flag. A test fills the public script fields first, runs the code, then reads
 * calls() or call_texts(). The call list has its own mutex, but the script fields have none, so
 * they must not change while another thread uses the registry.
 */
#pragma once
// A mod registry double. It records every call as a line of text (operation and arguments) and
// whether `mod_mutex` was held by the calling thread at that moment, answers each query with a
// value derived from its arguments, and returns scripted results for the scan and for mod
// loading. Texts of failure codes are "open error <n>" and "load error <n>".

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "tavric/mod_facade.h"
#include "tavric/mods/mod_install.h"

namespace runtime_test {

namespace mods = tavric::mods;

// True when some thread holds `mod_mutex`: another thread cannot take it.
inline bool mod_mutex_is_held() {
    bool held = false;
    // The probe needs a thread of its own. A thread that owns a std::mutex must not try to lock it
    // again, and a recursive mutex would let its owner straight in.
    std::thread probe([&] {
        // try_to_lock returns at once, so the probe ends even while the owner waits in join below.
        // If it does get the lock, the lambda's end releases it.
        std::unique_lock lock(tavric::mod_mutex(), std::try_to_lock);
        held = !lock.owns_lock();
    });
    probe.join();
    return held;
}

class FakeModRegistry final : public mods::ModRegistryInterface {
public:
    // One recorded call: the operation's name and its arguments, separated by spaces. For example,
    // set_mod_index("g", "a", 2) becomes "set_mod_index g a 2".
    struct Call {
        std::string text;
        // Sampled as the call is recorded. The probe sees that the mutex is taken, but not which
        // thread has it.
        bool locked;
    };

    // Scripted answers.
    std::vector<mods::ModOpenErrorDetails> scan_failures;
    // One entry per load_mods call, used in order; an empty queue loads without failures.
    std::deque<std::vector<mods::ModLoadErrorDetails>> load_results;
    uint32_t mods_size = 0; // the bytes load_mods reports as used
    std::vector<mods::ModDetails> details;
    // Runs inside load_mods, with the game memory it was handed.
    std::function<void(uint8_t* rdram)> on_load_mods;
    // Runs inside shutdown.
    std::function<void()> on_shutdown;
    // The answer of get_mod_known_issue.
    bool known_issues = true;
    // Answers by mod id; a mod missing here gets the default answer (order index -1, the
    // call's own text as its path, the value 42).
    std::map<std::string, int64_t> order_indices;
    std::map<std::string, std::filesystem::path> mod_paths;
    // get_mod_id's answers by mod index.
    std::vector<std::string> mod_ids;
    // Keyed "<mod id> <option id>".
    std::map<std::string, tavric::config::ConfigValue> config_values;
    // The option group every mod's schema and config come from.
    tavric::config::Config& mod_config() { return config_; }

    // Returns a copy, so the caller can walk the list without the lock while other threads keep
    // recording.
    std::vector<Call> calls() {
        std::lock_guard lock(calls_mutex_);
        return calls_;
    }
    // Drops the recorded lines only; scripted answers and queued load_results stay. Tests use it
    // to leave set-up calls out of later counts.
    void forget_calls() {
        std::lock_guard lock(calls_mutex_);
        calls_.clear();
    }
    std::vector<std::string> call_texts() {
        std::vector<std::string> texts;
        for (const Call& c : calls()) {
            texts.push_back(c.text);
        }
        return texts;
    }

    // Leaves mod_paths as it is; the scripted paths survive this call.
    void reset_mod_paths() override { record("reset_mod_paths"); }
    void set_mod_list_path(const std::filesystem::path& path) override { record("set_mod_list_path " + path.string()); }
    void set_mod_config_directory(const std::filesystem::path& path) override {
        record("set_mod_config_directory " + path.string());
    }
    // The scripted failures are returned again on each scan, unlike load_results, which are used
    // up.
    std::vector<mods::ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& folder) override {
        record("scan_mod_folder " + folder.string());
        return scan_failures;
    }
    void apply_mod_list() override { record("apply_mod_list"); }
    void register_mod_api_exports() override { record("register_mod_api_exports"); }
    void register_hook_return_exports() override { record("register_hook_return_exports"); }
    void register_mod_game_id(const std::string& id) override { record("register_mod_game_id " + id); }
    std::string mod_open_error_to_string(mods::ModOpeningError e) override {
        return fmt::format("open error {}", static_cast<uint32_t>(e));
    }
    // Adds no line to the call list. The number is the enumerator's underlying value, so
    // MissingDependency reads "load error 3".
    std::string mod_load_error_to_string(mods::ModLoadingError e) override {
        return fmt::format("load error {}", static_cast<uint32_t>(e));
    }
    void set_latest_game_mode(const std::string& mode) override { record("set_latest_game_mode " + mode); }
    std::vector<mods::ModLoadErrorDetails> load_mods(const tavric::GameEntry& game, const std::string& mode,
                                                     uint8_t* rdram, uint32_t base, uint32_t& used) override {
        record(fmt::format("load_mods {} {} 0x{:08X}", game.game_id, mode, base));
        // Runs on the caller's thread after the call is recorded and calls_mutex_ is released, so
        // the hook may itself call the registry. Locks the caller holds are still held here.
        if (on_load_mods) {
            on_load_mods(rdram);
        }
        // Set before the results are looked at, so a failing load reports a size too.
        used = mods_size;
        if (load_results.empty()) {
            return {};
        }
        // Copied before pop_front destroys the element. The empty check above is needed because
        // front() on an empty deque is undefined.
        auto result = load_results.front();
        load_results.pop_front();
        return result;
    }

    void reset_opened_mods() override { record("reset_opened_mods"); }
    size_t register_content_type(const mods::ModContentKind& kind) override {
        record("register_content_type " + kind.content_filename);
        return 7;
    }
    bool register_container_type(const std::string& ext, const std::vector<size_t>& types, bool manifest) override {
        // Only the number of content types is recorded, not their ids; the flag prints as "true"
        // or "false".
        record(fmt::format("register_container_type {} {} {}", ext, types.size(), manifest));
        return true;
    }
    std::string get_mod_display_name(size_t i) override { return answer(fmt::format("get_mod_display_name {}", i)); }
    std::filesystem::path get_mod_file_path(size_t i) override {
        return answer(fmt::format("get_mod_file_path {}", i));
    }
    std::pair<std::string, std::string> get_mod_function_name(size_t i, size_t f) override {
        return {answer(fmt::format("get_mod_function_name {} {}", i, f)), "function"};
    }
    mods::ModDependencyStatus is_dependency_met(size_t i, const std::string& id) override {
        record(fmt::format("is_dependency_met {} {}", i, id));
        return mods::ModDependencyStatus::WrongVersion;
    }
    // Does not affect is_mod_enabled, which still answers true for a mod disabled here.
    void enable_mod(const std::string& id, bool enabled) override {
        record(fmt::format("enable_mod {} {}", id, enabled));
    }
    void set_mod_index(const std::string& game, const std::string& id, size_t position) override {
        record(fmt::format("set_mod_index {} {} {}", game, id, position));
    }
    bool is_mod_enabled(const std::string& id) override { return flag("is_mod_enabled " + id); }
    bool is_mod_auto_enabled(const std::string& id) override { return flag("is_mod_auto_enabled " + id); }
    bool get_mod_known_issue(const std::string& id, const tavric::Version& v) override {
        // flag stands on the left so that the call is recorded even when known_issues is false;
        // swapped, && would skip it.
        return flag("get_mod_known_issue " + id + " " + v.to_string()) && known_issues;
    }
    mods::ModKnownIssueReason get_mod_known_issue_reason(const std::string& id) override {
        record("get_mod_known_issue_reason " + id);
        return mods::ModKnownIssueReason::VersionCausesIssues;
    }
    const tavric::config::ConfigSchema& get_mod_config_schema(const std::string& id) override {
        record("get_mod_config_schema " + id);
        return config_.get_config_schema();
    }
    tavric::config::Config* get_mod_config(const std::string& id) override {
        record("get_mod_config " + id);
        // The same object for every mod id, owned by the registry. A change made through one mod's
        // config shows in the others and in get_mod_config_schema.
        return &config_;
    }
    const std::vector<uint8_t>& get_mod_thumbnail(const std::string& id) override {
        record("get_mod_thumbnail " + id);
        return thumbnail_;
    }
    tavric::config::ConfigValue get_mod_config_value(const std::string& id, const std::string& option) override {
        record("get_mod_config_value " + id + " " + option);
        // The key joins both ids with one space, so mod "a b" with option "c" and mod "a" with
        // option "b c" share an entry.
        const auto found = config_values.find(id + " " + option);
        return found != config_values.end() ? found->second : tavric::config::ConfigValue{uint32_t{42}};
    }
    // The overload by index does not look at config_values.
    tavric::config::ConfigValue get_mod_config_value(size_t i, const std::string& option) override {
        record(fmt::format("get_mod_config_value {} {}", i, option));
        return uint32_t{42};
    }
    void set_mod_config_value(const std::string& id, const std::string& option,
                              const tavric::config::ConfigValue& value) override {
        // Accepts bool values only: std::get throws std::bad_variant_access for another type,
        // before anything is recorded. The value is not stored, so get_mod_config_value will not
        // return it.
        record(fmt::format("set_mod_config_value {} {} {}", id, option, std::get<bool>(value)));
    }
    void apply_mod_config(const std::string& id) override { record("apply_mod_config " + id); }
    std::string get_latest_game_mode() override { return answer("get_latest_game_mode"); }
    std::string get_mod_id_from_path(const std::filesystem::path& p) override {
        return answer("get_mod_id_from_path " + p.string());
    }
    std::filesystem::path get_mod_path_by_id(const std::string& id) override {
        // Looked up before recording because answer records by itself; this way each call leaves
        // exactly one line.
        const auto found = mod_paths.find(id);
        if (found != mod_paths.end()) {
            record("get_mod_path_by_id " + id);
            return found->second;
        }
        return answer("get_mod_path_by_id " + id);
    }
    int64_t get_mod_order_index(const std::string& id) override {
        record("get_mod_order_index " + id);
        const auto found = order_indices.find(id);
        return found != order_indices.end() ? found->second : -1;
    }
    std::optional<mods::ModDetails> get_details_for_mod(const std::string& id) override {
        record("get_details_for_mod " + id);
        // With duplicate ids the first entry wins.
        for (const auto& d : details) {
            if (d.mod_id == id) {
                return d;
            }
        }
        return std::nullopt;
    }
    std::vector<mods::ModDetails> get_mod_details_for_game(const std::string& id) override {
        record("get_mod_details_for_game " + id);
        return details;
    }
    size_t count_game_modes(const std::string& id, bool include_disabled) override {
        record(fmt::format("count_game_modes {} {}", id, include_disabled));
        return 2;
    }
    int64_t get_mod_order_index_by_mod_index(size_t i) override {
        record(fmt::format("get_mod_order_index_by_mod_index {}", i));
        // The offset keeps the result distinct from the index passed in: index 2 gives 12.
        return static_cast<int64_t>(i) + 10;
    }
    size_t get_mod_index(const std::string& id, bool only_enabled) override {
        record(fmt::format("get_mod_index {} {}", id, only_enabled));
        return 3;
    }
    tavric::Version get_mod_version(size_t i) override {
        record(fmt::format("get_mod_version {}", i));
        // The index becomes the third version number, so index 4 gives 1, 2, 4 with the suffix
        // "-x" and a test can tell which mod was asked about.
        return tavric::Version{1, 2, static_cast<int32_t>(i), "-x"};
    }
    std::string get_mod_id(size_t i) override {
        if (i < mod_ids.size()) {
            record(fmt::format("get_mod_id {}", i));
            return mod_ids[i];
        }
        return answer(fmt::format("get_mod_id {}", i));
    }
    // Hands out shared ownership of one ledger and records nothing.
    std::shared_ptr<mods::StagedFileLedger> staged_file_ledger() override { return ledger_; }
    void shutdown() override {
        record("shutdown");
        if (on_shutdown) {
            on_shutdown();
        }
    }

private:
    void record(const std::string& text) {
        // Probed before calls_mutex_ is taken, so readers of the list do not wait while a thread
        // is started and joined.
        const bool locked = mod_mutex_is_held();
        std::lock_guard lock(calls_mutex_);
        calls_.push_back({text, locked});
    }
    // Records the call and answers with its own text, so a test sees which call produced it.
    std::string answer(const std::string& text) {
        record(text);
        return "answer: " + text;
    }
    bool flag(const std::string& text) {
        record(text);
        return true;
    }

    std::mutex calls_mutex_;
    std::vector<Call> calls_;
    tavric::config::Config config_{"Mod Config", "fake", false};
    std::vector<uint8_t> thumbnail_{1, 2, 3};
    std::shared_ptr<mods::StagedFileLedger> ledger_ = std::make_shared<mods::StagedFileLedger>();
};

} // namespace runtime_test
