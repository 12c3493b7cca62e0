// The start of a game and the quit request, on the test's own "Game Start Thread".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "fake_mod_registry.h"
#include "runtime_test_support.h"
#include "synthetic_rom.h"
#include "tavric/cartridge_context.h"
#include "tavric/errors.h"
#include "tavric/game.h"
#include "tavric/game_start.h"
#include "tavric/mod_heap.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavric/runtime.h"
#include "tavric/runtime_context.h"
#include "tavric/saves.h"

namespace {

namespace rd = tavric::rdram;
using runtime_test::FakeModRegistry;

constexpr uint32_t entry_address = 0x80000400;
// The entry address plus 0x40, which must match the offset of thread_function in boot_funcs.
constexpr uint32_t thread_function_address = 0x80000440;
constexpr const char* game_id = "testgame";

struct BootValues {
    uint32_t tv_type, rom_base, rom_base_low, memory_size;
    bool operator==(const BootValues&) const = default;
};
constexpr BootValues console_boot_values{1, 0xB0000000, 0, 0x800000};

// Takes game addresses and reads them through the rdram accessors, not by indexing the host
// pointer.
BootValues read_boot_values(const uint8_t* rdram) {
    return {rd::read_u32(rdram, 0x80000300), rd::read_u32(rdram, 0x80000308), rd::read_u32(rdram, 0x8000030C),
            rd::read_u32(rdram, 0x80000318)};
}

// What the game's callbacks saw. Written on the thread that runs them, read after it is joined.
struct Observed {
    std::vector<std::string> order;
    // Empty until the callback has run, so a callback that never ran differs from one that read
    // zeros.
    std::optional<BootValues> at_init;
    std::optional<BootValues> at_mod_load;
    std::optional<BootValues> at_entry;
    bool boot_code_copied = false;
    bool patch_code_copied = false;
    bool fpu_32bit_mode = false;
    uint64_t thread_a0 = 0;
    uint64_t thread_sp = 0;
    bool thread_start_saw_args = false;
};
// Global because the game callbacks are plain functions with no place for a test pointer. SetUp
// clears it for each test, and joining the boot thread makes its writes visible without a lock.
Observed observed;

std::mutex error_mutex;
std::vector<std::string> error_boxes; // guarded by error_mutex

void record_error_box(const char* text) {
    // Errors may be reported from the boot thread while the test reads the list. The text is
    // copied, so the pointer need not outlive the call.
    std::lock_guard lock(error_mutex);
    error_boxes.emplace_back(text);
}

std::vector<std::string> shown_errors() {
    std::lock_guard lock(error_mutex);
    return error_boxes;
}

const uint8_t patch_bytes[] = {0x03, 0xE0, 0x00, 0x08, 0x24, 0x02, 0x00, 0x07};

void on_init(uint8_t* rdram, CpuContext*) {
    observed.order.push_back("on_init");
    observed.at_init = read_boot_values(rdram);
}

// Stands in for the game's boot function. It runs on the boot thread and only stores what it
// finds; the test makes its assertions after the join.
void entry_function(uint8_t* rdram, CpuContext* ctx) {
    observed.order.push_back("entry");
    observed.at_entry = read_boot_values(rdram);
    // With fr_bit at 0 the odd single registers are the upper halves of the even doubles, so the
    // pointer for them must lead to the high word of f0 in this same context.
    observed.fpu_32bit_mode = ctx->fr_bit == 0 && ctx->odd_single_ptr == &ctx->f0.u32h;
    bool copied = true;
    // The odd step samples the copy instead of reading it all, and still meets each byte position
    // within a word: offsets 0, 0x1001, 0x2002 and 0x3003 are 0, 1, 2 and 3 modulo 4. A byte order
    // mistake would therefore show.
    for (uint32_t i = 0; i < tavric::boot_code_size; i += 0x1001) {
        // ROM offset 0x1000 belongs at the entry address. For i = 0x1001, memory at 0x80001401
        // must hold the pattern of ROM offset 0x2001.
        copied = copied && rd::read_u8(rdram, entry_address + i) == runtime_test::rom_pattern(0x1000 + i);
    }
    observed.boot_code_copied = copied;
    bool patched = true;
    for (uint32_t i = 0; i < sizeof(patch_bytes); ++i) {
        patched = patched && rd::read_u8(rdram, tavric::patch_code_address + i) == patch_bytes[i];
    }
    observed.patch_code_copied = patched;
}

void on_thread_start(uint8_t*, CpuContext* ctx) {
    observed.order.push_back("on_thread_start");
    // Shows that the argument and stack registers are filled before the callback runs, not just
    // before the thread function.
    observed.thread_start_saw_args = ctx->r4 != 0 && ctx->r29 != 0;
}

void thread_function(uint8_t*, CpuContext* ctx) {
    observed.order.push_back("thread_function");
    observed.thread_a0 = ctx->r4;
    observed.thread_sp = ctx->r29;
}

void patch_function(uint8_t*, CpuContext*) {}

// The second value is the offset from the section's start: 0x80000400 + 0x40 gives
// thread_function_address.
FunctionRecord boot_funcs[] = {
    {entry_function, 0x00, 0x40},
    {thread_function, 0x40, 0x40},
};
SectionRecord sections[] = {
    {tavric::boot_rom_offset, entry_address, 0x100, boot_funcs, std::size(boot_funcs), nullptr, 0, 0},
};
int32_t section_index_table[] = {-1};
FunctionRecord patch_funcs[] = {{patch_function, 0, 8}};
// The size 8 has to agree with the length of patch_bytes.
SectionRecord patch_sections[] = {{0, tavric::patch_code_address, 8, patch_funcs, 1, nullptr, 0, 1}};

void register_tables() {
    tavric::overlays::register_overlays(SectionTableData{sections, std::size(sections), 2},
                                        SectionIndexTable{section_index_table, std::size(section_index_table)});
    tavric::overlays::register_patches(patch_bytes, sizeof(patch_bytes), patch_sections, std::size(patch_sections));
}

class GameStart : public ::testing::Test {
protected:
    void SetUp() override {
        // The contexts come first because the registrations below need them; a game registered
        // here belongs to the cartridge context and goes away with it.
        runtime_.emplace();
        overlays_.emplace();
        cartridge_.emplace();
        observed = {};
        {
            std::lock_guard lock(error_mutex);
            error_boxes.clear();
        }
        tavric::set_error_handling_callbacks({record_error_box});
        // Must be in place before register_game, which reports the mod game id to the registry.
        tavric::mods::set_mod_registry(&registry);
        register_tables();
        rom = runtime_test::make_rom();
        entry = runtime_test::make_game_entry(game_id, rom, entry_address, entry_function);
        entry.on_init = on_init;
        entry.on_thread_start = on_thread_start;
        // Clears the list so that the count of one below covers register_game alone.
        registry.forget_calls();
        ASSERT_TRUE(tavric::register_game(entry));
        // Registering a game that takes mods registers its mod game id, under the mod mutex.
        const auto registered = registry.calls();
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_EQ(registered[0].text, "register_mod_game_id " + entry.mod_game_id);
        EXPECT_TRUE(registered[0].locked);
        registry.forget_calls();
        runtime_test::store_rom(config.path(), game_id, rom);
        // Notes when the mods load relative to the other callbacks, and what the boot values are
        // by then. A test that sets its own hook loses the "load_mods" entry in the order.
        registry.on_load_mods = [](uint8_t* memory) {
            observed.order.push_back("load_mods");
            observed.at_mod_load = read_boot_values(memory);
        };
        rdram = tavric::allocate_rdram();
        ASSERT_NE(rdram, nullptr);
        // The "Game Start Thread" starts from a cleared context.
        ctx = CpuContext{};
    }
    void TearDown() override {
        // The contexts end in the reverse of the order in which SetUp made them.
        cartridge_.reset();
        overlays_.reset();
        runtime_.reset();
        tavric::set_error_handling_callbacks({});
        // The registry is a member of this fixture, so the global pointer must be dropped before
        // the fixture is destroyed.
        tavric::mods::set_mod_registry(nullptr);
        // An assertion that fails early in SetUp leaves no memory to free. Setting the pointer to
        // null also matters because one test calls TearDown and SetUp itself, and gtest calls
        // TearDown once more at the end.
        if (rdram != nullptr) {
            tavric::free_rdram(rdram);
            rdram = nullptr;
        }
    }

