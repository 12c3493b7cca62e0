#pragma once
// Where the machine code of a loaded object (the program or a native library) lies.

#include <cstddef>
#include <vector>

namespace platform {

struct CodeSpan {
    const void* start = nullptr;
    size_t size = 0;
};

// The executable segments of the loaded object one of whose segments holds `address`; empty when
// no loaded object holds it. Any thread.
std::vector<CodeSpan> executable_segments_of(const void* address);

} // namespace platform
