// "controls.json": the input profiles and known controllers read from the input as the file (in
// both its forms: with "version", and the older one of two single-player mappings), then written
// back. The profile store starts empty for every input.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "tavricinput/controls_file.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const test_support::TempFolder folder("controls-file");
    const std::filesystem::path file = folder.path() / "controls.json";
    std::filesystem::remove(file.string() + ".bak");
    fuzz::write_file(file, {data, size});
    const tavricinput::ScopedInputContext fresh;
    if (tavricinput::load_input_profiles(file)) {
        tavricinput::save_input_profiles(folder.path() / "written.json");
    }
    return 0;
}
