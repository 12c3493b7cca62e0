#pragma once
// Modals: a full-window dialog in a context of its own (a dimmed overlay, a centred box with a
// header and a body) and a footer of button prompts that shows, for each menu action the modal
// answers, its label and the glyphs of the bindings of its game input in player 0's profile. The
// tabbed modal adds a tab strip in the header and builds the body lazily from the selected tab's
// callbacks, asking the tab whether it may be left. Showing and hiding go through the shown stack.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavricui/core/document.h"
#include "tavricui/core/element.h"
#include "tavricui/core/ui_host.h"
#include "tavricui/elements/config_page.h"
#include "tavricui/elements/containers.h"
#include "tavricui/elements/tabs.h"

namespace tavricui {

enum class ModalType : uint32_t { Normal = 0 };

enum class TabCloseContext : uint32_t { TabSwitch = 0, ModalClose = 1 };

struct TabContext {
    virtual ~TabContext() = default;
    std::string label;
    std::string id;
    std::function<void(ContextId, Element*)> create_contents;
    std::function<bool(TabCloseContext)> can_close; // empty: the tab may always be left
    std::function<void(TabCloseContext)> on_close;
};

class ModalOverlay : public Element {
public:
    ModalOverlay(ResourceId id, Element* parent);
    ~ModalOverlay() override;
    // The overlay takes the pointer from what lies under it and answers nothing itself.
    void process_event(const Event&) override {}
    std::string_view get_type_name() const override { return "ModalOverlay"; }
    Element* modal() const { return modal_; }

private:
    Element* modal_ = nullptr;
};

class Modal : public Element {
public:
    Modal(ResourceId id, Document* parent, ContextId context, ModalType type);
    ~Modal() override;

    // Makes a new context holding a new modal in its root. Needs no open context on the caller.
    static Modal* create(ModalType type);

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Modal"; }
    virtual void open();
    // True when the modal closed.
    virtual bool close();

    // Inserts or replaces; an empty label answers the action without a prompt. Rebuilds the footer.
    void set_menu_action_callback(MenuAction action, std::function<void()> callback, std::string label);
    void set_on_close_callback(std::function<void()> callback);
    void update_footer();
    // A modal stacked over another: its box gets the modal colour without transparency, so
    // nothing of the modal beneath shows through it. The modal's context open.
    void set_opaque();
    Element* box() const { return box_; }

    bool is_open() const { return is_open_; }
    ContextId context() const { return context_; }
    Element* body() const { return body_; }
    Element* footer() const { return footer_; }
    ConfigHeaderFooter* header() const { return header_; }

protected:
    struct ActionEntry {
        std::function<void()> callback;
        std::string label;
    };
    // The device and profile whose bindings the footer shows, as the host answers them.
    static PromptSource footer_source(const UiHost& host);
    // Whether the footer names the tab actions' keys even when they are menu function keys.
    virtual bool shows_tab_keys() const { return false; }

    bool is_open_ = false;
    Element* box_ = nullptr;
    ConfigHeaderFooter* header_ = nullptr;
    ModalOverlay* overlay_ = nullptr;
    Element* body_ = nullptr;
    Element* footer_ = nullptr;
    ModalType type_ = ModalType::Normal;
    std::function<void()> on_close_;
    std::unordered_map<MenuAction, ActionEntry> menu_actions_;
    PromptSource footer_source_;
    ContextId context_;
};

class TabbedModal : public Modal {
public:
    TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type);
    ~TabbedModal() override;

    static TabbedModal* create(ModalType type);

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TabbedModal"; }
    void open() override;
    bool close() override;

    void add_tab(std::string label, std::string id, std::function<void(ContextId, Element*)> create_contents,
                 std::function<bool(TabCloseContext)> can_close, std::function<void(TabCloseContext)> on_close);
    void initialize_tab(const TabContext& tab);
    void set_selected_tab(int index);
    void set_selected_tab(const std::string& id);
    void set_tab_visible(const std::string& id, bool visible);
    // Asks the current tab whether it may be left and runs its close callback, as a tab switch
    // (context TabSwitch) or the modal's close (ModalClose) does; false when the tab refused.
    // The tab stays current either way.
    bool leave_current_tab(TabCloseContext context);

    TabSet* tab_set() const { return tab_set_; }
    int32_t current_tab() const { return current_tab_; }
    int32_t built_tab() const { return built_tab_; }

protected:
    bool shows_tab_keys() const override { return tab_set_ != nullptr; }

private:
    void switch_tab(int index);
    void step_tab(int step);
    int index_of(const std::string& id) const;

    std::vector<TabContext> tabs_;
    TabSet* tab_set_ = nullptr;
    int32_t built_tab_ = -1;
    int32_t current_tab_ = -1;
};

} // namespace tavricui
