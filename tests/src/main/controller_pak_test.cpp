#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavric/config_path.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavriciled/controller_pak.h"
#include "temp_folder.h"
#include "watchdog.h"

namespace fs = std::filesystem;
namespace rd = tavric::rdram;
using namespace tavriciled::pak;

namespace {

constexpr uint32_t handle = 0x80100000;
constexpr uint32_t stack = 0x80200000; // sp; stack arguments at +0x10..
constexpr uint32_t name_addr = 0x80100100;
constexpr uint32_t ext_addr = 0x80100120;
constexpr uint32_t out_addr = 0x80100130;
constexpr uint32_t buffer = 0x80110000;
constexpr uint16_t company = 0x3459;
constexpr uint32_t game = 0x4E4B5445;

class ControllerPak : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rdram = tavric::allocate_rdram(); }
    static void TearDownTestSuite() { tavric::free_rdram(rdram); }

    void SetUp() override {
        set_saves_folder_provider([this] { return folder_ / "saves"; });
        paks().forget_loaded_images();
        tavric_init_context(&ctx);
        ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(stack)));
        const uint8_t name[16] = {'S', 'A', 'V', 'E', 0};
        const uint8_t ext[4] = {'A', 0, 0, 0};
        rd::copy_to_rdram(rdram, name_addr, name, 16);
        rd::copy_to_rdram(rdram, ext_addr, ext, 4);
    }

    int32_t result() const { return static_cast<int32_t>(ctx.r2); }
    void args(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx.r4 = a0;
        ctx.r5 = a1;
        ctx.r6 = a2;
        ctx.r7 = a3;
    }
    void stack_words(uint32_t s10, uint32_t s14 = 0, uint32_t s18 = 0) {
        rd::write_u32(rdram, stack + 0x10, s10);
        rd::write_u32(rdram, stack + 0x14, s14);
        rd::write_u32(rdram, stack + 0x18, s18);
    }
    int32_t init() {
        args(0x80300000, handle, 0);
        pfs_init_pak(rdram, &ctx);
        return result();
    }
    int32_t allocate(uint32_t size, uint32_t game_code = game) {
        args(handle, company, game_code, name_addr);
        stack_words(ext_addr, size, out_addr);
        pfs_allocate_file(rdram, &ctx);
        return result();
    }
    int32_t read_write(bool write, uint32_t file, int32_t offset, int32_t size) {
        args(handle, file, write ? 1 : 0, static_cast<uint32_t>(offset));
        stack_words(static_cast<uint32_t>(size), buffer);
        pfs_read_write_file(rdram, &ctx);
        return result();
    }
    uint32_t free_bytes() {
        args(handle, out_addr);
        pfs_free_blocks(rdram, &ctx);
        return rd::read_u32(rdram, out_addr);
    }
    fs::path pak_file() const { return folder_ / "saves" / "controllerpak_1.mpk"; }

    // Writes a pak file of `banks` banks holding one file of `pages` pages (made through a PakSet
    // of its own, so the on-disk layout is the real one).
    void write_multibank_file(int banks, size_t pages) {
        Pak pak;
        PakSet::format(pak, 0);
        // Grow the fresh one-bank image to `banks` banks by hand.
        Pak big;
        big.banks = banks;
        big.image.assign(static_cast<size_t>(banks) * bank_size, 0);
        std::copy(pak.image.begin(), pak.image.begin() + 0x100, big.image.begin());
        big.image[0x3A] = static_cast<uint8_t>(banks);
        // Keep the ID checksums right for the new bank count.
        for (uint32_t at : {0x20u, 0x60u, 0x80u, 0xC0u}) {
            big.image[at + 0x1A] = static_cast<uint8_t>(banks);
            const uint16_t sum = PakSet::id_checksum(&big.image[at]);
            big.image[at + 0x1C] = static_cast<uint8_t>(sum >> 8);
            big.image[at + 0x1D] = static_cast<uint8_t>(sum);
            const uint16_t inv = static_cast<uint16_t>(0xFFF2 - sum);
            big.image[at + 0x1E] = static_cast<uint8_t>(inv >> 8);
            big.image[at + 0x1F] = static_cast<uint8_t>(inv);
        }
        for (uint16_t page : PakSet::data_pages(big)) {
            const uint32_t at = (1 + (page >> 8)) * page_size + (page & 0xFF) * 2;
            big.image[at] = 0;
            big.image[at + 1] = 3;
        }
        const auto chain = PakSet::allocate_pages(big, pages);
        ASSERT_EQ(chain.size(), pages);
        for (size_t i = 0; i < chain.size(); ++i) {
            big.image[PakSet::page_offset(chain[i])] = static_cast<uint8_t>(i + 1);
        }
        const uint32_t entry = PakSet::entry_offset(big, 0);
        big.image[entry + 0] = 0x4E;
        big.image[entry + 1] = 0x4B;
        big.image[entry + 2] = 0x54;
        big.image[entry + 3] = 0x45;
        big.image[entry + 4] = 0x34;
        big.image[entry + 5] = 0x59;
        big.image[entry + 6] = static_cast<uint8_t>(chain[0] >> 8);
        big.image[entry + 7] = static_cast<uint8_t>(chain[0]);
        fs::create_directories(pak_file().parent_path());
        std::ofstream(pak_file(), std::ios::binary)
            .write(reinterpret_cast<const char*>(big.image.data()), static_cast<std::streamsize>(big.image.size()));
    }

    [[noreturn]] void play_on_an_unsaveable_pak(const struct UnsaveablePak& c);

