/*
 * Opens mods from folders, package files and memory blocks, and checks the error, its parameter
 * and what reaches the registry. The fixture builds each mod in a temporary folder and points the
 * config path there, so option files stay inside it. FakeRegistry supplies the games and content
 * markers, remembers the ids it has seen and keeps a record of each mod handed over. Because seen
 * ids persist, a table of cases needs a new registry for each opening, while the tests about
 * duplicates rely on sharing one. Damaged packages are made by building a valid zip and then
 * changing its header fields.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "archive/zip_reader.h"
#include "child_process.h"
#include "manifest_fixtures.h"
#include "sanitizer.h"
#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/mods/mod_opening.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace tavric::mods;
using manifest_fixtures::edited;
using nlohmann::json;
using zip_fixtures::Bytes;
using zip_fixtures::Member;
using zip_fixtures::Method;
using zip_fixtures::text;

namespace {

// Positions in FakeRegistry::markers, which have to stay in the same order: 0 is mod_syms.bin, 1
// is patch.bps and 2 is vexil.json.
constexpr std::size_t code_kind = 0, patch_kind = 1, texture_kind = 2;

// Owns what the registry was given for one mod. The manifest carries the file handle, so a package
// stays open as long as its record exists.
struct OpenedRecord {
    ModManifest manifest;
    std::unique_ptr<tavric::config::Config> options;
    std::vector<std::size_t> games;
    std::vector<std::size_t> kinds;
    Bytes thumbnail;
};

// The registry as opening sees it: two games ("mm" and "other") and the three content kinds.
class FakeRegistry final : public ModOpeningRegistry {
public:
    std::size_t content_kind_count() const override { return markers.size(); }
    // at() throws for a kind past the end, so an opening that asks for the marker of kind 7
    // without comparing it with content_kind_count() would fail its test.
    std::string content_kind_marker(std::size_t kind) const override { return markers.at(kind); }
    std::vector<std::string> registered_mod_game_ids() const override { return games; }
    // Returns the position in the games list, so "mm" gives 0 and "other" gives 1. An id such as
    // "zz" gives nullopt, which the tests expect to end in WrongGame.
    std::optional<std::size_t> find_mod_game_index(const std::string& id) const override {
        for (std::size_t i = 0; i < games.size(); ++i) {
            if (games[i] == id) {
                return i;
            }
        }
        return std::nullopt;
    }
    // True the first time an id arrives and false on a repeat. Nothing takes an id out again, so
    // one claimed by an opening that fails later stays claimed.
    bool add_seen_mod_id(const std::string& id) override { return seen.insert(id).second; }
    void mod_context_add_opened_mod(ModManifest&& manifest, std::unique_ptr<tavric::config::Config> options,
                                    std::vector<std::size_t> game_indices, std::vector<std::size_t> kinds,
                                    Bytes thumbnail) override {
        // The manifest and the options own resources, so they are moved into the record and live
        // until the registry is destroyed.
        opened.push_back(
            {std::move(manifest), std::move(options), std::move(game_indices), std::move(kinds), std::move(thumbnail)});
    }

    std::vector<std::string> markers{"mod_syms.bin", "patch.bps", "vexil.json"};
    std::vector<std::string> games{"mm", "other"};
    std::set<std::string> seen;
    std::vector<OpenedRecord> opened;
};

// Joins the error and its parameter so that one comparison checks both, and a right code with a
// wrong parameter still fails.
struct Outcome {
    ModOpeningError error = ModOpeningError::Good;
    std::string param;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints a failed comparison through this operator. The error appears as its number,
// followed by the parameter in parentheses.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << static_cast<int>(o.error) << " (" << o.param << ")";
}

// Changes the id and the game of the fixture manifest and leaves the other fields alone, so a test
// can pick a game the registry lacks without breaking anything else.
Bytes manifest_with_id(const std::string& id, const std::string& game = "mm") {
    return text(edited([&](json& m) {
        m["id"] = id;
        m["game_id"] = game;
    }));
}

// A 256-byte cycle: Zstandard packs it about 10,000 to 1, well inside what its format allows.
Bytes repeating(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // 7 is odd, so its multiples modulo 256 pass through all 256 byte values before repeating:
        // 0, 7, 14 and so on until index 256 gives 1792, which is 0 again.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

// A Zstandard member of a few kilobytes that truly decodes to `size` bytes.
struct Bomb {
    // The compressed bytes as they lie in the package. The checksum and the size below describe
    // the decoded data instead, as a zip header does for a compressed member.
    Bytes frame;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

Bomb make_bomb(std::size_t size) {
    // The whole decoded block exists in this process while the frame is made, and is freed on
    // return.
    const Bytes data = repeating(size);
    return {zip_fixtures::zstd_compress(data), zip_fixtures::crc32_of(data), static_cast<std::uint32_t>(size)};
}

// `members` followed by the bomb under `name`.
Bytes with_bomb(std::vector<Member> members, const std::string& name, const Bomb& bomb) {
    // The frame goes in like ordinary data, so the headers first describe the compressed bytes
    // themselves. The three changes below make them describe a Zstandard member with its true
    // checksum and decoded size, which leaves the size as the sole reason to refuse it.
    members.push_back({name, bomb.frame});
    Bytes zip = zip_fixtures::make_zip(members);
    zip_fixtures::set_method(zip, name, archive::method_zstandard);
    zip_fixtures::set_crc(zip, name, bomb.crc);
    zip_fixtures::set_uncompressed_size(zip, name, bomb.size);
    return zip;
}

// Whether a descriptor of this process is open on `path`: a package whose handle was released is
// no longer open.
bool is_held_open(const fs::path& path) {
    std::error_code ec;
    // The links in /proc/self/fd show resolved paths, so the path is resolved too before
    // comparing. Otherwise a temporary folder reached through a symbolic link would not match.
    const fs::path target = fs::canonical(path, ec);
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_error;
        // A failed read_symlink returns an empty path, which would equal the empty target of a
        // path that could not be resolved. Checking link_error as well rules out that match.
        if (fs::read_symlink(it->path(), link_error) == target && !link_error) {
            return true;
        }
    }
    return false;
}

// Lists each entry at any depth, subfolders included. If the folder does not exist, the
// constructor sets the error code, the loop does not start and the list is empty, so callers need
// not check for the folder first.
std::vector<fs::path> files_below(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        files.push_back(it->path());
    }
    return files;
}

class ModOpening : public ::testing::Test {
protected:
    // The order of these members matters. The path of mods is computed from temp, so temp comes
    // first, and registry comes last so that its open handles are destroyed before the temporary
    // folder object.
    test_support::TempFolder temp{"mod_opening"};
    fs::path mods = temp.path() / "mods";
    FakeRegistry registry;

    void SetUp() override {
        fs::create_directories(mods);
        // Option files are looked for in mod_config below this path, so it has to be set before a
        // test opens a mod.
        tavric::set_config_path(temp.path());
    }
    // The config path outlives the fixture object, so it is emptied here to keep a later test from
    // using this test's folder.
    void TearDown() override { tavric::set_config_path({}); }

    fs::path package(const std::string& name, const std::vector<Member>& members) {
        zip_fixtures::write_zip(mods / name, members);
        return mods / name;
    }
    fs::path package_bytes(const std::string& name, const Bytes& bytes) {
        zip_fixtures::write_file(mods / name, bytes);
        return mods / name;
    }
    // Writes the same members that package() would zip as loose files, so both forms of a mod can
    // be compared. Parent folders are made for each file, because a name such as "mod_syms.bin/x"
    // needs a folder called mod_syms.bin.
    fs::path folder(const std::string& name, const std::vector<Member>& files) {
        fs::create_directories(mods / name);
        for (const Member& file : files) {
            fs::create_directories((mods / name / file.name).parent_path());
            zip_fixtures::write_file(mods / name / file.name, file.data);
        }
        return mods / name;
    }

    Outcome open(FakeRegistry& target, const fs::path& path, const std::vector<std::size_t>& kinds = {},
                 bool requires_manifest = true) {
        Outcome outcome;
        // Starts with leftover text so that an opening which forgets to clear the parameter is
        // noticed: the outcomes without a parameter expect an empty string.
        outcome.param = "stale";
        outcome.error = open_mod_from_path(target, path, outcome.param, kinds, requires_manifest);
        return outcome;
    }
    // Uses the fixture's own registry, so ids and records add up over the calls of one test.
    Outcome open(const fs::path& path, const std::vector<std::size_t>& kinds = {}, bool requires_manifest = true) {
        return open(registry, path, kinds, requires_manifest);
    }
};

// Each row opens one path in a registry of its own.
TEST_F(ModOpening, FailuresOfOnePackage) {
    const Bytes good = zip_fixtures::make_zip({{"mod.json", manifest_with_id("good")}});

    Bytes bad_crc = zip_fixtures::make_zip({{"mod.json", manifest_with_id("crc")}});
    // The stored checksum no longer agrees with the data, so reading the member fails although the
    // package itself opens. The expected result is therefore NoManifest and not InvalidZip.
    zip_fixtures::set_crc(bad_crc, "mod.json", 0x1234);

    // A 2 KB package whose manifest claims 3 GiB.
    Bytes huge_claim = zip_fixtures::make_zip({{"mod.json", text(std::string(2000, ' ') + "{}")}});
    // 0xC0000000 is 3 times 2^30 and still fits the 32-bit size field of a zip header. The member
    // really holds 2002 bytes: 2000 spaces and "{}".
    zip_fixtures::set_uncompressed_size(huge_claim, "mod.json", 0xC0000000u);

    // Names that would leave the package are never listed.
    Bytes escaping = zip_fixtures::make_zip(
        {{"aa/mod.json", manifest_with_id("up")}, {"xmod.json", manifest_with_id("root")}, {"patch.bps", text("p")}});
    // The placeholder names are exactly as long as the names that replace them, 11 and 9
    // characters, so the swap moves no other byte of the archive.
    zip_fixtures::rename(escaping, "aa/mod.json", "../mod.json");
    zip_fixtures::rename(escaping, "xmod.json", "/mod.json");

    // The link targets hold valid mods and lie outside the mods folder. Being reached through a
    // link is then the one thing that can get them refused.
    fs::create_directories(temp.path() / "real");
    zip_fixtures::write_file(temp.path() / "real" / "mod.json", manifest_with_id("linked"));
    fs::create_directory_symlink(temp.path() / "real", mods / "linked");
    zip_fixtures::write_file(temp.path() / "real.kzp", good);
    fs::create_symlink(temp.path() / "real.kzp", mods / "linked.kzp");
    // Opening a pipe for reading normally blocks until a writer appears. The opening has to refuse
    // it by its file type, or this test would hang.
    ASSERT_EQ(::mkfifo((mods / "pipe.kzp").c_str(), 0600), 0);

    struct Case {
        const char* label;
        // A function, so that a row's files are written when the row runs. The lambdas refer to
        // the local packages above, which outlive the loop.
        std::function<fs::path()> make;
        Outcome expected;
    };
    // The two InvalidZip rows lack a complete end record. That record takes at least 22 bytes, one
    // more than the 21-byte file has, and it sits at the end of a zip, so cutting the package in
    // half removes it.
    const std::vector<Case> cases = {
        {"package without mod.json",
         [&] {
             return package("none.kzp", {{"readme.txt", text("hi")}});
         },
         {ModOpeningError::NoManifest, ""}},
        {"folder without mod.json",
         [&] {
             return folder("none", {{"readme.txt", text("hi")}});
         },
         {ModOpeningError::NoManifest, ""}},
        {"link to a folder", [&] { return mods / "linked"; }, {ModOpeningError::NotModFileOrFolder, ""}},
        {"link to a package", [&] { return mods / "linked.kzp"; }, {ModOpeningError::NotModFileOrFolder, ""}},
        {"pipe", [&] { return mods / "pipe.kzp"; }, {ModOpeningError::NotModFileOrFolder, ""}},
        {"removed before opening", [&] { return mods / "gone.kzp"; }, {ModOpeningError::DoesNotExist, ""}},
        {"21-byte file", [&] { return package_bytes("short.kzp", Bytes(21, 'P')); }, {ModOpeningError::InvalidZip, ""}},
        {"truncated package",
         [&] { return package_bytes("cut.kzp", Bytes(good.begin(), good.begin() + good.size() / 2)); },
         {ModOpeningError::InvalidZip, ""}},
        {"mod.json with a bad CRC",
         [&] { return package_bytes("crc.kzp", bad_crc); },
         {ModOpeningError::NoManifest, ""}},
        {"mod.json claiming 3 GiB",
         [&] { return package_bytes("huge.kzp", huge_claim); },
         {ModOpeningError::NoManifest, ""}},
        {"only ../mod.json and /mod.json",
         [&] { return package_bytes("escape.kzp", escaping); },
         {ModOpeningError::NoManifest, ""}},
        {"manifest for another game",
         [&] {
             return package("game.kzp", {{"mod.json", manifest_with_id("g", "zz")}});
         },
         {ModOpeningError::WrongGame, "zz"}},
        {"manifest that does not read",
         [&] {
             return package("fields.kzp", {{"mod.json", text(edited([](json& m) { m.erase("authors"); }))}});
         },
         {ModOpeningError::MissingManifestField, "authors"}},
        {"good package", [&] { return package_bytes("good.kzp", good); }, {ModOpeningError::Good, ""}},
    };
    for (const Case& c : cases) {
        FakeRegistry fresh;
        EXPECT_EQ(open(fresh, c.make()), c.expected) << c.label;
        // A failed opening must hand nothing to the registry, and the good package must arrive
        // exactly once.
        EXPECT_EQ(fresh.opened.size(), c.expected.error == ModOpeningError::Good ? 1u : 0u) << c.label;
    }
}

TEST_F(ModOpening, PackagesInMemory) {
    const Bytes good = zip_fixtures::make_zip({{"mod.json", manifest_with_id("in_memory")}, {"patch.bps", text("p")}});
    const Bytes not_zip = text(std::string(300, 'z'));
    std::string param = "stale";
    EXPECT_EQ(open_mod_from_memory(registry, not_zip.data(), not_zip.size(), param, {}, true),
              ModOpeningError::InvalidZip);
    // The leftover text is gone although the opening failed, so the parameter is cleared on this
    // path too.
    EXPECT_EQ(param, "");
    // The block is valid but the length passed is 21, one byte short of the smallest zip. The
    // given length has to be respected, not the real size of the data.
    EXPECT_EQ(open_mod_from_memory(registry, good.data(), 21, param, {}, true), ModOpeningError::InvalidZip);

    ASSERT_EQ(open_mod_from_memory(registry, good.data(), good.size(), param, {}, true), ModOpeningError::Good);
    ASSERT_EQ(registry.opened.size(), 1u);
    const OpenedRecord& mod = registry.opened[0];
    EXPECT_EQ(mod.manifest.mod_id, "in_memory");
    // A block in memory has no place on disk, so the root path stays empty.
    EXPECT_TRUE(mod.manifest.mod_root_path.empty());
    EXPECT_EQ(mod.kinds, std::vector<std::size_t>{patch_kind});
    // The registry keeps a handle that still reads the block.
    bool exists = false;
    EXPECT_EQ(mod.manifest.file_handle->read_file("patch.bps", exists), text("p"));
    EXPECT_TRUE(exists);
}

TEST_F(ModOpening, DefaultManifestOfAPackageTypeWithoutOne) {
    // The package holds markers of two kinds, but the call below asks for the texture kind alone
    // and does not require a manifest.
    const fs::path stars = package("stars.qpz", {{"vexil.json", text("{}")}, {"mod_syms.bin", text("s")}});
    EXPECT_EQ(open(stars, {texture_kind}, false), (Outcome{ModOpeningError::Good, ""}));
    // The same package where a manifest is required.
    EXPECT_EQ(open(package("stars.kzp", {{"vexil.json", text("{}")}})), (Outcome{ModOpeningError::NoManifest, ""}));

    // The second opening was refused, so the one record comes from stars.qpz. The file name
    // without its extension has become both the id and the display name.
    ASSERT_EQ(registry.opened.size(), 1u);
    const OpenedRecord& mod = registry.opened[0];
    EXPECT_EQ(mod.manifest.mod_id, "stars");
    EXPECT_EQ(mod.manifest.display_name, "stars");
    // A default manifest names no game of its own, so it gets each one the registry knows, and the
    // indices below follow the same order.
    EXPECT_EQ(mod.manifest.mod_game_ids, (std::vector<std::string>{"mm", "other"}));
    EXPECT_EQ(mod.games, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(mod.manifest.authors, std::vector<std::string>{"Unknown"});
    EXPECT_EQ(mod.manifest.version, (tavric::Version{0, 0, 0, {}}));
    EXPECT_EQ(mod.manifest.minimum_tavric_version, (tavric::Version{0, 0, 0, {}}));
    EXPECT_TRUE(mod.manifest.enabled_by_default);
    EXPECT_TRUE(mod.manifest.description.empty());
    EXPECT_EQ(mod.manifest.mod_root_path, stars);
    // Only the texture kind is looked for, though the package also has a code marker.
    EXPECT_EQ(mod.kinds, std::vector<std::size_t>{texture_kind});
    // The options take their id, file name and version from the default manifest, as they would
    // from a written one.
    EXPECT_EQ(mod.options->get_id(), "stars");
    EXPECT_EQ(mod.options->get_file_name(), "stars.json");
    EXPECT_EQ(mod.options->get_mod_version(), "0.0.0");
}

TEST_F(ModOpening, DuplicateIdsKeepTheFirstMod) {
    const fs::path first = package("a.kzp", {{"mod.json", manifest_with_id("same")}});
    EXPECT_EQ(open(first), (Outcome{ModOpeningError::Good, ""}));
    // The first mod was a package and this one is a folder, which shows that ids are compared
    // across both forms.
    EXPECT_EQ(open(folder("b", {{"mod.json", manifest_with_id("same")}})),
              (Outcome{ModOpeningError::DuplicateMod, "same"}));
    // A mod for another game still takes its id.
    EXPECT_EQ(open(package("c.kzp", {{"mod.json", manifest_with_id("taken", "zz")}})),
              (Outcome{ModOpeningError::WrongGame, "zz"}));
    // The manifest is valid and names a known game, yet the id is refused: c.kzp claimed "taken"
    // before its own game was found to be unknown.
    const fs::path later = package("d.kzp", {{"mod.json", manifest_with_id("taken")}});
    EXPECT_EQ(open(later), (Outcome{ModOpeningError::DuplicateMod, "taken"}));

    ASSERT_EQ(registry.opened.size(), 1u);
    EXPECT_EQ(registry.opened[0].manifest.mod_root_path, first);
    EXPECT_EQ(registry.seen, (std::set<std::string>{"same", "taken"}));
    // Failed openings released their handles (a package file stays open only while a handle
    // holds it) and wrote no option file.
    EXPECT_TRUE(is_held_open(first));
    // A handle left open after a failure would keep the rejected package in use for as long as the
    // process runs.
    EXPECT_FALSE(is_held_open(later));
    EXPECT_FALSE(is_held_open(mods / "c.kzp"));
    EXPECT_TRUE(files_below(temp.path() / "mod_config").empty());
}

TEST_F(ModOpening, FirstOfTwoManifestsEveryTime) {
    Bytes zip =
        zip_fixtures::make_zip({{"mod.json", manifest_with_id("first")}, {"mod.jsoX", manifest_with_id("second")}});
    // The second manifest is added as mod.jsoX, a name of equal length, and renamed afterwards,
    // which gives an archive with two entries called mod.json.
    zip_fixtures::rename(zip, "mod.jsoX", "mod.json");
    const fs::path path = package_bytes("twice.kzp", zip);
    for (int round = 0; round < 3; ++round) {
        // With a shared registry the second round would end in DuplicateMod, because each round
        // opens the same id.
        FakeRegistry fresh;
        ASSERT_EQ(open(fresh, path), (Outcome{ModOpeningError::Good, ""}));
        EXPECT_EQ(fresh.opened.at(0).manifest.mod_id, "first");
    }
}

TEST_F(ModOpening, ContentKindsByMarkerFile) {
    struct Case {
        const char* label;
        std::vector<std::string> files;
        // An empty list asks for all the kinds the registry has. Otherwise just the listed ones
        // are looked for, and the result follows the order of the list.
        std::vector<std::size_t> kinds_asked;
        bool requires_manifest;
        std::vector<std::size_t> expected;
    };
    // Kind 7 is past the three known kinds and is skipped without an error. In the exact-match
    // row, "Patch.bps" differs in case and "mod_syms.bin/x" turns the marker name into a folder,
    // so neither counts.
    const std::vector<Case> cases = {
        {"code and patch, in registry order", {"patch.bps", "mod_syms.bin"}, {}, true, {code_kind, patch_kind}},
        {"every kind", {"vexil.json", "mod_syms.bin", "patch.bps"}, {}, true, {code_kind, patch_kind, texture_kind}},
        {"listed kinds in list order",
         {"patch.bps", "mod_syms.bin"},
         {patch_kind, code_kind},
         true,
         {patch_kind, code_kind}},
        {"texture pack type", {"mod_syms.bin", "patch.bps", "vexil.json"}, {texture_kind}, false, {texture_kind}},
        {"kind the registry lacks", {"patch.bps"}, {7, patch_kind}, true, {patch_kind}},
        {"markers compared exactly", {"Patch.bps", "mod_syms.bin/x"}, {}, true, {}},
        {"none", {"readme.txt"}, {}, true, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each row its own id and file names, so no row finds files left by an
        // earlier one.
        const std::string id = "kinds" + std::to_string(n++);
        std::vector<Member> members{{"mod.json", manifest_with_id(id)}};
        for (const std::string& name : c.files) {
            members.push_back({name, text("x")});
        }
        // The same answer from a package and from a folder.
        for (const fs::path& path : {package(id + ".kzp", members), folder(id, members)}) {
            // The package and the folder carry the same id, so sharing a registry between them
            // would make the second a duplicate.
            FakeRegistry fresh;
            ASSERT_EQ(open(fresh, path, c.kinds_asked, c.requires_manifest), (Outcome{ModOpeningError::Good, ""}))
                << c.label;
            EXPECT_EQ(fresh.opened.at(0).kinds, c.expected) << c.label << " in " << path;
        }
    }
}

TEST_F(ModOpening, Thumbnails) {
    const Bytes dds = text("DDS bytes");
    const Bytes png = text("PNG bytes");
    // 40u << 20 is 41,943,040 bytes, made once and used for both the png and the dds row.
    const Bomb large = make_bomb(40u << 20);
    Bytes bad_dds = zip_fixtures::make_zip(
        {{"mod.json", manifest_with_id("crc")}, {"thumb.dds", dds}, {"thumb.png", png, Method::Deflate}});
    // With a wrong checksum the dds cannot be read, so the png beside it has to be used.
    zip_fixtures::set_crc(bad_dds, "thumb.dds", 99);

    struct Case {
        const char* label;
        std::function<fs::path()> make;
        Bytes expected;
    };
    // The dds is preferred, the png is the fallback, and an empty thumbnail remains when neither
    // can be used. A thumbnail that is damaged or too large does not fail the opening: each row
    // expects Good.
    const std::vector<Case> cases = {
        {"both in a folder",
         [&] {
             return folder("both", {{"mod.json", manifest_with_id("both")}, {"thumb.png", png}, {"thumb.dds", dds}});
         },
         dds},
        {"neither",
         [&] {
             return folder("neither", {{"mod.json", manifest_with_id("neither")}});
         },
         {}},
        {"png only",
         [&] {
             return package("png.kzp", {{"mod.json", manifest_with_id("png")}, {"thumb.png", png}});
         },
         png},
        {"dds with a bad CRC", [&] { return package_bytes("crc.kzp", bad_dds); }, png},
        {"png decoding to 40 MiB",
         [&] {
             return package_bytes("big.kzp", with_bomb({{"mod.json", manifest_with_id("big")}}, "thumb.png", large));
         },
         {}},
        {"dds decoding to 40 MiB beside a png",
         [&] {
             return package_bytes(
                 "bigdds.kzp",
                 with_bomb({{"mod.json", manifest_with_id("bigdds")}, {"thumb.png", png}}, "thumb.dds", large));
         },
         png},
    };
    for (const Case& c : cases) {
        FakeRegistry fresh;
        ASSERT_EQ(open(fresh, c.make()), (Outcome{ModOpeningError::Good, ""})) << c.label;
        EXPECT_EQ(fresh.opened.at(0).thumbnail, c.expected) << c.label;
    }
}

TEST_F(ModOpening, OptionGroupIsNamedAndLoaded) {
    const std::string manifest =
        manifest_fixtures::with_options({{{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 1}},
                                         {{"id", "on"}, {"name", "On"}, {"type", "Bool"}}});
    fs::create_directories(temp.path() / "mod_config");
    // The stored values differ from the defaults, 7 against 1 and true against false, so finding
    // them later proves the file was read. The stored version 1.0.0 differs from the manifest's
    // 1.2.3 for the same reason.
    const std::string stored = R"({"mod_id":"cool_mod","mod_version":"1.0.0","storage":{"speed":7,"on":true}})";
    // The options are loaded while the mod is opened, so the file has to exist before that.
    test_support::write_text(temp.path() / "mod_config" / "cool_mod.json", stored);

    ASSERT_EQ(open(package("cool.kzp", {{"mod.json", text(manifest)}})), (Outcome{ModOpeningError::Good, ""}));
    const tavric::config::Config& options = *registry.opened.at(0).options;
    EXPECT_TRUE(options.is_mod_config());
    EXPECT_EQ(options.get_name(), "Mod Config");
    EXPECT_EQ(options.get_id(), "cool_mod");
    EXPECT_EQ(options.get_file_name(), "cool_mod.json");
    // The version comes from the manifest, not from the stored file.
    EXPECT_EQ(options.get_mod_version(), "1.2.3");
    EXPECT_EQ(std::get<double>(options.get_option_value("speed")), 7.0);
    EXPECT_TRUE(std::get<bool>(options.get_option_value("on")));
    // Loading reads the file and leaves it as it was.
    EXPECT_EQ(test_support::read_text(temp.path() / "mod_config" / "cool_mod.json"), stored);
    EXPECT_EQ(files_below(temp.path() / "mod_config").size(), 1u);
}

// A manifest that decodes to gigabytes is never decoded: run in a child process of its own so
// its peak memory (and how much the openings raised it) can be read.
TEST_F(ModOpening, OversizedManifestsCostNoMemory) {
    Bytes huge_claim = zip_fixtures::make_zip({{"mod.json", text(std::string(2000, ' ') + "{}")}});
    zip_fixtures::set_uncompressed_size(huge_claim, "mod.json", 0xC0000000u);
    // Confirms that the file itself is tiny, so the 3 GiB exist only as a number in its header.
    ASSERT_LT(huge_claim.size(), 2200u);
    const fs::path claim = package_bytes("claim.kzp", huge_claim);
    // One of a few kilobytes that truly decodes to 80 MiB (and then would not parse).
    const fs::path bomb = package_bytes("bomb.kzp", with_bomb({}, "mod.json", make_bomb(80u << 20)));
    // 80u << 10 is 81,920 bytes, at most about a thousandth of the 80 MiB the member decodes to.
    ASSERT_LT(fs::file_size(bomb), 80u << 10);

    // The child has its own copy of the memory, so changes to its variables do not reach the test.
    // It reports through its printed output instead.
    test_support::ChildProcess child = test_support::ChildProcess::fork_with([&] {
        // ru_maxrss is a high-water mark that does not fall. Reading it before and after the
        // openings gives how far they pushed it up, without what the child already used at the
        // start.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        FakeRegistry fresh;
        std::string param;
        const auto claim_result = static_cast<int>(open_mod_from_path(fresh, claim, param, {}, true));
        const auto bomb_result = static_cast<int>(open_mod_from_path(fresh, bomb, param, {}, true));
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // The sscanf below reads this exact wording, so the two formats have to change together.
        std::printf("results %d %d peak %ld KiB growth %ld KiB\n", claim_result, bomb_result, after.ru_maxrss,
                    after.ru_maxrss - before.ru_maxrss);
    });
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(60), &timed_out);
    ASSERT_FALSE(timed_out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
    int claim_result = -1, bomb_result = -1;
    long peak = -1, growth = -1;
    // All four numbers must be found. A child that printed something else stops the test here and
    // shows its output, instead of having the -1 values compared.
    ASSERT_EQ(std::sscanf(child.output().c_str(), "results %d %d peak %ld KiB growth %ld KiB", &claim_result,
                          &bomb_result, &peak, &growth),
              4)
        << child.output();
    EXPECT_EQ(claim_result, static_cast<int>(ModOpeningError::NoManifest));
    EXPECT_EQ(bomb_result, static_cast<int>(ModOpeningError::NoManifest));
    // Linux counts ru_maxrss in KiB, so 64 * 1024 is 64 MiB. That is less than the 80 MiB the
    // second manifest decodes to, so decoding it whole into memory would break the limit.
    EXPECT_LT(growth, 64 * 1024) << child.output();
    // A sanitizer's shadow memory of the test program counts toward the child's peak.
    if (!test_support::address_sanitized) {
        EXPECT_LT(peak, 64 * 1024) << child.output();
    }
}

} // namespace
