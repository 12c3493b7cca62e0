// The log of pack files refused for their size.
#include "vexil/pack_file_bound.h"

#include "platform/log.h"

namespace Vexil {

bool PackFileRefusals::refuseTooLarge(const std::string& path, std::uint64_t size) {
    // The bound itself is allowed: 2147483648 bytes pass, one more is refused.
    if (size <= MaxPackFileSize) {
        return false;
    }
    {
        // The lock covers only the set and is released before the message is written.
        std::lock_guard<std::mutex> lock(mutex);
        // A path already in the set is still refused, just without a second message.
        if (!logged.insert(path).second) {
            return true;
        }
    }
    platform::log_warning("textures", "{} in the pack {} holds {} bytes, more than a pack file can ({}); not read.",
                          path, reinterpret_cast<const char*>(packPath.u8string().c_str()), size, MaxPackFileSize);
    return true;
}

void PackFileRefusals::outOfMemory(const std::string& path, std::uint64_t size) const {
    platform::log_warning("textures", "{} in the pack {} ({} bytes) could not be read: out of memory.", path,
                          reinterpret_cast<const char*>(packPath.u8string().c_str()), size);
}

} // namespace Vexil
