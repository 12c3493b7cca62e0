// The select box: its generated parts, its options and the open drop-down.
#include "markup/context.h"
#include "markup/document.h"
#include "markup/form_controls.h"

namespace markup {

// Builds a select box from generated parts and keeps its selection, shown text, value attribute
// and drop-down state together. Options added to the element are moved into the box part, and an
// index counts only the option children there. Added options, attribute changes, clicks and arrow
// keys all select through choose(), whose notify flag separates user input, which writes the
// attribute and dispatches a change event, from silent updates. The other methods use the parts
// without null tests, so the constructor must create them all.
SelectElement::SelectElement(std::string tag) : Element(std::move(tag)) {
    value_part_ = add_generated_child(std::make_unique<Element>("selectvalue"));
    auto text = std::make_unique<TextElement>("");
    value_text_ = text.get();
    value_part_->append_child(std::move(text));
    arrow_part_ = add_generated_child(std::make_unique<Element>("selectarrow"));
    box_part_ = add_generated_child(std::make_unique<Element>("selectbox"), true);
}

size_t SelectElement::option_count() const {
    size_t n = 0;
    for (const auto& c : box_part_->children())
        if (c->tag() == "option") ++n;
    return n;
}

Element* SelectElement::option(size_t i) const {
    // The tag test comes first, so children that are not options do not use up the index.
    for (const auto& c : box_part_->children())
        if (c->tag() == "option" && i-- == 0) return c.get();
    return nullptr;
}

bool SelectElement::enabled() const { return !has_attribute("disabled"); }

// Climbs to the direct child of the box, so a hit on something nested in an option still finds
// that option. Anything outside the box, or in a child that is not an option, gives -1.
int SelectElement::option_index_of(const Element* inside) const {
    const Element* e = inside;
    while (e && e->parent() != box_part_) e = e->parent();
    if (!e || e->tag() != "option") return -1;
    int index = 0;
    for (const auto& c : box_part_->children()) {
        if (c.get() == e) return index;
        if (c->tag() == "option") ++index;
    }
    return -1;
}

void SelectElement::on_child_add(Element* child) {
    if (child->tag() != "option") return;
    // The move has to come before choose(), because option_index_of() only finds options inside
    // the box.
    move_child(child, *box_part_);
    if (selection_ >= 0) return;
    // The option of the value code asked for; without one, the first option.
    const std::string* wanted = get_attribute("value");
    const std::string* value = child->get_attribute("value");
    // If the attribute asks for "b" and options "a" and "b" arrive in turn, "a" is passed over and
    // nothing is selected until "b" comes.
    if (!wanted || (value && *value == *wanted)) choose(option_index_of(child), false);
}

void SelectElement::on_attribute_change(const std::vector<std::string>& changed) {
    for (const std::string& name : changed) {
        // The flag keeps the write made by choose() from being taken as a new request.
        if (name != "value" || writing_value_) continue;
        const std::string* wanted = get_attribute("value");
        int found = -1;
        for (size_t i = 0; wanted && i < option_count(); ++i) {
            const std::string* v = option(i)->get_attribute("value");
            if (v && *v == *wanted) {
                found = static_cast<int>(i);
                break;
            }
        }
        // A removed or unmatched value leaves the selection as it was; among duplicates the first
        // option wins.
        if (found >= 0) choose(found, false);
    }
}

// An index without an option returns early and keeps the old selection. Choosing the current
// option again refreshes the text but sends no change event.
void SelectElement::choose(int index, bool notify) {
    Element* chosen = index >= 0 ? option(static_cast<size_t>(index)) : nullptr;
    if (!chosen) return;
    // The old option is cleared before the new one is marked, so choosing the same option again
    // leaves it checked.
    if (Element* old = selection_ >= 0 ? option(static_cast<size_t>(selection_)) : nullptr)
        old->set_pseudo_class("checked", false);
    const bool changed = index != selection_;
    selection_ = index;
    chosen->set_pseudo_class("checked", true);
    sync_value_text();
    if (!notify || !changed) return;
    const std::string* v = chosen->get_attribute("value");
    // An option without a value attribute reports an empty string.
    const std::string value = v ? *v : std::string();
    writing_value_ = true;
    set_attribute("value", value);
    writing_value_ = false;
    EventParameters p;
    p["value"] = value;
    dispatch_event("change", p, true);
}

void SelectElement::sync_value_text() {
    Element* chosen = selection_ >= 0 ? option(static_cast<size_t>(selection_)) : nullptr;
    value_text_->set_text(chosen ? chosen->get_inner_text() : std::string());
}

void SelectElement::open() {
    if (open_ || !enabled()) return;
    Context* ctx = context();
    // Opening needs a context to register with and a document that is shown; otherwise the call
    // does nothing.
    if (!ctx || !owner_document()->is_shown()) return;
    open_ = true;
    value_part_->set_pseudo_class("checked", true);
    mark_layout_dirty();
    ctx->set_open_select(this);
}

void SelectElement::close() {
    if (!open_) return;
    open_ = false;
    value_part_->set_pseudo_class("checked", false);
    mark_layout_dirty();
    // Only its own registration is cleared, so closing this box cannot drop another select that
    // has since become the open one.
    if (Context* ctx = context(); ctx && ctx->open_select() == this) ctx->set_open_select(nullptr);
}

void SelectElement::process_default_action(Event& event) {
    const std::string& type = event.type();
    // Handled before the enabled test, so a select disabled while open still closes when it loses
    // focus.
    if (type == "blur" && event.target() == this) {
        close();
        return;
    }
    if (!enabled()) return;
    if (type == "click") {
        const int index = option_index_of(event.target());
        if (index >= 0) {
            choose(index, true);
            close();
        } else if (!box_part_->is_ancestor_of(event.target()) && event.target() != box_part_) {
            if (open_)
                close();
            else
                open();
        }
        return;
    }
    if (type != "keydown" || event.target() != this) return;
    const int key = event.get_int("key_identifier", 0);
    if (key == KI_RETURN || key == KI_NUMPADENTER) {
        if (open_)
            close();
        else
            open();
        event.stop_propagation();
    } else if (open_ && key == KI_ESCAPE) {
        // Escape does not restore an earlier choice, since each arrow key step has already been
        // applied and announced.
        close();
        event.stop_propagation();
    } else if (open_ && (key == KI_UP || key == KI_DOWN)) {
        const int n = static_cast<int>(option_count());
        const int next = selection_ + (key == KI_DOWN ? 1 : -1);
        // The selection stops at the ends instead of wrapping: with three options and index 2,
        // Down gives 3 and is ignored, yet the key is still consumed.
        if (next >= 0 && next < n) choose(next, true);
        event.stop_propagation();
    }
}

} // namespace markup
