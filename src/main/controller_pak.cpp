/*
 * Answers the game's controller pak calls on the host from a pak image in memory, backed by one
 * file per port. The pfs_ functions read their arguments from registers and the stack, check them,
 * lock the shared PakSet and reach the image through load. PakSet's static helpers then walk the
 * page tables and the directory inside that image. Functions that change files snapshot the image,
 * edit it, save it, and restore the snapshot when saving fails. The handle filled by pfs_init_pak
 * carries the port that later calls use.
 */
#include "tavriciled/controller_pak.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/file_backup.h"
#include "platform/file_read.h"
#include "platform/log.h"
#include "tavric/config_path.h"
#include "tavric/errors.h"
#include "tavric/host_call.h"
#include "tavric/rdram.h"

namespace tavriciled::pak {

namespace {

// As page numbers, this mark and the next fall before the first data page (5 or higher), so
// neither can be mistaken for a link in a file's chain.
constexpr uint16_t page_free = 0x0003;
constexpr uint16_t page_last = 0x0001;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// An image starts with page 0 (the ID blocks), then n page tables, n table copies, two directory
// pages and the data pages. With n = 1 these start at pages 1, 2, 3 and 5; with n = 2, at 1, 3, 5
// and 7. Later banks hold back only their page 0.
uint32_t n_banks(const Pak& pak) { return static_cast<uint32_t>(pak.banks); }
uint32_t table_offset(const Pak& pak, uint32_t bank) {
    (void)pak;
    return (1 + bank) * page_size;
}
uint32_t table_copy_offset(const Pak& pak, uint32_t bank) { return (n_banks(pak) + 1 + bank) * page_size; }
uint32_t directory_offset(const Pak& pak) { return (2 * n_banks(pak) + 1) * page_size; }
uint32_t first_data_page(const Pak& pak, uint32_t bank) { return bank == 0 ? 2 * n_banks(pak) + 3 : 1; }

// A page number has the bank in its high byte and the page within it in its low byte, and an entry
// takes two bytes: page 0x0105 is read at byte 10 of bank 1's table. The caller must pass a page
// of an existing bank.
uint16_t table_entry(const Pak& pak, uint16_t page) {
    return be16(&pak.image[table_offset(pak, page >> 8) + (page & 0xFF) * 2]);
}
// Leaves the checksum and the table copy stale, so a run of changes must end with seal_tables.
void set_table_entry(Pak& pak, uint16_t page, uint16_t value) {
    put16(&pak.image[table_offset(pak, page >> 8) + (page & 0xFF) * 2], value);
}

// Checksums every bank's page table and copies it to its copy page.
void seal_tables(Pak& pak) {
    for (uint32_t bank = 0; bank < n_banks(pak); ++bank) {
        uint8_t* table = &pak.image[table_offset(pak, bank)];
        // The sum begins at the entry of the first data page: two bytes per entry times page 2n +
        // 3 gives 4n + 6, or 10 for one bank. Byte 1, which receives the sum, lies before that
        // start.
        const uint32_t start = bank == 0 ? 4 * n_banks(pak) + 6 : 2;
        uint8_t sum = 0;
        for (uint32_t i = start; i < page_size; ++i) {
            sum = static_cast<uint8_t>(sum + table[i]);
        }
        // The checksum must be in place before the copy is made, or the two tables would differ.
        table[1] = sum;
        std::memcpy(&pak.image[table_copy_offset(pak, bank)], table, page_size);
    }
}

// A pak file that is not a pak image (of the wrong size, or too large to be one) may hold the
// player's saves all the same: it is moved aside (renamed to the next free ".bad" name, never
// copied, never over an earlier kept file) before a fresh image may replace it, and when even that
// fails nothing of this run is written over it. `why` completes "<path> is ...".
void keep_file_aside(Pak& pak, const std::filesystem::path& path, const char* why) {
    std::error_code ec;
    if (const auto aside = platform::set_aside_file(path, ec)) {
        platform::log_warning("pak", "[pak] {} is {}; a fresh pak is used and the old file is kept as {}", path.c_str(),
                              why, aside->c_str());
        return;
    }
    pak.file_kept = true;
    platform::log_warning("pak",
                          "[pak] {} is {} and could not be kept aside ({}); a fresh pak is used for this run and "
                          "nothing is saved over the file",
                          path.c_str(), why, ec.message());
}

// A pak file that is there but cannot be read (its permissions, a disk error, a FIFO in its place)
// is left exactly as it is: the game gets a fresh pak for the run, and nothing of it is written
// over the file.
void keep_unreadable_file(Pak& pak, const std::filesystem::path& path, const std::string& why) {
    pak.file_kept = true;
    platform::log_warning(
        "pak", "[pak] {} could not be read ({}); a fresh pak is used for this run and nothing is saved over the file",
        path.c_str(), why.c_str());
}

enum class FileRead { missing, read, too_large, unreadable };

// Reads a whole pak file. `failure` says why an existing file could not be read; a file larger
// than any pak is not read.
FileRead read_pak_file(const std::filesystem::path& path, std::vector<uint8_t>& image, std::string& failure) {
    constexpr size_t largest = size_t{bank_size} * max_banks;
    const platform::FileReadResult result = platform::read_regular_file(path, largest, image);
    switch (result.status) {
    case platform::FileReadStatus::Read: return FileRead::read;
    case platform::FileReadStatus::Missing: return FileRead::missing;
    case platform::FileReadStatus::TooLarge: return FileRead::too_large;
    case platform::FileReadStatus::NotRegular:
    case platform::FileReadStatus::Failed: break;
    }
    failure = platform::describe_file_read(result, largest);
    return FileRead::unreadable;
}

} // namespace

PakSet::PakSet(std::function<std::filesystem::path()> saves_folder) : saves_folder_(std::move(saves_folder)) {}

std::filesystem::path PakSet::file_path(int port) const {
    return saves_folder_() / ("controllerpak_" + std::to_string(port + 1) + ".mpk");
}

// Adds the fourteen big-endian halfwords before offset 0x1C and keeps the low 16 bits. The
// checksum fields at 0x1C and 0x1E stay outside the sum.
uint16_t PakSet::id_checksum(const uint8_t* id_block) {
    uint32_t sum = 0;
    for (int i = 0; i < 0x1C; i += 2) {
        sum += be16(id_block + i);
    }
    return static_cast<uint16_t>(sum);
}

// Builds an empty single-bank pak in memory and writes nothing to disk. The directory stays zero
// from the assign, which entry_in_use reads as no files.
void PakSet::format(Pak& pak, int port) {
    pak.banks = 1;
    pak.image.assign(bank_size, 0);
    pak.image[0] = 0x81;
    for (uint8_t i = 1; i < 0x20; ++i) {
        pak.image[i] = i;
    }
    uint8_t id[32] = {};
    put32(id, 0xFFFFFFFF);
    put32(id + 4, 0x52A92000u + static_cast<uint32_t>(port));
    put16(id + 0x18, 0x0001);
    // In the first copy of the block this byte lands at 0x3A of the image, where load compares it
    // with the file size.
    id[0x1A] = 1;
    id[0x1B] = 0;
    const uint16_t sum = id_checksum(id);
    put16(id + 0x1C, sum);
    // The two fields add up to 0xFFF2. For port 0 the sum is 0x73A8, so 0x8C4A is stored here.
    put16(id + 0x1E, static_cast<uint16_t>(0xFFF2 - sum));
    for (uint32_t at : {0x20u, 0x60u, 0x80u, 0xC0u}) {
        std::memcpy(&pak.image[at], id, sizeof(id));
    }
    for (uint16_t page : data_pages(pak)) {
        set_table_entry(pak, page, page_free);
    }
    seal_tables(pak);
}

std::vector<uint16_t> PakSet::data_pages(const Pak& pak) {
    std::vector<uint16_t> pages;
    for (uint32_t bank = 0; bank < n_banks(pak); ++bank) {
        for (uint32_t page = first_data_page(pak, bank); page < pages_per_bank; ++page) {
            pages.push_back(static_cast<uint16_t>((bank << 8) | page));
        }
    }
    return pages;
}

// Follows a file's links through the page table from its first page. A link that points outside
// the data pages, including page_free, ends the walk without an error, so a damaged chain gives a
// shorter list and a bad first page an empty one. The size limit ends a chain that loops back on
// itself.
std::vector<uint16_t> PakSet::file_pages(const Pak& pak, uint16_t first_page) {
    std::vector<uint16_t> pages;
    uint16_t page = first_page;
    const size_t limit = n_banks(pak) * pages_per_bank;
    while (pages.size() < limit) {
        const uint32_t bank = page >> 8;
        const uint32_t index = page & 0xFF;
        if (bank >= n_banks(pak) || index >= pages_per_bank || index < first_data_page(pak, bank)) {
            break;
        }
        pages.push_back(page);
        const uint16_t next = table_entry(pak, page);
        if (next == page_last) {
            break;
        }
        page = next;
    }
    return pages;
}

// Takes the lowest free pages, links them into a chain and clears their contents. It gives exactly
// count pages, or an empty list with the pak unchanged; a count of zero is treated as a failure
// too.
std::vector<uint16_t> PakSet::allocate_pages(Pak& pak, size_t count) {
    std::vector<uint16_t> found;
    for (uint16_t page : data_pages(pak)) {
        if (found.size() == count) {
            break;
        }
        if (table_entry(pak, page) == page_free) {
            found.push_back(page);
        }
    }
    if (count == 0 || found.size() < count) {
        return {};
    }
    for (size_t i = 0; i < found.size(); ++i) {
        // With pages 5, 6 and 9 found, entry 5 gets 6, entry 6 gets 9 and entry 9 gets page_last.
        set_table_entry(pak, found[i], i + 1 < found.size() ? found[i + 1] : page_last);
        std::memset(&pak.image[page_offset(found[i])], 0, page_size);
    }
    seal_tables(pak);
    return found;
}

// Only the table entries change: the data stays in the pages until allocate_pages clears them.
// Clearing the directory entry is left to the caller.
void PakSet::free_pages(Pak& pak, const std::vector<uint16_t>& pages) {
    for (uint16_t page : pages) {
        set_table_entry(pak, page, page_free);
    }
    seal_tables(pak);
}

uint32_t PakSet::free_page_count(const Pak& pak) {
    uint32_t count = 0;
    for (uint16_t page : data_pages(pak)) {
        count += table_entry(pak, page) == page_free ? 1 : 0;
    }
    return count;
}

// Directory entries are 32 bytes: game code at 0, company code at 4, first page at 6, extension at
// 0x0C and name at 0x10. The bank count moves the directory, so entry 2 lies at 832 with one bank
// and at 1344 with two.
uint32_t PakSet::entry_offset(const Pak& pak, int entry) {
    return directory_offset(pak) + static_cast<uint32_t>(entry) * 32;
}

// An entry counts as used only when both codes are nonzero, which is why pfs_allocate_file refuses
// a zero in either.
bool PakSet::entry_in_use(const Pak& pak, int entry) {
    const uint8_t* e = &pak.image[entry_offset(pak, entry)];
    return be16(e + 4) != 0 && be32(e) != 0;
}

// Name and extension are compared over their full 16 and 4 bytes, so bytes after a terminator
// count too. Returns -1 without a match.
int PakSet::find_file(const Pak& pak, const FileId& id) {
    for (int entry = 0; entry < directory_entries; ++entry) {
        const uint8_t* e = &pak.image[entry_offset(pak, entry)];
        if (entry_in_use(pak, entry) && be32(e) == id.game_code && be16(e + 4) == id.company_code &&
            std::memcmp(e + 0x10, id.name, 16) == 0 && std::memcmp(e + 0x0C, id.extension, 4) == 0) {
            return entry;
        }
    }
    return -1;
}

// Returns the port's image, reading its file on the first call and serving memory afterwards.
// Whatever is wrong with the file, the caller gets a usable pak, if need be a freshly formatted
// one. The caller holds mutex() here and for as long as it uses the reference.
Pak& PakSet::load(int port) {
    Pak& pak = paks_[port & 3];
    if (pak.loaded) {
        return pak;
    }
    pak = Pak{};
    const auto path = file_path(port);
    std::vector<uint8_t> image;
    std::string failure;
    switch (read_pak_file(path, image, failure)) {
    case FileRead::missing: break;
    case FileRead::unreadable: keep_unreadable_file(pak, path, failure); break;
    case FileRead::too_large: keep_file_aside(pak, path, "not a pak image (wrong size)"); break;
    case FileRead::read: {
        const char* damage = nullptr;
        const uint64_t size = image.size();
        // An empty file passes the remainder test, so the second test catches it. The size must be
        // settled before byte 0x3A is read.
        if (size % bank_size != 0 || size < bank_size) {
            damage = "not a pak image (wrong size)";
        } else if (image[0x3A] != size / bank_size) {
            damage = "damaged (its bank count does not match its size)";
        }
        if (damage == nullptr) {
            // Only the size and the bank count decide: the ID block is the game's to check, and
            // a pak whose ID checksum is off still holds the player's files.
            pak.banks = static_cast<int32_t>(size / bank_size);
            pak.image = std::move(image);
            pak.loaded = true;
            return pak;
        }
        keep_file_aside(pak, path, damage);
        break;
    }
    }
    // Reached by every case but a good image. The fresh pak isn't written here, and format leaves
    // a file_kept flag set above as it is.
    format(pak, port);
    pak.loaded = true;
    return pak;
}

// Rebuilds the pak as a single bank by copying each file, page by page, into a fresh image.
// Returns false, with pak untouched, when the files don't fit or an entry has no valid page. Files
// keep their directory index, because the game addresses them by it in pfs_read_write_file.
bool PakSet::repack(Pak& pak, int port) {
    Pak fresh;
    format(fresh, port);
    for (int entry = 0; entry < directory_entries; ++entry) {
        if (!entry_in_use(pak, entry)) {
            continue;
        }
        const uint8_t* old_entry = &pak.image[entry_offset(pak, entry)];
        const auto old_pages = file_pages(pak, be16(old_entry + 6));
        const auto new_pages = allocate_pages(fresh, old_pages.size());
        if (old_pages.empty() || new_pages.empty()) {
            return false;
        }
        for (size_t i = 0; i < old_pages.size(); ++i) {
            std::memcpy(&fresh.image[page_offset(new_pages[i])], &pak.image[page_offset(old_pages[i])], page_size);
        }
        uint8_t* new_entry = &fresh.image[entry_offset(fresh, entry)];
        std::memcpy(new_entry, old_entry, 32);
        put16(new_entry + 6, new_pages[0]);
    }
    fresh.loaded = true;
    fresh.file_kept = pak.file_kept;
    pak = std::move(fresh);
    return true;
}

// Writes the whole image to the port's file. On failure the image stays as it is, so undoing an
// edit is up to the caller.
bool PakSet::save(int port, const Pak& pak, std::string* failure) const {
    const std::filesystem::path path = file_path(port);
    const auto fail = [&](const std::string& why) {
        if (failure != nullptr) {
            *failure = why;
        }
        return false;
    };
    if (pak.file_kept) {
        platform::log_warning("pak", "[pak] {} could not be read at start; this run's changes are not saved over it",
                              path.c_str());
        return fail(path.string() + " could not be read at start, so nothing is saved over it");
    }
    std::error_code ec;
    std::filesystem::create_directories(platform::file_behind_links(path).parent_path(), ec);
    // Written whole to a new file of its own beside the file, flushed and renamed over it, so a
    // crash leaves either the old or the new image whole.
    platform::FileWrite file(path, ".tmp");
    if (!file.write(std::span<const uint8_t>(pak.image.data(), pak.image.size())) || !file.commit()) {
        platform::log_warning("pak", "[pak] {}", file.failure());
        return fail(file.failure());
    }
    return true;
}

// Shows one message per run of failures: the flag stays set until a save succeeds, so a game that
// retries doesn't repeat it.
bool PakSet::save_or_report(int port, Pak& pak) const {
    std::string failure;
    if (save(port, pak, &failure)) {
        pak.save_failure_reported = false;
        return true;
    }
    if (!pak.save_failure_reported) {
        pak.save_failure_reported = true;
        tavric::report_error("The controller pak of port " + std::to_string(port + 1) +
                             " could not be saved: " + failure +
                             ".\nThe game was told that the pak is missing, and your earlier saves on it are "
                             "unchanged. Check that the saves folder can be written and that the disk has room.");
    }
    return false;
}

// The next load reads the files anew, so changes that were never saved are lost. It takes the
// mutex itself, unlike load, which leaves that to its caller.
void PakSet::forget_loaded_images() {
    std::lock_guard lock(mutex_);
    for (Pak& pak : paks_) {
        pak = Pak{};
    }
}

namespace {

std::function<std::filesystem::path()>& saves_provider() {
    static std::function<std::filesystem::path()> provider = [] { return tavric::get_stored_config_path() / "saves"; };
    return provider;
}

} // namespace

PakSet& paks() {
    // The lambda looks up the provider at each call, so set_saves_folder_provider works before or
    // after the set is built.
    static PakSet set([] { return saves_provider()(); });
    return set;
}

void set_saves_folder_provider(std::function<std::filesystem::path()> saves_folder) {
    saves_provider() = std::move(saves_folder);
}

} // namespace tavriciled::pak

