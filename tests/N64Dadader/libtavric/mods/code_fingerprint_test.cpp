/*
 * Pins the hash of two code files to known values and shows that it covers their bytes joined in
 * order: moving the boundary between the files changes nothing, while swapping them does.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tavric/mods/code_fingerprint.h"

using tavric::mods::hash_mod_code_files;

TEST(ModCodeFingerprint, KnownValuesAndOrder) {
    std::vector<std::uint8_t> a{'a'};
    EXPECT_EQ(hash_mod_code_files({}, {}), 0xcbf29ce484222325ULL);
    EXPECT_EQ(hash_mod_code_files(a, {}), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(hash_mod_code_files({}, a), 0xaf63dc4c8601ec8cULL);

    std::vector<std::uint8_t> one_two{1, 2}, three{3}, two_three{2, 3}, one{1};
    EXPECT_NE(hash_mod_code_files(one_two, three), hash_mod_code_files(three, one_two));
    EXPECT_EQ(hash_mod_code_files(one_two, three), hash_mod_code_files(one, two_three));
}
