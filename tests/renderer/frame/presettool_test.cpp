// The presettool program on files written here: fmt rewrites a preset in its canonical form,
// match prints the materials a key gets, and bad input gives one line and status 2.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace {

// Each test gets a fresh temporary folder, puts its input files there with write, runs the built
// program on them as a child process through presettool, and then checks the exit status, the
// printed text and the bytes read back from the folder. The tool's code is never called directly,
// so what is checked is what a user of the command line would see. The expected texts are exact,
// so a change of key order, indentation or number format fails here.
class PresettoolTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps the bytes as given. The stream closes when the function returns, so
        // the text is in the file before a child process is started; a second write to the same
        // name replaces the first.
        std::ofstream out(folder.path() / name, std::ios::binary);
        out << text;
    }
    std::string read(const std::string& name) const {
        // A file that can't be opened reads as an empty string, so a missing file shows up as a
        // mismatch in the caller's comparison and not as an error here.
        std::ifstream in(folder.path() / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Its exit status and everything it printed.
    std::pair<int, std::string> presettool(const std::vector<std::string>& args) {
        test_support::ChildProcess child = test_support::ChildProcess::exec(PRESETTOOL_PROGRAM, args, {});
        bool timedOut = false;
        const int status = child.wait_for_exit(std::chrono::seconds(60), &timedOut);
        EXPECT_FALSE(timedOut);
        // A child that did not exit by itself, for instance one killed by a signal, gives -1,
        // which can't be taken for the statuses 0, 1 and 2 that the tests expect.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.output()};
    }

    test_support::TempFolder folder{"presettool"};
};

TEST_F(PresettoolTest, FmtWritesEveryKeySorted) {
    // The keys are out of order, one is unknown and a number is given as true. The expected text
    // shows what becomes of each: the known keys sorted, "unknown" dropped, true turned into 1.0,
    // and absent fields written with their defaults, such as 0.03 as the nearest float printed
    // with a double's digits.
    write("scene.json", R"({"tonemapWhite": true, "unknown": 1, "enabled": true})");
    const auto [status, output] = presettool({"fmt", "scene", path("scene.json")});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
    const std::string expected = R"({
    "ambientBaseColor": [
        0.0,
        0.0,
        0.0
    ],
    "ambientLightIntensity": 0.029999999329447746,
    "ambientNoGIColor": [
        0.0,
        0.0,
        0.0
    ],
    "enabled": true,
    "estimateAmbientLight": true,
    "eyeLightDiffuseColor": [
        0.0,
        0.0,
        0.0
    ],
    "eyeLightSpecularColor": [
        0.0,
        0.0,
        0.0
    ],
    "giBackgroundStrength": 0.0,
    "giDiffuseStrength": 0.0,
    "lumaUpdateTime": 0.0,
    "luminanceRange": 0.0,
    "minLuminance": 0.0,
    "tonemapBlack": 0.0,
    "tonemapExposure": 0.0,
    "tonemapWhite": 1.0
}
)";
    EXPECT_EQ(read("scene.json"), expected);
    // A second pass changes nothing.
    EXPECT_EQ(presettool({"fmt", "scene", path("scene.json")}).first, 0);
    EXPECT_EQ(read("scene.json"), expected);
}

