// The texture-pack actions from the producers (the mod system's content events and the mod
// menu's HD option) to the pack list the render context hands its texture cache, over the mod
// registry double with its answers scripted per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fake_mod_registry.h"
#include "tavric/mod_registry_interface.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/renderer_services.h"
#include "temp_folder.h"
#include "vexil/texture_map.h"
#include "watchdog.h"

namespace {

namespace renderer = tavricui::renderer;
using runtime_test::FakeModRegistry;

// Each load or clear the render context would ask of its texture cache, as text.
class RecordingLoader final : public renderer::TexturePackLoader {
public:
    // Writes the whole list as one line, so both the packs and their order can be compared as a
    // string: packs B then A become "load B A". Only the last part of each path is kept, because
    // the temp folder's own path is of no interest to the cases.
    void load_packs(const std::vector<Vexil::ReplacementDirectory>& directories) override {
        std::string line = "load";
        for (const auto& directory : directories) {
            line += " " + directory.dirOrZipPath.filename().string();
            // A base folder shows up as a ":" suffix, so a pack handed over with one by mistake
            // would fail the comparison.
            if (!directory.zipBasePath.empty()) {
                line += ":" + directory.zipBasePath;
            }
        }
        calls.push_back(line);
    }
    void clear_packs() override { calls.push_back("clear"); }
    std::vector<std::string> calls;
};

// The mods of every case: index i is mod_ids[i], its package a folder of the same name.
const std::vector<std::string> mod_ids = {"A", "B", "C"};

// The shape of the HD option that install() adds to the registry's config; the value each mod
// answers for it is scripted separately through config_values.
enum class HdOption { None, BoolOption, TwoValues, ThreeValues, NumberOption };

class TexturePackActions : public ::testing::Test {
protected:
    // Draining comes first because the action queue outlives a test. The message handler collects
    // into this fixture, so a case can check that nothing was reported.
    void SetUp() override {
        drain();
        tavricui::set_message_box_handler([this](const char* text) { messages.emplace_back(text); });
    }
    void TearDown() override {
        // The handler captures this fixture, so it has to go before the fixture is destroyed.
        tavricui::set_message_box_handler(nullptr);
        tavric::mods::set_mod_registry(nullptr);
        drain();
    }

    // Empties the process-wide queue, so no case sees another's actions.
    static void drain() {
        renderer::TexturePackAction action;
        while (renderer::take_texture_pack_action(action)) {
        }
    }

    // Scripts the registry with the three mods, their paths and order positions, adds the chosen
    // HD option and makes it the current registry. The registry is passed by reference and
    // installed by address, so it must outlive the calls made on it. Only paths are assigned here:
    // no pack folder is created, which is enough because the loaders in these tests never open
    // one.
    void install(FakeModRegistry& registry, HdOption option) {
        registry.mod_ids = mod_ids;
        for (const std::string& id : mod_ids) {
            registry.mod_paths[id] = packs.path() / id;
        }
        // Positions differ from the alphabetical and index order on purpose. The higher position
        // is loaded first, so with all three enabled the list is B (3), C (1), A (0).
        registry.order_indices = {{"A", 0}, {"B", 3}, {"C", 1}};
        const std::vector<tavric::config::ConfigOptionEnumOption> two = {{0, "off", "Off"}, {1, "on", "On"}};
        // Starts as a copy of the two-value list, so the cases with two and three values differ
        // only in the extra entry.
        std::vector<tavric::config::ConfigOptionEnumOption> three = two;
        three.push_back({2, "ultra", "Ultra"});
        tavric::config::Config& config = registry.mod_config();
        switch (option) {
        case HdOption::None: break;
        case HdOption::BoolOption: config.add_bool_option(renderer::hd_texture_pack_option_id, "HD", "", true); break;
        case HdOption::TwoValues: config.add_enum_option(renderer::hd_texture_pack_option_id, "HD", "", two, 1); break;
        case HdOption::ThreeValues:
            config.add_enum_option(renderer::hd_texture_pack_option_id, "HD", "", three, 1);
            break;
        case HdOption::NumberOption:
            config.add_number_option(renderer::hd_texture_pack_option_id, "HD", "", 0, 4, 1, 0, false, 1);
            break;
        }
        tavric::mods::set_mod_registry(&registry);
    }