// ---------------------------------------------------------------------------------------------
// Host replacements. Arguments come in a0..a3 and the stack words at sp + 0x10, 0x14, 0x18.

namespace {

using namespace tavriciled::pak;
namespace rd = tavric::rdram;

using tavric::host_call::arg;

std::optional<uint32_t> stack_arg(const uint8_t* rdram, const CpuContext* ctx, uint32_t offset) {
    return tavric::host_call::checked_stack_arg(rdram, ctx, offset);
}

void set_result(CpuContext* ctx, int32_t status) { tavric::host_call::set_result(ctx, static_cast<uint32_t>(status)); }

// Reads the port that pfs_init_pak stored at offset 8. The mask keeps it within 0 to 3 even if the
// game has overwritten the word.
std::optional<int> handle_port(const uint8_t* rdram, uint32_t handle) {
    auto channel = rd::checked_read_u32(rdram, handle + 8);
    if (!channel) {
        return std::nullopt;
    }
    return static_cast<int>(*channel & 3);
}

bool read_bytes(const uint8_t* rdram, uint32_t addr, uint8_t* out, size_t size) {
    return rd::copy_from_rdram(out, rdram, addr, size);
}

// Collects the file identity that find, allocate and delete share: a1 and a2 hold the codes, a3
// the address of the name, and the stack that of the extension.
std::optional<FileId> read_file_id(const uint8_t* rdram, const CpuContext* ctx) {
    FileId id;
    id.company_code = static_cast<uint16_t>(arg(ctx, 1));
    id.game_code = arg(ctx, 2);
    auto ext = stack_arg(rdram, ctx, 0x10);
    if (!ext || !read_bytes(rdram, arg(ctx, 3), id.name, 16) || !read_bytes(rdram, *ext, id.extension, 4)) {
        return std::nullopt;
    }
    return id;
}

} // namespace

