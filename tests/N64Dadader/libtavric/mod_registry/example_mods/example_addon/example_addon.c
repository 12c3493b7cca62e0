// example_addon: needs example_core 1.0.0 or later. Imports core_add, listens to core_tick, and
// hooks the entry and the returns of one game function.

// From example_core.
int core_add(int a, int b);
// From the program: the value the hooked function is returning.
int tavrichook_get_return_s32(void);

static int entry_calls;
static int entry_sum;
static int returned;
static int last_tick;

// Entry hook: runs before the game function's first instruction, with its arguments.
void on_sum_entry(int a, int b) {
    entry_calls++;
    entry_sum = core_add(a, b);
}

// Return hook: runs before each of the game function's returns.
void on_sum_return(void) { returned = tavrichook_get_return_s32(); }

// Callback of example_core's event core_tick.
void on_core_tick(int total) { last_tick = total; }

// What the hooks and the callback saw, for whoever asks.
int addon_entry_calls(void) { return entry_calls; }
int addon_entry_sum(void) { return entry_sum; }
int addon_returned(void) { return returned; }
int addon_last_tick(void) { return last_tick; }
