/*
 * Checks how dropped files become staged mods and how the staged set is then committed or
 * cancelled. Files are written to a temporary folder and passed to install_mods with a
 * ZipPackageStager; the result carries error texts and records, while the new bytes wait in the
 * mods folder under names ending in .new. Tests compare whole folder snapshots, so an unexpected
 * leftover fails them as surely as a missing file. Results made through one stager share its
 * StagedFileLedger, which the tests rely on when two results want the same staged name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest_fixtures.h"
#include "tavric/mods/mod_install.h"
#include "tavric/mods/package_staging.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace tavric::mods;
using zip_fixtures::Bytes;
using zip_fixtures::text;

namespace {

// The display name differs from the id on purpose, so a record that mixed up the two would not
// match.
Bytes mod_package(const std::string& id, const std::string& version = "1.0.0") {
    const std::string manifest = manifest_fixtures::edited([&](nlohmann::json& m) {
        m["id"] = id;
        m["display_name"] = "Name of " + id;
        m["version"] = version;
    });
    return zip_fixtures::make_zip({{"mod.json", text(manifest)}, {"mod_syms.bin", text("code")}});
}

// The marker name is a parameter so that a test can pass it in capitals; the pack has no mod.json,
// which leaves the file name as the source of its id.
Bytes texture_pack(const std::string& marker = "vexil.json") {
    return zip_fixtures::make_zip({{marker, text("{}")}, {"a.png", text("png")}});
}

// Builds the string from the iterator range, so zero bytes inside a zip are kept and two packages
// compare in full.
std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Every entry below `folder`, links unfollowed, with its contents ("<dir>", "<link>").
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Names are relative to the folder, which lets the expected maps be written without the
        // temporary path, for example "sub/in.kzp.new".
        const std::string name = entry.path().lexically_relative(folder).string();
        // Must come before the folder test: is_directory follows links, so a link to a folder
        // would otherwise be noted as "<dir>".
        if (entry.is_symlink()) {
            entries[name] = "<link>";
        } else if (entry.is_directory()) {
            entries[name] = "<dir>";
        } else {
            entries[name] = as_text(zip_fixtures::read_file(entry.path()));
        }
    }
    return entries;
}

// A record as one line: id|display name|version|path|extra paths|replaces.
std::string describe(const fs::path& mods, const StagedModInstall& install) {
    std::string extras;
    // Joins the extras with commas and no trailing one. A package one.kzp with the library fast.so
    // reads "one|Name of one|1.0.0|one.kzp|fast.so|new"; without extras that field is empty, as in
    // "one.kzp||new".
    for (const fs::path& extra : install.extra_paths) {
        extras += (extras.empty() ? "" : ",") + extra.lexically_relative(mods).string();
    }
    // A version of three -1 parts marks a record without a version. A texture pack from inside a
    // zip is expected to be "unset", while one dropped directly is expected to have 0.0.0.
    const bool unset = install.version == tavric::Version{-1, -1, -1, {}};
    return install.mod_id + "|" + install.display_name + "|" + (unset ? "unset" : install.version.to_string()) + "|" +
           install.path.lexically_relative(mods).string() + "|" + extras + "|" +
           (install.replaces_existing ? "replaces" : "new");
}

class Staging : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so temp has to stay ahead of the two
    // paths built from it, and ledger ahead of the stager that receives it.
    test_support::TempFolder temp{"package_staging"};
    fs::path mods = temp.path() / "mods";
    fs::path source = temp.path() / "dropped";
    std::shared_ptr<StagedFileLedger> ledger = std::make_shared<StagedFileLedger>();
    // Returning a text makes the stager refuse the package, and the text ends up in the error:
    // "Ignoring b.kzp for installation. Known to crash." Returning nullopt lets the package
    // through.
    ZipPackageStager stager{ledger, [](const std::string& id, const tavric::Version&) -> std::optional<std::string> {
                                if (id == "blocked") {
                                    return "Known to crash.";
                                }
                                return std::nullopt;
                            }};

    void SetUp() override {
        fs::create_directories(mods);
        fs::create_directories(source);
    }

    // Returns the path of the written file so that it can be handed straight to stage.
    fs::path drop(const std::string& name, const Bytes& bytes) {
        zip_fixtures::write_file(source / name, bytes);
        return source / name;
    }

    // Starts from an empty result each time, so errors and records belong to this call alone; the
    // stager and its ledger carry over between calls of a test.
    ModInstallResult stage(const std::vector<fs::path>& paths) {
        ModInstallResult result;
        install_mods(mods, stager, paths, {}, result);
        return result;
    }

    std::vector<std::string> records(const ModInstallResult& result) const {
        std::vector<std::string> lines;
        for (const StagedModInstall& install : result.staged) {
            lines.push_back(describe(mods, install));
        }
        return lines;
    }
};

using ModStaging = Staging;

// Table test in which each case prepares the mods folder, drops files and compares errors, records
// and the final folder contents. Records show the name a file will have after the commit, while
// the expected snapshot shows it with .new.
TEST_F(ModStaging, IdentifiesAndStagesPackages) {
    const Bytes looks = zip_fixtures::make_zip({{"mod.json", text(manifest_fixtures::edited([](nlohmann::json& m) {
                                                     m["id"] = "looks";
                                                     m["display_name"] = "Looks";
                                                     m["version"] = "2.0.1";
                                                 }))},
                                                {"vexil.json", text("{}")}});
    // Holds the texture pack marker as well, to show that an unreadable mod.json is not passed
    // over in favour of the marker.
    const Bytes bad_manifest = zip_fixtures::make_zip({{"mod.json", text("{not json")}, {"vexil.json", text("{}")}});
    const Bytes upper_pack = texture_pack("VEXIL.JSON");
    const Bytes no_manifest = zip_fixtures::make_zip({{"readme.txt", text("hi")}});
    const Bytes one = mod_package("one");
    const Bytes two = mod_package("two", "3.0.0");
    const Bytes pack = texture_pack();
    Bytes damaged = zip_fixtures::make_zip({{"torn.kzp", one}});
    // The recorded checksum no longer fits the stored bytes, so the entry fails while it is being
    // read, not because of what the package contains.
    zip_fixtures::set_crc(damaged, "torn.kzp", 0x1234);

    struct Case {
        const char* label;
        std::vector<std::pair<std::string, Bytes>> dropped;
        std::map<std::string, std::string> before; // files under mods first; "<dir>" makes a folder
        // Compared as an ordered list, so errors have to appear in the order of the dropped files
        // and, within a zip, of its entries.
        std::vector<std::string> errors;
        std::vector<std::string> records;
        std::map<std::string, std::string> after;
    };
    const std::string p = source.string() + "/";
    // Some cases work as pairs. A leftover one.kzp.new stops a package dropped directly but is
    // replaced when the package comes out of a zip. Likewise sub/in.kzp fails without the folder
    // sub and is staged once it exists. In the replacement case two.kzp is new, yet its record
    // says "replaces" because its library lib.so is already installed.
    const std::vector<Case> cases = {
        {"a package holding mod.json is a mod, whatever its extension",
         {{"look.qpz", looks}},
         {},
         {},
         {"looks|Looks|2.0.1|look.qpz||new"},
         {{"look.qpz.new", as_text(looks)}}},
        {"a manifest that does not read is no package, marker or not; a marker in capitals counts",
         {{"bad.qpz", bad_manifest}, {"stars.qpz", upper_pack}},
         {},
         {p + "bad.qpz is not a mod."},
         {"stars|stars|0.0.0|stars.qpz||new"},
         {{"stars.qpz.new", as_text(upper_pack)}}},
        {"a .kzp without mod.json and a .qpz without either file are no packages",
         {{"plain.kzp", no_manifest}, {"plain.qpz", no_manifest}},
         {},
         {p + "plain.kzp is not a mod.", p + "plain.qpz is not a mod."},
         {},
         {}},
        {"a zip of libraries only stages nothing",
         {{"x.zip", zip_fixtures::make_zip({{"a.so", text("lib a")}, {"b.so", text("lib b")}})}},
         {{"keep.kzp", "installed"}},
         {"No mods found in x.zip."},
         {},
         {{"keep.kzp", "installed"}}},
        {"libraries go to the first .kzp of the zip, never to a texture pack",
         {{"bundle.zip", zip_fixtures::make_zip({{"fast.so", text("library")},
                                                 {"tex.qpz", pack},
                                                 {"one.kzp", one},
                                                 {"notes.txt", text("n")},
                                                 {"two.kzp", two}})}},
         {},
         {},
         {"tex|tex|unset|tex.qpz||new", "one|Name of one|1.0.0|one.kzp|fast.so|new",
          "two|Name of two|3.0.0|two.kzp||new"},
         {{"tex.qpz.new", as_text(pack)},
          {"one.kzp.new", as_text(one)},
          {"fast.so.new", "library"},
          {"two.kzp.new", as_text(two)}}},
        {"a missing sub-folder cannot be written; an upper-case extension is no package",
         {{"deep.zip", zip_fixtures::make_zip({{"sub/in.kzp", one}, {"UP.KZP", two}})}},
         {},
         {"Unable to write to mod directory."},
         {},
         {}},
        {"an existing sub-folder takes its package",
         {{"deep.zip", zip_fixtures::make_zip({{"sub/in.kzp", one}})}},
         {{"sub", "<dir>"}},
         {},
         {"one|Name of one|1.0.0|sub/in.kzp||new"},
         {{"sub", "<dir>"}, {"sub/in.kzp.new", as_text(one)}}},
        {"an installed package or library is replaced",
         {{"one.kzp", one}, {"l.zip", zip_fixtures::make_zip({{"two.kzp", two}, {"lib.so", text("new lib")}})}},
         {{"one.kzp", "installed one"}, {"lib.so", "installed lib"}},
         {},
         {"one|Name of one|1.0.0|one.kzp||replaces", "two|Name of two|3.0.0|two.kzp|lib.so|replaces"},
         {{"one.kzp", "installed one"},
          {"one.kzp.new", as_text(one)},
          {"lib.so", "installed lib"},
          {"two.kzp.new", as_text(two)},
          {"lib.so.new", "new lib"}}},
        {"a leftover staged file stops a given package",
         {{"one.kzp", one}},
         {{"one.kzp.new", "leftover"}},
         {"Unable to install one.kzp to mod directory."},
         {},
         {{"one.kzp.new", "leftover"}}},
        {"a leftover staged file is replaced by a zip entry",
         {{"z.zip", zip_fixtures::make_zip({{"one.kzp", one}})}},
         {{"one.kzp.new", "leftover"}},
         {},
         {"one|Name of one|1.0.0|one.kzp||new"},
         {{"one.kzp.new", as_text(one)}}},
        {"entries that are no zip, no package or damaged",
         {{"z.zip", zip_fixtures::make_zip(
                        {{"junk.kzp", text("not a zip")}, {"plain.kzp", no_manifest}, {"lib.so", text("l")}})},
          {"d.zip", damaged}},
         {},
         {"Invalid mod (junk.kzp) in z.zip.", "Invalid mod (plain.kzp) in z.zip.",
          "Failed to install d.zip to mod directory."},
         {},
         {}},
        {"a package known to cause problems is not staged",
         {{"b.kzp", mod_package("blocked")}, {"z.zip", zip_fixtures::make_zip({{"in.kzp", mod_package("blocked")}})}},
         {},
         {"Ignoring b.kzp for installation. Known to crash.", "Ignoring in.kzp for installation. Known to crash."},
         {},
         {}},
    };
    for (const Case& c : cases) {
        // The folder is rebuilt for each case, since staged files of the previous one would count
        // as leftovers and change the outcome.
        fs::remove_all(mods);
        fs::create_directories(mods);
        // The map is walked in key order, so a folder such as "sub" is created before a file
        // listed below it.
        for (const auto& [name, contents] : c.before) {
            if (contents == "<dir>") {
                fs::create_directories(mods / name);
            } else {
                zip_fixtures::write_file(mods / name, text(contents));
            }
        }
        std::vector<fs::path> paths;
        for (const auto& [name, bytes] : c.dropped) {
            paths.push_back(drop(name, bytes));
        }
        // The result lives for one pass of the loop, so it is gone before the next case stages a
        // file, perhaps under the same name.
        const ModInstallResult result = stage(paths);
        // Non-fatal checks with the label attached let the remaining cases run and tell which one
        // failed.
        EXPECT_EQ(result.errors, c.errors) << c.label;
        EXPECT_EQ(records(result), c.records) << c.label;
        EXPECT_EQ(snapshot(mods), c.after) << c.label;
    }
}

TEST_F(ModStaging, AZipGivenAsAPackageIsCopiedWhole) {
    // The staged bytes are the dropped file's own, not a re-packed copy.
    const Bytes one = mod_package("one");
    const ModInstallResult result = stage({drop("one.kzp", one)});
    // Fatal, because the checks below make sense only if the package was staged.
    ASSERT_EQ(result.staged.size(), 1u);
    EXPECT_EQ(zip_fixtures::read_file(mods / "one.kzp.new"), one);
    // The ledger knows the file by its staged name, with .new, not by the name it gets on commit.
    EXPECT_TRUE(ledger->is_held(mods / "one.kzp.new"));
}

// An own class gives these tests a suite name of their own while they keep the members and helpers
// of Staging.
class ModStagingHostile : public Staging {};

// Each case puts a bad name and a good package into one zip. The bad entry must be reported and
// write nothing, and the good one after it must still be staged.
TEST_F(ModStagingHostile, NamesLeavingTheFolderAreRefused) {
    const Bytes ok = mod_package("ok");
    // Sentinels where an escaping name would land.
    for (const char* name : {"evil.kzp", "evil.kzp.new", "x.kzp", "x.kzp.new", "x.so", "x.so.new"}) {
        zip_fixtures::write_file(temp.path() / name, text(std::string("sentinel ") + name));
    }
    fs::create_directories(mods / "sub");
    struct Case {
        std::string name;
        std::string shown;
    };
    // The error shows just the last part of the name, with backslashes counting as separators too:
    // "a\..\..\x.so" is shown as "x.so". "C:x.kzp" has no separator and is shown whole. The
    // explicit length 6 keeps the zero byte in the last name, which is shown as a question mark.
    const std::vector<Case> cases = {
        {"../evil.kzp", "evil.kzp"}, {"/abs/x.so", "x.so"},        {"C:x.kzp", "C:x.kzp"},
        {"a\\..\\..\\x.so", "x.so"}, {"sub/../../x.kzp", "x.kzp"}, {std::string("x\0.kzp", 6), "x?.kzp"},
    };
    for (const Case& c : cases) {
        // The entry is first packed under a placeholder of equal length, eleven letters for
        // "../evil.kzp", and then renamed, so the length of the name stays the same.
        Bytes zip = zip_fixtures::make_zip({{std::string(c.name.size(), 'q'), ok}, {"ok.kzp", ok}});
        zip_fixtures::rename(zip, std::string(c.name.size(), 'q'), c.name);
        const fs::path dropped = drop("h.zip", zip);
        // Taken after the drop, so h.zip is part of it, and over the whole temporary folder, so a
        // changed sentinel or a new file beside mods would show up.
        const auto before = snapshot(temp.path());
        ModInstallResult result = stage({dropped});
        EXPECT_EQ(result.errors, std::vector<std::string>{"Invalid mod (" + c.shown + ") in h.zip."}) << c.shown;
        EXPECT_EQ(records(result), std::vector<std::string>{"ok|Name of ok|1.0.0|ok.kzp||new"}) << c.shown;
        auto expected = before;
        expected["mods/ok.kzp.new"] = as_text(ok);
        EXPECT_EQ(snapshot(temp.path()), expected) << c.shown;
        std::vector<std::string> messages;
        // Cancelling must restore the earlier state exactly. It also clears ok.kzp.new, so the
        // next case starts from the same folder.
        result.cancel_mod_install(messages);
        EXPECT_EQ(snapshot(temp.path()), before) << c.shown;
    }
}

// Places links and a foreign file where staging might write, then checks that nothing passes
// through them. The cases share one mods folder and depend on their order: the dropped x.kzp has
// to meet the link at x.kzp.new before the zip entry in the last case replaces that link.
TEST_F(ModStagingHostile, LinksAreNeitherFollowedOutNorWrittenThrough) {
    const Bytes ok = mod_package("ok");
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    zip_fixtures::write_file(outside / "target", text("target bytes"));
    fs::create_directory_symlink(outside, mods / "sub");
    fs::create_symlink(outside / "target", mods / "x.kzp.new");
    // Occupies a name that looks like a temporary for y.kzp; staging y.kzp must succeed and leave
    // these bytes alone.
    zip_fixtures::write_file(mods / "y.kzp.part", text("someone else's"));

    struct Case {
        const char* label;
        std::vector<std::pair<std::string, Bytes>> dropped;
        std::vector<std::string> errors;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"a folder that links outside",
         {{"s.zip", zip_fixtures::make_zip({{"sub/x.kzp", ok}})}},
         {"Invalid mod (x.kzp) in s.zip."},
         {}},
        {"a link at the staged name of a given package",
         {{"x.kzp", ok}},
         {"Unable to install x.kzp to mod directory."},
         {}},
        {"a foreign temporary", {{"y.kzp", ok}}, {}, {"ok|Name of ok|1.0.0|y.kzp||new"}},
        {"a link at the staged name of a zip entry",
         {{"l.zip", zip_fixtures::make_zip({{"x.kzp", ok}})}},
         {},
         {"ok|Name of ok|1.0.0|x.kzp||new"}},
    };
    // Keeps the earlier results alive until the folder is compared at the end, so their staged
    // files are still expected there.
    std::vector<ModInstallResult> results;
    for (const Case& c : cases) {
        std::vector<fs::path> paths;
        for (const auto& [name, bytes] : c.dropped) {
            paths.push_back(drop(name, bytes));
        }
        results.push_back(stage(paths));
        EXPECT_EQ(results.back().errors, c.errors) << c.label;
        EXPECT_EQ(records(results.back()), c.records) << c.label;
        // Writing through either link would change the target file or add one beside it, so this
        // is checked after each case.
        EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"target", "target bytes"}})) << c.label;
    }
    // The zip entry replaced the link itself; the foreign temporary is untouched; no temporary
    // of ours is left.
    EXPECT_EQ(snapshot(mods), (std::map<std::string, std::string>{{"sub", "<link>"},
                                                                  {"x.kzp.new", as_text(ok)},
                                                                  {"y.kzp.new", as_text(ok)},
                                                                  {"y.kzp.part", "someone else's"}}));
}

// Two results compete for one.kzp.new through the same stager. The first one owns the file, and
// neither staging nor cancelling the second may touch it.
TEST(ModInstallCommit, AStagedFileBelongsToOneResult) {
    test_support::TempFolder temp("install_commit");
    const fs::path mods = temp.path() / "mods";
    fs::create_directories(mods);
    const Bytes one = mod_package("one");
    zip_fixtures::write_file(temp.path() / "one.kzp", one);
    // These bytes are no zip, yet the expected error is about writing and not about an invalid
    // mod, so the held name is refused before the contents matter.
    zip_fixtures::write_file(temp.path() / "z.zip", zip_fixtures::make_zip({{"one.kzp", text("other bytes")}}));
    ZipPackageStager stager(std::make_shared<StagedFileLedger>(), {});

    ModInstallResult first;
    install_mods(mods, stager, {temp.path() / "one.kzp"}, {}, first);
    ASSERT_EQ(first.staged.size(), 1u);
    struct Case {
        fs::path dropped;
        std::string error;
    };
    // A zip entry may replace a leftover staged file, but not one that another live result holds;
    // both ways of dropping must fail here.
    for (const Case& c : {Case{temp.path() / "one.kzp", "Unable to install one.kzp to mod directory."},
                          Case{temp.path() / "z.zip", "Unable to write to mod directory."}}) {
        ModInstallResult second;
        install_mods(mods, stager, {c.dropped}, {}, second);
        EXPECT_EQ(second.errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(second.staged.empty());
        std::vector<std::string> messages;
        // Cancelling removes what the result itself staged, which is nothing here, so the bytes of
        // the first result must still be in place afterwards.
        second.cancel_mod_install(messages);
        EXPECT_EQ(zip_fixtures::read_file(mods / "one.kzp.new"), one) << c.dropped;
    }
    std::vector<std::string> messages;
    // Commit moves the file to its final name: the snapshot below has one.kzp and no .new file.
    first.commit_mod_install(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(snapshot(mods), (std::map<std::string, std::string>{{"one.kzp", as_text(one)}}));
}

// One zip gives two records, x with its library x.so and y alone. The commit of x fails at the
// library, so its package must go back to the former bytes too, while y is still committed.
TEST(ModInstallCommit, ARecordIsCommittedWholeOrNotAtAll) {
    test_support::TempFolder temp("install_commit");
    const fs::path mods = temp.path() / "mods";
    fs::create_directories(mods / "x.so.old");
    // A file inside x.so.old keeps that folder from being removed or replaced by a plain rename,
    // so the installed x.so cannot be moved aside.
    zip_fixtures::write_file(mods / "x.so.old" / "keep", text("k"));
    zip_fixtures::write_file(mods / "x.kzp", text("former package"));
    zip_fixtures::write_file(mods / "x.so", text("former library"));
    zip_fixtures::write_file(mods / "y.kzp", text("former y"));
    const Bytes x = mod_package("x");
    const Bytes y = mod_package("y");
    zip_fixtures::write_file(temp.path() / "b.zip",
                             zip_fixtures::make_zip({{"x.kzp", x}, {"x.so", text("new library")}, {"y.kzp", y}}));
    ZipPackageStager stager(std::make_shared<StagedFileLedger>(), {});
    ModInstallResult result;
    install_mods(mods, stager, {temp.path() / "b.zip"}, {}, result);
    ASSERT_TRUE(result.errors.empty());
    // Two records for three files, since x.so is attached to x.kzp, the first .kzp in the zip.
    ASSERT_EQ(result.staged.size(), 2u);

    std::vector<std::string> messages;
    result.commit_mod_install(messages);
    // One message for the failed record, naming the file that could not be moved; the successful y
    // adds none.
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to rename x.so."});
    // No .new file and no kept copy of y.kzp may remain, for the failed record as well as for the
    // committed one.
    EXPECT_EQ(snapshot(mods), (std::map<std::string, std::string>{{"x.kzp", "former package"},
                                                                  {"x.so", "former library"},
                                                                  {"x.so.old", "<dir>"},
                                                                  {"x.so.old/keep", "k"},
                                                                  {"y.kzp", as_text(y)}}));
}

} // namespace