// Writes the same byte on every call; a0 isn't read.
extern "C" void pfs_is_plug(uint8_t* rdram, CpuContext* ctx) {
    const bool written = rd::checked_write_u8(rdram, arg(ctx, 1), 0x01);
    set_result(ctx, written ? ok : invalid_argument);
}

// Fills the game's handle for one port, first packing a pak of several banks into one if its files
// fit. The port test comes before the handle test, so a port without a pak answers no_pak even
// with a bad handle.
extern "C" void pfs_init_pak(uint8_t* rdram, CpuContext* ctx) {
    const uint32_t queue = arg(ctx, 0);
    const uint32_t handle = arg(ctx, 1);
    const int port = static_cast<int>(arg(ctx, 2) & 3);
    if (!PakSet::has_pak(port)) {
        set_result(ctx, no_pak);
        return;
    }
    // This covers the writes below, the last being the byte at 0x65, so they need no checks of
    // their own.
    if (!rd::in_range(handle, 0x68) || (handle & 3) != 0) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    Pak& pak = set.load(port);
    if (pak.banks != 1) {
        const int old_banks = pak.banks;
        Pak copy = pak;
        if (PakSet::repack(copy, port)) {
            pak = std::move(copy);
            platform::log_warning("pak", "[pak] port {}: {} bank(s) -> {}", port + 1, old_banks, 1);
            // A repack that cannot be saved stays in memory: the next save writes it.
            set.save_or_report(port, pak);
        } else {
            platform::log_warning("pak", "[pak] port {}: its files don't fit in {} bank(s), keeping {}", port + 1, 1,
                                  old_banks);
        }
    }
    const uint32_t n = static_cast<uint32_t>(pak.banks);
    rd::write_u32(rdram, handle + 0x00, 1);
    rd::write_u32(rdram, handle + 0x04, queue);
    rd::write_u32(rdram, handle + 0x08, static_cast<uint32_t>(port));
    rd::copy_to_rdram(rdram, handle + 0x0C, &pak.image[0x20], 32);
    rd::copy_to_rdram(rdram, handle + 0x2C, &pak.image[0], 32);
    rd::write_u32(rdram, handle + 0x4C, pak.image[0x3B]);
    rd::write_u32(rdram, handle + 0x50, 16);
    // This and the next two are positions in blocks of 32 bytes, eight to a page: table, table
    // copy and directory. One bank gives 8, 16 and 24, matching the offset helpers above.
    rd::write_u32(rdram, handle + 0x54, 8);
    rd::write_u32(rdram, handle + 0x58, 8 * n + 8);
    rd::write_u32(rdram, handle + 0x5C, 16 * n + 8);
    rd::write_u32(rdram, handle + 0x60, 2 * n + 3);
    rd::write_u8(rdram, handle + 0x64, static_cast<uint8_t>(n));
    rd::write_u8(rdram, handle + 0x65, 0);
    set_result(ctx, ok);
}

