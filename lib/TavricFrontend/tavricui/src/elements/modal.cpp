/*
 * Puts a full-screen dialog into a UI context of its own and turns menu actions into callbacks.
 * The static create methods open a new context, build the element tree in it and close it again;
 * open() and close() then show and hide that context. One map from action to callback and label
 * serves both the event handling, which runs the callback, and the footer, which lists labels with
 * key glyphs from the host. The tabbed variant pairs its own tab list with a tab set by index. A
 * tab change only records the wanted index, and the next Update event builds the contents.
 */
#include "tavricui/elements/modal.h"

#include "tavricui/core/ui_hooks.h"
#include "tavricui/core/ui_host.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

namespace {

constexpr float border_w = theme::border::width;

// The order the footer lists the actions in.
constexpr MenuAction footer_order[] = {MenuAction::Accept,  MenuAction::Back,     MenuAction::Toggle,
                                       MenuAction::TabLeft, MenuAction::TabRight, MenuAction::Apply};

} // namespace

ModalOverlay::ModalOverlay(ResourceId id, Element* parent)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "div", false),
      modal_(parent) {}

ModalOverlay::~ModalOverlay() = default;

// The tree is overlay_, then a padded centring element, then box_, which stacks header_ above
// body_. The footer hangs off overlay_ instead of box_, so it stays outside the box. Elements are
// made through the current context, so the modal's context has to be open while this runs.
Modal::Modal(ResourceId id, Document* parent, ContextId context, ModalType type)
    : Element(id, parent, event_bit(EventType::MenuAction), "div", false), type_(type), context_(context) {
    ContextId open = get_current_context();
    // Starts hidden; open() is what switches the display to Block.
    set_display(Display::None);
    set_position(Position::Absolute);
    set_top(0.0f, Unit::Dp);
    set_right(0.0f, Unit::Dp);
    set_bottom(0.0f, Unit::Dp);
    set_left(0.0f, Unit::Dp);

    overlay_ = open.create_element<ModalOverlay>(this);
    overlay_->set_display(Display::Block);
    overlay_->set_position(Position::Absolute);
    overlay_->set_inset(0.0f, Unit::Dp);
    overlay_->set_background_color(theme::color::BGOverlay);

    Element* centre = open.create_element<Element>(overlay_, 0u, "div", false);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0.0f, Unit::Dp);
    // The 64 dp at the bottom is the strip that the footer, 64 dp high and pinned to the bottom
    // edge, occupies.
    centre->set_padding(64.0f, Unit::Dp);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);

    box_ = open.create_element<Element>(centre, 0u, "div", false);
    box_->set_display(Display::Flex);
    box_->set_position(Position::Relative);
    box_->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    box_->set_flex_direction(FlexDirection::Column);
    box_->set_width(100.0f, Unit::Percent);
    box_->set_max_width(1920.0f, Unit::Dp);
    box_->set_height(100.0f, Unit::Percent);
    box_->set_margin_auto();
    box_->set_border_width(border_w, Unit::Dp);
    box_->set_border_radius(theme::border::radius_lg, Unit::Dp);
    box_->set_border_color(theme::color::Border);
    box_->set_background_color(theme::color::ModalOverlay);
    box_->set_as_navigation_container(NavigationType::Vertical);
    box_->set_nav_wrapping(true);

    header_ = open.create_element<ConfigHeaderFooter>(box_, true);
    header_->set_padding_top(0.0f, Unit::Dp);
    header_->set_padding_bottom(0.0f, Unit::Dp);
    header_->set_padding_left(8.0f, Unit::Dp);
    header_->set_padding_right(8.0f, Unit::Dp);
    header_->set_border_top_left_radius(theme::border::radius_lg, Unit::Dp);
    header_->set_border_top_right_radius(theme::border::radius_lg, Unit::Dp);

    body_ = open.create_element<Element>(box_, 0u, "div", false);
    body_->set_display(Display::Flex);
    body_->set_position(Position::Relative);
    body_->set_flex(1.0f, 1.0f);
    body_->set_flex_basis_auto();
    // A flex item keeps its content's height as its least by default, so a tab taller than the
    // box would push the box's bottom edge (and the page's footer) off screen; the body takes
    // what the header leaves, and the page scrolls what does not fit.
    body_->set_min_height(0.0f, Unit::Dp);
    body_->set_flex_direction(FlexDirection::Row);
    body_->set_width(100.0f, Unit::Percent);

    // Registered last because set_menu_action_callback() redraws the footer, and creating the
    // footer needs overlay_ to exist.
    set_menu_action_callback(
        MenuAction::Toggle, [this] { close(); }, "Close");
}

