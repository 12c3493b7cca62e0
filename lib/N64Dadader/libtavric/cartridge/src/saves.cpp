#include "tavric/saves.h"

#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "cartridge_state.h"
#include "platform/context_slot.h"
#include "platform/file_backup.h"
#include "platform/file_read.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "tavric/config_path.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"

namespace tavric {

namespace {

constexpr int64_t notification_timeout_us = 10'000;
constexpr int max_notifications_per_round = 129;

SaveState& state() { return cartridge().saves; }

std::filesystem::path build_save_path(const std::string& subfolder, const std::string& name) {
    std::filesystem::path path = get_stored_config_path() / "saves";
    if (!subfolder.empty()) {
        path /= subfolder;
    }
    return path / (name + ".bin");
}

bool names_allowed(const std::string& subfolder, const std::string& name) {
    if (platform::is_plain_file_name(name) && (subfolder.empty() || platform::is_plain_file_name(subfolder))) {
        return true;
    }
    platform::log_warning("saves", "[WARN] Refused save file name \"{}\" in folder \"{}\"", name.c_str(),
                          subfolder.c_str());
    return false;
}

// Fills the buffer from the start of one file; false (the buffer left for the caller to clear)
// when the file is not there or is no regular file that can be read.
bool read_save_file(const std::filesystem::path& path, std::vector<uint8_t>& buffer) {
    size_t count = 0;
    const platform::FileReadResult result = platform::read_regular_file_start(path, buffer, count);
    if (result.status != platform::FileReadStatus::Read && result.status != platform::FileReadStatus::Missing) {
        platform::log_warning("saves", "[WARN] Could not read the save file {}: {}", path.c_str(),
                              platform::describe_file_read(result, buffer.size()).c_str());
    }
    return result.read();
}

// Loads the buffer from the path (else its ".bak"); a missing file leaves zeros, a shorter file
// fills only its first bytes, and no more than the buffer holds is read. Caller holds the save
// mutex.
void load_save_file_locked(SaveState& s) {
    std::filesystem::create_directories(s.path.parent_path());
    std::fill(s.buffer.begin(), s.buffer.end(), uint8_t{0});
    if (s.buffer.empty()) {
        return;
    }
    if (!read_save_file(s.path, s.buffer)) {
        std::fill(s.buffer.begin(), s.buffer.end(), uint8_t{0});
        if (!read_save_file(platform::backup_file_path(s.path), s.buffer)) {
            std::fill(s.buffer.begin(), s.buffer.end(), uint8_t{0});
        }
    }
}

void write_save_file(SaveState& s) {
    std::filesystem::path path;
    std::optional<platform::FileWrite> file;
    bool ok = false;
    {
        std::lock_guard lock(s.mutex);
        path = s.path;
        file.emplace(path);
        ok = file->write(std::span<const uint8_t>(s.buffer.data(), s.buffer.size()));
    }
    if (!ok || !file->commit_with_backup()) {
        platform::log_error("saves", "[ERROR] Could not write the save file {}: {}", path.c_str(),
                            file->failure().c_str());
        report_error("Failed to write to the save file. Check your file permissions and whether the save folder has "
                     "been moved to Dropbox or similar, as this can cause issues.");
    }
}

// One round of the writer over `s`: see run_save_writer_round.
bool run_writer_round(SaveState& s) {
    int taken = 0;
    while (taken < max_notifications_per_round && s.write_notifications.wait(notification_timeout_us)) {
        ++taken;
    }
    if (taken > 0) {
        write_save_file(s);
    }
    if (s.flush_requests.tryWait()) {
        s.flush_acks.signal();
    }
    return taken > 0;
}

// The "Save Writer" of `s`, which stays its own when another context is put in use.
void save_writer_thread(SaveState& s) {
    while (!s.stop.load(std::memory_order_acquire)) {
        // Asleep until there is work. The signals of the work the round will see anyway (it
        // takes every notification and the flush request signalled before them) are dropped.
        s.work.wait();
        while (s.work.tryWait()) {
        }
        if (s.stop.load(std::memory_order_acquire)) {
            break;
        }
        run_writer_round(s);
    }
    // Writes that arrived after the last round still reach the file.
    run_writer_round(s);
}

bool writer_running(SaveState& s) {
    std::lock_guard lock(s.thread_mutex);
    return s.writer.joinable() && !s.stop.load(std::memory_order_acquire);
}

} // namespace

uint32_t save_type_size(int32_t save_type) {
    switch (save_type) {
    case 1: return 512;
    case 2: return 2048;
    case 3: return 32768;
    case 4:
    case 5: return 0x20000;
    default: return 0;
    }
}

bool save_type_has_sram(int32_t save_type) { return save_type == 3 || save_type == 5; }

int32_t get_save_type() { return state().save_type.load(std::memory_order_acquire); }

void init_saves(const std::string& game_id, int32_t save_type) {
    SaveState& s = state();
    s.save_type.store(save_type, std::memory_order_release);
    {
        std::lock_guard lock(s.mutex);
        s.path = build_save_path("", game_id);
        s.buffer.assign(save_type_size(save_type), 0);
        load_save_file_locked(s);
    }
    std::lock_guard lock(s.thread_mutex);
    if (!s.writer.joinable()) {
        s.stop.store(false, std::memory_order_release);
        s.writer = platform::start_context_thread<CartridgeContext>("Save Writer", [&s] { save_writer_thread(s); });
    }
}

bool set_save_file_path(const std::string& subfolder, const std::string& name) {
    if (!names_allowed(subfolder, name)) {
        return false;
    }
    SaveState& s = state();
    std::lock_guard lock(s.mutex);
    s.path = build_save_path(subfolder, name);
    return true;
}

std::filesystem::path get_save_file_path() {
    SaveState& s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

bool change_save_file(const std::string& subfolder, const std::string& name) {
    if (!names_allowed(subfolder, name)) {
        return false;
    }
    // The folder first: when it cannot be made, the current save file stays in use.
    const std::filesystem::path path = build_save_path(subfolder, name);
    std::filesystem::create_directories(path.parent_path());
    if (!std::filesystem::is_directory(path.parent_path())) {
        // A file in the folder's place is no error to create_directories.
        throw std::filesystem::filesystem_error("create_directories", path.parent_path(),
                                                std::make_error_code(std::errc::not_a_directory));
    }
    SaveState& s = state();
    s.flush_requests.signal();
    s.work.signal();
    if (writer_running(s)) {
        s.flush_acks.wait();
    } else {
        // No writer to answer: flush on this thread.
        run_writer_round(s);
        s.flush_acks.wait();
    }
    std::lock_guard lock(s.mutex);
    s.path = path;
    load_save_file_locked(s);
    return true;
}

void join_save_thread() {
    SaveState& s = state();
    std::lock_guard lock(s.thread_mutex);
    s.stop.store(true, std::memory_order_release);
    s.work.signal();
    if (s.writer.joinable()) {
        s.writer.join();
    }
    s.writer = std::thread();
}

bool save_read(uint8_t* rdram, uint32_t ram_addr, uint32_t offset, uint32_t size) {
    SaveState& s = state();
    std::lock_guard lock(s.mutex);
    if (uint64_t{offset} + size > s.buffer.size() || !rdram::in_range(ram_addr, size)) {
        platform::log_warning("saves",
                              "[WARN] Save memory read of 0x{:X} bytes at 0x{:X} to 0x{:08X} does not fit; refused",
                              size, offset, ram_addr);
        return false;
    }
    return rdram::copy_to_rdram(rdram, ram_addr, s.buffer.data() + offset, size);
}

bool save_write(const uint8_t* rdram, uint32_t ram_addr, uint32_t offset, uint32_t size) {
    SaveState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (uint64_t{offset} + size > s.buffer.size() || !rdram::in_range(ram_addr, size)) {
            platform::log_warning(
                "saves", "[WARN] Save memory write of 0x{:X} bytes at 0x{:X} from 0x{:08X} does not fit; refused", size,
                offset, ram_addr);
            return false;
        }
        rdram::copy_from_rdram(s.buffer.data() + offset, rdram, ram_addr, size);
    }
    s.write_notifications.signal();
    s.work.signal();
    return true;
}

bool run_save_writer_round() { return run_writer_round(state()); }

} // namespace tavric
