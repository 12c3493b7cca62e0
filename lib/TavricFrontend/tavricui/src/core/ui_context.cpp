// Contexts, their resources and the registry.
//
// The registry mutex guards the context slot map, the document map and the few fields any thread
// reads without opening a context (capture flags, autofocus element). Everything else of a context
// belongs to the thread that has it open: `open` takes the UI lock and then the owner lock and
// keeps both until `close`. Records never move (slot-map pages stay put) and are destroyed only by
// destroy_all_contexts, so a record found under the registry mutex may be used after releasing it.
#include "tavricui/core/ui_context.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "markup/context.h"
#include "platform/log.h"
#include "platform/process.h"
#include "tavricui/core/base_rcss.h"
#include "tavricui/program_config.h"
#include "ui_core.h"

namespace tavricui {

// The object is reached through a static pointer, so no destructor runs for it at exit, and
// initialisation on first use is thread-safe as for other function-local statics.
UiCore& ui_core() {
    static UiCore* core = new UiCore();
    return *core;
}

// Each thread has its own copy, so the state needs no lock, and a context opened on one thread
// does not count as open on another.
OpenContext& open_context() {
    thread_local OpenContext state;
    return state;
}

namespace {

// Indexed by the numeric value of ContextErrorCode in `context_error`, so the order here must
// follow the enum. A code added in the middle of the enum needs its text at the same position, or
// the later codes report the wrong message.
constexpr const char* context_error_texts[] = {
    "Attempted to open a UI context without closing another UI context",
    "Attempted to open an invalid UI context",
    "Attempted to close a UI context without one being open",
    "Attempted to close a different UI context than the one that's open",
    "Attempted to destroy an invalid UI element",
    "Attempted to get the current UI context with no UI context open",
    "Attempted to create a UI resource with no open UI context",
    "Attempted to create a UI resource in a different UI context than the one that's open",
    "Attempted to update a UI element with no open UI context",
    "Attempted to update a UI element in a different UI context than the one that's open",
    "Attempted to set the text of a UI element with no open UI context",
    "Attempted to set the text of a UI element in a different UI context than the one that's open",
    "Attempted to get a UI resource with no open UI context",
    "Failed to get a UI resource from the current open UI context",
    "Attempted to destroy a UI resource with no open UI context",
    "Attempted to destroy a UI resource in a different UI context than the one that's open",
    "Attempted to destroy a UI resource that doesn't exist in the current context",
    "Attempted to get the document of an invalid UI context",
    "Attempted to get the autofocus element of an invalid UI context",
    "Attempted to set the autofocus element of an invalid UI context",
    "Internal error in UI context",
};

// The calling thread's open record, which must be context `key`.
ContextRecord& require_open(uint32_t key, ContextErrorCode none_open, ContextErrorCode different) {
    // The caller passes both error codes so that the fatal message names the operation that was
    // tried. The dereference at the end relies on `context_error` not returning.
    OpenContext& state = open_context();
    if (state.record == nullptr) {
        context_error(none_open);
    }
    if (state.id != key) {
        context_error(different);
    }
    return *state.record;
}

// Null for a key that is not in the registry. The mutex is released on return, and the caller goes
// on using the record without it.
ContextRecord* find_record(uint32_t key) {
    UiCore& core = ui_core();
    std::lock_guard lock(core.registry_mutex);
    return core.contexts.find(key);
}

// Checks only that the context exists, not that the calling thread has it open. Callers that touch
// state belonging to the opening thread need `require_open` instead.
ContextRecord& require_record(uint32_t key, ContextErrorCode missing) {
    ContextRecord* record = find_record(key);
    if (record == nullptr) {
        context_error(missing);
    }
    return *record;
}

// Resources that nothing else destroys (elements made without a parent with their subtrees, bare
// styles, the root's wrapper) go with the context still open: a parentless element first, so its
// children are destroyed through it, then whatever remains.
void destroy_leftovers(ContextRecord& record, ContextId id) {
    auto& slots = record.resource_slots;
    for (int pass = 0; pass < 2; ++pass) {
        // Destroying one resource can take others with it, so emptiness and the highest index are
        // read again at each step. With a child in slot 2 and its parentless parent in slot 5, the
        // first pass skips 2 and destroys 5, which takes 2 along; the second pass then finds slot
        // 2 free.
        for (uint32_t i = 0; !slots.empty() && i <= slots.highest_index(); ++i) {
            const uint32_t key = slots.key_at(i);
            if (key == slot_key_none) {
                continue;
            }
            Style* resource = slots.at_slot(key)->get();
            // A slot reserved by `create_resource_id` but not filled by `add_resource` holds no
            // object, so only the slot itself is given back.
            if (resource == nullptr) {
                slots.erase(key);
                continue;
            }
            const bool root_of_tree =
                resource->is_element() && static_cast<Element*>(resource)->parent_element() == nullptr;
            if (pass == 0 && !root_of_tree) {
                continue;
            }
            // Going through the context rather than erasing the slot directly also clears the
            // focus pointers that refer to the resource.
            id.destroy_resource(resource);
        }
    }
}

} // namespace

// Ends the process and must not return: callers use the pointer they just found to be null right
// after the call. A code past the end of the table still gets a generic text instead of reading
// beyond it.
void context_error(ContextErrorCode code) {
    const auto index = static_cast<uint32_t>(code);
    const char* text = index < std::size(context_error_texts) ? context_error_texts[index] : "Unknown UI context error";
    const std::string message = std::string("Fatal error in mod - ") + text + ".";
    message_box_before_exit(message.c_str());
    // The runtime's fatal exit, which mod code's other faults end in, with its line.
    platform::log_error("runtime", "Exiting with exit status '{}'. Function {}, at file {}:{}", 1, "context_error",
                        "lib/TavricFrontend/tavricui/src/core/ui_context", 176);
    platform::quick_exit(1);
}

// The root document starts with a provisional id of 0, because its slot can only be reserved once
// the record exists. `create_context` puts the real id in place straight after.
ContextRecord::ContextRecord(markup::ElementDocument* document)
    : markup_document(document), root_document(ResourceId{0}, document) {}

// An id does not say which context it belongs to; it is looked up in whichever context this thread
// has open, so it has meaning only while its own context is open. A slot that is reserved but
// still empty counts as a failure too.
Style* ResourceId::get() const {
    OpenContext& state = open_context();
    if (state.record == nullptr) {
        context_error(ContextErrorCode::GetWithoutOpen);
    }
    std::unique_ptr<Style>* slot = state.record->resource_slots.find(slot_map_key);
    if (slot == nullptr || *slot == nullptr) {
        context_error(ContextErrorCode::GetFailed);
    }
    return slot->get();
}

// Null means the resource exists but is a bare style. A missing resource does not give null: `get`
// ends the process first.
Element* ResourceId::get_element() const {
    Style* resource = get();
    return resource->is_element() ? static_cast<Element*>(resource) : nullptr;
}

void ContextId::open() {
    OpenContext& state = open_context();
    // Refuses a second open even of the same context. The owner lock is not recursive, so locking
    // it again on this thread could not succeed.
    if (state.record != nullptr) {
        context_error(ContextErrorCode::OpenWhileOpen);
    }
    ContextRecord* record = find_record(slot_map_key);
    if (record == nullptr) {
        context_error(ContextErrorCode::OpenInvalid);
    }
    UiCore& core = ui_core();
    // The UI lock is held until `close`, so one thread at a time can have a context open, and
    // others wait here. It is recursive, so a thread already holding it through `ui_mutex` can
    // still open a context. Taking the two locks in another order elsewhere could deadlock.
    core.ui_lock.lock();
    record->owner_lock.lock();
    state.record = record;
    state.id = slot_map_key;
}

// Must run on the thread that called `open`: the open state is per thread, and a mutex has to be
// unlocked by the thread that locked it.
void ContextId::close() {
    OpenContext& state = open_context();
    if (state.record == nullptr) {
        context_error(ContextErrorCode::CloseWithoutOpen);
    }
    if (state.id != slot_map_key) {
        context_error(ContextErrorCode::CloseDifferent);
    }
    ContextRecord* record = state.record;
    state = {};
    record->owner_lock.unlock();
    ui_core().ui_lock.unlock();
}

// The result tells the caller whether it now has to call `close`: true when this call opened the
// context, false when an outer caller did. If a different context is open on this thread, `open`
// ends the process.
bool ContextId::open_if_not_already() {
    OpenContext& state = open_context();
    if (state.record != nullptr && state.id == slot_map_key) {
        return false;
    }
    open();
    return true;
}

// May be called without opening the context. A context that no longer exists captures nothing, so
// a stale id gives false rather than an error.
bool ContextId::captures_input() const {
    UiCore& core = ui_core();
    std::lock_guard lock(core.registry_mutex);
    const ContextRecord* record = core.contexts.find(slot_map_key);
    return record != nullptr && record->captures_input;
}

bool ContextId::captures_mouse() const {
    UiCore& core = ui_core();
    std::lock_guard lock(core.registry_mutex);
    const ContextRecord* record = core.contexts.find(slot_map_key);
    return record != nullptr && record->captures_mouse;
}

// A stale id is ignored silently, matching the getter, which answers false for it.
void ContextId::set_captures_input(bool captures) {
    UiCore& core = ui_core();
    std::lock_guard lock(core.registry_mutex);
    if (ContextRecord* record = core.contexts.find(slot_map_key)) {
        record->captures_input = captures;
    }
}

void ContextId::set_captures_mouse(bool captures) {
    UiCore& core = ui_core();
    std::lock_guard lock(core.registry_mutex);
    if (ContextRecord* record = core.contexts.find(slot_map_key)) {
        record->captures_mouse = captures;
    }
}

// Works without the context being open. The pointer leads into the record itself, so it stays good
// until `destroy_all_contexts`.
Document* ContextId::get_root_element() const {
    return &require_record(slot_map_key, ContextErrorCode::DocumentOfInvalid).root_document;
}

// A context made while no markup context was set returns the shared placeholder document here, not
// null.
markup::ElementDocument* ContextId::get_document() const {
    return require_record(slot_map_key, ContextErrorCode::DocumentOfInvalid).markup_document;
}

Element* ContextId::get_autofocus_element() const {
    UiCore& core = ui_core();
    std::unique_lock lock(core.registry_mutex);
    const ContextRecord* record = core.contexts.find(slot_map_key);
    if (record == nullptr) {
        // The registry mutex is released before the error path, which shows a message box, so
        // other threads that need the registry are not held up by it.
        lock.unlock();
        context_error(ContextErrorCode::GetAutofocusOfInvalid);
    }
    return record->first_focus;
}

void ContextId::set_autofocus_element(Element* element) {
    UiCore& core = ui_core();
    std::unique_lock lock(core.registry_mutex);
    ContextRecord* record = core.contexts.find(slot_map_key);
    if (record == nullptr) {
        lock.unlock();
        context_error(ContextErrorCode::SetAutofocusOfInvalid);
    }
    // Only the pointer is stored. `destroy_resource` clears it when that element is destroyed, so
    // readers do not meet a dangling one.
    record->first_focus = element;
}

Element* ContextId::get_remembered_focus() const {
    return require_record(slot_map_key, ContextErrorCode::DocumentOfInvalid).root_document.remembered_focus();
}

Element* ContextId::get_focused_element() const {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::CreateWithoutOpen, ContextErrorCode::CreateInDifferent);
    // Each step may be missing: without a markup context owning the document, or without a focused
    // element in it, the answer is null.
    markup::ElementDocument* document = record.markup_document;
    markup::Context* markup_context = document != nullptr ? document->owning_context() : nullptr;
    markup::Element* focus = markup_context != nullptr ? markup_context->focus_element() : nullptr;
    if (focus == nullptr) {
        return nullptr;
    }
    // The resource that wraps the focused markup element itself (the root's wrapper for the
    // document); a markup element no resource wraps gives none.
    auto& slots = record.resource_slots;
    // Walks the slots one by one, so the cost grows with the highest slot index in use. Free slots
    // in between yield `slot_key_none` and are skipped.
    for (uint32_t i = 0; !slots.empty() && i <= slots.highest_index(); ++i) {
        const uint32_t key = slots.key_at(i);
        if (key == slot_key_none) {
            continue;
        }
        Style* resource = slots.at_slot(key)->get();
        if (resource != nullptr && resource->is_element() && static_cast<Element*>(resource)->markup() == focus) {
            return static_cast<Element*>(resource);
        }
    }
    return nullptr;
}

