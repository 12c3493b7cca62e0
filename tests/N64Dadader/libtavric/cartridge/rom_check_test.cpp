#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <unistd.h>

#include "tavric/cartridge_context.h"
#include "tavric/config_path.h"
#include "tavric/game.h"
#include "tavric/pi.h"
#include "temp_folder.h"

using tavric::select_rom_result;
using test_support::read_text;

namespace {

constexpr const char* game_id = "testgame.n64.us.1.0";
constexpr const char* internal_name = "TESTGAME_INTERNAL";

// A synthetic image in native byte order: magic, header name at 0x20, patterned body.
std::vector<uint8_t> make_image(size_t size = 0x2000, const char* name = internal_name) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), image.begin());
    std::fill(image.begin() + 0x20, image.begin() + 0x34, ' ');
    std::copy(name, name + std::strlen(name), image.begin() + 0x20);
    return image;
}

std::vector<uint8_t> byteswapped(std::vector<uint8_t> image) {
    for (size_t i = 0; i + 1 < image.size(); i += 2) {
        std::swap(image[i], image[i + 1]);
    }
    return image;
}

std::vector<uint8_t> wordswapped(std::vector<uint8_t> image) {
    for (size_t i = 0; i + 3 < image.size(); i += 4) {
        std::reverse(image.begin() + i, image.begin() + i + 4);
    }
    return image;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class RomCheck : public ::testing::Test {
protected:
    test_support::TempFolder config;
    test_support::TempFolder inputs;
    std::vector<uint8_t> image = make_image();
    tavric::GameEntry entry;

    void SetUp() override {
        cartridge_.emplace();
        tavric::set_config_path(config.path());
        entry.rom_hash = tavric::rom_digest(image);
        entry.internal_name = internal_name;
        entry.display_name = "Test Game";
        entry.game_id = game_id;
        tavric::register_game(entry);
    }
    void TearDown() override { cartridge_.reset(); }

    // A cartridge without the registered game.
    void fresh_cartridge() {
        cartridge_.reset();
        cartridge_.emplace();
    }

    std::optional<tavric::ScopedCartridgeContext> cartridge_;

    select_rom_result select(const std::vector<uint8_t>& bytes, const std::string& id = game_id) {
        const auto path = inputs.path() / "chosen.rom";
        write_bytes(path, bytes);
        return tavric::select_rom(path, id);
    }
    std::filesystem::path stored() const { return config.path() / (std::string(game_id) + ".z64"); }
};

} // namespace

TEST_F(RomCheck, EveryByteOrderStoresTheSameNativeImage) {
    const std::string expected(image.begin(), image.end());
    for (const auto& variant : {image, byteswapped(image), wordswapped(image)}) {
        std::filesystem::remove(stored());
        ASSERT_EQ(select(variant), select_rom_result::Good);
        EXPECT_EQ(read_text(stored()), expected);
        EXPECT_FALSE(std::filesystem::exists(stored().string() + ".temp"));
    }
}

TEST_F(RomCheck, ResultsForWrongImages) {
    auto other_version = image;
    other_version[0x1000] ^= 1;
    auto other_game = make_image(0x2000, "SOMETHING_ELSE");
    // The name comparison never reads past the image: a header too short for the name is another game.
    const std::vector<uint8_t> short_image = {0x80, 0x37, 0x12, 0x40, 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        select_rom_result expected;
    };
    const Case cases[] = {
        {"changed byte", other_version, select_rom_result::IncorrectVersion},
        {"changed byte, byte-swapped", byteswapped(other_version), select_rom_result::IncorrectVersion},
        {"another game", other_game, select_rom_result::IncorrectRom},
        {"short header", short_image, select_rom_result::IncorrectRom},
        {"empty file", {}, select_rom_result::FailedToOpen},
        {"three magic bytes", {0x80, 0x37, 0x12}, select_rom_result::NotARom},
        {"one byte", {0x80}, select_rom_result::NotARom},
        {"text file", bytes_of("hello world"), select_rom_result::NotARom},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select(c.bytes), c.expected) << c.what;
        EXPECT_FALSE(std::filesystem::exists(stored())) << c.what << ": nothing is stored";
    }
    EXPECT_EQ(select(image, "unknown.game"), select_rom_result::UnknownGame);
    EXPECT_EQ(tavric::select_rom(inputs.path() / "missing.rom", game_id), select_rom_result::FailedToOpen);
    EXPECT_EQ(tavric::select_rom(inputs.path(), game_id), select_rom_result::FailedToOpen) << "a folder";
}

