/*
 * Runs the modscan program as a child process over a mods folder built on the spot and compares
 * what it prints with the expected lines. The folder mixes mods that open with entries that must
 * be rejected for different reasons, so one run covers both kinds of line. The child has to finish
 * before its output and exit status are compared, and at the end the test looks for a stray folder
 * beside the scanned one.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "manifest_fixtures.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using manifest_fixtures::edited;
using nlohmann::json;
using zip_fixtures::text;

namespace {

// The default game is the one the scan accepts here; f.kzp passes "mm" instead and so gets the
// different-game error.
zip_fixtures::Bytes manifest(const std::string& id, const std::string& game = "karvo1") {
    return text(edited([&](json& m) {
        m["id"] = id;
        m["game_id"] = game;
    }));
}

TEST(ModscanTool, PrintsEachEntryOfAModsFolder) {
    test_support::TempFolder temp("modscan");
    const fs::path mods = temp.path() / "mods";
    fs::create_directories(mods / "a_folder");
    zip_fixtures::write_file(mods / "a_folder" / "mod.json", manifest("folder_mod"));
    zip_fixtures::write_file(mods / "a_folder" / "mod_syms.bin", text("syms"));
    zip_fixtures::write_file(mods / "a_folder" / "thumb.png", text("12345"));
    // With mod_syms.bin counted as code and patch.bps as a patch, this gives "code, patch"; the
    // thumbnail size is the three bytes of "dds".
    zip_fixtures::write_zip(mods / "b.kzp", {{"mod.json", manifest("pack")},
                                             {"patch.bps", text("p")},
                                             {"mod_syms.bin", text("s")},
                                             {"thumb.dds", text("dds")}});
    zip_fixtures::write_zip(mods / "c.kzp", {{"readme.txt", text("no manifest")}});
    // Without a mod.json the expected id "d" comes from the file name, and the kind is "texture
    // pack" alone although mod_syms.bin is present.
    zip_fixtures::write_zip(mods / "d.qpz", {{"vexil.json", text("{}")}, {"mod_syms.bin", text("s")}});
    // Repeats the id of b.kzp. The entry earlier in name order is expected to open, and this one
    // to be reported as the duplicate.
    zip_fixtures::write_zip(mods / "e.kzp", {{"mod.json", manifest("pack")}});
    zip_fixtures::write_zip(mods / "f.kzp", {{"mod.json", manifest("elsewhere", "mm")}});
    zip_fixtures::write_file(mods / "g.kzp", zip_fixtures::Bytes(21, 'g'));
    // A plain file with another extension gives no line in the expected output, not even an error.
    zip_fixtures::write_file(mods / "notes.txt", text("not a mod"));
    fs::create_directory_symlink(mods / "a_folder", mods / "h_link");

    test_support::ChildProcess child = test_support::ChildProcess::exec(MODSCAN_PROGRAM, {mods.string()}, {});
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(30), &timed_out);
    // Fatal, because the output of a scan that was cut off says nothing about the remaining
    // entries.
    ASSERT_FALSE(timed_out);
    const std::string m = mods.string() + "/";
    EXPECT_EQ(child.output(), "Opened folder_mod: content kinds: code; thumbnail: 5 bytes\n"
                              "Opened pack: content kinds: code, patch; thumbnail: 3 bytes\n"
                              "Error opening mod " +
                                  m +
                                  "c.kzp: Mod is missing a mod.json ()\n"
                                  "Opened d: content kinds: texture pack; thumbnail: 0 bytes\n"
                                  "Error opening mod " +
                                  m +
                                  "e.kzp: Duplicate mod found (pack)\n"
                                  "Error opening mod " +
                                  m +
                                  "f.kzp: Mod is for a different game (mm)\n"
                                  "Error opening mod " +
                                  m +
                                  "g.kzp: Mod is an invalid zip file ()\n"
                                  "Error opening mod " +
                                  m + "h_link: Mod is not a file or folder ()\n");
    // WEXITSTATUS has a meaning only once WIFEXITED holds, hence the order. A run that opened some
    // entries and rejected others ends with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // Nothing was written beside the mods folder.
    EXPECT_FALSE(fs::exists(temp.path() / "mod_config"));
}

} // namespace