// Runs one pass in a fixed order: keys woken from other threads join the local queue, elements get
// their Update, then queued texts are applied. A text queued by an Update handler is therefore
// applied in the same pass, while an Update queued by a handler waits for the next one.
void ContextId::process_updates() {
    OpenContext& state = open_context();
    if (state.record == nullptr || state.id != slot_map_key) {
        context_error(ContextErrorCode::Internal);
    }
    ContextRecord& record = *state.record;

    RemoteWakes& remote = *record.remote_wakes;
    // The acquire pairs with the release store in `UpdateWaker::wake`. A wake that lands just
    // after this check is not lost: its key and the flag stay set until the next pass.
    if (remote.any.load(std::memory_order_acquire)) {
        std::lock_guard lock(remote.mutex);
        record.pending_updates.insert(record.pending_updates.end(), remote.keys.begin(), remote.keys.end());
        remote.keys.clear();
        // Cleared while the mutex is still held, so a wake that comes later adds its key and sets
        // the flag again. Clearing it after the unlock could wipe out the flag of a key that had
        // just been added.
        remote.any.store(false, std::memory_order_relaxed);
    }
    // Elements queue their next Update while this pass runs: they land in the other buffer.
    std::vector<uint32_t> updates = std::move(record.spare_updates);
    updates.clear();
    // After the swap the live queue is the emptied spare buffer, so handlers can push to it
    // without disturbing the loop below.
    updates.swap(record.pending_updates);
    // Sorting brings duplicates together for `unique`: local keys 7 and 3 with a woken 7 make 7,
    // 3, 7, then 3, 7, 7, then 3, 7. Updates thus run in key order, not in the order they were
    // queued.
    std::sort(updates.begin(), updates.end());
    updates.erase(std::unique(updates.begin(), updates.end()), updates.end());
    const Event update = Event::update();
    const uint32_t root_key = record.root_document.resource_id().slot_map_key;
    for (uint32_t key : updates) {
        // The root is matched before the element bit is tested, because `create_context` gives it
        // its plain slot key without adding that bit. Its slot holds only a wrapper element, so
        // the event goes to the root document directly.
        if (key == root_key) {
            record.root_document.handle_event(update);
            continue;
        }
        if ((key & ResourceId::element_bit) == 0) {
            continue;
        }
        // Looked up afresh for each key, since an earlier handler in this pass, or code run since
        // the key was queued, may have destroyed the element.
        std::unique_ptr<Style>* slot = record.resource_slots.find(key);
        if (slot != nullptr && *slot != nullptr && (*slot)->is_element()) {
            static_cast<Element*>(slot->get())->handle_event(update);
        }
    }
    updates.clear();
    // Hands the buffer back with its capacity, so the two vectors trade places from pass to pass.
    record.spare_updates = std::move(updates);

    // The list is taken out first, so a text queued while these are applied goes to the next pass.
    // Several texts for one element are applied in the order they were queued, and the last one
    // stays.
    std::vector<PendingText> texts = std::move(record.pending_texts);
    record.pending_texts.clear();
    for (const PendingText& text : texts) {
        std::unique_ptr<Style>* slot = record.resource_slots.find(text.element.slot_map_key);
        if (slot == nullptr || *slot == nullptr || !(*slot)->is_element()) {
            continue;
        }
        auto* element = static_cast<Element*>(slot->get());
        element->destroy_text_children();
        if (element->markup() != nullptr) {
            element->markup()->set_inner_markup(text.markup);
        }
    }
}

