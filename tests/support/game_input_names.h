#pragma once
// The names of the 24 game inputs as the program shows them (the Controls page's rows), in the
// order of tavricinput::GameInput. The input layer's tests check its names against this list; the
// UI's and the program's tests expect these rows.

#include <array>
#include <string>
#include <vector>

namespace test_support {

inline constexpr std::array<const char*, 24> game_input_names = {
    "Up",
    "Down",
    "Left",
    "Right",
    "A",
    "B",
    "Z",
    "L",
    "R",
    "Start",
    "C Up",
    "C Down",
    "C Left",
    "C Right",
    "D-Pad Up",
    "D-Pad Down",
    "D-Pad Left",
    "D-Pad Right",
    "Toggle Menu",
    "Accept (Menu)",
    "Back (Menu)",
    "Apply (Menu)",
    "Tab Left (Menu)",
    "Tab Right (Menu)",
};

inline std::vector<std::string> game_input_name_list() { return {game_input_names.begin(), game_input_names.end()}; }

} // namespace test_support
