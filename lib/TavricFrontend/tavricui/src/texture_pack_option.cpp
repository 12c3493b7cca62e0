/*
 * Decides whether a config option can serve as the HD texture pack switch: it must carry the
 * reserved id and be a boolean or an enum with exactly two values.
 */
#include "tavricui/texture_pack_option.h"

#include <string>

#include "tavricui/program_config.h"

namespace tavricui::renderer {

bool update_hd_texture_pack_option(const tavric::config::ConfigOption& option, bool report_errors) {
    if (option.id != hd_texture_pack_option_id) {
        return false;
    }
    using tavric::config::ConfigOptionType;
    if (option.type == ConfigOptionType::Bool) {
        return true;
    }
    const std::string start = "Mod has the special config option id for enabling an HD texture pack (\"" +
                              std::string(hd_texture_pack_option_id) + "\"), but the config option ";
    if (option.type == ConfigOptionType::Enum) {
        // Null when the details hold another type, which is rejected just like a wrong count:
        // three values give false, plus the message box if report_errors is set.
        const auto* variant = std::get_if<tavric::config::EnumOptionDetails>(&option.details);
        if (variant != nullptr && variant->options.size() == 2) {
            return true;
        }
        if (report_errors) {
            message_box((start + "doesn't have exactly 2 values.").c_str());
        }
        return false;
    }
    if (report_errors) {
        message_box((start + "is not an enum.").c_str());
    }
    return false;
}

} // namespace tavricui::renderer