// Reserves a slot and leaves it empty, because an object needs its id while it is being
// constructed. `add_resource` has to follow; until then `ResourceId::get` fails for the id.
ResourceId ContextId::create_resource_id(bool is_element) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::CreateWithoutOpen, ContextErrorCode::CreateInDifferent);
    const uint32_t key = record.resource_slots.insert();
    if (key == slot_key_none) {
        context_error(ContextErrorCode::Internal);
    }
    // The bit is part of the id's key from here on, so code holding just a key, such as
    // `process_updates`, can tell an element from a bare style without a lookup.
    return ResourceId{key | (is_element ? ResourceId::element_bit : 0u)};
}

// Second half of creation: the slot takes ownership of the object, and the returned pointer is
// only borrowed.
Style* ContextId::add_resource(ResourceId id, std::unique_ptr<Style> object) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::CreateWithoutOpen, ContextErrorCode::CreateInDifferent);
    std::unique_ptr<Style>* slot = record.resource_slots.at_slot(id.slot_map_key);
    if (slot == nullptr) {
        context_error(ContextErrorCode::Internal);
    }
    *slot = std::move(object);
    Style* resource = slot->get();
    if (resource != nullptr && resource->is_element()) {
        auto* element = static_cast<Element*>(resource);
        // The number is the whole key, element bit included, not the bare slot key.
        element->set_id(std::string(element->get_type_name()) + "-" + std::to_string(id.slot_map_key));
        // Gives a new element its first Update at the next pass without anyone asking for it.
        record.pending_updates.push_back(id.slot_map_key);
    }
    return resource;
}

