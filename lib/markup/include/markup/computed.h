// Computed values: the cascade's result per element, with dp and em already turned into pixels.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "markup/property.h"

namespace markup {

// A length after the cascade: pixels, a percentage still to be resolved against a containing
// block, or auto (or "none" for max sizes).
struct Length {
    enum Kind : uint8_t { Auto, Px, Percent };
    Kind kind = Px;
    float value = 0.0f;

    static Length px(float v) { return {Px, v}; }
    static Length percent(float v) { return {Percent, v}; }
    static Length make_auto() { return {Auto, 0.0f}; }
    bool is_auto() const { return kind == Auto; }
    // Resolves against `base`; a percentage of an unknown base (negative) and auto give `fallback`.
    float resolve(float base, float fallback = 0.0f) const {
        if (kind == Px) return value;
        if (kind == Percent && base >= 0.0f) return value * base / 100.0f;
        return fallback;
    }
    bool operator==(const Length&) const = default;
};

struct ComputedValues {
    int display = keyword::DisplayInline;
    int position = keyword::PositionStatic;
    int box_sizing = keyword::ContentBox;
    Length inset[4] = {Length::make_auto(), Length::make_auto(), Length::make_auto(), Length::make_auto()}; // t r b l
    Length width = Length::make_auto(), height = Length::make_auto();
    Length min_width = Length::make_auto(), min_height = Length::make_auto(); // auto: see the flex layout
    Length max_width = Length::make_auto(), max_height = Length::make_auto(); // auto: none
    Length padding[4];
    Length margin[4];
    float border_width[4] = {0, 0, 0, 0};
    float border_radius[4] = {0, 0, 0, 0}; // top-left, top-right, bottom-right, bottom-left
    Colour border_colour[4];
    Colour background_colour = {0, 0, 0, 0};
    Colour colour = {255, 255, 255, 255};
    Colour image_colour = {255, 255, 255, 255};
    float opacity = 1.0f;
    std::string cursor;
    int flex_direction = keyword::Row;
    float flex_grow = 0.0f, flex_shrink = 1.0f;
    Length flex_basis = Length::make_auto();
    int justify_content = keyword::JustifyFlexStart;
    int align_items = keyword::AlignStretch;
    float row_gap = 0.0f, column_gap = 0.0f;
    int overflow_x = keyword::OverflowVisible, overflow_y = keyword::OverflowVisible;
    std::string font_family;
    float font_size = 12.0f;
    int font_weight = 400;
    int font_style = keyword::FontNormal;
    float line_height = 14.4f;
    float line_height_factor = 1.2f; // > 0 when given without a unit (inherits as a factor)
    float letter_spacing = 0.0f;
    int text_align = keyword::TextLeft;
    int white_space = keyword::WsNormal;
    int overflow_wrap = keyword::WrapNormal;
    int text_transform = keyword::TransformNone;
    int visibility = keyword::Visible;
    int drag = keyword::DragNone;
    int tab_index = keyword::TabIndexNone;
    int focus = keyword::FocusAuto;
    int pointer_events = keyword::PointerAuto;
    // up, right, down, left: keyword none/auto or a selector string. Kept apart, and shared by
    // every element whose four values are the same object, so that an element stays small.
    std::shared_ptr<const std::array<Property, 4>> nav;
    const Property& nav_at(int side) const;
    std::shared_ptr<const TransformValue> transform;

    bool is_positioned() const { return position != keyword::PositionStatic; }
    bool is_out_of_flow() const { return position == keyword::PositionAbsolute || position == keyword::PositionFixed; }
};

} // namespace markup