extern "C" void pfs_free_blocks(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    if (!port) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    const uint32_t bytes = PakSet::free_page_count(set.load(*port)) * page_size;
    set_result(ctx, rd::checked_write_u32(rdram, arg(ctx, 1), bytes) ? ok : invalid_argument);
}

// Both addresses are range-checked first, so that one outside game memory doesn't leave only the
// other written.
extern "C" void pfs_num_files(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    if (!port || !rd::in_range(arg(ctx, 1), 4) || !rd::in_range(arg(ctx, 2), 4)) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    const Pak& pak = set.load(*port);
    uint32_t in_use = 0;
    for (int entry = 0; entry < directory_entries; ++entry) {
        in_use += PakSet::entry_in_use(pak, entry) ? 1 : 0;
    }
    const bool written = rd::checked_write_u32(rdram, arg(ctx, 1), directory_entries) &&
                         rd::checked_write_u32(rdram, arg(ctx, 2), in_use);
    set_result(ctx, written ? ok : invalid_argument);
}

// Describes one file by its index. The size is that of its whole pages, so a file allocated with
// 300 bytes reports 512.
extern "C" void pfs_file_state(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    const uint32_t file = arg(ctx, 1);
    const uint32_t state = arg(ctx, 2);
    if (!port || file >= directory_entries || !rd::in_range(state, 0x1E) || (state & 3) != 0) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    const Pak& pak = set.load(*port);
    const int entry = static_cast<int>(file);
    if (!PakSet::entry_in_use(pak, entry)) {
        set_result(ctx, invalid_argument);
        return;
    }
    const uint8_t* e = &pak.image[PakSet::entry_offset(pak, entry)];
    const auto pages = PakSet::file_pages(pak, be16(e + 6));
    rd::write_u32(rdram, state + 0x00, static_cast<uint32_t>(pages.size()) * page_size);
    rd::write_u32(rdram, state + 0x04, be32(e));
    rd::write_u16(rdram, state + 0x08, be16(e + 4));
    rd::copy_to_rdram(rdram, state + 0x0A, e + 0x0C, 20);
    set_result(ctx, ok);
}

