// A context: the documents of one surface, their input, update and drawing.
//
// Threading contract. A context, its documents and their elements are used by one thread at a
// time, and the host serialises the threads: the engine has no locks of its own. (The UI takes
// its UI lock in every thread that builds documents and holds it in the draw hook for the whole
// frame, so a builder thread and the UI thread never meet inside one context; a builder's
// focus call may dispatch events at once, on that builder's thread.) A context may move from
// thread to thread between calls. Event listeners run on the thread whose call dispatched the
// event, inside that call.
//
// Hidden documents cost nothing per frame: update() restyles and lays out, and render() draws,
// only shown documents, and show() brings a document up to date before it takes input. Hiding
// a document, or removing elements, never leaves the focus, the hover chain, the pressed
// (:active) chain, a drag or an open drop-down pointing into what was hidden or removed.
//
// The context checks the contract when its thread check is on (by default in debug builds):
// the first time two threads are inside its calls at once, it reports it through the log,
// naming both threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "markup/document.h"
#include "markup/input.h"
#include "markup/render_interface.h"
#include "markup/system_interface.h"
#include "markup/text_metrics.h"
#include "markup/types.h"

namespace markup {

class Debugger;
class RenderInterface;
class SystemInterface;
class FontEngine;
class SelectElement;
class SvgCache;
class ThreadCheck;

using ElementInstancer = std::function<std::unique_ptr<Element>(std::string_view tag)>;

// How much work the last update did, for tests and benchmarks.
struct UpdateStats {
    uint32_t styles_computed = 0;
    uint32_t layouts_computed = 0; // elements laid out (not served from the layout cache)
};

// How much drawing the last render made anew, for tests and benchmarks. The triangles of every
// element and each document's draw list are kept between renders; a subtree that did not change
// and is drawn where and as it was is taken from the last list without a visit.
struct RenderStats {
    uint32_t elements_visited = 0; // elements the painter looked at
    uint32_t elements_drawn = 0;   // elements whose own triangles were made again
};

class Context {
public:
    // `metrics` measures text; a fixed-advance implementation is used when null.
    explicit Context(std::string name, Vector2i dimensions, std::shared_ptr<TextMetrics> metrics = nullptr);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& name() const { return name_; }

    // Documents. A new document is empty (its root is the body) and hidden.
    ElementDocument* create_document(std::string_view tag = "body");
    void unload_document(ElementDocument* document);
    size_t document_count() const { return documents_.size(); }
    ElementDocument* document(size_t i) const { return i < documents_.size() ? documents_[i].get() : nullptr; }

    // Overlay documents: drawn over every shown document (in the order made) and laid out with
    // them, but never hit, focused or the target of a key. The debugger's panel is one.
    ElementDocument* create_overlay_document();
    void unload_overlay_document(ElementDocument* document);

    // The debugger registered by its constructor; null when none.
    Debugger* debugger() const { return debugger_; }
    void set_debugger(Debugger* debugger) { debugger_ = debugger; }

    // Element instancers for tags of the program's own; other tags make plain elements.
    void register_instancer(std::string tag, ElementInstancer instancer);
    std::unique_ptr<Element> instance_element(std::string_view tag) const { return make_element(tag, nullptr); }

    // Where the documents' elements live (see element_pool.h).
    ElementPool& element_pool() { return *element_pool_; }

    void set_dimensions(Vector2i dimensions);
    Vector2i dimensions() const { return dimensions_; }
    // Scale of the dp unit (the UI sets height / 1080).
    void set_density_independent_pixel_ratio(float ratio);
    float density_independent_pixel_ratio() const { return density_; }

    void set_text_metrics(std::shared_ptr<TextMetrics> metrics);
    TextMetrics& text_metrics() const { return *metrics_; }

    // Restyles and lays out what changed in the shown documents since the last update, and
    // advances smooth scrolling.
    void update();
    const UpdateStats& last_update_stats() const { return stats_; }

    // Drawing of every shown document through `render` (nothing when none is set).
    void set_render_interface(RenderInterface* render) { render_ = render; }
    RenderInterface* render_interface() const { return render_; }
    void set_system_interface(SystemInterface* system) { system_ = system; }
    SystemInterface* system_interface() const { return system_; }
    void set_font_engine(FontEngine* fonts) { fonts_ = fonts; }
    FontEngine* font_engine() const { return fonts_; }
    bool render();
    const RenderStats& last_render_stats() const { return render_stats_; }
    TextureDatabase& textures() { return textures_; }

    // Input. Answers true when the event was not consumed by the documents (the program may act on it).
    bool process_key_down(KeyIdentifier key, int modifiers);
    bool process_key_up(KeyIdentifier key, int modifiers);
    bool process_text_input(std::string_view text);
    bool process_mouse_move(int x, int y, int modifiers);
    bool process_mouse_button_down(int button, int modifiers);
    bool process_mouse_button_up(int button, int modifiers);
    bool process_mouse_wheel(float delta, int modifiers);
    bool process_mouse_leave();

