/*
 * Pins the texts that the three mod error enums turn into, since users and logs see them word for
 * word. One test takes sample values of each enum, the other takes numbers that have no name.
 */
#include <gtest/gtest.h>

#include "tavric/mods/mod_errors.h"

using namespace tavric::mods;

TEST(ModErrorTexts, GoodAndTheEdgesOfEachTable) {
    EXPECT_EQ(mod_open_error_to_string(ModOpeningError::Good), "Good");
    EXPECT_EQ(mod_load_error_to_string(ModLoadingError::Good), "Good");
    EXPECT_EQ(code_mod_load_error_to_string(CodeModLoadingError::Good), "Good");

    EXPECT_EQ(mod_open_error_to_string(ModOpeningError::InvalidZip), "Mod is an invalid zip file");
    std::string longest = mod_open_error_to_string(ModOpeningError::DuplicateEnumStrings);
    EXPECT_EQ(longest, "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
    EXPECT_EQ(longest.size(), 76u);
    EXPECT_EQ(mod_load_error_to_string(ModLoadingError::FailedToLoadPatch), "Invalid ROM patch");
    EXPECT_EQ(code_mod_load_error_to_string(CodeModLoadingError::UnsupportedApiVersion),
              "Mod DLL has an unsupported API version");
    EXPECT_EQ(code_mod_load_error_to_string(CodeModLoadingError::FailedToTranslate), "Failed to dovoviile mod");
}

// The fallback text carries the number, so an unnamed value can still be told apart. The loading
// variant has no colon before it, unlike the other two.
TEST(ModErrorTexts, UnknownValuesNameTheNumber) {
    EXPECT_EQ(mod_open_error_to_string(static_cast<ModOpeningError>(21)), "Unknown mod opening error: 21");
    EXPECT_EQ(mod_load_error_to_string(static_cast<ModLoadingError>(8)), "Unknown mod loading error 8");
    // The highest 32-bit value must print unsigned; read as signed it would come out as -1.
    EXPECT_EQ(mod_load_error_to_string(static_cast<ModLoadingError>(0xFFFFFFFF)),
              "Unknown mod loading error 4294967295");
    EXPECT_EQ(code_mod_load_error_to_string(static_cast<CodeModLoadingError>(24)),
              "Unknown code mod loading error: 24");
}