Style* ContextId::create_style() {
    const ResourceId id = create_resource_id(false);
    return add_resource(id, std::make_unique<Style>(id));
}

// References to the resource are dropped first, then its slot is freed, and the object itself is
// destroyed last.
void ContextId::destroy_resource(Style* resource) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::DestroyWithoutOpen, ContextErrorCode::DestroyInDifferent);
    record.root_document.forget_element(resource);
    {
        UiCore& core = ui_core();
        // The autofocus element is read by other threads under this mutex. The lock ends with the
        // inner block, before the destructor runs, so a destructor that destroys further resources
        // can take it again.
        std::lock_guard lock(core.registry_mutex);
        if (record.first_focus == resource) {
            record.first_focus = nullptr;
        }
    }
    const uint32_t key = resource->resource_id().slot_map_key;
    std::unique_ptr<Style>* slot = record.resource_slots.find(key);
    // Comparing the pointer as well as the key catches a resource that belongs to another context
    // but happens to have a key in use here.
    if (slot == nullptr || slot->get() != resource) {
        context_error(ContextErrorCode::DestroyMissing);
    }
    // The object is moved out before it is destroyed, so the slot map is no longer in the middle
    // of an erase if the destructor comes back to it.
    std::optional<std::unique_ptr<Style>> taken = record.resource_slots.erase(key);
    taken.reset();
}

