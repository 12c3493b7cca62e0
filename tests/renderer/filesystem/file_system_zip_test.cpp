/*
 * Builds zip archives in memory, writes them to a temporary folder and reads them back through
 * Vexil::FileSystemZip. Damaged archives are made by patching the bytes between building and
 * opening, so a test can tell a member dropped on opening from one that is listed but fails to
 * load. Other tests open Vexil::MappedFile directly, or change the file on disk under an open
 * pack. Opening reports failure with a null pointer or false, and the fixture's load() passes the
 * result of a read through its last parameter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "temp_folder.h"
#include "vexil/file_system.h"
#include "vexil/mapped_file.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using zip_fixtures::Bytes;
using zip_fixtures::Member;
using zip_fixtures::Method;
using zip_fixtures::text;

namespace {

class FileSystemZipTest : public ::testing::Test {
protected:
    // Writes the archive under a fresh numbered name, so a second call in one test never
    // overwrites a pack that is still open. Returns null when the archive is refused, hence the
    // ASSERT_NE after most calls.
    std::unique_ptr<Vexil::FileSystemZip> open(const Bytes& zip, const std::string& base = "") {
        fs::path path = folder / ("pack" + std::to_string(count++) + ".qpz");
        zip_fixtures::write_file(path, zip);
        return Vexil::FileSystemZip::create(path, base);
    }

    // Sizes the buffer from getSize() before loading. A member the pack does not know has size 0,
    // so the result is then empty and `ok` tells whether the load succeeded.
    static Bytes load(Vexil::FileSystem& fs, const std::string& path, bool& ok) {
        Bytes out(fs.getSize(path));
        ok = fs.load(path, out.data(), out.size());
        return out;
    }

    // Gathers the names without regard to order; a set also hides a name that is reported twice.
    static std::set<std::string> walk(Vexil::FileSystem& fs) {
        std::set<std::string> names;
        for (auto it = fs.begin(); !it->equals(*fs.end()); it->increment()) {
            names.insert(it->value());
        }
        return names;
    }

    // Declared ahead of `folder`, which refers to its path from initialisation on.
    test_support::TempFolder temp{"fs_zip"};
    const fs::path& folder = temp.path();
    int count = 0;
};

TEST_F(FileSystemZipTest, ReadsEveryMethodAndNormalisesNames) {
    Bytes big = zip_fixtures::sample_bytes(100000, 5);
    // Covers a backslash in a name, the three storage methods, an empty member and a folder entry,
    // which ends in a slash and is not listed as a file.
    auto pack = open(zip_fixtures::make_zip({
        {"textures\\a.dds", text("backslash")},
        {"d.bin", big, Method::Deflate},
        {"z.bin", big, Method::Zstandard},
        {"empty.png", {}},
        {"sub/", {}},
        {"odd.bin", text("plain"), Method::Stored},
    }));
    ASSERT_NE(pack, nullptr);
    bool ok = false;
    EXPECT_EQ(load(*pack, "textures/a.dds", ok), text("backslash"));
    EXPECT_TRUE(ok);
    // Names are converted when the archive is read, not when they are looked up, so the spelling
    // with the backslash finds nothing.
    EXPECT_FALSE(pack->exists("textures\\a.dds"));
    EXPECT_EQ(load(*pack, "d.bin", ok), big);
    EXPECT_TRUE(ok);
    EXPECT_EQ(load(*pack, "z.bin", ok), big);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(pack->exists("empty.png"));
    // Size 0 alone does not tell an empty member from a missing one; exists() does.
    EXPECT_EQ(pack->getSize("empty.png"), 0u);
    EXPECT_FALSE(pack->exists(""));
    EXPECT_FALSE(pack->exists("sub/"));
    // The text comes back unchanged, without resolving the parent step or checking that the member
    // exists, unlike the folder version.
    EXPECT_EQ(pack->makeCanonical("a\\b/../c"), "a\\b/../c");
    EXPECT_EQ(walk(*pack), (std::set<std::string>{"textures/a.dds", "d.bin", "z.bin", "empty.png", "odd.bin"}));
    EXPECT_TRUE(pack->end() == pack->end());
}

TEST_F(FileSystemZipTest, LoadsAWholeMemberInOneCall) {
    Bytes big = zip_fixtures::sample_bytes(70000, 3);
    auto pack = open(zip_fixtures::make_zip({
        {"textures\\a.dds", text("backslash")},
        {"d.bin", big, Method::Deflate},
        {"empty.png", {}},
    }));
    ASSERT_NE(pack, nullptr);
    // Starts with four unrelated bytes, since loadWhole() must replace both size and contents:
    // first 70000 bytes, then only 9.
    Bytes bytes(4, 0xEE);
    EXPECT_TRUE(pack->loadWhole("d.bin", bytes));
    EXPECT_EQ(bytes, big);
    EXPECT_TRUE(pack->loadWhole("textures/a.dds", bytes));
    EXPECT_EQ(bytes, text("backslash"));
    // An empty member is refused just like a missing one, although exists() accepts it.
    for (const char* path : {"empty.png", "missing.png", "textures\\a.dds", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(pack->loadWhole(path, bytes));
    }
}

TEST_F(FileSystemZipTest, BaseDirectoryLimitsAndStripsNames) {
    // The base is given without a slash. "packs/a.png" begins with the same four letters, so the
    // match has to end at a folder boundary.
    auto pack = open(zip_fixtures::make_zip({
                         {"pack/a.png", text("a")},
                         {"packs/a.png", text("wrong")},
                         {"other/b.png", text("b")},
                     }),
                     "pack");
    ASSERT_NE(pack, nullptr);
    bool ok = false;
    EXPECT_EQ(load(*pack, "a.png", ok), text("a"));
    EXPECT_TRUE(ok);
    // Once the base is stripped, the full name from the archive is no longer valid.
    EXPECT_FALSE(pack->exists("pack/a.png"));
    EXPECT_FALSE(pack->exists("packs/a.png"));
    EXPECT_FALSE(pack->exists("other/b.png"));
    EXPECT_EQ(walk(*pack), (std::set<std::string>{"a.png"}));
}

TEST_F(FileSystemZipTest, LaterDuplicateWinsAndForeignMethodsAreAbsent) {
    Bytes zip = zip_fixtures::make_zip({{"a.png", text("first")}, {"b.png", text("later")}, {"c.png", text("12")}});
    // Gives the archive two members called a.png, the second holding "later".
    zip_fixtures::rename(zip, "b.png", "a.png");
    zip_fixtures::set_method(zip, "c.png", 12);
    auto pack = open(zip);
    ASSERT_NE(pack, nullptr);
    bool ok = false;
    EXPECT_EQ(load(*pack, "a.png", ok), text("later"));
    EXPECT_TRUE(ok);
    // A member with a method the pack does not read is left out altogether instead of being listed
    // and failing on load.
    EXPECT_FALSE(pack->exists("c.png"));
    EXPECT_EQ(pack->getSize("c.png"), 0u);
}

TEST_F(FileSystemZipTest, DamagedMembersFailAlone) {
    Bytes big = zip_fixtures::sample_bytes(5000, 9);
    Bytes zip = zip_fixtures::make_zip({
        {"header.png", text("header")},
        {"short_deflate.png", big, Method::Deflate},
        {"short_zstd.png", big, Method::Zstandard},
        {"crc.png", text("crc")},
        {"huge.png", text("tiny"), Method::Deflate},
        {"good.png", text("good")},
    });
    // Inverts one byte at the member's local offset. The archive still opens, and the damage shows
    // only when this member is loaded.
    zip[zip_fixtures::find_member(zip, "header.png").local + 1] ^= 0xFF;
    // Declares one byte more than the 5000 the data unpacks to, so the output falls short and the
    // load must fail rather than leave the last byte unset.
    zip_fixtures::set_uncompressed_size(zip, "short_deflate.png", 5001);
    zip_fixtures::set_uncompressed_size(zip, "short_zstd.png", 5001);
    zip_fixtures::set_crc(zip, "crc.png", 0);
    zip_fixtures::set_uncompressed_size(zip, "huge.png", 0xFFFFFFF0);
    auto pack = open(zip);
    ASSERT_NE(pack, nullptr);
    for (const char* name : {"header.png", "short_deflate.png", "short_zstd.png", "crc.png"}) {
        // Starts as the wrong answer, so the check depends on what the load reports.
        bool ok = true;
        load(*pack, name, ok);
        EXPECT_FALSE(ok) << name;
    }
    EXPECT_FALSE(pack->exists("huge.png")); // a size it cannot have is never handed to callers
    bool ok = false;
    EXPECT_EQ(load(*pack, "good.png", ok), text("good"));
    EXPECT_TRUE(ok);
}

TEST_F(FileSystemZipTest, TooSmallABufferWritesNothing) {
    auto pack = open(zip_fixtures::make_zip({{"a.png", text("abcdef"), Method::Deflate}}));
    ASSERT_NE(pack, nullptr);
    // One byte less than the six of "abcdef". The fill value shows that the size is checked before
    // any output is written.
    Bytes out(5, 0x55);
    EXPECT_FALSE(pack->load("a.png", out.data(), out.size()));
    EXPECT_EQ(out, Bytes(5, 0x55));
}

TEST_F(FileSystemZipTest, UnmappableOrDamagedArchivesAreNotCreated) {
    fs::path empty = folder / "empty.qpz";
    zip_fixtures::write_file(empty, {});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Vexil::FileSystemZip::create(empty, ""), nullptr);
    // 22 is EINVAL, which POSIX mmap gives for a length of zero.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CreateFileMappingW failed with error 22.\n");

    fs::path missing = folder / "missing.qpz";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Vexil::FileSystemZip::create(missing, ""), nullptr);
    // 2 is ENOENT, so a missing file is reported at the opening step, with its path.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "CreateFileW for " + missing.string() + " failed with error 2.\n");

    ::testing::internal::CaptureStderr();
    // This file can be mapped but holds no archive: the result is null, without a message.
    EXPECT_EQ(open(text("this is not a zip archive at all")), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A pack or package name may be a named pipe: opening it must fail at once instead of waiting
// for a writer. The watchdog opens the writing end, which frees a blocked open, and the test
// fails if it had to.
TEST_F(FileSystemZipTest, APipeOrAFolderIsRefusedWithoutWaiting) {
    fs::path pipe = folder / "pipe.qpz";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(folder / "dir.qpz");

    std::atomic<bool> done{false};
    std::atomic<bool> watchdog_fired{false};
    std::thread watchdog([&] {
        // 200 waits of 50 ms give the open about ten seconds; `done` ends the loop early.
        for (int i = 0; i < 200 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            watchdog_fired = true;
            int fd = ::open(pipe.c_str(), O_WRONLY);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    });
    Vexil::MappedFile file;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(file.open(pipe));
    // Must be set before the join, or the watchdog would run its full time and then fire.
    done = true;
    watchdog.join();
    EXPECT_FALSE(watchdog_fired) << "opening a named pipe waited for a writer";
    EXPECT_FALSE(file.open(folder / "dir.qpz"));
    ::testing::internal::GetCapturedStderr();
    // Two failed opens in a row leave the object without a mapping.
    EXPECT_EQ(file.data(), nullptr);
}

TEST_F(FileSystemZipTest, MappedFileSeesTheWholeFile) {
    Bytes bytes = zip_fixtures::sample_bytes(10000, 3);
    zip_fixtures::write_file(folder / "f.bin", bytes);
    Vexil::MappedFile file;
    ASSERT_TRUE(file.open(folder / "f.bin"));
    ASSERT_EQ(file.size(), bytes.size());
    // The size was asserted above, so this comparison stays inside the mapping.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.data()));
    file.close();
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
}

} // namespace

namespace {

// A pack changed on disk while it is open: cut short, or a new, shorter version copied over it as
// `cp` does (truncate, then write). Every member then fails to load, each alone; a read through a
// mapping of the old size would have ended the process instead.
TEST_F(FileSystemZipTest, APackChangedOnDiskWhileOpenFailsEachReadAndTheProcessGoesOn) {
    const Bytes image = zip_fixtures::sample_bytes(300000, 11);
    const Bytes pack = zip_fixtures::make_zip({
        {"vexil.json", text("{\"configuration\":{}}")},
        {"a.dds", image},
        {"b.png", image, Method::Deflate},
        {"c.dds", image, Method::Zstandard},
        {"empty.png", {}},
    });
    const Bytes newVersion = zip_fixtures::make_zip({{"other.png", zip_fixtures::sample_bytes(5000, 12)}});
    struct Row {
        const char* what;
        Bytes contents; // what the file holds after the change
    };
    const Row rows[] = {
        {"cut to nothing", {}},
        {"cut inside the first member's data", Bytes(pack.begin(), pack.begin() + 45)},
        {"a shorter version copied over it", newVersion},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path path = folder / ("changed" + std::to_string(count++) + ".qpz");
        zip_fixtures::write_file(path, pack);
        auto fileSystem = Vexil::FileSystemZip::create(path, "");
        ASSERT_NE(fileSystem, nullptr);
        // Shortens the very file the pack was opened from. Deleting it and creating another would
        // leave the opened one intact and test nothing.
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        zip_fixtures::write_file(path, row.contents);

        for (const char* name : {"vexil.json", "a.dds", "b.png", "c.dds", "empty.png"}) {
            SCOPED_TRACE(name);
            std::vector<std::uint8_t> bytes;
            EXPECT_FALSE(fileSystem->loadWhole(name, bytes));
            // As large as the biggest member, so no load can fail for want of space.
            Bytes buffer(image.size());
            EXPECT_FALSE(fileSystem->load(name, buffer.data(), buffer.size()));
        }
    }
}

} // namespace
