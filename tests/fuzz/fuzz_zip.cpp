// The zip reader over any bytes: the end records and the central directory, lookups by name, and
// the extraction of every entry: into a buffer of its size, into a growing vector and in pieces.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    archive::ZipReader reader;
    if (!reader.open({data, size})) {
        return 0;
    }
    // A declared size the data cannot reach costs nothing (the output grows as bytes decode), but
    // a plausible large one would make each run slow.
    constexpr uint64_t max_extracted = uint64_t(1) << 24;
    for (size_t i = 0; i < reader.entry_count(); ++i) {
        const archive::ZipEntry& entry = reader.entry(i);
        reader.find(entry.name);
        reader.find_case_insensitive(entry.name);
        if (entry.data.uncompressed_size > max_extracted) {
            continue;
        }
        std::vector<uint8_t> out;
        reader.extract_to_vector(i, out);
        reader.extract(i, [](uint64_t, const uint8_t*, size_t count) { return count; });
        std::vector<uint8_t> whole(entry.data.uncompressed_size);
        reader.extract(i, std::span<uint8_t>(whole));
    }
    return 0;
}