    test_support::TempFolder packs{"texture-packs"};
    std::vector<std::string> messages;
};

// One graphics task: what was queued since the last one, then what the cache was asked ("none"
// when the queue was empty).
struct Task {
    // Runs before the apply step and may also change the registry's answers, such as an order
    // position, along with queueing actions.
    std::function<void(FakeModRegistry&)> queue;
    std::string expected;
};

// The tasks of one case run in order on the same registry and the same sets, so a later task
// builds on the packs an earlier one enabled.
struct ActionCase {
    const char* name;
    HdOption option;
    std::vector<Task> tasks;
};

// Takes the mod's index rather than its id: 0 is A, 1 is B and 2 is C.
void enable(FakeModRegistry& registry, size_t index) { renderer::enable_texture_pack(registry, index); }

// Each task with queued actions must end in exactly one load or clear, however many actions it
// held. The cache gets the full list each time and not a difference, and an empty list becomes a
// clear, even when the disabled mod was already off.
TEST_F(TexturePackActions, TasksHandTheCacheTheEnabledPacksInLoadOrder) {
    const ActionCase cases[] = {
        {"nothing queued leaves the cache alone", HdOption::None, {{[](FakeModRegistry&) {}, "none"}}},
        {"B at position 3 comes before A at 0",
         HdOption::None,
         {{[](FakeModRegistry& r) {
               enable(r, 0);
               enable(r, 1);
           },
           "load B A"}}},
        {"a mod missing from the order comes first",
         HdOption::None,
         {{[](FakeModRegistry& r) {
               // C's position is removed before the enables, and the enables run in the order A,
               // C, B, so the expected "C B A" can't come from the order of the calls.
               r.order_indices.erase("C");
               enable(r, 0);
               enable(r, 2);
               enable(r, 1);
           },
           "load C B A"}}},
        {"enable then disable before the task reloads the rest",
         HdOption::None,
         {{[](FakeModRegistry& r) {
               enable(r, 0);
               enable(r, 1);
           },
           "load B A"},
          {[](FakeModRegistry& r) {
               // The two actions cancel out and the enabled set is still A and B, yet the task
               // reloads: having had an action is what counts, not a change in the set.
               enable(r, 2);
               renderer::disable_texture_pack(r, 2);
           },
           "load B A"}}},
        {"a mod a rescan no longer finds is left out of the list",
         HdOption::None,
         {{[](FakeModRegistry& r) {
               enable(r, 0);
               enable(r, 1);
           },
           "load B A"},
          {[](FakeModRegistry& r) {
               // The registry's answers for a mod it no longer knows.
               r.mod_paths["B"] = std::filesystem::path();
               // B was enabled in the first task and is never disabled. Enabling A again changes
               // nothing in the set but gives the task an action, so the list is rebuilt and B
               // drops out.
               r.order_indices.erase("B");
               enable(r, 0);
           },
           "load A"}}},
        {"an update alone reloads in the new order",
         HdOption::None,
         {{[](FakeModRegistry& r) {
               enable(r, 0);
               enable(r, 1);
           },
           "load B A"},
          {[](FakeModRegistry& r) {
               // A moves from 0 to 5 and so passes B at 3. Changing the position queues nothing by
               // itself, hence the explicit update.
               r.order_indices["A"] = 5;
               renderer::trigger_texture_pack_update();
           },
           "load A B"}}},
        {"the last disable clears the packs",
         HdOption::None,
         {{[](FakeModRegistry& r) { enable(r, 0); }, "load A"},
          {[](FakeModRegistry& r) { renderer::disable_texture_pack(r, 0); }, "clear"},
          {[](FakeModRegistry& r) { renderer::disable_texture_pack(r, 0); }, "clear"}}},
        {"a false HD bool holds the pack back until the secondary enable",
         HdOption::BoolOption,
         {{[](FakeModRegistry& r) {
               // Values are keyed by mod id, a space and the option id. A stays false in the later
               // tasks, where the secondary enable alone lets it load.
               r.config_values["A _tavric_texture_pack_enabled"] = false;
               r.config_values["B _tavric_texture_pack_enabled"] = true;
               enable(r, 0);
               enable(r, 1);
           },
           "load B"},
          {[](FakeModRegistry&) { renderer::secondary_enable_texture_pack("A"); }, "load B A"},
          {[](FakeModRegistry&) { renderer::secondary_disable_texture_pack("B"); }, "load A"}}},
        {"a two-value HD enum holds the pack back at 0 only",
         HdOption::TwoValues,
         {{[](FakeModRegistry& r) {
               // The value's type must match the option's kind: an enum is answered as uint32_t, a
               // bool option as bool.
               r.config_values["A _tavric_texture_pack_enabled"] = uint32_t{0};
               r.config_values["B _tavric_texture_pack_enabled"] = uint32_t{1};
               enable(r, 0);
               enable(r, 1);
           },
           "load B"}}},
        {"an HD enum read back as another kind holds the pack back",
         HdOption::TwoValues,
         {{[](FakeModRegistry& r) {
               // Even true holds the pack back here, since a bool is not the uint32_t an enum
               // answers with. A is the only enabled mod, so nothing remains to load and the task
               // clears.
               r.config_values["A _tavric_texture_pack_enabled"] = true;
               enable(r, 0);
           },
           "clear"}}},
        {"a three-value HD enum is ignored and the pack loads",
         HdOption::ThreeValues,
         {{[](FakeModRegistry& r) {
               // 0 would hold the pack back under a two-value enum; with three values it has no
               // effect.
               r.config_values["A _tavric_texture_pack_enabled"] = uint32_t{0};
               enable(r, 0);
           },
           "load A"}}},
        {"an HD option of another type is ignored and the pack loads",
         HdOption::NumberOption,
         {{[](FakeModRegistry& r) {
               r.config_values["A _tavric_texture_pack_enabled"] = 0.0;
               enable(r, 0);
           },
           "load A"}}},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModRegistry registry;
        install(registry, c.option);
        // Fresh for each case but kept across its tasks: this is where the enabled and held-back
        // mods are remembered between graphics tasks.
        renderer::TexturePackSets sets;
        RecordingLoader loader;
        for (size_t t = 0; t < c.tasks.size(); ++t) {
            SCOPED_TRACE("task " + std::to_string(t));
            c.tasks[t].queue(registry);
            // Drops the previous task's line, so the comparison below sees this task's call alone.
            loader.calls.clear();
            const bool applied = renderer::apply_texture_pack_actions(sets, loader);
            if (c.tasks[t].expected == "none") {
                EXPECT_FALSE(applied);
                EXPECT_TRUE(loader.calls.empty());
            } else {
                EXPECT_TRUE(applied);
                EXPECT_EQ(loader.calls, std::vector<std::string>{c.tasks[t].expected});
            }
        }
        // Enabling a mod whose HD option has an unsuitable shape must stay silent; the three-value
        // and number cases would show a message here.
        EXPECT_TRUE(messages.empty());
        // The registry is local to this iteration, so its pointer is withdrawn before it goes out
        // of scope.
        tavric::mods::set_mod_registry(nullptr);
    }
}

TEST_F(TexturePackActions, PackPathsAreTheModPackagesWithoutABaseFolder) {
    FakeModRegistry registry;
    install(registry, HdOption::None);
    enable(registry, 1);
    std::vector<Vexil::ReplacementDirectory> handed;
    // Keeps the directories themselves, since RecordingLoader reduces each path to its last part
    // and the full path is what matters here.
    struct Keeper final : renderer::TexturePackLoader {
        std::vector<Vexil::ReplacementDirectory>* out;
        explicit Keeper(std::vector<Vexil::ReplacementDirectory>* o) : out(o) {}
        void load_packs(const std::vector<Vexil::ReplacementDirectory>& d) override { *out = d; }
        void clear_packs() override { out->clear(); }
    } keeper(&handed);
    renderer::TexturePackSets sets;
    ASSERT_TRUE(renderer::apply_texture_pack_actions(sets, keeper));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].dirOrZipPath, packs.path() / "B");
    EXPECT_TRUE(handed[0].zipBasePath.empty());
    // The sets hold mod ids, not paths; the path is looked up when the list is built.
    EXPECT_EQ(sets.enabled_texture_packs, (std::unordered_set<std::string>{"B"}));
}

