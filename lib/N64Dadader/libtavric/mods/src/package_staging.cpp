/*
 * Puts mod packages into the mods folder under a ".new" name beside the file they would replace,
 * and describes each as a StagedModInstall in the result. install_single_package copies the
 * package it is given; install_packages_from_zip extracts the packages and native libraries a zip
 * lists. Both claim the staged name in the ledger, write a temporary, rename it into place and
 * only then keep the claim. Temporary and PendingClaim undo their part on an early return.
 * Problems go to result.errors as text, and what was already staged stays.
 */
#include "tavric/mods/package_staging.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/archive_source.h"
#include "platform/native_library.h"
#include "staging_folder.h"
#include "tavric/mods/mod_manifest.h"
#include "tavric/mods/mod_opening.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

const Version unset_version{-1, -1, -1, {}};

// Copies a whole package from what its reader reads into a staged file: memory at once, a file
// by pieces, each read failing the copy when the file no longer holds it.
bool copy_package(const archive::ArchiveSource& source, NewFile& file) {
    // A non-null pointer is what marks a source held in memory; with a null one the bytes are read
    // piece by piece.
    if (const std::span<const std::uint8_t> memory = source.memory(); memory.data() != nullptr) {
        return file.write_at(0, memory);
    }
    // Pieces of 1 MiB bound the buffer: 2.5 MiB is copied as 1, 1 and 0.5 MiB. A smaller source
    // gets a buffer of its own size, and an empty one skips the loop and succeeds.
    constexpr std::uint64_t piece_size = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(source.size(), piece_size)));
    for (std::uint64_t offset = 0; offset < source.size();) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), source.size() - offset));
        const std::span<std::uint8_t> bytes(piece.data(), count);
        if (!source.read(offset, bytes) || !file.write_at(offset, bytes)) {
            return false;
        }
        offset += count;
    }
    return true;
}

struct PackageIdentity {
    std::string mod_id;
    std::string display_name;
    Version version = unset_version;
};

// `destination` gives the extension and the texture pack's name; `direct` tells a package given
// by the player from one found in a zip.
std::optional<PackageIdentity> identify_package(ZipModFileHandle& package, const fs::path& destination, bool direct) {
    bool exists = false;
    const std::vector<std::uint8_t> manifest_bytes = package.read_file("mod.json", exists, manifest_size_limit);
    if (exists) {
        ModManifest manifest;
        std::string error_param;
        // A manifest that fails to parse ends the identification; the texture pack test below is
        // not tried as a fallback.
        if (parse_manifest(manifest, manifest_bytes, error_param, nullptr) != ModOpeningError::Good) {
            return std::nullopt;
        }
        return PackageIdentity{manifest.mod_id, manifest.display_name, manifest.version};
    }
    const std::optional<std::size_t> pack_marker = package.archive().find_case_insensitive("vexil.json");
    // Without mod.json only a .qpz holding vexil.json as a file, in any letter case, counts as a
    // texture pack. It has no manifest to read here, so the file name supplies both id and display
    // name. A pack given directly gets version 0.0.0, one from a zip the unset version.
    if (destination.extension() == ".qpz" && pack_marker && !package.archive().entry(*pack_marker).is_directory) {
        const std::string stem = mod_id_from_file_name(destination);
        return PackageIdentity{stem, stem, direct ? Version{0, 0, 0, {}} : unset_version};
    }
    return std::nullopt;
}

// Whether anything, a link included, stands at `path`.
bool stands(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as standing. A path that
    // cannot be examined counts as not standing.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool is_package_extension(const fs::path& extension) { return extension == ".kzp" || extension == ".qpz"; }

// The last component of a stored name, fit to quote in a message.
std::string shown_name(const std::string& name) {
    // Both separators are cut whatever the platform: "a/b\c.kzp" is shown as "c.kzp".
    const std::size_t slash = name.find_last_of("/\\");
    std::string shown = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char& c : shown) {
        // Without the cast, bytes above 0x7F are negative where char is signed, and UTF-8 letters
        // would become '?'.
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '?';
        }
    }
    return shown;
}

