// The DirectX shader compiler wrapper over stand-in compiler objects: the objects it makes and the
// messages of failed creations, the arguments compile and link pass, the one blob reference each
// success hands back (and nothing else left alive), and the errors checkResult throws.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dxc_stand_in.h"
#include "log_capture.h"

namespace Vexil::test {
namespace {

using trelm::RenderShaderFormat;
using trelm::dxc::IDxcBlob;

std::unique_ptr<DxcShaderCompiler> makeCompiler(DxcJournal& journal) {
    return std::make_unique<DxcShaderCompiler>(std::make_unique<StandInDxcLibrary>(journal));
}

// The text of a thrown runtime error, or "" when nothing was thrown.
template <typename Call>
std::string thrownBy(Call call) {
    // Only std::runtime_error is turned into text. Another exception type passes through and fails
    // the test by itself. An empty result therefore means no throw, as long as the expected
    // messages are not empty themselves.
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(DxcShaderCompiler, ConstructionMakesTheCompilerThenTheUtilityObjectAndPrintsEachFailure) {
    const struct {
        const char* name;
        HRESULT compilerCreation;
        HRESULT utilsCreation;
        // The expected journal is compared whole, so a missing call shows as well as an extra one.
        // In the second row the utility object would succeed, yet "create utils" must not appear,
        // which proves that the construction stops after the first failure.
        std::vector<std::string> calls;
        std::vector<std::string> printed;
        bool compiler;
        bool utils;
    } cases[] = {
        {"both made", S_OK, S_OK, {"create compiler", "create utils"}, {}, true, true},
        {"no compiler, so no utility object either",
         E_OUTOFMEMORY,
         S_OK,
         {"create compiler"},
         {"DxcCreateInstance(DxcCompiler) failed with error code 0x8007000E."},
         false,
         false},
        {"no utility object",
         S_OK,
         E_NOINTERFACE,
         {"create compiler", "create utils"},
         {"DxcCreateInstance(DxcUtils) failed with error code 0x80004002."},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DxcJournal journal;
        // The script has to be filled in before makeCompiler, since the wrapper asks for its
        // objects while it is being constructed.
        journal.script.compilerCreation = c.compilerCreation;
        journal.script.utilsCreation = c.utilsCreation;
        {
            // The capture starts before the wrapper is built, because the messages checked here
            // are printed during construction.
            test_support::LogCapture log("shaders");
            std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
            EXPECT_EQ(journal.calls, c.calls);
            EXPECT_EQ(log.texts(), c.printed);
            EXPECT_EQ(compiler->compiler != nullptr, c.compiler);
            EXPECT_EQ(compiler->utils != nullptr, c.utils);
            // Having only one of the two objects is not enough: in the last row the compiler
            // exists but available() must still be false.
            EXPECT_EQ(compiler->available(), c.compiler && c.utils);
        }
        EXPECT_EQ(journal.alive, 0) << "the objects made are released with the wrapper";
    }
}

// Without the library the program goes on: the absence is printed once, by the construction, and
// compiles and links then do nothing, print nothing and throw nothing.
TEST(DxcShaderCompiler, AMissingLibraryIsReportedOnceAndNothingIsCompiled) {
    test_support::LogCapture log("shaders");
    DxcShaderCompiler compiler(nullptr);
    EXPECT_FALSE(compiler.available());
    IDxcBlob* blob = nullptr;
    // Calls are repeated so that a message printed per call would show up: the log compared below
    // must still hold the single line from the construction after three compiles and three links.
    for (int i = 0; i < 3; i++) {
        EXPECT_NO_THROW(compiler.compile("float4 x;", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, &blob));
        EXPECT_NO_THROW(compiler.link(L"VSMain", L"vs_6_3", nullptr, nullptr, 0, &blob));
    }
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"DxcCreateInstance(DxcCompiler) failed with error code 0x8007007E."});
}

TEST(DxcShaderCompiler, CompilePassesThePinnedSourceTheEntryTheProfileAndTheFormatsArguments) {
    const struct {
        RenderShaderFormat format;
        const wchar_t* profile;
        const char* arguments;
    } cases[] = {
        {RenderShaderFormat::DXIL, L"lib_6_3", "-Qstrip_debug,-Qstrip_reflect"},
        {RenderShaderFormat::DXIL, L"vs_6_3", "-Qstrip_debug,-Qstrip_reflect"},
        {RenderShaderFormat::DXIL, L"ps_6_3", "-Qstrip_debug,-Qstrip_reflect"},
        {RenderShaderFormat::SPIRV, L"vs_6_3", "-Qstrip_debug,-spirv,-fvk-use-dx-layout,-fvk-invert-y"},
        {RenderShaderFormat::SPIRV, L"lib_6_3",
         "-Qstrip_debug,-spirv,-fvk-use-dx-layout,-fspv-target-env=vulkan1.1spirv1.4,-fspv-extension=SPV_KHR_ray_"
         "tracing"},
        {RenderShaderFormat::SPIRV, L"ps_6_3", "-Qstrip_debug,-spirv,-fvk-use-dx-layout"},
        // "vs" anywhere in the profile, and it is asked before "lib".
        {RenderShaderFormat::SPIRV, L"libvs_6_3", "-Qstrip_debug,-spirv,-fvk-use-dx-layout,-fvk-invert-y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.profile) + (c.format == RenderShaderFormat::DXIL ? " DXIL" : " SPIR-V"));
        DxcJournal journal;
        {
            std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
            const std::string source = "void VSMain() {}";
            IDxcBlob* blob = nullptr;
            compiler->compile(source, L"VSMain", c.profile, c.format, &blob);
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(blobText(blob), "compiled VSMain " + narrow(c.profile) + " void VSMain() {}");
            EXPECT_EQ(blobReferences(blob), 1u) << "one reference, the caller's";
            // The journal from construction to compile, in order: the source is pinned before it
            // is compiled. The profile and the arguments vary by row, while the source name stays
            // empty and the defines and the include handler stay null.
            const std::vector<std::string> expected = {
                "create compiler", "create utils", "pinned \"void VSMain() {}\" codepage=0",
                "compile source=\"void VSMain() {}\" name=\"\" entry=VSMain profile=" + narrow(c.profile) +
                    " args=" + c.arguments + " defines=null/0 include=null"};
            EXPECT_EQ(journal.calls, expected);
            // The reference handed back belongs to the caller, so the test must release it before
            // the living objects are counted.
            blob->Release();
        }
        EXPECT_EQ(journal.alive, 0) << "the source blob and the result are released";
    }
}

TEST(DxcShaderCompiler, CompileOfAnotherFormatOrWithoutASourceBlobLeavesTheOutputAlone) {
    // A marker address that is compared but never dereferenced. Starting from it rather than from
    // null tells an output left alone from one that was set to null.
    IDxcBlob* const untouched = reinterpret_cast<IDxcBlob*>(uintptr_t(0x1234));
    {
        DxcJournal journal;
        std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
        IDxcBlob* blob = untouched;
        compiler->compile("x", L"main", L"cs_6_3", RenderShaderFormat::UNKNOWN, &blob);
        EXPECT_EQ(blob, untouched);
        // The source is pinned before the format is looked at, so the pinning is still recorded
        // for an unknown format. Being the last entry, it shows that no compile followed.
        EXPECT_EQ(journal.calls.back(), "pinned \"x\" codepage=0") << "nothing is compiled";
        // The wrapper holds its compiler and utility objects until it is destroyed, so it has to
        // go before the count can reach zero.
        compiler.reset();
        EXPECT_EQ(journal.alive, 0);
    }
    {
        DxcJournal journal;
        journal.script.pinnedCreation = E_OUTOFMEMORY;
        test_support::LogCapture log("shaders");
        std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
        IDxcBlob* blob = untouched;
        compiler->compile("x", L"main", L"lib_6_3", RenderShaderFormat::DXIL, &blob);
        EXPECT_EQ(blob, untouched);
        EXPECT_EQ(journal.calls.back(), "pinned \"x\" codepage=0");
        EXPECT_EQ(log.texts(), std::vector<std::string>{"CreateBlobFromPinned failed with error code 0x8007000E."});
    }
}

// A failed compile or link throws the compiler's text exactly, after the fixed prefix; the output
// stays as it was and every object of the call is released.
TEST(DxcShaderCompiler, AFailedCompileOrLinkThrowsTheCompilersMessage) {
    const struct {
        const char* name;
        bool errorBufferMissing;
        const char* expected;
    } cases[] = {
        {"with the error text", false, "Shader compilation error: error: undeclared identifier 'rp'\n  at 3:7"},
        {"without it", true, "Failed to get shader compiler error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DxcJournal journal;
        journal.script.failWhenContains = "broken";
        // The line break and the indentation are there to show that the text reaches the exception
        // unaltered, not just its first line.
        journal.script.errorText = "error: undeclared identifier 'rp'\n  at 3:7";
        journal.script.errorBufferMissing = c.errorBufferMissing;
        {
            std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
            IDxcBlob* blob = nullptr;
            EXPECT_EQ(thrownBy([&] {
                          compiler->compile("broken text", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, &blob);
                      }),
                      c.expected);
            EXPECT_EQ(blob, nullptr);
            EXPECT_EQ(thrownBy([&] { compiler->link(L"broken", L"ps_6_3", nullptr, nullptr, 0, &blob); }), c.expected);
            EXPECT_EQ(blob, nullptr);
        }
        EXPECT_EQ(journal.alive, 0);
    }
}

TEST(DxcShaderCompiler, LinkRegistersTheLibrariesInOrderWithALinkerOfItsOwn) {
    DxcJournal journal;
    std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
    IDxcBlob* entry = nullptr;
    IDxcBlob* library = nullptr;
    compiler->compile("entry text", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, &entry);
    // An empty entry name is passed on as it is, which leaves two spaces in a row in the text:
    // "compiled  lib_6_3 library text". The expectations below depend on that.
    compiler->compile("library text", L"", L"lib_6_3", RenderShaderFormat::DXIL, &library);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(library, nullptr);
    // Drops the entries of construction and compiles, so the expected list starts at the first
    // linker.
    journal.calls.clear();

    // Blobs and names are parallel arrays: the name at an index is the one its blob is registered
    // under.
    IDxcBlob* const blobs[] = {entry, library};
    const wchar_t* const names[] = {L"RasterVSEntry", L"RasterVSLibrary"};
    IDxcBlob* linked = nullptr;
    compiler->link(L"VSMain", L"vs_6_3", blobs, names, 2, &linked);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(blobReferences(linked), 1u);
    EXPECT_EQ(blobText(linked), "linked VSMain vs_6_3 [RasterVSEntry: compiled VSMain lib_6_3 entry text] "
                                "[RasterVSLibrary: compiled  lib_6_3 library text]");
    IDxcBlob* none = nullptr;
    compiler->link(L"Empty", L"ps_6_3", nullptr, nullptr, 0, &none);
    ASSERT_NE(none, nullptr);
    const std::vector<std::string> expected = {
        "create linker",
        "register RasterVSEntry=\"compiled VSMain lib_6_3 entry text\"",
        "register RasterVSLibrary=\"compiled  lib_6_3 library text\"",
        "link entry=VSMain profile=vs_6_3 libraries=RasterVSEntry,RasterVSLibrary count=2 args=null/0",
        "create linker",
        "link entry=Empty profile=ps_6_3 libraries= count=0 args=null/0",
    };
    EXPECT_EQ(journal.calls, expected);
    EXPECT_EQ(blobReferences(entry), 1u) << "the linker's references to the inputs went with it";
    for (IDxcBlob* blob : {entry, library, linked, none}) {
        blob->Release();
    }
    compiler.reset();
    EXPECT_EQ(journal.alive, 0);
}

TEST(DxcShaderCompiler, ALinkerOrARegistrationThatFailsIsPrintedAndLinksNothing) {
    const struct {
        const char* name;
        HRESULT linkerCreation;
        // Counts registrations from one, so 0 fails none of them and 2 fails library B.
        uint32_t failingRegistration;
        const char* lastCall;
        const char* printed;
    } cases[] = {
        {"no linker", E_OUTOFMEMORY, 0, "create linker",
         "DxcCreateInstance(DxcLinker) failed with error code 0x8007000E."},
        {"the second library", S_OK, 2, "register B=\"compiled  lib_6_3 b\"",
         "RegisterLibrary failed with error code 0x80070057."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DxcJournal journal;
        {
            std::unique_ptr<DxcShaderCompiler> compiler = makeCompiler(journal);
            IDxcBlob* a = nullptr;
            IDxcBlob* b = nullptr;
            compiler->compile("a", L"", L"lib_6_3", RenderShaderFormat::DXIL, &a);
            compiler->compile("b", L"", L"lib_6_3", RenderShaderFormat::DXIL, &b);
            journal.script.linkerCreation = c.linkerCreation;
            journal.script.failingRegistration = c.failingRegistration;
            test_support::LogCapture log("shaders");
            // Three libraries with the failure at the second: the last call must be the
            // registration of B, so neither C is registered nor a link attempted. By then A has
            // been registered and holds an extra reference, which has to go with the linker or the
            // count after the block stays above zero.
            IDxcBlob* const blobs[] = {a, b, a};
            const wchar_t* const names[] = {L"A", L"B", L"C"};
            IDxcBlob* linked = nullptr;
            compiler->link(L"main", L"ps_6_3", blobs, names, 3, &linked);
            EXPECT_EQ(linked, nullptr);
            EXPECT_EQ(journal.calls.back(), c.lastCall);
            EXPECT_EQ(log.texts(), std::vector<std::string>{c.printed});
            // Listing a twice in the array takes no reference, so one release for each compiled
            // blob is enough.
            a->Release();
            b->Release();
        }
        EXPECT_EQ(journal.alive, 0);
    }
}

} // namespace
} // namespace Vexil::test
