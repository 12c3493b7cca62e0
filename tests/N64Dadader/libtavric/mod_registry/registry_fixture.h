#pragma once
// A mod registry over a real temporary config folder: the games "mm" and "other" registered, the
// texture-pack content kind ("vexil.json", switchable while a game runs, callbacks recorded as
// text) and the package extension "qpz" (texture packs, no manifest needed), a save thread with a
// quiet period of 50 ms. Mods are written by the test as loose folders or libzip packages and
// opened through the real scan.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavric/config_path.h"
#include "tavric/game.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/version.h"
#include "temp_folder.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace registry_test {

namespace fs = std::filesystem;
namespace mods = tavric::mods;
using nlohmann::json;

inline constexpr std::chrono::milliseconds quiet_period{50};

// A valid manifest for game "mm", version 1.0.0, not enabled by default, after `edit`.
inline json manifest(const std::string& id, const std::function<void(json&)>& edit = {}) {
    json m = {
        {"game_id", "mm"},
        {"id", id},
        {"display_name", "Mod " + id},
        {"version", "1.0.0"},
        {"authors", {"Ann"}},
        {"minimum_tavric_version", "0.0.0"},
        {"enabled_by_default", false},
    };
    if (edit) {
        edit(m);
    }
    return m;
}

// `edit` that sets the required dependencies ("id" or "id:version").
inline std::function<void(json&)> depends_on(std::vector<std::string> ids) {
    return [ids](json& m) { m["dependencies"] = ids; };
}

class RegistryTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"mod_registry"};
    fs::path mods_folder = temp.path() / "mods";
    fs::path list_path = temp.path() / "mods.json";
    std::unique_ptr<mods::ModRegistry> registry;
    // "enabled <id>", "disabled <id>", "reordered", in call order.
    std::vector<std::string> callbacks;
    size_t texture_kind = 0;

    void SetUp() override {
        fs::create_directories(mods_folder);
        tavric::set_config_path(temp.path());
        tavric::set_project_version(tavric::Version{1, 0, 0, {}});
        start_registry();
    }

    // A new registry in place of the current one, which is shut down first.
    void restart() {
        shut_down();
        registry.reset();
        callbacks.clear();
        start_registry();
    }

    void start_registry() {
        registry = std::make_unique<mods::ModRegistry>(quiet_period);
        registry->set_mod_list_path(list_path);
        registry->set_mod_config_directory(temp.path() / "mod_config");
        registry->register_mod_game_id("mm");
        registry->register_mod_game_id("other");
        mods::ModContentKind texture_pack;
        texture_pack.content_filename = "vexil.json";
        texture_pack.allow_runtime_toggle = true;
        texture_pack.on_enabled = [this](mods::ModRegistryInterface& r, size_t i) {
            callbacks.push_back("enabled " + r.get_mod_id(i));
        };
        texture_pack.on_disabled = [this](mods::ModRegistryInterface& r, size_t i) {
            callbacks.push_back("disabled " + r.get_mod_id(i));
        };
        texture_pack.on_reordered = [this](mods::ModRegistryInterface&) { callbacks.push_back("reordered"); };
        texture_kind = registry->register_content_type(texture_pack);
        ASSERT_TRUE(registry->register_container_type("qpz", {texture_kind}, false));
    }

    void TearDown() override {
        if (registry) {
            test_support::run_with_watchdog("the registry's shutdown", [&] { registry->shutdown(); });
        }
        registry.reset();
        tavric::set_config_path({});
    }

    // A loose mod: mod.json plus `files`.
    void folder_mod(const std::string& name, const json& m, const std::vector<zip_fixtures::Member>& files = {}) {
        std::vector<zip_fixtures::Member> all = files;
        all.push_back({"mod.json", zip_fixtures::text(m.dump())});
        folder(name, all);
    }
    void folder(const std::string& name, const std::vector<zip_fixtures::Member>& files) {
        fs::create_directories(mods_folder / name);
        for (const zip_fixtures::Member& file : files) {
            zip_fixtures::write_file(mods_folder / name / file.name, file.data);
        }
    }
    // A package written with libzip.
    void package(const std::string& file_name, const std::vector<zip_fixtures::Member>& members) {
        zip_fixtures::write_zip(mods_folder / file_name, members);
    }
    void package_mod(const std::string& file_name, const json& m, std::vector<zip_fixtures::Member> members = {}) {
        members.push_back({"mod.json", zip_fixtures::text(m.dump())});
        package(file_name, members);
    }
    // A texture pack: a ".qpz" with "vexil.json" and, when given, a manifest.
    void texture_pack(const std::string& stem, const json& m = nullptr) {
        std::vector<zip_fixtures::Member> members{{"vexil.json", zip_fixtures::text("{}")}};
        if (!m.is_null()) {
            members.push_back({"mod.json", zip_fixtures::text(m.dump())});
        }
        package(stem + ".qpz", members);
    }

    std::vector<mods::ModOpenErrorDetails> scan() { return registry->scan_mod_folder(mods_folder); }
    // A scan that must open everything, followed by the mod list.
    void scan_and_apply() {
        const auto failures = scan();
        for (const auto& f : failures) {
            ADD_FAILURE() << f.mod_path << " did not open: " << static_cast<int>(f.error) << " " << f.error_param;
        }
        registry->apply_mod_list();
    }

    // The ids of the mods of a game in load order (every mod for "").
    std::vector<std::string> order(const std::string& game = "") {
        std::vector<std::string> ids;
        for (const mods::ModDetails& d : registry->get_mod_details_for_game(game)) {
            ids.push_back(d.mod_id);
        }
        return ids;
    }

    std::vector<mods::ModLoadErrorDetails> load(const std::string& game_mode = "") {
        tavric::GameEntry game;
        game.game_id = "mm.game";
        game.mod_game_id = "mm";
        uint32_t used = 99;
        auto failures = registry->load_mods(game, game_mode, nullptr, 0x81000000u, used);
        EXPECT_EQ(used, 0u);
        return failures;
    }

    // Ends the save thread, which writes everything posted before.
    void shut_down() {
        test_support::run_with_watchdog("the registry's shutdown", [&] { registry->shutdown(); });
    }

    void write_list(const json& list) { test_support::write_text(list_path, list.dump()); }
    json read_list() { return json::parse(test_support::read_text(list_path)); }
};

} // namespace registry_test
