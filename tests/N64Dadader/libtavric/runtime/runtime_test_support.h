#pragma once
// Helpers of the runtime's tests: a temporary config folder set as the runtime's, on top of the
// shared test support (temporary folders, output capture, watchdogs).

#include <filesystem>
#include <string>
#include <vector>

#include "output_capture.h"
#include "tavric/config_path.h"
#include "temp_folder.h"
#include "watchdog.h"

namespace runtime_test {

// A fresh config folder, set as the runtime's config path for the life of the object.
class TempConfig {
public:
    TempConfig() { tavric::set_config_path(folder_.path()); }
    ~TempConfig() { tavric::set_config_path({}); }
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    test_support::TempFolder folder_{"config"};
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    test_support::write_text(path, bytes);
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    test_support::write_bytes(path, bytes);
}

} // namespace runtime_test