public:
    // For a death test's child, which runs outside the fixture's protected scope.
    int32_t init_for_child() { return init(); }
    int32_t allocate_for_child(uint32_t size) { return allocate(size); }

protected:
    static uint8_t* rdram;
    CpuContext ctx{};
    test_support::TempFolder temp_{"pak"};
    const fs::path& folder_ = temp_.path();
};

// The user and group of unprivileged processes.
constexpr uid_t nobody = 65534;

uint8_t* ControllerPak::rdram = nullptr;

} // namespace

TEST_F(ControllerPak, FreshPakIsEmptyAndNotWrittenUntilAChange) {
    EXPECT_EQ(init(), ok);
    EXPECT_FALSE(fs::exists(pak_file()));
    EXPECT_EQ(free_bytes(), 123u * 256u);
    // The handle carries the ID block of port 0: serial, checksum 0x73A8 and its inverse 0x8C4A.
    uint8_t id[32];
    rd::copy_from_rdram(id, rdram, handle + 0x0C, 32);
    EXPECT_EQ((id[4] << 24) | (id[5] << 16) | (id[6] << 8) | id[7], 0x52A92000);
    EXPECT_EQ((id[0x1C] << 8) | id[0x1D], 0x73A8);
    EXPECT_EQ((id[0x1E] << 8) | id[0x1F], 0x8C4A);
    EXPECT_EQ(rd::read_u32(rdram, handle + 0x60), 5u);  // first data page
    EXPECT_EQ(rd::read_u32(rdram, handle + 0x5C), 24u); // directory position
    EXPECT_EQ(rd::read_u8(rdram, handle + 0x64), 1u);   // banks
}

TEST_F(ControllerPak, PortsWithoutAPak) {
    for (uint32_t port : {1u, 2u, 3u}) {
        args(0, handle, port);
        pfs_init_pak(rdram, &ctx);
        EXPECT_EQ(result(), no_pak) << port;
    }
    args(0, out_addr);
    pfs_is_plug(rdram, &ctx);
    EXPECT_EQ(rd::read_u8(rdram, out_addr), 0x01u);
}

