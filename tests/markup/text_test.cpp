// Text through FreeType with the DejaVu faces of fonts-dejavu-core.
#include <filesystem>

#include "markup/font_engine.h"
#include "markup_test_util.h"

namespace markup_test {
namespace {

// Where the font package installs its files; SetUp skips the tests if the regular face is not
// there.
const std::filesystem::path font_dir = "/usr/share/fonts/truetype/dejavu";

class TextFixture : public DocumentFixture {
protected:
    // The skip returns from here before any face is loaded, and the test body then does not run,
    // so fonts is not used while null. The loading order fixes the face indices that tests compare
    // with: 0 regular, 1 bold, 2 monospaced.
    void SetUp() override {
        DocumentFixture::SetUp();
        if (!std::filesystem::exists(font_dir / "DejaVuSans.ttf")) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        fonts = std::make_shared<markup::FontEngine>();
        ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSans.ttf", false));
        ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSans-Bold.ttf", false));
        ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSansMono.ttf", false));
    }
    // Builds a new context and document around the current engine, so a test can swap fonts before
    // calling. The given sheet follows the base rules and wins over them at equal specificity.
    // Each call replaces the previous document, and references obtained from lines() before it
    // must not be used afterwards.
    void load_text(const std::string& sheet, const std::string& body) {
        context = std::make_unique<markup::Context>("text", markup::Vector2i{800, 600}, fonts);
        context->set_font_engine(fonts.get());
        auto s = std::make_shared<markup::StyleSheetContainer>();
        s->load_from_memory("div { display: block; } body { font-family: \"DejaVu Sans\"; font-size: 20px; }" + sheet,
                            "text.rcss");
        document = context->create_document();
        document->set_style_sheet_container(s);
        document->set_inner_markup(body);
        document->show(markup::FocusFlag::None);
        context->update();
        // Warnings add up over several calls in one test. A fatal failure here leaves only this
        // helper, and the calling test carries on.
        ASSERT_TRUE(log->texts().empty()) << log->texts().front();
    }
    // Expects the first child of the element to be its text. The result is a reference to the
    // element's own fragments, so a later update can change what it shows.
    const std::vector<markup::TextFragment>& lines(const char* id) { return by_id(id)->child(0)->text_fragments(); }

    // Shared with each context that load_text creates; a test may put another engine here.
    std::shared_ptr<markup::FontEngine> fonts;
};

TEST_F(TextFixture, FacesTakeFamilyWeightAndStyleFromTheFile) {
    const auto& faces = fonts->faces();
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].family, "DejaVu Sans");
    EXPECT_EQ(faces[0].weight, 400);
    EXPECT_EQ(faces[1].family, "DejaVu Sans");
    EXPECT_EQ(faces[1].weight, 700);
    EXPECT_EQ(faces[2].family, "DejaVu Sans Mono");
    // Weight 700 selects the bold file although the family name is the same, and the next check
    // shows that family names are matched without regard to case.
    EXPECT_EQ(fonts->face_for({"DejaVu Sans", 20, 700, false}, 'a'), 1);
    EXPECT_EQ(fonts->face_for({"dejavu sans mono", 20, 400, false}, 'a'), 2);
    // A file that is missing gives false and a single report.
    EXPECT_FALSE(fonts->load_face(font_dir / "no-such-face.ttf", false));
    EXPECT_EQ(log->texts().size(), 1u);
}

