// The key of a specialised raster shader and its generated texts, and the shader compiler: the texts
// byte for byte, the hash, the compiler's argument lists and errors, and the generated texts
// compiled together with the raster source.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include <xxhash.h>

#include "spirv_embed/rasterSource.h"
#include "spirv_reflection.h"
#include "vexil/raster_shader.h"
#include "vexil/render_flags.h"
#include "vexil/shader_compiler.h"

namespace Vexil::test {
namespace {

// Both generated shader texts must begin with exactly these bytes. Line ends are CRLF and odd
// spaces, such as the one before typedef, count too. Adjacent literals join with nothing between
// them, so where the string is split here has no effect on the text.
const char* const Prelude =
    "uint select_uint(bool cond, uint val1, uint val2) {\r\n    return select(cond, val1, val2);\r\n}\r\n"
    "int select_int(bool cond, int val1, int val2) {\r\n    return select(cond, val1, val2);\r\n}\r\n"
    " typedef uint RenderFlags;\r\n    struct RenderParams {\r\n        uint ccL;\r\n        uint ccH;\r\n        uint "
    "omL;\r\n"
    "        uint omH;\r\n        RenderFlags flags;\r\n    };\r\n\r\n";

// The braces of a description run ccL, ccH, omL, omH, flags, while the printed text puts omL and
// omH first. The second case shows the mapping: its first word, 1, comes out third, as rp.ccL. The
// flags carry no U suffix, yet 0x80000000 must still print as 2147483648 and not as a negative
// number.
TEST(ShaderDescriptionText, InitialiserPrintsEveryWordInUnsignedDecimal) {
    const struct {
        ShaderDescription description;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {{1, 2, 0xFFFFFFFFU, 4, 0x80000000U},
         "RenderParams rp;rp.omL = 4294967295U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 2147483648;"},
        {{0x00127E24U, 0xFFFCF279U, 0x00552078U, 0xEF182C00U, 0x0000000EU},
         "RenderParams rp;rp.omL = 5578872U;rp.omH = 4011338752U;rp.ccL = 1211940U;rp.ccH = 4294767225U;rp.flags = "
         "14;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.description.toShaderText(), c.text);
    }
}

// The hash is pinned to an exact byte layout, so a change in the order or width of the hashed
// words fails here even if equal descriptions still hash alike.
TEST(ShaderDescriptionText, HashIsXxh3OfTheTwentyBytesAndSeesEveryBit) {
    const ShaderDescription description{0x00127E24U, 0xFFFCF279U, 0x00552078U, 0xEF182C00U, 0x0000000EU};
    uint8_t bytes[20];
    // The order in which the words enter the hash, which differs from the order toShaderText
    // prints them in.
    const uint32_t words[5] = {description.ccL, description.ccH, description.omL, description.omH, description.flags};
    for (int i = 0; i < 20; i++) {
        // Low byte first, built by shifts so that the expected bytes don't depend on the host's
        // byte order. For i = 5 this takes word 1, ccH = 0xFFFCF279, shifted right by 8, which
        // gives 0xF2.
        bytes[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    }
    EXPECT_EQ(description.hash(), XXH3_64bits(bytes, sizeof(bytes)));
    // A bit no rule reads still makes another shader.
    ShaderDescription other = description;
    // Turns 0x0000000E into 0x8000000E, so only the top bit tells the two descriptions apart.
    other.flags ^= 1U << 31;
    EXPECT_NE(other.hash(), description.hash());
    EXPECT_FALSE(other == description);
}

// Each text is checked in two steps: the common head as a prefix, then everything after it for
// equality, so nothing extra may follow the entry point.
TEST(RasterShaderText, PreludeThenConstantsThenTheEntryPoints) {
    // Pins the test's own constant, so an accidental edit of it shows here and not only as a
    // mismatch in every case below.
    EXPECT_EQ(std::strlen(Prelude), 353u);
    // Only the tails depend on the shading flag. Flat shading passes the flat colour between the
    // stages as COLOR1. Smooth shading has no such parameter and declares a local of the same
    // name, so that RasterVS and RasterPS are called with the same arguments in both variants.
    const struct {
        const char* name;
        uint32_t flags;
        const char* vertexTail;
        const char* pixelTail;
    } cases[] = {
        {"flat", 0x0,
         ", out float4 oFlatColor : COLOR1) {   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, "
         "oSmoothColor, oFlatColor);}",
         " in float4 vertexSmoothColor : COLOR0, nointerpolation in float4 vertexFlatColor : COLOR1, out float4 "
         "pixelColor : SV_TARGET0,"
         " out float4 pixelAlpha : SV_TARGET1) {   float4 resultColor;"},
        {"smooth", RenderFlags::SmoothShade,
         ") { float4 oFlatColor;   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, "
         "oFlatColor);}",
         " in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : "
         "SV_TARGET1) {"
         "float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four different words, so a text that took one of them from the wrong place would not
        // match the head.
        const ShaderDescription description{7, 8, 5, 6, c.flags};
        const RasterShaderText text = RasterShader::generateShaderText(description);
        // The initialiser already ends in a semicolon and the wrapper adds another, hence the
        // double one searched for below.
        const std::string head =
            std::string(Prelude) + "RenderParams getRenderParams() {" + description.toShaderText() + "; return rp; }";
        // A prefix comparison. It has to be fatal, because substr(head.size()) below throws when
        // the text is shorter than the head.
        ASSERT_EQ(text.vertexText.compare(0, head.size(), head), 0);
        ASSERT_EQ(text.pixelText.compare(0, head.size(), head), 0);
        EXPECT_NE(head.find("rp.flags = " + std::to_string(c.flags) + ";; return rp; }"), std::string::npos);

        const std::string vertex = text.vertexText.substr(head.size());
        EXPECT_EQ(vertex, std::string("void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, "
                                      "out float2, out float4, out float4);"
                                      "[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 "
                                      "iUV : TEXCOORD,   in float4 iColor : "
                                      "COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out "
                                      "float4 oSmoothColor : COLOR0") +
                              c.vertexTail);
        // The expected pixel text is put together from a fixed start, the tail for the shading
        // variant and a fixed end. The end discards the pixel when RasterPS returns false, before
        // either output is written.
        const std::string pixel = text.pixelText.substr(head.size());
        const std::string pixelStart = "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out "
                                       "float4, out float4);[shader(\"pixel\")]void PSMain(  "
                                       "in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD,";
        const std::string pixelEnd =
            "   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, "
            "vertexFlatColor, false, "
            "resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = resultAlpha;}";
        EXPECT_EQ(pixel, pixelStart + c.pixelTail + pixelEnd);
    }
}

// For SPIR-V three arguments are common, and the profile adds to them: vs_6_3 gets the Y
// inversion, lib_6_3 the target environment and the ray tracing extension, ps_6_3 nothing. For
// DXIL the vertex and library profiles get the same list, and an unknown format gets an empty one.
TEST(ShaderCompilerArguments, FollowTheProfileAndTheFormat) {
    using Format = trelm::RenderShaderFormat;
    const struct {
        const wchar_t* profile;
        Format format;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"vs_6_3", Format::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        {L"lib_6_3",
         Format::SPIRV,
         {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
          L"-fspv-extension=SPV_KHR_ray_tracing"}},
        {L"ps_6_3", Format::SPIRV, {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
        {L"vs_6_3", Format::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {L"lib_6_3", Format::DXIL, {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {L"ps_6_3", Format::UNKNOWN, {}},
    };
    for (const auto& c : cases) {
        // Vector equality also fixes the order of the arguments.
        EXPECT_EQ(ShaderCompiler::arguments(c.profile, c.format), c.arguments);
    }
}

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. After a failure
// the caller still gets a module, so its own checks run and may fail as well.
ReflectedModule reflect(const ShaderCompiler::Blob& blob) {
    ReflectedModule module;
    std::string error;
    EXPECT_TRUE(reflectModule(blob.bytes.data(), blob.bytes.size(), module, error)) << error;
    return module;
}

// The generated texts with the raster source after them, as a compiler of DXIL libraries would see
// them linked, compile for both shading variants and for every way the profile names the stage.
TEST(ShaderCompiler, GeneratedTextsCompileWithTheRasterSource) {
    const ShaderCompiler compiler;
    const std::string source = tavric_embedded::rasterSource;
    for (const uint32_t flags : {0U, RenderFlags::SmoothShade}) {
        SCOPED_TRACE(flags);
        // The generated text only declares RasterVS and RasterPS, so the raster source is appended
        // to it to give the entry points something to call.
        const RasterShaderText text =
            RasterShader::generateShaderText({0x8803FFFFU, 0x00121824U, 0x00552078U, 0x00102000U, flags});
        for (const wchar_t* profile : {L"lib_6_3", L"ps_6_3"}) {
            // Declared anew for each profile, so that the null check can't pass on the blob of the
            // previous one.
            std::shared_ptr<const ShaderCompiler::Blob> pixel;
            compiler.compile(text.pixelText + source, L"PSMain", profile, trelm::RenderShaderFormat::SPIRV, pixel);
            ASSERT_NE(pixel, nullptr);
            const ReflectedModule module = reflect(*pixel);
            EXPECT_EQ(module.entryPoint, "PSMain");
            // In SPIR-V, execution model 4 is Fragment and 0, expected below, is Vertex.
            EXPECT_EQ(module.executionModel, 4u);
        }
        // The lib_6_3 profile names no stage, so there the vertex stage has to come from the
        // shader attribute in the generated text.
        for (const wchar_t* profile : {L"lib_6_3", L"vs_6_3"}) {
            std::shared_ptr<const ShaderCompiler::Blob> vertex;
            compiler.compile(text.vertexText + source, L"VSMain", profile, trelm::RenderShaderFormat::SPIRV, vertex);
            ASSERT_NE(vertex, nullptr);
            const ReflectedModule module = reflect(*vertex);
            EXPECT_EQ(module.entryPoint, "VSMain");
            EXPECT_EQ(module.executionModel, 0u);
        }
    }
}

TEST(ShaderCompiler, ErrorsThrowTheCompilerLogAfterTheFixedPrefix) {
    const ShaderCompiler compiler;
    std::shared_ptr<const ShaderCompiler::Blob> blob;
    // The undeclared name doubles as a marker: finding it in the message shows that the compiler's
    // own log was passed on.
    const char* const broken = "float4 PSMain() : SV_TARGET0 { return undefinedName; }";
    try {
        compiler.compile(broken, L"PSMain", L"ps_6_3", trelm::RenderShaderFormat::SPIRV, blob);
        // Reached only if compile returns normally. FAIL also leaves the test, so the checks below
        // don't run on a blob that should not exist.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a starts-with test.
        EXPECT_EQ(message.rfind("Shader compilation error: ", 0), 0u) << message;
        EXPECT_NE(message.find("undefinedName"), std::string::npos) << message;
    }
    // A failed compile must leave the caller's pointer as it was, here null.
    EXPECT_EQ(blob, nullptr);
    // A library profile whose entry point declares no stage has nothing to compile for.
    EXPECT_THROW(compiler.compile("void PSMain() {}", L"PSMain", L"lib_6_3", trelm::RenderShaderFormat::SPIRV, blob),
                 std::runtime_error);
    EXPECT_EQ(blob, nullptr);
}

// DXIL cannot be made here: compiling or linking it fails as a compile error does, by a thrown
// error with the compiler's text, and prints nothing itself.
TEST(ShaderCompiler, DxilFailsLikeACompileErrorAndPrintsNothing) {
    const ShaderCompiler compiler;
    std::shared_ptr<const ShaderCompiler::Blob> blob;
    // Turns the outcome of a step into a string that can be compared. An exception of another type
    // is not caught here and fails the test.
    const auto message = [](const std::function<void()>& step) -> std::string {
        try {
            step();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    };
    // Both captures must start before the first step and end through the getters below. A failure
    // that gtest reports in between goes to the captured stdout, so the check for empty output
    // would then fail too and show it.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(message([&] {
                  compiler.compile("float4 PSMain() : SV_TARGET0 { return 0; }", L"PSMain", L"ps_6_3",
                                   trelm::RenderShaderFormat::DXIL, blob);
              }),
              "Shader compilation error: DXIL compilation is not available on this platform.");
    EXPECT_EQ(message([&] { compiler.link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, blob); }),
              "Shader compilation error: DXIL linking is not available on this platform.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(blob, nullptr);
}

// The braces hold success first and the optional messages second. Messages alone don't make a
// failure, so warnings pass.
TEST(ShaderCompiler, CheckResultPassesSuccessAndThrowsTheMessagesOrTheirAbsence) {
    EXPECT_NO_THROW(ShaderCompiler::checkResult({true, std::nullopt}));
    EXPECT_NO_THROW(ShaderCompiler::checkResult({true, std::string("a warning")}));
    try {
        ShaderCompiler::checkResult({false, std::string("line 3: no such name")});
        // Not fatal, unlike FAIL, so that the case without messages below still runs.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Shader compilation error: line 3: no such name");
    }
    try {
        // Failure without messages has its own text, without the usual prefix.
        ShaderCompiler::checkResult({false, std::nullopt});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to get shader compiler error");
    }
}

} // namespace
} // namespace Vexil::test
