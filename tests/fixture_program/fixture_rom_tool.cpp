// fixture-rom PATH: writes the fixture game's ROM image to PATH, for a player's folder or a
// stored ROM (tools/run-fixture.sh).
#include <cstdio>
#include <fstream>

#include "fixture_rom.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fixture-rom PATH\n");
        return 2;
    }
    const std::vector<uint8_t> rom = fixture::make_rom();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "fixture-rom: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
