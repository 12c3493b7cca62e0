// example_core: exports core_add, declares the event core_tick and reads its option "bonus".

// From the program (dependency "*"): the value of one of this mod's options.
unsigned int tavric_get_config_u32(const char* option_id);

// An event of this mod: calling it runs every callback other mods registered for it, with the
// arguments of the call. It has no body; the mod's symbol file lists it as an event.
void core_tick(int total);

// Exported: other mods import it by this name.
int core_add(int a, int b) { return a + b; }

// Adds the option "bonus" to `base`, tells the callbacks of core_tick and returns the total.
int core_run(int base) {
    const int total = core_add(base, (int)tavric_get_config_u32("bonus"));
    core_tick(total);
    return total;
}