void ContextId::add_wrapper_child(Element* element) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::CreateWithoutOpen, ContextErrorCode::CreateInDifferent);
    record.wrapper_children.push_back(element->resource_id());
}

// Needs the context open on this thread and, except for the root, a slot that is already filled;
// an id whose resource is gone ends the process. Other threads go through a waker instead.
// Duplicates are accepted, as the pass removes them.
void ContextId::queue_update(ResourceId id) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::UpdateWithoutOpen, ContextErrorCode::UpdateInDifferent);
    if (id != record.root_document.resource_id()) {
        std::unique_ptr<Style>* slot = record.resource_slots.find(id.slot_map_key);
        if (slot == nullptr || *slot == nullptr) {
            context_error(ContextErrorCode::UpdateInDifferent);
        }
    }
    record.pending_updates.push_back(id.slot_map_key);
}

// Looks in both the local queue and the woken keys. An element whose Update is being handled right
// now does not count as queued, because the pass has already taken its key out.
bool ContextId::is_update_queued(ResourceId id) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::UpdateWithoutOpen, ContextErrorCode::UpdateInDifferent);
    const auto& local = record.pending_updates;
    if (std::find(local.begin(), local.end(), id.slot_map_key) != local.end()) {
        return true;
    }
    RemoteWakes& remote = *record.remote_wakes;
    std::lock_guard lock(remote.mutex);
    return std::find(remote.keys.begin(), remote.keys.end(), id.slot_map_key) != remote.keys.end();
}

// The waker shares ownership of the wake list rather than pointing at the record, so waking after
// the context is destroyed only adds a key that no pass will read.
UpdateWaker ContextId::make_update_waker(ResourceId id) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::UpdateWithoutOpen, ContextErrorCode::UpdateInDifferent);
    // The slot may still be empty (an element's constructor): a woken key is looked up anyway.
    return UpdateWaker(record.remote_wakes, id.slot_map_key);
}

