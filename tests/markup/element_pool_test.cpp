// The element pool: documents' elements live in its blocks, empty blocks are kept for the next
// documents up to a limit, and elements may outlive their document and the context.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "markup/context.h"
#include "markup/element_pool.h"

namespace markup_test {
namespace {

// n spans with text: 2n elements.
std::string spans(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "<span>" + std::to_string(i) + "</span>";
    return text;
}

constexpr size_t block = markup::ElementPool::block_size;

TEST(ElementPool, AnUnloadedDocumentsBlocksBuildTheNextOne) {
    markup::Context context("pool", {800, 600});
    markup::ElementPool& pool = context.element_pool();
    markup::ElementDocument* first = context.create_document();
    first->set_inner_markup(spans(4000)); // 8,000 elements: several blocks
    const size_t used = pool.blocks_in_use();
    ASSERT_GE(used, 3u);
    EXPECT_EQ(pool.blocks_mapped(), used);
    EXPECT_EQ(pool.kept_bytes(), 0u);

    context.unload_document(first);
    EXPECT_EQ(pool.blocks_in_use(), 0u);
    EXPECT_EQ(pool.kept_bytes(), used * block);

    // The same again, and a document whose content is replaced over and over: nothing new is
    // taken from the heap, and a block emptied while it is filled is filled again from its start.
    markup::ElementDocument* second = context.create_document();
    second->set_inner_markup(spans(4000));
    EXPECT_EQ(pool.blocks_mapped(), used);
    for (int i = 0; i < 20; ++i) second->set_inner_markup(spans(300));
    EXPECT_EQ(pool.blocks_in_use(), 1u);
    EXPECT_EQ(pool.blocks_mapped(), used);
    ASSERT_EQ(second->child_count(), 300u);
    EXPECT_EQ(second->child(299)->get_inner_text(), "299");
}

TEST(ElementPool, KeepsNoMoreThanItsLimit) {
    markup::Context context("pool", {800, 600});
    markup::ElementPool& pool = context.element_pool();
    EXPECT_EQ(pool.kept_limit(), markup::ElementPool::default_kept_limit);
    pool.set_kept_limit(2 * block);
    markup::ElementDocument* doc = context.create_document();
    doc->set_inner_markup(spans(4000));
    const size_t used = pool.blocks_in_use();
    ASSERT_GE(used, 3u);
    context.unload_document(doc);
    EXPECT_EQ(pool.kept_bytes(), 2 * block); // the rest went back to the heap

    pool.set_kept_limit(block);
    EXPECT_EQ(pool.kept_bytes(), block);
    pool.set_kept_limit(0);
    EXPECT_EQ(pool.kept_bytes(), 0u);
    doc = context.create_document();
    doc->set_inner_markup(spans(10));
    EXPECT_EQ(pool.blocks_mapped(), used + 1);
}

TEST(ElementPool, ElementsOutliveTheirDocumentAndTheContext) {
    std::unique_ptr<markup::Element> kept, text;
    {
        markup::Context context("pool", {800, 600});
        markup::ElementDocument* a = context.create_document();
        markup::ElementDocument* b = context.create_document();
        a->set_inner_markup(spans(3000) + "<div id=\"keep\">kept</div>");
        b->set_inner_markup("<p id=\"p\">b</p>");
        // Moved into another document, then that document's content replaced: it stays whole.
        markup::Element* p = b->find_by_id("p");
        p->append_child(a->remove_child(a->child(0)));
        kept = a->remove_child(a->find_by_id("keep"));
        context.unload_document(a);
        EXPECT_EQ(p->get_inner_text(), "b0");
        ASSERT_NE(kept, nullptr);
        text = b->create_text_node("made by the document");
    }
    // The context and its pool are gone; the elements' block goes with the last of them, and
    // until then nothing else is made in it.
    markup::Context next("pool", {800, 600});
    next.create_document()->set_inner_markup(spans(3000));
    EXPECT_EQ(kept->tag(), "div");
    EXPECT_EQ(kept->get_inner_text(), "kept");
    kept->set_attribute("class", "still usable");
    EXPECT_TRUE(kept->has_class("usable"));
    EXPECT_EQ(*text->text(), "made by the document");
    kept.reset();
    text.reset();
}

} // namespace
} // namespace markup_test
