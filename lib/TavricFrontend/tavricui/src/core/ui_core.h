#pragma once
// The UI framework's own state: the context registry, the UI lock, the markup context it builds in,
// the style sheet new documents receive, and the mod callback queue. One object for the process,
// made on first use and never destroyed (contexts are torn down by destroy_all_contexts; no static
// destructor may touch markup documents after their markup context is gone).

#include <concurrentqueue.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "markup/document.h"
#include "markup/style_sheet.h"
#include "tavricui/core/document.h"
#include "tavricui/core/events.h"
#include "tavricui/core/slot_map.h"
#include "tavricui/core/ui_context.h"

namespace tavricui {

struct PendingText {
    std::string markup;
    ResourceId element;
};

// Updates asked for from any thread (UpdateWaker): the keys wait here under a lock of their own,
// taken after every other lock, until the context's next process_updates moves them into its pass.
// `any` lets a frame with nothing woken skip the lock.
struct RemoteWakes {
    std::mutex mutex;
    std::vector<uint32_t> keys;    // mutex
    std::atomic<bool> any = false; // set under mutex; cleared under mutex by the drain
};

// One context. Everything but the capture flags and the autofocus element is used only by the
// thread that holds `owner_lock`.
struct ContextRecord {
    explicit ContextRecord(markup::ElementDocument* document);

    std::mutex owner_lock;
    SlotMap<std::unique_ptr<Style>> resource_slots;
    markup::ElementDocument* markup_document;
    Document root_document;
    Element* first_focus = nullptr; // registry mutex
    // Elements whose parent is a wrapper, which never destroys its children; destroyed with the
    // context. Kept by id, so one destroyed meanwhile is only skipped.
    std::vector<ResourceId> wrapper_children;
    // Keys of elements that get an Update at the next pass; a key queued twice gets one. A vector
    // (deduplicated when drained) and a spare buffer, so a steady frame allocates nothing.
    std::vector<uint32_t> pending_updates;
    std::vector<uint32_t> spare_updates;
    std::vector<PendingText> pending_texts;
    // Shared with the wakers handed out, which may outlive the context.
    std::shared_ptr<RemoteWakes> remote_wakes = std::make_shared<RemoteWakes>();
    bool captures_input = true; // registry mutex
    bool captures_mouse = true; // registry mutex
};

struct UiCore {
    // The UI lock; before any context's owner lock.
    std::recursive_mutex ui_lock;

    std::mutex registry_mutex;
    SlotMap<ContextRecord> contexts;                                                // registry_mutex
    std::unordered_map<const markup::ElementDocument*, uint32_t> document_contexts; // registry_mutex
    // Stands in for the document of contexts made while no markup context is set.
    std::unique_ptr<markup::ElementDocument> placeholder_document; // registry_mutex

    markup::Context* markup_context = nullptr;                             // ui_lock
    std::string asset_folder;                                              // ui_lock
    std::shared_ptr<const markup::StyleSheetContainer> global_style_sheet; // ui_lock
    std::optional<std::string> base_rcss;                                  // UI thread

    moodycamel::ConcurrentQueue<QueuedCallback> callbacks;
};

UiCore& ui_core();

// The calling thread's open context.
struct OpenContext {
    ContextRecord* record = nullptr;
    uint32_t id = slot_key_none;
};
OpenContext& open_context();

} // namespace tavricui
