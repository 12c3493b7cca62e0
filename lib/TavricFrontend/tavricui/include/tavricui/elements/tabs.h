#pragma once
// A horizontal strip of tab headers: the set keeps which tab is active, draws an indicator under
// it and reports changes through one callback. Hiding the active tab moves the selection to the
// next visible one.

#include <functional>
#include <string_view>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

// Made only by TabSet::add_tab.
class Tab : public Element {
public:
    Tab(ResourceId id, Element* parent, int index, std::string_view label, std::function<void(int)> on_selected);
    ~Tab() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Tab"; }

    // The selected field, navigation flag, "checked" state and indicator colour together.
    void set_tab_selected(bool selected);
    bool tab_selected() const { return selected_; }
    bool visible() const { return visible_; }
    void set_visible_field(bool visible) { visible_ = visible; }
    Element* indicator() const { return indicator_; }
    Label* label() const { return label_; }

private:
    Style hover_style_{resource_id_none};
    Style checked_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    Style disabled_style_{resource_id_none};
    int index_ = 0;
    bool selected_ = false;
    std::function<void(int)> on_selected_;
    Label* label_ = nullptr;
    Element* indicator_ = nullptr;
    bool visible_ = true;
};

class TabSet : public Element {
public:
    TabSet(ResourceId id, Element* parent);
    ~TabSet() override;

    std::string_view get_type_name() const override { return "TabSet"; }

    // The new tab's index. The first tab becomes active without a notification.
    int add_tab(std::string_view label);
    // An index at or past the count, or the active one, changes nothing; a negative one leaves no
    // tab selected.
    void set_active_tab(int index, bool notify);
    void set_change_callback(std::function<void(int)> callback);
    void focus_active_tab();
    // From `from`, stepping with wrap-around, the first visible tab; -1 when none is visible.
    int get_next_visible_tab(int from, int step) const;
    void set_tab_visible(int index, bool visible);

    int active_tab() const { return active_tab_; }
    const std::vector<Tab*>& tabs() const { return tabs_; }

private:
    std::vector<Tab*> tabs_;
    std::function<void(int)> on_change_;
    int active_tab_ = -1;
};

} // namespace tavricui
