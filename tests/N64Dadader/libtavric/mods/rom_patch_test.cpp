/*
 * Builds BPS patches in memory, some with an encoder and some action by action, and checks the
 * patcher's answer: 0 for applied, 1 for a broken patch, 2 for a source of the wrong size. Calls
 * go through a local wrapper that first fills the output with a marker, so a refused patch that
 * still touched the output fails too. Where one detail must be wrong inside an otherwise
 * consistent patch, the footer is recomputed around it. Random inputs come from fixed seeds, so a
 * failure repeats.
 */
#include <gtest/gtest.h>

#include <random>

#include "bps_encoder.h"
#include "tavric/mods/rom_patch.h"

using bps::Bytes;
using bps::PatchWriter;
using tavric::mods::apply_bps_patch;

namespace {

// Not empty, so that a patcher which clears the output before it refuses a patch is noticed as
// well as one that writes into it.
const Bytes sentinel{0xDE, 0xAD};

// The standard fixes the sequence of std::mt19937 for a seed, so equal arguments give equal bytes
// on every platform.
Bytes sample(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Applies and checks that `output` was left alone unless the patch applied.
std::int32_t apply(const Bytes& source, const Bytes& patch, Bytes& output) {
    output = sentinel;
    std::int32_t result = apply_bps_patch(source, patch, output);
    if (result != 0) {
        EXPECT_EQ(output, sentinel);
    }
    return result;
}

TEST(BpsPatch, RefusesWhatIsNoPatch) {
    Bytes source = sample(16, 1);
    Bytes output;
    Bytes good = bps::encode(source, source);
    struct Case {
        const char* label;
        Bytes patch;
    };
    Bytes bps2 = good;
    bps2[3] = '2';
    // None of the three bytes after the magic has its high bit set, the mark of a number's last
    // byte, so the source size never ends.
    Bytes endless{'B', 'P', 'S', '1', 0x00, 0x00, 0x00};
    Bytes overflow{'B', 'P', 'S', '1'};
    // Each byte carries seven bits, so twelve continued bytes reach 84 bits before 0x80 ends the
    // number.
    overflow.insert(overflow.end(), 12, 0x7F);
    overflow.push_back(0x80);
    // 0x90 is a complete number, 16, so both sizes fit the source, and 0x80 means no metadata. The
    // header is whole, but the twelve footer bytes do not follow.
    Bytes no_footer{'B', 'P', 'S', '1', 0x90, 0x90, 0x80};
    const Case cases[] = {
        {"three bytes", {'B', 'P', 'S'}},      {"BPS2", bps2},
        {"number runs past the end", endless}, {"number past 64 bits", overflow},
        {"no room for the footer", no_footer},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply(source, c.patch, output), 1) << c.label;
    }
    EXPECT_EQ(apply(source, good, output), 0);
    EXPECT_EQ(output, source);
}

TEST(BpsPatch, SourceSizeMismatchLeavesTheOutput) {
    Bytes source = sample(100, 2);
    Bytes patch = bps::encode(source, sample(50, 3));
    Bytes output;
    Bytes one_less(source.begin(), source.end() - 1);
    // The patch itself is sound, so the answer is 2 and not 1. Sources of 99 and 101 bytes against
    // the declared 100 show that the size must match exactly.
    EXPECT_EQ(apply(one_less, patch, output), 2);
    Bytes one_more = source;
    one_more.push_back(0);
    EXPECT_EQ(apply(one_more, patch, output), 2);
}

TEST(BpsPatch, EveryFooterChecksumIsVerified) {
    Bytes source = sample(64, 4);
    Bytes target = sample(80, 5);
    Bytes patch = bps::encode(source, target);
    Bytes output;
    ASSERT_EQ(apply(source, patch, output), 0);
    EXPECT_EQ(output, target);

    // Footers whose own patch checksum is right but which name another source or target.
    Bytes body(patch.begin(), patch.end() - 12);
    Bytes other_source = source;
    // One flipped bit is enough to change a CRC32, so a footer made from this copy names a
    // checksum that the real source does not have.
    other_source[10] ^= 1;
    Bytes other_target = target;
    other_target[10] ^= 1;
    EXPECT_EQ(apply(source, bps::add_footer(body, other_source, target), output), 1);
    EXPECT_EQ(apply(source, bps::add_footer(body, source, other_target), output), 1);

    Bytes damaged_patch_checksum = patch;
    damaged_patch_checksum.back() ^= 1;
    EXPECT_EQ(apply(source, damaged_patch_checksum, output), 1);
    // A damaged action is caught by the patch checksum even when it still decodes.
    Bytes damaged_body = patch;
    // Thirteen from the end is the last byte before the twelve-byte footer, so the damage falls in
    // the actions and not in a checksum.
    damaged_body[damaged_body.size() - 13] ^= 0x01;
    EXPECT_EQ(apply(source, damaged_body, output), 1);
}

TEST(BpsPatch, EmptyActionListMakesAnEmptyTargetOnlyWhenDeclared) {
    Bytes source = sample(8, 6);
    Bytes output;
    // A declared size of 0 is complete without actions, and the metadata must be skipped rather
    // than read as actions. Success has to replace the marker with an empty output.
    EXPECT_EQ(apply(source, PatchWriter(8, 0, "meta").finish(source, {}), output), 0);
    EXPECT_TRUE(output.empty());
    // A target shorter than its header declares is a broken patch.
    EXPECT_EQ(apply(source, PatchWriter(8, 5).finish(source, {}), output), 1);
}

TEST(BpsPatch, TargetCopyRepeatsWhatItJustWrote) {
    Bytes source = sample(4, 7);
    PatchWriter writer(4, 7);
    writer.target_read({'a', 'b', 'c'});
    // Three bytes are written and the copy starts at offset 2, so it reads 'c' and then the 'c' it
    // has just added, four times. The copy must therefore run forward byte by byte.
    writer.target_copy(4, 2); // from output size - 1
    Bytes expected{'a', 'b', 'c', 'c', 'c', 'c', 'c'};
    Bytes output;
    EXPECT_EQ(apply(source, writer.finish(source, expected), output), 0);
    EXPECT_EQ(output, expected);
}

TEST(BpsPatch, OutOfBoundsActionsAreRefused) {
    Bytes source = sample(32, 8);
    Bytes output;
    struct Case {
        const char* label;
        std::uint64_t target_size;
        void (*write)(PatchWriter&);
    };
    // The source has 32 bytes: a copy of 4 from 29 would end at 33, and the read of 40 passes the
    // source although the declared target has room for it.
    const Case cases[] = {
        {"source copy below 0", 4, [](PatchWriter& w) { w.source_copy(4, -1); }},
        {"source copy past the end", 4, [](PatchWriter& w) { w.source_copy(4, 29); }},
        {"source read past the source", 40, [](PatchWriter& w) { w.source_read(40); }},
        {"target copy of nothing written", 4, [](PatchWriter& w) { w.target_copy(4, 0); }},
        {"target copy ahead of the output", 8,
         [](PatchWriter& w) {
             w.target_read({1, 2});
             w.target_copy(4, 4);
         }},
        {"target past its declared size", 4, [](PatchWriter& w) { w.source_read(5); }},
        {"target copy past its declared size", 4,
         [](PatchWriter& w) {
             w.target_read({1});
             w.target_copy(1u << 30, 0);
         }},
        {"target read into the footer", 20,
         [](PatchWriter& w) {
             // Without its high bit 0xCD is 77: 77 & 3 = 1 selects the action and 77 / 4 + 1 = 20
             // is the length.
             w.raw({0xCD}); // TargetRead of 20 bytes, of which only 8 come before the footer
             w.raw(Bytes(8, 0x22));
         }},
    };
    for (const Case& c : cases) {
        PatchWriter writer(source.size(), c.target_size);
        c.write(writer);
        EXPECT_EQ(apply(source, writer.finish(source, {}), output), 1) << c.label;
    }
}

TEST(BpsPatch, HugeDeclaredTargetsAreRefusedAtOnce) {
    Bytes source = sample(4, 9);
    Bytes output;
    // One size is just past the limit; the other, 2^62, could not be allocated, so the refusal has
    // to come before any memory is reserved.
    for (std::uint64_t size : {tavric::mods::max_bps_target_size + 1, std::uint64_t{1} << 62}) {
        PatchWriter writer(4, size);
        writer.target_read({1});
        writer.target_copy(std::uint64_t{1} << 40, 0);
        EXPECT_EQ(apply(source, writer.finish(source, {}), output), 1) << size;
    }
}

TEST(BpsPatch, VariableLengthNumbers) {
    struct Case {
        Bytes encoded;
        std::uint64_t value;
    };
    // A continued byte also adds an offset, so no value has two spellings: 0x00 0x80 is 0 + 128 +
    // 0 = 128, and 0x7F 0x80 is 127 + 128 + 0 = 255.
    const Case cases[] = {{{0x80}, 0}, {{0x81}, 1}, {{0x00, 0x80}, 128}, {{0x7F, 0x80}, 255}};
    for (const Case& c : cases) {
        Bytes encoded;
        bps::put_number(encoded, c.value);
        EXPECT_EQ(encoded, c.encoded) << c.value;
        // As the header's source size: only a source of exactly that size is accepted.
        Bytes body{'B', 'P', 'S', '1'};
        for (std::uint8_t byte : c.encoded) {
            body.push_back(byte);
        }
        body.push_back(0x80); // target size 0
        body.push_back(0x80); // no metadata
        Bytes source(c.value, 0x11);
        Bytes output;
        EXPECT_EQ(apply(source, bps::add_footer(body, source, {}), output), 0) << c.value;
        Bytes longer(c.value + 1, 0x11);
        EXPECT_EQ(apply(longer, bps::add_footer(body, longer, {}), output), 2) << c.value;
    }
}

TEST(BpsPatch, RandomRoundTrips) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        Bytes source = sample(20000 + random() % 5000, seed);
        Bytes target;
        while (target.size() < 30000) {
            switch (random() % 5) {
            case 0: { // a piece of the source at the same place
                std::size_t n = 1 + random() % 300;
                // The target's own size is the index into the source, so a target that has
                // outgrown the source gets nothing here and the outer loop draws again.
                for (std::size_t i = 0; i < n && target.size() < source.size(); ++i) {
                    target.push_back(source[target.size()]);
                }
                break;
            }
            case 1: { // a piece of the source from elsewhere
                // `at` is at most size - 401 and the piece at most 400 bytes long, so the end
                // stays inside the source.
                std::size_t at = random() % (source.size() - 400);
                target.insert(target.end(), source.begin() + at, source.begin() + at + 1 + random() % 400);
                break;
            }
            case 2: { // new bytes
                Bytes fresh = sample(1 + random() % 50, random());
                target.insert(target.end(), fresh.begin(), fresh.end());
                break;
            }
            case 3: { // a repeat of earlier output
                if (target.size() > 10) {
                    std::size_t at = random() % target.size();
                    std::size_t n = 1 + random() % 200;
                    for (std::size_t i = 0; i < n; ++i) {
                        // The target grows by one byte per step, so at + i stays below its size
                        // even when the piece runs past the old end and starts to repeat itself.
                        target.push_back(target[at + i]);
                    }
                }
                break;
            }
            default: // a run
                target.insert(target.end(), 1 + random() % 100, static_cast<std::uint8_t>(random()));
            }
        }
        Bytes patch = bps::encode(source, target);
        Bytes output;
        ASSERT_EQ(apply(source, patch, output), 0) << "seed " << seed;
        EXPECT_EQ(output, target) << "seed " << seed;
    }
}

} // namespace