TEST_F(ControllerPak, FilesTakeWholePages) {
    ASSERT_EQ(init(), ok);
    struct Case {
        uint32_t size;
        uint32_t pages;
    };
    const Case cases[] = {{33, 1}, {256, 1}, {257, 2}};
    uint32_t used = 0;
    uint32_t code = game;
    for (const Case& c : cases) {
        ASSERT_EQ(allocate(c.size, code++), ok) << c.size;
        used += c.pages;
        EXPECT_EQ(free_bytes(), (123 - used) * 256) << c.size;
    }
    EXPECT_EQ(allocate(10, game), file_exists);
    EXPECT_EQ(allocate(0, 0x1234), invalid_argument);
    EXPECT_EQ(allocate(123 * 256, 0x1235), not_enough_pages);
    // A file-number pointer that is not a word address is refused before anything is created.
    const uint32_t free_before = free_bytes();
    args(handle, company, 0x1236, name_addr);
    stack_words(ext_addr, 64, out_addr + 2);
    pfs_allocate_file(rdram, &ctx);
    EXPECT_EQ(result(), invalid_argument);
    EXPECT_EQ(free_bytes(), free_before);
}

TEST_F(ControllerPak, AllocateWriteReadDeleteRoundTrip) {
    ASSERT_EQ(init(), ok);
    ASSERT_EQ(allocate(512), ok);
    const uint32_t file = rd::read_u32(rdram, out_addr);
    for (uint32_t i = 0; i < 512; ++i) {
        rd::write_u8(rdram, buffer + i, static_cast<uint8_t>(i * 7));
    }
    ASSERT_EQ(read_write(true, file, 0, 512), ok);
    ASSERT_TRUE(fs::exists(pak_file()));
    EXPECT_EQ(fs::file_size(pak_file()), bank_size);

    // A new run reads the file back.
    paks().forget_loaded_images();
    ASSERT_EQ(init(), ok);
    for (uint32_t i = 0; i < 512; ++i) {
        rd::write_u8(rdram, buffer + i, 0);
    }
    ASSERT_EQ(read_write(false, file, 256, 256), ok);
    EXPECT_EQ(rd::read_u8(rdram, buffer + 1), static_cast<uint8_t>(257 * 7));

    args(handle, file, out_addr);
    pfs_file_state(rdram, &ctx);
    EXPECT_EQ(result(), ok);
    EXPECT_EQ(rd::read_u32(rdram, out_addr), 512u);
    EXPECT_EQ(rd::read_u32(rdram, out_addr + 4), game);
    EXPECT_EQ(rd::read_u16(rdram, out_addr + 8), company);

    args(handle, company, game, name_addr);
    stack_words(ext_addr, out_addr + 0x40);
    pfs_find_file(rdram, &ctx);
    EXPECT_EQ(result(), ok);
    EXPECT_EQ(rd::read_u32(rdram, out_addr + 0x40), file);

    args(handle, company, game, name_addr);
    stack_words(ext_addr);
    pfs_delete_file(rdram, &ctx);
    EXPECT_EQ(result(), ok);
    EXPECT_EQ(free_bytes(), 123u * 256u);
    args(handle, company, game, name_addr);
    stack_words(ext_addr, out_addr);
    pfs_find_file(rdram, &ctx);
    EXPECT_EQ(result(), invalid_argument);
}

TEST_F(ControllerPak, ReadWriteBounds) {
    ASSERT_EQ(init(), ok);
    ASSERT_EQ(allocate(256), ok);
    const uint32_t file = rd::read_u32(rdram, out_addr);
    struct Case {
        int32_t offset, size, status;
    };
    const Case cases[] = {
        {16, 32, invalid_argument}, // not a multiple of 32
        {0, 256, ok},
        {0, 288, invalid_argument}, // past the file
        {-32, 32, invalid_argument},
        {0, 0, ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_write(false, file, c.offset, c.size), c.status) << c.offset << "+" << c.size;
    }
    EXPECT_EQ(read_write(false, 16, 0, 32), invalid_argument);
    EXPECT_EQ(read_write(false, 3, 0, 32), invalid_argument); // entry not in use
    // A buffer outside game memory is refused, not written through.
    args(handle, file, 0, 0);
    stack_words(32, 0xA0000000);
    pfs_read_write_file(rdram, &ctx);
    EXPECT_EQ(result(), invalid_argument);
}

