#pragma once
// Applying a mod's BPS patch to the ROM image. Any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace tavric::mods {

// The largest target a patch may produce: the cartridge's address window is 252 MiB.
inline constexpr std::uint64_t max_bps_target_size = 0x0FC00000;

// Applies `patch` to `source`. Returns 0 when it applied (the output is replaced by the
// target), 1 when the patch is not valid (wrong magic, a bound or size check failed, a number
// ran past the patch, the actions do not end at the footer, a checksum differs, or the target
// would exceed its declared size or max_bps_target_size), 2 when the header's source size
// differs from the source's size. On 1 and 2 `output` is unchanged.
std::int32_t apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                             std::vector<std::uint8_t>& output);

} // namespace tavric::mods
