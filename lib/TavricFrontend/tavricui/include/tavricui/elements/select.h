#pragma once
// A drop-down list over the markup engine's select box, restyled to the theme, with a caret that
// turns while the list is open.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

struct SelectOption {
    std::string text;  // shown
    std::string value; // the option's value in the markup select
};

// Made only by Select.
class Option : public Element {
public:
    Option(ResourceId id, Element* parent, SelectOption option);
    ~Option() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Option"; }

    const SelectOption& option() const { return option_; }

private:
    SelectOption option_;
    Style hover_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    Style disabled_style_{resource_id_none};
    Style active_style_{resource_id_none};
};

class Select : public Element {
public:
    // Throws std::runtime_error when the markup select lacks one of its generated parts.
    Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string initial_value);
    ~Select() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Select"; }

    // Called with the select's own copy of the chosen option and its index.
    void add_change_callback(std::function<void(SelectOption*, int32_t)> callback);

    int32_t selected_index() const { return selected_index_; }
    bool is_open() const { return open_; }
    // The select's frame, holding the select, its caret and its focus border: a select is sized
    // through it (the select fills it), so the caret stays at the select's right edge.
    Element* wrapper() const { return wrapper_; }
    Svg* caret() const { return caret_; }
    const std::vector<Option*>& option_elements() const { return option_elements_; }

private:
    void build_options();

    int32_t selected_index_ = -1;
    std::string initial_value_;
    Element* wrapper_ = nullptr;
    Svg* caret_ = nullptr;
    std::vector<SelectOption> options_;
    std::vector<Option*> option_elements_;
    bool open_ = false;
    Style hover_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    Style disabled_style_{resource_id_none};
    Style hover_disabled_style_{resource_id_none};
    std::vector<std::function<void(SelectOption*, int32_t)>> change_callbacks_;
};

} // namespace tavricui
