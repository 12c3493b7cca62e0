// A markup document: the input parsed as the body's markup under a small style sheet, then styled,
// laid out and drawn by the software render interface at 160 x 120.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/property.h"
#include "markup/software_render_interface.h"
#include "markup/style_sheet.h"

namespace {

constexpr std::string_view sheet_text = R"(
body { display: block; width: 100%; height: 100%; font-size: 12px; }
div, p { display: block; padding: 2px; margin: 1px; }
.row { display: flex; flex-direction: row; }
.wrap { flex-wrap: wrap; overflow: auto; }
span { color: #ff8000; }
#abs { position: absolute; left: 10%; top: 5px; }
input, select { display: inline-block; width: 50px; }
)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static markup::SoftwareRenderInterface render(160, 120);
    {
        markup::Context context("fuzz", {160, 120});
        context.set_render_interface(&render);
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(sheet_text, "fuzz.rcss");
        markup::ElementDocument* document = context.create_document();
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(std::string_view(reinterpret_cast<const char*>(data), size));
        document->show(markup::FocusFlag::None);
        context.update();
        context.render();
    }
    markup::reset_parsers();
    return 0;
}