TEST_F(PresettoolTest, MatchPrintsTheMaterialsInRuleOrder) {
    // The file lists b before a, but metal must be printed before glass, so the order comes from
    // the rule names. Rule a has no key or mask and matches each key tried here; c is disabled and
    // d names a material that materials.json lacks, so neither may add a line.
    write("rules.json", R"({
        "b": {"enabled": true, "materialPresetName": "glass", "mask": {"attribute": 128},
              "key": {"combineL": 1, "combineH": 2}},
        "a": {"enabled": true, "materialPresetName": "metal"},
        "c": {"enabled": false, "materialPresetName": "metal"},
        "d": {"enabled": true, "materialPresetName": "missing"}})");
    write("materials.json", R"({
        "metal": {"enabled": true, "description": {"specularExponent": 8, "enabledAttributes": 256}},
        "glass": {"enabled": true, "description": {}, "lightScale": 2}})");
    // Rule b asks for combineH 2 and this key has 9, yet glass is still expected: with b's mask a
    // difference in combineH alone does not rule the key out.
    write("key.json", R"({"combineL": 1, "combineH": 9})");
    // The single number packs both halves, combineH in the upper 32 bits: 3 * 4294967296 + 1 =
    // 12884901889.
    write("other-key.json", R"({"combine": 12884901889})"); // combineL 1 again, combineH 3
    // Here combineL differs from rule b's 1 as well, so only metal is left.
    write("far-key.json", R"({"combineL": 4, "combineH": 5})");
    const auto [status, output] = presettool({"match", path("rules.json"), path("materials.json"), path("key.json")});
    EXPECT_EQ(status, 0) << output;
    std::istringstream lines(output);
    std::string first, second, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    // Reading past the last line leaves the string empty, so the check on rest below shows that no
    // third material was printed.
    std::getline(lines, rest);
    // The space is part of the compared prefix, so a longer name that merely begins with "metal"
    // would not pass.
    EXPECT_EQ(first.substr(0, 6), "metal ") << output;
    EXPECT_NE(first.find("\"specularExponent\":8.0"), std::string::npos) << first;
    EXPECT_EQ(second.substr(0, 6), "glass ") << output;
    EXPECT_NE(second.find("\"lightScale\":2.0"), std::string::npos) << second;
    EXPECT_EQ(rest, "");
    // The whole output is compared, which also shows that nothing of the key itself is printed.
    EXPECT_EQ(presettool({"match", path("rules.json"), path("materials.json"), path("other-key.json")}).second, output);
    const std::string far =
        presettool({"match", path("rules.json"), path("materials.json"), path("far-key.json")}).second;
    EXPECT_EQ(far.substr(0, 6), "metal ");
    EXPECT_EQ(far.find("glass"), std::string::npos) << far;
}

TEST_F(PresettoolTest, BadInputGivesOneLineAndStatus2) {
    write("not-json.json", "{");
    write("number-flag.json", R"({"enabled": 1})");
    write("no-description.json", R"({"enabled": true})");
    write("array.json", "[]");
    write("empty.json", "{}");
    // The same text as number-flag.json was given above, to compare with after fmt has refused the
    // file.
    const std::string kept = R"({"enabled": 1})";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"a missing file", {"fmt", "scene", path("missing.json")}},
        {"not JSON", {"fmt", "drawcall", path("not-json.json")}},
        {"a number for a flag", {"fmt", "lights", path("number-flag.json")}},
        {"a material without a description", {"fmt", "material", path("no-description.json")}},
        {"rules that are not an object", {"match", path("array.json"), path("empty.json"), path("empty.json")}},
        {"a key that is not an object", {"match", path("empty.json"), path("empty.json"), path("array.json")}},
    };
    // The match cases pass an empty object for each file that is not under test, so the refusal
    // comes from the array alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, output] = presettool(c.args);
        EXPECT_EQ(status, 2);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(output.rfind("presettool: ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
    EXPECT_EQ(read("number-flag.json"), kept) << "a refused file is left as it was";
    // Status 1 is for a wrong command line, here an unknown kind and then no arguments at all, as
    // opposed to 2 for a file that can't be used. The file passed is valid JSON, so the kind is
    // what is refused.
    EXPECT_EQ(presettool({"fmt", "colour", path("empty.json")}).first, 1);
    EXPECT_EQ(presettool({}).first, 1);
}

// What is not a regular file is not read at all: a FIFO nobody writes would hold the tool for
// ever, a link to an endless device fill its memory. Each is refused at once with its reason.
TEST_F(PresettoolTest, SpecialFilesAreRefusedWithTheirReason) {
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path("zero.json"));
    std::filesystem::create_directory(path("folder.json"));
    write("empty.json", "{}");
    for (const char* name : {"fifo.json", "zero.json", "folder.json"}) {
        // Both commands are tried. For match the special file comes last, after two valid ones, so
        // the key file is checked too and not just the first one opened.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"fmt", "scene", path(name)},
              std::vector<std::string>{"match", path("empty.json"), path("empty.json"), path(name)}}) {
            SCOPED_TRACE(std::string(name) + " " + args[0]);
            // The child is run here and not through presettool() so that the wait is shorter and a
            // timeout ends the test at once, before the next special file is tried.
            test_support::ChildProcess child = test_support::ChildProcess::exec(PRESETTOOL_PROGRAM, args, {});
            bool timedOut = false;
            const int status = child.wait_for_exit(std::chrono::seconds(20), &timedOut);
            ASSERT_FALSE(timedOut) << "the tool waited on " << name;
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 2);
            // The message must name the path as it was given: for zero.json that is the link, not
            // /dev/zero.
            EXPECT_EQ(child.output(), "presettool: cannot read " + path(name) + ": not a regular file\n");
        }
    }
    // The refused fmt must not have put a regular file in place of the FIFO or the link.
    EXPECT_TRUE(std::filesystem::is_fifo(path("fifo.json")));
    EXPECT_EQ(std::filesystem::read_symlink(path("zero.json")), "/dev/zero");
}

