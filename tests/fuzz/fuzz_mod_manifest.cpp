// A mod's "mod.json": the manifest with its option schema read into an option group (with the
// dependencies between options), and read again without one, as the installer checks it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavric/config.h"
#include "tavric/mods/mod_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        tavric::mods::ModManifest manifest;
        tavric::config::Config options;
        std::string error_param;
        tavric::mods::parse_manifest(manifest, {data, size}, error_param, &options);
    }
    tavric::mods::ModManifest manifest;
    std::string error_param;
    tavric::mods::parse_manifest(manifest, {data, size}, error_param, nullptr);
    return 0;
}
