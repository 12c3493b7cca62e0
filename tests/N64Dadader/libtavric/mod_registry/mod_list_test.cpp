// The mod list file and the save thread: what a damaged or odd "mods.json" gives, how bursts of
// changes are written, what a failed write leaves and whom it is told, and the mods' option values
// shared with game threads.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "log_capture.h"
#include "platform/file_backup.h"
#include "registry_fixture.h"
#include "tavric/mods/mod_list_file.h"
#include "watchdog.h"

namespace registry_test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ModListFile, KeysOfTheWrongShapeReadAsNothing) {
    test_support::TempFolder temp("mod_list");
    const fs::path path = temp.path() / "mods.json";
    struct Case {
        const char* label;
        std::string file;
        bool read;
        std::set<std::string> enabled;
        std::vector<std::string> order;
        std::string game_mode; // starts as "before"
    };
    const std::vector<Case> cases = {
        {"every key",
         R"({"enabled_mods":["a","b"],"mod_order":["b","a"],"latest_game_mode":"m","x":1})",
         true,
         {"a", "b"},
         {"b", "a"},
         "m"},
        {"no keys", "{}", true, {}, {"kept"}, "before"},
        {"a number among the enabled ids", R"({"enabled_mods":["a",2]})", true, {}, {"kept"}, "before"},
        {"enabled ids as a text", R"({"enabled_mods":"a"})", true, {}, {"kept"}, "before"},
        {"the order as a text", R"({"mod_order":"a"})", true, {}, {"kept"}, "before"},
        {"a number in the order", R"({"mod_order":["a",1]})", true, {}, {}, "before"},
        {"a numeric game mode", R"({"latest_game_mode":3})", true, {}, {"kept"}, ""},
        {"a null game mode", R"({"latest_game_mode":null})", true, {}, {"kept"}, ""},
        {"an array", R"(["a"])", true, {}, {"kept"}, "before"},
        {"not JSON", R"({"enabled_mods":["a")", false, {}, {"kept"}, "before"},
        {"empty", "", false, {}, {"kept"}, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::write_text(path, c.file);
        std::string game_mode = "before";
        std::set<std::string> enabled;
        std::vector<std::string> order = {"kept"};
        EXPECT_EQ(mods::load_mod_list(path, game_mode, enabled, order), c.read);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(game_mode, c.game_mode);
        fs::remove(platform::append_path_suffix(path, ".bad"));
    }
}

// A list that opens but cannot be read (a folder in its place; a disk error reads the same way)
// counts as a damaged one: its backup is read.
TEST(ModListFile, AListThatCannotBeReadFallsBackToItsBackup) {
    test_support::TempFolder temp("mod_list_unreadable");
    const fs::path path = temp.path() / "mods.json";
    fs::create_directories(path);
    test_support::write_text(platform::append_path_suffix(path, ".bak"), R"({"enabled_mods":["a"],"mod_order":["a"]})");
    std::string game_mode;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    EXPECT_TRUE(mods::load_mod_list(path, game_mode, enabled, order));
    EXPECT_EQ(enabled, std::set<std::string>{"a"});
    EXPECT_EQ(order, std::vector<std::string>{"a"});
}

TEST(ModListFile, AFailedWriteLeavesTheFileAndItsBackup) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& path)> break_it;
    };
    const std::vector<Case> cases = {
        {"mods.json is a folder",
         [](const fs::path& path) {
             fs::create_directories(path);
             test_support::write_text(platform::append_path_suffix(path, ".bak"), "old backup");
         }},
        {"the backup cannot be replaced",
         [](const fs::path& path) {
             test_support::write_text(path, "old list");
             fs::create_directories(platform::append_path_suffix(path, ".bak"));
             test_support::write_text(platform::append_path_suffix(path, ".bak") / "in_the_way", "old backup");
         }},
    };
    // What stands at a path: a file's text, or the names in a folder.
    const auto state_of = [](const fs::path& path) {
        if (fs::is_regular_file(path)) {
            return test_support::read_text(path);
        }
        std::string names = "folder:";
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            names += " " + entry.path().filename().string();
        }
        return names;
    };
    const auto names_in = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::TempFolder temp("mod_list_write");
        const fs::path path = temp.path() / "mods.json";
        const fs::path backup = platform::append_path_suffix(path, ".bak");
        c.break_it(path);
        const std::string before = state_of(path);
        const std::string backup_before = state_of(backup);
        const std::set<std::string> names_before = names_in(temp.path());
        EXPECT_FALSE(mods::save_mod_list(path, "m", {"a"}, {"a"}));
        EXPECT_EQ(state_of(path), before);
        EXPECT_EQ(state_of(backup), backup_before);
        EXPECT_EQ(names_in(temp.path()), names_before) << "no temporary file is left behind";
    }
}

