/*
 * Checks the path rules at three levels. The first judges a name by its text alone, the second
 * follows it on disk below a root, and the third does the same through resolve_inside_folder,
 * whose answers are held against the other two. The disk tests share a fixture that builds a small
 * tree with links leading inside and outside the root, and each test adds the extra links it
 * needs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/safe_path.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(SafePath, RelativePathRules) {
    struct Case {
        std::string_view path;
        bool safe;
    };
    // Both slashes separate components, and a component that is exactly ".." is refused even where
    // the path would stay inside, as in "a/..", while "a..b" is an ordinary name. The last case
    // gives its length of 3, because a view made from the bare literal would end at the NUL and
    // hold just "a".
    const Case cases[] = {
        {"a.png", true},
        {"sub/dir/a.png", true},
        {"sub\\a.png", true},
        {"./a.png", true},
        {"a..b/c", true},
        {"", false},
        {"..", false},
        {"../a", false},
        {"a/../../b", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"/etc/passwd", false},
        {"\\share\\x", false},
        {"C:/x", false},
        {"C:x", false},
        {"file:stream", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive::is_safe_relative_path(c.path), c.safe) << c.path;
    }
}

class ResolveInside : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base / "root" / "sub");
        std::ofstream(base / "root" / "sub" / "in.txt") << "in";
        std::ofstream(base / "outside.txt") << "out";
        fs::create_symlink(base / "outside.txt", base / "root" / "link_out.txt");
        fs::create_symlink(base / "root" / "sub" / "in.txt", base / "root" / "link_in.txt");
        // "up" leads to the root's parent, so "up/outside.txt" leaves the root without any ".." in
        // its text.
        fs::create_directory_symlink(base, base / "root" / "up");
    }
    test_support::TempFolder temp{"safe_path"};
    // Bound to temp's path, so temp has to be declared first: members are initialised in the order
    // of declaration.
    const fs::path& base = temp.path();
};

TEST_F(ResolveInside, KeepsEveryPathInsideTheRoot) {
    fs::path root = base / "root";
    // The expected side is canonical too, since the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(archive::resolve_inside(root, "sub/in.txt"), fs::canonical(root / "sub/in.txt"));
    // A ".." that stays inside is accepted here, although is_safe_relative_path refuses such a
    // name by its text.
    EXPECT_EQ(archive::resolve_inside(root, "sub/../sub/in.txt"), fs::canonical(root / "sub/in.txt"));
    EXPECT_EQ(archive::resolve_inside(root, "link_in.txt"), fs::canonical(root / "sub/in.txt"));
    EXPECT_FALSE(archive::resolve_inside(root, "link_out.txt"));
    EXPECT_FALSE(archive::resolve_inside(root, "up/outside.txt"));
    EXPECT_FALSE(archive::resolve_inside(root, "../outside.txt"));
    EXPECT_FALSE(archive::resolve_inside(root, (base / "outside.txt").string()));
    EXPECT_FALSE(archive::resolve_inside(root, "missing.txt"));
    // Glued together as plain strings, "ro" and "ot/sub/in.txt" would spell a real file under
    // "root"; as path components they must not.
    EXPECT_FALSE(archive::resolve_inside(base / "ro", "ot/sub/in.txt"));

    // A sibling whose name merely starts with the root's name is outside it.
    fs::create_directories(base / "root_sibling");
    std::ofstream(base / "root_sibling" / "x.txt") << "x";
    fs::create_symlink(base / "root_sibling" / "x.txt", root / "sibling.txt");
    EXPECT_FALSE(archive::resolve_inside(root, "sibling.txt"));
    EXPECT_FALSE(archive::lies_inside(root, base / "root_sibling" / "x.txt"));
    EXPECT_TRUE(archive::lies_inside(root, root / "sub"));
}

// Resolving only where a link is met, every name leads where resolve_inside leads it, and every
// escape is refused alike: a link as the last or a middle component, out of the root or back in.
TEST_F(ResolveInside, ResolvingOnlyAtLinksRefusesWhatResolveInsideRefuses) {
    const fs::path root = base / "root";
    fs::create_directory_symlink(root / "sub", root / "sub_link");
    fs::create_directories(base / "elsewhere");
    std::ofstream(base / "elsewhere" / "in.txt") << "x";
    fs::create_directory_symlink(base / "elsewhere", root / "sub" / "away");
    for (const char* name :
         {"sub/in.txt", "./sub/in.txt", "sub//in.txt", "link_in.txt", "sub_link/in.txt", "sub/away/in.txt",
          "link_out.txt", "up/outside.txt", "up/root/sub/in.txt", "../outside.txt", "sub/../sub/in.txt", "missing.txt",
          "sub/missing.txt", "sub/in.txt/more", "/etc/hostname", "sub\\..\\..\\outside.txt"}) {
        // The expected answer joins the text rule and the disk rule: "sub/../sub/in.txt" resolves
        // inside the root but is refused for its "..".
        const std::optional<fs::path> expected =
            archive::is_safe_relative_path(name) ? archive::resolve_inside(root, name) : std::optional<fs::path>{};
        const std::optional<fs::path> found = archive::resolve_inside_folder(root, name);
        // Must be an ASSERT, because the comparison below dereferences expected whenever found has
        // a value.
        ASSERT_EQ(found.has_value(), expected.has_value()) << name;
        if (found) {
            EXPECT_EQ(fs::canonical(*found), *expected) << name;
        }
    }
    EXPECT_FALSE(archive::resolve_inside_folder(root, "sub/away/in.txt"));
    // Without a link on the way the plain joined path comes back; with one, as in the next line,
    // the canonical path does.
    EXPECT_EQ(archive::resolve_inside_folder(root, "sub/in.txt"), root / "sub" / "in.txt");
    EXPECT_EQ(archive::resolve_inside_folder(root, "sub_link/in.txt"), fs::canonical(root / "sub" / "in.txt"));
}

} // namespace
