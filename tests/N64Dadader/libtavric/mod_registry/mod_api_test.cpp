// The functions exported to mods, over the real registry (mods written as loose folders and opened
// by the scan), a real game memory with the real mod heap, and the save file of a temporary config
// folder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "log_capture.h"
#include "registry_fixture.h"
#include "tavric/cartridge_context.h"
#include "tavric/host_call.h"
#include "tavric/mod_facade.h"
#include "tavric/mod_heap.h"
#include "tavric/mods/mod_api.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavric/saves.h"

namespace {

using namespace registry_test;
namespace rd = tavric::rdram;
using tavric::config::ConfigValue;

// The mod heap grows from here, well above `scratch`, so the strings and words a test writes for
// its calls stay clear of the heap's blocks.
constexpr uint32_t heap_start = 0x81000000u;
constexpr uint32_t scratch = 0x80400000u; // strings and words the tests hand to the exports

// Builds one entry of a manifest's config schema, with the id doubling as the shown name. `edit`
// runs last, so it can add fields or replace the three set here.
json option(const std::string& id, const std::string& type, const std::function<void(json&)>& edit = {}) {
    json o = {{"id", id}, {"name", id}, {"type", type}};
    if (edit) {
        edit(o);
    }
    return o;
}

// Runs the exports the way translated mod code does: arguments in the registers of a CpuContext,
// results in v0 or f0. Game memory is allocated once for the suite and is not cleared between
// tests, so a test that leaves bytes another could trip over puts them back. The heap, the
// registry and the mods are set up anew for each test.
class ModApiExports : public RegistryTest {
protected:
    // Owned by the suite: allocated before its first test and freed after its last. `rdram` is a
    // per-test copy of the pointer and owns nothing.
    static uint8_t* rdram_;
    uint8_t* rdram = nullptr;
    size_t m = 0; // the mod "m"

    static void SetUpTestSuite() { rdram_ = tavric::allocate_rdram(); }
    static void TearDownTestSuite() {
        tavric::free_rdram(rdram_);
        rdram_ = nullptr;
    }

    // The order matters: the heap is laid out in memory that must exist, the mod folders must be
    // written before the scan reads them, and an index can be asked for once the scan has opened
    // the mods.
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_NE(rdram_, nullptr);
        rdram = rdram_;
        cartridge_.emplace();
        tavric::init_mod_heap(rdram, heap_start);
        mods::set_mod_registry(registry.get());
        folder_mod("m", manifest("m", [](json& j) {
                       // The label after the numbers has no place in the version export, which is
                       // expected to write 1, 2 and 3.
                       j["version"] = "1.2.3-beta";
                       // Optional where unmet: a required dependency that is absent or too old fails the load.
                       j["dependencies"] = {"new:1.1.0"};
                       // "old:1.1.0" names a lowest version that mod "old" does not reach;
                       // "absent" names no version, so just its presence counts.
                       j["optional_dependencies"] = {"old:1.1.0", "absent"};
                       j["config_schema"] = {{"options",
                                              {option("number", "Number", [](json& o) { o["default"] = 0; }),
                                               option("mode", "Enum",
                                                      [](json& o) {
                                                          // The value of an Enum option is the index of its
                                                          // entry, so "High" is set and read as 2.
                                                          o["options"] = {"Off", "Low", "High"};
                                                      }),
                                               option("flag", "Bool"), option("text", "String")}}};
                   }));
        folder_mod("old", manifest("old"));
        // 2.0.0 satisfies the 1.1.0 that "m" asks for, the one dependency here that is met.
        folder_mod("new", manifest("new", [](json& j) { j["version"] = "2.0.0"; }));
        // The folder exists, but its mod belongs to another game, so for "m" it counts as not
        // found.
        folder_mod("absent", manifest("absent", [](json& j) { j["game_id"] = "other"; }));
        scan_and_apply();
        m = registry->get_mod_index("m", false);
    }

    // Clears the facade's pointer first, so it does not outlast the registry the fixture owns.
    void TearDown() override {
        mods::set_mod_registry(nullptr);
        cartridge_.reset();
        RegistryTest::TearDown();
    }

    // Optional so that the context opens after the base fixture's setup and closes before its
    // teardown, which a plain member could not do.
    std::optional<tavric::ScopedCartridgeContext> cartridge_;