    // Runs one attempt on a thread of its own, as the "Game Start Thread" does.
    bool run_attempt() {
        bool result = false;
        // Blocks until a start or a quit has been requested, so a test must post one before
        // calling run_attempt or the watchdog steps in. The result is read only after the join.
        std::thread thread([&] { result = tavric::run_game_start(rdram, &ctx); });
        test_support::join_with_watchdog(thread, "run_game_start");
        return result;
    }

public:
    // These members are public because the spoil functions of BadStoredRom reach them through a
    // GameStart reference, which protected access would not allow.
    runtime_test::TempConfig config;
    FakeModRegistry registry;
    std::vector<uint8_t> rom;
    tavric::GameEntry entry;
    uint8_t* rdram = nullptr;
    CpuContext ctx{};

private:
    std::optional<tavric::ScopedRuntimeContext> runtime_;
    std::optional<tavric::overlays::ScopedOverlayContext> overlays_;
    std::optional<tavric::ScopedCartridgeContext> cartridge_;

public:
    // A cartridge without the registered game.
    void fresh_cartridge() {
        // The entry registered by SetUp is gone afterwards, so the caller has to register one
        // again before starting a game.
        cartridge_.reset();
        cartridge_.emplace();
    }
    // No game selected, no start pending and no quit requested.
    void fresh_runtime() {
        // Replaces the runtime context alone; the registered game and the overlay tables stay
        // usable.
        runtime_.reset();
        runtime_.emplace();
    }
};

TEST_F(GameStart, BootLeavesGameMemoryAsTheConsoleBootCodeWould) {
    // Deliberately not a multiple of 16, so the rounding shows: the mod base lies 0x01000000 above
    // the start of game memory, plus 0x2345 is 0x01002345, rounded up to 0x01002350.
    registry.mods_size = 0x2345;
    tavric::start_game(game_id, "mode_a");
    // True as soon as the start is requested, before anything has booted.
    EXPECT_TRUE(tavric::is_game_started());
    ASSERT_TRUE(run_attempt());

    const std::vector<std::string> order = {"on_init", "load_mods", "entry"};
    EXPECT_EQ(observed.order, order);
    EXPECT_EQ(observed.at_init, console_boot_values);
    EXPECT_EQ(observed.at_mod_load, console_boot_values);
    EXPECT_EQ(observed.at_entry, console_boot_values);
    EXPECT_TRUE(observed.boot_code_copied);
    EXPECT_TRUE(observed.patch_code_copied);
    EXPECT_TRUE(observed.fpu_32bit_mode);
    EXPECT_TRUE(shown_errors().empty());

    // The boot section is mapped where the boot code was copied.
    EXPECT_EQ(tavric::overlays::section_addresses()[0], static_cast<int32_t>(entry_address));
    EXPECT_EQ(get_function(thread_function_address), &thread_function);
    // The heap starts right above the mods' code, rounded up to 16 bytes.
    EXPECT_EQ(tavric::mod_heap_offset(), 0x01002350u);
    EXPECT_EQ(tavric::get_save_type(), entry.save_type);
    // A successful boot leaves the state at requested; it does not go back to idle.
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_requested);

