// The names beside each settings and save file that its writer makes its temporary file under,
// held by something else: a FIFO nobody reads, a link to a file in another folder, a folder. Each
// writer of the program (option files, "controls.json", "mods.json", controller paks) completes at
// once under a name of its own, and opens, follows and replaces none of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/mods/mod_list_file.h"
#include "tavriciled/controller_pak.h"
#include "tavricinput/controls_file.h"
#include "temp_folder.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;

// One row of the table below: each row is run against every kind of holder. `save` returns the
// writer's own success result, and both names are relative so that they can be joined to a fresh
// config folder each time.
struct Writer {
    const char* file;  // below the config folder
    const char* taken; // the name beside it that is held
    std::function<bool(const fs::path& config)> save;
};

// Lists direct children only, by bare name. Directory iteration has no fixed order, so a set lets
// two listings be compared with ==.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

TEST(TemporaryNames, AHeldTemporaryNameNeitherStopsNorMisleadsASave) {
    const Writer writers[] = {
        {"general.json", "general.json.temp",
         [](const fs::path&) {
             // The folder argument goes unused here: this writer finds its folder through
             // set_config_path, which therefore has to be called before `save`.
             tavric::config::Config general("General", "general", false);
             general.add_bool_option("mute", "Mute", "", true);
             return general.save_config(general.to_json());
         }},
        {"controls.json", "controls.json.temp",
         [](const fs::path& config) {
             return tavricinput::write_json_file(config / "controls.json", nlohmann::json{{"version", 3}});
         }},
        {"mods.json", "mods.json.temp",
         [](const fs::path& config) {
             return tavric::mods::save_mod_list(config / "mods.json", "mode", {"a"}, {"a"});
         }},
        {"saves/controllerpak_1.mpk", "saves/controllerpak_1.mpk.tmp",
         [](const fs::path& config) {
             // The set takes a callable that yields the folder, and the lambda holds its own copy
             // of the path. Index 0 pairs with controllerpak_1.mpk, as the file names count from
             // 1.
             const tavriciled::pak::PakSet set([config] { return config / "saves"; });
             tavriciled::pak::Pak pak;
             tavriciled::pak::PakSet::format(pak, 0);
             return set.save(0, pak);
         }},
    };
    // Each holder would trip a plain open for writing differently: a FIFO blocks until a reader
    // comes, a link leads the write into its target, and a folder makes the open fail.
    enum class Holder { Fifo, LinkElsewhere, Folder };
    for (const Writer& w : writers) {
        for (const Holder holder : {Holder::Fifo, Holder::LinkElsewhere, Holder::Folder}) {
            SCOPED_TRACE(std::string(w.taken) + " held by " +
                         (holder == Holder::Fifo     ? "a FIFO"
                          : holder == Holder::Folder ? "a folder"
                                                     : "a link"));
            // A new folder for each pairing keeps one run's files and holder out of the next.
            const test_support::TempFolder home("temporary_names");
            const fs::path config = home.path() / "config";
            const fs::path elsewhere = home.path() / "elsewhere";
            fs::create_directories(config / "saves");
            fs::create_directories(elsewhere);
            tavric::set_config_path(config);
            // Known old content lets the check after the save tell a real write from a save that
            // only claims success.
            test_support::write_text(config / w.file, "old");
            const fs::path target = elsewhere / "target";
            test_support::write_text(target, "not the program's");
            const fs::path taken = config / w.taken;
            switch (holder) {
            case Holder::Fifo: ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0); break;
            case Holder::LinkElsewhere: fs::create_symlink(target, taken); break;
            // The inner folder keeps the held one from being empty, so a plain remove or rmdir
            // cannot clear it away.
            case Holder::Folder: fs::create_directories(taken / "inside"); break;
            }
            const fs::path folder = (config / w.file).parent_path();
            // Taken after the holder is in place, so the held name belongs to the expected
            // listing, e.g. general.json, general.json.temp and saves.
            const std::set<std::string> before = names_in(folder);
            {
                // The inner block ends the watchdog's life right after the save, so the checks
                // below do not count towards its ten seconds.
                test_support::Watchdog watchdog(std::string("saving ") + w.file, std::chrono::seconds(10));
                EXPECT_TRUE(w.save(config));
            }
            EXPECT_NE(test_support::read_text(config / w.file), "old") << "the file was written";
            EXPECT_EQ(test_support::read_text(target), "not the program's");
            // symlink_status looks at the link itself; status would follow it and report the
            // target's regular file.
            EXPECT_EQ(fs::symlink_status(taken).type(), holder == Holder::Fifo            ? fs::file_type::fifo
                                                        : holder == Holder::LinkElsewhere ? fs::file_type::symlink
                                                                                          : fs::file_type::directory);
            std::set<std::string> after = names_in(folder);
            // A backup such as general.json.bak may appear beside the file. Erasing a name that is
            // absent does nothing, so writers that make no backup pass too.
            after.erase(fs::path(w.file).filename().string() + ".bak");
            EXPECT_EQ(after, before) << "no temporary file is left";
        }
    }
}
