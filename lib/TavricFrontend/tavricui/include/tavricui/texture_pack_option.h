#pragma once
// The special mod option that turns a mod's texture pack on and off as a secondary pack: a mod
// whose options hold an option of this id gets its pack switched by the option's value.
//
// Any thread.

#include <string_view>

#include "tavric/config.h"

namespace tavricui::renderer {

inline constexpr std::string_view hd_texture_pack_option_id = "_tavric_texture_pack_enabled";

// False unless the option has the special id. For that id: true for a boolean option and for an
// enumeration of exactly two values; otherwise false, and with `report_errors` an error box says
// what is wrong with its shape.
bool update_hd_texture_pack_option(const tavric::config::ConfigOption& option, bool report_errors);

} // namespace tavricui::renderer