TEST_F(TexturePackActions, HdOptionShapesAnswerAndExplainThemselves) {
    using tavric::config::ConfigOption;
    using tavric::config::ConfigOptionType;
    using tavric::config::EnumOptionDetails;
    const std::string prefix = "Mod has the special config option id for enabling an HD texture pack "
                               "(\"_tavric_texture_pack_enabled\"), but the config option ";
    // Builds an enum with values 0 to values - 1, so enum_of(2) has the options k0 and k1.
    auto enum_of = [](size_t values) {
        EnumOptionDetails details;
        for (uint32_t v = 0; v < values; ++v) {
            details.options.push_back({v, "k" + std::to_string(v), "n"});
        }
        return details;
    };
    struct ShapeCase {
        const char* name;
        ConfigOption option;
        bool expected;
        std::string message; // with reporting on; empty for none
    };
    const ShapeCase cases[] = {
        {"bool", {renderer::hd_texture_pack_option_id, "", "", false, ConfigOptionType::Bool, {}}, true, ""},
        {"two values",
         {renderer::hd_texture_pack_option_id, "", "", false, ConfigOptionType::Enum, enum_of(2)},
         true,
         ""},
        {"three values",
         {renderer::hd_texture_pack_option_id, "", "", false, ConfigOptionType::Enum, enum_of(3)},
         false,
         prefix + "doesn't have exactly 2 values."},
        {"one value",
         {renderer::hd_texture_pack_option_id, "", "", false, ConfigOptionType::Enum, enum_of(1)},
         false,
         prefix + "doesn't have exactly 2 values."},
        {"number",
         {renderer::hd_texture_pack_option_id, "", "", false, ConfigOptionType::Number,
          tavric::config::NumberOptionDetails{}},
         false,
         prefix + "is not an enum."},
        {"another id", {"hd_pack", "", "", false, ConfigOptionType::Bool, {}}, false, ""},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages pile up in the fixture, so each shape starts from an empty list.
        messages.clear();
        // The answer must be the same with reporting off and on; the flag only decides whether a
        // rejected shape is explained. An option with another id is refused without a message
        // either way.
        EXPECT_EQ(renderer::is_hd_texture_pack_option(c.option, false), c.expected);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(renderer::is_hd_texture_pack_option(c.option, true), c.expected);
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
        }
    }
    // Asking queues nothing: a menu's check alone leaves the packs as they are.
    renderer::TexturePackSets sets;
    RecordingLoader loader;
    EXPECT_FALSE(renderer::apply_texture_pack_actions(sets, loader));
}

