// Build-time check: every built-in module must be readable by the SPIR-V specialiser, so a module it
// cannot parse fails the build instead of a player's frame.
//
//   vexil_spirv_parse_check <module.spv> ...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "vexil/spirv_variant.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <module.spv> ...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::ifstream file(argv[i], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "%s: unable to read the module.\n", argv[i]);
            status = 1;
            continue;
        }
        // The parser reads 32-bit words, so the bytes go into word storage.
        std::vector<uint32_t> words((bytes.size() + 3) / 4);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(words.data()));
        Vexil::SpirvSpecializer specializer;
        if (!specializer.parse(words.data(), bytes.size())) {
            std::fprintf(stderr, "%s: the SPIR-V specialiser cannot read this module.\n", argv[i]);
            status = 1;
        }
    }
    return status;
}