    const auto calls = registry.calls();
    // The mode is recorded by start_game and the load by the boot, so exactly these two calls are
    // expected.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "set_latest_game_mode mode_a");
    EXPECT_EQ(calls[1].text, "load_mods testgame mode_a 0x81000000");
    EXPECT_TRUE(calls[0].locked);
    EXPECT_TRUE(calls[1].locked);
}

TEST_F(GameStart, WithoutModsTheHeapStartsAtTheModBase) {
    fresh_cartridge();
    // An empty mod game id marks a game that takes no mods. The entry changes before it is
    // registered again in the fresh cartridge.
    entry.mod_game_id.clear();
    ASSERT_TRUE(tavric::register_game(entry));
    tavric::start_game(game_id, "");
    ASSERT_TRUE(run_attempt());
    EXPECT_EQ(tavric::mod_heap_offset(), tavric::mod_code_base - rd::base_address);
    // A game that takes no mods never reaches the registry's loader.
    for (const auto& text : registry.call_texts()) {
        EXPECT_EQ(text.find("load_mods"), std::string::npos) << text;
    }
}

TEST_F(GameStart, ModFailuresShowOneErrorAndTheLauncherAcceptsANewStart) {
    tavric::mods::ModDetails alpha;
    alpha.mod_id = "alpha";
    alpha.display_name = "Alpha Mod";
    // Only alpha has details, so the message shows its display name while gamma falls back to its
    // mod id.
    registry.details = {alpha};
    // A single queued result: the first attempt uses it up, and the second finds the queue empty
    // and loads without failures.
    registry.load_results.push_back({
        {"alpha", tavric::mods::ModLoadingError::MissingDependency, "beta"},
        {"gamma", tavric::mods::ModLoadingError::FailedToLoadCode, ""},
    });
    tavric::start_game(game_id, "m");
    EXPECT_FALSE(run_attempt());

    // All failures share one box, a line each. The brackets appear only when the failure has a
    // parameter, as "beta" for alpha.
    const std::vector<std::string> expected = {
        "Error loading mods:\n\nAlpha Mod: load error 3 (beta)\ngamma: load error 5\n"};
    EXPECT_EQ(shown_errors(), expected);
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_idle);
    EXPECT_FALSE(tavric::is_game_started());
    EXPECT_EQ(std::count(observed.order.begin(), observed.order.end(), "entry"), 0);
    // The display names were looked up inside the lock the loading held.
    for (const auto& call : registry.calls()) {
        EXPECT_TRUE(call.locked) << call.text;
    }

    // The thread waits again; a second start boots.
    std::thread second([&] { EXPECT_TRUE(tavric::run_game_start(rdram, &ctx)); });
    // The request may come before or after the second thread begins to wait; a start stays pending
    // until an attempt takes it.
    tavric::start_game(game_id, "m");
    test_support::join_with_watchdog(second, "the second start");
    // The count covers both attempts, so the failed one must not have reached the entry function.
    EXPECT_EQ(std::count(observed.order.begin(), observed.order.end(), "entry"), 1);
    EXPECT_EQ(shown_errors().size(), 1u);
}

