// A code file (or a symbol file) past its limit is refused before it is unpacked: a few bytes of a package may stand
// for gigabytes, by Deflate or by Zstandard's repeated-byte blocks (four bytes for 128 KiB). The
// load must refuse it with its reason while the process's peak memory stays far below the file.
#include <zlib.h>

#include <fstream>

#include "mod_loading_fixture.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;

constexpr uint64_t mib = 1024 * 1024;

// A raw Deflate stream of `size` zero bytes, and their CRC-32.
zip_fixtures::Bytes deflated_zeros(uint64_t size, uint32_t& crc) {
    z_stream zs{};
    // Negative window bits make zlib write bare Deflate data without its own header and trailer,
    // the form a zip member of method 8 holds.
    EXPECT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> zeros(mib, 0);
    std::vector<uint8_t> chunk(mib);
    zip_fixtures::Bytes out;
    crc = 0;
    for (uint64_t done = 0; done < size; done += mib) {
        // The checksum runs over the zeros, not the compressed bytes, because a zip entry records
        // the CRC-32 of the unpacked data.
        crc = static_cast<uint32_t>(crc32_z(crc, zeros.data(), zeros.size()));
        zs.next_in = zeros.data();
        zs.avail_in = static_cast<uInt>(zeros.size());
        // Input goes in whole MiB, so `size` has to be a multiple of `mib` or the stream decodes
        // to more than was asked. For 256 MiB the pass with `done` at 255 MiB is the one that
        // finishes the stream.
        const int flush = done + mib >= size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled chunk may mean that zlib still holds output, so the same input step
        // repeats until some room is left over.
        do {
            zs.next_out = chunk.data();
            zs.avail_out = static_cast<uInt>(chunk.size());
            deflate(&zs, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// One Zstandard frame of `blocks` repeated-byte blocks of 128 KiB of zeros, without a content
// size, and the CRC-32 of what it decodes to.
zip_fixtures::Bytes repeated_zero_blocks(uint32_t blocks, uint32_t& crc) {
    constexpr uint32_t block_size = 128 * 1024;
    zip_fixtures::Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x58}; // magic; no size; a 2 MiB window
    std::vector<uint8_t> zeros(block_size, 0);
    crc = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        // Bit 0 marks the last block, bits 1 and 2 hold type 1 (one byte repeated), and the
        // decoded size starts at bit 3. 131072 << 3 is 0x100000, so a block's header is 0x100002
        // and the last one's is 0x100003.
        const uint32_t header = (i + 1 == blocks ? 1u : 0u) | 1u << 1 | block_size << 3;
        // The header takes three bytes, lowest first, followed by the byte to repeat: 02 00 10 00
        // for a block that isn't the last.
        frame.insert(frame.end(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                   static_cast<uint8_t>(header >> 16), 0x00});
        crc = static_cast<uint32_t>(crc32_z(crc, zeros.data(), zeros.size()));
    }
    return frame;
}

// How much the process holds now, and the most it held since the peak was last reset.
uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::strlen(field)));
        }
    }
    return 0;
}

// Writing 5 to this Linux file lowers the recorded peak (VmHWM) to what the process holds now. The
// flush forces the write to happen here, so a refusal by the kernel shows in the returned stream
// state.
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

