/*
 * Checks how inner markup becomes an element tree and how that tree is edited afterwards. Most
 * tests pass an empty sheet to load() and look only at tags, attributes and text, since layout
 * does not matter to them. Malformed input is compared through shape(), which writes a tree as one
 * string. The last tests cover element classes supplied by the program and the handing over of
 * ownership when elements are moved.
 */
#include "markup_test_util.h"

namespace markup_test {
namespace {

TEST_F(DocumentFixture, InnerMarkupBuildsTheTree) {
    load("", R"(<div id="a" class="x y" disabled>one &amp; &lt;two&gt; &quot;q&quot; &#65;&#x42;<br/>)"
             R"(<em>it <strong id="s">bold</strong></em><tavric-color primary>c</tavric-color></div>)");
    markup::Element* a = by_id("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->has_class("x"));
    EXPECT_TRUE(a->has_class("y"));
    EXPECT_TRUE(a->has_attribute("disabled"));
    // Text, br, em and tavric-color. It is an ASSERT because the lines below index up to child 3.
    ASSERT_EQ(a->child_count(), 4u);
    // The references are decoded into the surrounding text, so the whole run stays a single text
    // node.
    EXPECT_EQ(*a->child(0)->text(), "one & <two> \"q\" AB");
    EXPECT_EQ(a->child(1)->tag(), "br");
    EXPECT_EQ(a->child(2)->tag(), "em");
    EXPECT_EQ(by_id("s")->parent(), a->child(2));
    EXPECT_EQ(a->child(3)->tag(), "tavric-color");
    EXPECT_TRUE(a->child(3)->has_attribute("primary"));
    // Inner text joins the text of all levels in document order, and the br contributes the
    // newline.
    EXPECT_EQ(a->get_inner_text(), "one & <two> \"q\" AB\nit boldc");
    std::vector<markup::Element*> strong;
    document->find_by_tag("strong", strong);
    EXPECT_EQ(strong, (std::vector<markup::Element*>{by_id("s")}));
}

TEST_F(DocumentFixture, NumericReferencesBecomeUtf8OfEveryLength) {
    struct Case {
        const char* input;
        const char* text;
    };
    const Case cases[] = {
        {"&#x7F;&nbsp;", "\x7F\u00A0"},                                 // one byte, two bytes
        {"&#x7FF;&#x800;&#xFFFF;", "\u07FF\u0800\uFFFF"},               // the two- and three-byte edges
        {"&#x10000;&#x10FFFF;", "\U00010000\U0010FFFF"},                // four bytes
        {"&#0;&#xD800;&#xDFFF;&#x110000;", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // no code point: the replacement
    };
    for (const Case& c : cases) {
        // load() builds a new context and document each time, so one input can't affect the next.
        load("", std::string("<p id=\"p\">") + c.input + "</p>");
        ASSERT_NE(by_id("p"), nullptr) << c.input;
        // Adjacent references must end up in one text node, or child(0) would hold only part of
        // the expected text.
        ASSERT_EQ(by_id("p")->child_count(), 1u) << c.input;
        EXPECT_EQ(*by_id("p")->child(0)->text(), c.text) << c.input;
    }
}

// The tree as text: elements as tag#id[a=value](children...), text nodes quoted.
std::string shape(const markup::Element* e) {
    // text() is null for elements, which tells the two kinds of node apart.
    if (const std::string* text = e->text()) {
        return "'" + *text + "'";
    }
    std::string s = e->tag();
    if (const std::string* id = e->get_attribute("id")) {
        s += "#" + *id;
    }
    if (const std::string* a = e->get_attribute("a")) {
        s += "[a=" + *a + "]";
    }
    s += "(";
    for (size_t i = 0; i < e->child_count(); ++i) {
        // Siblings are separated by a space, so split text stays visible: "a < b" gives three
        // quoted nodes, not one.
        s += (i > 0 ? " " : "") + shape(e->child(i));
    }
    return s + ")";
}

TEST_F(DocumentFixture, MalformedMarkupGivesTheNearestTree) {
    struct Case {
        const char* input;
        const char* tree;
    };
    const Case cases[] = {
        {"<div id=a>unclosed", "body(div#a('unclosed'))"}, // closed at the end
        {"</div></div>text", "body('text')"},              // stray end tags dropped
        {"<", "body('<')"},                                // a lone bracket is text
        {"a < b", "body('a ' '<' ' b')"},
        {"&bogus; &#xZZ; &#99999999999;", "body('&bogus; &#xZZ; &#99999999999;')"}, // kept as written
        {"<div a='x", "body(div[a=x]())"},                                          // the open value runs to the end
        {"<!-- open comment", "body()"},                                            // an open comment hides the rest
        {"<em><strong>crossed</em></strong>", "body(em(strong('crossed')))"},
    };
    for (const Case& c : cases) {
        load("", c.input);
        // The document's own tag is body, so the expected trees begin with it.
        EXPECT_EQ(shape(document), c.tree) << c.input;
    }
}

TEST_F(DocumentFixture, DeepNestingIsBoundedSoTheTreeStillLaysOut) {
    // Far deeper than any recursive walk over the tree could follow on a thread's stack.
    std::string body;
    // The divs are never closed, so each one asks for a further level. load() also runs layout, so
    // the walk over the resulting tree is tested too.
    for (int i = 0; i < 40000; ++i) body += "<div>";
    body += R"(<span id="leaf">x</span>)";
    load("div { display: block; }", body);
    ASSERT_NE(by_id("leaf"), nullptr);
    size_t depth = 0;
    // Counts the leaf itself and every ancestor, so the limit of 513 includes both ends of the
    // chain.
    for (const markup::Element* e = by_id("leaf"); e != nullptr; e = e->parent()) ++depth;
    EXPECT_LE(depth, 513u);
}

TEST_F(DocumentFixture, SettingInnerMarkupAgainReplacesChildren) {
    load("", R"(<div id="a"><div id="b"></div></div>)");
    by_id("a")->set_inner_markup("plain");
    // Asks the document directly, because by_id() would report a missing element as a failure.
    EXPECT_EQ(document->find_by_id("b"), nullptr);
    EXPECT_EQ(by_id("a")->get_inner_text(), "plain");
}

// Lets a test recognize, by dynamic_cast, elements made by its own instancer, and records the
// names of changed attributes in the order they are reported.
class Tagged final : public markup::Element {
public:
    explicit Tagged(std::string_view tag) : Element(std::string(tag)) { set_property("display", "inline"); }
    std::vector<std::string> changes;

protected:
    void on_attribute_change(const std::vector<std::string>& changed) override {
        changes.insert(changes.end(), changed.begin(), changed.end());
    }
};

TEST_F(DocumentFixture, RegisteredInstancerMakesProgramElements) {
    // load() is not used because it creates its own context and parses at once, while the
    // instancer must be registered before the markup is read.
    context = std::make_unique<markup::Context>("test", markup::Vector2i{100, 100});
    context->register_instancer("tavric-color", [](std::string_view tag) { return std::make_unique<Tagged>(tag); });
    document = context->create_document();
    document->set_inner_markup(R"(<tavric-color id="c" danger>x</tavric-color><span id="s"></span>)");
    auto* tagged = dynamic_cast<Tagged*>(by_id("c"));
    ASSERT_NE(tagged, nullptr);
    // Attributes set by the parser are reported as well, in markup order, including one without a
    // value.
    EXPECT_EQ(tagged->changes, (std::vector<std::string>{"id", "danger"}));
    tagged->remove_attribute("danger");
    EXPECT_EQ(tagged->changes.back(), "danger");
    EXPECT_EQ(dynamic_cast<Tagged*>(by_id("s")), nullptr);
    // Elements created from code go through the same instancer as parsed ones.
    auto made = document->create_element("tavric-color");
    EXPECT_NE(dynamic_cast<Tagged*>(made.get()), nullptr);
}

TEST_F(DocumentFixture, TreeEditsKeepOwnershipAndDocument) {
    load("div { display: block; height: 10px; }", R"(<div id="a"></div><div id="b"></div>)");
    markup::Element* a = by_id("a");
    std::unique_ptr<markup::Element> b = document->remove_child(by_id("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->owner_document(), nullptr);
    EXPECT_EQ(b->parent(), nullptr);
    // Ownership passes to a, so b is null from here on and the returned pointer is the one to use.
    markup::Element* moved = a->append_child(std::move(b));
    EXPECT_EQ(moved->owner_document(), document);
    context->update();
    // b now lies inside a at its origin, so both have the same box.
    expect_boxes({{"a", 0, 0, 800, 10}, {"b", 0, 0, 800, 10}});
    EXPECT_EQ(document->remove_child(moved), nullptr); // not a direct child
}

} // namespace
} // namespace markup_test
