// HLSL to SPIR-V through glslang's library, with the argument list of the compiler the renderer
// was written for mapped onto glslang's settings: "-fvk-invert-y" inverts clip-space y, the
// "vulkan1.1spirv1.4" target environment selects Vulkan 1.1 and SPIR-V 1.4; glslang enables the
// extensions a module needs itself, strips no reflection and has no DirectX layout switch, so the
// other arguments change nothing here.

#include "vexil/shader_compiler.h"
#include "vexil/dxc_shader_compiler.h"

#include <cstdio>
#include <stdexcept>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

namespace Vexil {
namespace {

// HLSL 2021's select(), which the generated shader texts use.
constexpr const char* Preamble = "#define select(cond, a, b) ((cond) ? (a) : (b))\n";

// Characters outside ASCII turn into question marks, one for each wchar_t. The lower bound matters
// where wchar_t is signed.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) {
        result += (c >= 0 && c < 0x80) ? char(c) : '?';
    }
    return result;
}

// Does not return: checkResult throws for a result that did not succeed. compile counts on this
// after a failed stage lookup.
void fail(const std::string& log) { ShaderCompiler::checkResult({false, log}); }

// The stage a library entry point declares with [shader("stage")] right before its definition.
bool libraryStage(const std::string& source, const std::string& entryPoint, EShLanguage& stage) {
    const struct {
        const char* name;
        EShLanguage stage;
    } stages[] = {{"vertex", EShLangVertex},
                  {"pixel", EShLangFragment},
                  {"compute", EShLangCompute},
                  {"geometry", EShLangGeometry}};
    for (const auto& candidate : stages) {
        const std::string attribute = std::string("[shader(\"") + candidate.name + "\")]";
        // Goes through the occurrences of an attribute, as several entry points of one stage may
        // share a source.
        for (size_t at = source.find(attribute); at != std::string::npos; at = source.find(attribute, at + 1)) {
            // The name must come before the next attribute to belong to this one. Looking for
            // PSMain in a text with VSMain first, the vertex attribute finds the name too, but
            // behind the pixel attribute, so it is passed over and the pixel attribute matches.
            // The bracket keeps PSMain from matching a longer name that begins with it.
            const size_t name = source.find(entryPoint + "(", at + attribute.size());
            const size_t nextAttribute = source.find("[shader(", at + attribute.size());
            if (name != std::string::npos && (nextAttribute == std::string::npos || name < nextAttribute)) {
                stage = candidate.stage;
                return true;
            }
        }
    }
    return false;
}

// Looks at the prefix alone, so ps_6_0 and ps_6_3 both give the fragment stage. A lib_ profile
// names no stage, so the source has to tell it. On false, stage keeps its old value.
bool profileStage(const std::wstring& profile, const std::string& source, const std::string& entryPoint,
                  EShLanguage& stage) {
    if (profile.rfind(L"vs_", 0) == 0) {
        stage = EShLangVertex;
    } else if (profile.rfind(L"ps_", 0) == 0) {
        stage = EShLangFragment;
    } else if (profile.rfind(L"cs_", 0) == 0) {
        stage = EShLangCompute;
    } else if (profile.rfind(L"gs_", 0) == 0) {
        stage = EShLangGeometry;
    } else if (profile.rfind(L"lib_", 0) == 0) {
        return libraryStage(source, entryPoint, stage);
    } else {
        return false;
    }
    return true;
}

} // namespace

// Sets up glslang for the process and is paired with the call in the destructor, so a
// ShaderCompiler must exist for as long as compile is in use.
ShaderCompiler::ShaderCompiler() { glslang::InitializeProcess(); }

ShaderCompiler::~ShaderCompiler() { glslang::FinalizeProcess(); }

std::vector<std::wstring> ShaderCompiler::arguments(const std::wstring& targetProfile,
                                                    trelm::RenderShaderFormat format) {
    // The same list the DXIL wrapper passes its compiler.
    const std::vector<const wchar_t*> list = DxcShaderCompiler::arguments(targetProfile.c_str(), format);
    // The wide strings are copies, so the result does not depend on the pointers in the list.
    return {list.begin(), list.end()};
}