extern "C" void pfs_find_file(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    auto id = read_file_id(rdram, ctx);
    auto out = stack_arg(rdram, ctx, 0x14);
    if (!port || !id || !out) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    const int entry = PakSet::find_file(set.load(*port), *id);
    if (entry < 0 || !rd::checked_write_u32(rdram, *out, static_cast<uint32_t>(entry))) {
        set_result(ctx, invalid_argument);
        return;
    }
    set_result(ctx, ok);
}

// Creates a file from a free directory entry and a chain of cleared pages, then saves. The order
// of the checks decides the status: an existing file is reported before a full directory, and that
// before a lack of pages.
extern "C" void pfs_allocate_file(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    auto id = read_file_id(rdram, ctx);
    auto size_word = stack_arg(rdram, ctx, 0x14);
    auto out = stack_arg(rdram, ctx, 0x18);
    // The out address is tested here because the write at the end is unchecked, and by then the
    // file has been saved.
    if (!port || !id || !size_word || !out || !rd::in_range(*out, 4) || (*out & 3) != 0) {
        set_result(ctx, invalid_argument);
        return;
    }
    const int32_t size = static_cast<int32_t>(*size_word);
    if (id->company_code == 0 || id->game_code == 0 || size < 1) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    Pak& pak = set.load(*port);
    if (PakSet::find_file(pak, *id) >= 0) {
        set_result(ctx, file_exists);
        return;
    }
    int free_entry = -1;
    for (int entry = 0; entry < directory_entries && free_entry < 0; ++entry) {
        free_entry = PakSet::entry_in_use(pak, entry) ? -1 : entry;
    }
    if (free_entry < 0) {
        set_result(ctx, directory_full);
        return;
    }
    std::vector<uint8_t> before = pak.image;
    // Rounds up to whole pages: 256 bytes take one, 257 take two. The unsigned cast keeps the
    // addition from overflowing.
    const auto pages = PakSet::allocate_pages(pak, (static_cast<uint32_t>(size) + 255) / 256);
    if (pages.empty()) {
        set_result(ctx, not_enough_pages);
        return;
    }
    uint8_t* e = &pak.image[PakSet::entry_offset(pak, free_entry)];
    std::memset(e, 0, 32);
    put32(e, id->game_code);
    put16(e + 4, id->company_code);
    put16(e + 6, pages[0]);
    e[8] = 2;
    std::memcpy(e + 0x0C, id->extension, 4);
    std::memcpy(e + 0x10, id->name, 16);
    if (!set.save_or_report(*port, pak)) {
        pak.image = std::move(before);
        set_result(ctx, no_pak);
        return;
    }
    rd::write_u32(rdram, *out, static_cast<uint32_t>(free_entry));
    set_result(ctx, ok);
}

