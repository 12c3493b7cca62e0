// Text measurement used by inline layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace markup {

struct FontRequest {
    std::string_view family;
    float size = 12.0f; // pixels
    int weight = 400;
    bool italic = false;
};

struct FontMetrics {
    float ascent = 0.0f;  // above the baseline, positive
    float descent = 0.0f; // below the baseline, positive
};

// Any thread that owns the context that uses it.
class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    virtual FontMetrics metrics(const FontRequest& font) = 0;
    // Advance of one code point; with `previous` (the code point before it, 0 at the start) the
    // kerning of the pair is added.
    virtual float advance(const FontRequest& font, char32_t code_point, char32_t previous) = 0;
};

// Every code point advances by `ratio` times the font size: predictable boxes for tests.
class FixedAdvanceMetrics final : public TextMetrics {
public:
    explicit FixedAdvanceMetrics(float ratio = 0.5f) : ratio_(ratio) {}
    FontMetrics metrics(const FontRequest& font) override { return {font.size * 0.8f, font.size * 0.2f}; }
    float advance(const FontRequest& font, char32_t, char32_t) override { return font.size * ratio_; }

private:
    float ratio_;
};

// Decodes one UTF-8 code point at `i` and moves `i` past it; malformed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i);

} // namespace markup
