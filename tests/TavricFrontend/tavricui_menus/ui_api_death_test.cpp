// Failed checks of the mod UI exports: the error box text on standard output, the fatal exit with
// status 1 naming the export (or the context error) on standard error.
#include <functional>
#include <string>

#include "stdout_capture.h"
#include "ui_api_fixture.h"

namespace {

using namespace ui_api_test;
using tavricui::ContextId;

// Runs each misuse of an export in a child process and checks the exit status, the whole standard
// error line and the exact error box text. The fixture creates a context but does not open it, so
// each case decides through open() whether one is open. expect_failure does the checking, and two
// wrappers supply the file name and message form for export checks and for context errors. Tables
// hold the element, navigation and texture checks; the id rules and the guest memory bounds are
// written out one by one.
constexpr uint32_t none = 0xFFFFFFFFu;
// Stands for the root element of the open context, so using it in a style setter with no context
// open is an error of its own.
constexpr uint32_t root = 0xFFFFFFFEu;

class ModUiExportDeath : public ApiFixture {
public:
    void SetUp() override {
        ApiFixture::SetUp();
        context = ContextId{call_v0("tavricui_create_context", {})};
    }
    void TearDown() override {
        // open() is called only inside misuse lambdas, which run in the child, so the parent
        // process itself opens no context.
        tavricui::try_close_current_context();
        ApiFixture::TearDown();
    }

    void open() { call("tavricui_open_context", {context.slot_map_key}); }
    // Gives an id that exists but is not an element. Together with `none`, which is not found at
    // all, it covers both halves of the "non-element or element not found" messages.
    uint32_t new_style() { return call_v0("tavricui_create_style", {context.slot_map_key}); }
    uint32_t new_element(uint32_t parent = root) {
        return call_v0("tavricui_create_element", {context.slot_map_key, parent});
    }
    // Each call writes to the same address, so only the latest string is valid.
    uint32_t text(const std::string& value) { return put_string(scratch + 0x400, value); }

