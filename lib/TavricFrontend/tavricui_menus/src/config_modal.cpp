// The configuration modal built from the registered tabs, the rules for leaving a tab, and the
// screen table the program hands to the UI.
#include <mutex>
#include <stdexcept>
#include <utility>

#include "config_tabs_internal.h"
#include "menus_state.h"
#include "tavric/game_start.h"
#include "tavricui_menus/assign_players.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/menu_screens.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/prompt.h"
#include "tavricui_menus/save_failures.h"

namespace tavricui::config {

namespace {

using tavric::config::Config;
using Lock = std::lock_guard<std::recursive_mutex>;

TabbedModal* require_modal() {
    TabbedModal* modal = modal_pointer().load(std::memory_order_acquire);
    if (modal == nullptr) {
        throw std::runtime_error("Config modal has not been initialized.");
    }
    return modal;
}

// Runs `work` with the modal's context open on the calling thread, whatever context the caller
// had open, which is reopened afterwards.
template <typename Work>
void in_modal_context(TabbedModal* modal, Work work) {
    const ContextId previous = try_close_current_context();
    ContextId context = modal->context();
    context.open();
    work();
    context.close();
    if (!previous.is_null()) {
        ContextId(previous).open();
    }
}

// A prompt action that ends a close of the modal the prompt interrupted.
void close_modal_again() {
    TabbedModal* modal = require_modal();
    in_modal_context(modal, [modal] { modal->close(); });
}

} // namespace

std::atomic<TabbedModal*>& modal_pointer() { return menus_context().config_tabs.modal; }

void build_options_page(const std::string& id, ContextId context, Element* parent) {
    Config* config = nullptr;
    {
        Lock lock(option_groups_mutex());
        for (auto& [config_id, group] : tab_registry().configs) {
            if (config_id == id) {
                config = group.get();
                break;
            }
        }
    }
    if (config == nullptr) {
        throw std::runtime_error("No config with ID '" + id + "' has been added to the config modal.");
    }
    context.create_element<ConfigPageOptionsMenu>(parent, config, true);
}

bool config_tab_can_close(const std::string& name, const std::string& id, TabCloseContext context) {
    {
        Lock lock(option_groups_mutex());
        const Config& config = get_config(id);
        if (!config.get_requires_confirmation() || !config.is_dirty()) {
            return true;
        }
    }
    // Opened without the groups' lock: the prompt's actions take it under the prompt mutex.
    const bool closing = context == TabCloseContext::ModalClose;
    open_choice_prompt(
        name + " options have unapplied changes.", "Would you like to apply or discard the changes?", "Apply",
        "Discard",
        [id, closing] {
            {
                Lock lock(option_groups_mutex());
                get_config(id).apply();
            }
            if (closing) {
                close_modal_again();
            }
        },
        [id, closing] {
            {
                Lock lock(option_groups_mutex());
                get_config(id).revert_temp_config();
            }
            if (closing) {
                close_modal_again();
            }
        },
        ButtonStyle::Success, ButtonStyle::Danger, true);
    return false;
}

void init_modal() {
    if (!tab_registry().loaded) {
        throw std::runtime_error("Configurations have not been loaded. Call tavricui::config::finalize() first.");
    }
    if (modal_pointer().load(std::memory_order_acquire) != nullptr) {
        throw std::runtime_error("Config modal has already been initialized.");
    }
    TabbedModal* modal = TabbedModal::create(ModalType::Normal);
    ContextId context = modal->context();
    context.open();
    for (const ConfigModalTab& tab : tab_registry().tabs) {
        modal->add_tab(tab.name, tab.id, tab.create_contents, tab.can_close, tab.on_close);
    }
    modal->set_selected_tab(0);
    Container* icons = modal->header()->get_right();
    IconButton* quit = context.create_element<IconButton>(icons, "icons/Quit.svg", ButtonStyle::Basic, 56);
    quit->add_pressed_callback(quit_or_ask);
    IconButton* close = context.create_element<IconButton>(icons, "icons/X.svg", ButtonStyle::Basic, 56);
    close->add_pressed_callback([modal] { modal->close(); });
    context.close();
    modal_pointer().store(modal, std::memory_order_release);
}

void set_tab(const std::string& id) {
    TabbedModal* modal = modal_pointer().load(std::memory_order_acquire);
    if (modal == nullptr) {
        throw std::runtime_error("No tab with ID '" + id + "' has been added to the config modal.");
    }
    in_modal_context(modal, [modal, &id] { modal->set_selected_tab(id); });
}

void open() {
    TabbedModal* modal = require_modal();
    in_modal_context(modal, [modal] { modal->open(); });
}

ContextId get_modal_context() { return require_modal()->context(); }

bool leave_tab_before_quit() {
    TabbedModal* modal = modal_pointer().load(std::memory_order_acquire);
    if (modal == nullptr) {
        return true;
    }
    // A mod's options stacked over the Mods tab are stored when their modal closes.
    if (Modal* options = ModMenu::get_mod_option_modal(); options != nullptr) {
        const ContextId previous = try_close_current_context();
        ContextId context = options->context();
        context.open();
        if (options->is_open() && is_context_shown(context)) {
            options->close();
        }
        context.close();
        if (!previous.is_null()) {
            ContextId(previous).open();
        }
    }
    bool left = true;
    // Opening the context takes the UI lock: whether the modal is shown holds until the tab is left.
    in_modal_context(modal, [modal, &left] {
        if (is_context_shown(modal->context())) {
            left = modal->leave_current_tab(TabCloseContext::TabSwitch);
        }
    });
    return left;
}

void quit_or_ask() {
    // No frame comes between the tab's leaving and the quit prompt's opening, so the notice of a
    // write that failed on leaving never opens first only to be replaced by the prompt: it waits
    // for the prompt's answer. The UI lock is the first lock everywhere, and recursive.
    std::lock_guard ui(ui_mutex());
    if (!leave_tab_before_quit()) {
        return;
    }
    if (tavric::is_game_started()) {
        open_quit_game_prompt();
    } else {
        tavric::request_quit();
    }
}

void quit_now() {
    if (leave_tab_before_quit()) {
        tavric::request_quit();
    }
}

TabbedModal* get_modal() { return require_modal(); }

} // namespace tavricui::config

namespace tavricui {

MenuScreens program_menu_screens() {
    MenuScreens screens;
    screens.init_launcher_menu = init_launcher_menu;
    screens.update_launcher_menu = update_launcher_menu;
    screens.frame_update = show_save_failures;
    screens.launcher_context = get_launcher_context;
    screens.init_prompt = init_prompt;
    screens.init_assign_players_modal = init_assign_players_modal;
    screens.init_config_modal = config::init_modal;
    screens.open_config_modal = config::open;
    // Asked every frame: no modal (one that could not be built) is no context, not an error.
    screens.config_modal_context = [] {
        TabbedModal* modal = config::modal_pointer().load(std::memory_order_acquire);
        return modal != nullptr ? modal->context() : ContextId::null();
    };
    screens.prompt_context = [] { return get_prompt_elements().context; };
    return screens;
}

} // namespace tavricui
