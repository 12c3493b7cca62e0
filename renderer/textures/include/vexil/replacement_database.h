#pragma once
// A texture pack's replacement database, the file "vexil.json" at the pack's root, in memory: the
// entries that name a replaced texture by the text of its hash and an image of the pack, the
// pack-wide defaults and the wildcard filters that choose how images are loaded and shifted.
//
// Reading takes a parsed JSON value and either fills the whole database or throws the JSON
// library's exception and changes nothing. buildIndex maps each replaced hash to an existing image
// of the pack. When several entries share a hash, the one buildIndex records is the one the
// lookups return and edit, so what an editor shows is what the pack draws.
//
// No lock of its own: one thread at a time (the texture cache holds its texture-map mutex around
// every use).

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace Vexil {

class FileSystem;

// Names in a pack.
inline constexpr const char* ReplacementDatabaseFilename = "vexil.json";
// Image extensions, in order of preference.
inline constexpr const char* ReplacementKnownExtensions[] = {".dds", ".png"};

enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };
enum class ReplacementAutoPath : uint32_t { Vexil = 0, Rice = 1 };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Vexil;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    uint32_t hashVersion = 5;
};

struct ReplacementHashes {
    std::string vexil; // the 64-bit texture hash as "%016llx" text
    std::string rice;  // the key of a file name in the Rice naming scheme
};

struct ReplacementTexture {
    std::string path; // relative to the pack's root; empty: found by its file name
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

// What buildIndex records for one replaced hash of a pack.
struct ReplacementResolvedPath {
    uint32_t packIndex = 0;
    uint64_t hash = 0;
    std::string relativePath; // '/' separators
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementOperation declaredOperation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    ReplacementShift declaredShift = ReplacementShift::Auto;
};

using ReplacementResolvedPaths = std::unordered_map<uint64_t, ReplacementResolvedPath>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles; // kept and written back, used by nothing else
    // Hash value of an entry's `vexil` text to the entry's index: the first entry of a hash, or the
    // one buildIndex recorded for it. Not stored in the file.
    std::unordered_map<uint64_t, uint32_t> indexByHash;

    // Fills this default-constructed database from `json`; throws the JSON library's exception
    // (the database unchanged) when a key has an unfitting type. Ends with resetLookups.
    void fromJSON(const nlohmann::json& json);
    void toJSON(nlohmann::json& json) const;
    // Writes the file (indent 4, sorted keys, final newline) and flushes. False when the stream is
    // bad afterwards or the JSON library refused a value ("JSON writing error: %s\n" on standard
    // error; the stream may then hold part of the file).
    bool writeJSON(std::ostream& stream) const;

    // Replaces the entry that indexByHash names for the new entry's hash, or appends it.
    uint32_t addReplacement(const ReplacementTexture& texture);
    // A copy of the entry indexByHash names; an empty entry (Auto, Auto) for an unknown hash.
    ReplacementTexture getReplacement(uint64_t hash) const;
    // indexByHash from the entries: the first entry of each non-empty hash text.
    void resetLookups();

    // `operation` unless it is Auto; else the default, overridden by every matching filter in
    // order (the last match wins). May return Auto.
    ReplacementOperation resolveOperation(const std::string& relativePath, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& relativePath, ReplacementShift shift) const;
    void resolveOperations(ReplacementResolvedPaths& resolvedPaths) const;
    void resolveShifts(ReplacementResolvedPaths& resolvedPaths) const;

    // Records each entry's hash with the pack's image it names (its path, trying ".dds" before
    // ".png") or, without a path, the image whose file name carries its key (the auto-path
    // table). The first entry of a hash that finds an image wins, and indexByHash is pointed at
    // it. Paths of Preload entries go to `streamedPaths` when given. Errors of the file system's
    // walk reach the caller as its exceptions.
    void buildIndex(FileSystem& fileSystem, uint32_t packIndex, ReplacementResolvedPaths& resolvedPaths,
                    std::unordered_set<std::string>* streamedPaths = nullptr);
    // Drops the entries without a path whose hash found no image in `resolvedPaths` (this
    // database's pack); the rest keep their order and the entries indexByHash named stay named.
    void pruneEntries(const ReplacementResolvedPaths& resolvedPaths);

    // `path` without a trailing ".dds" or ".png" of any letter case.
    static std::string removeKnownExtension(const std::string& path);
};

// The "%016llx" text of a hash.
std::string hashToString(uint64_t hash);
// A hash text read by the rules of strtoull in base 16 (white space, sign and "0x" accepted,
// reading stops at the first other character, no digits give 0, overflow gives all ones).
uint64_t hashFromString(const std::string& text);
// Whole-text match of a wildcard: '*' any run of characters, '?' one character, byte-exact.
bool wildcardMatches(const std::string& wildcard, const std::string& text);

} // namespace Vexil