// A number past a float field's range would be written back as null, which nothing reads: fmt
// refuses it with the field's name and leaves the file as it was. A valid file with the largest and
// the smallest floats in it comes back byte for byte.
TEST_F(PresettoolTest, FmtRefusesNumbersPastAFloatAndKeepsTheLargestFloats) {
    struct Case {
        const char* kind;
        const char* text;
        const char* field;
    } cases[] = {
        {"scene", R"({"enabled": true, "tonemapExposure": 1e39})", "tonemapExposure"},
        {"scene", R"({"enabled": true, "eyeLightDiffuseColor": [1e300, 0, 0]})", "eyeLightDiffuseColor"},
        {"material", R"({"enabled": true, "description": {"roughnessFactor": -1e39}})", "roughnessFactor"},
        {"lights",
         R"({"enabled": true, "lights": [{"name": "a", "enabled": true, "description": {"shadowOffset": 1e300}}]})",
         "shadowOffset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write("big.json", c.text);
        const auto [status, output] = presettool({"fmt", c.kind, path("big.json")});
        EXPECT_EQ(status, 2);
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        // The quotes around the name make sure that the field itself is reported, also when it
        // sits deep inside a list of lights.
        EXPECT_NE(output.find(std::string("\"") + c.field + "\""), std::string::npos) << output;
        EXPECT_EQ(output.find("null"), std::string::npos) << output;
        EXPECT_EQ(read("big.json"), c.text) << "a refused file is left as it was";
    }

    // These are the largest float, its negative and the smallest positive subnormal float, written
    // with a double's digits. Rounding them outwards would give infinity, and flushing the last
    // one would give 0.
    write("light.json", R"({"enabled": true, "lights": [{"name": "a", "enabled": true,
        "description": {"attenuationRadius": 3.4028234663852886e38, "pointRadius": -3.4028234663852886e38,
                        "shadowOffset": 1.401298464324817e-45}}]})");
    // The input is not laid out canonically, so the first pass may change its bytes. Only its
    // result is the text that the second pass must reproduce.
    ASSERT_EQ(presettool({"fmt", "lights", path("light.json")}).first, 0);
    const std::string canonical = read("light.json");
    EXPECT_NE(canonical.find("\"attenuationRadius\": 3.4028234663852886e+38"), std::string::npos) << canonical;
    EXPECT_NE(canonical.find("\"pointRadius\": -3.4028234663852886e+38"), std::string::npos) << canonical;
    EXPECT_NE(canonical.find("\"shadowOffset\": 1.401298464324817e-45"), std::string::npos) << canonical;
    EXPECT_EQ(canonical.find("null"), std::string::npos) << canonical;
    const auto [status, output] = presettool({"fmt", "lights", path("light.json")});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(read("light.json"), canonical);
}

} // namespace

namespace {

namespace fs = std::filesystem;

// The folder's entries by name, each with its kind and, for a file, its text.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string line = entry.path().filename().string();
        // The link test has to come first, because is_directory follows links and would list a
        // link to a folder as a folder.
        if (entry.is_symlink()) {
            line += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            line += "/";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            line += ": " + text.str();
        }
        listed.push_back(line);
    }
    // A directory iterator gives no fixed order, so the list is sorted to make it comparable.
    std::sort(listed.begin(), listed.end());
    return listed;
}

} // namespace

