// The sources a zip reader takes an archive's bytes from.
#include "archive/archive_source.h"

#include <cstring>
#include <new>

namespace archive {

namespace {
// Subtracting instead of adding offset and count keeps a huge pair from wrapping past the check:
// with size 100, offset 90 and count 20, 20 <= 10 fails. An empty range at offset 100 passes.
bool source_has_range(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}
} // namespace

std::optional<std::span<const std::uint8_t>> ArchiveSource::view(std::uint64_t offset, std::size_t count,
                                                                 std::vector<std::uint8_t>& scratch) const {
    // Checked before the resize, so a count beyond the source allocates nothing.
    if (!source_has_range(size(), offset, count)) {
        return std::nullopt;
    }
    try {
        scratch.resize(count);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!read(offset, scratch)) {
        return std::nullopt;
    }
    // The span points into the caller's scratch and dies when that vector is next resized or
    // destroyed.
    return std::span<const std::uint8_t>(scratch.data(), count);
}

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!source_has_range(bytes_.size(), offset, out.size())) {
        return false;
    }
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!out.empty()) {
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }
    return true;
}

std::optional<std::span<const std::uint8_t>> MemorySource::view(std::uint64_t offset, std::size_t count,
                                                                std::vector<std::uint8_t>&) const {
    if (!source_has_range(bytes_.size(), offset, count)) {
        return std::nullopt;
    }
    // The range check bounds offset by the span's size, so the cast loses nothing.
    return bytes_.subspan(static_cast<std::size_t>(offset), count);
}

} // namespace archive