TEST_F(TextFixture, ParagraphWrapsGreedilyAtTheWidth) {
    const std::string words =
        "The quick brown fox jumps over the lazy dog while seven wizards quietly hex the jolly bard";
    load_text("#p { width: 230px; line-height: 24px; }", "<div id=\"p\">" + words + "</div>");
    const auto& frags = lines("p");
    ASSERT_GE(frags.size(), 4u);
    // The line height is fixed at 24px, so the box height counts the lines: five lines make 120.
    EXPECT_FLOAT_EQ(box("p").height, 24.0f * static_cast<float>(frags.size()));
    std::string joined;
    const markup::FontRequest font{"DejaVu Sans", 20, 400, false};
    for (size_t i = 0; i < frags.size(); ++i) {
        EXPECT_LE(frags[i].width, 230.0f) << "line " << i;
        // The space at a break belongs to neither fragment, so one is put back between lines
        // before comparing with the source text.
        joined += (i ? " " : "") + frags[i].text;
        // The first word of the next line would not have fitted on this one.
        if (i + 1 < frags.size()) {
            const std::string& next = frags[i + 1].text;
            const std::string first_word = next.substr(0, next.find(' '));
            // Adds up what the line would measure with a space and the next word on it. The last
            // argument is the preceding character for kerning, and 0 means none, so the sum can
            // exceed the real width slightly; the 2px allowance below covers that.
            float w = frags[i].width + fonts->advance(font, ' ', 0);
            for (char ch : first_word) w += fonts->advance(font, static_cast<unsigned char>(ch), 0);
            EXPECT_GT(w, 230.0f - 2.0f) << "line " << i << " could take '" << first_word << "'";
        }
    }
    EXPECT_EQ(joined, words);
    // A wider box takes fewer lines.
    const size_t narrow = frags.size();
    by_id("p")->set_property("width", "460px");
    context->update();
    EXPECT_LT(lines("p").size(), narrow);
}

TEST_F(TextFixture, MissingGlyphComesFromTheFallbackFace) {
    // A new engine is used so that the monospaced face gets index 0 and the other face, loaded as
    // a fallback, index 1.
    fonts = std::make_shared<markup::FontEngine>();
    ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSansMono.ttf", false));
    ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSans.ttf", true));
    const markup::FontRequest mono{"DejaVu Sans Mono", 20, 400, false};
    EXPECT_EQ(fonts->face_for(mono, 'A'), 0);
    EXPECT_EQ(fonts->face_for(mono, U'\u01C4'), 1); // not in the monospaced face
    const markup::GlyphQuad g = fonts->glyph(mono, U'\u01C4', nullptr);
    EXPECT_FALSE(g.empty);
    // The advance is the fallback face's, not the monospaced cell.
    EXPECT_NE(fonts->advance(mono, U'\u01C4', 0), fonts->advance(mono, 'A', 0));
}

TEST_F(TextFixture, LetterSpacingMovesEachGlyph) {
    load_text("#a, #b { width: 600px; } #b { letter-spacing: 3px; }",
              R"(<div id="a">spacing</div><div id="b">spacing</div>)");
    const auto& a = lines("a")[0].glyph_x;
    const auto& b = lines("b")[0].glyph_x;
    ASSERT_EQ(a.size(), 7u);
    ASSERT_EQ(b.size(), 7u);
    // Both divs hold the same word in the same font, so only the spacing can differ. It is added
    // after each glyph: the first does not move, the second moves by 3 and the seventh by 18.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i] - a[i], 3.0f * static_cast<float>(i), 0.01f) << i;
}

TEST_F(TextFixture, KerningPullsPairsTogether) {
    load_text("#k { width: 600px; font-size: 40px; }", R"(<div id="k">AV</div>)");
    const markup::FontRequest font{"DejaVu Sans", 40, 400, false};
    const float plain = fonts->advance(font, 'A', 0);
    // Makes sure the font really kerns this pair; without that the checks below would prove
    // nothing.
    ASSERT_LT(fonts->advance(font, 'V', 'A'), fonts->advance(font, 'V', 0));
    const auto& x = lines("k")[0].glyph_x;
    ASSERT_EQ(x.size(), 2u);
    EXPECT_LT(x[1], plain);
    // The kerning amount is the advance of V after A minus its advance alone, a negative number,
    // and it shifts the V itself, not the glyph after it.
    EXPECT_NEAR(x[1], plain + fonts->advance(font, 'V', 'A') - fonts->advance(font, 'V', 0), 0.01f);
}

TEST_F(TextFixture, TextAlignPlacesLines) {
    load_text("div { width: 400px; } #c { text-align: center; } #r { text-align: right; }",
              R"(<div id="l">centre me</div><div id="c">centre me</div><div id="r">centre me</div>)");
    const auto l = by_id("l")->child(0);
    const auto c = by_id("c")->child(0);
    const auto r = by_id("r")->child(0);
    // The three texts are the same, so one measured width serves for all. If it were 100, the
    // centred text would start at 150 and the right-aligned one at 300.
    const float width = l->text_fragments()[0].width;
    EXPECT_NEAR(l->absolute_offset().x, 0.0f, 0.01f);
    EXPECT_NEAR(c->absolute_offset().x, (400.0f - width) / 2.0f, 0.01f);
    EXPECT_NEAR(r->absolute_offset().x, 400.0f - width, 0.01f);
}

