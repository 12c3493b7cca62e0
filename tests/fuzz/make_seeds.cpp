// Writes the binary seed corpora of the fuzzing harnesses, made with the tests' own writers so that
// each seed is a well-formed input of its format (the text formats' seeds are files beside this
// program, in seeds/). Run by the build:
//
//   fuzz_make_seeds <output folder> <SPIR-V module> ...
//
// makes one folder per harness under the output folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bps_encoder.h"
#include "code_mod_files.h"
#include "display_list_writer.h"
#include "fuzz_support.h"
#include "image_fixtures.h"
#include "low_mip_fixtures.h"
#include "mod_symbol_file.h"
#include "zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path output;

void seed(const std::string& harness, const std::string& name, const Bytes& bytes) {
    fs::create_directories(output / harness);
    fuzz::write_file(output / harness / name, bytes);
}

void put_u32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(uint8_t(value >> (8 * i)));
    }
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void zip_seeds() {
    using zip_fixtures::Member;
    using zip_fixtures::Method;
    const Bytes json = text(R"({"configuration": {"hashVersion": 5}})");
    seed("zip", "stored_and_deflate.zip",
         zip_fixtures::make_zip({{"vexil.json", json, Method::Stored},
                                 {"textures/a.png", Bytes(300, 7), Method::Deflate},
                                 {"dir/", {}, Method::Stored}}));
    seed("zip", "zstandard.zip", zip_fixtures::make_zip({{"mod.json", json, Method::Zstandard}}));
    seed("zip", "zip64.zip", zip_fixtures::make_zip64({{"a", Bytes(40, 1)}, {"b/c", Bytes(8, 2)}}));
    // A Zstandard member of no bytes whose frame (a 2 MiB window, no content size) holds one empty
    // repeated-byte block: its output has no storage.
    const Bytes empty_block_frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x58, 0x03, 0x00, 0x00, 0x5A};
    Bytes empty_member = zip_fixtures::make_zip({{"empty", empty_block_frame, Method::Stored}});
    constexpr uint16_t method_zstandard = 93;
    zip_fixtures::set_method(empty_member, "empty", method_zstandard);
    zip_fixtures::set_crc(empty_member, "empty", 0);
    zip_fixtures::set_uncompressed_size(empty_member, "empty", 0);
    seed("zip", "zstandard_empty_repeated_block.zip", empty_member);
}

void bps_seeds() {
    Bytes source(64);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = uint8_t(i * 7);
    }
    Bytes target = source;
    target[3] = 0xAA;
    target.insert(target.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    Bytes input = {uint8_t(source.size()), 0};
    input.insert(input.end(), source.begin(), source.end());
    const Bytes patch = bps::encode(source, target);
    input.insert(input.end(), patch.begin(), patch.end());
    seed("bps", "grow_and_change.bin", input);
    // The same with the harness's flag to fill in the source's and the patch's checksums, and those
    // two zeroed.
    input[1] = 0x80;
    const size_t footer = input.size() - 12;
    std::fill(input.begin() + std::ptrdiff_t(footer), input.begin() + std::ptrdiff_t(footer + 4), 0);
    std::fill(input.end() - 4, input.end(), 0);
    seed("bps", "checksums_filled_in.bin", input);
}

// The input of the symbol-file and linking harnesses for one code mod.
Bytes symbols_with_image(const code_mod_files::CodeMod& mod) {
    Bytes input = {uint8_t((mod.binary.size() + 15) / 16)};
    Bytes image = mod.binary;
    image.resize(size_t(input[0]) * 16);
    input.insert(input.end(), image.begin(), image.end());
    const Bytes symbols = mod.symbols.serialize();
    input.insert(input.end(), symbols.begin(), symbols.end());
    return input;
}

Bytes symbols_then_binary(const code_mod_files::CodeMod& mod) {
    const Bytes symbols = mod.symbols.serialize();
    Bytes input;
    put_u32(input, uint32_t(symbols.size()));
    input.insert(input.end(), symbols.begin(), symbols.end());
    input.insert(input.end(), mod.binary.begin(), mod.binary.end());
    return input;
}

void code_mod_seeds() {
    using namespace code_mod_files;
    namespace t = n64tavric_test;
    // Two functions (one exported), a data word relocated against the code, an event raised.
    CodeMod plain;
    std::vector<uint32_t> words = return_constant(7);
    for (uint32_t w : return_constant(9)) {
        words.push_back(w);
    }
    plain.add_section(mod_base, be_words(words), 0, {{0, 8}, {8, 8}});
    plain.export_function(0, "seven");
    plain.add_section(mod_base + 0x100, be_words({0x81000008u}));
    plain.symbols.sections[1].relocs.push_back({0, 2, 8, t::local_section_target(0)});
    plain.symbols.events.push_back(plain.symbols.add_string("ev"));
    seed("mod_symbols", "two_sections.bin", symbols_with_image(plain));
    seed("mod_linking", "two_sections.bin", symbols_then_binary(plain));

    // A function that calls the fixture game and a replacement of a game function.
    CodeMod calls;
    calls.add_section(mod_base,
                      be_words({0x27BDFFE8u, 0xAFBF0014u, 0x0C000000u | ((0x80001300u >> 2) & 0x3FFFFFF), 0u,
                                0x8FBF0014u, 0x03E00008u, 0x27BD0018u, 0u}),
                      0, {{0, 32}});
    calls.symbols.replacements.push_back({0, 0x00001000, 0x80000480, 0});
    seed("mod_symbols", "call_and_replace.bin", symbols_with_image(calls));
    seed("mod_linking", "call_and_replace.bin", symbols_then_binary(calls));
}