extern "C" void pfs_delete_file(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    auto id = read_file_id(rdram, ctx);
    if (!port || !id) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    Pak& pak = set.load(*port);
    const int entry = PakSet::find_file(pak, *id);
    if (entry < 0) {
        set_result(ctx, invalid_argument);
        return;
    }
    std::vector<uint8_t> before = pak.image;
    uint8_t* e = &pak.image[PakSet::entry_offset(pak, entry)];
    // The chain is reached through the entry, so the pages must be freed before the entry is
    // cleared.
    PakSet::free_pages(pak, PakSet::file_pages(pak, be16(e + 6)));
    std::memset(e, 0, 32);
    if (!set.save_or_report(*port, pak)) {
        pak.image = std::move(before);
        set_result(ctx, no_pak);
        return;
    }
    set_result(ctx, ok);
}

// Copies between game memory and a file's pages. Only a low byte of 1 in a2 means write; other
// values read. A write saves the whole pak before it answers, and the tables need no new checksum
// because only data pages change.
extern "C" void pfs_read_write_file(uint8_t* rdram, CpuContext* ctx) {
    auto port = handle_port(rdram, arg(ctx, 0));
    const uint32_t file = arg(ctx, 1);
    const bool write = (arg(ctx, 2) & 0xFF) == 1;
    const int32_t offset = static_cast<int32_t>(arg(ctx, 3));
    auto size_word = stack_arg(rdram, ctx, 0x10);
    auto buffer = stack_arg(rdram, ctx, 0x14);
    if (!port || !size_word || !buffer || file >= directory_entries) {
        set_result(ctx, invalid_argument);
        return;
    }
    const int32_t size = static_cast<int32_t>(*size_word);
    if (offset < 0 || size < 0 || offset % 32 != 0 || size % 32 != 0 ||
        !rd::in_range(*buffer, static_cast<uint32_t>(size))) {
        set_result(ctx, invalid_argument);
        return;
    }
    PakSet& set = paks();
    std::lock_guard lock(set.mutex());
    Pak& pak = set.load(*port);
    const int entry = static_cast<int>(file);
    if (!PakSet::entry_in_use(pak, entry)) {
        set_result(ctx, invalid_argument);
        return;
    }
    const auto pages = PakSet::file_pages(pak, be16(&pak.image[PakSet::entry_offset(pak, entry)] + 6));
    // With two pages, offset 480 and size 32 reach byte 512 and pass, while size 64 is refused.
    // The limit also keeps offset + size from overflowing in the loop.
    if (int64_t{offset} + size > static_cast<int64_t>(pages.size()) * page_size) {
        set_result(ctx, invalid_argument);
        return;
    }
    std::vector<uint8_t> before;
    if (write) {
        before = pak.image;
    }
    for (int32_t i = offset; i < offset + size; ++i) {
        // A file's pages needn't be adjacent, so each byte finds its own: byte 300 is byte 44 of
        // pages[1]. The mask relies on pages of 256 bytes.
        uint8_t& byte = pak.image[PakSet::page_offset(pages[static_cast<size_t>(i) / page_size]) + (i & 0xFF)];
        const uint32_t addr = *buffer + static_cast<uint32_t>(i - offset);
        if (write) {
            byte = rd::read_u8(rdram, addr);
        } else {
            rd::write_u8(rdram, addr, byte);
        }
    }
    if (write && !set.save_or_report(*port, pak)) {
        pak.image = std::move(before);
        set_result(ctx, no_pak);
        return;
    }
    set_result(ctx, ok);
}