// A list too large to be one (a 4 GiB sparse file) with no backup is moved aside by a rename at
// once, not copied, and never over the list kept earlier; the next start finds nothing more to keep.
TEST(ModListFile, AListThatCannotBeReadIsMovedAsideNotCopied) {
    test_support::TempFolder temp("mod_list_aside");
    const fs::path path = temp.path() / "mods.json";
    test_support::write_text(platform::append_path_suffix(path, ".bad"), "kept earlier");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
        ::close(fd);
    }
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    };
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        std::string game_mode;
        std::set<std::string> enabled;
        std::vector<std::string> order;
        {
            test_support::Watchdog watchdog("reading a 4 GiB mod list", std::chrono::seconds(10));
            EXPECT_FALSE(mods::load_mod_list(path, game_mode, enabled, order));
        }
        EXPECT_EQ(names(), (std::set<std::string>{"mods.json.bad", "mods.json.bad1"}));
        EXPECT_EQ(test_support::read_text(platform::append_path_suffix(path, ".bad")), "kept earlier");
        EXPECT_EQ(fs::file_size(platform::append_path_suffix(path, ".bad1")), std::uintmax_t{4} << 30);
    }
}

TEST(ModListFile, WrittenKeysReadBack) {
    test_support::TempFolder temp("mod_list_round");
    const fs::path path = temp.path() / "mods.json";
    ASSERT_TRUE(mods::save_mod_list(path, "mode", {"b", "a"}, {"c", "a", "b"}));
    EXPECT_EQ(test_support::read_text(path),
              "{\n    \"enabled_mods\": [\n        \"a\",\n        \"b\"\n    ],\n    \"latest_game_mode\": \"mode\",\n"
              "    \"mod_order\": [\n        \"c\",\n        \"a\",\n        \"b\"\n    ]\n}");
    // A second write keeps the first as the backup.
    ASSERT_TRUE(mods::save_mod_list(path, "", {}, {}));
    std::string game_mode;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(mods::load_mod_list(platform::append_path_suffix(path, ".bak"), game_mode, enabled, order));
    EXPECT_EQ(game_mode, "mode");
}

TEST_F(RegistryTest, ABurstOfChangesIsWrittenOnce) {
    for (const char* id : {"a", "b", "c"}) {
        folder_mod(id, manifest(id));
    }
    scan_and_apply();
    const auto start = Clock::now();
    for (const char* id : {"a", "b", "c"}) {
        registry->enable_mod(id, true, true);
    }
    if (Clock::now() - start >= std::chrono::milliseconds(20)) {
        GTEST_SKIP() << "the three changes took longer than 20 ms on this machine";
    }
    test_support::poll_with_watchdog([&] { return fs::exists(list_path); }, "the burst's write");
    // A second write would keep the first as the backup.
    std::this_thread::sleep_for(quiet_period * 4);
    shut_down();
    EXPECT_FALSE(fs::exists(platform::append_path_suffix(list_path, ".bak")));
    EXPECT_EQ(read_list()["enabled_mods"], json({"a", "b", "c"}));
}

TEST_F(RegistryTest, ADamagedListFallsBackToItsBackup) {
    for (const char* id : {"a", "b"}) {
        folder_mod(id, manifest(id));
    }
    test_support::write_text(list_path, R"({"enabled_mods": ["a"], "mod_or)");
    test_support::write_text(platform::append_path_suffix(list_path, ".bak"),
                             json{{"enabled_mods", {"b"}}, {"mod_order", {"b", "a"}}}.dump());
    scan_and_apply();
    EXPECT_TRUE(registry->is_mod_enabled("b"));
    EXPECT_FALSE(registry->is_mod_enabled("a"));
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(fs::exists(platform::append_path_suffix(list_path, ".bad")));
}

TEST_F(RegistryTest, WhenNeitherTheListNorItsBackupParsesADamagedCopyIsKept) {
    folder_mod("a", manifest("a", [](json& m) { m["enabled_by_default"] = true; }));
    const std::string damaged = R"({"enabled_mods": ["a"], "mod_or)";
    test_support::write_text(list_path, damaged);
    test_support::write_text(platform::append_path_suffix(list_path, ".bak"), "also damaged");
    test_support::LogCapture log("mods");
    scan_and_apply();
    EXPECT_TRUE(registry->is_mod_enabled("a")) << "no stored choice: the manifest's default applies";
    EXPECT_EQ(test_support::read_text(platform::append_path_suffix(list_path, ".bad")), damaged);
    bool reported = false;
    for (const auto& line : log.lines()) {
        reported |= line.level == platform::LogLevel::Error && line.text.find(".bad") != std::string::npos;
    }
    EXPECT_TRUE(reported);

    // The next save writes a fresh file; the damaged one stays beside it.
    registry->set_mod_index("mm", "a", 0);
    shut_down();
    EXPECT_EQ(read_list()["mod_order"], json({"a"}));
    EXPECT_EQ(read_list()["enabled_mods"], json({"a"}));
    EXPECT_EQ(test_support::read_text(platform::append_path_suffix(list_path, ".bad")), damaged);
}

