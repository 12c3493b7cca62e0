/*
 * Sets up a fresh context and document for a test and turns element ids into boxes to compare.
 * load() must run before the lookups unless the test fills in document itself.
 */
#include "markup_test_util.h"

namespace markup_test {

void DocumentFixture::SetUp() { log = std::make_unique<LogCapture>(); }

void DocumentFixture::TearDown() {
    // The context goes first, while the log capture still exists to take whatever its destruction
    // logs.
    context.reset();
    log.reset();
    markup::reset_parsers();
}

void DocumentFixture::load(const std::string& sheet_text, const std::string& body, markup::Vector2i size) {
    context = std::make_unique<markup::Context>("test", size);
    auto sheet = std::make_shared<markup::StyleSheetContainer>();
    sheet->load_from_memory(sheet_text, "test.rcss");
    document = context->create_document();
    document->set_style_sheet_container(sheet);
    document->set_inner_markup(body);
    document->show(markup::FocusFlag::None);
    context->update();
}

markup::Element* DocumentFixture::by_id(const char* id) {
    markup::Element* e = document->find_by_id(id);
    // EXPECT does not stop the test, so callers can receive null; box() then returns an empty
    // rectangle.
    EXPECT_NE(e, nullptr) << "no element #" << id;
    return e;
}

markup::Rect DocumentFixture::box(const char* id) {
    markup::Element* e = by_id(id);
    if (!e) return {};
    const markup::Vector2f at = e->absolute_offset();
    return {at.x, at.y, e->box().size.x, e->box().size.y};
}

void DocumentFixture::expect_boxes(const std::vector<ExpectedBox>& expected) {
    for (const auto& x : expected) {
        const markup::Rect r = box(x.id);
        // The tolerance absorbs float rounding in values such as 35.4.
        EXPECT_NEAR(r.x, x.x, 0.01f) << "#" << x.id << " x";
        EXPECT_NEAR(r.y, x.y, 0.01f) << "#" << x.id << " y";
        EXPECT_NEAR(r.width, x.width, 0.01f) << "#" << x.id << " width";
        EXPECT_NEAR(r.height, x.height, 0.01f) << "#" << x.id << " height";
    }
}

} // namespace markup_test
