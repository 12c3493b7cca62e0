/*
 * Checks the input layer's profile store: profiles and their bindings, the player table and the
 * known controllers. The first test is a script of steps over one store, where each step turns its
 * results into text that is compared with an expected string. The second has four threads use the
 * same store at once, then, after they have joined, checks that nothing was lost, duplicated or
 * mixed up. Both start from a context of their own, so profile indices count from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavricinput/default_mappings.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "watchdog.h"

namespace {

using namespace tavricinput;
using enum GameInput;

// Values for an InputField's input_type; a key binding with id 44 therefore shows as {1,44}.
constexpr uint32_t key = 1, button = 3;

std::string show(int32_t v) { return std::to_string(v); }
std::string show(const InputField& f) {
    return "{" + std::to_string(f.input_type) + "," + std::to_string(f.input_id) + "}";
}
std::string show(const std::vector<int32_t>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        out += (i ? "," : "") + std::to_string(list[i]);
    }
    return out + "]";
}

// The results of several calls, made left to right (a braced list is evaluated in order).
std::string seq(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : " ") + part;
    }
    return out;
}

// Runs an operation; a rejected input shows as "out_of_range".
std::string run(const std::function<std::string()>& op) {
    // Only out_of_range becomes text. Any other exception leaves the step and fails the test.
    try {
        return op();
    } catch (const std::out_of_range&) {
        return "out_of_range";
    }
}

class InputProfilesTest : public ::testing::Test {
protected:
    // Members are built anew for each test, so no profile, player entry or controller carries over
    // from another test.
    ScopedInputContext input_context_;
};

// One script over one store: each step runs after the ones above it.
TEST_F(InputProfilesTest, StoreOperations) {
    struct Step {
        const char* what;
        std::function<std::string()> op;
        const char* expected;
    };
    // The steps cannot be reordered or removed freely, because later ones use literal indices: 0
    // to 3 come from the creation step, 4 is "late", 5 is player 0's keyboard profile, and 6 and 7
    // are the built-in pair. An extra profile in the middle would shift those after it.
    const std::vector<Step> steps = {
        {"before the loader both single-player indices are -1",
         [] {
             return seq({show(get_sp_keyboard_profile_index()), show(get_sp_controller_profile_index())});
         },
         "-1 -1"},
        {"every player entry starts without a profile",
         [] {
             return seq({show(get_player_input_profile(0, InputDevice::Keyboard)),
                         show(get_player_input_profile(127, InputDevice::Controller))});
         },
         "-1 -1"},
        {"profiles get indices in creation order",
         [] {
             // The last argument marks a profile as custom. The list steps below depend on it:
             // plain_keys (2) is left out of the keyboard list, and no_device (3) is in no list
             // although it is custom.
             return seq({show(add_input_profile("my_keys", "My Keys", InputDevice::Keyboard, true)),
                         show(add_input_profile("my_pad", "My Pad", InputDevice::Controller, true)),
                         show(add_input_profile("plain_keys", "Plain", InputDevice::Keyboard, false)),
                         show(add_input_profile("no_device", "Nothing", InputDevice::None, true))});
         },
         "0 1 2 3"},
        {"a new profile starts empty", [] { return show(get_input_binding(0, C_UP, 1)); }, "{0,0}"},
        {"bindings are stored per input and index",
         [] {
             set_input_binding(0, A, 0, {key, 44});
             set_input_binding(0, A, 1, {key, 8});
             return seq({show(get_input_binding(0, A, 0)), show(get_input_binding(0, A, 1)),
                         show(get_input_binding(0, B, 0))});
         },
         "{1,44} {1,8} {0,0}"},
        {"an existing key returns its index and ignores the call's fields",
         [] { return show(add_input_profile("my_keys", "Renamed", InputDevice::Controller, false)); }, "0"},
        {"the existing profile keeps its name", [] { return get_input_profile_name(0); }, "My Keys"},
        {"the existing profile keeps its bindings",
         [] {
             // The repeated add above must hand back profile 0 without resetting it.
             return seq({show(get_input_binding(0, A, 0)), show(get_input_binding(0, A, 1))});
         },
         "{1,44} {1,8}"},
        {"custom keyboard profiles only, and the existing one stays listed",
         [] { return show(get_input_profiles_for_device(InputDevice::Keyboard)); }, "[0]"},
        {"custom controller profiles only", [] { return show(get_input_profiles_for_device(InputDevice::Controller)); },
         "[1]"},
        {"no list for device None", [] { return show(get_input_profiles_for_device(InputDevice::None)); }, "[]"},
        {"binding index 2 reads empty", [] { return show(get_input_binding(0, A, 2)); }, "{0,0}"},
        {"binding index 5 writes nothing",
         [] {
             // A profile has two bindings per input, 0 and 1. A higher index is ignored without an
             // exception, and reading both back shows that neither was overwritten.
             set_input_binding(0, A, 5, {button, 1});
             return seq({show(get_input_binding(0, A, 0)), show(get_input_binding(0, A, 1))});
         },
         "{1,44} {1,8}"},
        {"profile -1 reads empty",
         [] {
             // The quotes make the empty name visible in the joined text.
             return seq({show(get_input_binding(-1, A, 0)), "'" + get_input_profile_name(-1) + "'"});
         },
         "{0,0} ''"},
        {"profile -1 ignores writes and clears",
         [] {
             set_input_binding(-1, A, 0, {key, 4});
             clear_input_binding(-1, A);
             return show(get_input_binding(-1, A, 0));
         },
         "{0,0}"},
        {"a write past the end reaches no later profile",
         [] {
             // Four profiles exist here, so 4 is one past the end. The profile added next takes
             // that same index and must still read empty, which shows that the early write left
             // nothing behind.
             set_input_binding(4, B, 0, {key, 5});
             const int32_t late = add_input_profile("late", "Late", InputDevice::Keyboard, false);
             return seq({show(late), show(get_input_binding(late, B, 0))});
         },
         "4 {0,0}"},
        {"clearing empties both bindings",
         [] {
             clear_input_binding(0, A);
             return seq({show(get_input_binding(0, A, 0)), show(get_input_binding(0, A, 1))});
         },
         "{0,0} {0,0}"},
        {"GameInput 24 is rejected by every binding operation",
         [] {
             // A bad profile or binding index is ignored, but a bad input throws. Each call has
             // its own run, so the first exception does not keep the other two from being tried.
             return seq({run([] { return show(get_input_binding(0, COUNT, 0)); }), run([] {
                             set_input_binding(0, COUNT, 0, {key, 4});
                             return std::string("stored");
                         }),
                         run([] {
                             clear_input_binding(0, COUNT);
                             return std::string("cleared");
                         })});
         },
         "out_of_range out_of_range out_of_range"},
        {"player 0's keyboard key and name",
         [] {
             // The key counts players from 0 and the displayed name from 1.
             return seq({get_keyboard_player_profile_key(0), get_keyboard_player_profile_name(0)});
         },
         "keyboard_mp_player_0 Keyboard (Player 1)"},
        {"a negative player keeps its sign", [] { return get_keyboard_player_profile_key(-3); },
         "keyboard_mp_player_-3"},
        {"a player's keyboard profile is created once",
         [] {
             // The first lookup finds nothing and must not create the profile; the next call
             // creates it as 5, and the later ones return the same index.
             return seq({show(find_keyboard_player_profile(0)), show(get_or_create_keyboard_player_profile(0)),
                         show(get_or_create_keyboard_player_profile(0)), show(find_keyboard_player_profile(0)),
                         get_input_profile_name(5)});
         },
         "-1 5 5 5 Keyboard (Player 1)"},
        {"player profiles are not custom", [] { return show(get_input_profiles_for_device(InputDevice::Keyboard)); },
         "[0]"},
        {"the loader's built-in profiles go to player 0",
         [] {
             // Player 0's keyboard entry ends up as 6, the built-in profile, and not as 5, the
             // profile created under that player's own key above.
             create_builtin_profiles();
             return seq({show(get_sp_keyboard_profile_index()), show(get_sp_controller_profile_index()),
                         show(get_player_input_profile(0, InputDevice::Controller)),
                         show(get_player_input_profile(0, InputDevice::Keyboard)), get_input_profile_name(6),
                         get_input_profile_name(7)});
         },
         "6 7 7 6 Keyboard (SP) Controller (SP)"},
        {"other players keep no profile", [] { return show(get_player_input_profile(1, InputDevice::Keyboard)); },
         "-1"},
        {"device None neither reads nor writes",
         [] {
             // The write for device None must not land in the controller entry, which stays -1,
             // while the ordinary write of 5 after it is kept.
             set_player_input_profile(3, 1, InputDevice::None);
             set_player_input_profile(3, 5, InputDevice::Keyboard);
             return seq({show(get_player_input_profile(3, InputDevice::None)),
                         show(get_player_input_profile(3, InputDevice::Controller)),
                         show(get_player_input_profile(3, InputDevice::Keyboard))});
         },
         "-1 -1 5"},
        {"player 128 and -1 read -1 and keep nothing",
         [] {
             set_player_input_profile(128, 1, InputDevice::Controller);
             set_player_input_profile(-1, 1, InputDevice::Controller);
             // Player 127 is read as well, to show that a write for 128 or -1 did not reach a
             // nearby entry.
             return seq({show(get_player_input_profile(128, InputDevice::Controller)),
                         show(get_player_input_profile(-1, InputDevice::Controller)),
                         show(get_player_input_profile(127, InputDevice::Controller))});
         },
         "-1 -1 -1"},
        {"a controller profile key without a serial",
         [] { return get_controller_profile_key(make_controller_guid("", 1, 2, 3, 4)); },
         "SERIAL__VID_1_PID_2_VERSION_3_CRC16_4"},
        {"a controller profile key with a serial",
         [] { return get_controller_profile_key(make_controller_guid("X9", 4660, 22136, 0, 65535)); },
         "SERIAL_X9_VID_4660_PID_22136_VERSION_0_CRC16_65535"},
        {"two controllers differing only in serial share one entry",
         [] {
             // Known controllers are matched without the serial, unlike the profile key above,
             // which contains it. The numbers are entry indices and not profiles, so the last call
             // returns 0 although it passes profile 7.
             return seq({show(set_controller_profile(make_controller_guid("one", 1, 2, 3, 4), 1)),
                         show(find_known_controller(make_controller_guid("two", 1, 2, 3, 4))),
                         show(set_controller_profile(make_controller_guid("two", 1, 2, 3, 4), 7))});
         },
         "0 0 0"},
        {"another product is another entry",
         [] {
             return seq({show(find_known_controller(make_controller_guid("", 1, 9, 3, 4))),
                         show(set_controller_profile(make_controller_guid("", 1, 9, 3, 4), 1))});
         },
         "-1 1"},
    };
    // A failed step does not stop the script. Since later steps build on its state, the first
    // failure reported is the one to look at first.
    for (const Step& step : steps) {
        EXPECT_EQ(run(step.op), step.expected) << step.what;
    }
}

// Ends the test program when the workers do not end in time, instead of hanging the suite.
void join_with_watchdog(std::vector<std::thread>& threads, std::mutex& mutex, std::condition_variable& ended,
                        const size_t& finished) {
    {
        // Waiting for the counter comes before the joins because join itself has no time limit.
        // Once the counter is complete, each worker has only to return.
        std::unique_lock lock(mutex);
        test_support::wait_with_watchdog(
            ended, lock, [&] { return finished == threads.size(); }, "the workers' end");
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// Four threads add profiles and read and write bindings while the list grows and moves.
TEST_F(InputProfilesTest, ConcurrentUseWhileTheListGrows) {
    constexpr int thread_count = 4;
    constexpr int per_thread = 400;
    std::mutex mutex;
    std::condition_variable ended;
    size_t finished = 0;
    // One slot per thread, sized before the threads start. Each worker writes only its own slot,
    // so these strings need no lock, and they are read after the join.
    std::vector<std::string> failures(thread_count);

    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // The index t is captured by value because the loop changes it while earlier workers run.
        // The rest is captured by reference and outlives the workers, which are joined in this
        // function.
        threads.emplace_back([&, t] {
            std::string& failure = failures[static_cast<size_t>(t)];
            // A worker stops at its first failure but still reaches the counter below, so a failed
            // check is reported as such and not as a hang.
            for (int i = 0; i < per_thread && failure.empty(); ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                // Even rounds make custom profiles, 200 per thread. Threads 0 and 2 make keyboard
                // profiles and threads 1 and 3 controller ones, so each device's list ends with
                // 400.
                const bool custom = i % 2 == 0;
                const int32_t mine =
                    add_input_profile(name, name, t % 2 ? InputDevice::Controller : InputDevice::Keyboard, custom);
                const auto input = static_cast<GameInput>(i % game_input_count);
                set_input_binding(mine, input, 1, {key, i});
                if (get_input_binding(mine, input, 1) != InputField{key, i} || get_input_profile_name(mine) != name) {
                    failure = name + " does not read back";
                }
                // Every thread reads the defaults too.
                const auto next = static_cast<GameInput>((i + 1) % game_input_count);
                // The next input is reset and not the one just written, so binding 1 of that input
                // survives for the final check. In round 23, input 23 is written and input 0 is
                // reset.
                reset_input_binding(mine, InputDevice::Controller, next);
                if (get_input_binding(mine, next, 0) != get_default_mapping(InputDevice::Controller, next).front()) {
                    failure = name + " was not reset";
                }
                // Whatever another thread has added so far reads whole.
                const int32_t other =
                    find_input_profile("t" + std::to_string((t + 1) % thread_count) + "_" + std::to_string(i / 2));
                // The other thread may not have got that far, so -1 is a valid answer. A profile
                // that is found must already have its name, and all names looked up here start
                // with "t".
                if (other != -1 && get_input_profile_name(other).rfind('t', 0) != 0) {
                    failure = "profile " + std::to_string(other) + " has a torn name";
                }
                const std::vector<int32_t> listed = get_input_profiles_for_device(InputDevice::Keyboard);
                // Indices must rise strictly, even while other threads are adding profiles.
                for (size_t k = 1; k < listed.size(); ++k) {
                    if (listed[k] <= listed[k - 1]) {
                        failure = "the keyboard list is out of order";
                    }
                }
                // All four threads ask for the same players' profiles, so they compete to create
                // them. The count at the end allows just one per player.
                get_or_create_keyboard_player_profile(i % player_table_size);
                set_player_input_profile(i % player_table_size, mine, InputDevice::Keyboard);
                const auto vendor = static_cast<uint32_t>(t);
                const auto product = static_cast<uint32_t>(i % 8);
                // Each thread uses its own vendor and 8 products, so it adds 8 entries and then
                // meets them again: thread 2 has vendor 2, product 1 in rounds 1, 9, 17 and so on.
                set_controller_profile(make_controller_guid("", vendor, product, 0, 0), mine);
            }
            // The waiting thread reads the counter under this same mutex, so the increment must be
            // made while holding it.
            std::lock_guard lock(mutex);
            ++finished;
            ended.notify_all();
        });
    }
    join_with_watchdog(threads, mutex, ended, finished);

    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    // Every profile is there once, with what its thread wrote; the lists hold exactly the custom ones.
    std::vector<int32_t> custom_keyboard;
    std::vector<int32_t> custom_controller;
    for (int t = 0; t < thread_count; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            const int32_t index = find_input_profile("t" + std::to_string(t) + "_" + std::to_string(i));
            ASSERT_NE(index, -1);
            EXPECT_EQ(get_input_binding(index, static_cast<GameInput>(i % game_input_count), 1), (InputField{key, i}));
            if (i % 2 == 0) {
                (t % 2 ? custom_controller : custom_keyboard).push_back(index);
            }
        }
    }
    // These were collected thread by thread, but the threads' indices interleave. Sorting gives
    // the rising order in which the store lists them.
    std::sort(custom_keyboard.begin(), custom_keyboard.end());
    std::sort(custom_controller.begin(), custom_controller.end());
    EXPECT_EQ(get_input_profiles_for_device(InputDevice::Keyboard), custom_keyboard);
    EXPECT_EQ(get_input_profiles_for_device(InputDevice::Controller), custom_controller);
    // A new profile's index equals the number already stored: 4 * 400 from the workers plus one
    // per player. A lost or doubled profile would change it.
    EXPECT_EQ(add_input_profile("last", "last", InputDevice::Keyboard, false),
              thread_count * per_thread + player_table_size);
    // No worker used vendor 99, so this is a new entry. It gets index 32, after the 4 * 8 entries
    // 0 to 31.
    EXPECT_EQ(set_controller_profile(make_controller_guid("", 99, 0, 0, 0), 0), thread_count * 8);
}

} // namespace