    // The text as a zero-terminated string at `scratch`, whose address a0 then holds.
    CpuContext with_string(const std::string& text, uint32_t at = scratch) {
        // The size plus one carries the terminator along; without it a read would run on into
        // whatever an earlier call left behind.
        rd::copy_to_rdram(rdram, at, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
        CpuContext ctx;
        tavric_init_context(&ctx);
        // Registers are 64 bits wide and hold addresses sign-extended: 0x80400000 becomes
        // 0xFFFFFFFF80400000.
        ctx.r4 = tavric::host_call::sign_extend(at);
        ctx.r2 = 0x1234; // so that a result of 0 is seen to be written
        return ctx;
    }

    tavric::HeapArenaStats heap() const { return tavric::heap_arena_stats(tavric::mod_heap_arena(rdram)); }
    // The heap string v0 points at.
    std::string result_string(const CpuContext& ctx) const {
        // Takes the low 32 bits of v0 as the address. An unreadable string turns into a text no
        // test expects, so the comparison fails with a message instead of an exception.
        return mods::read_guest_string(rdram, static_cast<uint32_t>(ctx.r2)).value_or("<unreadable>");
    }
};

uint8_t* ModApiExports::rdram_ = nullptr;

// One value set on one option, with what both numeric exports must make of it.
struct NumberCase {
    const char* name;
    ConfigValue value;
    const char* option;
    // The whole 64-bit register is compared, so a negative result must come sign-extended from 32
    // bits.
    uint64_t u32_result; // v0
    double double_result;
};

TEST_F(ModApiExports, OptionValuesConvertToIntegersAndDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The smallest 32-bit integer, sign-extended. NaN and values beyond the 32-bit range give it,
    // large positive ones such as 1e12 included.
    const uint64_t lowest = 0xFFFFFFFF80000000ull;
    // Fractions are cut toward zero: -2.9 gives -2, whose 64-bit pattern is ~1, or
    // 0xFFFFFFFFFFFFFFFE. A string gives 0 even when its text is a number.
    const NumberCase cases[] = {
        {"2.9", 2.9, "number", 2, 2.9},
        {"-2.9", -2.9, "number", ~uint64_t{1}, -2.9},
        {"NaN", nan, "number", lowest, nan},
        {"1e12", 1e12, "number", lowest, 1e12},
        {"-2147483648.5", -2147483648.5, "number", lowest, -2147483648.5},
        {"third entry", uint32_t{2}, "mode", 2, 2.0},
        {"false", false, "flag", 0, 0.0},
        {"true", true, "flag", 1, 1.0},
        {"a string", std::string("12"), "text", 0, 0.0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        registry->set_mod_config_value("m", c.option, c.value);
        CpuContext ctx = with_string(c.option);
        mods::get_config_u32(rdram, &ctx, m);
        EXPECT_EQ(ctx.r2, c.u32_result);
        // Marks both registers: f0 must be overwritten, while f1 must keep its pattern, because
        // the double lies whole in f0.
        ctx.f0.u64 = 0x5555555555555555ull;
        ctx.f1.u64 = 0x6666666666666666ull;
        mods::get_config_double(rdram, &ctx, m);
        // NaN compares unequal to itself, so this case needs its own check.
        if (std::isnan(c.double_result)) {
            EXPECT_TRUE(std::isnan(ctx.f0.d));
        } else {
            EXPECT_EQ(ctx.f0.d, c.double_result);
        }
        EXPECT_EQ(ctx.f1.u64, 0x6666666666666666ull);
    }
    // An option the mod does not have, and another mod's index out of range.
    CpuContext ctx = with_string("nothing");
    mods::get_config_u32(rdram, &ctx, m);
    EXPECT_EQ(ctx.r2, 0u);
    ctx = with_string("mode");
    // The loop left "mode" at 2 for "m", so 0.0 shows that the bad index did not fall back to that
    // mod's value.
    mods::get_config_double(rdram, &ctx, 99);
    EXPECT_EQ(ctx.f0.d, 0.0);
}

TEST_F(ModApiExports, StringOptionsAreCopiedIntoHeapBlocksByLength) {
    // The block is the length plus one for the terminator, rounded up to a multiple of 16: 15 + 1
    // fits in 16, 16 + 1 needs 32, and 32 + 1 needs 48.
    const struct {
        size_t length;
        uint32_t block;
    } cases[] = {{15, 16}, {16, 32}, {0, 16}, {31, 32}, {32, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // A new heap for each case: the peak is the largest request so far, so the 32 bytes of the
        // second case would hide the 16 of the third.
        tavric::init_mod_heap(rdram, heap_start);
        const std::string text(c.length, 'q');
        registry->set_mod_config_value("m", "text", text);
        CpuContext ctx = with_string("text");
        mods::get_config_string(rdram, &ctx, m);
        ASSERT_NE(ctx.r2, 0u);
        EXPECT_EQ(heap().peak_request, c.block);
        EXPECT_EQ(result_string(ctx), text);
        EXPECT_EQ(rd::read_u8(rdram, static_cast<uint32_t>(ctx.r2) + static_cast<uint32_t>(c.length)), 0);
    }
}

TEST_F(ModApiExports, AHeapStringReadsBackByTheByteRule) {
    registry->set_mod_config_value("m", "text", std::string("abc"));
    CpuContext ctx = with_string("text");
    mods::get_config_string(rdram, &ctx, m);
    const uint32_t g = static_cast<uint32_t>(ctx.r2);
    EXPECT_EQ(ctx.r2, tavric::host_call::sign_extend(g));
    ASSERT_GE(g, heap_start);
    const uint8_t expected[] = {'a', 'b', 'c', 0};
    for (uint32_t i = 0; i < 4; ++i) {
        // Reads the raw bytes, not through read_u8, to pin down the layout. Each 32-bit word is
        // held in host order, so a byte's offset has its low two bits flipped: with `g` on a word
        // boundary, 'a' lies at +3, 'b' at +2, 'c' at +1 and the terminator at +0.
        EXPECT_EQ(rdram[rd::offset(g + i) ^ 3u], expected[i]) << i;
    }
    // The mod hands it back.
    CpuContext free_ctx = with_string("");
    free_ctx.r4 = ctx.r2;
    mods::free_config_string(rdram, &free_ctx);
    EXPECT_EQ(heap().allocated, 0u);
    // Freeing address 0 is allowed and must leave the arena's structure intact.
    free_ctx.r4 = 0;
    mods::free_config_string(rdram, &free_ctx);
    EXPECT_EQ(tavric::heap_arena_check(tavric::mod_heap_arena(rdram)), "");
}

TEST_F(ModApiExports, TheStringExportOnAnotherTypeGivesZeroAndLeavesTheHeapAlone) {
    // Three options of other types and one that does not exist.
    for (const char* id : {"flag", "number", "mode", "nothing"}) {
        SCOPED_TRACE(id);
        const tavric::HeapArenaStats before = heap();
        CpuContext ctx = with_string(id);
        mods::get_config_string(rdram, &ctx, m);
        EXPECT_EQ(ctx.r2, 0u);
        const tavric::HeapArenaStats after = heap();
        // The allocated size alone would miss a block taken and given back; the other two figures
        // show that no larger block was asked for and that no request failed.
        EXPECT_EQ(after.allocated, before.allocated);
        EXPECT_EQ(after.peak_request, before.peak_request);
        EXPECT_EQ(after.failed_requests, before.failed_requests);
    }
}

TEST_F(ModApiExports, AFullHeapGivesZero) {
    // A heap of 256 bytes at the very end of committed memory.
    tavric::init_mod_heap(rdram, static_cast<uint32_t>(rd::base_address + rd::committed_size - 256));
    // 200 characters and the terminator round up to a block of 208 bytes, which this small heap
    // must refuse. The refusal is counted once, so the export does not try again.
    registry->set_mod_config_value("m", "text", std::string(200, 'z'));
    CpuContext ctx = with_string("text");
    mods::get_config_string(rdram, &ctx, m);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(heap().failed_requests, 1u);
}

TEST_F(ModApiExports, TheVersionIsWrittenAsThreeWordsAndBadWordsAreSkipped) {
    CpuContext ctx = with_string("");
    // Fills the target words with a pattern, so that a skipped write can be told from a written
    // one.
    for (uint32_t i = 0; i < 4; ++i) {
        rd::write_u32(rdram, scratch + 16 + 4 * i, 0xEEEEEEEE);
    }
    // a0, a1 and a2 each hold the address of one word, for the major, minor and patch numbers in
    // that order.
    ctx.r4 = tavric::host_call::sign_extend(scratch + 16);
    ctx.r5 = tavric::host_call::sign_extend(scratch + 20);
    ctx.r6 = tavric::host_call::sign_extend(scratch + 24);
    mods::get_mod_version_export(rdram, &ctx, m);
    EXPECT_EQ(rd::read_u32(rdram, scratch + 16), 1u);
    EXPECT_EQ(rd::read_u32(rdram, scratch + 20), 2u);
    EXPECT_EQ(rd::read_u32(rdram, scratch + 24), 3u);
    // A misaligned word and one outside committed memory are skipped; the third is written.
    rd::write_u32(rdram, scratch + 16, 0xEEEEEEEE);
    rd::write_u32(rdram, scratch + 20, 0xEEEEEEEE);
    rd::write_u32(rdram, scratch + 24, 0xEEEEEEEE);
    // Four bytes written at +18 would spill over the words at +16 and +20, so both are checked for
    // the pattern.
    ctx.r4 = tavric::host_call::sign_extend(scratch + 18);
    ctx.r5 = tavric::host_call::sign_extend(0xA0000000u);
    ctx.r6 = tavric::host_call::sign_extend(scratch + 24);
    mods::get_mod_version_export(rdram, &ctx, m);
    EXPECT_EQ(rd::read_u32(rdram, scratch + 16), 0xEEEEEEEEu);
    EXPECT_EQ(rd::read_u32(rdram, scratch + 20), 0xEEEEEEEEu);
    EXPECT_EQ(rd::read_u32(rdram, scratch + 24), 3u);
}

TEST_F(ModApiExports, DependencyStates) {
    registry->enable_mod("m", true, false);
    // "old" is merely optional for "m", so the test enables it by hand, while "new" is a required
    // dependency. The unmet optional ones must not show up as load failures.
    registry->enable_mod("old", true, false);
    ASSERT_TRUE(load().empty());
    const struct {
        const char* id;
        uint64_t state;
    } cases[] = {{"undeclared", 1}, {"absent", 2}, {"old", 3}, {"new", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        CpuContext ctx = with_string(c.id);
        mods::is_dependency_met_export(rdram, &ctx, m);
        EXPECT_EQ(ctx.r2, c.state);
    }
}

TEST_F(ModApiExports, AModsSaveFileLiesInItsOwnFolder) {
    ASSERT_TRUE(tavric::set_save_file_path("", "game"));
    const fs::path game_save = tavric::get_save_file_path();
    // Parent steps, separators, an absolute path and an empty name: each is refused, and the
    // current save file stays as it was.
    for (const char* refused : {"../x", "a/b", "/abs", "", ".."}) {
        SCOPED_TRACE(refused);
        CpuContext ctx = with_string(refused);
        mods::change_save_file_export(rdram, &ctx, m);
        EXPECT_EQ(tavric::get_save_file_path(), game_save);
    }
    CpuContext ctx = with_string("slot1");
    mods::change_save_file_export(rdram, &ctx, m);
    // The folder is named after the mod's id, and the export adds the ".bin" ending itself.
    EXPECT_EQ(tavric::get_save_file_path(), temp.path() / "saves" / "m" / "slot1.bin");
    // The path export hands it back absolute.
    mods::get_save_file_path_export(rdram, &ctx);
    EXPECT_EQ(result_string(ctx), (temp.path() / "saves" / "m" / "slot1.bin").string());
}

TEST_F(ModApiExports, ASaveFolderBlockedByAFileKeepsTheOldSaveFile) {
    ASSERT_TRUE(tavric::set_save_file_path("", "game"));
    const fs::path game_save = tavric::get_save_file_path();
    fs::create_directories(temp.path() / "saves");
    // With a plain file named "m" in the way, the folder saves/m cannot be created.
    test_support::write_text(temp.path() / "saves" / "m", "a file where the folder would go");
    ASSERT_TRUE(fs::is_regular_file(temp.path() / "saves" / "m"));
    test_support::LogCapture log("mods");
    CpuContext ctx = with_string("slot1");
    mods::change_save_file_export(rdram, &ctx, m);
    EXPECT_EQ(tavric::get_save_file_path(), game_save);
    // The capture starts right before the call, so this one line is the export's own report.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ModApiExports, PathsAreHandedBackAbsolute) {
    CpuContext ctx = with_string("");
    mods::get_mod_folder_path_export(rdram, &ctx);
    EXPECT_EQ(result_string(ctx), fs::absolute(temp.path() / "mods").string());
    // The context is used again: the first path had to be read before this call puts a new address
    // in v0. For a loose mod the path is its folder.
    mods::get_mod_file_path_export(rdram, &ctx, m);
    EXPECT_EQ(result_string(ctx), fs::absolute(mods_folder / "m").string());
}

TEST_F(ModApiExports, APathThatCannotBeHadGivesZeroAfterOneWarning) {
    mods::set_mod_registry(nullptr); // every registry call now throws
    test_support::LogCapture log("mods");
    CpuContext ctx = with_string("");
    mods::get_mod_file_path_export(rdram, &ctx, m);
    // with_string put 0x1234 in v0, so the zero was written by the export after it caught the
    // exception.
    EXPECT_EQ(ctx.r2, 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, platform::LogLevel::Warning);
}

TEST_F(ModApiExports, UnreadableStringsAndAddressesCauseNoFault) {
    ASSERT_TRUE(tavric::set_save_file_path("", "game"));
    const fs::path game_save = tavric::get_save_file_path();
    // Four bytes without a terminator up to the end of committed memory, and an address past it.
    const uint32_t last_word = static_cast<uint32_t>(rd::base_address + rd::committed_size - 4);
    // The bytes are the letters A to D, none of them zero, so a reader looking for the end must
    // stop at the edge of committed memory.
    rd::write_u32(rdram, last_word, 0x41424344);
    registry->set_mod_config_value("m", "flag", true);
    for (uint32_t address : {last_word, 0xA0000000u, 0x00000010u}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(mods::read_guest_string(rdram, address).has_value());
        CpuContext ctx = with_string("");
        ctx.r4 = tavric::host_call::sign_extend(address);
        ctx.r2 = 0x1234;
        mods::get_config_u32(rdram, &ctx, m);
        EXPECT_EQ(ctx.r2, 0u);
        mods::change_save_file_export(rdram, &ctx, m);
        EXPECT_EQ(tavric::get_save_file_path(), game_save);
        mods::is_dependency_met_export(rdram, &ctx, m);
        // An id that cannot be read is answered like one the mod never declared.
        EXPECT_EQ(ctx.r2, 1u);
    }
    // The memory is shared with the suite's other tests, so the unterminated word is taken out
    // again.
    rd::write_u32(rdram, last_word, 0);
}

// The limit counts the characters without the terminator: ten of them pass with a limit of 10,
// while a limit of 9 gives no value instead of a shortened text. Reading may start at any byte, as
// the "789" at +7 shows.
TEST(ReadGuestString, StopsAtTheLimit) {
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    const std::string text = "0123456789";
    rd::copy_to_rdram(rdram, scratch, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    EXPECT_EQ(mods::read_guest_string(rdram, scratch, 10), text);
    EXPECT_FALSE(mods::read_guest_string(rdram, scratch, 9).has_value());
    EXPECT_EQ(mods::read_guest_string(rdram, scratch + 7), "789");
    tavric::free_rdram(rdram);
}

TEST_F(ModApiExports, TheRuntimesStartRegistersEveryExport) {
    // Must stand before the registration, so that the exports land in this test's own context.
    const tavric::overlays::ScopedOverlayContext overlays;
    tavric::register_mod_exports();
    // Exports live in two tables, by whether they are called with the calling mod's index. Each
    // name must be found in its own table and be missing from the other, or it would be called
    // with the wrong arguments.
    for (const char* name : {"tavrichook_get_return_s32", "tavrichook_get_return_u32", "tavrichook_get_return_ptr",
                             "tavrichook_get_return_s16", "tavrichook_get_return_u16", "tavrichook_get_return_s8",
                             "tavrichook_get_return_u8", "tavrichook_get_return_s64", "tavrichook_get_return_u64",
                             "tavrichook_get_return_float", "tavrichook_get_return_double", "tavric_free_config_string",
                             "tavric_get_save_file_path", "tavric_get_mod_folder_path"}) {
        EXPECT_NE(tavric::overlays::find_base_export(name), nullptr) << name;
        EXPECT_EQ(tavric::overlays::find_base_export_with_mod_id(name), nullptr) << name;
    }
    for (const char* name :
         {"tavric_get_config_u32", "tavric_get_config_double", "tavric_get_config_string", "tavric_get_mod_version",
          "tavric_change_save_file", "tavric_get_mod_file_path", "tavric_is_dependency_met"}) {
        EXPECT_NE(tavric::overlays::find_base_export_with_mod_id(name), nullptr) << name;
        EXPECT_EQ(tavric::overlays::find_base_export(name), nullptr) << name;
    }
    // The checks above would pass if two names had swapped functions; comparing the pointers rules
    // that out for one name of each table.
    EXPECT_EQ(tavric::overlays::find_base_export("tavrichook_get_return_u16"), &tavrichook_get_return_u16);
    EXPECT_EQ(tavric::overlays::find_base_export_with_mod_id("tavric_is_dependency_met"),
              &mods::is_dependency_met_export);
}

} // namespace