struct BadStoredRom {
    const char* name;
    std::function<void(GameStart&)> spoil;
};

TEST_F(GameStart, AMissingOrWrongStoredRomKeepsTheLauncher) {
    const BadStoredRom cases[] = {
        {"missing", [](GameStart& t) { std::filesystem::remove(t.config.path() / (std::string(game_id) + ".z64")); }},
        {"altered",
         [](GameStart& t) {
             auto spoiled = t.rom;
             // Flipping every bit guarantees a different byte while the size stays the same, so
             // the contents alone must give the change away.
             spoiled[0x2000] ^= 0xFF;
             runtime_test::store_rom(t.config.path(), game_id, spoiled);
         }},
        {"shorter than its boot code",
         [](GameStart& t) {
             // A matching digest, but not 1 MiB of boot code behind offset 0x1000.
             auto short_rom = runtime_test::make_rom(0x80000);
             // The short image needs an entry made from it, so the game is registered anew. Its
             // 0x80000 bytes leave 0x7F000 behind offset 0x1000.
             t.fresh_cartridge();
             auto short_entry = runtime_test::make_game_entry(game_id, short_rom, entry_address, entry_function);
             ASSERT_TRUE(tavric::register_game(short_entry));
             runtime_test::store_rom(t.config.path(), game_id, short_rom);
         }},
    };
    for (const BadStoredRom& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a clean state. The config folder lives as long as the fixture, so it is
        // the store_rom in SetUp that undoes the previous case's damage.
        TearDown();
        SetUp();
        c.spoil(*this);
        tavric::start_game(game_id, "");
        EXPECT_FALSE(run_attempt());
        const std::vector<std::string> expected = {"Error opening stored ROM! Please restart this program."};
        EXPECT_EQ(shown_errors(), expected);
        EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_idle);
        // Not even on_init ran: the ROM is rejected before any game callback.
        EXPECT_TRUE(observed.order.empty());
    }
}