TEST_F(ControllerPak, MultiBankImagesAreRepackedWhenTheirFilesFit) {
    write_multibank_file(4, 100);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(init(), ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pak] port 1: 4 bank(s) -> 1\n");
    EXPECT_EQ(fs::file_size(pak_file()), bank_size);
    EXPECT_EQ(free_bytes(), 23u * 256u);
    // The file's pages keep their order and contents.
    args(handle, 0, 0, 0);
    stack_words(256 * 100, buffer);
    pfs_read_write_file(rdram, &ctx);
    ASSERT_EQ(result(), ok);
    EXPECT_EQ(rd::read_u8(rdram, buffer + 0), 1u);
    EXPECT_EQ(rd::read_u8(rdram, buffer + 99 * 256), 100u);
}

TEST_F(ControllerPak, MultiBankImagesThatDoNotFitAreKept) {
    write_multibank_file(4, 200);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(init(), ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pak] port 1: its files don't fit in 1 bank(s), keeping 4\n");
    EXPECT_EQ(fs::file_size(pak_file()), 4u * bank_size);
    EXPECT_EQ(rd::read_u8(rdram, handle + 0x64), 4u);
}

TEST_F(ControllerPak, CyclicPageChainsTerminate) {
    Pak pak;
    PakSet::format(pak, 0);
    const auto pages = PakSet::allocate_pages(pak, 3);
    ASSERT_EQ(pages.size(), 3u);
    // Point the last page back at the first.
    const uint32_t at = 1 * page_size + (pages[2] & 0xFF) * 2;
    pak.image[at] = static_cast<uint8_t>(pages[0] >> 8);
    pak.image[at + 1] = static_cast<uint8_t>(pages[0]);
    EXPECT_EQ(PakSet::file_pages(pak, pages[0]).size(), 128u);
    // A chain into the reserved pages stops there.
    EXPECT_TRUE(PakSet::file_pages(pak, 2).empty());
}

TEST_F(ControllerPak, DamagedFilesAreKeptAsideAndReported) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> wrong_banks(bank_size, 0);
    {
        Pak pak;
        PakSet::format(pak, 0);
        wrong_banks = pak.image;
        wrong_banks[0x3A] = 2;
    }
    const Case cases[] = {
        {"wrong size", std::vector<uint8_t>(1000, 0xAA)},
        {"bank count", wrong_banks},
    };
    for (const Case& c : cases) {
        paks().forget_loaded_images();
        fs::remove_all(folder_);
        fs::create_directories(pak_file().parent_path());
        std::ofstream(pak_file(), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(init(), ok) << c.what;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("[pak]"), std::string::npos) << c.what;
        EXPECT_EQ(free_bytes(), 123u * 256u) << c.what;
        // The damaged file is kept, byte for byte, beside the fresh one.
        auto aside = pak_file();
        aside += ".bad";
        ASSERT_TRUE(fs::exists(aside)) << c.what;
        EXPECT_EQ(fs::file_size(aside), c.bytes.size()) << c.what;
    }
}

