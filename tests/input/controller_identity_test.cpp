/*
 * Turns open SDL pads into identities and checks what follows from them: the profile key, the
 * hash, and the profile found for a pad that shares another's identity. The fixture attaches and
 * opens virtual pads, remembering indices and handles so that TearDown can undo both. Each test
 * has its own input context, which the tests expecting index 0 for the first recorded controller
 * rely on.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <xxhash.h>

#include <bit>
#include <cstring>
#include <string>

#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"

namespace {

using namespace tavricinput;

// SDL virtual game controllers, as a physical pad with vendor 0x1234 and product 0x5678 would
// appear. Virtual pads have no serial number.
class ControllerIdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }

    ScopedInputContext input_context_;

    void TearDown() override {
        // Handles are closed while their devices are still attached; SDL itself stays up until the
        // whole suite has ended.
        for (SDL_GameController* pad : pads_) {
            SDL_GameControllerClose(pad);
        }
        // Detaching shifts the device indices of later pads: detach from the back.
        for (auto it = indices_.rbegin(); it != indices_.rend(); ++it) {
            SDL_JoystickDetachVirtual(*it);
        }
    }

    SDL_GameController* attach_pad() {
        SDL_VirtualJoystickDesc desc;
        // Zeroing leaves the callbacks null, so the fields set below are all that describes the
        // pad.
        std::memset(&desc, 0, sizeof(desc));
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x1234;
        desc.product_id = 0x5678;
        desc.name = "Identity Test Pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        if (index < 0) {
            return nullptr;
        }
        // Recorded before the open is tried, so a pad that attaches but does not open is still
        // detached.
        indices_.push_back(index);
        SDL_GameController* pad = SDL_GameControllerOpen(index);
        EXPECT_NE(pad, nullptr) << SDL_GetError();
        if (pad != nullptr) {
            pads_.push_back(pad);
        }
        return pad;
    }

private:
    std::vector<int> indices_;
    std::vector<SDL_GameController*> pads_;
};

TEST_F(ControllerIdentityTest, VirtualPadIdentityKeyAndHash) {
    SDL_GameController* pad = attach_pad();
    ASSERT_NE(pad, nullptr);
    const ControllerGUID id = get_controller_identity(pad);

    // Version and CRC are read from SDL's GUID because attach_pad sets neither.
    Uint16 vendor = 0, product = 0, version = 0, crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(pad)), &vendor, &product, &version,
                            &crc16);
    EXPECT_EQ(id.serial, "");
    EXPECT_EQ(id.vendor, 0x1234u);
    EXPECT_EQ(id.product, 0x5678u);
    EXPECT_EQ(id.version, version);
    EXPECT_EQ(id.crc16, crc16);

    const std::string key = get_controller_profile_key(id);
    // The key holds decimal numbers: 0x1234 becomes 4660 and 0x5678 becomes 22136. The empty
    // serial leaves two underscores in a row.
    EXPECT_EQ(key.rfind("SERIAL__VID_4660_PID_22136_", 0), 0u) << key;
    EXPECT_EQ(key, "SERIAL__VID_4660_PID_22136_VERSION_" + std::to_string(version) + "_CRC16_" + std::to_string(crc16));

    static_assert(std::endian::native == std::endian::little);
    // The hash input is four 32-bit values, 16 bytes; vendor 0x1234 is laid out as 34 12 00 00,
    // hence the little-endian assertion.
    const uint32_t numbers[4] = {vendor, product, version, crc16};
    uint8_t bytes[16];
    std::memcpy(bytes, numbers, sizeof(bytes));
    EXPECT_EQ(id.hash, XXH3_64bits(bytes, sizeof(bytes)));
    EXPECT_NE(id.hash, 0u);
}

TEST_F(ControllerIdentityTest, IdenticalPadsShareOneKnownController) {
    SDL_GameController* first = attach_pad();
    SDL_GameController* second = attach_pad();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);

    EXPECT_EQ(get_controller_profile_index(first), -1);
    EXPECT_EQ(set_controller_profile(get_controller_identity(first), 7), 0);
    EXPECT_EQ(find_known_controller(get_controller_identity(second)), 0);
    EXPECT_EQ(get_controller_profile_index(second), 7);
    // Writing through the second pad updates entry 0 instead of adding entry 1, so the first pad
    // reads 9.
    EXPECT_EQ(set_controller_profile(get_controller_identity(second), 9), 0);
    EXPECT_EQ(get_controller_profile_index(first), 9);
}

TEST_F(ControllerIdentityTest, NullControllerHasNoIdentityAndNoProfile) {
    const ControllerGUID id = get_controller_identity(nullptr);
    EXPECT_EQ(id.hash, 0u);
    EXPECT_EQ(id.serial, "");
    EXPECT_EQ(id.vendor | id.product | id.version | id.crc16, 0u);
    // Even a recorded hash-0 entry is never the profile of "no controller".
    EXPECT_EQ(set_controller_profile(id, 3), 0);
    // Profile 3 was just stored under hash 0, so a lookup by hash alone would give 3.
    EXPECT_EQ(get_controller_profile_index(nullptr), -1);
}

} // namespace