TEST_F(RegistryTest, ChangesPostedJustBeforeTheShutdownReachTheDisk) {
    folder_mod("a", manifest("a", [](json& m) {
                   m["config_schema"] = {{"options",
                                          {{{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 1}},
                                           {{"id", "label"}, {"name", "Label"}, {"type", "String"}}}}};
               }));
    scan_and_apply();
    registry->enable_mod("a", true, true);
    registry->set_latest_game_mode("a");
    registry->set_mod_config_value("a", "speed", 3.0);
    shut_down();
    const json list = read_list();
    EXPECT_EQ(list["enabled_mods"], json({"a"}));
    EXPECT_EQ(list["latest_game_mode"], "a");
    const json options = json::parse(test_support::read_text(temp.path() / "mod_config" / "a.json"));
    EXPECT_EQ(options["mod_id"], "a");
    EXPECT_EQ(options["storage"]["speed"], 3);
    // The next start reads both back.
    restart();
    scan_and_apply();
    EXPECT_TRUE(registry->is_mod_enabled("a"));
    EXPECT_EQ(registry->get_latest_game_mode(), "a");
    EXPECT_EQ(registry->get_mod_config_value_by_id("a", "speed"), tavric::config::ConfigValue(3.0));
}

TEST_F(RegistryTest, OptionValuesByIndexAndById) {
    folder_mod(
        "a", manifest("a", [](json& m) {
            m["config_schema"] = {{"options", {{{"id", "on"}, {"name", "On"}, {"type", "Bool"}, {"default", true}}}}};
        }));
    scan_and_apply();
    const size_t a = registry->get_mod_index("a", false);
    using tavric::config::ConfigValue;
    EXPECT_EQ(registry->get_mod_config_value(a, "on"), ConfigValue(true));
    EXPECT_EQ(registry->get_mod_config_value(a + 1, "on"), ConfigValue());
    EXPECT_EQ(registry->get_mod_config_value(a, "missing"), ConfigValue());
    EXPECT_EQ(registry->get_mod_config_value_by_id("nobody", "on"), ConfigValue());
    EXPECT_EQ(registry->get_mod_config("nobody"), nullptr);
    EXPECT_TRUE(registry->get_mod_config_schema("nobody").options.empty());
    ASSERT_NE(registry->get_mod_config("a"), nullptr);
    EXPECT_EQ(registry->get_mod_config_schema("a").options.size(), 1u);
    // A value of another type, or for an option the mod does not have, is not stored.
    registry->set_mod_config_value("a", "on", uint32_t{1});
    registry->set_mod_config_value("a", "missing", false);
    registry->set_mod_config_value("nobody", "on", false);
    EXPECT_EQ(registry->get_mod_config_value(a, "on"), ConfigValue(true));
    registry->set_mod_config_value("a", "on", false);
    EXPECT_EQ(registry->get_mod_config_value(a, "on"), ConfigValue(false));
}

// Game threads read a mod's option while the menus change it and the save thread writes it.
TEST_F(RegistryTest, OptionValuesAreSharedWithGameThreadsWithoutRaces) {
    folder_mod("a", manifest("a", [](json& m) {
                   m["config_schema"] = {{"options", {{{"id", "label"}, {"name", "Label"}, {"type", "String"}}}}};
               }));
    scan_and_apply();
    const size_t a = registry->get_mod_index("a", false);
    std::atomic<bool> stop{false};
    std::atomic<size_t> torn{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_acquire)) {
            const auto value = registry->get_mod_config_value(a, "label");
            const std::string* label = std::get_if<std::string>(&value);
            if (label == nullptr ||
                (!label->empty() && label->find_first_not_of(label->front()) != std::string::npos)) {
                torn.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        registry->set_mod_config_value("a", "label", std::string(64 + i % 64, static_cast<char>('a' + i % 26)));
    }
    stop.store(true, std::memory_order_release);
    test_support::join_with_watchdog(reader, "the reading thread");
    shut_down();
    EXPECT_EQ(torn.load(), 0u);
    const json options = json::parse(test_support::read_text(temp.path() / "mod_config" / "a.json"));
    EXPECT_EQ(options["storage"]["label"], std::string(64 + 199 % 64, static_cast<char>('a' + 199 % 26)));
}