TEST_F(TextFixture, WhiteSpaceAndTransform) {
    // Ordinary literals are used here so that the escapes become real line breaks in the markup.
    // Normal white space folds the run and the break into single spaces, whereas pre keeps the
    // spaces and starts a new line at the break.
    load_text("div { width: 800px; } #pre { white-space: pre; } #up { text-transform: uppercase; }"
              "#nowrap { width: 30px; white-space: nowrap; }",
              "<div id=\"norm\">a   b\n c</div><div id=\"pre\">a   b\n c</div><div id=\"up\">shout it</div>"
              "<div id=\"nowrap\">no wrap here</div>");
    ASSERT_EQ(lines("norm").size(), 1u);
    EXPECT_EQ(lines("norm")[0].text, "a b c");
    ASSERT_EQ(lines("pre").size(), 2u);
    EXPECT_EQ(lines("pre")[0].text, "a   b");
    // The space after the line break is text under pre and stays at the start of the second line.
    EXPECT_EQ(lines("pre")[1].text, " c");
    EXPECT_EQ(lines("up")[0].text, "SHOUT IT");
    // At 30px the words could not share a line if wrapping were allowed.
    EXPECT_EQ(lines("nowrap").size(), 1u);
}

// overflow-wrap: break-word breaks a word wider than its box into lines that fit, after its path
// separators where one fits, else after the last character that fits, and the text is kept whole.
// Without it such a word runs past the box.
TEST_F(TextFixture, BreakWordKeepsLongNamesInsideTheBox) {
    struct Case {
        const char* name;
        const char* text;
        const char* wrap;
        bool breaks_at_separators; // every line but the last ends after '/' or '\'
    };
    const Case cases[] = {
        {"a path", "/home/player/.config/KarvoTavriciled/mod_config/mod_name.json", "break-word", true},
        {"a path of backslashes", "C:\\Users\\player\\AppData\\Roaming\\KarvoTavriciled\\general.json", "break-word",
         true},
        {"a name without separators", "an_option_file_name_far_too_long_for_the_box_it_stands_in.json", "break-word",
         false},
    };
    constexpr float width = 230.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on the parent: the property is inherited.
        load_text("#o { width: 230px; line-height: 24px; overflow-wrap: " + std::string(c.wrap) + "; }",
                  std::string("<div id=\"o\"><div id=\"p\">") + c.text + "</div></div>");
        const auto& frags = lines("p");
        ASSERT_GE(frags.size(), 3u);
        std::string joined;
        for (size_t i = 0; i < frags.size(); ++i) {
            EXPECT_LE(frags[i].width, width + 0.5f) << "line " << i << ": " << frags[i].text;
            // Nothing is put between the pieces, unlike in the wrapping test above, because a
            // break inside a word uses up no character.
            joined += frags[i].text;
            // The last line ends where the text ends, so it is exempt.
            if (c.breaks_at_separators && i + 1 < frags.size()) {
                const char last = frags[i].text.back();
                EXPECT_TRUE(last == '/' || last == '\\') << "line " << i << ": " << frags[i].text;
            }
        }
        EXPECT_EQ(joined, c.text);
        EXPECT_FLOAT_EQ(box("p").height, 24.0f * static_cast<float>(frags.size()));
    }
    // Without it: the long word stays on one line, wider than the box.
    load_text("#o { width: 230px; }", std::string("<div id=\"o\"><div id=\"p\">") + cases[0].text + "</div></div>");
    const auto& frags = lines("p");
    ASSERT_EQ(frags.size(), 1u);
    EXPECT_GT(frags[0].width, width);
}