TEST_F(TexturePackActions, ActionsOfOneThreadKeepTheirOrderAcrossThreads) {
    // Three producers each hold their own mod's pack back and let it go again, 1000 times; each
    // thread's last action is a secondary enable, so whatever the interleaving, every pack loads.
    FakeModRegistry registry;
    // The enables are queued before any producer starts, so the threads only add secondary actions
    // to packs that are already enabled.
    install(registry, HdOption::None);
    for (size_t i = 0; i < mod_ids.size(); ++i) {
        enable(registry, i);
    }
    std::vector<std::thread> producers;
    for (const std::string& id : mod_ids) {
        // The id is captured by value, so each thread owns its copy. The producers never touch the
        // registry: the secondary calls take just the id.
        producers.emplace_back([id] {
            for (int i = 0; i < 1000; ++i) {
                renderer::secondary_disable_texture_pack(id);
                renderer::secondary_enable_texture_pack(id);
            }
        });
    }
    // All producers must be joined before the apply below, or it could run with some of their 6000
    // actions still to come.
    for (auto& producer : producers) {
        test_support::join_with_watchdog(producer, "a texture-pack producer");
    }
    renderer::TexturePackSets sets;
    RecordingLoader loader;
    EXPECT_TRUE(renderer::apply_texture_pack_actions(sets, loader));
    // A single load although thousands of actions were queued, in position order and not in the
    // order the threads finished.
    EXPECT_EQ(loader.calls, std::vector<std::string>{"load B C A"});
    // For each id the last action taken must be its enable. Had a thread's pair been swapped in
    // the queue, its id could be left behind here.
    EXPECT_TRUE(sets.secondary_disabled_texture_packs.empty());
}

} // namespace
