#pragma once
// The leaf elements that show text and pictures.

#include <cstdint>
#include <string>
#include <string_view>

#include "tavricui/core/element.h"

namespace tavricui {

// Any other value leaves the label without a typography of its own.
enum class LabelStyle : uint32_t { Small = 0, Normal = 1, Large = 2, Header = 3 };

class Label : public Element {
public:
    Label(ResourceId id, Element* parent, LabelStyle style);
    Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style);
    Label(ResourceId id, Element* parent, const std::string& text, theme::Typography typography);
    ~Label() override;
    std::string_view get_type_name() const override { return "Label"; }
};

class Svg : public Element {
public:
    Svg(ResourceId id, Element* parent, std::string_view src);
    ~Svg() override;
    std::string_view get_type_name() const override { return "Svg"; }
};

// The source may be a file path or the name of a texture handed to the UI renderer.
class Image : public Element {
public:
    Image(ResourceId id, Element* parent, std::string_view src);
    ~Image() override;
    std::string_view get_type_name() const override { return "ImageView"; }
};

} // namespace tavricui
