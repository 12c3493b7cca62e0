/*
 * Drives the modstage program through its command line and checks its output, its exit code and
 * the files left in the mods folder. The steps of the test build on each other: a refused commit
 * must leave the folder as it was, the next run installs the same mods, and the later runs try to
 * replace the package installed by it. Reordering the steps would change which files count as
 * existing.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "manifest_fixtures.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using zip_fixtures::text;

namespace {

zip_fixtures::Bytes mod_package(const std::string& id) {
    return zip_fixtures::make_zip({{"mod.json", text(manifest_fixtures::edited([&](nlohmann::json& m) {
                                        m["id"] = id;
                                        m["display_name"] = "The " + id;
                                        m["version"] = "1.4.0-beta";
                                    }))}});
}

struct ToolRun {
    std::string output;
    // Stays outside the range 0 to 255 of real exit codes, so a child that did not exit normally
    // cannot match an expected code.
    int exit_code = -1;
};

ToolRun run_modstage(const std::vector<std::string>& args) {
    test_support::ChildProcess child = test_support::ChildProcess::exec(MODSTAGE_PROGRAM, args, {});
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(30), &timed_out);
    // ASSERT_FALSE would not compile here, since gtest's fatal checks return without a value and
    // this function returns a ToolRun.
    EXPECT_FALSE(timed_out);
    return {child.output(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ModstageTool, PrintsErrorsRecordsAndCommitMessages) {
    test_support::TempFolder temp("modstage");
    const fs::path mods = temp.path() / "mods";
    fs::create_directories(mods);
    // This installed library is why alpha is expected to say "replaces existing: yes": alpha.kzp
    // itself is new, but its extra file lib.so is not.
    zip_fixtures::write_file(mods / "lib.so", text("installed library"));
    const fs::path zip = temp.path() / "bundle.zip";
    zip_fixtures::write_zip(zip, {{"lib.so", text("library")},
                                  {"alpha.kzp", mod_package("alpha")},
                                  {"pack.qpz", zip_fixtures::make_zip({{"vexil.json", text("{}")}})},
                                  {"broken.kzp", text("no zip")}});
    const std::string m = mods.string() + "/";

    // One record of the zip failed: as in the menus, nothing of it is committed, and nothing of it
    // stays staged.
    const std::string records = "Staged alpha \"The alpha\" 1.4.0-beta: " + m +
                                "alpha.kzp\n"
                                "  extra: " +
                                m +
                                "lib.so\n"
                                "  replaces existing: yes\n"
                                "Staged pack \"pack\" unset: " +
                                m +
                                "pack.qpz\n"
                                "  replaces existing: no\n";
    const ToolRun refused = run_modstage({mods.string(), zip.string(), "--commit"});
    // Errors come before the records, and the records of the good packages are printed even though
    // nothing is committed.
    EXPECT_EQ(refused.output, "Error: Invalid mod (broken.kzp) in bundle.zip.\n" + records +
                                  "Not committed: the staging reported errors; the staged files were removed\n");
    EXPECT_EQ(refused.exit_code, 1);
    // The old bytes show that the refused commit did not get as far as the library; the checks
    // below cover both the final and the staged names.
    EXPECT_EQ(zip_fixtures::read_file(mods / "lib.so"), text("installed library"));
    EXPECT_FALSE(fs::exists(mods / "alpha.kzp"));
    EXPECT_FALSE(fs::exists(mods / "pack.qpz"));
    EXPECT_FALSE(fs::exists(mods / "alpha.kzp.new"));
    EXPECT_FALSE(fs::exists(mods / "lib.so.new"));

    // Without the broken package the same zip commits.
    zip_fixtures::write_zip(zip, {{"lib.so", text("library")},
                                  {"alpha.kzp", mod_package("alpha")},
                                  {"pack.qpz", zip_fixtures::make_zip({{"vexil.json", text("{}")}})}});
    const ToolRun staged = run_modstage({mods.string(), zip.string(), "--commit"});
    // The text is the same as in the refused run because records name the final paths, not the
    // .new files, and neither package was installed in between.
    EXPECT_EQ(staged.output, records);
    EXPECT_EQ(staged.exit_code, 0);
    EXPECT_EQ(zip_fixtures::read_file(mods / "lib.so"), text("library"));
    EXPECT_TRUE(fs::exists(mods / "alpha.kzp"));

    // A package in place under a kept name that cannot be replaced: the commit reports it.
    fs::create_directories(mods / "alpha.kzp.old" / "full");
    const fs::path package = temp.path() / "alpha.kzp";
    zip_fixtures::write_file(package, mod_package("alpha"));
    // The folder alpha.kzp.old has a subfolder, so neither a plain remove nor a rename onto it can
    // clear that name, and the installed alpha.kzp cannot be moved aside.
    const ToolRun failed = run_modstage({mods.string(), package.string(), "--commit"});
    EXPECT_EQ(failed.output, "Staged alpha \"The alpha\" 1.4.0-beta: " + m +
                                 "alpha.kzp\n"
                                 "  replaces existing: yes\n"
                                 "Message: Unable to rename alpha.kzp.\n");
    EXPECT_EQ(failed.exit_code, 1);

    // Cancelling counts as success and must take the staged file away again.
    const ToolRun cancelled = run_modstage({mods.string(), package.string(), "--cancel"});
    EXPECT_EQ(cancelled.exit_code, 0);
    EXPECT_FALSE(fs::exists(mods / "alpha.kzp.new"));

    // A call without a package to stage has its own exit code, apart from the 1 of a failed
    // staging or commit.
    EXPECT_EQ(run_modstage({mods.string()}).exit_code, 2);
}

} // namespace
