// The replacement database: reading and writing "vexil.json" (defaults, legacy keys, type errors, a
// golden file), the hash text and wildcard rules, resolution through defaults and filters, and the
// pack index over folder and zip packs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_folder.h"
#include "vexil/file_system.h"
#include "vexil/replacement_database.h"
#include "zip_fixtures.h"

namespace Vexil::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Malformed text throws from the parser and a wrong type from fromJSON; either one fails the
// calling test.
ReplacementDatabase read(const std::string& text) {
    ReplacementDatabase database;
    database.fromJSON(json::parse(text));
    return database;
}

// A failed write is recorded as a test failure, but whatever text was produced is still returned.
std::string written(const ReplacementDatabase& database) {
    std::ostringstream stream;
    EXPECT_TRUE(database.writeJSON(stream));
    return stream.str();
}

// Comparing parsed JSON ignores spacing; the exact bytes are checked only against the golden file.
json writtenJSON(const ReplacementDatabase& database) { return json::parse(written(database)); }

// The defaults give an entry that declares neither operation nor shift and so leaves both to the
// filters and the configuration.
ReplacementTexture entry(const std::string& path, const std::string& vexil,
                         ReplacementOperation operation = ReplacementOperation::Auto,
                         ReplacementShift shift = ReplacementShift::Auto, const std::string& rice = "") {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.vexil = vexil;
    texture.hashes.rice = rice;
    texture.operation = operation;
    texture.shift = shift;
    return texture;
}

