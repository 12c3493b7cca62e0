// Build-time tool: makes a pixel shader's second colour output the second source of dual-source
// blending.
//
//   tavric_dual_source <module.spv>
//
// The HLSL compiler gives SV_TARGET1 location 1 and has no way to ask for index 1. The tool finds the
// fragment module's output variable at location 1, gives it location 0 and adds the decoration
// Index 1 right after that one, rewriting the module in place. A module with no such output, or that
// is not a fragment module, fails the build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t Magic = 0x07230203U;
constexpr uint32_t OpEntryPoint = 15;
constexpr uint32_t OpVariable = 59;
constexpr uint32_t OpDecorate = 71;
constexpr uint32_t DecorationLocation = 30;
constexpr uint32_t DecorationIndex = 32;
constexpr uint32_t ExecutionModelFragment = 4;
constexpr uint32_t StorageClassOutput = 3;

bool fail(const char* path, const char* why) {
    std::fprintf(stderr, "%s: %s\n", path, why);
    return false;
}

bool patch(const char* path, std::vector<uint32_t>& words) {
    if (words.size() < 5 || words[0] != Magic) {
        return fail(path, "not a SPIR-V module");
    }
    bool fragment = false;
    std::vector<uint32_t> outputs; // ids of Output variables
    for (size_t at = 5; at < words.size();) {
        const uint32_t opcode = words[at] & 0xFFFFU;
        const uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size()) {
            return fail(path, "malformed instruction");
        }
        if (opcode == OpEntryPoint && count > 1 && words[at + 1] == ExecutionModelFragment) {
            fragment = true;
        }
        if (opcode == OpVariable && count >= 4 && words[at + 3] == StorageClassOutput) {
            outputs.push_back(words[at + 2]);
        }
        at += count;
    }
    if (!fragment) {
        return fail(path, "not a fragment module");
    }
    for (size_t at = 5; at < words.size();) {
        const uint32_t opcode = words[at] & 0xFFFFU;
        const uint32_t count = words[at] >> 16;
        if (opcode == OpDecorate && count == 4 && words[at + 2] == DecorationLocation && words[at + 3] == 1) {
            const uint32_t target = words[at + 1];
            bool isOutput = false;
            for (uint32_t id : outputs) {
                isOutput = isOutput || id == target;
            }
            if (isOutput) {
                words[at + 3] = 0;
                const uint32_t index[] = {(4U << 16) | OpDecorate, target, DecorationIndex, 1};
                words.insert(words.begin() + std::ptrdiff_t(at + count), std::begin(index), std::end(index));
                return true;
            }
        }
        at += count;
    }
    return fail(path, "no colour output at location 1");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavric_dual_source <module.spv>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    if (bytes.size() % 4 != 0) {
        std::fprintf(stderr, "%s: not a whole number of words\n", argv[1]);
        return 1;
    }
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) {
        words[i] = uint32_t(uint8_t(bytes[4 * i])) | (uint32_t(uint8_t(bytes[4 * i + 1])) << 8) |
                   (uint32_t(uint8_t(bytes[4 * i + 2])) << 16) | (uint32_t(uint8_t(bytes[4 * i + 3])) << 24);
    }
    if (!patch(argv[1], words)) {
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (uint32_t word : words) {
        const char little[4] = {char(word), char(word >> 8), char(word >> 16), char(word >> 24)};
        out.write(little, 4);
    }
    return out ? 0 : 1;
}