Modal::~Modal() = default;

Modal* Modal::create(ModalType type) {
    ContextId context = create_context();
    context.open();
    // The constructor fetches the current context for its child elements, so the creation has to
    // sit between open() and close() of the new context.
    Modal* modal = context.create_element<Modal>(context.get_root_element(), context, type);
    context.close();
    return modal;
}

void Modal::open() {
    // The context may already be shown, so calling this again only repeats the flag and the
    // display.
    if (!is_context_shown(context_)) {
        show_context(context_);
    }
    is_open_ = true;
    set_display(Display::Block);
}

bool Modal::close() {
    if (is_context_shown(context_)) {
        set_display(Display::None);
        hide_context(context_);
    }
    is_open_ = false;
    // Runs on each call that gets here, even if the context was already hidden. It comes after the
    // hide and the flag, so the callback sees a modal that is already closed.
    if (on_close_) {
        on_close_();
    }
    return true;
}

// One entry exists per action, so a later registration replaces the earlier callback and label. An
// empty label keeps the callback working but leaves the action out of the footer.
void Modal::set_menu_action_callback(MenuAction action, std::function<void()> callback, std::string label) {
    menu_actions_[action] = ActionEntry{std::move(callback), std::move(label)};
    update_footer();
}

void Modal::set_on_close_callback(std::function<void()> callback) { on_close_ = std::move(callback); }

void Modal::set_opaque() { box_->set_background_color(theme::color::Background1); }

// Asks the host which prompts suit the current input method, and falls back to a default
// PromptSource when the host supplies no hook.
PromptSource Modal::footer_source(const UiHost& host) {
    return host.prompt_source ? host.prompt_source(is_controller_navigation()) : PromptSource{};
}

// Rebuilds the prompts from scratch. The footer element is created on the first call and
// afterwards only emptied, so its layout is set once. Anything that changes the labels, the prompt
// source or the visibility of the tab keys has to be followed by a call to this.
void Modal::update_footer() {
    ContextId open = get_current_context();
    if (footer_ != nullptr) {
        footer_->clear_children();
    } else {
        footer_ = open.create_element<Element>(overlay_, 0u, "div", false);
        footer_->set_position(Position::Absolute);
        footer_->set_bottom(0.0f, Unit::Dp);
        footer_->set_margin_left_auto();
        footer_->set_margin_right_auto();
        footer_->set_padding_left(64.0f, Unit::Dp);
        footer_->set_padding_right(64.0f, Unit::Dp);
        footer_->set_width(100.0f, Unit::Percent);
        // 2048 is the 1920 limit of box_ plus the footer's own 64 dp of padding on each side.
        footer_->set_max_width(2048.0f, Unit::Dp);
        footer_->set_height(64.0f, Unit::Dp);
        footer_->set_display(Display::Flex);
        footer_->set_justify_content(JustifyContent::FlexStart);
        footer_->set_align_items(AlignItems::Center);
        footer_->set_gap(32.0f, Unit::Dp);
    }
    // Holding the shared pointer keeps this host alive through the loop below, even if another one
    // is installed meanwhile.
    const std::shared_ptr<const UiHost> host = ui_host();
    // Stored before the early return, so the Update handler compares against the source last tried
    // and does not rebuild an empty footer on each pass.
    footer_source_ = footer_source(*host);
    if (!footer_source_.has_device || !host->prompt_glyphs) {
        return;
    }
    // Walks the fixed order instead of the map, so the prompts keep their places whatever order
    // the actions were registered in.
    for (MenuAction action : footer_order) {
        auto it = menu_actions_.find(action);
        if (it == menu_actions_.end() || it->second.label.empty()) {
            continue;
        }
        const std::vector<std::string> glyphs = host->prompt_glyphs(footer_source_, action, shows_tab_keys());
        // An action without a glyph for the current source gets no prompt at all, since its label
        // alone would not tell which key to press.
        if (glyphs.empty()) {
            continue;
        }
        Element* prompt = open.create_element<Element>(footer_, 0u, "span", false);
        prompt->set_display(Display::Flex);
        prompt->set_flex_direction(FlexDirection::Row);
        prompt->set_align_items(AlignItems::Center);
        prompt->set_gap(4.0f, Unit::Dp);
        prompt->set_color(theme::color::TextA80);
        open.create_element<Label>(prompt, it->second.label + ":", theme::Typography::LabelSM);
        for (const std::string& text : glyphs) {
            Label* glyph = open.create_element<Label>(prompt, text, theme::Typography::LabelSM);
            glyph->set_font_family("promptfont");
            glyph->set_font_style(FontStyle::Normal);
            glyph->set_font_weight(400);
        }
    }
}