    // Focus and hover.
    Element* focus_element() const { return focus_; }
    Element* hover_element() const { return hover_; }
    // Gives the focus to `e` (refused when its computed focus is none or it is hidden);
    // `visible` sets the focus-visible state.
    bool focus(Element* e, bool visible = true);
    void blur();
    // The next tab stop after `from` in document order (wrapping), or before it when `forward` is false.
    Element* next_tab_stop(Element* from, bool forward) const;
    // The topmost element that takes pointer events at `point`, or nullptr.
    Element* element_at_point(Vector2f point) const;

    // The select whose drop-down is open (one at a time), or nullptr.
    SelectElement* open_select() const { return open_select_; }

    // The check of the threading contract (see the top of this file). Any thread.
    void set_thread_check(bool on);
    bool thread_check() const;

    // Called by elements of this context.
    void on_element_removed(Element* e);
    void mark_all_styles_dirty();
    UpdateStats& stats() { return stats_; }
    void set_open_select(SelectElement* select);
    SvgCache& svg_cache() { return *svg_cache_; }

private:
    friend class ElementDocument;
    friend class LayoutEngine;
    ThreadCheck& thread_check_ref() { return *thread_check_; }
    // An element for `tag`: the program's instancer's, else the engine's own kind, made in
    // `arena` when one is given.
    std::unique_ptr<Element> make_element(std::string_view tag, ElementPool::Arena* arena) const;
    // Restyles and lays out one document (counted in the current stats).
    void update_document(ElementDocument& document);
    // Lets go of everything that points into a document being hidden.
    void on_document_hidden(ElementDocument& document);
    void sort_documents();
    void update_hover_chain(Element* new_hover, int modifiers);
    // The focused element, else the topmost shown document.
    Element* key_target() const;
    Element* scrollable_ancestor(Element* from, float delta) const;
    // A press of the primary button on `part` of a scrollbar of `scroller`: the thumb is taken,
    // the track pages towards the pointer.
    void press_scrollbar(Element* scroller, Element* part);
    // The element whose vertical scrollbar `hit` is part of, or nullptr.
    Element* scrollbar_target(Element* hit) const;
    void drag_thumb();
    void end_thumb_drag();

    std::string name_;
    Vector2i dimensions_;
    float density_ = 1.0f;
    std::shared_ptr<TextMetrics> metrics_;
    std::unique_ptr<ElementPool> element_pool_; // outlives the documents
    std::vector<std::unique_ptr<ElementDocument>> documents_;
    std::vector<std::unique_ptr<ElementDocument>> overlays_;
    Debugger* debugger_ = nullptr;
    std::unordered_map<std::string, ElementInstancer> instancers_;
    UpdateStats stats_;
    RenderStats render_stats_;
    TextureDatabase textures_;
    RenderInterface* render_ = nullptr;
    SystemInterface* system_ = nullptr;
    FontEngine* fonts_ = nullptr;
    int next_z_ = 1;
    // Numbers the inline runs laid out, so an element's placement in a run needs no reset.
    uint64_t inline_runs_ = 0;
    std::unique_ptr<SvgCache> svg_cache_;
    std::unique_ptr<ThreadCheck> thread_check_;
    SelectElement* open_select_ = nullptr;

    // Input state.
    Element* focus_ = nullptr;
    Element* hover_ = nullptr;
    Element* active_ = nullptr; // pressed with the primary button
    Element* drag_ = nullptr;   // the element being dragged (mouse captured)
    bool drag_started_ = false;
    // A scrollbar thumb held with the primary button (mouse captured): the element it scrolls,
    // the thumb, and where on the thumb the pointer took it (from the thumb's top).
    Element* thumb_drag_ = nullptr;
    Element* thumb_ = nullptr;
    float thumb_grab_ = 0.0f;
    bool track_pressed_ = false; // the primary button went down on a scrollbar's track
    Vector2f mouse_;
    bool mouse_known_ = false; // the pointer moved over the context since it last left
    Vector2f press_point_;
    std::vector<Element*> hover_chain_;

    struct SmoothScroll {
        Element* element;
        Vector2f target;
    };
    std::vector<SmoothScroll> smooth_scrolls_;
    double last_update_time_ = -1.0;

    void update_smooth_scrolls();

public:
    // Scrolls the ancestors of `e` so its border box is inside their views (nearest edge).
    void scroll_into_view(Element* e, bool smooth);
    // Pixels scrolled per wheel unit (before the density ratio).
    static constexpr float wheel_step = 60.0f;
};

} // namespace markup