void UpdateWaker::wake() const {
    // A waker that is not tied to a context does nothing.
    if (wakes_ == nullptr) {
        return;
    }
    std::lock_guard lock(wakes_->mutex);
    // A key already waiting gets one Update anyway.
    if (std::find(wakes_->keys.begin(), wakes_->keys.end(), key_) == wakes_->keys.end()) {
        // Skipping keys already present keeps the list no longer than the number of distinct keys
        // woken, even if the context runs no pass for a long time.
        wakes_->keys.push_back(key_);
    }
    wakes_->any.store(true, std::memory_order_release);
}

// Keeps the element's id, not its pointer: if the element is destroyed before the next pass,
// `process_updates` finds no resource and drops the text.
void ContextId::queue_set_text(Element* element, std::string markup_text) {
    ContextRecord& record =
        require_open(slot_map_key, ContextErrorCode::SetTextWithoutOpen, ContextErrorCode::SetTextInDifferent);
    record.pending_texts.push_back({std::move(markup_text), element->resource_id()});
}

ContextId create_context() {
    // The new context is opened further down on this thread, which would fail with another one
    // open, so this is refused before anything is created.
    if (open_context().record != nullptr) {
        context_error(ContextErrorCode::OpenWhileOpen);
    }
    UiCore& core = ui_core();
    std::lock_guard ui(core.ui_lock);
    markup::ElementDocument* document =
        core.markup_context != nullptr ? core.markup_context->create_document("body") : nullptr;
    uint32_t key = slot_key_none;
    {
        std::unique_lock lock(core.registry_mutex);
        markup::ElementDocument* used = document;
        if (used == nullptr) {
            // Made once and shared by the contexts created without a markup context.
            if (!core.placeholder_document) {
                core.placeholder_document = std::make_unique<markup::ElementDocument>(nullptr, "body");
            }
            used = core.placeholder_document.get();
        }
        key = core.contexts.insert(used);
        if (key == slot_key_none) {
            lock.unlock();
            context_error(ContextErrorCode::Internal);
        }
        ContextRecord& record = *core.contexts.find(key);
        // The first slot of the new record goes to the root. The same id then has two faces:
        // `get_root_element` gives the root document, while looking the id up in the slots gives
        // the wrapper element.
        const uint32_t root = record.resource_slots.insert();
        record.root_document.set_resource_id(ResourceId{root});
        *record.resource_slots.at_slot(root) = std::make_unique<Element>(ResourceId{root}, used);
        // The placeholder is left out of this map: several contexts can share it, so it could not
        // lead back to one of them.
        if (document != nullptr) {
            core.document_contexts[document] = key;
        }
    }
    ContextId id{key};
    // Opening looks the record up under the registry mutex, which is not recursive, so this has to
    // come after the block above. The UI lock is already held here and is simply locked once more.
    id.open();
    if (document != nullptr) {
        // Relative paths in the document resolve against the assets folder; the document carries
        // the UI's style sheet (combined after a sheet of its own, if it has one).
        document->set_source_url(core.asset_folder);
        // The sheet is read at creation only; a document made before `load_style_sheet` runs keeps
        // what it was given.
        if (core.global_style_sheet) {
            if (const auto& own = document->style_sheet_container()) {
                document->set_style_sheet_container(own->combine(*core.global_style_sheet));
            } else {
                document->set_style_sheet_container(core.global_style_sheet);
            }
        }
    }
    id.close();
    if (document != nullptr) {
        document->hide();
    }
    return id;
}

// Returns the id of the context it closed so that the caller can open it again later, or the null
// id when none was open.
ContextId try_close_current_context() {
    OpenContext& state = open_context();
    if (state.record == nullptr) {
        return ContextId::null();
    }
    ContextId id{state.id};
    id.close();
    return id;
}

// Ends the process when nothing is open; `is_context_open_on_this_thread` is the check to make
// first when that is possible.
ContextId get_current_context() {
    OpenContext& state = open_context();
    if (state.record == nullptr) {
        context_error(ContextErrorCode::CurrentWithoutOpen);
    }
    return ContextId{state.id};
}

bool is_context_open_on_this_thread() { return open_context().record != nullptr; }

// The null id also comes back for the placeholder document, which is not registered.
ContextId find_context_of_document(const markup::ElementDocument* document) {
    UiCore& core = ui_core();
    std::lock_guard lock(core.registry_mutex);
    auto it = core.document_contexts.find(document);
    return it == core.document_contexts.end() ? ContextId::null() : ContextId{it->second};
}

