// The texture replacement pane's decisions: what "Replace" opens for the loaded packs, the path a
// chosen image is recorded under (never one that leaves the pack), and which pack's record of a
// texture is shown.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexil/replacement_pane.h"

namespace Vexil {
namespace {

namespace fs = std::filesystem;

// Checks the replacement decisions against real folders, because links and dots in a path have to
// be resolved on disk. The fixture gives each test a tree with a "pack" folder and an "outside"
// folder beside it. The first test follows one click: replaceStep picks a popup or the file
// chooser, and chooseReplacement then turns the chosen path into a kind and a path relative to the
// pack. The second needs no files and checks which pack's record findReplacementRecord returns.
class ReplacementPane : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("replacement_pane_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short can leave its folder behind, and a leftover "link" would make
        // creating the symlink fail.
        fs::remove_all(root);
        fs::create_directories(root / "pack" / "sub");
        fs::create_directories(root / "outside");
    }
    // remove_all deletes a symlink itself and does not follow it.
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(ReplacementPane, ReplaceDecisionTable) {
    using Kind = Inspector::ChosenReplacement::Kind;
    struct Case {
        const char* name;
        bool singleDirectory;
        uint32_t hashVersion;
        Inspector::ReplaceStep step;
        fs::path chosen; // relative to the test folder; empty: cancelled
        Kind kind;
        std::string relative;
    };
    // The number of directories is decided before the version: version 4 gives DirectoryOnlyPopup
    // with two packs and OutdatedPopup with one.
    const std::vector<Case> cases = {
        {"two packs", false, 5, Inspector::ReplaceStep::DirectoryOnlyPopup, "", Kind::Nothing, ""},
        {"two old packs", false, 4, Inspector::ReplaceStep::DirectoryOnlyPopup, "", Kind::Nothing, ""},
        {"version 4", true, 4, Inspector::ReplaceStep::OutdatedPopup, "", Kind::Nothing, ""},
        {"version 5, cancelled", true, 5, Inspector::ReplaceStep::ChooseFile, "", Kind::Nothing, ""},
        {"in the pack", true, 5, Inspector::ReplaceStep::ChooseFile, "pack/x.png", Kind::Add, "x.png"},
        {"in a subfolder", true, 5, Inspector::ReplaceStep::ChooseFile, "pack/sub/x.png", Kind::Add, "sub/x.png"},
        {"not yet on disk", true, 5, Inspector::ReplaceStep::ChooseFile, "pack/new/y.dds", Kind::Add, "new/y.dds"},
        {"dots that stay inside", true, 5, Inspector::ReplaceStep::ChooseFile, "pack/sub/../x.png", Kind::Add, "x.png"},
        {"beside the pack", true, 5, Inspector::ReplaceStep::ChooseFile, "outside/x.png", Kind::ErrorPopup, ""},
        {"out through dots", true, 5, Inspector::ReplaceStep::ChooseFile, "pack/../x.png", Kind::ErrorPopup, ""},
        {"the pack folder itself", true, 5, Inspector::ReplaceStep::ChooseFile, "pack", Kind::ErrorPopup, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Inspector::ReplaceStep step = Inspector::replaceStep(c.singleDirectory, c.hashVersion);
        EXPECT_EQ(step, c.step);
        // Popup rows end here, so their kind and relative columns are not checked.
        if (step != Inspector::ReplaceStep::ChooseFile) {
            continue;
        }
        // Joining root with an empty path would name the root folder, so a cancelled choice has to
        // be passed as a truly empty path.
        const fs::path chosen = c.chosen.empty() ? fs::path() : root / c.chosen;
        // "pack/sub/../x.png" resolves to pack/x.png and is recorded as "x.png", while
        // "pack/../x.png" resolves to a file beside the pack and is refused.
        const Inspector::ChosenReplacement result = Inspector::chooseReplacement(chosen, root / "pack");
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.relativePath, c.relative);
    }
    // A pack folder given with a trailing separator or through a link resolves the same way.
    EXPECT_EQ(Inspector::chooseReplacement(root / "pack/sub/x.png", root / "pack/").relativePath, "sub/x.png");
    fs::create_directory_symlink(root / "pack", root / "link");
    EXPECT_EQ(Inspector::chooseReplacement(root / "pack/sub/x.png", root / "link").relativePath, "sub/x.png");
    // Whether the link is followed first or the dots are removed as text, this path ends at x.png
    // in the root folder, outside the pack.
    EXPECT_EQ(Inspector::chooseReplacement(root / "link/../x.png", root / "pack").kind, Kind::ErrorPopup);
}

TEST_F(ReplacementPane, TheLastLoadedPackHoldingTheHashIsShown) {
    const auto record = [](uint32_t pack, const char* path) {
        ReplacementResolvedPath found;
        found.packIndex = pack;
        found.relativePath = path;
        return std::optional(found);
    };
    struct Case {
        const char* name;
        // One entry per pack in load order, empty where that pack has no record of the texture.
        std::vector<std::optional<ReplacementResolvedPath>> packs;
        const char* expected; // null: none
    };
    // In the last row index 2 is empty, so the answer falls back to index 1, "b.png", and not to
    // the first pack.
    const std::vector<Case> cases = {
        {"no packs", {}, nullptr},
        {"no pack holds it", {std::nullopt, std::nullopt}, nullptr},
        {"one pack", {record(0, "a.png")}, "a.png"},
        {"two packs: the last loaded", {record(0, "a.png"), record(1, "b.png")}, "b.png"},
        {"the last holds none", {record(0, "a.png"), record(1, "b.png"), std::nullopt}, "b.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplacementQuery query;
        query.packRecords = c.packs;
        const ReplacementResolvedPath* found = Inspector::findReplacementRecord(query);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Stops the test on null, since the next line dereferences the pointer.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->relativePath, c.expected);
        }
    }
}

} // namespace
} // namespace Vexil
