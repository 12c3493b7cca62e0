#pragma once
// Controller-pak emulation. The game saves only on controller paks: its libultra pak
// file-system calls are replaced by host functions working on an in-memory image per port, in
// the pak's own on-device layout (ID area, page tables and their copies, directory, data pages),
// written back to "saves/controllerpak_<port>.mpk" after every change.
//
// Every operation runs under one mutex (the pak mutex). Game memory addresses that come from the
// game are checked; an address outside game memory makes the call fail with status 5.
//
// A change that cannot reach the disk (an unwritable folder, a full disk, a file kept from every
// save because it could not be read) is undone in memory and answered as the console answers for
// a pak that is missing or failing (status 1), so the game tells the player instead of believing
// the save was made; the failure is reported once through the runtime's error path until a save
// of that port succeeds again. The file on disk is never overwritten or deleted by a failed save.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tavric/contract.h"

namespace tavriciled::pak {

inline constexpr uint32_t bank_size = 0x8000;
inline constexpr uint32_t page_size = 256;
inline constexpr uint32_t pages_per_bank = 128;
inline constexpr int max_banks = 62;
inline constexpr int directory_entries = 16;

enum Status : int32_t {
    ok = 0,
    no_pak = 1,
    invalid_argument = 5,
    not_enough_pages = 7,
    directory_full = 8,
    file_exists = 9,
};

struct Pak {
    bool loaded = false;
    // The port's file exists but could not be read, or is no pak image and could not be moved
    // aside: it may hold the player's saves, so nothing of this run is written over it.
    bool file_kept = false;
    // A failed save of this port has been reported; cleared by the next save that succeeds.
    bool save_failure_reported = false;
    int32_t banks = 0;
    std::vector<uint8_t> image; // banks * bank_size bytes, big-endian as on the device
};

// A file's identity as the game names it.
struct FileId {
    uint16_t company_code = 0;
    uint32_t game_code = 0;
    uint8_t name[16] = {};
    uint8_t extension[4] = {};
};

// The paks of the four ports. The program has one (paks()); tests make their own.
class PakSet {
public:
    // `saves_folder` is asked for the folder each time a file path is needed.
    explicit PakSet(std::function<std::filesystem::path()> saves_folder);

    std::filesystem::path file_path(int port) const;
    static bool has_pak(int port) { return port == 0; }

    // The port's record, read from its file on first use. A missing file gives a fresh image; so
    // does a damaged one (wrong size, or a bank count that does not match it), which is copied
    // aside first. A file that cannot be read is copied aside too, or else kept from every save
    // of the run. Each problem is reported on standard error. The caller holds mutex().
    Pak& load(int port);
    std::mutex& mutex() { return mutex_; }

    // Image helpers (no locking; the caller holds the mutex).
    static void format(Pak& pak, int port);
    static std::vector<uint16_t> data_pages(const Pak& pak);
    static std::vector<uint16_t> file_pages(const Pak& pak, uint16_t first_page);
    static std::vector<uint16_t> allocate_pages(Pak& pak, size_t count);
    static void free_pages(Pak& pak, const std::vector<uint16_t>& pages);
    static uint32_t free_page_count(const Pak& pak);
    static int find_file(const Pak& pak, const FileId& id);
    static bool entry_in_use(const Pak& pak, int entry);
    static uint32_t entry_offset(const Pak& pak, int entry);
    static uint32_t page_offset(uint16_t page) { return (page >> 8) * bank_size + (page & 0xFF) * page_size; }
    static uint16_t id_checksum(const uint8_t* id_block);
    // Repacks a multi-bank image into one bank when its files fit. Returns true when repacked.
    static bool repack(Pak& pak, int port);
    // Writes the image to its file through a temporary file and a rename. Returns false (after
    // printing "[pak] ...") when that fails or the file is kept (Pak::file_kept); the file on disk
    // is then unchanged, and `failure` (when given) says why.
    bool save(int port, const Pak& pak, std::string* failure = nullptr) const;
    // save, and on failure the report through the runtime's error path, made once until a save of
    // the port succeeds again. Returns whether the image reached the disk.
    bool save_or_report(int port, Pak& pak) const;

    // Forgets every loaded image, so the next use reads the files again (for tests).
    void forget_loaded_images();

private:
    std::function<std::filesystem::path()> saves_folder_;
    std::mutex mutex_; // the pak mutex: guards every port's record and image
    Pak paks_[4];
};

// The program's paks, under "saves" of the config folder. The folder is asked from
// `saves_folder` once a port is first used.
PakSet& paks();
void set_saves_folder_provider(std::function<std::filesystem::path()> saves_folder);

} // namespace tavriciled::pak

// Host replacements of the game's pak file-system calls (GameFunctions).
extern "C" {
void pfs_is_plug(uint8_t* rdram, CpuContext* ctx);
void pfs_init_pak(uint8_t* rdram, CpuContext* ctx);
void pfs_free_blocks(uint8_t* rdram, CpuContext* ctx);
void pfs_num_files(uint8_t* rdram, CpuContext* ctx);
void pfs_file_state(uint8_t* rdram, CpuContext* ctx);
void pfs_find_file(uint8_t* rdram, CpuContext* ctx);
void pfs_allocate_file(uint8_t* rdram, CpuContext* ctx);
void pfs_delete_file(uint8_t* rdram, CpuContext* ctx);
void pfs_read_write_file(uint8_t* rdram, CpuContext* ctx);
}