// The ID block is the game's to check: a pak whose ID checksum is off is loaded as it is, the
// game reads its files, and nothing is copied aside or replaced.
TEST_F(ControllerPak, APakWithABrokenIdChecksumKeepsItsFiles) {
    ASSERT_EQ(init(), ok);
    ASSERT_EQ(allocate(256), ok);
    const uint32_t file = rd::read_u32(rdram, out_addr);
    for (uint32_t i = 0; i < 256; ++i) {
        rd::write_u8(rdram, buffer + i, static_cast<uint8_t>(i ^ 0x5A));
    }
    ASSERT_EQ(read_write(true, file, 0, 256), ok);
    std::vector<char> bytes;
    {
        std::ifstream in(pak_file(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(bytes.size(), bank_size);
    bytes[0x20 + 0x1D] ^= 0x40;
    std::ofstream(pak_file(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    paks().forget_loaded_images();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(init(), ok);
    for (uint32_t i = 0; i < 256; ++i) {
        rd::write_u8(rdram, buffer + i, 0);
    }
    EXPECT_EQ(read_write(false, file, 0, 256), ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(rd::read_u8(rdram, buffer + i), static_cast<uint8_t>(i ^ 0x5A)) << i;
    }
    EXPECT_EQ(free_bytes(), 122u * 256u);
    auto aside = pak_file();
    aside += ".bad";
    EXPECT_FALSE(fs::exists(aside));
    std::ifstream in(pak_file(), std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), bytes);
}

namespace {

// Starts the pak of port 1 and creates a file on it, as an ordinary user (root reads every file):
// exits 0 when the game was served, 3 when the user could not be changed.
[[noreturn]] void use_the_pak_as_an_ordinary_user(ControllerPak& test) {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        std::exit(3);
    }
    // The game is served from a fresh pak, and told that its new file could not be saved.
    const bool served = test.init_for_child() == ok && test.allocate_for_child(64) == no_pak;
    std::exit(served ? 0 : 1);
}

} // namespace

// A pak file that exists but cannot be read may hold the player's saves: the game gets a fresh
// pak for the run, the problem is reported, and nothing is written over the file.
TEST_F(ControllerPak, AnUnreadableFileIsNeverWrittenOver) {
    ASSERT_EQ(init(), ok);
    ASSERT_EQ(allocate(256), ok);
    paks().forget_loaded_images();
    std::vector<char> before;
    {
        std::ifstream in(pak_file(), std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::permissions(pak_file(), fs::perms::none);
    // The saves folder stays writable for the ordinary user, so only the program's care keeps the
    // file: a rename over it would succeed.
    for (const fs::path& folder : {folder_, pak_file().parent_path()}) {
        fs::permissions(folder, fs::perms::all);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        }
    }
    EXPECT_EXIT(use_the_pak_as_an_ordinary_user(*this), ::testing::ExitedWithCode(0),
                "\\[pak\\] .*controllerpak_1\\.mpk could not be read \\(.*\\); a fresh pak is used for this run and "
                "nothing is saved over the file\n"
                "(.|\n)*\\[pak\\] .*controllerpak_1\\.mpk could not be read at start; this run's changes are not saved "
                "over it\n");
    fs::permissions(pak_file(), fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(pak_file(), std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), before);
    auto temp = pak_file();
    temp += ".tmp";
    EXPECT_FALSE(fs::exists(temp));
}

// The pak's temporary name ("controllerpak_1.mpk.tmp") held by a FIFO nobody reads, a link to a
// file in another folder, or a folder: the save is written at once under a name of its own,
// nothing at the held name is opened or followed, and nothing is left beside the pak.
TEST_F(ControllerPak, ATemporaryNameHeldByAnotherFileDoesNotStopASave) {
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / "target.bin";
    enum class Holder { Fifo, Link, Folder };
    for (const Holder holder : {Holder::Fifo, Holder::Link, Holder::Folder}) {
        SCOPED_TRACE(static_cast<int>(holder));
        paks().forget_loaded_images();
        fs::remove_all(pak_file().parent_path());
        ASSERT_EQ(init(), ok);
        ASSERT_EQ(allocate(64), ok);
        const std::vector<char> old = [&] {
            std::ifstream in(pak_file(), std::ios::binary);
            return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
        }();
        test_support::write_text(target, "not the game's");
        auto temp = pak_file();
        temp += ".tmp";
        switch (holder) {
        case Holder::Fifo: ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); break;
        case Holder::Link: fs::create_symlink(target, temp); break;
        case Holder::Folder: fs::create_directories(temp / "blocker"); break;
        }
        {
            test_support::Watchdog watchdog("a pak save beside a held name", std::chrono::seconds(10));
            EXPECT_EQ(allocate(64, 0x99999999), ok);
        }
        std::ifstream again(pak_file(), std::ios::binary);
        const std::vector<char> now((std::istreambuf_iterator<char>(again)), {});
        EXPECT_EQ(now.size(), old.size());
        EXPECT_NE(now, old) << "the second file was saved";
        EXPECT_EQ(test_support::read_text(target), "not the game's");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(pak_file().parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"controllerpak_1.mpk", "controllerpak_1.mpk.tmp"}));
        EXPECT_EQ(fs::symlink_status(temp).type(), holder == Holder::Fifo   ? fs::file_type::fifo
                                                   : holder == Holder::Link ? fs::file_type::symlink
                                                                            : fs::file_type::directory);
    }
}

// A pak file too large to be a pak (8 GiB, sparse) is moved aside by a rename at once, never
// copied, and never over a file kept earlier; the next start finds nothing more to keep.
TEST_F(ControllerPak, AHugePakIsMovedAsideNotCopied) {
    fs::create_directories(pak_file().parent_path());
    {
        const int fd = ::open(pak_file().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
        ::close(fd);
    }
    auto earlier = pak_file();
    earlier += ".bad";
    test_support::write_text(earlier, "kept earlier");
    auto aside = pak_file();
    aside += ".bad1";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        paks().forget_loaded_images();
        ::testing::internal::CaptureStderr();
        {
            test_support::Watchdog watchdog("starting on an 8 GiB pak", std::chrono::seconds(10));
            ASSERT_EQ(init(), ok);
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (start == 0) {
            EXPECT_NE(err.find("kept as " + aside.string()), std::string::npos) << err;
        }
        EXPECT_EQ(free_bytes(), 123u * 256u);
        EXPECT_EQ(test_support::read_text(earlier), "kept earlier");
        EXPECT_EQ(fs::file_size(aside), std::uintmax_t{8} << 30);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(pak_file().parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"controllerpak_1.mpk.bad", "controllerpak_1.mpk.bad1"}));
    }
}

