#pragma once
// The bound on the files a texture pack may hold, shared by folders and archives, and the log of
// the files refused for it.
//
// A pack file is read whole into memory: an image, the database or the low-mip cache. A file past
// the bound (a sparse file of many gigabytes, a runaway database) is refused before any memory is
// taken for it, and a read whose buffer cannot be had fails alone, as any failed read does.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Vexil {

// Far beyond any real pack file (a 16384-texel square RGBA8 image with its mip chain is 1.34 GiB).
inline constexpr std::uint64_t MaxPackFileSize = std::uint64_t{2} << 30;

// Says why a pack file is not read: once per file for one past the bound, which every request of
// it would meet again, and each time a buffer cannot be had. Any thread.
class PackFileRefusals {
public:
    explicit PackFileRefusals(std::filesystem::path pack) : packPath(std::move(pack)) {}

    // True (and logs the first time) when `size` is past the bound.
    bool refuseTooLarge(const std::string& path, std::uint64_t size);
    void outOfMemory(const std::string& path, std::uint64_t size) const;

private:
    std::filesystem::path packPath;
    std::mutex mutex;
    std::unordered_set<std::string> logged; // guarded by mutex
};

} // namespace Vexil
