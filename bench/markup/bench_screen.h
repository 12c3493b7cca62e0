/*
 * Builds a ready-made document in one constructor call, so that benchmarks share the same starting
 * state. The markup is generated as a string, parsed into a document created by the screen's own
 * context, and styled by a sheet loaded from memory. Showing it is optional and comes last.
 */
#pragma once
// The screen-like document the markup benchmarks draw: 400 option rows of 5 elements each
// (row, label, its text, value, its text), 2,000 elements at 1920 x 1080, with its style sheet.
// The UI renderer's benchmark draws the same screen.

#include <memory>
#include <string>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/style_sheet.h"

namespace markup_bench {

// Hovering a row also recolours its value through the last rule, so one state change reaches a
// descendant too.
inline const char* const sheet_text =
    "body { width: 100%; height: 100%; font-size: 20dp; line-height: 24dp; }\n"
    "div { display: block; }\n"
    ".page { display: flex; flex-direction: column; height: 100%; overflow-y: auto; padding: 16dp; }\n"
    ".row { display: flex; flex-direction: row; align-items: center; justify-content: space-between;"
    " height: 56dp; margin: 4dp 0; padding: 0 12dp; border-width: 1dp; border-radius: 8dp; }\n"
    ".row:hover { background-color: #ffffff20; }\n"
    ".row:focus { border-color: #ffffffff; }\n"
    ".label { flex: 1 1 auto; }\n"
    ".value { width: 120dp; text-align: right; }\n"
    ".page .row:hover .value { color: #ff0000; }\n";

inline std::string document_markup() {
    std::string body = "<div class=\"page\">";
    // Ids run from r0 to r399; the restyle and relayout benchmarks look up r200, so the loop must
    // go past 200.
    for (int i = 0; i < 400; ++i)
        body += "<div class=\"row\" id=\"r" + std::to_string(i) + "\"><div class=\"label\">Option number " +
                std::to_string(i) + "</div><div class=\"value\">On</div></div>";
    return body + "</div>";
}

inline const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Screen {
    markup::Context context;
    markup::ElementDocument* document;
    explicit Screen(std::shared_ptr<markup::TextMetrics> metrics = nullptr, bool shown = true)
        : context("bench", {1920, 1080}, std::move(metrics)) {
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(sheet_text, "bench");
        // At ratio 1, a dp is one pixel: a 56dp row height means 56 px.
        context.set_density_independent_pixel_ratio(1.0f);
        document = context.create_document();
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(document_markup());
        // Passing false leaves this call to the caller, which can then time it alone.
        if (shown) document->show(markup::FocusFlag::None);
    }
};

} // namespace markup_bench