namespace {

// How a pak save is kept from reaching the disk.
struct UnsaveablePak {
    const char* what;
    // Whether the file's own contents can still be read (so the game sees its saved file).
    bool file_readable;
    // Run in the child as an ordinary user (root writes into read-only folders).
    bool ordinary_user;
    // A file-size limit in the child: every write past it fails as on a full disk.
    rlim_t file_size_limit;
    // Run in the parent on the saved pak file before the child starts.
    void (*arrange)(const fs::path& pak_file);
};

void make_unreadable(const fs::path& pak_file) {
    fs::permissions(pak_file, fs::perms::none);
    for (const fs::path& folder : {pak_file.parent_path().parent_path(), pak_file.parent_path()}) {
        fs::permissions(folder, fs::perms::all);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        }
    }
}

void make_folder_read_only(const fs::path& pak_file) {
    fs::permissions(pak_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(pak_file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
}

void leave_as_it_is(const fs::path&) {}

const UnsaveablePak unsaveable_paks[] = {
    {"an unreadable file", false, true, RLIM_INFINITY, make_unreadable},
    {"a read-only folder", true, true, RLIM_INFINITY, make_folder_read_only},
    {"a full file system", true, false, 4096, leave_as_it_is},
};

int reports_made = 0;
void count_report(const char*) { ++reports_made; }

std::vector<char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Plays on a pak whose saves cannot reach the disk, in a child process; exits 0 when every change
// was answered with status 1 and undone, and the failure was reported exactly once.
void ControllerPak::play_on_an_unsaveable_pak(const UnsaveablePak& c) {
    if (c.ordinary_user && ::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        std::exit(3);
    }
    if (c.file_size_limit != RLIM_INFINITY) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.file_size_limit, c.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::exit(4);
        }
    }
    tavric::set_error_handling_callbacks({count_report});
    const auto fail = [](int code, const char* why) {
        std::fprintf(stderr, "child: %s\n", why);
        std::exit(code);
    };
    if (init() != ok) {
        fail(10, "init");
    }
    const uint32_t free_before = free_bytes();
    // A new file: refused twice over, since the first attempt left nothing behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (allocate(64, 0x12345678) != no_pak) {
            fail(11, "allocate");
        }
    }
    if (free_bytes() != free_before) {
        fail(12, "the refused file kept its pages");
    }
    if (c.file_readable) {
        for (uint32_t i = 0; i < 256; ++i) {
            rd::write_u8(rdram, buffer + i, 0xEE);
        }
        if (read_write(true, 0, 0, 256) != no_pak) {
            fail(13, "write");
        }
        if (read_write(false, 0, 0, 256) != ok) {
            fail(14, "read");
        }
        for (uint32_t i = 0; i < 256; ++i) {
            if (rd::read_u8(rdram, buffer + i) != static_cast<uint8_t>(i * 3)) {
                fail(15, "the refused write stayed in memory");
            }
        }
        args(handle, company, game, name_addr);
        stack_words(ext_addr);
        pfs_delete_file(rdram, &ctx);
        if (result() != no_pak) {
            fail(16, "delete");
        }
        args(handle, company, game, name_addr);
        stack_words(ext_addr, out_addr);
        pfs_find_file(rdram, &ctx);
        if (result() != ok) {
            fail(17, "the refused delete removed the file in memory");
        }
    }
    std::exit(reports_made == 1 ? 0 : 20 + reports_made);
}