TEST_F(GameStart, AQuitRequestEndsTheWaitForAStart) {
    bool result = false;
    std::thread waiting([&] { result = tavric::run_game_start(rdram, &ctx); });
    // May run before or after the other thread begins to wait; the attempt has to end in both
    // orders.
    tavric::request_quit();
    test_support::join_with_watchdog(waiting, "the Game Start Thread's wait");
    // True here means that the thread is finished, not that a game booted. is_game_started is true
    // as well, since the state is no longer idle.
    EXPECT_TRUE(result);
    EXPECT_TRUE(tavric::exit_requested());
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_quit);
    EXPECT_TRUE(tavric::is_game_started());
    // Asking again changes nothing.
    tavric::request_quit();
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_quit);
}

TEST_F(GameStart, AQuitThatOvertakesAPendingStartBootsNothing) {
    tavric::start_game(game_id, "m");
    tavric::request_quit();
    // The quit drops the selected game even though the state stays at requested, as checked below.
    // The state alone does not tell whether a game will boot.
    EXPECT_THROW(tavric::get_current_game_id(), std::bad_optional_access);
    EXPECT_TRUE(run_attempt());
    EXPECT_TRUE(observed.order.empty());
    EXPECT_TRUE(shown_errors().empty());
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_requested);
}

TEST_F(GameStart, QuittingARunningGameKeepsItsIdForItsThreads) {
    tavric::start_game(game_id, "m");
    ASSERT_TRUE(run_attempt());
    tavric::request_quit();
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_requested);
    EXPECT_TRUE(tavric::is_game_started());
    EXPECT_EQ(tavric::get_current_game_id(), game_id);

    // A game thread created after the quit request still starts.
    observed.order.clear();
    // Runs on the test's own thread with the function address, the stack pointer and the argument.
    tavric::run_thread_function(rdram, thread_function_address, 0x80100000, 0x80001234);
    const std::vector<std::string> order = {"on_thread_start", "thread_function"};
    EXPECT_EQ(observed.order, order);
    EXPECT_TRUE(observed.thread_start_saw_args);
    // Registers are 64 bits wide and hold 32-bit values sign-extended. The top bit of 0x80001234
    // is set, so the upper half fills with ones.
    EXPECT_EQ(observed.thread_a0, 0xFFFFFFFF80001234ull);
    EXPECT_EQ(observed.thread_sp, 0xFFFFFFFF80100000ull);
}

TEST_F(GameStart, AQuitDuringABootThatFailsStillEndsTheThread) {
    registry.load_results.push_back({{"alpha", tavric::mods::ModLoadingError::InvalidGame, ""}});
    // The quit comes from another thread (the UI's) while the boot holds mod_mutex.
    registry.on_load_mods = [](uint8_t*) { std::thread([] { tavric::request_quit(); }).join(); };
    tavric::start_game(game_id, "m");
    // The hook joins the quitting thread while the boot holds mod_mutex, so request_quit must not
    // wait for that mutex or the two would block each other.
    EXPECT_FALSE(run_attempt());
    // The quit found the start taken; the next attempt must not wait for a start that never comes.
    EXPECT_TRUE(run_attempt());
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_quit);
}

TEST_F(GameStart, AStartRequestedWhileABootFailsStaysPending) {
    fresh_cartridge();
    // The player presses start again while the first boot runs.
    entry.on_init = [](uint8_t*, CpuContext*) {
        observed.order.push_back("on_init");
        // Posted from inside the first boot, before its mods load and fail. The failure must put
        // back only its own start, not this newer one.
        tavric::start_game(game_id, "m");
    };
    ASSERT_TRUE(tavric::register_game(entry));
    registry.load_results.push_back({{"alpha", tavric::mods::ModLoadingError::InvalidGame, ""}});
    tavric::start_game(game_id, "m");
    EXPECT_FALSE(run_attempt());
    // An assertion, not an expectation, because without a pending start the next attempt would
    // wait until the watchdog.
    ASSERT_EQ(tavric::get_game_start_state(), tavric::game_start_requested);
    // The pending start boots without another request.
    EXPECT_TRUE(run_attempt());
    // The second boot's on_init posted yet another start, which no attempt takes; one entry is
    // therefore the right count.
    EXPECT_EQ(std::count(observed.order.begin(), observed.order.end(), "entry"), 1);
}

