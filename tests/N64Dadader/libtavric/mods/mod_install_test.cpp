/*
 * Checks how dropped paths are sorted between the two staging calls, and how staged files are then
 * moved into place or dropped. The dispatch test hands real zip files to install_mods with a
 * stager that only records its calls. The commit and cancel tests skip staging: they write the
 * ".new" files by hand, list them in a ModInstallResult, have it claim their names, and only then
 * call commit or cancel. Outcomes are judged by the messages and by comparing the disk state as a
 * map of names to contents.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavric/mods/mod_install.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace tavric::mods;
using test_support::read_text;
using test_support::write_text;
using zip_fixtures::text;

namespace {

// Compared as a whole string by the dispatch table. The two literals join with nothing between
// them, so the blank before the first closing quote is what separates the sentences.
const std::string extracted_message = "The provided mod(s) must be installed without extracting the ZIP file(s). "
                                      "Please install the mod ZIP file(s) directly.";

// Records which staging each path went to, with what it was handed.
class RecordingStager final : public ModPackageStager {
public:
    struct Call {
        std::string kind;
        std::string file_name;
        std::size_t entries = 0;
        // Holds the address of the callback, not a copy, so it may be read only while the caller's
        // object lives. It shows whether the caller's own object was handed through.
        const ModInstallCallback* callback = nullptr;
        // The callback is left out, so the expected rows can be written with three values and a
        // null callback. DispatchesEachPath compares the address on its own.
        bool operator==(const Call& o) const {
            return kind == o.kind && file_name == o.file_name && entries == o.entries;
        }
    };

    void install_single_package(const fs::path& path, ZipModFileHandle& package, const ModInstallCallback& callback,
                                ModInstallResult&) override {
        // The entry count is read during the call and kept as a number, so the record does not
        // depend on the package afterwards. Neither override touches the result, so what the
        // dispatch test finds there comes from install_mods itself.
        calls.push_back({"single", path.filename().string(), package.archive().entry_count(), &callback});
    }
    void install_packages_from_zip(const fs::path& path, ZipModFileHandle& package, const ModInstallCallback& callback,
                                   ModInstallResult&) override {
        calls.push_back({"zip", path.filename().string(), package.archive().entry_count(), &callback});
    }

    std::vector<Call> calls;
};

// GoogleTest prints differing calls through this operator. It has to sit in the same namespace as
// RecordingStager to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const RecordingStager::Call& c) {
    return out << c.kind << " " << c.file_name << " (" << c.entries << " entries)";
}

// Every entry below `folder` with its contents ("<dir>" for a folder), to compare states.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    // The iterator does not follow folder symlinks by default, while is_directory() does. A link
    // such as mods/out therefore appears as "<dir>" and nothing is listed through it. The visiting
    // order is unspecified, but the map sorts the names.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        entries[name] = entry.is_directory() ? "<dir>" : read_text(entry.path());
    }
    return entries;
}

// The paths are the final ones, without a suffix: a record for mods/new.kzp stands for the staged
// file mods/new.kzp.new.
StagedModInstall staged(const fs::path& path, const std::vector<fs::path>& extra_paths = {}) {
    StagedModInstall install;
    install.path = path;
    install.extra_paths = extra_paths;
    return install;
}

// Has `result` hold the staged name of every file its records name, as if it had staged them.
void hold_staged_files(ModInstallResult& result) {
    // A new ledger on each call means that claims from an earlier result cannot get in the way, so
    // a test may call this twice on one result. It must run after the records are added, since it
    // claims only the names it finds there.
    result.claims = StagedFileClaims(std::make_shared<StagedFileLedger>());
    for (const StagedModInstall& install : result.staged) {
        // A failing ASSERT returns from this helper only. The calling test is marked as failed but
        // still runs on.
        ASSERT_TRUE(result.claims.claim(staged_name(install.path)));
        for (const fs::path& extra : install.extra_paths) {
            ASSERT_TRUE(result.claims.claim(staged_name(extra)));
        }
    }
}

class ModInstall : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from temp.path(), and members are
    // initialised in the order they are declared.
    test_support::TempFolder temp{"mod_install"};
    fs::path mods = temp.path() / "mods";
    fs::path source = temp.path() / "dropped";

    void SetUp() override {
        fs::create_directories(mods);
        fs::create_directories(source);
    }

    // Writes a real zip under whatever name is given, so contents and extension can disagree. The
    // number of entries also serves as a mark: zip("bundle.zip", 2) holds e0 and e1, and the
    // recorded call must show 2.
    fs::path zip(const std::string& name, std::size_t entries) {
        std::vector<zip_fixtures::Member> members;
        for (std::size_t i = 0; i < entries; ++i) {
            members.push_back({"e" + std::to_string(i), text("x")});
        }
        zip_fixtures::write_zip(source / name, members);
        return source / name;
    }
    fs::path plain(const std::string& name, const std::string& contents) {
        write_text(source / name, contents);
        return source / name;
    }
};

TEST_F(ModInstall, DispatchesEachPath) {
    using Call = RecordingStager::Call;
    struct Case {
        const char* label;
        std::vector<fs::path> paths;
        std::vector<std::string> errors;
        std::vector<Call> calls;
    };
    // The files are created while the table is built, so they exist before the first install_mods
    // call. The library rows expect no calls although first.kzp comes first, so the paths have to
    // be checked for libraries before anything is staged. Extensions are matched by exact case:
    // pack.kzp goes to "single", bundle.KZP to "zip", and up.DLL is not refused as a library. A
    // path that is no zip costs one error and the next path still gets its turn.
    const std::vector<Case> cases = {
        {"a library second stops everything",
         {zip("first.kzp", 1), zip("lib.dll", 1), zip("third.zip", 1)},
         {extracted_message},
         {}},
        {"the platform's library extension too",
         {zip("first.kzp", 1), plain("lib.so", "elf"), zip("third.zip", 1)},
         {extracted_message},
         {}},
        {"not a zip, then the next path",
         {plain("readme.txt", "read me"), zip("next.kzp", 2)},
         {"readme.txt is not a valid zip or mod."},
         {{"single", "next.kzp", 2}}},
        {"exact extensions",
         {zip("pack.kzp", 1), zip("bundle.zip", 2), zip("bundle.KZP", 3), zip("stars.qpz", 4), zip("up.DLL", 5)},
         {},
         {{"single", "pack.kzp", 1},
          {"zip", "bundle.zip", 2},
          {"zip", "bundle.KZP", 3},
          {"single", "stars.qpz", 4},
          {"zip", "up.DLL", 5}}},
        {"missing path, folder, empty file",
         {source / "gone.kzp", source, plain("empty.zip", ""), zip("last.zip", 1)},
         {"gone.kzp is not a valid zip or mod.", "dropped is not a valid zip or mod.",
          "empty.zip is not a valid zip or mod."},
         {{"zip", "last.zip", 1}}},
    };
    for (const Case& c : cases) {
        RecordingStager stager;
        ModInstallResult result;
        // Both lists start with old content, so the checks below also prove that install_mods
        // clears them.
        result.errors = {"left over"};
        result.staged.push_back({});
        int callback_calls = 0;
        const ModInstallCallback callback = [&] { ++callback_calls; };
        install_mods(mods, stager, c.paths, callback, result);
        EXPECT_EQ(result.errors, c.errors) << c.label;
        EXPECT_TRUE(result.staged.empty()) << c.label;
        EXPECT_EQ(result.mods_folder, mods) << c.label;
        EXPECT_EQ(stager.calls, c.calls) << c.label;
        for (const Call& call : stager.calls) {
            // Equal addresses mean that the stager got the caller's callback itself. A copy made
            // on the way would have the same behaviour but another address.
            EXPECT_EQ(call.callback, &callback) << c.label;
        }
        // Dispatching passes the callback on without calling it, and the recording stager does not
        // call it either.
        EXPECT_EQ(callback_calls, 0) << c.label;
    }
}

TEST(ModInstallNames, NativeLibraryExtension) {
    for (const char* name : {"a.dll", "dir/a.so", "a.b.so"}) {
        EXPECT_TRUE(has_dll_extension(name)) << name;
    }
    // Only the last extension counts, in lower case: a.so.1 ends in ".1" and a.dll.zip in ".zip".
    // A bare "dll" has no extension, and ".so" counts as a name that starts with a dot, as in
    // std::filesystem.
    for (const char* name : {"a.DLL", "a.So", "a.so.1", "a.dll.zip", "dll", ".so", "a.kzp"}) {
        EXPECT_FALSE(has_dll_extension(name)) << name;
    }
}

TEST_F(ModInstall, StagedNames) {
    fs::create_directories(temp.path() / "outside");
    fs::create_directories(mods / "real");
    // Two links that look alike by name: "out" leads out of the mods folder and "in" to a folder
    // within it. Comparing the text of a path cannot tell them apart, so out/x.kzp must be refused
    // and in/x.kzp accepted by what the link points to.
    fs::create_directory_symlink(temp.path() / "outside", mods / "out");
    fs::create_directory_symlink(mods / "real", mods / "in");

    // Drive prefixes and backslashes must be refused even where the platform treats them as
    // ordinary name characters. "sub/../../x.kzp" goes down one level and up two, so it ends above
    // the folder. Names such as "sub/" and "." leave no file name. The text with a null byte needs
    // its length of 6, or the string would end after "x".
    for (const std::string& name :
         {std::string("../x.kzp"), std::string("/x.kzp"), std::string("\\x.kzp"), std::string("C:x.kzp"),
          std::string("c:\\x.kzp"), std::string("a\\..\\..\\x.dll"), std::string("sub/../../x.kzp"),
          std::string("x\0.kzp", 6), std::string(""), std::string("."), std::string("sub/"), std::string("sub/."),
          std::string("out/x.kzp"), std::string("in/../../x.kzp")}) {
        EXPECT_EQ(staged_destination(mods, name), std::nullopt) << name;
    }
    struct Accepted {
        std::string name;
        fs::path expected;
    };
    // The result is the folder joined with the name as written: "./x.kzp" keeps its dot, and path
    // equality would notice if it were dropped. The folders sub and a/b/c do not exist here, so
    // acceptance does not need them.
    for (const Accepted& a : {Accepted{"sub/x.kzp", mods / "sub" / "x.kzp"}, Accepted{"x.kzp", mods / "x.kzp"},
                              Accepted{"a/b/c/x.dll", mods / "a/b/c/x.dll"}, Accepted{"in/x.kzp", mods / "in/x.kzp"},
                              Accepted{"./x.kzp", mods / "./x.kzp"}}) {
        EXPECT_EQ(staged_destination(mods, a.name), std::optional<fs::path>(a.expected)) << a.name;
    }
    // A trailing separator on the folder changes nothing.
    EXPECT_EQ(staged_destination(mods.string() + "/", "sub/x.kzp"),
              std::optional<fs::path>(fs::path(mods.string() + "/") / "sub/x.kzp"));
}

TEST_F(ModInstall, CommitMovesStagedFilesIntoPlace) {
    // A new package, a replaced one, and a library of the first in a sub-folder.
    write_text(mods / "new.kzp.new", "new package");
    write_text(mods / "old.kzp", "installed");
    write_text(mods / "old.kzp.new", "replacement");
    // Left from an earlier replacement. It must neither block the commit nor survive it, as the
    // final snapshot has no ".old" entry.
    write_text(mods / "old.kzp.old", "stale kept copy");
    fs::create_directories(mods / "libs");
    write_text(mods / "libs" / "fast.so.new", "library");

    ModInstallResult result;
    result.mods_folder = mods;
    result.staged.push_back(staged(mods / "new.kzp", {mods / "libs" / "fast.so"}));
    result.staged.push_back(staged(mods / "old.kzp"));
    hold_staged_files(result);
    // The old message must be gone afterwards, so commit clears the list before it adds its own.
    std::vector<std::string> messages{"left over"};
    result.commit_mod_install(messages);

    EXPECT_TRUE(messages.empty());
    // Comparing the whole folder also proves that no ".new" file stays behind.
    EXPECT_EQ(
        snapshot(mods),
        (std::map<std::string, std::string>{
            {"new.kzp", "new package"}, {"old.kzp", "replacement"}, {"libs", "<dir>"}, {"libs/fast.so", "library"}}));
}

TEST_F(ModInstall, FailedCommitKeepsTheInstalledFile) {
    // "stuck.kzp" cannot be kept aside: its kept name is a folder that is not empty (which no
    // link, copy or removal replaces, even for root), so its record, library included, is not
    // installed. "lost.kzp" has lost its staged file.
    write_text(mods / "stuck.kzp", "installed stuck");
    write_text(mods / "stuck.kzp.new", "replacement");
    fs::create_directories(mods / "stuck.kzp.old");
    write_text(mods / "stuck.kzp.old" / "keep", "k");
    write_text(mods / "lost.kzp", "installed lost");
    write_text(mods / "fine.so.new", "library");

    ModInstallResult result;
    result.mods_folder = mods;
    // The library could be moved without trouble, but it shares the fate of its package: fine.so
    // never appears, and both staged files of the record are removed.
    result.staged.push_back(staged(mods / "stuck.kzp", {mods / "fine.so"}));
    result.staged.push_back(staged(mods / "lost.kzp"));
    hold_staged_files(result);
    std::vector<std::string> messages;
    result.commit_mod_install(messages);

    // One message per failed record, in the order of the records. The second message shows that a
    // failure does not stop the records after it.
    EXPECT_EQ(messages, (std::vector<std::string>{"Unable to rename stuck.kzp.", "Unable to rename lost.kzp."}));
    EXPECT_EQ(snapshot(mods), (std::map<std::string, std::string>{{"stuck.kzp", "installed stuck"},
                                                                  {"stuck.kzp.old", "<dir>"},
                                                                  {"stuck.kzp.old/keep", "k"},
                                                                  {"lost.kzp", "installed lost"}}));
}

TEST_F(ModInstall, CancelRemovesTheStagedFiles) {
    write_text(mods / "installed.kzp", "installed");
    // Taken before the staged files are written, so equality at the end means that both are gone
    // and the installed file is unchanged.
    const auto before = snapshot(mods);
    write_text(mods / "pack.kzp.new", "package");
    write_text(mods / "pack.so.new", "library");

    ModInstallResult result;
    result.mods_folder = mods;
    result.staged.push_back(staged(mods / "pack.kzp", {mods / "pack.so"}));
    hold_staged_files(result);
    std::vector<std::string> messages{"left over"};
    result.cancel_mod_install(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(snapshot(mods), before);
}

// Records naming paths outside the mods folder move and delete nothing, even where a rename
// would succeed.
TEST_F(ModInstall, RecordsOutsideTheFolderTouchNothing) {
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, mods / "out");
    // Each target has a ".new" file ready beside it. If a commit followed the path, "hostile"
    // would replace the sentinel text and the snapshots would differ.
    for (const char* name : {"x.kzp", "x.dll"}) {
        write_text(outside / name, std::string("sentinel ") + name);
        write_text(outside / (std::string(name) + ".new"), "hostile");
    }
    write_text(temp.path() / "x.kzp", "sentinel above");
    write_text(temp.path() / "x.kzp.new", "hostile");
    // Covers the whole temporary folder, not just "outside", so a stray file in the mods folder or
    // above it is noticed too.
    const auto outside_before = snapshot(temp.path());

    // The paths reach out by a parent step, an absolute path, a drive prefix, backslashes, a link,
    // and a folder that does not exist followed by two parent steps.
    const std::vector<fs::path> hostile = {mods / "../x.kzp",         outside / "x.dll",      "C:x.kzp",
                                           mods / "a\\..\\..\\x.dll", mods / "out" / "x.kzp", mods / "sub/../../x.kzp"};
    for (const fs::path& path : hostile) {
        ModInstallResult result;
        result.mods_folder = mods;
        result.staged.push_back(staged(path));
        hold_staged_files(result);
        std::vector<std::string> messages;
        result.commit_mod_install(messages);
        EXPECT_EQ(messages, std::vector<std::string>{"Unable to rename " + path.filename().string() + "."}) << path;
        // The names are claimed anew, so that the cancel starts with a full set of claims whatever
        // the commit did with the first one.
        hold_staged_files(result);
        result.cancel_mod_install(messages);
        EXPECT_EQ(snapshot(temp.path()), outside_before) << path;
    }

    // A library record outside the folder fails its package too, and touches nothing outside.
    write_text(mods / "good.kzp.new", "package");
    ModInstallResult result;
    result.mods_folder = mods;
    result.staged.push_back(staged(mods / "good.kzp", {outside / "x.dll"}));
    hold_staged_files(result);
    std::vector<std::string> messages;
    result.commit_mod_install(messages);
    // The message names the library that could not be placed, not the package it belongs to.
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to rename x.dll."});
    EXPECT_FALSE(fs::exists(mods / "good.kzp"));
    EXPECT_FALSE(fs::exists(mods / "good.kzp.new"));
    EXPECT_EQ(snapshot(temp.path()), outside_before);

    // Without a mods folder nothing is touched at all.
    write_text(mods / "good.kzp", "package");
    // mods_folder stays empty while the record names a real file. The messages still hold the line
    // about x.dll, so the single line expected below also shows that this commit cleared the list.
    ModInstallResult unset;
    unset.staged.push_back(staged(mods / "good.kzp"));
    hold_staged_files(unset);
    unset.commit_mod_install(messages);
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to rename good.kzp."});
    EXPECT_EQ(read_text(mods / "good.kzp"), "package");
}

} // namespace
