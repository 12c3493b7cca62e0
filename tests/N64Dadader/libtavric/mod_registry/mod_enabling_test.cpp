// Enabling mods, their dependencies and the load order. Whether an operation queued a save of the
// mod list is read from the disk after the registry's shutdown, which writes everything queued.
#include <algorithm>

#include "registry_fixture.h"

namespace registry_test {
namespace {

using zip_fixtures::text;

// Here a needs b and b needs c, so switching a on reaches c through two steps. The mods pulled in
// this way land in the auto-enabled set only: b is auto-enabled but not enabled, and a is the
// reverse.
TEST_F(RegistryTest, EnablingAModEnablesWhatItDependsOn) {
    folder_mod("a", manifest("a", depends_on({"b"})));
    // This dependency carries a version after the colon. The part before it still has to match the
    // mod id c, or c would not be auto-enabled below.
    folder_mod("b", manifest("b", depends_on({"c:1.0.0"})));
    folder_mod("c", manifest("c"));
    scan_and_apply();

    registry->enable_mod("a", true, false);
    EXPECT_TRUE(registry->is_mod_enabled("a"));
    EXPECT_FALSE(registry->is_mod_enabled("b"));
    EXPECT_FALSE(registry->is_mod_auto_enabled("a"));
    EXPECT_TRUE(registry->is_mod_auto_enabled("b"));
    EXPECT_TRUE(registry->is_mod_auto_enabled("c"));
    // With true as the second argument the lookup finds only a mod that is on, by either set; with
    // false it finds an opened mod whatever its state. The two agree while c is auto-enabled, and
    // the first gives no_mod_index once a is switched off.
    EXPECT_EQ(registry->get_mod_index("c", true), registry->get_mod_index("c", false));

    registry->enable_mod("a", false, false);
    EXPECT_FALSE(registry->is_mod_auto_enabled("b"));
    EXPECT_FALSE(registry->is_mod_auto_enabled("c"));
    EXPECT_EQ(registry->get_mod_index("c", true), mods::no_mod_index);

    // A dependency the player enabled as well is in both sets; it keeps its own dependencies
    // active when the mod that needed it goes.
    registry->enable_mod("b", true, false);
    // b was switched on first, so this call has to add it to the auto-enabled set although it is
    // already on. Switching a off then takes b out of that set alone, and c stays because b is
    // still enabled.
    registry->enable_mod("a", true, false);
    EXPECT_TRUE(registry->is_mod_enabled("b"));
    EXPECT_TRUE(registry->is_mod_auto_enabled("b"));
    registry->enable_mod("a", false, false);
    EXPECT_FALSE(registry->is_mod_auto_enabled("b"));
    EXPECT_TRUE(registry->is_mod_auto_enabled("c"));
    // No game's mods are loaded: the content kinds hear nothing.
    EXPECT_TRUE(callbacks.empty());
}

// A mod that lists itself, or a mod that leads back to it, is not required by another mod: the
// player can switch it off again (the mod menu locks the toggle of an auto-enabled mod), and a
// game's loaded packs hear of it once.
TEST_F(RegistryTest, AModIsNotRequiredByItselfThroughItsOwnDependencies) {
    // The packs form two loops: self leads straight back to itself, and p, q and r lead round to p
    // again. Texture packs are used because they can still be switched while the game's mods are
    // loaded.
    texture_pack("self", manifest("self", depends_on({"self"})));
    texture_pack("p", manifest("p", depends_on({"q"})));
    texture_pack("q", manifest("q", depends_on({"r"})));
    texture_pack("r", manifest("r", depends_on({"p"})));
    scan_and_apply();
    struct Case {
        const char* enabled;
        std::vector<std::string> required; // auto-enabled while `enabled` is on
    };
    // Each list is in the order the dependencies are reached, which is also the order the enabled
    // callbacks are expected in. From q the walk meets r, then p, and stops at q itself, giving r,
    // p.
    const std::vector<Case> cases = {{"self", {}}, {"p", {"q", "r"}}, {"q", {"r", "p"}}};
    // The same cases run first with nothing loaded and then after load(), which is called once and
    // stays in effect for the rest of the loop. Only the second pass compares callbacks.
    for (const bool loaded : {false, true}) {
        if (loaded) {
            ASSERT_TRUE(load().empty());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.enabled) + (loaded ? " while loaded" : ""));
            // The callbacks are compared as a whole list further down, so entries left by load()
            // or by the previous case must not remain.
            callbacks.clear();
            registry->enable_mod(c.enabled, true, false);
            EXPECT_TRUE(registry->is_mod_enabled(c.enabled));
            for (const char* id : {"self", "p", "q", "r"}) {
                const bool required = std::find(c.required.begin(), c.required.end(), id) != c.required.end();
                EXPECT_EQ(registry->is_mod_auto_enabled(id), required) << id;
            }
            registry->enable_mod(c.enabled, false, false);
            // Every mod has to be off again, in both sets. A loop that kept its own members alive
            // would show up here and would also spoil the next case.
            for (const char* id : {"self", "p", "q", "r"}) {
                EXPECT_FALSE(registry->is_mod_enabled(id) || registry->is_mod_auto_enabled(id)) << id;
            }
            if (loaded) {
                std::vector<std::string> expected;
                expected.push_back(std::string("enabled ") + c.enabled);
                for (const std::string& id : c.required) {
                    expected.push_back("enabled " + id);
                }
                expected.push_back(std::string("disabled ") + c.enabled);
                // Release order differs from enable order. For q the full list is enabled q, r, p
                // and then disabled q, p, r: the mod itself comes first, its former dependencies
                // after it, sorted by id.
                std::vector<std::string> released = c.required; // in id order
                std::sort(released.begin(), released.end());
                for (const std::string& id : released) {
                    expected.push_back("disabled " + id);
                }
                EXPECT_EQ(callbacks, expected);
            }
        }
    }
}

