/*
 * Exercises the save memory of a cartridge, from the copy between RDRAM and the save buffer to the
 * files under the config path's saves folder. Several tests join the writer thread right after the
 * start and run its rounds themselves, which makes the number of file writes exact; others leave
 * it running and look at the files after a join or a file change. The RDRAM block lasts for the
 * whole suite, while the config folder and the cartridge context are new for each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

#include "log_capture.h"
#include "tavric/cartridge_context.h"
#include "tavric/config_path.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavric/saves.h"
#include "temp_folder.h"
#include "watchdog.h"

namespace rd = tavric::rdram;
using test_support::read_text;
using test_support::write_text;

namespace {

constexpr uint32_t scratch = 0x80140000;

class Saves : public ::testing::Test {
protected:
    static inline uint8_t* rdram = nullptr;
    test_support::TempFolder config;

    static void SetUpTestSuite() { rdram = tavric::allocate_rdram(); }
    static void TearDownTestSuite() { tavric::free_rdram(rdram); }
    void SetUp() override {
        ASSERT_NE(rdram, nullptr);
        tavric::set_config_path(config.path());
        cartridge_.emplace();
    }
    // Runs before the members are destroyed, so the writer is gone while the config folder still
    // exists.
    void TearDown() override { end_cartridge(); }

    // Ends the test's cartridge context, joining its writer.
    void end_cartridge() {
        test_support::run_with_watchdog("end the cartridge context", [this] { cartridge_.reset(); });
    }
    void fresh_cartridge() {
        end_cartridge();
        cartridge_.emplace();
    }

    // Optional, so that the context is made only after the config path is set and can be replaced
    // in mid-test.
    std::optional<tavric::ScopedCartridgeContext> cartridge_;

    std::filesystem::path saves() const { return config.path() / "saves"; }

    // Starts the save memory without a running writer: the test drives the rounds.
    void start_driven(const std::string& game_id, int32_t save_type) {
        // The join ends the thread but leaves the buffer loaded: save_read and save_write go on
        // working, and nothing reaches the disk until the test runs a round or changes the file.
        tavric::init_saves(game_id, save_type);
        test_support::run_with_watchdog("join_save_thread", [] { tavric::join_save_thread(); });
    }

    void write_sram(uint32_t offset, const std::string& bytes) {
        rd::copy_to_rdram(rdram, scratch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ASSERT_TRUE(tavric::save_write(rdram, scratch, offset, static_cast<uint32_t>(bytes.size())));
    }
    std::string read_sram(uint32_t offset, uint32_t size) {
        std::string out(size, '\0');
        EXPECT_TRUE(tavric::save_read(rdram, scratch, offset, size));
        rd::copy_from_rdram(reinterpret_cast<uint8_t*>(out.data()), rdram, scratch, size);
        return out;
    }
};

} // namespace

TEST(SaveTypes, SizesAndSramAccess) {
    // Types 4 and 5 have the same 128 KiB, yet only 5 counts as SRAM; 0, 6 and -1 give size zero
    // instead of an error.
    const struct {
        int32_t type;
        uint32_t size;
        bool sram;
    } cases[] = {{0, 0, false},       {1, 512, false},    {2, 2048, false}, {3, 32768, true},
                 {4, 0x20000, false}, {5, 0x20000, true}, {6, 0, false},    {-1, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(tavric::save_type_size(c.type), c.size) << c.type;
        EXPECT_EQ(tavric::save_type_has_sram(c.type), c.sram) << c.type;
    }
}

TEST_F(Saves, BurstsOfWritesGiveOneFileWriteEach) {
    start_driven("burst", 3);
    for (int i = 0; i < 10; ++i) {
        write_sram(static_cast<uint32_t>(i), "x");
    }
    // The first round takes all ten notifications, so the second finds none and returns false.
    EXPECT_TRUE(tavric::run_save_writer_round());
    EXPECT_FALSE(tavric::run_save_writer_round()) << "ten notifications, one write";

    for (int i = 0; i < 200; ++i) {
        write_sram(static_cast<uint32_t>(i), "y");
    }
    int writes = 0;
    // The 200 notifications are split as 129 and 71, so the third call returns false and ends the
    // loop.
    while (tavric::run_save_writer_round()) {
        ++writes;
    }
    EXPECT_EQ(writes, 2) << "at most 129 notifications per write";
    EXPECT_EQ(read_text(saves() / "burst.bin").substr(0, 200), std::string(200, 'y'));
}

TEST_F(Saves, AWriteKeepsThePreviousFileAsBackup) {
    start_driven("backup", 3);
    write_sram(0, "first");
    ASSERT_TRUE(tavric::run_save_writer_round());
    EXPECT_FALSE(std::filesystem::exists(saves() / "backup.bin.bak")) << "no earlier file, no backup";
    write_sram(0, "second");
    ASSERT_TRUE(tavric::run_save_writer_round());
    EXPECT_EQ(read_text(saves() / "backup.bin").substr(0, 6), "second");
    EXPECT_EQ(read_text(saves() / "backup.bin.bak").substr(0, 5), "first");
    EXPECT_FALSE(std::filesystem::exists(saves() / "backup.bin.temp"));
}

TEST_F(Saves, LoadingFillsFromTheFileOrItsBackup) {
    std::filesystem::create_directories(saves());
    write_text(saves() / "short.bin", "abc");
    start_driven("short", 1);
    // Type 1 has no SRAM access in the table above, yet save_read serves its 512 bytes. The
    // explicit length keeps the two zero bytes in the expected string.
    EXPECT_EQ(read_sram(0, 5), std::string("abc\0\0", 5)) << "a short file fills only its first bytes";
    fresh_cartridge();

    write_text(saves() / "onlybak.bin.bak", "from backup");
    start_driven("onlybak", 1);
    EXPECT_EQ(read_sram(0, 11), "from backup");
}

TEST_F(Saves, NoSaveMemoryStillGetsAFolderAndAWriterThatNeverWrites) {
    tavric::init_saves("nosave", 0);
    EXPECT_TRUE(std::filesystem::is_directory(saves()));
    EXPECT_EQ(tavric::get_save_file_path(), saves() / "nosave.bin");
    EXPECT_FALSE(tavric::save_read(rdram, scratch, 0, 1));
    test_support::run_with_watchdog("join_save_thread", [] { tavric::join_save_thread(); });
    EXPECT_FALSE(std::filesystem::exists(saves() / "nosave.bin"));
}

TEST_F(Saves, ChangingTheFileFlushesFirstAndStartsFromAClearBuffer) {
    tavric::init_saves("game", 3); // the writer thread runs
    write_sram(0, std::string(64, 'g'));
    std::filesystem::create_directories(saves() / "my_mod");
    write_text(saves() / "my_mod" / "slot1.bin", "mod");
    bool changed = false;
    // The change has to settle the pending writes with the running writer before it returns, since
    // game.bin is checked right after it.
    test_support::run_with_watchdog("change_save_file", [&] { changed = tavric::change_save_file("my_mod", "slot1"); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(read_text(saves() / "game.bin").substr(0, 64), std::string(64, 'g')) << "pending writes were flushed";
    EXPECT_EQ(tavric::get_save_file_path(), saves() / "my_mod" / "slot1.bin");
    EXPECT_EQ(read_sram(0, 8), std::string("mod\0\0\0\0\0", 8)) << "no bytes of the old file survive";

    // Later writes go to the new file.
    write_sram(0, "MOD2");
    // The writer saves what is pending before the join returns, so the files can be read without a
    // wait loop.
    test_support::run_with_watchdog("join_save_thread", [] { tavric::join_save_thread(); });
    EXPECT_EQ(read_text(saves() / "my_mod" / "slot1.bin").substr(0, 8), std::string("MOD2\0\0\0\0", 8));
    EXPECT_EQ(read_text(saves() / "game.bin").substr(0, 4), "gggg");
}

TEST_F(Saves, ChangingTheFileWithoutAWriterFlushesOnTheCaller) {
    start_driven("game", 3);
    write_sram(0, "zz");
    bool changed = false;
    // No thread is left to do the flush, so "zz" can only reach game.bin from within this call. An
    // empty subfolder puts the file straight into the saves folder.
    test_support::run_with_watchdog("change_save_file", [&] { changed = tavric::change_save_file("", "other"); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(read_text(saves() / "game.bin").substr(0, 2), "zz");
    EXPECT_EQ(tavric::get_save_file_path(), saves() / "other.bin");
}

TEST_F(Saves, NamesFromModsCannotLeaveTheSavesFolder) {
    start_driven("game", 3);
    const auto before = tavric::get_save_file_path();
    // An empty subfolder is accepted with a good name, as in the test above, so the first seven
    // rows are refused for their name and the last four for their subfolder. The length given for
    // the NUL case keeps the bytes after the zero.
    const struct {
        std::string subfolder, name;
    } refused[] = {{"", ""},
                   {"", "."},
                   {"", ".."},
                   {"", "a/b"},
                   {"", "/etc/passwd"},
                   {"", "a\\b"},
                   {"", std::string("a\0b", 3)},
                   {"..", "x"},
                   {"a/b", "x"},
                   {"/tmp", "x"},
                   {".", "x"}};
    ::testing::internal::CaptureStderr();
    for (const auto& c : refused) {
        EXPECT_FALSE(tavric::set_save_file_path(c.subfolder, c.name)) << c.subfolder << " / " << c.name;
        EXPECT_FALSE(tavric::change_save_file(c.subfolder, c.name)) << c.subfolder << " / " << c.name;
        EXPECT_EQ(tavric::get_save_file_path(), before);
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[WARN]"), std::string::npos);
    EXPECT_TRUE(tavric::set_save_file_path("mod.id", "a..b"));
    EXPECT_EQ(tavric::get_save_file_path(), saves() / "mod.id" / "a..b.bin");
}

TEST_F(Saves, AFailedWriteIsReportedAndRetriedLater) {
    start_driven("blocked", 3);
    // A non-empty directory cannot be replaced by renaming a file over it, so the write has to
    // fail.
    std::filesystem::create_directories(saves() / "blocked.bin" / "inside");
    std::string box;
    // Static, so that the lambda can reach it without a capture; it is aimed at this run's box.
    static std::string* box_target = nullptr;
    box_target = &box;
    tavric::set_error_handling_callbacks({[](const char* text) { *box_target = text; }});
    write_sram(0, "q");
    ::testing::internal::CaptureStderr();
    // True here means that the round had a write to do, not that the write succeeded.
    EXPECT_TRUE(tavric::run_save_writer_round());
    ::testing::internal::GetCapturedStderr();
    tavric::set_error_handling_callbacks({});
    EXPECT_EQ(box.rfind("Failed to write to the save file.", 0), 0u) << box;
    // Once the way is clear, the next write succeeds with the buffer it kept.
    std::filesystem::remove_all(saves() / "blocked.bin");
    // Only offset 1 is written, so the q in the result must come from the buffer that outlived the
    // failed round.
    write_sram(1, "r");
    EXPECT_TRUE(tavric::run_save_writer_round());
    EXPECT_EQ(read_text(saves() / "blocked.bin").substr(0, 2), "qr");
}

// A FIFO nobody writes or a link to an endless device in place of the save file is not read: the
// start neither waits on it nor fills the buffer from it, and the log says why. With a FIFO the
// backup beside it is read; a link's backup lies beside the link's target, and a device has none.
// With no save memory at all nothing needs reading.
TEST_F(Saves, AFifoOrAnEndlessDeviceInPlaceOfTheSaveFileIsNotRead) {
    struct Case {
        const char* label;
        const char* device; // nullptr: a FIFO
        int32_t save_type;
        std::string loaded;
    };
    const Case cases[] = {
        {"a FIFO, no save memory", nullptr, 0, ""},
        {"a FIFO", nullptr, 1, "from backup"},
        {"a link to /dev/urandom", "/dev/urandom", 1, std::string(11, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_cartridge();
        std::filesystem::remove_all(saves());
        std::filesystem::create_directories(saves());
        const std::filesystem::path file = saves() / "special.bin";
        if (c.device == nullptr) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink(c.device, file);
        }
        write_text(saves() / "special.bin.bak", "from backup");
        test_support::LogCapture log("saves");
        {
            // Opening a FIFO for reading normally blocks until a writer appears, so a start that
            // did so would hang. The inner scope limits the ten seconds to the start.
            test_support::Watchdog watchdog(std::string("starting the saves with ") + c.label,
                                            std::chrono::seconds(10));
            start_driven("special", c.save_type);
        }
        if (c.save_type != 0) {
            // Eleven bytes are the length of "from backup"; for the device the same length of
            // zeros shows that nothing was loaded.
            EXPECT_EQ(read_sram(0, 11), c.loaded);
            EXPECT_NE(log.text().find(file.string() + ": not a regular file"), std::string::npos) << log.text();
        }
    }
}