void destroy_all_contexts() {
    UiCore& core = ui_core();
    // An open context holds this lock until it is closed, so this waits for other threads to
    // finish with theirs and keeps them from opening one during the teardown.
    std::lock_guard ui(core.ui_lock);
    // Each context is opened in turn below, which would end the process if this thread still had
    // one open.
    try_close_current_context();

    // The ids are collected under the registry mutex, which is released before any owner lock is
    // taken: a thread that has a context open may need the registry meanwhile.
    std::vector<std::pair<uint32_t, ContextRecord*>> live;
    {
        std::lock_guard lock(core.registry_mutex);
        for (uint32_t i = 0; !core.contexts.empty() && i <= core.contexts.highest_index(); ++i) {
            const uint32_t key = core.contexts.key_at(i);
            if (key != slot_key_none) {
                live.emplace_back(key, core.contexts.find(key));
            }
        }
    }
    for (const auto& [key, record] : live) {
        // The placeholder belongs to no markup context and has nothing on screen to hide.
        if (record->markup_document != nullptr && record->markup_document->owning_context() != nullptr) {
            record->markup_document->hide();
        }
    }
    for (const auto& [key, record] : live) {
        ContextId id{key};
        id.open();
        // Teardown goes from owned to unowned: the root's children, then the children of wrappers,
        // then whatever is left in the slots.
        record->root_document.clear_children();
        for (ResourceId child : record->wrapper_children) {
            // Looked up by id, since the element may have been destroyed earlier or along with
            // another one in this loop.
            std::unique_ptr<Style>* slot = record->resource_slots.find(child.slot_map_key);
            if (slot != nullptr && *slot != nullptr) {
                id.destroy_resource(slot->get());
            }
        }
        record->wrapper_children.clear();
        destroy_leftovers(*record, id);
        id.close();
    }

    // Taken only now because `open` and `destroy_resource` lock it themselves. After the reset,
    // ids handed out earlier no longer lead to a record.
    std::lock_guard lock(core.registry_mutex);
    core.contexts.reset();
    core.document_contexts.clear();
}

// The base styles are loaded first and the file is merged into them. A missing or unreadable file
// is not fatal: it logs a warning and leaves the base styles in use.
void load_style_sheet(const std::filesystem::path& path) {
    UiCore& core = ui_core();
    std::lock_guard ui(core.ui_lock);
    auto sheet = std::make_shared<markup::StyleSheetContainer>();
    sheet->load_from_memory(build_base_rcss(), "tavricui base styles");

    std::error_code ec;
    std::ifstream in;
    // On some platforms a directory can be opened as a stream, so it is ruled out first; the
    // stream then stays closed and takes the warning path.
    if (!std::filesystem::is_directory(path, ec)) {
        in.open(path, std::ios::binary);
    }
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An empty file that opens is not an error: it merges as a sheet without rules and gives no
    // warning.
    if (!in.is_open() || in.bad()) {
        platform::log_warning("ui", "[WARN] Could not read the style sheet {}; using the base styles alone",
                              path.string());
    } else {
        markup::StyleSheetContainer file;
        file.load_from_memory(text, path.filename().string());
        sheet->merge(file);
    }
    // Replaced only once the sheet is complete. Documents that already share the previous one keep
    // it alive.
    core.global_style_sheet = std::move(sheet);
}

// Holding this keeps other threads from opening a context, while the holder can still open one,
// since the lock is recursive.
std::recursive_mutex& ui_mutex() { return ui_core().ui_lock; }

// The markup context is borrowed, not owned. It affects only contexts created afterwards; passing
// null makes those use the placeholder document.
void set_markup_context(markup::Context* context, std::string asset_folder) {
    UiCore& core = ui_core();
    std::lock_guard ui(core.ui_lock);
    core.markup_context = context;
    core.asset_folder = std::move(asset_folder);
}

// The lock covers just the read, so a caller that goes on to use the pointer should hold
// `ui_mutex` around both.
markup::Context* get_markup_context() {
    UiCore& core = ui_core();
    std::lock_guard ui(core.ui_lock);
    return core.markup_context;
}

} // namespace tavricui
