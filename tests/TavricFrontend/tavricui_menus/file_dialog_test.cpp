// The open-file dialogs over the zenity provider, with a fake "zenity" script first on PATH.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <list>
#include <memory>
#include <string>

#include "platform/file_dialog.h"
#include "tavricui_menus/file_dialog.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::FileDialogStatus;

// PATH is the fake's folder alone for the life of the object; the zenity provider is installed.
class FakeZenity {
public:
    // `script` is the body of a shell script; with an empty one no "zenity" exists at all.
    explicit FakeZenity(const std::string& script) : saved_path_(getenv("PATH") ? getenv("PATH") : "") {
        if (!script.empty()) {
            const fs::path program = folder_.path() / "zenity";
            test_support::write_text(program, "#!/bin/sh\n" + script);
            ::chmod(program.c_str(), 0755);
        }
        // The shell is found through its absolute path in the script's first line.
        setenv("PATH", folder_.path().c_str(), 1);
        tavricui::set_file_dialog_provider(std::make_shared<platform::ZenityFileDialog>());
    }
    ~FakeZenity() {
        setenv("PATH", saved_path_.c_str(), 1);
        tavricui::set_file_dialog_provider(nullptr);
    }
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;

private:
    test_support::TempFolder folder_{"fake_zenity"};
    std::string saved_path_;
};

TEST(FileDialog, OneFileAnswersWithThePathOrFalse) {
    struct Case {
        const char* name;
        const char* script;
        FileDialogStatus status;
        bool chosen;
        const char* path;
    };
    const Case cases[] = {
        {"a path", "echo '/roms/my game.z64'\n", FileDialogStatus::Chosen, true, "/roms/my game.z64"},
        {"cancel", "exit 1\n", FileDialogStatus::Cancelled, false, ""},
        {"an error", "echo '/roms/x.z64'; exit 5\n", FileDialogStatus::Failed, false, ""},
        {"nothing printed", "exit 0\n", FileDialogStatus::Cancelled, false, ""},
        {"no dialog program", "", FileDialogStatus::NotAvailable, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeZenity zenity(c.script);
        int calls = 0;
        bool chosen = !c.chosen;
        fs::path path = "unchanged";
        const FileDialogStatus status = tavricui::open_file_dialog([&](bool picked, const fs::path& p) {
            ++calls;
            chosen = picked;
            path = p;
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(path, fs::path(c.path));
    }
}

TEST(FileDialog, SeveralFilesArriveInTheDialogsOrder) {
    FakeZenity zenity("for a in \"$@\"; do [ \"$a\" = --multiple ] && m=1; done\n"
                      "[ -n \"$m\" ] || exit 7\n"
                      "printf '/mods/b mod.kzp\\n/mods/a mod.kzp\\n/mods/c  two spaces.zip\\n'\n");
    std::list<fs::path> paths;
    bool chosen = false;
    const FileDialogStatus status = tavricui::open_file_dialog_multiple([&](bool picked, const std::list<fs::path>& p) {
        chosen = picked;
        paths = p;
    });
    EXPECT_EQ(status, FileDialogStatus::Chosen);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(paths, (std::list<fs::path>{"/mods/b mod.kzp", "/mods/a mod.kzp", "/mods/c  two spaces.zip"}));
}

} // namespace