// fmt rewrites a pack author's file and nothing else: a file or folder of the name a temporary
// file might take is kept, a link's target is formatted and the link stays, and the file keeps its
// permissions.
TEST_F(PresettoolTest, FmtRewritesOnlyTheFileAndKeepsItsPermissions) {
    const std::string input = R"({"enabled": true})";
    write("reference.json", input);
    // The tool itself makes the reference text. The check that it differs from the input matters:
    // otherwise a run that rewrote nothing would pass the cases below.
    ASSERT_EQ(presettool({"fmt", "drawcall", path("reference.json")}).first, 0);
    const std::string formatted = read("reference.json");
    ASSERT_NE(formatted, input);
    struct Case {
        const char* label;
        // Makes "drawcall.json" (or a link of that name) in the folder.
        std::function<void(const fs::path& dir)> prepare;
        std::vector<std::string> after; // the folder's entries afterwards
        fs::perms mode;                 // the formatted file's permissions
    };
    const auto plain = [&](fs::perms mode) {
        // The mode is captured by value because the parameter is gone once plain returns, while
        // input outlives all the cases and can be held by reference.
        return [&input, mode](const fs::path& dir) {
            // The unnamed stream closes at the end of this statement. The permissions are set only
            // afterwards, since a read-only file could not normally be opened for writing.
            std::ofstream(dir / "drawcall.json", std::ios::binary) << input;
            fs::permissions(dir / "drawcall.json", mode);
        };
    };
    // This is 0640, which differs from the usual modes of a newly made file (0644 or 0600), so a
    // replacement that did not take over the old permissions would show.
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const Case cases[] = {
        {"a file named like its temporary file",
         [&](const fs::path& dir) {
             plain(rw)(dir);
             std::ofstream(dir / "drawcall.json.tmp", std::ios::binary) << "the author's notes";
         },
         {"drawcall.json: " + formatted, "drawcall.json.tmp: the author's notes"},
         rw},
        {"a folder named like its temporary file",
         [&](const fs::path& dir) {
             plain(rw)(dir);
             fs::create_directory(dir / "drawcall.json.tmp");
         },
         {"drawcall.json: " + formatted, "drawcall.json.tmp/"},
         rw},
        {"a link to the file in another folder",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "presets");
             std::ofstream(dir / "presets" / "real.json", std::ios::binary) << input;
             fs::permissions(dir / "presets" / "real.json", rw);
             // The link's target is relative to the folder holding the link, and entries lists it
             // just as stored, so the expected line reads "presets/real.json" without the
             // temporary folder's path.
             fs::create_symlink(fs::path("presets") / "real.json", dir / "drawcall.json");
         },
         {"drawcall.json -> presets/real.json", "presets/"},
         rw},
        {"a read-only file", plain(read_only), {"drawcall.json: " + formatted}, read_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has a folder of its own, because the whole list of entries is compared and
        // leftovers of an earlier case would break it.
        const test_support::TempFolder here{"presettool_fmt"};
        c.prepare(here.path());
        const auto [status, output] = presettool({"fmt", "drawcall", (here.path() / "drawcall.json").string()});
        EXPECT_EQ(status, 0) << output;
        std::vector<std::string> after = c.after;
        // Sorted as entries sorts, by the whole line: "drawcall.json.tmp" comes before
        // "drawcall.json: " because a full stop sorts before a colon, although the cases list them
        // the other way round.
        std::sort(after.begin(), after.end());
        // Equality of the full lists also shows that fmt left no temporary file behind.
        EXPECT_EQ(entries(here.path()), after);
        // Resolving the link makes the checks below look at the text and permissions of the file
        // that was really formatted; a plain file resolves to itself.
        const fs::path real = fs::canonical(here.path() / "drawcall.json");
        std::ifstream in(real, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), formatted);
        EXPECT_EQ(fs::status(real).permissions(), c.mode);
        // Only the link case has this folder. The listing above does not descend into it, so it is
        // checked separately for the formatted target and for stray files beside it.
        if (fs::is_directory(here.path() / "presets")) {
            EXPECT_EQ(entries(here.path() / "presets"), std::vector<std::string>{"real.json: " + formatted});
        }
    }
}