// A file chosen by mistake may be larger than the memory: one that does not start like a ROM is
// refused by its first word alone (here 1 TiB, sparse, so it takes no disk space).
TEST_F(RomCheck, AHugeFileThatIsNoRomIsRefusedWithoutBeingReadWhole) {
    const auto path = inputs.path() / "film.mkv";
    write_bytes(path, bytes_of("hello world"));
    std::filesystem::resize_file(path, uintmax_t{1} << 40);
    EXPECT_EQ(tavric::select_rom(path, game_id), select_rom_result::NotARom);
    EXPECT_FALSE(std::filesystem::exists(stored()));
}

TEST_F(RomCheck, AnEmptyInternalNameMakesEveryMismatchAnotherVersion) {
    fresh_cartridge();
    entry.internal_name.clear();
    tavric::register_game(entry);
    EXPECT_EQ(select(make_image(0x2000, "SOMETHING_ELSE")), select_rom_result::IncorrectVersion);
}

TEST_F(RomCheck, AFailedStoreIsAnErrorAndKeepsTheEarlierCopy) {
    ASSERT_EQ(select(image), select_rom_result::Good);
    const std::string before = read_text(stored());
    // The new copy cannot be written whole: in a child whose files may not grow past 1 KiB, as on
    // a full disk (root too).
    const auto chosen = inputs.path() / "chosen.rom";
    write_bytes(chosen, byteswapped(image));
    const auto store_on_a_full_disk = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 1024;
        limit.rlim_max = 1024;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::_Exit(3);
        }
        std::_Exit(tavric::select_rom(chosen, game_id) == select_rom_result::FailedToStore ? 0 : 1);
    };
    EXPECT_EXIT(store_on_a_full_disk(), ::testing::ExitedWithCode(0),
                "Could not write the stored ROM .*" + stored().filename().string());
    EXPECT_EQ(read_text(stored()), before);
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(stored().parent_path())) {
        names.push_back(item.path().filename().string());
    }
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [&](const std::string& name) { return name.find(".temp") != std::string::npos; }),
              0)
        << "no temporary file is left";
    EXPECT_STRNE(tavric::select_rom_result_text(select_rom_result::FailedToStore),
                 tavric::select_rom_result_text(select_rom_result::UnknownGame));
}

TEST_F(RomCheck, StoredCopyIsCheckedAndOnlyAWrongCopyIsRemoved) {
    EXPECT_FALSE(tavric::check_stored_rom(entry)) << "no copy yet";
    ASSERT_EQ(select(image), select_rom_result::Good);
    EXPECT_TRUE(tavric::check_stored_rom(entry));

    tavric::check_stored_roms();
    EXPECT_TRUE(tavric::is_rom_valid(game_id));
    EXPECT_FALSE(tavric::is_rom_valid("unknown.game"));

    ASSERT_TRUE(tavric::load_stored_rom(game_id));
    const auto rom = tavric::get_rom();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin(), image.end()));
    EXPECT_FALSE(tavric::load_stored_rom("unknown.game"));

    // A damaged copy that was read whole is removed.
    auto damaged = image;
    damaged[5] ^= 0xFF;
    write_bytes(stored(), damaged);
    EXPECT_FALSE(tavric::load_stored_rom(game_id));
    EXPECT_FALSE(std::filesystem::exists(stored()));

    // A copy that cannot be read is kept.
    std::filesystem::create_directory(stored());
    test_support::write_text(stored() / "inside", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tavric::check_stored_rom(entry));
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::filesystem::exists(stored() / "inside"));
}

