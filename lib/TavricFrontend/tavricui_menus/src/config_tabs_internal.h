#pragma once
// Shared between the tab registry, the configuration modal and the graphics tab.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavricui_menus/config_tabs.h"

namespace tavricui::config {

// The registered tabs and groups. Filled at start-up on the main thread and only read
// afterwards; the groups' contents are guarded by option_groups_mutex().
struct TabRegistry {
    // Owned through pointers so that a group's address never changes.
    std::vector<std::pair<std::string, std::unique_ptr<tavric::config::Config>>> configs;
    std::vector<ConfigModalTab> tabs;
    bool loaded = false;
    bool general_created = false;
    bool sound_created = false;
};

TabRegistry& tab_registry();

// Set once by init_modal on the UI thread; read by any thread.
std::atomic<TabbedModal*>& modal_pointer();

// The page of a tab that has an option group.
void build_options_page(const std::string& id, ContextId context, Element* parent);
// A tab with an option group: may it be left (else the apply-or-discard prompt opens).
bool config_tab_can_close(const std::string& name, const std::string& id, TabCloseContext context);

} // namespace tavricui::config