// A rescan right after a change: the change waits for the save thread's quiet period, while the
// scan empties the enabled set and reads it back from the file.
TEST_F(RegistryTest, ARescanRightAfterAChangeKeepsIt) {
    for (const char* id : {"a", "b"}) {
        folder_mod(id, manifest(id));
    }
    scan_and_apply();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const bool enable = i % 2 == 0;
        registry->enable_mod("a", enable, true);
        scan_and_apply();
        ASSERT_EQ(registry->is_mod_enabled("a"), enable);
        ASSERT_EQ(read_list()["enabled_mods"], enable ? json({"a"}) : json::array());
    }
    registry->enable_mod("a", true, true);
    scan_and_apply();
    shut_down();
    EXPECT_EQ(read_list()["enabled_mods"], json({"a"}));
}

// The same for an option value, whose file the rescan reads back.
TEST_F(RegistryTest, ARescanRightAfterAnOptionChangeKeepsIt) {
    folder_mod("a", manifest("a", [](json& m) {
                   m["config_schema"] = {
                       {"options",
                        {{{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"min", 0}, {"max", 100}, {"default", 0}}}}};
               }));
    scan_and_apply();
    for (int i = 1; i <= 20; ++i) {
        registry->set_mod_config_value("a", "n", double(i));
        scan_and_apply();
        ASSERT_EQ(std::get<double>(registry->get_mod_config_value_by_id("a", "n")), double(i));
    }
}

// A scan never followed by the list's application does not keep the save thread from ending.
TEST_F(RegistryTest, AScanWithoutTheListStillLetsTheShutdownWrite) {
    folder_mod("a", manifest("a"));
    scan_and_apply();
    registry->enable_mod("a", true, true);
    scan();
    registry->enable_mod("a", true, true);
    shut_down();
    EXPECT_EQ(read_list()["enabled_mods"], json({"a"}));
}

// A texture pack without a manifest is named after its file, whose name need not be UTF-8 (here
// Latin-1). The player switches it off and moves it last; at the next start the list still names
// it, so it stays off and last instead of coming back on at the front as a mod new to the list.
TEST_F(RegistryTest, APackNamedInAnotherEncodingKeepsItsStoredChoiceAndPlace) {
    folder_mod("a", manifest("a"));
    texture_pack("caf\xE9");
    scan_and_apply();
    std::vector<std::string> ids = order();
    ASSERT_EQ(ids.size(), 2u);
    const std::string pack = ids[0] == "a" ? ids[1] : ids[0];
    ASSERT_TRUE(registry->is_mod_enabled(pack)) << "a pack is enabled by default";
    registry->enable_mod(pack, false, true);
    registry->set_mod_index("", pack, 5);
    restart();
    scan_and_apply();
    EXPECT_EQ(order(), (std::vector<std::string>{"a", pack}));
    EXPECT_FALSE(registry->is_mod_enabled(pack));
    EXPECT_EQ(pack, "caf\xEF\xBF\xBD") << "the stored form of the name";
}

// A mod list or a mod's option file whose place is taken by a folder cannot be written: the save
// thread names it to the save failure handler (the program tells the player), once per failed
// write, and names nothing when the write succeeds.
TEST_F(RegistryTest, AFileThatCannotBeWrittenIsNamedToTheHandler) {
    struct Case {
        const char* name;
        const char* blocked; // the file a folder stands in for, under the config folder; "" for none
        bool option_change;  // else the mod is enabled
    };
    const Case cases[] = {
        {"the mod list", "mods.json", false},
        {"a mod's option file", "mod_config/a.json", true},
        {"both written", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        fs::remove_all(list_path);
        fs::remove_all(temp.path() / "mod_config");
        const fs::path blocked = temp.path() / c.blocked;
        if (*c.blocked != '\0') {
            fs::create_directories(blocked);
        }
        std::mutex mutex;
        std::vector<fs::path> named;
        registry->set_save_failure_handler([&](const fs::path& path) {
            std::lock_guard lock(mutex);
            named.push_back(path);
        });
        folder_mod("a", manifest("a", [](json& m) {
                       m["config_schema"] = {{"options", {{{"id", "on"}, {"name", "On"}, {"type", "Bool"}}}}};
                   }));
        scan_and_apply();
        if (c.option_change) {
            registry->set_mod_config_value("a", "on", true);
        } else {
            registry->enable_mod("a", true, true);
        }
        shut_down();
        registry->set_save_failure_handler(nullptr);
        std::lock_guard lock(mutex);
        if (*c.blocked != '\0') {
            EXPECT_EQ(named, std::vector<fs::path>{blocked});
        } else {
            EXPECT_TRUE(named.empty());
            EXPECT_TRUE(fs::is_regular_file(temp.path() / "mod_config" / "a.json"));
        }
    }
}

} // namespace
} // namespace registry_test
