// Lookups, resolution and the pack index of a replacement database.

#include "vexil/replacement_database.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "vexil/file_system.h"

namespace Vexil {

namespace {

// Changes ASCII capitals alone, whatever the locale, and keeps the length, so positions found in
// the result also hold in the original text.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

std::string slashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// The size test has to come first: for a text shorter than the suffix, the subtraction would wrap
// around and compare would throw.
bool endsWith(const std::string& text, const char* suffix) {
    const std::string_view tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The auto-path key of a pack file, or false when the file is no image or has no key.
bool autoPathKey(const std::string& path, ReplacementAutoPath autoPath, std::string& key) {
    const size_t separator = path.find_last_of("/\\");
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension.
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string extension = lowerCase(name.substr(dot));
    if (extension != ReplacementKnownExtensions[0] && extension != ReplacementKnownExtensions[1]) {
        return false;
    }
    // The key ends at the first dot, not the last: "1A2B.extra" plus an image extension gives
    // "1a2b".
    if (autoPath == ReplacementAutoPath::Vexil) {
        key = lowerCase(name.substr(0, name.find('.')));
        return true;
    }
    // The key lies between the first '#' and the last '_', so it may hold further '#' characters:
    // "Name#12AB#0#2_all" gives "12ab#0#2". A name without both marks in that order has no key.
    const size_t hashMark = name.find('#');
    const size_t underscore = name.rfind('_');
    if (hashMark == std::string::npos || underscore == std::string::npos || hashMark >= underscore) {
        return false;
    }
    key = lowerCase(name.substr(hashMark + 1, underscore - hashMark - 1));
    return true;
}

} // namespace

// Zero-padded to 16 lowercase digits, so 0x1F gives "000000000000001f"; the 17th byte holds the
// terminator.
std::string hashToString(uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

// Parsing stops at the first character that is no hex digit. Empty text gives 0, and a value too
// large for 64 bits gives the largest one.
uint64_t hashFromString(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// Case-sensitive match of the whole text, where '?' stands for one character and '*' for any run,
// '/' included. On a mismatch it goes back to the latest '*' and lets that take one more
// character. With "a*bc" and "abbc", the star first takes nothing, 'c' fails against the second
// 'b', then the star takes the first 'b' and the rest fits.
bool wildcardMatches(const std::string& wildcard, const std::string& text) {
    if (text.empty()) {
        return wildcard.find_first_not_of('*') == std::string::npos;
    }
    size_t i = 0;
    size_t j = 0;
    bool starSeen = false;
    size_t star = 0;
    size_t mark = 0;
    while (i < text.size()) {
        if (j < wildcard.size() && (wildcard[j] == '?' || wildcard[j] == text[i])) {
            i++;
            j++;
        } else if (j < wildcard.size() && wildcard[j] == '*') {
            starSeen = true;
            star = j;
            mark = i;
            j++;
        } else if (starSeen) {
            mark++;
            i = mark;
            j = star + 1;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the wildcard may only be stars, which match nothing
    // here.
    while (j < wildcard.size() && wildcard[j] == '*') {
        j++;
    }
    return j == wildcard.size();
}

// Compares in lower case but cuts the original, so the case of the rest survives. The cut of 4
// relies on known extensions being four characters long, dot included.
std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
    const std::string lower = lowerCase(path);
    for (const char* extension : ReplacementKnownExtensions) {
        if (endsWith(lower, extension)) {
            return path.substr(0, path.size() - 4);
        }
    }
    return path;
}

// An entry with a known hash is overwritten in place, which keeps its index and the indices of the
// others valid; a new one goes to the end.
uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const uint64_t hash = hashFromString(texture.hashes.vexil);
    auto found = indexByHash.find(hash);
    if (found != indexByHash.end()) {
        textures[found->second] = texture;
        return found->second;
    }
    const uint32_t index = uint32_t(textures.size());
    indexByHash[hash] = index;
    textures.push_back(texture);
    return index;
}

// Returns a copy, or a default-constructed entry when the hash is unknown.
ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    auto found = indexByHash.find(hash);
    return found == indexByHash.end() ? ReplacementTexture() : textures[found->second];
}

void ReplacementDatabase::resetLookups() {
    indexByHash.clear();
    for (uint32_t i = 0; i < textures.size(); i++) {
        const std::string& text = textures[i].hashes.vexil;
        if (!text.empty()) {
            // The first entry of a hash is the one the pack index takes too.
            indexByHash.try_emplace(hashFromString(text), i);
        }
    }
}

// An operation set on the texture itself bypasses the filters. Otherwise the loop runs to the end
// without stopping at a match, so the last matching filter wins and the order of the filters
// matters.
ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& relativePath,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) {
        return operation;
    }
    ReplacementOperation result = configuration.defaultOperation;
    for (const ReplacementOperationFilter& filter : operationFilters) {
        if (wildcardMatches(filter.wildcard, relativePath)) {
            result = filter.operation;
        }
    }
    return result;
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& relativePath, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) {
        return shift;
    }
    ReplacementShift result = configuration.defaultShift;
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        if (wildcardMatches(filter.wildcard, relativePath)) {
            result = filter.shift;
        }
    }
    return result;
}

