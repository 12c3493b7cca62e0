// Files written through a temporary file and a backup survive a process killed at any point of a
// save: a child saves the settings and the mod list in a loop and is killed at random moments (or
// as soon as a backup is seen part-written); after every kill each file and its ".bak" read back
// as whole versions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/file_backup.h"
#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/mods/mod_list_file.h"
#include "temp_folder.h"

namespace save_kill_test {
namespace {

namespace fs = std::filesystem;

// Large enough that a copy of one file takes a while: a kill often lands inside it.
constexpr size_t filler_size = 1024 * 1024;
constexpr size_t order_entries = 4000;

char filler_char(long version) { return static_cast<char>('a' + version % 26); }

nlohmann::json settings_version(long version) {
    return {{"version", version}, {"filler", std::string(filler_size, filler_char(version))}};
}

std::vector<std::string> order_of_version(long version) {
    std::vector<std::string> order;
    for (size_t i = 0; i < order_entries; ++i) {
        order.push_back("mod_" + std::to_string(version) + "_" + std::to_string(i));
    }
    return order;
}

void save_versions(tavric::config::Config& settings, const fs::path& mod_list, long version) {
    settings.save_config(settings_version(version));
    tavric::mods::save_mod_list(mod_list, "v" + std::to_string(version), {"a", "b"}, order_of_version(version));
}

std::optional<nlohmann::json> read_json(const fs::path& path) {
    std::string text;
    if (platform::read_settings_file(path, text, {"test file", "test"}) != platform::FileTextRead::Read) {
        return std::nullopt;
    }
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    return document;
}

// The version a settings file holds when it is whole, else nothing.
std::optional<long> whole_settings_version(const fs::path& path) {
    const auto document = read_json(path);
    if (!document || !document->is_object() || !document->contains("version") || !document->contains("filler")) {
        return std::nullopt;
    }
    const auto& version = (*document)["version"];
    const auto& filler = (*document)["filler"];
    if (!version.is_number_integer() || !filler.is_string()) {
        return std::nullopt;
    }
    const long v = version.get<long>();
    return filler.get<std::string>() == std::string(filler_size, filler_char(v)) ? std::optional<long>(v)
                                                                                 : std::nullopt;
}

// The version a mod list holds when it is whole, else nothing.
std::optional<long> whole_mod_list_version(const fs::path& path) {
    const auto document = read_json(path);
    if (!document || !document->is_object() || !(*document)["latest_game_mode"].is_string()) {
        return std::nullopt;
    }
    const std::string mode = (*document)["latest_game_mode"].get<std::string>();
    if (mode.size() < 2 || mode[0] != 'v') {
        return std::nullopt;
    }
    const long v = std::stol(mode.substr(1));
    const auto& order = (*document)["mod_order"];
    if (!order.is_array() || order.size() != order_entries) {
        return std::nullopt;
    }
    const std::vector<std::string> expected = order_of_version(v);
    for (size_t i = 0; i < order_entries; ++i) {
        if (!order[i].is_string() || order[i].get<std::string>() != expected[i]) {
            return std::nullopt;
        }
    }
    return v;
}

// A backup shorter than any whole version of its file.
bool backup_looks_partial(const fs::path& path, size_t least_whole_size) {
    std::error_code ec;
    const auto size = fs::file_size(platform::backup_file_path(path), ec);
    return !ec && size < least_whole_size;
}

TEST(SavesKilledAtRandomMoments, LeaveEveryFileAndItsBackupWhole) {
    test_support::TempFolder folder("save_kill");
    tavric::set_config_path(folder.path());
    tavric::config::Config settings("General", "general", false);
    const fs::path settings_path = folder.path() / "general.json";
    const fs::path mod_list = folder.path() / "mods.json";
    // Two saves before the loop: each file has a backup from the start.
    save_versions(settings, mod_list, 0);
    save_versions(settings, mod_list, 1);
    ASSERT_EQ(whole_settings_version(platform::backup_file_path(settings_path)), 0);
    ASSERT_EQ(whole_mod_list_version(platform::backup_file_path(mod_list)), 0);

    constexpr int kills = 40;
    std::mt19937 random(109);
    std::uniform_int_distribution<int> delay_us(0, 100000);
    long next_version = 2;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const long first = next_version;
        next_version += 1000000;
        auto child = test_support::ChildProcess::fork_with([&] {
            for (long version = first;; ++version) {
                save_versions(settings, mod_list, version);
            }
        });
        // Killed at a random moment, or sooner when a backup is seen being rewritten in place: a
        // copy made straight onto the ".bak" is open for a short while only.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
        while (std::chrono::steady_clock::now() < deadline && !backup_looks_partial(settings_path, filler_size) &&
               !backup_looks_partial(mod_list, order_entries * 8)) {
        }
        ASSERT_FALSE(child.ended()) << "the saving child ended by itself:\n" << child.output();
        child.send(SIGKILL);
        bool timed_out = false;
        child.wait_for_exit(std::chrono::seconds(10), &timed_out);
        ASSERT_FALSE(timed_out);

        using WholeVersion = std::optional<long> (*)(const fs::path&);
        const std::pair<fs::path, WholeVersion> files[] = {{settings_path, whole_settings_version},
                                                           {mod_list, whole_mod_list_version}};
        for (const auto& [path, whole_version] : files) {
            SCOPED_TRACE(path.filename().string());
            const std::optional<long> file = whole_version(path);
            const std::optional<long> backup = whole_version(platform::backup_file_path(path));
            ASSERT_TRUE(file.has_value()) << "the file is not a whole version";
            ASSERT_TRUE(backup.has_value()) << "the backup is not a whole version";
            EXPECT_LE(*backup, *file) << "the backup is newer than the file";
        }
    }
}

} // namespace
} // namespace save_kill_test
