// The inspector's file dialogs: zenity's answers through a fake "zenity" first on PATH (a cancel,
// a long path, the filters it is given, no program at all), and the dialog flag the application's
// input filters read while a dialog is on screen.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/file_dialog.h"
#include "temp_folder.h"
#include "vexil/file_dialog.h"

namespace Vexil {
namespace {

namespace fs = std::filesystem;

// A fake "zenity" first on PATH for the life of the object (none at all with an empty script, and
// then PATH holds only its empty folder). The script's arguments are kept one a line in args.txt.
class FakeZenity {
public:
    // The old PATH is saved before it is changed, and an unset one is kept as an empty string. The
    // environment belongs to the whole process, so the change reaches all code that runs while the
    // object lives.
    explicit FakeZenity(const std::string& script) : savedPath_(getenv("PATH") != nullptr ? getenv("PATH") : "") {
        std::string path = folder_.path().string();
        if (!script.empty()) {
            const fs::path program = folder_.path() / "zenity";
            // The recording loop is put in front of the case's script, so the arguments are kept
            // even when the script then exits with an error. The file is overwritten on each run,
            // so arguments() describes the latest dialog.
            test_support::write_text(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                  (folder_.path() / "args.txt").string() + "'\n" + script);
            ::chmod(program.c_str(), 0755);
            // The folder stands before the saved PATH, so the fake is found ahead of an installed
            // zenity. With an empty script the old PATH is left out, which hides an installed one
            // too.
            path += ":" + savedPath_;
        }
        setenv("PATH", path.c_str(), 1);
    }
    ~FakeZenity() { setenv("PATH", savedPath_.c_str(), 1); }
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;

    std::vector<std::string> arguments() const {
        std::vector<std::string> lines;
        std::string text = test_support::read_text(folder_.path() / "args.txt");
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            // Text without a final newline still yields its last line, and a final newline adds no
            // empty entry, because the loop ends once start reaches the size.
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

private:
    test_support::TempFolder folder_{"fake_zenity"};
    std::string savedPath_;
};

TEST(InspectorFileDialog, ZenitysAnswersBecomePaths) {
    const std::string longPath = "/packs/" + std::string(1000, 'a') + " with spaces/" + std::string(2976, 'b') + ".qpz";
    // The parts add up to 7 + 1000 + 13 + 2976 + 4 = 4000, long enough to show an answer cut short
    // by a small read buffer.
    ASSERT_EQ(longPath.size(), 4000u);
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // The failing script prints a path before it exits with 3, yet the answer must be empty: the
    // exit status outweighs the output. In the long case the newline that ends the output must not
    // become part of the path.
    const Case cases[] = {
        {"cancel", "exit 1\n", ""},
        {"a failure", "echo /packs/x.qpz; exit 3\n", ""},
        {"nothing printed", "exit 0\n", ""},
        {"a path of 4,000 characters with spaces", "printf '%s\\n' '" + longPath + "'\n", longPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake has to be in place before the dialog is initialised and used, since both may
        // look at PATH.
        FakeZenity zenity(c.script);
        FileDialog dialog;
        dialog.init();
        EXPECT_EQ(dialog.openFile({FileDialog::Filter("QPZ Files", "qpz")}), fs::path(c.expected));
        EXPECT_FALSE(dialog.dialogOpen.load());
    }
}

TEST(InspectorFileDialog, EachKindHandsZenityItsArgumentsAndFilters) {
    FakeZenity zenity("echo /chosen\n");
    FileDialog dialog;
    dialog.init();
    EXPECT_EQ(dialog.openFile({FileDialog::Filter("QPZ Files", "qpz")}), fs::path("/chosen"));
    EXPECT_EQ(zenity.arguments(),
              (std::vector<std::string>{"--file-selection", "--title=Open", "--file-filter=QPZ Files | *.qpz"}));
    // A comma-separated extension list becomes one pattern list, so "dds,png" turns into "*.dds
    // *.png", and each filter gets a --file-filter argument of its own, in the order given.
    EXPECT_EQ(dialog.openFile({FileDialog::Filter("Image Files", "dds,png"), FileDialog::Filter("BIN Files", "bin")}),
              fs::path("/chosen"));
    EXPECT_EQ(zenity.arguments(),
              (std::vector<std::string>{"--file-selection", "--title=Open", "--file-filter=Image Files | *.dds *.png",
                                        "--file-filter=BIN Files | *.bin"}));
    EXPECT_EQ(dialog.saveFile({FileDialog::Filter("HLSL", "hlsl")}), fs::path("/chosen"));
    EXPECT_EQ(zenity.arguments(), (std::vector<std::string>{"--file-selection", "--title=Save", "--save",
                                                            "--confirm-overwrite", "--file-filter=HLSL | *.hlsl"}));
    EXPECT_EQ(dialog.pickFolder(), fs::path("/chosen"));
    EXPECT_EQ(zenity.arguments(),
              (std::vector<std::string>{"--file-selection", "--title=Select Folder", "--directory"}));
}

TEST(InspectorFileDialog, WithoutZenityEveryDialogAnswersNothingAndOneLineSaysWhy) {
    FakeZenity none("");
    test_support::LogCapture log("inspector");
    // Two different dialogs are requested below but a single warning is expected, so the missing
    // program must not be reported for each request.
    FileDialog dialog;
    dialog.init();
    EXPECT_EQ(dialog.pickFolder(), fs::path());
    EXPECT_EQ(dialog.openFile({FileDialog::Filter("QPZ Files", "qpz")}), fs::path());
    EXPECT_FALSE(dialog.dialogOpen.load());
    const std::vector<test_support::LoggedLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Vexil: the inspector's file dialogs need zenity, which is not installed.");
    EXPECT_EQ(lines[0].level, platform::LogLevel::Warning);
}

TEST(InspectorFileDialog, TheFlagIsRaisedWhileADialogIsShownAndDialogsAfterQuitShowNothing) {
    auto provider = std::make_shared<platform::ScriptedFileDialog>();
    FileDialog dialog(provider);
    dialog.init();
    std::vector<bool> seen;
    // The callback runs while the scripted dialog counts as open and samples the flag at that
    // moment. Reading it after pickFolder() returns would show just the lowered state.
    provider->while_open = [&] { seen.push_back(dialog.dialogOpen.load()); };
    provider->push({platform::FileDialogStatus::Chosen, {"/dumps"}});
    EXPECT_FALSE(dialog.dialogOpen.load());
    EXPECT_EQ(dialog.pickFolder(), fs::path("/dumps"));
    EXPECT_EQ(dialog.saveFile({}), fs::path()); // the queue is empty: a cancel
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(dialog.dialogOpen.load());
    EXPECT_EQ(provider->last_request().kind, platform::FileDialogKind::Save);

    dialog.quit();
    // An answer is waiting, so an empty path here comes from quit() and not from an empty queue.
    // The count of openings staying at 2 shows that the provider was not even asked.
    provider->push({platform::FileDialogStatus::Chosen, {"/never"}});
    EXPECT_EQ(dialog.pickFolder(), fs::path());
    EXPECT_EQ(provider->openings(), 2);
}

} // namespace
} // namespace Vexil
