// markup-dump: loads a document (inner markup of the body) and a style sheet and prints the
// border box of every element, so a maintainer can see what the engine makes of them; with
// --png it also draws the document with the software render interface.
//
//   markup-dump DOCUMENT STYLESHEET [--size WxH] [--dp RATIO] [--font FILE]... [--png OUT]
//
// Images and icons named by "src" attributes are read from the document's folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "markup/context.h"
#include "markup/font_engine.h"
#include "markup/software_render_interface.h"
#include "markup/style_sheet.h"

namespace {

void print_tree(const markup::Element& e, int depth) {
    const markup::Vector2f at = e.absolute_offset();
    std::string name = e.text() ? "#text" : e.tag();
    if (!e.id().empty()) name += "#" + e.id();
    for (const auto& c : e.classes()) name += "." + c;
    if (e.box().laid_out)
        std::printf("%*s%s  x=%g y=%g w=%g h=%g\n", depth * 2, "", name.c_str(), static_cast<double>(at.x),
                    static_cast<double>(at.y), static_cast<double>(e.box().size.x),
                    static_cast<double>(e.box().size.y));
    else
        std::printf("%*s%s  (no box)\n", depth * 2, "", name.c_str());
    for (const auto& c : e.children()) print_tree(*c, depth + 1);
}

int usage() {
    std::fprintf(stderr,
                 "usage: markup-dump DOCUMENT STYLESHEET [--size WxH] [--dp RATIO] [--font FILE]... [--png OUT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    int width = 1920, height = 1080;
    float dp = 1.0f;
    std::vector<std::string> fonts;
    std::string png;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 || width > 8192 ||
                height > 8192)
                return usage();
        } else if (arg == "--dp" && i + 1 < argc) {
            dp = std::strtof(argv[++i], nullptr);
            if (!(dp > 0.0f)) return usage();
        } else if (arg == "--font" && i + 1 < argc) {
            fonts.emplace_back(argv[++i]);
        } else if (arg == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else {
            return usage();
        }
    }
    std::ifstream doc_file(argv[1], std::ios::binary);
    if (!doc_file) {
        std::fprintf(stderr, "markup-dump: cannot read '%s'\n", argv[1]);
        return 1;
    }
    std::stringstream doc_text;
    doc_text << doc_file.rdbuf();

    auto sheet = std::make_shared<markup::StyleSheetContainer>();
    if (!sheet->load_from_file(argv[2])) return 1;

    auto font_engine = std::make_shared<markup::FontEngine>();
    for (const auto& f : fonts)
        if (!font_engine->load_face(f, false)) return 1;
    markup::SoftwareRenderInterface canvas(width, height);
    canvas.set_image_root(std::filesystem::absolute(argv[1]).parent_path());

    markup::Context context("dump", {width, height}, fonts.empty() ? nullptr : font_engine);
    if (!fonts.empty()) context.set_font_engine(font_engine.get());
    context.set_render_interface(&canvas);
    context.set_density_independent_pixel_ratio(dp);
    markup::ElementDocument* doc = context.create_document();
    doc->set_source_url(std::filesystem::absolute(argv[1]).string());
    doc->set_style_sheet_container(sheet);
    doc->set_inner_markup(doc_text.str());
    doc->show(markup::FocusFlag::None);
    context.update();
    print_tree(*doc, 0);
    if (!png.empty()) {
        context.render();
        if (!canvas.write_png(png)) return 1;
    }
    return 0;
}
