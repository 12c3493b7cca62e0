// The native code of the modload tool's mod B: a replacement of a fixture game function that calls
// the function it imports from mod A, and a callback on A's event. Each logs its number in game
// memory the way A's MIPS code does.
#include <stdint.h>
#include <string.h>

typedef struct CpuContext CpuContext;
typedef void GameFunction(uint8_t* rdram, CpuContext* ctx);

int32_t tavric_api_version = 1;
GameFunction* imported_funcs[1];
GameFunction* reference_symbol_funcs[1];
uint32_t base_event_index;
void (*tavric_trigger_event)(uint8_t*, CpuContext*, uint32_t);
GameFunction* (*get_function)(uint32_t);
void (*cop0_status_write)(CpuContext*, uint32_t);
uint64_t (*cop0_status_read)(CpuContext*);
void (*switch_error)(const char*, uint32_t, uint32_t);
void (*do_break)(uint32_t);
int32_t* reference_section_addresses;
int32_t section_addresses[1];

// The log: a count word at 0x80100000, then the logged words. Game memory holds each word at its
// console address minus 0x80000000.
static void log_word(uint8_t* rdram, uint32_t value) {
    uint32_t count;
    memcpy(&count, rdram + 0x100000, 4);
    count += 1;
    memcpy(rdram + 0x100000, &count, 4);
    memcpy(rdram + 0x100000 + 4 * count, &value, 4);
}

void b_replacement(uint8_t* rdram, CpuContext* ctx) {
    log_word(rdram, 4);
    imported_funcs[0](rdram, ctx);
}

void b_on_event(uint8_t* rdram, CpuContext* ctx) {
    (void)ctx;
    log_word(rdram, 5);
}
