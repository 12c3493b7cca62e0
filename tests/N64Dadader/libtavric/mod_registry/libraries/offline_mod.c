// The native code of a test mod with one function ("mod_main") and one import, in the variants the
// loader must tell apart: compile definitions remove an export or change the declared version, or
// make the function fault.
#include <stdint.h>

typedef struct CpuContext CpuContext;
typedef void GameFunction(uint8_t* rdram, CpuContext* ctx);

#ifndef API_VERSION
#define API_VERSION 1
#endif
#ifndef IMPORT_SLOTS
#define IMPORT_SLOTS 2
#endif

#ifndef NO_API_VERSION
int32_t tavric_api_version = API_VERSION;
#endif

GameFunction* imported_funcs[IMPORT_SLOTS];
GameFunction* reference_symbol_funcs[1];
uint32_t base_event_index;
void (*tavric_trigger_event)(uint8_t*, CpuContext*, uint32_t);
GameFunction* (*get_function)(uint32_t);
void (*cop0_status_write)(CpuContext*, uint32_t);
uint64_t (*cop0_status_read)(CpuContext*);
void (*switch_error)(const char*, uint32_t, uint32_t);
#ifndef NO_DO_BREAK
void (*do_break)(uint32_t);
#endif
int32_t* reference_section_addresses;
int32_t section_addresses[1];

#if defined(FAULTING)
// Writes through a null pointer.
void mod_main(uint8_t* rdram, CpuContext* ctx) {
    (void)rdram;
    *(volatile uintptr_t*)(uintptr_t)(ctx == 0) = 1;
}
#elif !defined(NO_FUNCTION)
// Calls its import, then raises the mod's first event.
void mod_main(uint8_t* rdram, CpuContext* ctx) {
    imported_funcs[0](rdram, ctx);
    tavric_trigger_event(rdram, ctx, base_event_index);
}
#endif

#ifdef NUMBERED
// Functions the symbol file leaves unnamed are exported by their index.
#define NUMBERED_FUNCTION(i)                                                                                           \
    void mod_func_##i(uint8_t* rdram, CpuContext* ctx) {                                                               \
        (void)rdram;                                                                                                   \
        (void)ctx;                                                                                                     \
    }
NUMBERED_FUNCTION(0)
NUMBERED_FUNCTION(1)
NUMBERED_FUNCTION(2)
NUMBERED_FUNCTION(3)
NUMBERED_FUNCTION(4)
NUMBERED_FUNCTION(5)
NUMBERED_FUNCTION(6)
NUMBERED_FUNCTION(7)
NUMBERED_FUNCTION(8)
NUMBERED_FUNCTION(9)
NUMBERED_FUNCTION(10)
NUMBERED_FUNCTION(11)
NUMBERED_FUNCTION(12)
#endif
