// An option group's file read from the config folder: a plain group with confirmation and a mod's
// group (the {"mod_id", ..., "storage"} form in "mod_config"), each with an option of every type
// and dependencies between them, read from the input as their file (the ".bak" is removed first,
// so a file that does not parse leaves the defaults).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "fuzz_support.h"
#include "tavric/config.h"
#include "tavric/config_path.h"

namespace {

void add_options(tavric::config::Config& config) {
    config.add_enum_option("mode", "Mode", "", {{0, "Off", "Off"}, {1, "Low", "Low"}, {2, "High", "High"}}, 1);
    config.add_number_option("rate", "Rate", "", 0.0, 100.0, 0.5, 0, false, 60.0);
    config.add_number_option("scale", "Scale", "", 0.0, 2.0, 0.01, 2, false, 1.0);
    config.add_percent_option("volume", "Volume", "", 75.0);
    config.add_bool_option("enabled", "Enabled", "", true);
    tavric::config::ConfigOption name;
    name.id = "name";
    name.name = "Name";
    name.type = tavric::config::ConfigOptionType::String;
    name.details = tavric::config::StringOptionDetails{"player"};
    config.add_option(name);
    config.add_option_disabled_dependency("rate", "enabled", std::vector<tavric::config::ConfigValue>{false});
    config.add_option_hidden_dependency("scale", "mode", 0, 2);
}

void read(tavric::config::Config& config, const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    std::filesystem::remove(file.string() + ".bak");
    fuzz::write_file(file, bytes);
    add_options(config);
    config.load_config();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const test_support::TempFolder folder("option-file");
    static const bool ready = [] {
        tavric::set_config_path(folder.path());
        std::filesystem::create_directories(folder.path() / "mod_config");
        return true;
    }();
    (void)ready;
    {
        tavric::config::Config plain("Fuzz", "fuzz", true);
        read(plain, folder.path() / "fuzz.json", {data, size});
    }
    tavric::config::Config mod;
    mod.set_id("fuzzmod");
    mod.set_mod_version("1.0.0");
    read(mod, folder.path() / "mod_config" / "fuzzmod.json", {data, size});
    return 0;
}
