// modstage: stages package files and zips into a mods folder as the program's installation does,
// so a mod author can see what a zip would install and why a file is refused.
//
//   modstage MODS_FOLDER FILE... [--commit|--cancel]
//
// Prints "Error: <text>" per error of the staging, then per staged record
// "Staged <id> "<display name>" <version>: <path>", one "  extra: <path>" line per file staged
// with it and "  replaces existing: yes|no"; with --commit or --cancel, then does that and prints
// "Message: <text>" per message. As in the program's menus, a staging that reported any error is
// never committed: --commit then cancels it and says so. Without either option, the staged ".new"
// files stay in the folder.
// No package is known to cause problems here.
// Exit status: 0 without errors or messages, 1 with some, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tavric/mods/mod_install.h"
#include "tavric/mods/package_staging.h"

namespace {

namespace fs = std::filesystem;

std::string version_text(const tavric::Version& version) {
    return version == tavric::Version{-1, -1, -1, {}} ? "unset" : version.to_string();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool commit = false;
    bool cancel = false;
    if (!args.empty() && (args.back() == "--commit" || args.back() == "--cancel")) {
        commit = args.back() == "--commit";
        cancel = !commit;
        args.pop_back();
    }
    if (args.size() < 2) {
        platform::log_error("modstage", "usage: modstage MODS_FOLDER FILE... [--commit|--cancel]");
        return 2;
    }
    const fs::path mods_folder = args.front();
    const std::vector<fs::path> files(args.begin() + 1, args.end());

    tavric::mods::ZipPackageStager stager(std::make_shared<tavric::mods::StagedFileLedger>(), {});
    tavric::mods::ModInstallResult result;
    tavric::mods::install_mods(mods_folder, stager, files, {}, result);

    for (const std::string& error : result.errors) {
        std::printf("Error: %s\n", error.c_str());
    }
    for (const tavric::mods::StagedModInstall& install : result.staged) {
        std::printf("Staged %s \"%s\" %s: %s\n", install.mod_id.c_str(), install.display_name.c_str(),
                    version_text(install.version).c_str(), install.path.c_str());
        for (const fs::path& extra : install.extra_paths) {
            std::printf("  extra: %s\n", extra.c_str());
        }
        std::printf("  replaces existing: %s\n", install.replaces_existing ? "yes" : "no");
    }
    std::vector<std::string> messages;
    if (commit && !result.errors.empty()) {
        std::printf("Not committed: the staging reported errors; the staged files were removed\n");
        result.cancel_mod_install(messages);
    } else if (commit) {
        result.commit_mod_install(messages);
    } else if (cancel) {
        result.cancel_mod_install(messages);
    }
    for (const std::string& message : messages) {
        std::printf("Message: %s\n", message.c_str());
    }
    return result.errors.empty() && messages.empty() ? 0 : 1;
}
