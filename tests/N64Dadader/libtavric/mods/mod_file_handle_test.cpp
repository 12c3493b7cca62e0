/*
 * Checks the two kinds of mod file handle, one over a zip package (from a file or from memory) and
 * one over a folder. Both report opening trouble through an error argument and the outcome of a
 * read through `exists`, where empty bytes alone do not tell an empty file from a failed read. The
 * tests build packages and folders in a temporary folder, then cover names, compression methods,
 * links, size limits and a package cut short after opening. Flags are mostly preset to the
 * opposite of the expected answer, so that a call which leaves them alone is caught.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tavric/mods/mod_file_handle.h"
#include "temp_folder.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using tavric::mods::LooseModFileHandle;
using tavric::mods::ModOpeningError;
using tavric::mods::ZipModFileHandle;
using zip_fixtures::Bytes;
using zip_fixtures::Method;
using zip_fixtures::text;

namespace {

class ModFileHandleTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"mod_handle"};
    // Bound to the path held by `temp`, so it must stay declared after it.
    const fs::path& base = temp.path();
};

// Each member stands for one case: a name in upper case, an empty file, two compression methods, a
// wrong checksum, a folder entry and a name in mixed case.
Bytes package() {
    Bytes zip = zip_fixtures::make_zip({
        {"MOD.JSON", text("{\"id\":\"upper\"}")},
        {"empty.bin", {}},
        {"mod_binary.bin", zip_fixtures::sample_bytes(4000, 1), Method::Deflate},
        {"mod_syms.bin", zip_fixtures::sample_bytes(4000, 2), Method::Zstandard},
        {"broken.bin", text("will not match its crc")},
        {"assets/", {}},
        {"Vexil.Json", text("{}")},
    });
    // Changed after the package is built, so the member is still listed and fails just when its
    // data is checked.
    zip_fixtures::set_crc(zip, "broken.bin", 7);
    return zip;
}

// The same answers whether the package is a file or a block of memory.
void expect_package_answers(ZipModFileHandle& handle) {
    bool exists = true;
    // Reads match names by exact case: "mod.json" is absent although "MOD.JSON" is there.
    EXPECT_TRUE(handle.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(handle.file_exists("mod.json"));
    EXPECT_EQ(handle.read_file("MOD.JSON", exists), text("{\"id\":\"upper\"}"));
    EXPECT_TRUE(exists);

    // Preset to false, as an empty file has to turn it true while giving back no bytes.
    exists = false;
    EXPECT_TRUE(handle.read_file("empty.bin", exists).empty());
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle.file_exists("empty.bin"));

    // The comparison works because sample_bytes gives the same bytes for the same arguments.
    EXPECT_EQ(handle.read_file("mod_binary.bin", exists), zip_fixtures::sample_bytes(4000, 1));
    EXPECT_TRUE(exists);
    EXPECT_EQ(handle.read_file("mod_syms.bin", exists), zip_fixtures::sample_bytes(4000, 2));
    EXPECT_TRUE(exists);

    // A member that fails to extract reads exactly like a missing one.
    EXPECT_TRUE(handle.file_exists("broken.bin"));
    EXPECT_TRUE(handle.read_file("broken.bin", exists).empty());
    EXPECT_FALSE(exists);

    // The entry is in the package, but a folder does not count as a file.
    EXPECT_FALSE(handle.file_exists("assets/"));
    EXPECT_TRUE(handle.read_file("assets/", exists).empty());
    EXPECT_FALSE(exists);

    // What installation uses: listing, look-up without regard to case, streamed extraction.
    const archive::ZipReader& reader = handle.archive();
    // The listing counts all seven entries, the folder and the broken member included.
    EXPECT_EQ(reader.entry_count(), 7u);
    std::optional<std::size_t> marker = reader.find_case_insensitive("vexil.json");
    ASSERT_TRUE(marker.has_value());
    Bytes streamed;
    EXPECT_EQ(reader.extract(*marker,
                             [&](std::uint64_t, const std::uint8_t* p, std::size_t n) {
                                 streamed.insert(streamed.end(), p, p + n);
                                 // Returning the full count tells the reader that the whole piece
                                 // was taken, so extraction goes on.
                                 return n;
                             }),
              archive::ExtractError::None);
    EXPECT_EQ(streamed, text("{}"));
}

TEST_F(ModFileHandleTest, ZipPackageFromAFile) {
    zip_fixtures::write_file(base / "m.kzp", package());
    ModOpeningError error = ModOpeningError::DoesNotExist;
    ZipModFileHandle handle(base / "m.kzp", error);
    ASSERT_EQ(error, ModOpeningError::Good);
    expect_package_answers(handle);
}

TEST_F(ModFileHandleTest, ZipPackageFromMemory) {
    // Kept in a local declared before the handle, so the block outlives any read from it.
    Bytes zip = package();
    ModOpeningError error = ModOpeningError::DoesNotExist;
    ZipModFileHandle handle(zip.data(), zip.size(), error);
    ASSERT_EQ(error, ModOpeningError::Good);
    expect_package_answers(handle);
}

TEST_F(ModFileHandleTest, ZipOpeningErrors) {
    // The end record of a zip takes at least 22 bytes, so 21 cannot hold one; the 500 bytes of
    // text are long enough but contain no such record.
    zip_fixtures::write_file(base / "short.kzp", Bytes(21, 'x'));
    zip_fixtures::write_file(base / "empty.kzp", {});
    zip_fixtures::write_file(base / "text.kzp", text(std::string(500, 'y')));
    fs::create_directories(base / "folder.kzp");
    struct Case {
        const char* name;
        ModOpeningError expected;
    };
    // InvalidZip is for a file that can be read but is no package; FileError is for a path that
    // gives no readable file, such as a missing name or a folder.
    for (const Case& c :
         {Case{"short.kzp", ModOpeningError::InvalidZip}, Case{"empty.kzp", ModOpeningError::InvalidZip},
          Case{"text.kzp", ModOpeningError::InvalidZip}, Case{"missing.kzp", ModOpeningError::FileError},
          Case{"folder.kzp", ModOpeningError::FileError}}) {
        ModOpeningError error = ModOpeningError::Good;
        ZipModFileHandle handle(base / c.name, error);
        EXPECT_EQ(error, c.expected) << c.name;
    }

    Bytes short_block(21, 0);
    ModOpeningError error = ModOpeningError::Good;
    ZipModFileHandle from_memory(short_block.data(), short_block.size(), error);
    EXPECT_EQ(error, ModOpeningError::InvalidZip);
    ZipModFileHandle from_null(nullptr, 0, error);
    EXPECT_EQ(error, ModOpeningError::InvalidZip);
}

TEST_F(ModFileHandleTest, FolderPackage) {
    fs::path mod = base / "mod";
    fs::create_directories(mod / "sub");
    zip_fixtures::write_file(mod / "mod.json", text("{}"));
    zip_fixtures::write_file(mod / "empty.bin", {});
    zip_fixtures::write_file(base / "outside.bin", text("secret"));
    // Two ways out of the mod folder: a link to a file beside it, and a link to its parent that
    // makes "up/outside.bin" a path to the same file.
    fs::create_symlink(base / "outside.bin", mod / "link.bin");
    fs::create_directory_symlink(base, mod / "up");
    ASSERT_EQ(::mkfifo((mod / "pipe.bin").c_str(), 0600), 0);

    ModOpeningError error = ModOpeningError::DoesNotExist;
    LooseModFileHandle handle(mod, error);
    ASSERT_EQ(error, ModOpeningError::Good);

    bool exists = false;
    EXPECT_EQ(handle.read_file("mod.json", exists), text("{}"));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle.read_file("empty.bin", exists).empty());
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle.file_exists("empty.bin"));

    // A pipe nobody writes to is refused, not waited on.
    const test_support::Watchdog watchdog("reads of names that are no regular file");
    // Besides the links and the pipe, the names try a folder, a step up with "..", a missing file
    // and an absolute path. The last matters because joining a folder with an absolute path by
    // std::filesystem drops the folder.
    for (const std::string& name :
         std::vector<std::string>{"sub", "link.bin", "up/outside.bin", "../outside.bin", "missing.bin", "pipe.bin",
                                  (base / "outside.bin").string()}) {
        exists = true;
        EXPECT_TRUE(handle.read_file(name, exists).empty()) << name;
        EXPECT_FALSE(exists) << name;
        EXPECT_FALSE(handle.file_exists(name)) << name;
    }
}

TEST_F(ModFileHandleTest, FolderOpeningErrors) {
    zip_fixtures::write_file(base / "file.kzp", text("not a folder"));
    fs::create_directories(base / "real");
    // The target is a real folder, yet the handle refuses to open it through a link.
    fs::create_directory_symlink(base / "real", base / "linked");
    struct Case {
        const char* name;
        ModOpeningError expected;
    };
    for (const Case& c :
         {Case{"file.kzp", ModOpeningError::NotModFileOrFolder}, Case{"linked", ModOpeningError::NotModFileOrFolder},
          Case{"missing", ModOpeningError::FileError}, Case{"real", ModOpeningError::Good}}) {
        ModOpeningError error = ModOpeningError::DoesNotExist;
        LooseModFileHandle handle(base / c.name, error);
        EXPECT_EQ(error, c.expected) << c.name;
    }
}

} // namespace

namespace {

// A file larger than the limit is not read at all, in a package or a folder alike; the limit
// counts the decoded size, not the stored one, which file_size gives unread.
TEST_F(ModFileHandleTest, SizeLimitOfAWholeFileRead) {
    const Bytes data = zip_fixtures::sample_bytes(5000, 3, 0.0);
    zip_fixtures::write_zip(base / "m.kzp", {{"data.bin", data, Method::Deflate}, {"z.bin", data, Method::Zstandard}});
    fs::create_directories(base / "folder");
    zip_fixtures::write_file(base / "folder" / "data.bin", data);
    zip_fixtures::write_file(base / "folder" / "z.bin", data);

    ModOpeningError error = ModOpeningError::DoesNotExist;
    ZipModFileHandle zip(base / "m.kzp", error);
    ASSERT_EQ(error, ModOpeningError::Good);
    LooseModFileHandle folder(base / "folder", error);
    ASSERT_EQ(error, ModOpeningError::Good);

    // Used through the base class, so that both kinds are held to the same answers.
    for (tavric::mods::ModFileHandle* handle :
         {static_cast<tavric::mods::ModFileHandle*>(&zip), static_cast<tavric::mods::ModFileHandle*>(&folder)}) {
        for (const char* name : {"data.bin", "z.bin"}) {
            bool exists = false;
            // The limit is inclusive: 5000 bytes pass a limit of 5000, and a limit of 4999 gives
            // no bytes at all, not a shortened file.
            EXPECT_EQ(handle->read_file(name, exists, data.size()), data) << name;
            EXPECT_TRUE(exists) << name;
            EXPECT_TRUE(handle->read_file(name, exists, data.size() - 1).empty()) << name;
            EXPECT_FALSE(exists) << name;
            EXPECT_TRUE(handle->file_exists(name)) << name;
            // What tells a file past the limit from a missing one, read or not.
            EXPECT_EQ(handle->file_size(name), std::optional<std::uint64_t>(data.size())) << name;
        }
        EXPECT_EQ(handle->file_size("missing.bin"), std::nullopt);
    }
}

} // namespace

namespace {

// A package cut short on disk while its handle is open (as a new version copied over it does):
// every member read fails alone, and the process goes on, where a read through a mapping of the
// old size would have ended it.
TEST_F(ModFileHandleTest, APackageCutShortWhileOpenFailsEachRead) {
    // Stored, Deflate and Zstandard data are mixed, as each is read in its own way. The empty
    // member has no data to lose but must fail too, its header lying past either cut.
    const Bytes zip = zip_fixtures::make_zip({
        {"mod.json", text("{\"id\":\"cut\"}")},
        {"mod_binary.bin", zip_fixtures::sample_bytes(200000, 3)},
        {"mod_syms.bin", zip_fixtures::sample_bytes(200000, 4), Method::Deflate},
        {"thumb.png", zip_fixtures::sample_bytes(200000, 5), Method::Zstandard},
        {"empty.bin", {}},
    });
    // Cut to nothing, and inside the first member's data (its header and name take 38 bytes).
    for (const std::size_t cut : {std::size_t{0}, std::size_t{45}}) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
        // Each round has its own file, so the second starts from a whole package.
        const fs::path path = base / ("cut" + std::to_string(cut) + ".zip");
        zip_fixtures::write_file(path, zip);
        ModOpeningError error = ModOpeningError::Good;
        ZipModFileHandle handle(path, error);
        ASSERT_EQ(error, ModOpeningError::Good);
        // Cut only after the handle has opened: the member list is already known, so the look-ups
        // below still find each name and the failure comes from reading the data.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);

        for (const std::string name : {"mod.json", "mod_binary.bin", "mod_syms.bin", "thumb.png", "empty.bin"}) {
            SCOPED_TRACE(name);
            bool exists = true;
            EXPECT_TRUE(handle.read_file(name, exists).empty());
            EXPECT_FALSE(exists);
            // The installer's form of a read: extraction through a callback.
            const archive::ExtractError result =
                handle.archive().extract(*handle.archive().find(name),
                                         [](std::uint64_t, const std::uint8_t*, std::size_t count) { return count; });
            // The callback accepts every piece, so an error here comes from the package and not
            // from the receiver.
            EXPECT_NE(result, archive::ExtractError::None);
        }
    }
}

} // namespace