void texture_seeds() {
    using namespace Vexil::test;
    DDSHeaderFields rgba;
    rgba.width = 4;
    rgba.height = 4;
    rgba.pixelFlags = 0x41; // RGB with alpha
    rgba.bits = 32;
    rgba.masks[0] = 0x000000FF;
    rgba.masks[1] = 0x0000FF00;
    rgba.masks[2] = 0x00FF0000;
    rgba.masks[3] = 0xFF000000;
    seed("dds", "rgba8.dds", makeDDS(rgba, Bytes(64, 0x80)));
    DDSHeaderFields bc1;
    bc1.width = 8;
    bc1.height = 8;
    bc1.mipCount = 2;
    bc1.pixelFlags = 0x4; // four-character code
    bc1.fourCC = fourCC("DXT1");
    seed("dds", "bc1_two_mips.dds", makeDDS(bc1, Bytes(32 + 8, 0x55)));
    DDSHeaderFields dx10;
    dx10.width = 4;
    dx10.height = 2;
    dx10.pixelFlags = 0x4;
    dx10.fourCC = fourCC("DX10");
    dx10.dx10 = true;
    dx10.dxgiFormat = 28; // R8G8B8A8_UNORM
    seed("dds", "dx10_rgba8.dds", makeDDS(dx10, Bytes(32, 0x11)));

    Bytes cache;
    appendLowMipRecord(cache, rgbaRecord("a.png"), 1);
    appendLowMipRecord(cache, rgbaRecord("dir\\b.dds", 0), 2);
    seed("low_mip_cache", "two_records.bin", cache);
}

void display_list_seeds() {
    using Vexil::test::DisplayListWriter;
    using Vexil::test::Layout;
    // Written where the harness puts the list, then copied out with the mode byte first.
    constexpr uint32_t list = 0x100000;
    Bytes memory(list + 0x1000, 0);
    const auto take = [&](uint8_t mode, uint32_t end) {
        Bytes input = {mode};
        input.insert(input.end(), memory.begin() + list, memory.begin() + end);
        std::fill(memory.begin() + list, memory.end(), 0);
        return input;
    };
    // F3DEX2 (mode 5): a vertex load from the list's own tail, two triangles, a fill and the end.
    DisplayListWriter f3dex2(memory.data(), list, Layout::F3DEX2);
    f3dex2.colorImage(0, 2, 320, 0x200000)
        .scissor(0, 0, 0, 320 << 2, 240 << 2)
        .geometryMode(0, 0x200405)
        .vertices(list + 0x800, 4, 0)
        .triangle(0, 1, 2)
        .triangles(0, 1, 2, 2, 1, 3)
        .rdpOtherMode(0x00300000, 0)
        .fillColor(0xF801F801)
        .fillRectangle(0, 0, 100 << 2, 100 << 2)
        .call(list + 0x400)
        .fullSync()
        .end();
    DisplayListWriter(memory.data(), list + 0x400, Layout::F3DEX2).fillRectangle(4, 4, 40, 40).end();
    seed("display_list", "f3dex2.bin", take(5, list + 0x900));
    // F3D (mode 0): the same shape in the older layout.
    DisplayListWriter f3d(memory.data(), list, Layout::F3D);
    f3d.colorImage(0, 2, 320, 0x200000)
        .vertices(list + 0x800, 3, 0)
        .triangle(0, 1, 2)
        .textureRectangle(0, 0, 64 << 2, 64 << 2, 0, 0, 0, 1 << 10, 1 << 10)
        .fullSync()
        .end();
    seed("display_list", "f3d.bin", take(0, list + 0x900));
    // A raw RDP list (mode 0xFF).
    DisplayListWriter raw(memory.data(), list, Layout::F3DEX2);
    raw.colorImage(0, 2, 320, 0x200000).rdpOtherMode(0x00300000, 0).fillColor(0x07C107C1).fillRectangle(0, 0, 64, 64);
    seed("display_list", "raw_rdp.bin", take(0xFF, list + 32));
}

void mips_seeds() {
    using code_mod_files::be_words;
    // A leaf, a frame with a call, and a jump through a table of two cases.
    seed("mips_decoder", "leaf.bin", be_words({0x03E00008u, 0x24020007u}));
    seed("mips_decoder", "frame_and_call.bin",
         be_words({0x27BDFFE8u, 0xAFBF0014u, 0x0C100010u, 0x00000000u, 0x8FBF0014u, 0x03E00008u, 0x27BD0018u}));
    seed("mips_decoder", "jump_table.bin",
         be_words({0x2C810002u, 0x10200008u, 0x00000000u, 0x3C018040u, 0x00041080u, 0x00220821u, 0x8C220040u,
                   0x00400008u, 0x00000000u, 0x03E00008u, 0x24020001u, 0x03E00008u, 0x24020002u, 0x44802000u,
                   0x46000005u, 0x03E00008u}));
}

void spirv_seeds(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        const Bytes module((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (module.empty()) {
            std::fprintf(stderr, "fuzz_make_seeds: cannot read %s\n", argv[i]);
            std::exit(1);
        }
        Bytes plain = {0};
        plain.insert(plain.end(), module.begin(), module.end());
        seed("spirv", fs::path(argv[i]).filename().string(), plain);
        // One specialisation constant: id 0 set to 1.
        Bytes specialised = {1};
        put_u32(specialised, 0);
        put_u32(specialised, 1);
        specialised.insert(specialised.end(), module.begin(), module.end());
        seed("spirv", fs::path(argv[i]).stem().string() + "_spec0.spv", specialised);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <output folder> <SPIR-V module> ...\n");
        return 2;
    }
    output = argv[1];
    fs::remove_all(output);
    zip_seeds();
    bps_seeds();
    code_mod_seeds();
    texture_seeds();
    display_list_seeds();
    mips_seeds();
    spirv_seeds(argc, argv);
    return 0;
}