TEST(ReplacementDatabaseTest, MissingKeysReadAsTheirDefaults) {
    // Without a configuration key the database takes the current defaults. These differ from the
    // values used below, where the object exists but lacks its keys.
    const ReplacementDatabase empty = read("{}");
    EXPECT_EQ(empty.configuration.autoPath, ReplacementAutoPath::Vexil);
    EXPECT_EQ(empty.configuration.defaultOperation, ReplacementOperation::Stream);
    EXPECT_EQ(empty.configuration.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(empty.configuration.configurationVersion, 3u);
    EXPECT_EQ(empty.configuration.hashVersion, 5u);
    EXPECT_TRUE(empty.textures.empty() && empty.operationFilters.empty() && empty.shiftFilters.empty() &&
                empty.extraFiles.empty());

    // A configuration present but empty is an old file: no shift, hash version 1.
    const ReplacementDatabase old = read(R"({"configuration": {}})");
    EXPECT_EQ(old.configuration.defaultShift, ReplacementShift::None);
    EXPECT_EQ(old.configuration.hashVersion, 1u);
    // The version read is not kept: writing stamps 3 on an old configuration too.
    EXPECT_EQ(writtenJSON(old)["configuration"]["configurationVersion"], 3);
    // Version 3 changes the missing shift to Half, but a missing hash version still reads as 1.
    const ReplacementDatabase current = read(R"({"configuration": {"configurationVersion": 3}})");
    EXPECT_EQ(current.configuration.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(current.configuration.hashVersion, 1u);
    EXPECT_EQ(writtenJSON(current)["configuration"]["configurationVersion"], 3);

    // An empty texture entry defers with Auto, while an empty filter gets a concrete value, Stream
    // or Half.
    const ReplacementDatabase entries = read(R"({"textures": [{}], "operationFilters": [{}], "shiftFilters": [{}]})");
    ASSERT_EQ(entries.textures.size(), 1u);
    EXPECT_EQ(entries.textures[0].path, "");
    EXPECT_EQ(entries.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(entries.textures[0].shift, ReplacementShift::Auto);
    EXPECT_EQ(entries.operationFilters.at(0).operation, ReplacementOperation::Stream);
    EXPECT_EQ(entries.shiftFilters.at(0).shift, ReplacementShift::Half);
}

TEST(ReplacementDatabaseTest, EnumerationsOutsideTheirTablesReadAsTheFirstValue) {
    // Names are matched with their letter case and must be strings, so "Stream", "HALF", 1 and
    // null all miss their tables. A miss does not throw, and it is not the same as a missing key:
    // an absent operation in an entry reads as Auto, a bad one as Preload.
    const ReplacementDatabase database = read(R"({
        "configuration": {"defaultOperation": "Stream", "defaultShift": 1, "autoPath": null},
        "textures": [{"operation": 1, "shift": "HALF"}, {"operation": "stall", "shift": "auto"}]})");
    EXPECT_EQ(database.configuration.defaultOperation, ReplacementOperation::Preload);
    EXPECT_EQ(database.configuration.defaultShift, ReplacementShift::None);
    EXPECT_EQ(database.configuration.autoPath, ReplacementAutoPath::Vexil);
    EXPECT_EQ(database.textures[0].operation, ReplacementOperation::Preload);
    EXPECT_EQ(database.textures[0].shift, ReplacementShift::None);
    EXPECT_EQ(database.textures[1].operation, ReplacementOperation::Stall);
    EXPECT_EQ(database.textures[1].shift, ReplacementShift::Auto);
}

TEST(ReplacementDatabaseTest, NumbersThatAU32CannotHoldReadAsTheDefault) {
    struct Case {
        const char* value;
        uint32_t hashVersion;
    };
    // The fallback is 1, the value of a missing hash version. Fractions are cut toward zero before
    // the range matters, so -0.5 reads as 0 while -2 falls back. Booleans count as numbers, which
    // only the false row can show, since true equals the fallback.
    const Case cases[] = {
        {"4", 4},    {"-2", 1},    {"4294967295", 4294967295u}, {"4294967296", 1}, {"1e30", 1}, {"5.7", 5}, {"-0.5", 0},
        {"true", 1}, {"false", 0}, {"18446744073709551615", 1},
    };
    for (const Case& c : cases) {
        // The value is pasted in without quotes so that the parser sees a number or a boolean, not
        // a string.
        const ReplacementDatabase database =
            read(std::string(R"({"configuration": {"hashVersion": )") + c.value + "}}");
        EXPECT_EQ(database.configuration.hashVersion, c.hashVersion) << c.value;
    }
    // The version read only picks the missing shift: a negative one counts as missing (1).
    EXPECT_EQ(read(R"({"configuration": {"configurationVersion": -3}})").configuration.defaultShift,
              ReplacementShift::None);
}

TEST(ReplacementDatabaseTest, KeysOfTheWrongTypeFailTheWholeRead) {
    // Unlike enumerations and out-of-range numbers, a wrong type here is an error at any depth:
    // the root, a section, an entry or a single key.
    const char* cases[] = {
        "[]",
        R"({"configuration": []})",
        R"({"configuration": {"hashVersion": "5"}})",
        R"({"textures": {}})",
        R"({"textures": [[]]})",
        R"({"textures": [{"path": 7}]})",
        R"({"textures": [{"hashes": "0123"}]})",
        R"({"textures": [{"hashes": {"vexil": 12}}]})",
        R"({"operationFilters": [{"wildcard": false}]})",
        R"({"shiftFilters": "x"})",
        R"({"extraFiles": ["a", 2]})",
    };
    for (const char* text : cases) {
        ReplacementDatabase database;
        // This entry must survive the throw, which shows that a failed read leaves the existing
        // textures as they were. A reader that cleared or filled the list while parsing would lose
        // it.
        database.textures.push_back(entry("kept.png", "1"));
        EXPECT_THROW(database.fromJSON(json::parse(text)), json::type_error) << text;
        ASSERT_EQ(database.textures.size(), 1u) << text;
        EXPECT_EQ(database.textures[0].path, "kept.png") << text;
    }
}

TEST(ReplacementDatabaseTest, LegacyHashKeyIsReadAndWrittenUnderTheCurrentOne) {
    const ReplacementDatabase legacy = read(R"({"textures": [{"hashes": {"vexilv1": "00000000000000aa"}}]})");
    EXPECT_EQ(legacy.textures[0].hashes.vexil, "00000000000000aa");
    const json hashes = writtenJSON(legacy)["textures"][0]["hashes"];
    // The old key is gone from the output, and the rice text is written even when it is empty.
    EXPECT_EQ(hashes, json({{"vexil", "00000000000000aa"}, {"rice", ""}}));

    // With both keys present the current one wins, although the old one comes first in the text.
    const ReplacementDatabase both = read(R"({"textures": [{"hashes": {"vexilv1": "1", "vexil": "2"}}]})");
    EXPECT_EQ(both.textures[0].hashes.vexil, "2");
}

TEST(ReplacementDatabaseTest, EntriesWriteOperationAndShiftOnlyWhenNotAuto) {
    ReplacementDatabase database;
    // The third entry holds an operation outside the enumeration's table, to show that the writer
    // copes with a value no reader would produce.
    database.textures = {entry("a.png", "1"), entry("b.png", "2", ReplacementOperation::Auto, ReplacementShift::None),
                         entry("c.png", "3", ReplacementOperation(9), ReplacementShift::Half)};
    const json textures = writtenJSON(database)["textures"];
    EXPECT_FALSE(textures[0].contains("operation"));
    EXPECT_FALSE(textures[0].contains("shift"));
    EXPECT_FALSE(textures[1].contains("operation"));
    EXPECT_EQ(textures[1]["shift"], "none");
    EXPECT_EQ(textures[2]["operation"], "preload"); // a value outside the table writes the first string
    EXPECT_EQ(textures[2]["shift"], "half");
}

TEST(ReplacementDatabaseTest, FiltersRoundTripWithSlashes) {
    // Backslashes in wildcards are turned into slashes on reading, so they can match the
    // slash-separated paths of the packs.
    const ReplacementDatabase database = read(R"({
        "operationFilters": [{"wildcard": "ui\\*.png", "operation": "stall"}],
        "shiftFilters": [{"wildcard": "fonts\\*", "shift": "none"}, {"wildcard": "*", "shift": "auto"}]})");
    EXPECT_EQ(database.operationFilters[0].wildcard, "ui/*.png");
    EXPECT_EQ(database.shiftFilters[0].wildcard, "fonts/*");
    const json shiftFilters = writtenJSON(database)["shiftFilters"];
    // Filters write "auto" out, unlike texture entries. Left out, it would read back as Half, the
    // default of a filter without a shift, and the round trip below would change its meaning.
    EXPECT_EQ(shiftFilters,
              json::parse(R"([{"shift": "none", "wildcard": "fonts/*"}, {"shift": "auto", "wildcard": "*"}])"));
    const ReplacementDatabase again = read(written(database));
    // The order of the filters has to survive as well, because the last one that matches decides.
    ASSERT_EQ(again.shiftFilters.size(), 2u);
    EXPECT_EQ(again.shiftFilters[1].shift, ReplacementShift::Auto);
    EXPECT_EQ(again.operationFilters[0].operation, ReplacementOperation::Stall);
}

TEST(ReplacementDatabaseTest, WrittenFileMatchesTheGoldenText) {
    ReplacementDatabase database;
    database.configuration.autoPath = ReplacementAutoPath::Rice;
    database.configuration.defaultOperation = ReplacementOperation::Stall;
    database.configuration.defaultShift = ReplacementShift::None;
    database.configuration.configurationVersion = 2; // always written as 3
    database.configuration.hashVersion = 4;
    // Between them the entries cover both optional keys written, both left out, a rice text, an
    // empty path and a path with a non-ASCII character.
    database.textures = {
        entry("ui/logo.png", "0123456789abcdef", ReplacementOperation::Stream, ReplacementShift::Half),
        entry("", "00000000deadbeef", ReplacementOperation::Auto, ReplacementShift::Auto, "1a2b3c4d#0#2"),
        entry("fonts/\xC3\xA9.dds", "fedcba9876543210", ReplacementOperation::Auto, ReplacementShift::None)};
    database.operationFilters = {{"ui/*", ReplacementOperation::Preload}, {"*.dds", ReplacementOperation::Auto}};
    database.shiftFilters = {{"fonts/*", ReplacementShift::Auto}};

    // Opened in binary mode so that line endings are not translated and the comparison is byte for
    // byte.
    std::ifstream golden(fs::path(VEXIL_TEXTURES_TEST_DATA) / "sample_database.json", std::ios::binary);
    ASSERT_TRUE(golden.good());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(written(database), expected.str());
}

TEST(ReplacementDatabaseTest, WritingFailuresReturnFalse) {
    ReplacementDatabase database;
    // The byte FF cannot occur in UTF-8, so the JSON library refuses to write the string;
    // writeJSON must turn that into a message and false instead of letting an exception out.
    database.textures = {entry("bad\xFF.png", "1")};
    std::ostringstream stream;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(database.writeJSON(stream));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON writing error: "), std::string::npos);

    std::ostringstream broken;
    // Here the JSON is fine and the stream is already broken, the other way a write can fail.
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(ReplacementDatabase().writeJSON(broken));
}

TEST(ReplacementDatabaseTest, HashTextsReadAsStrtoullInBaseSixteen) {
    // As with strtoull, leading spaces, a sign and 0x are accepted and reading stops at the first
    // character that is no digit. A minus wraps, so -1 sets all 64 bits, and a value too large for
    // 64 bits gives the maximum. In "0xg" only the 0 counts.
    const std::pair<const char*, uint64_t> cases[] = {
        {"0123456789abcdef", 0x0123456789abcdefull},
        {"0123456789ABCDEF", 0x0123456789abcdefull},
        {"  0x1a", 0x1a},
        {"+ff", 0xff},
        {"-1", ~0ull},
        {"00000000deadbeefxyz", 0xdeadbeef},
        {"zz", 0},
        {"", 0},
        {"1ffffffffffffffff", ~0ull},
        {"0xg", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(hashFromString(text), value) << text;
    }
    // The text is padded to 16 lower-case digits, the form in which auto path files are looked up.
    EXPECT_EQ(hashToString(0xdeadbeef), "00000000deadbeef");
    EXPECT_EQ(hashToString(~0ull), "ffffffffffffffff");
}

TEST(ReplacementDatabaseTest, WildcardsMatchWholePaths) {
    struct Case {
        const char* wildcard;
        const char* text;
        bool matches;
    };
    // A star also crosses slashes and may match nothing, while a question mark needs one
    // character. For "*b" against "abab" the star has to reach past the first b; stopping there
    // would leave "ab" unmatched.
    const Case cases[] = {
        {"*.png", "a/b.png", true},
        {"*.png", "a/b.PNG", false},
        {"tex?.dds", "tex1.dds", true},
        {"tex?.dds", "tex10.dds", false},
        {"*", "any/path.png", true},
        {"*", "", true},
        {"**", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*b", "abab", true},
        {"a", "ab", false},
        {"ab", "a", false},
        {"?", "", false},
        {"*a*", "bbb", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcardMatches(c.wildcard, c.text), c.matches) << c.wildcard << " against " << c.text;
    }
}

TEST(ReplacementDatabaseTest, ResolutionThroughDefaultsAndFilters) {
    ReplacementDatabase database;
    database.configuration.defaultOperation = ReplacementOperation::Stream;
    // ui/big/a.png matches both filters and gets Stall from the second, so the later match wins
    // and specific filters belong after general ones.
    database.operationFilters = {{"ui/*", ReplacementOperation::Preload}, {"ui/big/*", ReplacementOperation::Stall}};
    EXPECT_EQ(database.resolveOperation("ui/big/a.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(database.resolveOperation("ui/a.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(database.resolveOperation("world/a.png", ReplacementOperation::Auto), ReplacementOperation::Stream);
    // An operation declared by the entry is returned as it is, even where a filter matches.
    EXPECT_EQ(database.resolveOperation("ui/big/a.png", ReplacementOperation::Stream), ReplacementOperation::Stream);
    // Auto is not replaced by anything further when the default itself is Auto, so callers can
    // receive it.
    database.configuration.defaultOperation = ReplacementOperation::Auto;
    EXPECT_EQ(database.resolveOperation("world/a.png", ReplacementOperation::Auto), ReplacementOperation::Auto);

    database.configuration.defaultShift = ReplacementShift::None;
    // A filter's Auto counts as a match: it overrides the earlier Half and does not fall through
    // to the default None.
    database.shiftFilters = {{"*.dds", ReplacementShift::Half}, {"*.dds", ReplacementShift::Auto}};
    EXPECT_EQ(database.resolveShift("a.dds", ReplacementShift::Auto), ReplacementShift::Auto);
    EXPECT_EQ(database.resolveShift("a.png", ReplacementShift::Auto), ReplacementShift::None);
    EXPECT_EQ(database.resolveShift("a.dds", ReplacementShift::Half), ReplacementShift::Half);

    // After a change of the defaults the records are resolved again from what the entries declared.
    ReplacementResolvedPaths paths;
    // Each record holds the resolved value followed by the declared one. This entry declared Auto
    // twice, so its Stream and None came from earlier defaults and must change.
    paths[1] = {0,
                1,
                "world/a.png",
                ReplacementOperation::Stream,
                ReplacementOperation::Auto,
                ReplacementShift::None,
                ReplacementShift::Auto};
    // Declared and resolved values agree here, so new defaults must leave the record alone.
    paths[2] = {0,
                2,
                "world/b.png",
                ReplacementOperation::Stall,
                ReplacementOperation::Stall,
                ReplacementShift::Half,
                ReplacementShift::Half};
    database.configuration.defaultOperation = ReplacementOperation::Preload;
    database.configuration.defaultShift = ReplacementShift::Half;
    // No filter matches these two paths, ui/ and *.dds being the only patterns, so the outcome
    // depends on the defaults alone.
    database.resolveOperations(paths);
    database.resolveShifts(paths);
    EXPECT_EQ(paths[1].operation, ReplacementOperation::Preload);
    EXPECT_EQ(paths[1].shift, ReplacementShift::Half);
    EXPECT_EQ(paths[2].operation, ReplacementOperation::Stall);
    EXPECT_EQ(paths[2].shift, ReplacementShift::Half);
}

TEST(ReplacementDatabaseTest, LookupsAddAndReplaceByHash) {
    ReplacementDatabase database = read(R"({"textures": [
        {"path": "a.png", "hashes": {"vexil": "00000000000000a1"}},
        {"path": "b.png", "hashes": {"vexil": "00000000000000b2"}},
        {"path": "nohash.png"}]})");
    // Three entries but two index keys: the entry without a hash text is kept in the list and left
    // out of the index.
    EXPECT_EQ(database.indexByHash.size(), 2u);
    EXPECT_EQ(database.getReplacement(0xb2).path, "b.png");
    // A hash that is not indexed gives a blank entry rather than an error, so callers have to test
    // its path or hash text.
    const ReplacementTexture unknown = database.getReplacement(0x77);
    EXPECT_TRUE(unknown.path.empty() && unknown.hashes.vexil.empty());
    EXPECT_EQ(unknown.operation, ReplacementOperation::Auto);
    EXPECT_EQ(unknown.shift, ReplacementShift::Auto);

    // The index goes by number, so "A1" meets "00000000000000a1"; the old entry is replaced in
    // place and its position returned.
    EXPECT_EQ(database.addReplacement(entry("a2.png", "A1")), 0u); // the same value, other letter case
    EXPECT_EQ(database.textures[0].path, "a2.png");
    // An unknown hash is appended, and 3 is its position after the three entries read.
    EXPECT_EQ(database.addReplacement(entry("c.png", "c3")), 3u);
    EXPECT_EQ(database.getReplacement(0xc3).path, "c.png");
    EXPECT_EQ(database.textures.size(), 4u);
}

TEST(ReplacementDatabaseTest, RemovesKnownExtensionsOfAnyCase) {
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("tex/a.DDS"), "tex/a");
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("Tex/A.Png"), "Tex/A");
    // Only .dds and .png were removed above; .jpg stays, and so does a name without a dot. A name
    // that is nothing but an extension becomes empty.
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a.jpg"), "a.jpg");
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("png"), "png");
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension(".png"), "");
}

// A folder pack made of empty image files.
class PackIndexTest : public ::testing::Test {
protected:
    // The folder has to exist before a pack is opened on it, even in a test that adds no files.
    void SetUp() override { fs::create_directories(root); }

    // Names may contain subfolders, which are created first because writing the file needs them.
    void addFiles(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            fs::create_directories((root / name).parent_path());
            zip_fixtures::write_file(root / name, zip_fixtures::text("image"));
        }
    }

    // Indexes the folder as pack 7, a number that a record left at zero would not show. Call it
    // after addFiles, since the pack is opened here.
    ReplacementResolvedPaths index(ReplacementDatabase& database, std::unordered_set<std::string>* streamed = nullptr) {
        FileSystemDirectory pack(root);
        ReplacementResolvedPaths paths;
        database.buildIndex(pack, 7, paths, streamed);
        return paths;
    }

    // Declared before root, whose initializer uses it; members are initialized in the order of
    // declaration.
    test_support::TempFolder temp{"pack_index"};
    fs::path root = temp.path() / "pack";
};

TEST_F(PackIndexTest, VexilAutoPathsKeyFilesByTheirNameBeforeTheFirstDot) {
    // File names are lowered and cut at the first dot, so the upper-case .png and the .extra.dds
    // file are found under their hash texts. The .jpg files are not candidates.
    addFiles({"0123456789ABCDEF.png", "sub/fedcba9876543210.extra.dds", "sub\\ignored.jpg", "00000000000000aa.PNG",
              "00000000000000bb.jpg", ".png"});
    ReplacementDatabase database = read(R"({"textures": [
        {"hashes": {"vexil": "0123456789abcdef"}},
        {"hashes": {"vexil": "fedcba9876543210"}},
        {"hashes": {"vexil": "00000000000000aa"}},
        {"hashes": {"vexil": "00000000000000bb"}},
        {"hashes": {"vexil": "00000000000000AA"}, "path": ""}]})");
    const ReplacementResolvedPaths paths = index(database);
    // Five entries give three records: bb has only a .jpg, and the last entry has the same hash
    // value as the third, so it cannot add a key.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths.at(0x0123456789abcdef).relativePath, "0123456789ABCDEF.png");
    EXPECT_EQ(paths.at(0x0123456789abcdef).packIndex, 7u);
    EXPECT_EQ(paths.at(0x0123456789abcdef).hash, 0x0123456789abcdefull);
    EXPECT_EQ(paths.at(0xfedcba9876543210).relativePath, "sub/fedcba9876543210.extra.dds");
    EXPECT_EQ(paths.at(0xaa).relativePath, "00000000000000aa.PNG");
    EXPECT_EQ(paths.count(0xbb), 0u);
}

TEST_F(PackIndexTest, UpperCaseHashTextsNeverFindAutoPathFiles) {
    addFiles({"00000000000000aa.png"});
    // The file's key is lowered but the entry's text is used as written. Auto paths therefore
    // compare texts, although the two hashes are equal as numbers.
    ReplacementDatabase database = read(R"({"textures": [{"hashes": {"vexil": "00000000000000AA"}}]})");
    EXPECT_TRUE(index(database).empty());
}

TEST_F(PackIndexTest, RiceAutoPathsKeyFilesBetweenTheFirstHashMarkAndTheLastUnderscore) {
    // The first name gives the key 1a2b3c4d#0#2 after lowering. In a_b#c.png the only underscore
    // comes before the hash mark, so there is no key between them, and nohash_all.png has no mark
    // at all.
    addFiles({"GAME NAME#1A2B3C4D#0#2_all.png", "a_b#c.png", "nohash_all.png", "other#99#1_ci.dds"});
    ReplacementDatabase database = read(R"({"configuration": {"autoPath": "rice"}, "textures": [
        {"hashes": {"vexil": "1", "rice": "1a2b3c4d#0#2"}},
        {"hashes": {"vexil": "2", "rice": "c"}},
        {"hashes": {"vexil": "3", "rice": "99#1"}},
        {"hashes": {"vexil": "4", "rice": "1A2B3C4D#0#2"}}]})");
    // The records are still keyed by the vexil hash; the rice text only finds the file. Entry 4
    // finds none because its text is in upper case.
    const ReplacementResolvedPaths paths = index(database);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.at(1).relativePath, "GAME NAME#1A2B3C4D#0#2_all.png");
    EXPECT_EQ(paths.at(3).relativePath, "other#99#1_ci.dds");
}

TEST_F(PackIndexTest, EntryPathsPreferTheDDSFileAndStayInsideThePack) {
    // tex/a exists in both formats, so an entry that names the .png must still get the .dds. tex/b
    // has only a .png, which is found in spite of the backslash and the capitals in the entry.
    addFiles({"tex/a.dds", "tex/a.png", "tex/b.png"});
    // The pack root is temp/pack, so ../x.png leads to this real file. Its absence from the result
    // shows that the path was refused, not merely that nothing was there.
    zip_fixtures::write_file(temp.path() / "x.png", zip_fixtures::text("outside"));
    ReplacementDatabase database = read(R"({"textures": [
        {"path": "tex/a.png", "hashes": {"vexil": "1"}},
        {"path": "tex\\b.PNG", "hashes": {"vexil": "2"}},
        {"path": "../../x.png", "hashes": {"vexil": "3"}},
        {"path": "../x.png", "hashes": {"vexil": "4"}},
        {"path": "tex/missing.png", "hashes": {"vexil": "5"}},
        {"path": "tex/./a.dds", "hashes": {"vexil": ""}}]})");
    const ReplacementResolvedPaths paths = index(database);
    EXPECT_EQ(paths.at(1).relativePath, "tex/a.dds");
    EXPECT_EQ(paths.at(2).relativePath, "tex/b.png");
    EXPECT_EQ(paths.count(3), 0u);
    EXPECT_EQ(paths.count(4), 0u);
    EXPECT_EQ(paths.count(5), 0u);
    // A path without a hash text is recorded under hash 0.
    EXPECT_EQ(paths.at(0).relativePath, "tex/a.dds");
}

TEST_F(PackIndexTest, ResolvedRecordsCarryDeclaredAndResolvedValuesAndPreloadsAreStreamed) {
    addFiles({"ui/a.png", "world/b.png", "world/c.png"});
    // Entry a takes its operation from a filter and its shift from the default, b declares both,
    // and c takes its shift from a filter and its operation from the default.
    ReplacementDatabase database = read(R"({
        "configuration": {"defaultOperation": "stream", "defaultShift": "none", "configurationVersion": 3},
        "operationFilters": [{"wildcard": "ui/*", "operation": "preload"}],
        "shiftFilters": [{"wildcard": "world/*", "shift": "half"}],
        "textures": [
            {"path": "ui/a.png", "hashes": {"vexil": "a"}},
            {"path": "world/b.png", "hashes": {"vexil": "b"}, "operation": "preload", "shift": "none"},
            {"path": "world/c.png", "hashes": {"vexil": "c"}}]})");
    // Filled beforehand to show that indexing adds to the set and does not clear it.
    std::unordered_set<std::string> streamed = {"already.png"};
    const ReplacementResolvedPaths paths = index(database, &streamed);
    EXPECT_EQ(paths.at(0xa).operation, ReplacementOperation::Preload);
    EXPECT_EQ(paths.at(0xa).declaredOperation, ReplacementOperation::Auto);
    EXPECT_EQ(paths.at(0xa).shift, ReplacementShift::None);
    EXPECT_EQ(paths.at(0xb).operation, ReplacementOperation::Preload);
    EXPECT_EQ(paths.at(0xb).shift, ReplacementShift::None);
    EXPECT_EQ(paths.at(0xb).declaredShift, ReplacementShift::None);
    EXPECT_EQ(paths.at(0xc).operation, ReplacementOperation::Stream);
    EXPECT_EQ(paths.at(0xc).shift, ReplacementShift::Half);
    EXPECT_EQ(paths.at(0xc).declaredShift, ReplacementShift::Auto);
    // Preload counts whether it came from a filter, as for ui/a.png, or from the entry, as for
    // world/b.png. world/c.png resolved to Stream and is not added.
    EXPECT_EQ(streamed, (std::unordered_set<std::string>{"already.png", "ui/a.png", "world/b.png"}));
}

TEST_F(PackIndexTest, EntriesOfOneHashShowAndEditTheEntryThePackUses) {
    addFiles({"first.png", "second.png", "third.png"});
    const char* text = R"({"textures": [
        {"path": "first.png", "hashes": {"vexil": "00000000000000ab"}},
        {"path": "second.png", "hashes": {"vexil": "00000000000000AB"}},
        {"path": "gone.png", "hashes": {"vexil": "00000000000000cd"}},
        {"path": "third.png", "hashes": {"vexil": "cd"}}]})";
    ReplacementDatabase database = read(text);
    const ReplacementResolvedPaths paths = index(database);
    // Both files of this hash exist, and the first entry in the list wins. The lookup must name
    // the same entry, or an editor would show one the pack does not use.
    EXPECT_EQ(paths.at(0xab).relativePath, "first.png");
    EXPECT_EQ(database.getReplacement(0xab).path, "first.png");
    // The first entry of 0xcd names no file, so the pack draws the second one: that is the entry shown.
    EXPECT_EQ(paths.at(0xcd).relativePath, "third.png");
    EXPECT_EQ(database.getReplacement(0xcd).path, "third.png");
    // The edit lands on position 3, the entry the pack uses, and not on position 2, the first of
    // that hash. This relies on buildIndex having run before.
    EXPECT_EQ(database.addReplacement(entry("third-edited.png", "cd")), 3u);

    // The written file keeps every entry.
    const json textures = writtenJSON(database)["textures"];
    // Entries that share a hash are not merged, and the edit replaced just the one at position 3.
    ASSERT_EQ(textures.size(), 4u);
    EXPECT_EQ(textures[1]["path"], "second.png");
    EXPECT_EQ(textures[2]["path"], "gone.png");
    EXPECT_EQ(textures[3]["path"], "third-edited.png");
}

TEST_F(PackIndexTest, PruningDropsUnfoundAutoPathEntriesOnly) {
    addFiles({"00000000000000a1.png", "named.png"});
    // Only the first entry is dropped: it has no path and its hash has no record. missing.png has
    // no record either but names a path, so it stays.
    ReplacementDatabase database = read(R"({"textures": [
        {"path": "", "hashes": {"vexil": "00000000000000ff"}},
        {"path": "", "hashes": {"vexil": "00000000000000a1"}},
        {"path": "missing.png", "hashes": {"vexil": "00000000000000b2"}},
        {"path": "", "hashes": {"vexil": "00000000000000c3"}},
        {"path": "named.png", "hashes": {"vexil": "00000000000000c3"}}]})");
    const ReplacementResolvedPaths paths = index(database);
    EXPECT_EQ(database.getReplacement(0xc3).path, "named.png");
    // Pruning goes by the hashes in the resolved paths. The first c3 entry has no file of its own,
    // but named.png put that hash among the records, so it is kept.
    database.pruneEntries(paths);
    ASSERT_EQ(database.textures.size(), 4u);
    EXPECT_EQ(database.textures[0].hashes.vexil, "00000000000000a1");
    EXPECT_EQ(database.textures[1].path, "missing.png");
    EXPECT_EQ(database.textures[2].hashes.vexil, "00000000000000c3");
    EXPECT_EQ(database.textures[3].path, "named.png");
    // The remaining entries have moved up one place, so these lookups fail if the index still
    // holds the old positions.
    EXPECT_EQ(database.getReplacement(0xa1).hashes.vexil, "00000000000000a1");
    EXPECT_EQ(database.getReplacement(0xb2).path, "missing.png");
    // Of the two c3 entries the lookup must still give the one the pack uses, as it did before
    // pruning.
    EXPECT_EQ(database.getReplacement(0xc3).path, "named.png");
    EXPECT_EQ(database.getReplacement(0xff).path, "");
    EXPECT_EQ(database.indexByHash.count(0xff), 0u);
}

TEST(ReplacementDatabaseZipTest, ZipPacksIndexLikeFolders) {
    test_support::TempFolder temp("pack_index_zip");
    const fs::path archive = temp.path() / "pack.qpz";
    // The third member's name climbs out of the archive; the entry that asks for it must get no
    // record, as in a folder pack.
    zip_fixtures::write_zip(archive, {{"textures/00000000000000a1.dds", zip_fixtures::text("dds")},
                                      {"textures/named.png", zip_fixtures::text("png")},
                                      {"../escape.png", zip_fixtures::text("no")}});
    std::unique_ptr<FileSystemZip> pack = FileSystemZip::create(archive, "");
    ASSERT_NE(pack, nullptr);
    ReplacementDatabase database = read(R"({"textures": [
        {"hashes": {"vexil": "00000000000000a1"}},
        {"path": "textures/named.dds", "hashes": {"vexil": "b2"}},
        {"path": "../escape.png", "hashes": {"vexil": "c3"}}]})");
    ReplacementResolvedPaths paths;
    database.buildIndex(*pack, 0, paths);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.at(0xa1).relativePath, "textures/00000000000000a1.dds");
    // The entry asks for named.dds and the archive has only the .png, so the search through the
    // known extensions works in this direction too.
    EXPECT_EQ(paths.at(0xb2).relativePath, "textures/named.png");
}

} // namespace
} // namespace Vexil::test
