// mod-manifest: reads a mod's "mod.json" as opening the mod would and prints "Good" and what the
// manifest declares, or the failure's text with its parameter, so a mod author can check a
// manifest without starting the program.
//
//   mod-manifest PATH
//
// PATH is a "mod.json" (any file whose name ends in ".json"), a mod folder, or a package (zip).
// Exit status: 0 when the manifest reads, 1 when it does not, 2 for a wrong command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tavric/config.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_file_handle.h"
#include "tavric/mods/mod_manifest.h"

namespace {

using tavric::mods::ModOpeningError;
namespace config = tavric::config;

// Returns the exit status for a failed manifest, so main can return the call directly.
int report_failure(ModOpeningError error, const std::string& param) {
    const std::string text = tavric::mods::mod_open_error_to_string(error);
    if (param.empty()) {
        std::printf("%s\n", text.c_str());
    } else {
        std::printf("%s (%s)\n", text.c_str(), param.c_str());
    }
    return 1;
}

// The bytes of the manifest at `path`, or the opening failure.
ModOpeningError read_manifest_bytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    // The status is that of the path itself, so a link is neither a folder nor a regular file here
    // and ends as NotModFileOrFolder, whatever it points to.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return ModOpeningError::DoesNotExist;
    }
    std::unique_ptr<tavric::mods::ModFileHandle> handle;
    // The handle constructors report through this variable, which is checked before the handle is
    // used.
    ModOpeningError error = ModOpeningError::Good;
    if (std::filesystem::is_directory(status)) {
        handle = std::make_unique<tavric::mods::LooseModFileHandle>(path, error);
    } else if (!std::filesystem::is_regular_file(status)) {
        return ModOpeningError::NotModFileOrFolder;
    } else if (path.extension() == ".json") {
        // A bare manifest is read directly, without a handle. The extension is compared with its
        // letter case, and other regular files are tried as a package.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return ModOpeningError::FileError;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return in.bad() ? ModOpeningError::FileError : ModOpeningError::Good;
    } else {
        handle = std::make_unique<tavric::mods::ZipModFileHandle>(path, error);
    }
    if (error != ModOpeningError::Good) {
        return error;
    }
    bool exists = false;
    bytes = handle->read_file("mod.json", exists);
    // `exists` is also false for a manifest that is in a zip but cannot be extracted, so that case
    // ends as NoManifest too.
    return exists ? ModOpeningError::Good : ModOpeningError::NoManifest;
}

std::string join(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        // The separator goes in front of a text once something has been joined, so the texts a and
        // b give "a, b" and an empty list gives an empty string.
        joined += (joined.empty() ? "" : ", ") + text;
    }
    return joined;
}

std::string type_name(config::ConfigOptionType type) {
    switch (type) {
    case config::ConfigOptionType::Enum: return "Enum";
    case config::ConfigOptionType::Number: return "Number";
    case config::ConfigOptionType::String: return "String";
    case config::ConfigOptionType::Bool: return "Bool";
    // None leaves the switch to share the return below with values outside the enumeration.
    case config::ConfigOptionType::None: break;
    }
    return "None";
}

// The alternative held by the value picks the format, so the option's type is not looked at here.
// default_value throws when type and details do not match.
std::string default_text(const config::ConfigOption& option) {
    const config::ConfigValue value = config::default_value(option);
    if (const auto* choice = std::get_if<uint32_t>(&value)) {
        for (const auto& entry : std::get<config::EnumOptionDetails>(option.details).options) {
            // The default is held as a number but printed as the key stored in JSON: with choices
            // 0 "low" and 1 "high", a default of 1 prints high.
            if (entry.value == *choice) {
                return entry.key;
            }
        }
        // Reached when no choice has the default's value, as with an empty list of choices.
        return "(no choice)";
    }
    if (const auto* number = std::get_if<double>(&value)) {
        char text[64];
        // %g keeps six significant digits and drops trailing zeros: 0.5 prints as 0.5 and 1234567
        // as 1.23457e+06.
        std::snprintf(text, sizeof(text), "%g", *number);
        return text;
    }
    if (const auto* string = std::get_if<std::string>(&value)) {
        // The quotes keep an empty default visible.
        return "\"" + *string + "\"";
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "true" : "false";
    }
    return "";
}

void print_manifest(const tavric::mods::ModManifest& manifest, const config::Config& options) {
    std::printf("Good\n");
    std::printf("id: %s\n", manifest.mod_id.c_str());
    std::printf("games: %s\n", join(manifest.mod_game_ids).c_str());
    std::printf("version: %s\n", manifest.version.to_string().c_str());
    std::vector<std::string> dependencies;
    for (const auto& dependency : manifest.dependencies) {
        dependencies.push_back(dependency.mod_id + " " + dependency.version.to_string() +
                               (dependency.optional ? " (optional)" : ""));
    }
    std::printf("dependencies: %s\n", join(dependencies).c_str());
    std::vector<std::string> libraries;
    for (const auto& library : manifest.native_libraries) {
        // A library foo that exports a and b is listed as foo (a, b).
        libraries.push_back(library.name + " (" + join(library.exports) + ")");
    }
    std::printf("native libraries: %s\n", join(libraries).c_str());
    std::printf("options:\n");
    for (const auto& option : options.get_config_schema().options) {
        std::printf("  %s %s default %s\n", option.id.c_str(), type_name(option.type).c_str(),
                    default_text(option).c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mod-manifest PATH (a mod.json, a mod folder or a package)\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    const ModOpeningError read_error = read_manifest_bytes(argv[1], bytes);
    if (read_error != ModOpeningError::Good) {
        return report_failure(read_error, "");
    }
    tavric::mods::ModManifest manifest;
    config::Config options;
    std::string param;
    // Parsing fills the manifest and the options together, and a failure is reported with the text
    // left in `param`. Nothing is printed as Good until this has succeeded.
    const ModOpeningError error = tavric::mods::parse_manifest(manifest, bytes, param, &options);
    if (error != ModOpeningError::Good) {
        return report_failure(error, param);
    }
    print_manifest(manifest, options);
    return 0;
}
