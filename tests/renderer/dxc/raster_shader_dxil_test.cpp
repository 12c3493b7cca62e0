// The DXIL build of a specialised raster shader over stand-in compiler objects and the recording
// device: the libraries wrapped in place (the multisample pixel library from two samples up), the
// entries compiled and linked in order under their names, the two shaders made from the linked
// blobs, and every blob released, also when a step fails.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dxc_stand_in.h"
#include "recording_device.h"
#include "vexil/raster_shader_dxil.h"

namespace Vexil::test {
namespace {

// libraries() hands out addresses inside these strings, so they live at namespace scope and
// outlast every build. The three texts differ, which lets a journal line show which library was
// used.
const std::string VertexLibrary = "vertex library";
const std::string PixelLibrary = "pixel library";
const std::string PixelLibraryMultisample = "pixel library ms";

// The sizes leave out the terminating null, so the journal quotes exactly the text above.
DxilRasterLibraries libraries() {
    return {{VertexLibrary.data(), VertexLibrary.size()},
            {PixelLibrary.data(), PixelLibrary.size()},
            {PixelLibraryMultisample.data(), PixelLibraryMultisample.size()}};
}

// Returns the bytes the device was given and fills the other two through the references. For a
// null shader, or one that is not a RecordingShader, the cast gives null and both outputs keep
// what they held before.
std::string shaderText(const trelm::RenderShader* shader, std::string& entryPoint, trelm::RenderShaderFormat& format) {
    const auto* recording = dynamic_cast<const RecordingShader*>(shader);
    if (recording == nullptr) {
        return "<no shader>";
    }
    entryPoint = recording->record->entryPoint;
    format = recording->record->format;
    return std::string(recording->record->bytes.begin(), recording->record->bytes.end());
}

TEST(DxilRasterShader, EntriesAreCompiledAndLinkedAgainstTheLibraryForTheSampleCount) {
    // One sample selects the plain pixel library; 2, 4 and 8 select the multisample one. The
    // vertex library is the same in every row.
    const struct {
        uint32_t sampleCount;
        const std::string& pixelLibrary;
    } cases[] = {
        {1, PixelLibrary}, {2, PixelLibraryMultisample}, {4, PixelLibraryMultisample}, {8, PixelLibraryMultisample}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleCount);
        // The journal is declared outside the inner block because it must outlive the compiler:
        // its count of living objects is read once more after the compiler is gone.
        DxcJournal journal;
        {
            RecordingDevice device;
            DxcShaderCompiler compiler(std::make_unique<StandInDxcLibrary>(journal));
            // Drops whatever creating the compiler wrote, so the expected list starts with the
            // first blob of the build. The count of living objects is not reset.
            journal.calls.clear();
            DxilRasterShaders shaders =
                buildDxilRasterShaders(&device, "VS text", "PS text", libraries(), c.sampleCount, compiler);
            // Both libraries are wrapped first, then each source right before its compile. Each
            // stage then gets a linker of its own, with the compiled entry registered ahead of the
            // library.
            const std::vector<std::string> expected = {
                "pinned \"vertex library\" codepage=0",
                "pinned \"" + c.pixelLibrary + "\" codepage=0",
                "pinned \"VS text\" codepage=0",
                "compile source=\"VS text\" name=\"\" entry=VSMain profile=lib_6_3 args=-Qstrip_debug,-Qstrip_reflect "
                "defines=null/0 include=null",
                "pinned \"PS text\" codepage=0",
                "compile source=\"PS text\" name=\"\" entry=PSMain profile=lib_6_3 args=-Qstrip_debug,-Qstrip_reflect "
                "defines=null/0 include=null",
                "create linker",
                "register RasterVSEntry=\"compiled VSMain lib_6_3 VS text\"",
                "register RasterVSLibrary=\"vertex library\"",
                "link entry=VSMain profile=vs_6_3 libraries=RasterVSEntry,RasterVSLibrary count=2 args=null/0",
                "create linker",
                "register RasterPSEntry=\"compiled PSMain lib_6_3 PS text\"",
                "register RasterPSLibrary=\"" + c.pixelLibrary + "\"",
                "link entry=PSMain profile=ps_6_3 libraries=RasterPSEntry,RasterPSLibrary count=2 args=null/0",
            };
            // Comparing the whole list makes an extra, missing or reordered call fail, not just a
            // wrong argument.
            EXPECT_EQ(journal.calls, expected);

            std::string entry;
            trelm::RenderShaderFormat format = trelm::RenderShaderFormat::UNKNOWN;
            // The linked text quotes the contents of each registered library, so it proves that
            // the link received the compiled entry and not the source text.
            EXPECT_EQ(shaderText(shaders.vertexShader.get(), entry, format),
                      "linked VSMain vs_6_3 [RasterVSEntry: compiled VSMain lib_6_3 VS text] [RasterVSLibrary: vertex "
                      "library]");
            EXPECT_EQ(entry, "VSMain");
            EXPECT_EQ(format, trelm::RenderShaderFormat::DXIL);
            EXPECT_EQ(shaderText(shaders.pixelShader.get(), entry, format),
                      "linked PSMain ps_6_3 [RasterPSEntry: compiled PSMain lib_6_3 PS text] [RasterPSLibrary: " +
                          c.pixelLibrary + "]");
            EXPECT_EQ(entry, "PSMain");
            EXPECT_EQ(format, trelm::RenderShaderFormat::DXIL);
            // The two shaders are still in scope here, so the count also shows that they keep no
            // reference to the linked blobs.
            EXPECT_EQ(journal.alive, 2) << "only the compiler and the utility object are left";
        }
        EXPECT_EQ(journal.alive, 0);
    }
}

// A build that cannot finish throws, so that the shader cache reports it and the ubershader keeps
// drawing the description, and leaves no blob behind.
TEST(DxilRasterShader, AFailedStepThrowsAndReleasesEveryBlob) {
    // The first row fails after the vertex entry has compiled, so a finished blob has to be
    // released. The text of the second occurs only in the pixel link's input. In the third,
    // registration 1 is RasterVSEntry and 2 is RasterVSLibrary, so the vertex link is the one that
    // suffers.
    const struct {
        const char* name;
        const char* failWhen;
        uint32_t failingRegistration;
        const char* expected;
    } cases[] = {
        {"the pixel entry does not compile", "PS text", 0, "Shader compilation error: no RasterPS"},
        {"the pixel link fails", "[RasterPSLibrary", 0, "Shader compilation error: no RasterPS"},
        {"a library is not registered", "", 2, "The DXIL raster shader has no linked vertex shader."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DxcJournal journal;
        journal.script.failWhenContains = c.failWhen;
        journal.script.errorText = "no RasterPS";
        journal.script.failingRegistration = c.failingRegistration;
        {
            RecordingDevice device;
            DxcShaderCompiler compiler(std::make_unique<StandInDxcLibrary>(journal));
            std::string thrown;
            try {
                // If nothing is thrown, `thrown` stays empty and the comparison below fails.
                buildDxilRasterShaders(&device, "VS text", "PS text", libraries(), 1, compiler);
            } catch (const std::runtime_error& error) {
                thrown = error.what();
            }
            EXPECT_EQ(thrown, c.expected);
            EXPECT_EQ(journal.alive, 2);
        }
        EXPECT_EQ(journal.alive, 0);
    }
    RecordingDevice device;
    // Constructing the compiler without a library must not throw, as this line is outside the
    // expectation; the error comes from the build.
    DxcShaderCompiler missing(nullptr);
    EXPECT_THROW(buildDxilRasterShaders(&device, "VS text", "PS text", libraries(), 1, missing), std::runtime_error);
}

} // namespace
} // namespace Vexil::test
