#pragma once
// What the translated game provides to the program.

// Hands the game's section and function tables to the runtime. Called once by the program
// entry before the runtime starts.
void register_section_tables();