// Assigns blob at the very end. A failure throws and leaves the caller's blob as it was.
void ShaderCompiler::compile(const std::string& source, const std::wstring& entryPoint,
                             const std::wstring& targetProfile, trelm::RenderShaderFormat format,
                             std::shared_ptr<const Blob>& blob) const {
    if (format == trelm::RenderShaderFormat::DXIL) {
        // Throws, so DXIL does not reach the format check below.
        checkResult({false, std::string("DXIL compilation is not available on this platform.")});
    }
    // Other formats are no error: blob keeps what it held, and a caller has to allow for that.
    if (format != trelm::RenderShaderFormat::SPIRV) {
        return;
    }
    const std::string entry = narrow(entryPoint);
    EShLanguage stage = EShLangVertex;
    if (!profileStage(targetProfile, source, entry, stage)) {
        fail("no shader stage for the profile " + narrow(targetProfile) + " and the entry point " + entry);
    }
    bool invertY = false;
    bool vulkan11 = false;
    // The settings follow the shared argument list rather than the profile, so a change to that
    // list takes effect here as well. The comparison is exact; a different target environment
    // falls back to Vulkan 1.0 and SPIR-V 1.0.
    for (const std::wstring& argument : arguments(targetProfile, format)) {
        invertY = invertY || argument == L"-fvk-invert-y";
        vulkan11 = vulkan11 || argument == L"-fspv-target-env=vulkan1.1spirv1.4";
    }

    // Declared before the program, so it is destroyed after it. glslang needs that order, because
    // the program refers to the shader linked into it.
    glslang::TShader shader(stage);
    const char* text = source.c_str();
    const int length = int(source.size());
    // glslang keeps the pointers, not a copy of the text, so text, length and source must stay in
    // place until parse has run.
    shader.setStringsWithLengths(&text, &length, 1);
    shader.setPreamble(Preamble);
    // The first call names the entry point in the module, the second the function in the HLSL.
    // Both are the same, so the module can be created under the name used in the source.
    shader.setEntryPoint(entry.c_str());
    shader.setSourceEntryPoint(entry.c_str());
    shader.setInvertY(invertY);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan,
                        vulkan11 ? glslang::EShTargetVulkan_1_1 : glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, vulkan11 ? glslang::EShTargetSpv_1_4 : glslang::EShTargetSpv_1_0);
    const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    const bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
    // The log goes along in both cases, but checkResult reads it just for a failure; warnings of a
    // successful parse are dropped.
    checkResult({parsed, std::string(shader.getInfoLog())});
    glslang::TProgram program;
    program.addShader(&shader);
    const bool linked = program.link(messages);
    checkResult({linked, std::string(program.getInfoLog())});
    glslang::SpvOptions options;
    options.disableOptimizer = true;
    options.stripDebugInfo = true;
    std::vector<uint32_t> words;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), words, &logger, &options);
    // GlslangToSpv returns no status. Failure is read from its output: no words at all, or the
    // word "error" in the messages. Other messages let the module pass.
    const std::string spirvMessages = logger.getAllMessages();
    checkResult({!words.empty() && spirvMessages.find("error") == std::string::npos, spirvMessages});
    auto result = std::make_shared<Blob>();
    // Writes the words with the lowest byte first, whatever the byte order of the machine. The
    // SPIR-V magic number 0x07230203 becomes the bytes 03 02 23 07.
    result->bytes.resize(words.size() * 4);
    for (size_t i = 0; i < words.size(); i++) {
        for (uint32_t byte = 0; byte < 4; byte++) {
            result->bytes[i * 4 + byte] = uint8_t(words[i] >> (8 * byte));
        }
    }
    blob = std::move(result);
}

// Throws on every call, so the output blob is left untouched.
void ShaderCompiler::link(const std::wstring&, const std::wstring&, const std::shared_ptr<const Blob>*,
                          const std::wstring*, uint32_t, std::shared_ptr<const Blob>&) const {
    checkResult({false, std::string("DXIL linking is not available on this platform.")});
}

// Returns on success and otherwise throws, so code after a call may take the step as done.
void ShaderCompiler::checkResult(const OperationResult& result) {
    if (result.succeeded) {
        return;
    }
    // Missing messages differ from empty ones: an empty log still gives the usual error text, with
    // nothing after the colon.
    if (!result.messages) {
        throw std::runtime_error("Failed to get shader compiler error");
    }
    throw std::runtime_error("Shader compilation error: " + *result.messages);
}

} // namespace Vexil
