// The base style sheet and the UI's style-sheet loading.
#include <gtest/gtest.h>

#include "markup/document.h"
#include "markup/style_sheet.h"
#include "tavricui/core/base_rcss.h"
#include "tavricui/core/color_parser.h"
#include "ui_test_support.h"

namespace {

// The expected text is the body rule, one blank line, then the fixed rules, compared byte for
// byte, so even a change of spacing fails here.
TEST(BaseStyleSheet, IsTheBodyRuleThenTheFixedRulesBuiltOnce) {
    const std::string& sheet = tavricui::build_base_rcss();
    const std::string body = "body {\n"
                             "  width: 100%;\n"
                             "  height: 100%;\n"
                             "  color: Text;\n"
                             "  font-size: 20dp;\n"
                             "  letter-spacing: 0dp;\n"
                             "  line-height: 20dp;\n"
                             "  font-style: normal;\n"
                             "  font-weight: 400;\n"
                             "  font-family: \"\";\n"
                             "}\n";
    EXPECT_EQ(sheet, body + "\n" + std::string(tavricui::base_style_sheet));
    // Equal addresses show that a second call returns the same string object instead of building
    // another.
    EXPECT_EQ(&tavricui::build_base_rcss(), &sheet);
}

TEST(BaseStyleSheet, BodyRuleTruncatesSizesAndNamesTheFamily) {
    // A copy, so changing the style below leaves the theme's own record as it was for other tests.
    tavricui::theme::TypographyRecord italic = tavricui::theme::get_typography(tavricui::theme::Typography::LabelXS);
    italic.font_style = 1;
    EXPECT_EQ(tavricui::build_body_rule(italic, "Noto Sans"),
              "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: 18dp;\n  letter-spacing: 2dp;\n"
              "  line-height: 18dp;\n  font-style: italic;\n  font-weight: 400;\n  font-family: \"Noto Sans\";\n}\n");
}

TEST(BaseStyleSheet, ParsesWithoutAWarning) {
    // The body rule names the theme colour Text, which the installed parser resolves. This test
    // has no fixture to install it.
    tavricui::install_color_parser();
    markup::StyleSheetContainer sheet;
    ASSERT_TRUE(sheet.load_from_memory(tavricui::build_base_rcss(), "tavricui base styles"));
    EXPECT_EQ(sheet.warning_count(), 0u);
    EXPECT_FALSE(sheet.rules().empty());
}

class StyleSheetLoadTest : public ui_test::UiFixture {};

TEST_F(StyleSheetLoadTest, DocumentsGetTheBaseRulesThenTheFileRules) {
    test_support::TempFolder folder{"tavricui"};
    // Loaded before the context is created, so that the new document picks up both the base rules
    // and these.
    tavricui::load_style_sheet(folder.write("tavric.rcss", "p { text-align: right; } #box { color: primaryd; }"));
    tavricui::ContextId context = make_shown_context();
    {
        // The block ends before frame is called, because frame takes the same lock itself.
        std::lock_guard ui(tavricui::ui_mutex());
        context.get_document()->set_inner_markup(R"(<p id="text">a</p><em id="box">b</em>)");
    }
    frame({context});
    std::lock_guard ui(tavricui::ui_mutex());
    markup::ElementDocument* document = context.get_document();
    EXPECT_EQ(document->source_url(), "assets/");
    EXPECT_EQ(document->computed().font_size, 20.0f);
    EXPECT_EQ(document->computed().colour, (markup::Colour{0xF2, 0xF2, 0xF2, 0xFF}));
    markup::Element* p = document->find_by_id("text");
    // Display, box sizing and the italic of em come from the base rules, as the file sets only the
    // alignment of p and the colour of #box. Finding both kinds on one document shows that the
    // file adds to the base sheet and does not replace it.
    EXPECT_EQ(p->computed().display, markup::keyword::DisplayBlock);
    EXPECT_EQ(p->computed().box_sizing, markup::keyword::BorderBox);
    EXPECT_EQ(p->computed().text_align, markup::keyword::TextRight);
    markup::Element* em = document->find_by_id("box");
    EXPECT_EQ(em->computed().font_style, markup::keyword::FontItalic);
    EXPECT_EQ(em->computed().colour, (markup::Colour{0x00, 0x26, 0x75, 0xFF}));
}

// The folder exists but the file is never written, so the read fails. Comparing the whole captured
// text, not a part of it, also proves that the warning appears just once.
TEST_F(StyleSheetLoadTest, AMissingFileWarnsOnceAndKeepsTheBaseRules) {
    test_support::TempFolder folder{"tavricui"};
    const std::filesystem::path missing = folder.path() / "tavric.rcss";
    ::testing::internal::CaptureStderr();
    tavricui::load_style_sheet(missing);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[WARN] Could not read the style sheet " + missing.string() + "; using the base styles alone\n");
    tavricui::ContextId context = make_shown_context();
    {
        std::lock_guard ui(tavricui::ui_mutex());
        context.get_document()->set_inner_markup(R"(<p id="text">a</p>)");
    }
    frame({context});
    std::lock_guard ui(tavricui::ui_mutex());
    // Left is the alignment without the file rule of the test above, which sets p to the right.
    EXPECT_EQ(context.get_document()->find_by_id("text")->computed().text_align, markup::keyword::TextLeft);
}

} // namespace