    // The failing statement runs in the death test's child; `function` and `file` are what the
    // exit line names.
    void expect_failure(const std::function<void()>& misuse, const std::string& function, const std::string& file,
                        const std::string& message) {
        // The counter keeps the capture files of one test apart: the second check of
        // IdRulesFailWithContextErrors uses a name ending in IdRulesFailWithContextErrors_2. The
        // path is built before the child starts, so child and parent agree on it.
        const auto path = test_support::stdout_capture_path(
            std::string("ui_api_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(++count_));
        // The redirect comes first inside the child, so the error text lands in the file and the
        // parent's own output is untouched. The pattern is anchored at both ends. `function` and
        // `file` go into it unescaped and must hold no regex characters, while the source line
        // number is left open so that edits to the exports do not break the tests.
        EXPECT_EXIT(
            {
                test_support::redirect_stdout(path);
                misuse();
            },
            ::testing::ExitedWithCode(1),
            "^Exiting with exit status '1'\\. Function " + function + ", at file " + file + ":[0-9]+\n$");
        // Read only after the child has ended. The comparison is exact, so extra output from the
        // child fails it too.
        EXPECT_EQ(test_support::read_and_remove(path), "[ERROR] " + message + "\n");
    }
    void expect_export_failure(const std::function<void()>& misuse, const std::string& function,
                               const std::string& message) {
        expect_failure(misuse, function, "ui_api", message);
    }
    void expect_context_error(const std::function<void()>& misuse, const std::string& text) {
        // Adds the prefix and the closing full stop, so callers pass the bare text without one.
        // The function name is the same for all context errors; only the text tells them apart.
        expect_failure(misuse, "context_error", "lib/TavricFrontend/tavricui/src/core/ui_context",
                       "Fatal error in mod - " + text + ".");
    }

    ContextId context;
    int count_ = 0;
};

// The lambda gets the fixture as an argument, so table entries capture nothing; the members they
// use must stay public.
struct FailureCase {
    const char* function;
    std::function<void(ModUiExportDeath&)> misuse;
    const char* message;
};

TEST_F(ModUiExportDeath, EveryExportCheckHasItsOwnMessage) {
    const FailureCase cases[] = {
        {"tavricui_destroy_element",
         [](ModUiExportDeath& f) {
             f.open();
             const uint32_t style = f.new_style();
             // The child is a real element, so the failure can only come from the parent argument.
             f.call("tavricui_destroy_element", {style, f.new_element()});
         },
         "Fatal error in mod - attempted to remove child from non-element or element not found in context"},
        {"tavricui_destroy_element",
         [](ModUiExportDeath& f) {
             f.open();
             const uint32_t parent = f.new_element();
             // Builds a chain of three. The parent passed below is a real element and an ancestor,
             // but not the direct parent, which is what the check demands.
             const uint32_t grandchild = f.new_element(f.new_element(parent));
             f.call("tavricui_destroy_element", {parent, grandchild});
         },
         "Fatal error in mod - attempted to remove child from wrong parent"},
        {"tavricui_set_text",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_text", {f.new_style(), f.text("x")});
         },
         "Fatal error in mod - attempted to set text of non-element or element not found in context"},
        {"tavricui_get_input_value_u32",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_get_input_value_u32", {f.new_style()});
         },
         "Fatal error in mod - attempted to get value of non-element or element not found in context"},
        {"tavricui_get_input_value_float",
         [](ModUiExportDeath& f) {
             f.open();
             // This case uses an id that is not found, where the u32 getter above uses one of the
             // wrong kind; both must give the same message.
             f.call("tavricui_get_input_value_float", {none});
         },
         "Fatal error in mod - attempted to get value of non-element or element not found in context"},
        {"tavricui_get_input_text",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_get_input_text", {f.new_style()});
         },
         "Fatal error in mod - attempted to get input text of non-element or element not found in context"},
        {"tavricui_set_input_value_u32",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_input_value_u32", {f.new_style(), 1u});
         },
         "Fatal error in mod - attempted to set value of non-element or element not found in context"},
        {"tavricui_set_input_value_float",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_input_value_float", {none, 0u});
         },
         "Fatal error in mod - attempted to set value of non-element or element not found in context"},
        {"tavricui_set_input_text",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_input_text", {f.new_style(), f.text("x")});
         },
         "Fatal error in mod - attempted to set input text of non-element or element not found in context"},
        // Without a context the element argument is never looked at, so even a style id that would
        // otherwise fail as a non-element gives the context message.
        {"tavricui_register_callback",
         [](ModUiExportDeath& f) {
             f.call("tavricui_register_callback", {none, 0x80001000u, 7u});
         },
         "Fatal error in mod - attempted to register callback with no active context"},
        {"tavricui_register_callback",
         [](ModUiExportDeath& f) {
             f.open();
             // The callback address is never called, because the element check ends the process
             // first.
             f.call("tavricui_register_callback", {f.new_style(), 0x80001000u, 7u});
         },
         "Fatal error in mod - attempted to register callback on non-element or element not found in context"},
        {"tavricui_set_nav_auto",
         [](ModUiExportDeath& f) {
             // In a style setter, `root` with no context open gives a context error. The
             // navigation exports have their own message for this, so they must test for an open
             // context before they resolve the id.
             f.call("tavricui_set_nav_auto", {root, 0u});
         },
         "Fatal error in mod - attempted to set element navigation with no active context"},
        {"tavricui_set_nav_none",
         [](ModUiExportDeath& f) {
             f.call("tavricui_set_nav_none", {root, 0u});
         },
         "Fatal error in mod - attempted to set element navigation with no active context"},
        {"tavricui_set_nav",
         [](ModUiExportDeath& f) {
             f.call("tavricui_set_nav", {root, 0u, root});
         },
         "Fatal error in mod - attempted to set element navigation with no active context"},
        {"tavricui_set_nav_auto",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_nav_auto", {f.new_style(), 1u});
         },
         "Fatal error in mod - attempted to set navigation on non-element or element not found in context"},
        {"tavricui_set_nav_none",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_nav_none", {none, 1u});
         },
         "Fatal error in mod - attempted to set navigation on non-element or element not found in context"},
        {"tavricui_set_nav",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_nav", {f.new_style(), 1u, root});
         },
         "Fatal error in mod - attempted to set navigation on non-element or element not found in context"},
        {"tavricui_set_nav",
         [](ModUiExportDeath& f) {
             f.open();
             // The first element is valid, so the check gets as far as the target, which has a
             // message of its own.
             f.call("tavricui_set_nav", {f.new_element(), 1u, f.new_style()});
         },
         "Fatal error in mod - attempted to set element navigation to non-element or target element not found in "
         "context"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Every case runs in its own child, so contexts opened and elements created by one case do
        // not reach the next.
        expect_export_failure([&] { c.misuse(*this); }, c.function, c.message);
    }
}

TEST_F(ModUiExportDeath, TextureChecksReportFromTheImagesFile) {
    const FailureCase cases[] = {
        {"tavricui_set_imageview_texture",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_imageview_texture", {none, 0u});
         },
         "Fatal error in mod - attempted to set texture of non-element"},
        {"tavricui_set_imageview_texture",
         [](ModUiExportDeath& f) {
             f.open();
             f.call("tavricui_set_imageview_texture", {f.new_style(), 0u});
         },
         "Fatal error in mod - attempted to set texture of non-element"},
        {"release_texture", [](ModUiExportDeath& f) { f.call("tavricui_destroy_texture", {12345u}); },
         "Fatal error in mod - attempted to destroy texture that doesn't exist!"},
        {"release_texture",
         [](ModUiExportDeath& f) {
             // The first destroy succeeds and the second must fail, so an id stops being valid
             // once its texture is destroyed. The exit line names release_texture, not the export
             // that was called.
             const uint32_t id = f.call_v0("tavricui_create_texture_rgba32", {scratch, 1u, 1u});
             f.call("tavricui_destroy_texture", {id});
             f.call("tavricui_destroy_texture", {id});
         },
         "Fatal error in mod - attempted to destroy texture that doesn't exist!"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.function);
        expect_failure([&] { c.misuse(*this); }, c.function, "ui_api_images", c.message);
    }
}