void Modal::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction: {
        // An action without an entry, or with an empty callback, is ignored.
        auto it = menu_actions_.find(std::get<EventMenuAction>(event.variant).action);
        if (it != menu_actions_.end() && it->second.callback) {
            // A copy: the callback may replace its own entry.
            const std::function<void()> callback = it->second.callback;
            callback();
        }
        break;
    }
    case EventType::Update: {
        if (is_open_) {
            // Polls for a change of prompt source, such as a switch between controller and
            // keyboard, and redraws only when it differs. A hidden modal skips this and catches up
            // on an Update after it opens.
            if (footer_source(*ui_host()) != footer_source_) {
                update_footer();
            }
        }
        // Requests the next Update from within this one, which keeps the polling going; without it
        // the footer, and the tab building in TabbedModal, would stop following changes.
        queue_update();
        break;
    }
    default: break;
    }
}

// The base constructor has already registered Toggle, so these three actions add to it. Their
// callbacks look at tab_set_ when they run, because no tab set exists until the first tab is
// added.
TabbedModal::TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type)
    : Modal(id, parent, context, type) {
    set_menu_action_callback(
        MenuAction::Back,
        [this] {
            if (tab_set_ != nullptr) {
                tab_set_->focus_active_tab();
            }
        },
        "Back");
    set_menu_action_callback(
        MenuAction::TabLeft, [this] { step_tab(-1); }, "Previous Tab");
    set_menu_action_callback(
        MenuAction::TabRight, [this] { step_tab(1); }, "Next Tab");
}

TabbedModal::~TabbedModal() = default;

TabbedModal* TabbedModal::create(ModalType type) {
    ContextId context = create_context();
    context.open();
    TabbedModal* modal = context.create_element<TabbedModal>(context.get_root_element(), context, type);
    context.close();
    return modal;
}

void TabbedModal::add_tab(std::string label, std::string id, std::function<void(ContextId, Element*)> create_contents,
                          std::function<bool(TabCloseContext)> can_close,
                          std::function<void(TabCloseContext)> on_close) {
    TabContext tab;
    tab.label = std::move(label);
    tab.id = std::move(id);
    tab.create_contents = std::move(create_contents);
    tab.can_close = std::move(can_close);
    tab.on_close = std::move(on_close);
    // Tabs are only ever appended, to this list and to the tab set alike, so one index names the
    // same tab in both.
    tabs_.push_back(tab);
    initialize_tab(tabs_.back());
}

