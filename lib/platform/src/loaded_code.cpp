/*
 * Finds the executable segments of the loaded object, program or shared library, that holds a
 * given address. dl_iterate_phdr hands each object to a callback, which collects into a search
 * struct passed through its data pointer. A null address, or one in no object, gives an empty
 * list.
 */
#include "platform/loaded_code.h"

#include <link.h>

#include <cstdint>

namespace platform {

namespace {

struct SegmentSearch {
    uintptr_t address = 0;
    std::vector<CodeSpan> found;
};

int search_object(dl_phdr_info* info, size_t, void* data) {
    auto& search = *static_cast<SegmentSearch*>(data);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        // Subtracting after the lower bound check cannot wrap: with start 0x1000 and p_memsz
        // 0x200, 0x11ff is inside and 0x1200 is not.
        holds = header.p_type == PT_LOAD && search.address >= start && search.address - start < header.p_memsz;
    }
    if (!holds) {
        return 0;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0 && header.p_memsz > 0) {
            search.found.push_back({reinterpret_cast<const void*>(info->dlpi_addr + header.p_vaddr), header.p_memsz});
        }
    }
    return 1; // found: the walk stops
}

} // namespace

std::vector<CodeSpan> executable_segments_of(const void* address) {
    SegmentSearch search;
    search.address = reinterpret_cast<uintptr_t>(address);
    if (search.address != 0) {
        dl_iterate_phdr(search_object, &search);
    }
    return search.found;
}

} // namespace platform