TEST_F(ModUiExportDeath, IdRulesFailWithContextErrors) {
    // A style setter looks -1 up like any id.
    expect_context_error(
        [&] {
            open();
            call("tavricui_set_opacity", {none, float_bits(1.0f)});
        },
        "Failed to get a UI resource from the current open UI context");
    // -2 needs an open context.
    expect_context_error(
        [&] {
            call("tavricui_set_opacity", {root, float_bits(1.0f)});
        },
        "Attempted to get the current UI context with no UI context open");
    // A creation in a context other than the open one.
    expect_context_error(
        [&] {
            // Both contexts exist, but open() opens the fixture's one. The error concerns the
            // context and not the parent, although `none` is passed as the parent.
            const ContextId other{call_v0("tavricui_create_context", {})};
            open();
            call("tavricui_create_element", {other.slot_map_key, none});
        },
        "Attempted to create a UI resource in a different UI context than the one that's open");
    // The destroy parent looks -1 up.
    expect_context_error(
        [&] {
            open();
            // A style id as parent gets the export's own message in the table above; an id that
            // cannot be found fails earlier, in the lookup itself.
            call("tavricui_destroy_element", {none, new_element()});
        },
        "Failed to get a UI resource from the current open UI context");
    // set_text fails with its own message on -1, with or without an open context.
    expect_export_failure(
        [&] {
            // Unlike the setter and the destroy call above, this export turns a failed lookup into
            // its own message.
            call("tavricui_set_text", {none, text("x")});
        },
        "tavricui_set_text",
        "Fatal error in mod - attempted to set text of non-element or element not found in context");
}

TEST_F(ModUiExportDeath, GuestDataOutsideGameMemoryIsRefused) {
    const std::string outside = "Fatal error in mod - attempted to read a guest argument outside game memory";
    // A string at 0 (2 GiB into the reservation, past committed memory).
    expect_export_failure(
        [&] {
            open();
            call("tavricui_create_label", {context.slot_map_key, root, 0u, 0u});
        },
        "tavricui_create_label", outside);
    // A string that runs to the end of committed memory without a zero byte.
    expect_export_failure(
        [&] {
            open();
            const uint32_t input = call_v0("tavricui_create_textinput", {context.slot_map_key, root});
            // Fills the last 64 bytes with letters, so the search for the zero byte must stop at
            // memory_end. The input element is valid, which lets the call get as far as reading
            // the string.
            const uint32_t start = memory_end - 64;
            put_bytes(start, std::vector<uint8_t>(64, 'a'));
            call("tavricui_set_input_text", {input, start});
        },
        "tavricui_set_input_text", outside);
    // A colour whose last two bytes lie past the end.
    expect_export_failure(
        [&] {
            open();
            // The first byte of the colour is still inside, so checking the start address alone
            // would not catch this; the whole four-byte range has to be checked.
            call("tavricui_set_color", {root, 0x9FFFFFFEu});
        },
        "tavricui_set_color", outside);
    // A list word outside.
    expect_export_failure(
        [&] {
            open();
            // The list address lies 16 bytes below 0x80000000, so this covers the lower side of
            // game memory where the other cases cover the end.
            call("tavricui_create_labelradio", {context.slot_map_key, root, 0x7FFFFFF0u, 2u});
        },
        "tavricui_create_labelradio", outside);
    // Stack arguments outside.
    expect_export_failure(
        [&] {
            // Does not use call(), which would set the stack pointer to stack_top.
            CpuContext ctx;
            tavric_init_context(&ctx);
            // Stack arguments start at sp + 16, which is exactly memory_end here, so the first one
            // is already outside.
            tavric::host_call::set_stack_pointer(&ctx, memory_end - 16);
            tavric::overlays::find_base_export("tavricui_create_slider")(rdram, &ctx);
        },
        "tavricui_create_slider", outside);
    // Pixel sizes whose byte count wraps in 32 bits, or simply runs past the end.
    expect_failure(
        [&] {
            // At four bytes a pixel this is 2^34 bytes. The pixel count alone is 2^32, which is 0
            // in 32 bits, so a wrapped size would look like an empty read.
            call("tavricui_create_texture_rgba32", {scratch, 65536u, 65536u});
        },
        "tavricui_create_texture_rgba32", "ui_api_images", outside);
    expect_failure(
        [&] {
            // Here the pixel count 0x40000000 still fits in 32 bits and only the multiplication by
            // four wraps, to 0.
            call("tavricui_create_texture_rgba32", {scratch, 1u, 0x40000000u});
        },
        "tavricui_create_texture_rgba32", "ui_api_images", outside);
    expect_failure(
        [&] {
            // Nine bytes from eight before the end: one byte too many, the smallest overrun.
            call("tavricui_create_texture_image_bytes", {memory_end - 8, 9u});
        },
        "tavricui_create_texture_image_bytes", "ui_api_images", outside);
}

} // namespace
