// The menus' context holds all of their state: a fresh one starts with nothing registered, and when
// it ends the one before is in use again, as it was.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tavricui_menus/api/ui_api.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/menus_context.h"
#include "tavricui_menus/renderer_services.h"

namespace {

TEST(MenusContext, AFreshContextStartsEmptyAndTheOneBeforeComesBack) {
    const tavricui::ScopedMenusContext outer;
    tavricui::config::create_general_tab({true, true, true}, "General");
    tavricui::renderer::set_copy_frames_to_ram(true);
    // Uses up id 0 of the outer context, so its next one must be 1.
    EXPECT_EQ(tavricui::next_mod_texture_id(), 0u);
    tavricui::LauncherServices services = tavricui::default_launcher_services();
    services.has_game_code = [](const std::string&) { return false; };
    tavricui::set_launcher_services(services);
    {
        const tavricui::ScopedMenusContext fresh;
        EXPECT_THROW(tavricui::config::get_config("general"), std::runtime_error);
        EXPECT_FALSE(tavricui::renderer::get_copy_frames_to_ram());
        // The fresh context counts from 0 again and doesn't go on from the outer one's 1.
        EXPECT_EQ(tavricui::next_mod_texture_id(), 0u);
        // The default answer is true, so the outer context's replacement service is not seen here.
        EXPECT_TRUE(tavricui::launcher_services().has_game_code("any"));
        tavricui::config::create_sound_tab("Sound");
        // Writes the opposite of the outer value, so the check for true below shows that this
        // write stayed inside.
        tavricui::renderer::set_copy_frames_to_ram(false);
    }
    EXPECT_NO_THROW(tavricui::config::get_config("general"));
    EXPECT_THROW(tavricui::config::get_config("sound"), std::runtime_error);
    EXPECT_TRUE(tavricui::renderer::get_copy_frames_to_ram());
    // It is 1 and not 2, since the id taken in the inner context came from another counter.
    EXPECT_EQ(tavricui::next_mod_texture_id(), 1u);
    EXPECT_FALSE(tavricui::launcher_services().has_game_code("any"));
}

} // namespace