// Three mods must stay off for different reasons: opt is an optional dependency of the enabled
// mod, opt2 is one of a required mod, and c is a plain dependency that only opt has.
TEST_F(RegistryTest, OptionalDependenciesNeverEnableAndMissingOnesStillCount) {
    folder_mod("a", manifest("a", [](json& m) {
                   m["dependencies"] = {"missing:2.0.0", "b"};
                   m["optional_dependencies"] = {"opt"};
               }));
    folder_mod("b", manifest("b", [](json& m) { m["optional_dependencies"] = {"opt2"}; }));
    folder_mod("opt", manifest("opt", depends_on({"c"})));
    folder_mod("opt2", manifest("opt2"));
    folder_mod("c", manifest("c"));
    scan_and_apply();
    registry->enable_mod("a", true, false);
    // No mod with this id was opened, yet the id is recorded as auto-enabled, without its version.
    EXPECT_TRUE(registry->is_mod_auto_enabled("missing"));
    EXPECT_TRUE(registry->is_mod_auto_enabled("b"));
    for (const char* id : {"opt", "opt2", "c"}) {
        EXPECT_FALSE(registry->is_mod_auto_enabled(id)) << id;
    }
}

TEST_F(RegistryTest, WhileLoadedOnlySwitchableModsOfTheGameChangeAndTheContentKindsHear) {
    texture_pack("t", manifest("t", depends_on({"u"})));
    texture_pack("u", manifest("u"));
    texture_pack("elsewhere", manifest("elsewhere", [](json& m) { m["game_id"] = "other"; }));
    // The mod_syms.bin entry is what makes this a code mod; the folder mods of the other tests
    // have no such file.
    folder_mod("code", manifest("code"), {{"mod_syms.bin", text("s")}});
    scan_and_apply();
    ASSERT_TRUE(load().empty());

    // The last argument is false in these two calls so that they ask for no save. The check at the
    // end needs the list file to be absent, and a save from here would create it.
    registry->enable_mod("t", true, false);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"enabled t", "enabled u"}));
    callbacks.clear();
    registry->enable_mod("t", false, false);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"disabled t", "disabled u"}));
    callbacks.clear();

    // Refused: code cannot be switched while a game runs, and a pack of another game is not its.
    registry->enable_mod("code", true, true);
    // Both refused calls do ask for a save, so a missing file after the shutdown shows that the
    // refusal comes before the save is queued.
    registry->enable_mod("elsewhere", true, true);
    EXPECT_FALSE(registry->is_mod_enabled("code"));
    EXPECT_FALSE(registry->is_mod_enabled("elsewhere"));
    EXPECT_TRUE(callbacks.empty());
    shut_down();
    EXPECT_FALSE(fs::exists(list_path)) << "a refused change queued a save";
}

TEST_F(RegistryTest, EveryEnableThatPassesTheChecksQueuesASave) {
    folder_mod("a", manifest("a"));
    scan_and_apply();
    registry->enable_mod("a", true, true);
    // The first save must have reached the disk before the file is removed. Otherwise it could be
    // written after the removal and be taken for the second one.
    test_support::poll_with_watchdog([&] { return fs::exists(list_path); }, "the first save");
    fs::remove(list_path);
    // Enabling again changes nothing but is saved again.
    registry->enable_mod("a", true, true);
    shut_down();
    ASSERT_TRUE(fs::exists(list_path));
    EXPECT_EQ(read_list()["enabled_mods"], json({"a"}));
    // Unknown mods are not.
    restart();
    // The list saved above is still on disk and would satisfy the existence check by itself.
    fs::remove(list_path);
    registry->enable_mod("nobody", true, true);
    shut_down();
    EXPECT_FALSE(fs::exists(list_path));
}

