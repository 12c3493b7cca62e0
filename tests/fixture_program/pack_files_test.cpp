// Texture packs whose files change or grow under the fixture game.
//
// A texture pack copied over while the fixture game reads it. The enabled ".qpz" names many images
// to preload, so the renderer reads its database and then its members for a good while after it
// opened the pack; a new version is copied over the file as `cp` does (truncated, then written) the
// moment the renderer holds it open, which cuts the file short under those reads. The game goes on:
// every read past the new end (the database's or an image's) fails alone, the frames keep coming and
// the program ends cleanly when asked.
//
// Folder packs holding files larger than a pack file can be (a 40 GiB sparse image, a database as
// large): each is refused with a line in the log, and the game runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "private_x_server.h"
#include "scene_window.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace fixture;
using zip_fixtures::Bytes;

void append_png_bytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// A `size` x `size` PNG of noise, which does not compress: its member is as long as its pixels.
Bytes noise_png(int size, uint32_t seed) {
    const Bytes pixels = zip_fixtures::sample_bytes(size_t(size) * size * 4, seed, 1.0);
    Bytes png;
    EXPECT_NE(stbi_write_png_to_func(append_png_bytes, &png, size, size, 4, pixels.data(), size * 4), 0);
    return png;
}

// A pack whose database preloads `count` images of `size` texels square, each under its own hash.
Bytes preloading_pack(int count, int size) {
    std::string database = "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5}, \"textures\": [";
    std::vector<zip_fixtures::Member> members;
    for (int i = 0; i < count; ++i) {
        char hash[17];
        std::snprintf(hash, sizeof(hash), "%016x", 0x1000 + i);
        database += std::string(i == 0 ? "" : ",") + "{\"path\": \"p" + std::to_string(i) +
                    "\", \"hashes\": {\"vexil\": \"" + hash + "\"}, \"operation\": \"preload\"}";
        members.push_back({"p" + std::to_string(i) + ".png", noise_png(size, uint32_t(i + 1))});
    }
    database += "]}";
    members.insert(members.begin(), {"vexil.json", Bytes(database.begin(), database.end())});
    return zip_fixtures::make_zip(members);
}

// How many of the descriptors of process `pid` are open on `path`.
int descriptors_on(pid_t pid, const fs::path& path) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    int count = 0;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code link_error;
        if (fs::read_symlink(it->path(), link_error) == target && !link_error) {
            ++count;
        }
    }
    return count;
}

// Writes `bytes` over the file in place, as `cp` does: the file is cut to nothing first.
bool copy_over(const fs::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    ::close(fd);
    return done == bytes.size();
}

TEST(FixturePacks, ANewVersionCopiedOverTheEnabledPackWhileTheGameReadsItLeavesTheGameRunning) {
    test_support::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path config = home.path() / ".config" / "KarvoTavriciled";
    const fs::path mods = config / "mods";
    fs::create_directories(mods);
    const fs::path pack = mods / "big_pack.qpz";
    zip_fixtures::write_file(pack, preloading_pack(300, 96));
    const Bytes new_version = preloading_pack(4, 8);
    std::ofstream(config / "mods.json")
        << "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"big_pack\"],\"mod_order\":[\"big_pack\"]}";

    auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"});
    // The mod system holds the package open from the start; the renderer opens it a second time
    // at the game's first display list and then preloads its images. The copy comes right then.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    bool renderer_opened = false;
    while (!program.ended() && std::chrono::steady_clock::now() < deadline) {
        if (descriptors_on(program.pid(), pack) >= 2) {
            renderer_opened = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(renderer_opened) << "the renderer never opened the pack\n" << program.output();
    ASSERT_TRUE(copy_over(pack, new_version));

    // The game goes on: frames keep coming after the preloads that failed.
    ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(30) != 0; }, kFrameLimit))
        << program.output();
    EXPECT_NE(program.output().find("Opening mod big_pack"), std::string::npos) << program.output();
    expect_clean_exit(program);
}

// A file of `size` bytes that takes no disk: a hole made by ftruncate.
void make_sparse_file(const fs::path& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

void write_text_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string folder_pack_manifest(const std::string& id) {
    return "{\"game_id\":\"karvo1\",\"id\":\"" + id + "\",\"display_name\":\"" + id +
           "\",\"version\":\"1.0.0\",\"authors\":[\"Ann\"],\"minimum_tavric_version\":\"0.0.0\"}";
}

TEST(FixturePacks, FolderPackFilesLargerThanAPackFileCanBeAreRefusedAndTheGameRuns) {
    test_support::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path config = home.path() / ".config" / "KarvoTavriciled";
    constexpr uint64_t huge = uint64_t(40) << 30;
    // One pack whose database is 40 GiB, one whose database preloads a 40 GiB image.
    const fs::path database_pack = config / "mods" / "huge_database";
    const fs::path image_pack = config / "mods" / "huge_image";
    fs::create_directories(database_pack);
    fs::create_directories(image_pack);
    write_text_file(database_pack / "mod.json", folder_pack_manifest("huge_database"));
    make_sparse_file(database_pack / "vexil.json", huge);
    write_text_file(image_pack / "mod.json", folder_pack_manifest("huge_image"));
    write_text_file(image_pack / "vexil.json",
                    "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5}, \"textures\": "
                    "[{\"path\": \"cube\", \"hashes\": {\"vexil\": \"0000000000001234\"}, \"operation\": "
                    "\"preload\"}]}");
    make_sparse_file(image_pack / "cube.png", huge);
    write_text_file(config / "mods.json", "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"huge_database\","
                                          "\"huge_image\"],\"mod_order\":[\"huge_database\",\"huge_image\"]}");

    auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(30) != 0; }, kFrameLimit))
        << program.output();
    const std::string output = program.output();
    EXPECT_NE(output.find("vexil.json in the pack " + database_pack.string() + " holds 42949672960 bytes"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("cube.png in the pack " + image_pack.string() + " holds 42949672960 bytes"),
              std::string::npos)
        << output;
    expect_clean_exit(program);
}

} // namespace
