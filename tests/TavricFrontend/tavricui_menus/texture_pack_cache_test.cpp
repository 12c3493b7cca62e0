// The texture-pack actions carried out on a real texture cache (on the recording device), with the
// packs as folders the test writes and the mods answered by the mod registry double: what the
// cache holds after each graphics task.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_mod_registry.h"
#include "tavricui_menus/renderer_services.h"
#include "temp_folder.h"
#include "texture_cache_fixture.h"

namespace Vexil::test {
namespace {

namespace renderer = tavricui::renderer;

class TexturePackCacheTest : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        makeCache(1, false);
        renderer::TexturePackAction leftover;
        while (renderer::take_texture_pack_action(leftover)) {
        }
        registry.mod_ids = {"A", "B"};
        registry.order_indices = {{"A", 0}, {"B", 3}};
        // Each pack replaces its own texture and the one both share.
        writePack("A", {{0xA0, "a.png"}, {0xAB, "a.png"}});
        writePack("B", {{0xB0, "b.png"}, {0xAB, "b.png"}});
        tavric::mods::set_mod_registry(&registry);
    }
    void TearDown() override {
        tavric::mods::set_mod_registry(nullptr);
        TextureCacheTest::TearDown();
    }

    void writePack(const std::string& id, const std::vector<PackEntry>& entries) {
        const std::filesystem::path root = folder.path() / id;
        std::filesystem::create_directories(root);
        writeFolderPack(root, {{"vexil.json", databaseJSON(entries)}, {entries.front().path, pngImage(4, 4, 1)}});
        registry.mod_paths[id] = root;
    }

    // Runs the graphics task's first step; what the cache then holds, by pack folder name.
    std::vector<std::string> applyAndListPacks() {
        renderer::TextureCachePackLoader loader(*cache);
        renderer::apply_texture_pack_actions(sets, loader);
        std::vector<std::string> names;
        for (const ReplacementDirectory& directory : cache->textureMap.replacementMap.directories) {
            names.push_back(directory.dirOrZipPath.filename().string());
        }
        return names;
    }

    test_support::TempFolder folder{"texture-pack-mods"};
    runtime_test::FakeModRegistry registry;
    renderer::TexturePackSets sets;
};

using Names = std::vector<std::string>;

TEST_F(TexturePackCacheTest, TheCacheFollowsTheEnabledPacks) {
    renderer::enable_texture_pack(registry, 0);
    renderer::enable_texture_pack(registry, 1);
    EXPECT_EQ(applyAndListPacks(), (Names{"B", "A"}));
    EXPECT_TRUE(cache->hasReplacement(0xA0));
    EXPECT_TRUE(cache->hasReplacement(0xB0));
    EXPECT_TRUE(cache->hasReplacement(0xAB));

    renderer::disable_texture_pack(registry, 1);
    EXPECT_EQ(applyAndListPacks(), (Names{"A"}));
    EXPECT_TRUE(cache->hasReplacement(0xA0));
    EXPECT_FALSE(cache->hasReplacement(0xB0));

    // A task without actions leaves the loaded packs alone.
    EXPECT_EQ(applyAndListPacks(), (Names{"A"}));

    renderer::disable_texture_pack(registry, 0);
    EXPECT_EQ(applyAndListPacks(), Names{});
    EXPECT_FALSE(cache->hasReplacement(0xA0));
    EXPECT_FALSE(cache->hasReplacement(0xAB));
}

TEST_F(TexturePackCacheTest, APackThatCannotBeOpenedLeavesNoPackLoaded) {
    registry.mod_paths["B"] = folder.path() / "missing";
    renderer::enable_texture_pack(registry, 0);
    renderer::enable_texture_pack(registry, 1);
    EXPECT_EQ(applyAndListPacks(), Names{});
    EXPECT_FALSE(cache->hasReplacement(0xA0));
    // The sets keep their state: once the mod's package is back, an update loads both.
    registry.mod_paths["B"] = folder.path() / "B";
    renderer::trigger_texture_pack_update();
    EXPECT_EQ(applyAndListPacks(), (Names{"B", "A"}));
}

} // namespace
} // namespace Vexil::test
