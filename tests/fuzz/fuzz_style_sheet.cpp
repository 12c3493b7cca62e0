// A style sheet: the input parsed as a sheet, then applied to a small document of several kinds
// of element, styled, laid out and drawn by the software render interface at 160 x 120.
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

constexpr std::string_view body = R"(<div id="a" class="row wrap"><p class="x">Text <span>inner</span></p>)"
                                  R"(<div id="abs" class="y">a<br/>b</div><input type="text" value="v"/></div>)"
                                  R"(<div class="x y"><div><div>deep</div></div></div>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static markup::SoftwareRenderInterface render(160, 120);
    {
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.rcss");
        markup::Context context("fuzz", {160, 120});
        context.set_render_interface(&render);
        markup::ElementDocument* document = context.create_document();
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(body);
        document->show(markup::FocusFlag::None);
        context.update();
        context.render();
    }
    markup::reset_parsers();
    return 0;
}
