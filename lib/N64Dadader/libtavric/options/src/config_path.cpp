/*
 * Holds one process-wide folder path behind a mutex; callers on different threads get their own
 * copy, so nothing refers to it outside the lock.
 */
#include "tavric/config_path.h"

#include <mutex>

namespace tavric {

namespace {
std::mutex config_path_mutex; // guards config_path
std::filesystem::path config_path;
} // namespace

void set_config_path(const std::filesystem::path& path) {
    std::lock_guard lock(config_path_mutex);
    config_path = path;
}

std::filesystem::path get_stored_config_path() {
    std::lock_guard lock(config_path_mutex);
    return config_path;
}

} // namespace tavric
