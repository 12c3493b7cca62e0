// Mod textures: ids, names, the bytes the image store receives, and what destroying leaves.
#include <vector>

#include "tavricui/core/ui_hooks.h"
#include "tavricui/render/ui_render_interface.h"
#include "ui_api_fixture.h"

namespace {

using namespace ui_api_test;
using tavricui::ImageFromBytes;

// Creates textures through the exports and looks at the result in the image store, which is
// reached by the name derived from the texture id.
class ModTextures : public ApiFixture {
public:
    // Null once the texture is destroyed, so tests check this before reading its fields.
    std::shared_ptr<const ImageFromBytes> stored(uint32_t id) const {
        return tavricui::image_store().find(tavricui::mod_texture_name(id));
    }
    void destroy(uint32_t id) { call("tavricui_destroy_texture", {id}); }
};

TEST_F(ModTextures, IdsCountUpAndAreNeverReused) {
    EXPECT_EQ(tavricui::mod_texture_name(0), "?/mod_api/0");
    EXPECT_EQ(tavricui::mod_texture_name(4294967295u), "?/mod_api/4294967295");
    std::vector<uint32_t> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(call_v0("tavricui_create_texture_rgba32", {scratch, 1u, 1u}));
    }
    // Expects the first id of this test to be 0, so it depends on the counter starting afresh.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3}));
    ASSERT_NE(stored(0), nullptr);
    // Destroying the newest id is the telling case: a counter that took the highest live id plus
    // one would hand out 3 again, where 4 is expected below.
    destroy(3);
    EXPECT_EQ(stored(3), nullptr);
    EXPECT_EQ(call_v0("tavricui_create_texture_image_bytes", {scratch, 4u}), 4u);
    // 3 is left out because it is already gone.
    for (uint32_t id : {0u, 1u, 2u, 4u}) {
        destroy(id);
    }
}

TEST_F(ModTextures, TheStoreReceivesTheGuestBytesInAddressOrder) {
    // Two by two pixels starting one byte past a word boundary.
    std::vector<uint8_t> pixels;
    for (uint8_t i = 0; i < 16; ++i) {
        // Gives 0x11 * i, that is 0x00, 0x11 up to 0xFF: sixteen different values, so any swapped
        // byte shows.
        pixels.push_back(static_cast<uint8_t>(0x10 * i + i));
    }
    const uint32_t at = put_bytes(scratch + 1, pixels);
    const uint32_t raw = call_v0("tavricui_create_texture_rgba32", {at, 2u, 2u});
    ASSERT_NE(stored(raw), nullptr);
    EXPECT_EQ(stored(raw)->kind, ImageFromBytes::Kind::Rgba);
    EXPECT_EQ(stored(raw)->width, 2u);
    EXPECT_EQ(stored(raw)->height, 2u);
    // 2 * 2 pixels of 4 bytes are 16 bytes. The console keeps bytes swapped within words in host
    // memory, and the store must get them in guest order.
    EXPECT_EQ(stored(raw)->bytes, pixels);

    // Seven bytes are no whole number of words and not even a full PNG signature. The store has to
    // keep them as they are, undecoded.
    const std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A};
    const uint32_t encoded = call_v0("tavricui_create_texture_image_bytes", {put_bytes(scratch + 0x102, file), 7u});
    ASSERT_NE(stored(encoded), nullptr);
    EXPECT_EQ(stored(encoded)->kind, ImageFromBytes::Kind::Encoded);
    EXPECT_EQ(stored(encoded)->bytes, file);

    // No pixels: a new id all the same, with no bytes and nothing read, even at address 0.
    const uint32_t empty = call_v0("tavricui_create_texture_rgba32", {0u, 0u, 37u});
    // 0 * 37 pixels is no data, but the call still uses up the next id.
    EXPECT_EQ(empty, encoded + 1);
    ASSERT_NE(stored(empty), nullptr);
    EXPECT_TRUE(stored(empty)->bytes.empty());
    for (uint32_t id : {raw, encoded, empty}) {
        destroy(id);
    }
}

TEST_F(ModTextures, DestroyedTexturesLeaveNothingInTheStore) {
    // Measured against the state at the start, so images already in the store do not matter.
    const uint64_t before = tavricui::image_store().bytes_held();
    const size_t images_before = tavricui::image_store().size();
    for (int round = 0; round < 1000; ++round) {
        const uint32_t id = call_v0("tavricui_create_texture_rgba32", {scratch, 64u, 64u});
        if (round == 0) {
            // One image is 16384 bytes. Checking the first round shows that the bytes are counted
            // at all; otherwise the final comparison would prove nothing.
            EXPECT_EQ(tavricui::image_store().bytes_held(), before + 64 * 64 * 4);
        }
        destroy(id);
    }
    EXPECT_EQ(tavricui::image_store().bytes_held(), before);
    // The number of entries is checked as well, since an entry left behind without bytes would not
    // show in the byte count.
    EXPECT_EQ(tavricui::image_store().size(), images_before);
}

TEST_F(ModTextures, AReleasedNameTakesNewBytes) {
    const std::vector<uint8_t> first = {1, 2, 3, 4};
    const std::vector<uint8_t> second = {9, 8, 7, 6};
    // Calls the hooks directly, because the exports give each texture a new name and so cannot
    // queue the same one twice.
    tavricui::queue_image_from_rgba32("?/test/again", first, 1, 1);
    // A second image of a held name is dropped; once released, the name takes the new bytes.
    tavricui::queue_image_from_rgba32("?/test/again", second, 1, 1);
    EXPECT_EQ(tavricui::image_store().find("?/test/again")->bytes, first);
    tavricui::release_image("?/test/again");
    EXPECT_EQ(tavricui::image_store().find("?/test/again"), nullptr);
    tavricui::queue_image_from_rgba32("?/test/again", second, 1, 1);
    EXPECT_EQ(tavricui::image_store().find("?/test/again")->bytes, second);
    // Leaves the name free again.
    tavricui::release_image("?/test/again");
}

} // namespace
