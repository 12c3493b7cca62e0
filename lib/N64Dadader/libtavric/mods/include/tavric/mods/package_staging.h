#pragma once
// The program's staging of mod packages: what `install_mods` hands a package file or a plain zip
// to. Every file it writes lands in the result's mods folder (`staged_destination`), is created
// exclusively and never through a link, and is held in the program's ledger by the result.
//
// A package is identified before it is staged:
//  1. "mod.json" at the package's root (exact name) that the manifest reader accepts: a mod, with
//     the manifest's id, display name and version; a "mod.json" it refuses: no package;
//  2. otherwise, for a ".qpz", a "vexil.json" at the root (any case): a texture pack named after
//     the file's stem, version 0.0.0 when given directly and unset when found in a zip;
//  3. anything else: no package.
// A package entry of a zip is extracted into a temporary beside its destination
// ("<name>.part"), identified there and only then renamed to "<name>.new". Native library
// entries (the platform's library extension) are extracted afterwards, and only when a ".kzp"
// record of the same zip owns them: the first one staged.
//
// Runs on the caller's thread; only the ledger and the known-issue query take locks.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavric/mods/mod_install.h"
#include "tavric/version.h"

namespace tavric::mods {

// The reason text when a mod is known to cause problems at a version, none otherwise.
using KnownIssueQuery = std::function<std::optional<std::string>(const std::string& mod_id, const Version& version)>;

class ZipPackageStager final : public ModPackageStager {
public:
    // `known_issue` may be empty: no package is known to cause problems.
    ZipPackageStager(std::shared_ptr<StagedFileLedger> ledger, KnownIssueQuery known_issue);

    void install_single_package(const std::filesystem::path& path, ZipModFileHandle& package,
                                const ModInstallCallback& callback, ModInstallResult& result) override;
    void install_packages_from_zip(const std::filesystem::path& path, ZipModFileHandle& package,
                                   const ModInstallCallback& callback, ModInstallResult& result) override;

private:
    std::shared_ptr<StagedFileLedger> ledger_;
    KnownIssueQuery known_issue_;
};

} // namespace tavric::mods