TEST_F(TextFixture, InlineElementsUseTheirOwnFont) {
    load_text("#p { width: 800px; } strong { font-weight: bold; } .big { font-size: 40px; }",
              R"(<div id="p">a<strong id="s">a</strong><span id="big" class="big">a</span></div>)");
    const float regular = fonts->advance({"DejaVu Sans", 20, 400, false}, 'a', 0);
    const float bold = fonts->advance({"DejaVu Sans", 20, 700, false}, 'a', 0);
    // The two weights must differ in width, or the box checks below could not tell which face was
    // used.
    EXPECT_NE(regular, bold);
    EXPECT_NEAR(box("s").width, bold, 0.01f);
    EXPECT_NEAR(box("big").width, fonts->advance({"DejaVu Sans", 40, 400, false}, 'a', 0), 0.01f);
    // The large letter starts after a regular and a bold one, so an element measured in the wrong
    // font would shift it.
    EXPECT_NEAR(box("big").x, regular + bold, 0.01f);
}

// An atlas page is only as tall as its shelves: 64 rows at first, doubling when a shelf reaches
// past its last row, up to 1024, after which a new page starts. A glyph keeps its place in pixels
// while its page grows, and the atlas generation moves on exactly when a page holding glyphs grew.
TEST_F(TextFixture, AtlasPagesGrowByDoublingAndGlyphsKeepTheirPlace) {
    struct Step {
        float size;
        std::u32string text;
        std::vector<int> rows; // of each page after the step
    };
    // The first two steps fit in 64 rows. The large M forces one doubling, and the first run at
    // 300 takes the page from 128 to 512. The last run fills it up to 1024 and opens a second
    // page, which ends at 256.
    const Step steps[] = {
        {20, U"abc", {64}},
        {20, U"defgh", {64}},
        {120, U"M", {128}},
        {300, U"ABCDEFGHIJ", {512}},
        {300, U"KLMNOPQRSTUV", {1024, 256}},
    };
    // Where a glyph lies in its page, in pixels, from the texture coordinates it is answered with.
    struct Placed {
        int page;
        float x, y;
    };
    const auto placed = [&](float size, char32_t cp) {
        const markup::GlyphQuad g = fonts->glyph({"DejaVu Sans", size, 400, false}, cp, nullptr);
        EXPECT_FALSE(g.empty);
        // The page size is read after the glyph request, since that request may make the page grow
        // and the coordinates refer to the new height. A glyph at row 32 has 0.5 in a page of 64
        // rows and 0.25 in one of 128, and both give 32 again.
        const markup::Vector2i page = fonts->page_size(static_cast<size_t>(g.page));
        return Placed{g.page, g.uv.x * static_cast<float>(page.x), g.uv.y * static_cast<float>(page.y)};
    };
    struct Seen {
        float size;
        char32_t cp;
        Placed first;
    };
    // Collects the glyphs of all steps so far with the place each was first given.
    std::vector<Seen> seen;
    // The page heights known at the end of the previous step.
    std::vector<int> rows;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.size);
        // Taken before the glyphs are requested, as those requests are what can grow a page.
        const uint64_t generation = fonts->atlas_generation();
        for (const char32_t cp : step.text) seen.push_back({step.size, cp, placed(step.size, cp)});
        bool grew = false;
        size_t pages = 0;
        // A width of 0 marks the index after the last page.
        for (; fonts->page_size(pages).x != 0; ++pages) {
            const markup::Vector2i size = fonts->page_size(pages);
            EXPECT_EQ(size.x, 1024);
            if (pages < rows.size()) {
                // Only a page known from an earlier step can count as grown. A page first seen in
                // this step is recorded without setting the flag, so the first step expects no new
                // generation.
                grew = grew || size.y != rows[pages];
                rows[pages] = size.y;
            } else {
                rows.push_back(size.y);
            }
        }
        EXPECT_EQ(pages, step.rows.size());
        EXPECT_EQ(rows, step.rows);
        // Compares for difference only, because one step may double a page more than once.
        EXPECT_EQ(fonts->atlas_generation() != generation, grew);
        for (const Seen& glyph : seen) {
            const Placed now = placed(glyph.size, glyph.cp);
            EXPECT_EQ(now.page, glyph.first.page) << static_cast<uint32_t>(glyph.cp);
            // Exact comparison works because page sizes are powers of two: dividing a pixel
            // position by one and multiplying it back loses nothing.
            EXPECT_EQ(now.x, glyph.first.x) << static_cast<uint32_t>(glyph.cp);
            EXPECT_EQ(now.y, glyph.first.y) << static_cast<uint32_t>(glyph.cp);
        }
    }
}

} // namespace
} // namespace markup_test
