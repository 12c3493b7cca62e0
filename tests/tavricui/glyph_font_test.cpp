// The generated binding glyph font holds a glyph for every character of every binding text the
// input layer can produce, so no binding ever shows as a missing-glyph box.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavricinput/input_types.h"

namespace {

using tavricinput::InputField;
using tavricinput::InputType;

// Expects well-formed UTF-8: continuation bytes are masked, not checked.
std::vector<char32_t> decode_utf8(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length, and its remaining low bits start the code. E2 86 90 is
        // three bytes long: 2, then 0x86, then 0x2190.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        // The second bound stops a sequence cut off at the end of the text from reading past it.
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

TEST(GlyphFont, EveryBindingTextHasItsGlyphs) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // Fatal on failure, since every later check reads through the face.
    ASSERT_EQ(FT_New_Face(library, TAVRIC_GLYPH_FONT, 0, &face), 0) << TAVRIC_GLYPH_FONT;
    EXPECT_STREQ(face->family_name, "promptfont");

    struct Range {
        InputType type;
        int32_t first;
        int32_t last;
        size_t expected_texts; // bindings of the range that have a text
    };
    // The ranges reach past the ids that have a text: of the 301 keyboard ids tried, 82 count.
    const Range ranges[] = {
        {InputType::ControllerDigital, -4, 40, 21},
        {InputType::ControllerAnalog, -10, 10, 12},
        {InputType::Keyboard, 0, 300, 82},
    };
    for (const Range& range : ranges) {
        size_t texts = 0;
        for (int32_t id = range.first; id <= range.last; ++id) {
            const std::string text = InputField{static_cast<uint32_t>(range.type), id}.to_string();
            if (text == "UNKNOWN" || text.empty()) {
                continue;
            }
            ++texts;
            for (char32_t code : decode_utf8(text)) {
                // FreeType returns index 0 for a character the font's charmap lacks.
                EXPECT_NE(FT_Get_Char_Index(face, code), 0u) << "type " << static_cast<int>(range.type) << " id " << id
                                                             << " U+" << std::hex << static_cast<uint32_t>(code);
            }
        }
        // Without this count the test would pass with nothing checked if every id lost its text.
        EXPECT_EQ(texts, range.expected_texts) << static_cast<int>(range.type);
    }
    // The face goes first, because closing the library also destroys the faces still open in it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace
