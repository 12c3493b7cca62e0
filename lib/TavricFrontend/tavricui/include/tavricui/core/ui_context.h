#pragma once
// UI contexts and resource ids.
//
// A context is one markup document together with what the UI made in it: its resources (bare
// styles and elements, addressed by ResourceId), a root Document wrapping the markup document,
// the updates and text changes waiting for the next frame, the element to focus first, and
// whether it takes the player's input and mouse while shown. Contexts are addressed by ContextId.
// Both ids are slot-map keys (slot_map.h): plain 32-bit integers that cross the mod interface
// unchanged and tell a destroyed object from a live one.
//
// Threads. Any thread may build, but only inside the context it has opened: a thread has at most
// one open context, a context is open on at most one thread (its owner lock is held while it is
// open), and every resource operation works in the calling thread's open context. Opening also
// takes the UI lock (ui_mutex(), recursive) before the owner lock, and closing releases both, so
// no markup work of a builder overlaps the UI thread's frame, which holds the UI lock throughout.
// Lock order: the UI lock, then a context's owner lock; the registry's mutex is taken alone or
// inside them, never while waiting for either.
//
// Misuse (no context open, a wrong context, a handle that names nothing live) is never
// recoverable: context_error shows the error box and ends the program with status 1.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace markup {
class Context;
class ElementDocument;
} // namespace markup

namespace tavricui {

class Style;
class Element;
class Document;
struct RemoteWakes;

struct ResourceId {
    static constexpr uint32_t element_bit = 1u << 30;

    uint32_t slot_map_key = 0xFFFFFFFFu;

    bool is_element() const { return (slot_map_key & element_bit) != 0; }
    // The style or element in the calling thread's open context: context error 12 when none is
    // open, 13 when the id names no live resource there.
    Style* get() const;
    Element* get_element() const;
    bool operator==(const ResourceId&) const = default;
};
// No resource.
inline constexpr ResourceId resource_id_none{0xFFFFFFFFu};
// Stands for the root element of the calling thread's open context where a caller accepts it;
// slot maps never make it.
inline constexpr ResourceId resource_id_root{0xFFFFFFFEu};

enum class ContextErrorCode : uint32_t {
    OpenWhileOpen,         // 0
    OpenInvalid,           // 1
    CloseWithoutOpen,      // 2
    CloseDifferent,        // 3
    DestroyInvalidElement, // 4
    CurrentWithoutOpen,    // 5
    CreateWithoutOpen,     // 6
    CreateInDifferent,     // 7
    UpdateWithoutOpen,     // 8
    UpdateInDifferent,     // 9
    SetTextWithoutOpen,    // 10
    SetTextInDifferent,    // 11
    GetWithoutOpen,        // 12
    GetFailed,             // 13
    DestroyWithoutOpen,    // 14
    DestroyInDifferent,    // 15
    DestroyMissing,        // 16
    DocumentOfInvalid,     // 17
    GetAutofocusOfInvalid, // 18
    SetAutofocusOfInvalid, // 19
    Internal,              // 20
};

// Shows "Fatal error in mod - <text>." in the error box (and as "[ERROR] ..." on standard output)
// and ends the program with status 1. Codes above 20 read "Unknown UI context error". Any thread.
[[noreturn]] void context_error(ContextErrorCode code);

// Asks for one Update event for one resource of one context from any thread, without the UI lock
// or the context open: the resource hears it at the context's next process_updates. wake() takes
// only a lock of the waker's own, after every other lock, so a producer may call it holding its
// own locks. A waker whose resource or context is gone wakes nothing; an empty one does nothing.
class UpdateWaker {
public:
    UpdateWaker() = default;
    void wake() const;

private:
    friend class ContextId;
    UpdateWaker(std::shared_ptr<RemoteWakes> wakes, uint32_t key) : wakes_(std::move(wakes)), key_(key) {}

    std::shared_ptr<RemoteWakes> wakes_;
    uint32_t key_ = 0;
};

class ContextId {
public:
    uint32_t slot_map_key = 0xFFFFFFFFu;

    static ContextId null() { return {}; }
    bool is_null() const { return slot_map_key == 0xFFFFFFFFu; }
    bool operator==(const ContextId&) const = default;

