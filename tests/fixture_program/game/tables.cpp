// The fixture translation's tables: two sections in the shape of the game's own (boot code at
// ROM 0x1000 loaded at the entry address, main code keyed at ROM 0x800000 and loaded at
// 0x80001300), the function records with the host replacements at the console addresses of the
// routines they replace, the section index table, and the digest of the ROM image the
// translation belongs to.
#include "funcs.h"
#include "tavric/funcs.h"
#include "tavric/overlays.h"

namespace {

FunctionRecord section_0_funcs[] = {
    {func_80000400, 0x000, 0x50},
    {func_800004C4, 0x0C4, 0x80},
};

FunctionRecord section_1_funcs[] = {
    {func_80001300, 0x00000, 0x60},       {func_80001380, 0x00080, 0x170},
    {func_80001500, 0x00200, 0xC0},       {func_80001600, 0x00300, 0xC0},
    {func_80001700, 0x00400, 0xC0},       {func_80001800, 0x00500, 0xF0},
    {func_80001900, 0x00600, 0xF0},       {func_80001A00, 0x00700, 0x60},
    {func_80001B00, 0x00800, 0x80},       {func_80001C00, 0x00900, 0x90},
    {func_80001D00, 0x00A00, 0x90},       {func_80001E00, 0x00B00, 0x70},
    {func_80001F00, 0x00C00, 0x70},       {func_80002000, 0x00D00, 0x40},
    {func_80002100, 0x00E00, 0x30},       {func_80002200, 0x00F00, 0xA0},
    {func_80002300, 0x01000, 0x60},       {func_80002400, 0x01100, 0x80},
    {func_80002500, 0x01200, 0xB0},       {func_80002600, 0x01300, 0xE0},
    {func_80002700, 0x01400, 0xF0},       {func_80002800, 0x01500, 0xB0},
    {func_80002900, 0x01600, 0xC0},       {osSetEventMesg_host, 0x9BC70, 0},
    {func_8009CFF0_stub, 0x9BCF0, 0},     {osRecvMesg_host, 0x9BD00, 0},
    {func_8009D140_stub, 0x9BE40, 0},     {func_8009D170_stub, 0x9BE70, 0},
    {osGetTime_host, 0x9BF20, 0},         {__umoddi3_host, 0x9BFDC, 0},
    {__udivdi3_host, 0x9C018, 0},         {__divdi3_host, 0x9C0BC, 0},
    {__muldi3_host, 0x9C118, 0},          {func_8009D570_stub, 0x9C270, 0},
    {u64_to_double_host, 0x9C6B4, 0},     {u64_to_float_host, 0x9C6E8, 0},
    {osViSetMode_host, 0x9C760, 0},       {osViSetSpecialFeatures_host, 0x9C7D0, 0},
    {osViSwapBuffer_host, 0x9C990, 0},    {osCreateThread_host, 0x9CC50, 0},
    {osStartThread_host, 0x9CDA0, 0},     {osViBlack_host, 0x9CEF0, 0},
    {func_8009E260_stub, 0x9CF60, 0},     {osCreateMesgQueue_host, 0x9D0F0, 0},
    {osSetThreadPri_host, 0x9D120, 0},    {osContStartReadData_host, 0x9D5C0, 0},
    {osContGetReadData_host, 0x9D684, 0}, {osContInit_host, 0x9D820, 0},
    {pfs_init_pak, 0x9DF50, 0},           {pfs_free_blocks, 0x9E260, 0},
    {pfs_file_state, 0x9E3B0, 0},         {pfs_delete_file, 0x9E740, 0},
    {pfs_read_write_file, 0x9EE4C, 0},    {pfs_allocate_file, 0x9F250, 0},
    {func_800A0D00_stub, 0x9FA00, 0},     {osViSetEvent_host, 0x9FD60, 0},
    {osSendMesg_host, 0x9FDD0, 0},        {func_800A1220_stub, 0x9FF20, 0},
    {func_800A13BC_stub, 0xA00BC, 0},     {osSpTaskStartGo_host, 0xA021C, 0},
    {func_800A1560_stub, 0xA0260, 0},     {func_800A1610_stub, 0xA0310, 0},
    {func_800A1630_stub, 0xA0330, 0},     {func_800A16B0_stub, 0xA03B0, 0},
    {osGetThreadPri_host, 0xA0570, 0},    {osPiStartDma_host, 0xA1980, 0},
    {osAiSetFrequency_host, 0xA3950, 0},  {osVirtualToPhysical_host, 0xA3B80, 0},
    {osAiSetNextBuffer_host, 0xA3C00, 0}, {osAiGetLength_host, 0xA4390, 0},
    {func_800A56A0_stub, 0xA43A0, 0},     {func_800A56C0_stub, 0xA43C0, 0},
    {osGetCount_host, 0xA4D20, 0},        {func_800A64F0_stub, 0xA51F0, 0},
    {osSetTimer_host, 0xA7290, 0},        {pfs_find_file, 0xA8EE0, 0},
    {func_800AADF0_stub, 0xA9AF0, 0},     {osJamMesg_host, 0xA9C20, 0},
    {osCartRomInit_host, 0xADD60, 0},     {osDestroyThread_host, 0xAE910, 0},
};

// The game's own sections are not relocatable; the fixture's main section carries relocation
// records all the same, so that their shape is built and handed to the runtime like the rest:
// ELF MIPS types 4 (jump target), 5 (high half) and 6 (low half), in ascending order of offset.
RelocEntry section_1_relocs[] = {
    {0x00090, 0x00200, 1, 4}, // func_80001380: jal func_80001500
    {0x00A28, 0x9C118, 1, 5}, // func_80001D00: lui t9, %hi(__muldi3)
    {0x00A2C, 0x9C118, 1, 6}, // func_80001D00: addiu t9, t9, %lo(__muldi3)
};

SectionRecord section_table[] = {
    {0x00001000, 0x80000400, 0x00000F00, section_0_funcs, std::size(section_0_funcs), nullptr, 0, 0},
    {0x00800000, 0x80001300, 0x000F7D20, section_1_funcs, std::size(section_1_funcs), section_1_relocs,
     std::size(section_1_relocs), 1},
};

int32_t section_index_table[] = {-1};

} // namespace

void register_section_tables() {
    SectionTableData sections{section_table, std::size(section_table), 2};
    SectionIndexTable indices{section_index_table, std::size(section_index_table)};
    tavric::overlays::register_overlays(sections, indices);
}

uint64_t translated_rom_digest() { return 0x35D4AF7D201894A1ull; }