// Creates the tab set on the first tab, using the current context, and afterwards just appends the
// label.
void TabbedModal::initialize_tab(const TabContext& tab) {
    if (tab_set_ == nullptr) {
        ContextId open = get_current_context();
        header_->set_padding_left(0.0f, Unit::Dp);
        tab_set_ = open.create_element<TabSet>(header_->get_left());
        tab_set_->set_change_callback([this](int index) { switch_tab(index); });
        update_footer(); // the tab keys are shown from now on
    }
    tab_set_->add_tab(tab.label);
}

// Returns the first match, so with duplicate ids the later tabs cannot be reached by id. An
// unknown id gives -1, which the callers ignore.
int TabbedModal::index_of(const std::string& id) const {
    for (size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TabbedModal::set_selected_tab(int index) {
    if (tab_set_ != nullptr) {
        tab_set_->set_active_tab(index, true);
    }
}

void TabbedModal::set_selected_tab(const std::string& id) {
    const int index = index_of(id);
    if (tab_set_ != nullptr && index >= 0) {
        tab_set_->set_active_tab(index, true);
    }
}

void TabbedModal::set_tab_visible(const std::string& id, bool visible) {
    const int index = index_of(id);
    if (tab_set_ != nullptr && index >= 0) {
        tab_set_->set_tab_visible(index, visible);
    }
}

// Asks can_close first and runs on_close only after consent. A false result means the tab stays
// and the caller must abandon its switch or close. An index outside the list means there is no tab
// to leave, which counts as consent.
bool TabbedModal::leave_current_tab(TabCloseContext context) {
    if (current_tab_ < 0 || current_tab_ >= static_cast<int32_t>(tabs_.size())) {
        return true;
    }
    const TabContext& current = tabs_[static_cast<size_t>(current_tab_)];
    if (current.can_close && !current.can_close(context)) {
        return false;
    }
    if (current.on_close) {
        current.on_close(context);
    }
    return true;
}

// Reached from the tab set's change callback and from open(). The contents are not built here: the
// changed current_tab_ is picked up by the next Update.
void TabbedModal::switch_tab(int index) {
    if (!leave_current_tab(TabCloseContext::TabSwitch)) {
        // The tab set has already moved its mark, so a refusal has to put it back on the tab that
        // is still current.
        tab_set_->set_active_tab(current_tab_, false);
        return;
    }
    current_tab_ = index;
}

void TabbedModal::step_tab(int step) {
    if (tabs_.empty() || tab_set_ == nullptr) {
        return;
    }
    const int next = tab_set_->get_next_visible_tab(tab_set_->active_tab(), step);
    tab_set_->set_active_tab(next, true);
    // If the tab refused to be left, current_tab_ still differs from next and the focus is not
    // moved.
    if (current_tab_ == next) {
        tab_set_->focus_active_tab();
    }
}

void TabbedModal::open() {
    Modal::open();
    if (tab_set_ != nullptr) {
        tab_set_->focus_active_tab();
        // Takes over the tab the tab set marks as active, so that the body has something to build.
        switch_tab(tab_set_->active_tab());
    }
}

bool TabbedModal::close() {
    // A refusal returns false before anything is hidden, so the modal stays open with its tab
    // intact.
    if (!leave_current_tab(TabCloseContext::ModalClose)) {
        return false;
    }
    return Modal::close();
}

void TabbedModal::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        // Comparing with the tab last built merges several changes into one build: going from tab
        // 0 to 2 and then to 1 before an Update builds only tab 1. The old contents are cleared
        // even when the new index has no tab or no builder.
        if (built_tab_ != current_tab_) {
            body_->clear_children();
            if (current_tab_ >= 0 && current_tab_ < static_cast<int32_t>(tabs_.size())) {
                const TabContext& tab = tabs_[static_cast<size_t>(current_tab_)];
                if (tab.create_contents) {
                    tab.create_contents(context_, body_);
                }
            }
            built_tab_ = current_tab_;
        }
        // Queued again by the modal's own handling below.
    }
    Modal::process_event(event);
}

} // namespace tavricui