TEST_F(ModLoadingTest, CodeFilesPastTheirLimitsAreRefusedBeforeTheyAreUnpacked) {
    // A mod with one function of two instruction words. Its symbol file and binary serve as the
    // small parts of the cases, so the oversized member is what differs.
    CodeMod small;
    small.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    const zip_fixtures::Bytes symbols = small.symbols.serialize();
    const std::string code_reason =
        failure_text(C::FailedToParseSyms, "mod_binary.bin holds more than the 16777216 bytes (4194304 instruction "
                                           "words) a mod's code may take");
    struct Case {
        const char* name;
        // Run inside the loop, after `fresh()`, so each case writes its own "big" mod just before
        // it is loaded.
        std::function<void()> write;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"256 MiB of zeros deflated",
         [&]() {
             uint32_t crc = 0;
             zip_fixtures::Bytes zip = zip_fixtures::make_zip({{"mod.json", zip_fixtures::text(manifest("big").dump())},
                                                               {"mod_syms.bin", symbols},
                                                               {"mod_binary.bin", deflated_zeros(256 * mib, crc)}});
             // The member's bytes are already compressed, so its method, unpacked size and
             // checksum are set afterwards to describe what they decode to.
             zip_fixtures::set_method(zip, "mod_binary.bin", 8);
             zip_fixtures::set_uncompressed_size(zip, "mod_binary.bin", static_cast<uint32_t>(256 * mib));
             zip_fixtures::set_crc(zip, "mod_binary.bin", crc);
             zip_fixtures::write_file(mods_folder / "big.kzp", zip);
         },
         code_reason},
        {"1 GiB of zeros in Zstandard's repeated-byte blocks",
         [&]() {
             uint32_t crc = 0;
             zip_fixtures::Bytes zip = zip_fixtures::make_zip({{"mod.json", zip_fixtures::text(manifest("big").dump())},
                                                               {"mod_syms.bin", symbols},
                                                               {"mod_binary.bin", repeated_zero_blocks(8192, crc)}});
             // Method 93 is Zstandard in a zip. The 8192 blocks of 128 KiB decode to 1 GiB, yet
             // the frame takes 6 + 8192 * 4 = 32774 bytes.
             zip_fixtures::set_method(zip, "mod_binary.bin", 93);
             zip_fixtures::set_uncompressed_size(zip, "mod_binary.bin", static_cast<uint32_t>(1024 * mib));
             zip_fixtures::set_crc(zip, "mod_binary.bin", crc);
             zip_fixtures::write_file(mods_folder / "big.kzp", zip);
         },
         code_reason},
        // The symbol file has a bound of its own.
        {"a symbol file of 256 MiB of zeros deflated",
         [&]() {
             uint32_t crc = 0;
             zip_fixtures::Bytes zip = zip_fixtures::make_zip({{"mod.json", zip_fixtures::text(manifest("big").dump())},
                                                               {"mod_syms.bin", deflated_zeros(256 * mib, crc)},
                                                               {"mod_binary.bin", small.binary}});
             // Here the code file is the small one, so the reason has to name the symbol file. 256
             // MiB is eight times its bound.
             zip_fixtures::set_method(zip, "mod_syms.bin", 8);
             zip_fixtures::set_uncompressed_size(zip, "mod_syms.bin", static_cast<uint32_t>(256 * mib));
             zip_fixtures::set_crc(zip, "mod_syms.bin", crc);
             zip_fixtures::write_file(mods_folder / "big.kzp", zip);
         },
         failure_text(C::FailedToParseSyms,
                      "mod_syms.bin holds more than the 33554432 bytes a mod's symbol file may take")},
        {"a folder's sparse code file of 1 GiB",
         [&]() {
             folder_mod("big", manifest("big"), {{"mod_syms.bin", symbols}});
             zip_fixtures::write_file(mods_folder / "big" / "mod_binary.bin", {});
             // Growing the empty file sets its length without writing any data, so the size alone
             // has to lead to the refusal.
             std::filesystem::resize_file(mods_folder / "big" / "mod_binary.bin", 1024 * mib);
         },
         code_reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.write();
        // The reset comes after `write()`, since building the package uses memory of its own that
        // would otherwise count towards the load's peak.
        ASSERT_TRUE(reset_peak_memory()) << "the peak memory of the process cannot be reset";
        const uint64_t before = status_kib("VmRSS:");
        const auto failures = load_enabled({"big"});
        const uint64_t peak = status_kib("VmHWM:");
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "big");
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param, c.reason);
        // Both values are unsigned, so taking the smaller one keeps the difference from wrapping:
        // a peak of 50000 with 50100 before gives 0. The bound is 64 MiB, a quarter of the
        // smallest oversized file.
        EXPECT_LT(peak - std::min(peak, before), 64 * 1024u) << "KiB more at the peak than before the load";
    }
}

} // namespace
} // namespace registry_test
