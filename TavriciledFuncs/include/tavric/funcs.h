#pragma once
// What the translated game provides to the program.

// Hands the game's section and function tables to the runtime. Called once by the program
// entry before the runtime starts.
void register_section_tables();

#include <cstdint>

// The XXH3-64 digest of the ROM image the translation was generated from: the one image the
// program accepts. 0 when no translation is built in, so that no ROM is accepted without game code
// to run it.
uint64_t translated_rom_digest();