    // Makes this the calling thread's open context, waiting while another thread has it open.
    // Context errors 0 (one is open already) and 1 (no such context). Any thread.
    void open();
    // Context errors 2 (none open) and 3 (another one is open).
    void close();
    // False when this context was already the calling thread's open context.
    bool open_if_not_already();

    // Need no open context; an id that names no context answers false or changes nothing. Any thread.
    bool captures_input() const;
    bool captures_mouse() const;
    void set_captures_input(bool captures);
    void set_captures_mouse(bool captures);

    // Need no open context; context error 17 (18, 19 for the autofocus) for an id that names no
    // context. Any thread.
    Document* get_root_element() const;
    markup::ElementDocument* get_document() const;
    Element* get_autofocus_element() const;
    void set_autofocus_element(Element* element);
    Element* get_remembered_focus() const;

    // The element resource that wraps the markup focus, or null. Context errors 6 and 7.
    Element* get_focused_element() const;

    // Applies the queued updates and text changes. The calling thread must have this context open
    // (context error 20). Run by the UI thread once per frame for each shown context.
    void process_updates();

    // Resources, in the calling thread's open context, which must be this one (context errors 6
    // and 7 unless stated otherwise).
    // A new id whose slot holds nothing yet.
    ResourceId create_resource_id(bool is_element);
    // Stores `object` in the slot of `id` (from create_resource_id) and answers it. An element gets
    // its markup id (type name, "-", the id in decimal) and one Update at the next frame.
    Style* add_resource(ResourceId id, std::unique_ptr<Style> object);
    // The only way elements are made.
    template <typename T, typename... Args>
    T* create_element(Args&&... args) {
        const ResourceId id = create_resource_id(true);
        auto owned = std::make_unique<T>(id, std::forward<Args>(args)...);
        T* element = owned.get();
        add_resource(id, std::move(owned));
        return element;
    }
    Style* create_style();
    // Forgets the resource in the root document's memory, takes it out of its slot and destroys
    // it. Context errors 14 and 15; 16 when it is no live resource here; 17 for an id that names
    // no context.
    void destroy_resource(Style* resource);
    // Records an element whose parent is a wrapper: such elements are destroyed with the context.
    void add_wrapper_child(Element* element);
    // Asks for one Update event for the resource at the next frame. Context errors 8 and 9 (9 also
    // for an id that is neither a live resource nor the root's).
    void queue_update(ResourceId id);
    // Whether the resource has an Update waiting for the next frame (asked from any thread through
    // a waker included). Context errors 8 and 9 as queue_update.
    bool is_update_queued(ResourceId id);
    // A waker for the resource (see UpdateWaker), also from an element's constructor, before the
    // slot holds it. Context errors 8 and 9 when this context is not the open one.
    UpdateWaker make_update_waker(ResourceId id);
    // Replaces the element's inner markup at the next frame. Context errors 10 and 11.
    void queue_set_text(Element* element, std::string markup_text);
};

// A new context over a new, hidden markup document that carries the UI's style sheet and resolves
// relative paths against the assets folder. Context error 0 when the calling thread has a context
// open. Any thread.
ContextId create_context();
// Closes the calling thread's open context and answers it; null when none was open.
ContextId try_close_current_context();
// The calling thread's open context; context error 5 when none is open.
ContextId get_current_context();
// Whether the calling thread has a context open.
bool is_context_open_on_this_thread();
// The context made over `document`, or null.
ContextId find_context_of_document(const markup::ElementDocument* document);
// Tears every context down and empties the registry (the next context is the first again). Run
// once at UI shutdown on the UI thread, with no context open on it.
void destroy_all_contexts();

// Builds the style sheet every new document receives: the base sheet, then the file's rules, which
// win over base rules of equal specificity. A file that cannot be read leaves the base sheet alone,
// with one warning. Run once on the UI thread before any context is created.
void load_style_sheet(const std::filesystem::path& path);

// The UI lock: held by the UI thread for a whole frame and by every thread that has a context open.
std::recursive_mutex& ui_mutex();

// The markup context the UI builds its documents in, and the assets folder (ending in a separator)
// their relative paths resolve against; set by the code that owns the markup context before any
// context is created. Its owner runs destroy_all_contexts and clears it (null) before the markup
// context goes. Without one, contexts are made over an empty placeholder document.
void set_markup_context(markup::Context* context, std::string asset_folder);
markup::Context* get_markup_context();

} // namespace tavricui