TEST_F(RegistryTest, TheStoredListOrdersAndEnablesTheOpenedMods) {
    for (const char* id : {"a", "b", "c"}) {
        folder_mod(id, manifest(id));
    }
    // The two default-enabled mods differ only in whether the stored order names them: new_default
    // is absent from it, while known_default is listed there but not among the enabled mods.
    folder_mod("new_default", manifest("new_default", [](json& m) { m["enabled_by_default"] = true; }));
    folder_mod("known_default", manifest("known_default", [](json& m) { m["enabled_by_default"] = true; }));
    const std::string stored = json{
        {"enabled_mods", {"b", "gone"}},
        {"mod_order", {"gone", "b", "a", "known_default"}},
        {"latest_game_mode",
         "mode_x"}}.dump();
    test_support::write_text(list_path, stored);
    scan_and_apply();

    // Mods the list does not name come first, in the order the scan opened them.
    std::vector<std::string> unnamed = {"c", "new_default"};
    // The order in which the scan opens folders is not assumed. The test reads it back from the
    // opened indices and sorts the two unnamed mods by them.
    std::sort(unnamed.begin(), unnamed.end(), [&](const std::string& x, const std::string& y) {
        return registry->get_mod_index(x, false) < registry->get_mod_index(y, false);
    });
    std::vector<std::string> expected = unnamed;
    // The entry "gone" has no opened mod and leaves no gap: the unnamed mods take positions 0 and
    // 1, then b is 2, a is 3 and known_default is 4.
    expected.insert(expected.end(), {"b", "a", "known_default"});
    EXPECT_EQ(order(), expected);
    for (size_t position = 0; position < expected.size(); ++position) {
        EXPECT_EQ(registry->get_mod_order_index(expected[position]), static_cast<int64_t>(position));
    }
    // The manifest's default applies only to mods new to the list.
    EXPECT_TRUE(registry->is_mod_enabled("b"));
    EXPECT_TRUE(registry->is_mod_enabled("new_default"));
    EXPECT_FALSE(registry->is_mod_enabled("known_default"));
    EXPECT_FALSE(registry->is_mod_enabled("a"));
    EXPECT_FALSE(registry->is_mod_enabled("gone"));
    EXPECT_EQ(registry->get_latest_game_mode(), "mode_x");
    // Applying the list queues no save.
    shut_down();
    // The whole text is compared, so the entries for the mod that is gone must still be in the
    // file.
    EXPECT_EQ(test_support::read_text(list_path), stored);
}

TEST_F(RegistryTest, MovingAModAmongTheModsOfAGame) {
    folder_mod("a", manifest("a"));
    texture_pack("b", manifest("b"));
    folder_mod("c", manifest("c"));
    folder_mod("x", manifest("x", [](json& m) { m["game_id"] = "other"; }));
    struct Case {
        const char* label;
        std::vector<std::string> before;
        const char* game;
        const char* mod;
        // Counted among the mods of `game` with the moved mod taken out; an empty game counts
        // every mod. A position past the last one means the end of the whole order.
        size_t position;
        std::vector<std::string> after; // empty: nothing changes and nothing is saved
    };
    // In the fourth case, taking a out of a, x, b, c leaves b and c as the mods of mm. Position 1
    // is c, so a goes right before it and the result is x, b, a, c.
    const std::vector<Case> cases = {
        {"to the front, past a mod of another game", {"b", "x", "a", "c"}, "mm", "a", 0, {"a", "b", "x", "c"}},
        {"past the end", {"a", "b", "c", "x"}, "mm", "b", 5, {"a", "c", "x", "b"}},
        {"to its own place", {"a", "b", "c", "x"}, "mm", "b", 1, {"a", "b", "c", "x"}},
        {"before the next mod of the game", {"a", "x", "b", "c"}, "mm", "a", 1, {"x", "b", "a", "c"}},
        {"among every mod", {"b", "x", "a", "c"}, "", "c", 1, {"b", "c", "x", "a"}},
        {"a mod of another game", {"b", "x", "a", "c"}, "mm", "x", 0, {}},
        {"a game that is not registered", {"b", "x", "a", "c"}, "zz", "a", 0, {}},
        {"an unknown mod", {"b", "x", "a", "c"}, "mm", "nobody", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a fresh registry, and its list has to be on disk before the scan applies
        // it. The stored order names all four mods, so the starting order is exactly `before`.
        restart();
        const std::string stored = json{{"mod_order", c.before}}.dump();
        test_support::write_text(list_path, stored);
        scan_and_apply();
        ASSERT_EQ(order(), c.before);
        registry->set_mod_index(c.game, c.mod, c.position);
        const std::vector<std::string> after = c.after.empty() ? c.before : c.after;
        EXPECT_EQ(order(), after);
        for (size_t position = 0; position < after.size(); ++position) {
            EXPECT_EQ(registry->get_mod_order_index(after[position]), static_cast<int64_t>(position));
        }
        // Only b is a texture pack, and only its moves are announced. That includes the move to
        // its own place, where the order stays as it was.
        const bool moved_pack = !c.after.empty() && std::string(c.mod) == "b";
        EXPECT_EQ(callbacks, moved_pack ? std::vector<std::string>{"reordered"} : std::vector<std::string>{});
        shut_down();
        if (c.after.empty()) {
            EXPECT_EQ(test_support::read_text(list_path), stored);
        } else {
            EXPECT_EQ(read_list()["mod_order"], json(c.after));
        }
    }
}

} // namespace
} // namespace registry_test