TEST_F(GameStart, NoSelectedGameIsABadOptionalAccess) {
    EXPECT_THROW(tavric::get_current_game_id(), std::bad_optional_access);
    EXPECT_THROW(tavric::run_thread_function(rdram, thread_function_address, 0x80100000, 0), std::bad_optional_access);
}

// One command line and its outcome. The mode is compared only for cases that start a game.
struct CommandLineCase {
    const char* name;
    std::vector<const char*> args;
    bool starts;
    const char* mode;
};

TEST_F(GameStart, CommandLineSelectsAGameWithAGoodStoredRom) {
    // The command line accepts a game only with a valid stored ROM, so the ROM stored by SetUp is
    // checked first.
    tavric::check_stored_roms();
    ASSERT_TRUE(tavric::is_rom_valid(game_id));
    const CommandLineCase cases[] = {
        {"game and mode", {"prog", "--game-mode", "hard", "--game", game_id}, true, "hard"},
        {"game only", {"prog", "--game", game_id}, true, ""},
        {"unknown game", {"prog", "--game", "other"}, false, ""},
        {"no value", {"prog", "--game"}, false, ""},
        {"other options", {"prog", "--boot", "-x"}, false, ""},
        {"nothing", {}, false, ""},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new context, the game selected by the previous case would still count as
        // started.
        fresh_runtime();
        const size_t calls_before = registry.calls().size();
        std::vector<char*> argv;
        for (const char* a : c.args) {
            // The casts only satisfy the argv type. The strings are literals, so the callee must
            // not write to them.
            argv.push_back(const_cast<char*>(a));
        }
        // No null pointer ends this array, so the count is the only bound. With "--game" as the
        // last argument, looking for its value must stop there.
        tavric::select_game_from_command_line(static_cast<int32_t>(argv.size()), argv.empty() ? nullptr : argv.data());
        EXPECT_EQ(tavric::is_game_started(), c.starts);
        if (c.starts) {
            EXPECT_EQ(tavric::get_current_game_id(), game_id);
            EXPECT_EQ(registry.calls().back().text, std::string("set_latest_game_mode ") + c.mode);
        } else {
            // A rejected command line must not touch the registry, not even to set the mode.
            EXPECT_EQ(registry.calls().size(), calls_before);
        }
    }
}

TEST_F(GameStart, SectionAddressesKeepTheirArrayAcrossStarts) {
    // Taken before the first start and compared after a failed and a successful one; a reallocated
    // table would leave holders of the old pointer with stale memory.
    const int32_t* before = tavric::overlays::section_addresses().data();
    ASSERT_NE(before, nullptr);
    registry.load_results.push_back({{"alpha", tavric::mods::ModLoadingError::InvalidGame, ""}});
    tavric::start_game(game_id, "m");
    EXPECT_FALSE(run_attempt());
    tavric::start_game(game_id, "m");
    EXPECT_TRUE(run_attempt());
    EXPECT_EQ(tavric::overlays::section_addresses().data(), before);
    // Read through the old pointer, to show that the boot updated that very array.
    EXPECT_EQ(before[0], static_cast<int32_t>(entry_address));
}

} // namespace

// The runtime's context holds the game start: a fresh one has no game selected, no start pending
// and no quit requested, and when it ends the one before is in use again, as it was.
TEST_F(GameStart, AFreshRuntimeContextStartsIdleAndTheOneBeforeComesBack) {
    tavric::start_game(game_id, "mode_a");
    {
        const tavric::ScopedRuntimeContext fresh;
        EXPECT_FALSE(tavric::is_game_started());
        EXPECT_THROW(tavric::get_current_game_id(), std::bad_optional_access);
        // Applies to the inner context only; the checks after the block show that the outer one
        // kept its pending start and saw no quit.
        tavric::request_quit();
        EXPECT_TRUE(tavric::exit_requested());
        EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_quit);
    }
    EXPECT_FALSE(tavric::exit_requested());
    EXPECT_EQ(tavric::get_game_start_state(), tavric::game_start_requested);
    EXPECT_EQ(tavric::get_current_game_id(), game_id);
}
