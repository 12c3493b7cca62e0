/*
 * Runs the manifest program as a child process on a mod folder, a missing path and two packages,
 * and compares the text it prints with the exact expected output. Each test writes its mod into a
 * temporary folder, and run_tool starts the program with that path and collects what it printed
 * and how it ended.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "manifest_fixtures.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

using manifest_fixtures::edited;
using nlohmann::json;

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

// Waits up to 30 seconds, so a program that hangs fails the expectation instead of stalling the
// suite.
ToolRun run_tool(const std::string& path) {
    test_support::ChildProcess child = test_support::ChildProcess::exec(MOD_MANIFEST_PROGRAM, {path}, {});
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(30), &timed_out);
    EXPECT_FALSE(timed_out);
    // An exit status lies between 0 and 255, so -1 marks a child that a signal ended.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.output()};
}

} // namespace

TEST(ModManifestTool, NamesTheFailureOfAFolder) {
    test_support::TempFolder folder("mod_tool");
    test_support::write_text(folder.path() / "mod.json", edited([](json& m) { m.erase("authors"); }));
    const ToolRun run = run_tool(folder.path().string());
    EXPECT_EQ(run.output, "Missing required field in mod.json (authors)\n");
    EXPECT_EQ(run.exit_code, 1);

    const ToolRun missing = run_tool((folder.path() / "none").string());
    EXPECT_EQ(missing.output, "Mod does not exist\n");
    EXPECT_EQ(missing.exit_code, 1);
}

TEST(ModManifestTool, PrintsWhatAPackageDeclares) {
    test_support::TempFolder folder("mod_tool");
    const std::string manifest = edited([](json& m) {
        m["dependencies"] = {"core:1.2.0"};
        m["optional_dependencies"] = {"tools"};
        m["native_libraries"] = {{"fast.so", {"blur", "sharpen"}}};
        // The default "high" has to come out as the declared choice "High", and the Bool without a
        // default as false.
        m["config_schema"] = {
            {"options",
             {{{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"Low", "High"}}, {"default", "high"}},
              {{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 1.5}},
              {{"id", "on"}, {"name", "On"}, {"type", "Bool"}}}}};
    });
    const std::filesystem::path package = folder.path() / "cool.kzp";
    zip_fixtures::write_zip(package, {{"mod.json", zip_fixtures::text(manifest)}});
    const ToolRun run = run_tool(package.string());
    EXPECT_EQ(run.output, "Good\n"
                          "id: cool_mod\n"
                          "games: mm\n"
                          "version: 1.2.3\n"
                          "dependencies: core 1.2.0, tools 0.0.0 (optional)\n"
                          "native libraries: fast.so (blur, sharpen)\n"
                          "options:\n"
                          "  mode Enum default High\n"
                          "  speed Number default 1.5\n"
                          "  on Bool default false\n");
    EXPECT_EQ(run.exit_code, 0);

    // Overwrites the same path, so the second run sees a valid package without a manifest.
    zip_fixtures::write_zip(package, {{"readme.txt", zip_fixtures::text("hi")}});
    EXPECT_EQ(run_tool(package.string()).output, "Mod is missing a mod.json\n");
}