// A change that cannot be saved is answered with the status of a missing pak, so the game tells
// the player; it is reported once, and the player's file stays byte for byte as it was.
TEST_F(ControllerPak, ChangesThatCannotBeSavedAreRefusedAndReportedOnce) {
    for (const UnsaveablePak& c : unsaveable_paks) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        paks().forget_loaded_images();
        ASSERT_EQ(init(), ok);
        ASSERT_EQ(allocate(256), ok);
        ASSERT_EQ(rd::read_u32(rdram, out_addr), 0u);
        for (uint32_t i = 0; i < 256; ++i) {
            rd::write_u8(rdram, buffer + i, static_cast<uint8_t>(i * 3));
        }
        ASSERT_EQ(read_write(true, 0, 0, 256), ok);
        paks().forget_loaded_images();
        const std::vector<char> before = file_bytes(pak_file());
        ASSERT_EQ(before.size(), bank_size);
        c.arrange(pak_file());
        EXPECT_EXIT(play_on_an_unsaveable_pak(c), ::testing::ExitedWithCode(0),
                    "The controller pak of port 1 could not be saved: ");
        fs::permissions(pak_file().parent_path(), fs::perms::owner_all);
        fs::permissions(pak_file(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(file_bytes(pak_file()), before);
        auto temp = pak_file();
        temp += ".tmp";
        EXPECT_FALSE(fs::exists(temp));
    }
}

namespace {

// Creates one file on the program's pak of port 1 with `config` as the config folder and
// `work` as the working folder; exits 0 when it landed in config / "saves" and nothing was made
// in the working folder.
[[noreturn]] void create_a_file_on_the_program_pak(const fs::path& config, const fs::path& work) {
    fs::current_path(work);
    tavric::set_config_path(config);
    uint8_t* memory = tavric::allocate_rdram();
    CpuContext ctx{};
    tavric_init_context(&ctx);
    ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(stack)));
    const uint8_t name[16] = {'S', 'A', 'V', 'E'};
    const uint8_t ext[4] = {'A'};
    rd::copy_to_rdram(memory, name_addr, name, 16);
    rd::copy_to_rdram(memory, ext_addr, ext, 4);
    ctx.r4 = 0x80300000;
    ctx.r5 = handle;
    ctx.r6 = 0;
    pfs_init_pak(memory, &ctx);
    ctx.r4 = handle;
    ctx.r5 = company;
    ctx.r6 = game;
    ctx.r7 = name_addr;
    rd::write_u32(memory, stack + 0x10, ext_addr);
    rd::write_u32(memory, stack + 0x14, 64);
    rd::write_u32(memory, stack + 0x18, out_addr);
    pfs_allocate_file(memory, &ctx);
    const bool in_config = fs::exists(config / "saves" / "controllerpak_1.mpk");
    const bool in_work = fs::exists(work / "saves");
    std::exit(ctx.r2 == ok && in_config && !in_work ? 0 : 1);
}

} // namespace

// The program's paks live in "saves" of the config folder, not of the working folder. Run in a
// child process, so that the saves folder is the built-in one and not a test's.
TEST(ControllerPakDeathTest, ProgramPaksLiveInTheConfigFolder) {
    test_support::TempFolder home("pak_home");
    const fs::path& root = home.path();
    fs::create_directories(root / "config");
    fs::create_directories(root / "work");
    EXPECT_EXIT(create_a_file_on_the_program_pak(root / "config", root / "work"), ::testing::ExitedWithCode(0), "");
}
