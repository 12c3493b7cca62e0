#pragma once
// A small BPS patch writer for tests: hand-made action lists, and a greedy encoder that turns
// any source and target into a valid patch.

#include <cstdint>
#include <string>
#include <vector>

namespace bps {

using Bytes = std::vector<std::uint8_t>;

void put_number(Bytes& out, std::uint64_t value);
// Appends the footer: the CRC-32 of `source`, of `target` and of the patch so far.
Bytes add_footer(Bytes patch, const Bytes& source, const Bytes& target);

class PatchWriter {
public:
    PatchWriter(std::uint64_t source_size, std::uint64_t target_size, const std::string& metadata = "");
    void source_read(std::uint64_t length);
    void target_read(const Bytes& bytes);
    void source_copy(std::uint64_t length, std::int64_t move);
    void target_copy(std::uint64_t length, std::int64_t move);
    void raw(const Bytes& bytes);
    // Appends the footer: the CRC-32 of `source`, of `target` and of the patch so far.
    Bytes finish(const Bytes& source, const Bytes& target) const;

private:
    void action(std::uint64_t command, std::uint64_t length);
    Bytes patch_;
};

Bytes encode(const Bytes& source, const Bytes& target);

} // namespace bps
