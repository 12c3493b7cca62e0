// The generated binding glyph font holds a glyph for every character of every binding text the
// input layer can produce, so no binding ever shows as a missing-glyph box; the emoji font beside
// the program draws emoji in one colour where the primary font has none.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "markup/font_engine.h"
#include "tavricinput/input_types.h"

namespace {

using tavricinput::InputField;
using tavricinput::InputType;

std::vector<char32_t> decode_utf8(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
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
    ASSERT_EQ(FT_New_Face(library, TAVRIC_GLYPH_FONT, 0, &face), 0) << TAVRIC_GLYPH_FONT;
    EXPECT_STREQ(face->family_name, "promptfont");

    struct Range {
        InputType type;
        int32_t first;
        int32_t last;
        size_t expected_texts; // bindings of the range that have a text
    };
    const Range ranges[] = {
        {InputType::ControllerDigital, -4, 40, 21},
        {InputType::ControllerAnalog, -10, 10, 12},
        {InputType::Keyboard, 0, 300, 88},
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
                EXPECT_NE(FT_Get_Char_Index(face, code), 0u) << "type " << static_cast<int>(range.type) << " id " << id
                                                             << " U+" << std::hex << static_cast<uint32_t>(code);
            }
        }
        EXPECT_EQ(texts, range.expected_texts) << static_cast<int>(range.type);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// The emoji font is an outline font without colour tables, and the engine finds its emoji through
// it as a fallback face behind the primary font.
TEST(EmojiFont, DrawsEmojiTheUiFontLacks) {
#ifndef TAVRIC_EMOJI_FONT
    GTEST_SKIP() << "fonts-symbola is not installed: the build has no emoji font";
#else
    const char* const primary = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, TAVRIC_EMOJI_FONT, 0, &face), 0) << TAVRIC_EMOJI_FONT;
    EXPECT_TRUE(FT_IS_SCALABLE(face));
    EXPECT_FALSE(FT_HAS_COLOR(face));
    for (const char32_t code : {U'\U0001F600', U'\U0001F44D', U'\U0001F680', U'\u2764'}) {
        EXPECT_NE(FT_Get_Char_Index(face, code), 0u) << std::hex << uint32_t(code);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    markup::FontEngine fonts;
    ASSERT_TRUE(fonts.load_face(TAVRIC_EMOJI_FONT, true));
    ASSERT_TRUE(fonts.load_face(primary, false));
    markup::FontRequest request;
    request.family = fonts.faces()[1].family;
    request.size = 18.0f;
    EXPECT_EQ(fonts.face_for(request, U'A'), 1);
    EXPECT_EQ(fonts.face_for(request, U'\U0001F44D'), 0) << "thumbs up, which the primary font lacks";
#endif
}

} // namespace