// No stored copy larger than the cartridge's ROM window is read: it cannot be the game's image,
// and it is kept as it is (the log says why) rather than read whole and removed.
TEST_F(RomCheck, AStoredCopyLargerThanAnyRomIsKeptUnread) {
    write_bytes(stored(), image);
    std::filesystem::resize_file(stored(), tavric::max_rom_size + 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tavric::check_stored_rom(entry));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("larger than " + std::to_string(tavric::max_rom_size) + " bytes"), std::string::npos) << err;
    EXPECT_EQ(std::filesystem::file_size(stored()), tavric::max_rom_size + 1);
}

// A damaged copy in a folder the player cannot write cannot be removed: it is then only not valid,
// and the start goes on to the launcher, which asks for a ROM.
TEST_F(RomCheck, ADamagedCopyThatCannotBeRemovedIsOnlyNotValid) {
    auto damaged = image;
    damaged[5] ^= 0xFF;
    write_bytes(stored(), damaged);
    namespace fs = std::filesystem;
    // Readable by everyone, writable by nobody.
    const fs::perms before = fs::status(config.path()).permissions();
    fs::permissions(config.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto check_as_a_player = [&] {
        // The superuser may write anywhere: the checks run as an ordinary user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(2);
        }
        tavric::check_stored_roms();
        const bool only_not_valid =
            !tavric::is_rom_valid(game_id) && !tavric::load_stored_rom(game_id) && fs::exists(stored());
        std::_Exit(only_not_valid ? 0 : 1);
    };
    EXPECT_EXIT(check_as_a_player(), ::testing::ExitedWithCode(0), "does not match and could not be removed");
    fs::permissions(config.path(), before);
}

// A build without game code registers its record without a digest: whatever the player stored
// stays for a build that can run it, through the start's check and a boot attempt alike.
TEST_F(RomCheck, WithoutGameCodeTheStoredCopyIsNeitherValidNorRemoved) {
    fresh_cartridge();
    entry.rom_hash = tavric::no_game_code_digest;
    tavric::register_game(entry);
    auto damaged = image;
    damaged[5] ^= 0xFF;
    for (const auto& stored_bytes : {image, damaged}) {
        write_bytes(stored(), stored_bytes);
        EXPECT_FALSE(tavric::check_stored_rom(entry));
        tavric::check_stored_roms();
        EXPECT_FALSE(tavric::is_rom_valid(game_id));
        EXPECT_FALSE(tavric::load_stored_rom(game_id));
        ASSERT_TRUE(std::filesystem::exists(stored()));
        std::ifstream in(stored(), std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), stored_bytes);
    }
}

TEST_F(RomCheck, ASecondRecordWithTheSameIdChangesNothing) {
    tavric::GameEntry other = entry;
    other.display_name = "Impostor";
    other.rom_hash = 1;
    EXPECT_TRUE(tavric::register_game(other));
    EXPECT_EQ(tavric::find_game(game_id)->display_name, "Test Game");
    EXPECT_FALSE(tavric::find_game("unknown.game").has_value());
}

TEST(RomCheckDeathTest, AnEmptyDisplayNameIsFatal) {
    tavric::GameEntry nameless;
    nameless.game_id = "nameless";
    EXPECT_EXIT(tavric::register_game(nameless), ::testing::ExitedWithCode(1),
                "^Game display name was not set.\nExiting with exit status '1'. Function register_game");
}

// The cartridge's context holds all of its state: a fresh one starts empty, and when it ends the
// one before is in use again, as it was.
TEST_F(RomCheck, AFreshCartridgeContextStartsEmptyAndTheOneBeforeComesBack) {
    tavric::set_rom({1, 2, 3, 4});
    {
        const tavric::ScopedCartridgeContext fresh;
        EXPECT_FALSE(tavric::find_game(game_id).has_value());
        EXPECT_TRUE(tavric::registered_game_ids().empty());
        EXPECT_TRUE(tavric::get_rom().empty());
        tavric::GameEntry other = entry;
        other.game_id = "other.game";
        tavric::register_game(other);
        tavric::set_rom({9});
    }
    EXPECT_TRUE(tavric::find_game(game_id).has_value());
    EXPECT_EQ(tavric::registered_game_ids(), std::vector<std::string>{game_id});
    EXPECT_EQ(std::vector<uint8_t>(tavric::get_rom().begin(), tavric::get_rom().end()),
              (std::vector<uint8_t>{1, 2, 3, 4}));
}