// Starts again from the declared value. The resolved one is no longer Auto once a filter has
// decided it, so using it would hide later changes to the filters or the default.
void ReplacementDatabase::resolveOperations(ReplacementResolvedPaths& resolvedPaths) const {
    for (auto& [hash, record] : resolvedPaths) {
        record.operation = resolveOperation(record.relativePath, record.declaredOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPaths& resolvedPaths) const {
    for (auto& [hash, record] : resolvedPaths) {
        record.shift = resolveShift(record.relativePath, record.declaredShift);
    }
}

// First maps the pack's files by their auto-path key, then looks for the file of each texture
// entry. Records are added to resolvedPaths, which is not cleared here.
void ReplacementDatabase::buildIndex(FileSystem& fileSystem, uint32_t packIndex,
                                     ReplacementResolvedPaths& resolvedPaths,
                                     std::unordered_set<std::string>* streamedPaths) {
    std::unordered_map<std::string, std::string> autoPaths;
    FileSystemIterator end = fileSystem.end();
    for (FileSystemIterator it = fileSystem.begin(); !it->equals(*end); it->increment()) {
        const std::string& path = it->value();
        std::string key;
        if (autoPathKey(path, configuration.autoPath, key)) {
            // When two files share a key, the one the iterator reaches later replaces the earlier.
            autoPaths[key] = slashes(path);
        }
    }

    for (uint32_t index = 0; index < textures.size(); index++) {
        const ReplacementTexture& texture = textures[index];
        std::string relativePath;
        if (!texture.path.empty()) {
            // The declared extension is dropped and the known ones are tried in their order, so an
            // entry still resolves when the pack holds the image in the other format. An entry
            // with a path does not fall back to the auto paths.
            const std::string base = removeKnownExtension(slashes(texture.path));
            for (const char* extension : ReplacementKnownExtensions) {
                const std::string canonical = fileSystem.makeCanonical(base + extension);
                if (!canonical.empty() && fileSystem.exists(canonical)) {
                    relativePath = slashes(canonical);
                    break;
                }
            }
        } else {
            const std::string& key =
                configuration.autoPath == ReplacementAutoPath::Vexil ? texture.hashes.vexil : texture.hashes.rice;
            auto found = autoPaths.find(key);
            if (found != autoPaths.end()) {
                relativePath = found->second;
            }
        }
        if (relativePath.empty()) {
            continue;
        }

        const uint64_t hash = hashFromString(texture.hashes.vexil);
        // The first entry with a file wins a duplicated hash. Entries without a file were skipped
        // above, so they do not block a later duplicate that has one.
        if (resolvedPaths.count(hash) != 0) {
            continue;
        }
        ReplacementResolvedPath record;
        record.packIndex = packIndex;
        record.hash = hash;
        record.relativePath = relativePath;
        record.operation = resolveOperation(relativePath, texture.operation);
        record.declaredOperation = texture.operation;
        record.shift = resolveShift(relativePath, texture.shift);
        record.declaredShift = texture.shift;
        // A null set turns the collecting off; otherwise it gets the paths whose resolved
        // operation is Preload.
        if (record.operation == ReplacementOperation::Preload && streamedPaths != nullptr) {
            streamedPaths->insert(relativePath);
        }
        resolvedPaths.emplace(hash, std::move(record));
        // The entry that supplies the pack's image is the one lookups and edits reach.
        indexByHash[hash] = index;
    }
}

// Keeps entries that name a path, whether or not their file was found, and entries without one if
// their hash was resolved. The kept entries retain their order.
void ReplacementDatabase::pruneEntries(const ReplacementResolvedPaths& resolvedPaths) {
    std::vector<ReplacementTexture> kept;
    // Maps old positions to new ones, -1 for dropped entries: with the middle one of three
    // dropped, it holds 0, -1, 1.
    std::vector<int64_t> newIndex(textures.size(), -1);
    for (size_t i = 0; i < textures.size(); i++) {
        bool keep = !textures[i].path.empty();
        if (!keep) {
            auto found = resolvedPaths.find(hashFromString(textures[i].hashes.vexil));
            keep = found != resolvedPaths.end() && !found->second.relativePath.empty();
        }
        if (keep) {
            newIndex[i] = int64_t(kept.size());
            kept.push_back(std::move(textures[i]));
        }
    }
    // Taken before resetLookups, which would send a duplicated hash back to its first entry and
    // lose the choice buildIndex made. The loop below restores those choices at their new
    // positions.
    const std::unordered_map<uint64_t, uint32_t> previous = std::move(indexByHash);
    textures = std::move(kept);
    resetLookups();
    for (const auto& [hash, index] : previous) {
        if (index < newIndex.size() && newIndex[index] >= 0) {
            indexByHash[hash] = uint32_t(newIndex[index]);
        }
    }
}

} // namespace Vexil