// The sink of one entry's extraction: the bytes go to `file` at `offset`. Returns `count`, or 0
// when the write failed, which ends the extraction with a failure.
std::size_t zip_extract_write_callback(NewFile& file, std::uint64_t offset, const std::uint8_t* bytes,
                                       std::size_t count) {
    return file.write_at(offset, {bytes, count}) ? count : 0;
}

// A temporary beside a staged file; removed unless it was renamed into place.
class Temporary {
public:
    // Keeps a reference to `folder`, which must outlive it; the users below declare the folder
    // first, so it is destroyed later.
    Temporary(const StagingFolder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~Temporary() {
        if (!moved_) {
            folder_.remove(name_);
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    const std::string& name() const { return name_; }
    bool rename_to(const std::string& staged, bool replace) {
        // moved_ follows the rename's result, so after a failed rename the destructor still
        // removes the temporary.
        moved_ = replace ? folder_.rename(name_, staged) : folder_.rename_no_replace(name_, staged);
        return moved_;
    }

private:
    const StagingFolder& folder_;
    std::string name_;
    bool moved_ = false;
};

// A ledger claim that is given back unless the staging it guards succeeded.
class PendingClaim {
public:
    PendingClaim(StagedFileClaims& claims, fs::path staged) : claims_(claims), staged_(std::move(staged)) {
        held_ = claims_.claim(staged_);
    }
    ~PendingClaim() {
        // A claim that was not obtained is not released here, since it may belong to another
        // staging.
        if (held_ && !kept_) {
            claims_.release(staged_);
        }
    }
    PendingClaim(const PendingClaim&) = delete;
    PendingClaim& operator=(const PendingClaim&) = delete;

    bool held() const { return held_; }
    void keep() { kept_ = true; }

private:
    StagedFileClaims& claims_;
    fs::path staged_;
    bool held_ = false;
    bool kept_ = false;
};

// Staged means only that extraction worked: it is also returned when `accept` declined the file,
// and the `accepted` flag tells the two apart.
enum class EntryOutcome { Staged, CannotCreate, ExtractFailed };

// Extracts entry `index` into a temporary beside `destination`. `accept` sees the temporary's
// path and says whether it is to become the staged file.
template <typename Accept>
EntryOutcome stage_entry(const archive::ZipReader& reader, std::size_t index, const fs::path& mods_folder,
                         const fs::path& destination, StagedFileClaims& claims, bool& accepted, Accept&& accept) {
    accepted = false;
    // The claim comes before the folder is opened or a file created, and each return before keep()
    // gives it back.
    PendingClaim claim(claims, staged_name(destination));
    if (!claim.held()) {
        return EntryOutcome::CannotCreate;
    }
    std::optional<StagingFolder> folder = StagingFolder::open(mods_folder, destination.parent_path());
    if (!folder) {
        return EntryOutcome::CannotCreate;
    }
    const std::string leaf = destination.filename().string();
    NewFile file;
    const std::optional<std::string> temporary_name = folder->create_temporary(leaf, file);
    if (!temporary_name) {
        return EntryOutcome::CannotCreate;
    }
    Temporary temporary(*folder, *temporary_name);
    const archive::ExtractError error =
        reader.extract(index, [&file](std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
            return zip_extract_write_callback(file, offset, bytes, count);
        });
    // Closed before the result is judged, for a failed close means bytes may be missing, and
    // before `accept` opens the file by its path.
    const bool written = file.close();
    if (error != archive::ExtractError::None || !written) {
        return EntryOutcome::ExtractFailed;
    }
    if (!accept(folder->path_of(temporary.name()))) {
        return EntryOutcome::Staged;
    }
    // A ".new" left by an earlier attempt that no live result holds is replaced.
    if (!temporary.rename_to(leaf + ".new", true)) {
        return EntryOutcome::CannotCreate;
    }
    claim.keep();
    accepted = true;
    return EntryOutcome::Staged;
}

struct LibraryEntry {
    std::size_t index = 0;
    fs::path destination;
};

} // namespace

ZipPackageStager::ZipPackageStager(std::shared_ptr<StagedFileLedger> ledger, KnownIssueQuery known_issue)
    : ledger_(std::move(ledger)), known_issue_(std::move(known_issue)) {}

namespace {

void attach_ledger(ModInstallResult& result, const std::shared_ptr<StagedFileLedger>& ledger) {
    // A result already used with this ledger keeps its claims, so several packages can share one
    // result. Claims on files are not overwritten either, even when they belong to another ledger.
    if (result.claims.ledger() != ledger && result.claims.files().empty()) {
        result.claims = StagedFileClaims(ledger);
    }
}

} // namespace

void ZipPackageStager::install_single_package(const fs::path& path, ZipModFileHandle& package,
                                              const ModInstallCallback&, ModInstallResult& result) {
    attach_ledger(result, ledger_);
    const std::string file_name = path.filename().string();
    const std::string cannot_install = "Unable to install " + file_name + " to mod directory.";
    // Used only for its extension and name during identification; the path to write to comes from
    // staged_destination, which may refuse the name.
    const fs::path provisional = result.mods_folder / path.filename();
    const std::optional<PackageIdentity> identity = identify_package(package, provisional, true);
    if (identity && known_issue_) {
        // The query runs before any file is created, so a package it gives a reason for leaves
        // nothing in the mods folder.
        if (std::optional<std::string> reason = known_issue_(identity->mod_id, identity->version)) {
            result.errors.push_back("Ignoring " + file_name + " for installation. " + *reason);
            return;
        }
    }
    if (!identity) {
        result.errors.push_back(path.string() + " is not a mod.");
        return;
    }
    const std::optional<fs::path> destination = staged_destination(result.mods_folder, file_name);
    if (!destination) {
        result.errors.push_back(cannot_install);
        return;
    }
    PendingClaim claim(result.claims, staged_name(*destination));
    // If the claim or the folder fails, the steps after it yield nothing, so these failures and a
    // failed temporary share the one error below.
    std::optional<StagingFolder> folder =
        claim.held() ? StagingFolder::open(result.mods_folder, destination->parent_path()) : std::nullopt;
    NewFile file;
    const std::optional<std::string> temporary_name = folder ? folder->create_temporary(file_name, file) : std::nullopt;
    if (!temporary_name) {
        result.errors.push_back(cannot_install);
        return;
    }
    // The bytes identified are the bytes staged: read from the package's own open file, not from
    // the path again.
    Temporary temporary(*folder, *temporary_name);
    const bool written = copy_package(*package.archive().source(), file);
    // A staged file left by an earlier attempt is not replaced.
    if (!file.close() || !written || !temporary.rename_to(file_name + ".new", false)) {
        result.errors.push_back(cannot_install);
        return;
    }
    claim.keep();
    StagedModInstall install;
    install.mod_id = identity->mod_id;
    install.display_name = identity->display_name;
    install.version = identity->version;
    install.path = *destination;
    // Looks for the file under its final name, which the rename to ".new" has left alone.
    install.replaces_existing = folder->exists(file_name);
    result.staged.push_back(std::move(install));
}

void ZipPackageStager::install_packages_from_zip(const fs::path& path, ZipModFileHandle& package,
                                                 const ModInstallCallback&, ModInstallResult& result) {
    attach_ledger(result, ledger_);
    const archive::ZipReader& reader = package.archive();
    const std::string zip_name = path.filename().string();
    const std::string failed_install = "Failed to install " + zip_name + " to mod directory.";
    const auto invalid = [&](const std::string& entry_name) {
        result.errors.push_back("Invalid mod (" + shown_name(entry_name) + ") in " + zip_name + ".");
    };

    // Set for package entries that are refused too, so "No mods found" appears only when the zip
    // lists no package file at all.
    bool package_seen = false;
    // An index, not a pointer, because result.staged may reallocate as it grows.
    std::optional<std::size_t> library_owner;
    std::vector<LibraryEntry> libraries;

    // An entry whose name could leave the mods folder is named, not skipped, so the player
    // learns that the zip held something it refused.
    const auto refuse_if_installable = [&](const std::string& name) {
        const fs::path extension = fs::path(name).extension();
        if (is_package_extension(extension)) {
            package_seen = true;
            invalid(name);
        } else if (extension == platform::library_extension()) {
            invalid(name);
        }
    };

    const auto stage_listed = [&](std::size_t index) {
        const archive::ZipEntry& entry = reader.entry(index);
        const fs::path extension = fs::path(entry.name).extension();
        const bool is_package = is_package_extension(extension);
        if (entry.is_directory || (!is_package && extension != platform::library_extension())) {
            return;
        }
        package_seen = package_seen || is_package;
        const std::optional<fs::path> destination = staged_destination(result.mods_folder, entry.name);
        if (!destination) {
            invalid(entry.name);
            return;
        }
        // Libraries wait, because one can be attached only once a .kzp has been staged, and that
        // may be listed later in the zip.
        if (!is_package) {
            libraries.push_back({index, *destination});
            return;
        }
        const std::string entry_file = destination->filename().string();
        std::optional<PackageIdentity> identity;
        bool refused = false;
        bool accepted = false;
        // The extracted copy is what gets identified. `refused` records that an error was already
        // reported, and staged_package goes out of scope before stage_entry renames the file it
        // reads.
        const EntryOutcome outcome = stage_entry(
            reader, index, result.mods_folder, *destination, result.claims, accepted, [&](const fs::path& temporary) {
                ModOpeningError error = ModOpeningError::Good;
                ZipModFileHandle staged_package(temporary, error);
                if (error != ModOpeningError::Good) {
                    invalid(entry.name);
                    refused = true;
                    return false;
                }
                identity = identify_package(staged_package, *destination, false);
                if (identity && known_issue_) {
                    if (std::optional<std::string> reason = known_issue_(identity->mod_id, identity->version)) {
                        result.errors.push_back("Ignoring " + entry_file + " for installation. " + *reason);
                        refused = true;
                        return false;
                    }
                }
                if (!identity) {
                    invalid(entry.name);
                    refused = true;
                    return false;
                }
                return true;
            });
        if (outcome == EntryOutcome::CannotCreate) {
            result.errors.push_back("Unable to write to mod directory.");
            return;
        }
        if (outcome == EntryOutcome::ExtractFailed) {
            result.errors.push_back(failed_install);
            return;
        }
        if (refused || !accepted) {
            return;
        }
        StagedModInstall install;
        install.mod_id = identity->mod_id;
        install.display_name = identity->display_name;
        install.version = identity->version;
        install.path = *destination;
        install.replaces_existing = stands(*destination);
        result.staged.push_back(std::move(install));
        // The first .kzp staged from this zip owns the libraries. The index need not be 0, as the
        // result may hold installs from earlier packages.
        if (extension == ".kzp" && !library_owner) {
            library_owner = result.staged.size() - 1;
        }
    };

    const std::vector<archive::RefusedName>& refused_names = reader.refused_names();
    std::size_t next_refused = 0;
    // Merges refused names with the entries in listing order; listed_before is the index of the
    // entry that follows. With two entries and names refused at 0 and 2 the order is refused,
    // entry 0, entry 1, refused, so the loop runs one past the last entry. next_refused moves only
    // forward, which relies on the names being sorted by listed_before.
    for (std::size_t index = 0; index <= reader.entry_count(); ++index) {
        for (; next_refused < refused_names.size() && refused_names[next_refused].listed_before == index;
             ++next_refused) {
            refuse_if_installable(refused_names[next_refused].name);
        }
        if (index < reader.entry_count()) {
            stage_listed(index);
        }
    }

    // Without a staged .kzp the libraries are left out and no error is added for them.
    if (library_owner) {
        for (const LibraryEntry& library : libraries) {
            bool accepted = false;
            const EntryOutcome outcome = stage_entry(reader, library.index, result.mods_folder, library.destination,
                                                     result.claims, accepted, [](const fs::path&) { return true; });
            // One library failing adds an error and the rest are still tried; the package itself
            // stays staged.
            if (outcome != EntryOutcome::Staged || !accepted) {
                result.errors.push_back(failed_install);
                continue;
            }
            StagedModInstall& owner = result.staged[*library_owner];
            owner.extra_paths.push_back(library.destination);
            // True once the package or one of its libraries would take the place of something
            // present.
            owner.replaces_existing = owner.replaces_existing || stands(library.destination);
        }
    }
    if (!package_seen) {
        result.errors.push_back("No mods found in " + zip_name + ".");
    }
}

} // namespace tavric::mods
