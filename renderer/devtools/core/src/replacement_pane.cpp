/*
 * Decides whether a texture's replacement file may be chosen, checks that the chosen file lies
 * inside the pack folder, and finds which pack's record applies, keeping no state between calls.
 */
#include "vexil/replacement_pane.h"

#include <system_error>

namespace Vexil::Inspector {

ReplaceStep replaceStep(bool singleDirectory, uint32_t hashVersion) {
    if (!singleDirectory) {
        return ReplaceStep::DirectoryOnlyPopup;
    }
    if (hashVersion <= 4) {
        return ReplaceStep::OutdatedPopup;
    }
    return ReplaceStep::ChooseFile;
}

ChosenReplacement chooseReplacement(const std::filesystem::path& chosen, const std::filesystem::path& packFolder) {
    ChosenReplacement result;
    if (chosen.empty()) {
        return result;
    }
    // Set ahead of the checks so that each early return below reports the error popup; an empty
    // choice has already left with the default result.
    result.kind = ChosenReplacement::Kind::ErrorPopup;
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(chosen, error);
    if (error) {
        return result;
    }
    const std::filesystem::path base = std::filesystem::weakly_canonical(packFolder, error);
    if (error) {
        return result;
    }
    // With the pack at /packs/a, /packs/a/tex/b.png gives tex/b.png and passes, while
    // /packs/b/c.png gives ../b/c.png and is refused by the loop below.
    const std::filesystem::path relative = file.lexically_relative(base);
    if (relative.empty() || relative == "." || relative.is_absolute()) {
        return result;
    }
    for (const std::filesystem::path& part : relative) {
        if (part == "..") {
            return result;
        }
    }
    result.kind = ChosenReplacement::Kind::Add;
    const std::u8string text = relative.generic_u8string();
    result.relativePath.assign(text.begin(), text.end());
    return result;
}

const ReplacementResolvedPath* findReplacementRecord(const ReplacementQuery& query) {
    // Walks backwards, so the last pack holding a record wins; the pointer refers to the query's
    // own entry and lives no longer than it.
    for (auto pack = query.packRecords.rbegin(); pack != query.packRecords.rend(); ++pack) {
        if (pack->has_value()) {
            return &pack->value();
        }
    }
    return nullptr;
}

} // namespace Vexil::Inspector
