// Build-time tool: writes the SPIR-V opcode table (name, has a result id, has a result type) as
// C++ from the machine-readable grammar of the installed SPIR-V headers, so that the specialiser
// follows the headers that the build uses.
//
// Usage: spirv_opcode_tablegen <spirv.core.grammar.json> <output.inc>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Row {
    std::string name;
    bool hasResult = false;
    bool hasResultType = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <grammar.json> <output.inc>\n", argv[0]);
        return 2;
    }
    nlohmann::json grammar;
    try {
        std::ifstream input(argv[1]);
        if (!input) {
            std::fprintf(stderr, "Cannot open %s.\n", argv[1]);
            return 1;
        }
        grammar = nlohmann::json::parse(input);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "JSON parsing error: %s\n", e.what());
        return 1;
    }

    // Aliases share an opcode; the first name in the grammar is the one the messages print.
    std::map<uint32_t, Row> rows;
    for (const auto& instruction : grammar.at("instructions")) {
        const uint32_t opcode = instruction.at("opcode").get<uint32_t>();
        if (opcode > 0xFFFF || rows.count(opcode) != 0) {
            continue;
        }
        Row row;
        row.name = instruction.at("opname").get<std::string>();
        if (instruction.contains("operands")) {
            for (const auto& operand : instruction.at("operands")) {
                const std::string kind = operand.at("kind").get<std::string>();
                row.hasResult = row.hasResult || (kind == "IdResult");
                row.hasResultType = row.hasResultType || (kind == "IdResultType");
            }
        }
        rows.emplace(opcode, row);
    }
    if (rows.empty()) {
        std::fprintf(stderr, "No instructions in %s.\n", argv[1]);
        return 1;
    }

    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::ofstream output(temporary, std::ios::trunc);
    // Names and flags are separate arrays: the flags are read for every instruction, the names
    // only for messages.
    const uint32_t tableSize = rows.rbegin()->first + 1;
    output << "// Generated at build time from the SPIR-V grammar. Do not edit.\n";
    output << "constexpr uint32_t OpcodeTableSize = " << tableSize << ";\n";
    output << "// Per opcode: bit 0 set when it has a result id, bit 1 when it has a result type.\n";
    output << "constexpr uint8_t OpcodeFlags[OpcodeTableSize] = {";
    for (uint32_t opcode = 0; opcode < tableSize; opcode++) {
        const auto row = rows.find(opcode);
        const int flags =
            (row == rows.end()) ? 0 : ((row->second.hasResult ? 1 : 0) | (row->second.hasResultType ? 2 : 0));
        output << ((opcode % 32) == 0 ? "\n    " : "") << flags << ",";
    }
    output << "\n};\n";
    output << "// Per opcode: its name, or nullptr when the grammar has none.\n";
    output << "constexpr const char *OpcodeNames[OpcodeTableSize] = {\n";
    for (uint32_t opcode = 0; opcode < tableSize; opcode++) {
        const auto row = rows.find(opcode);
        output << "    " << (row == rows.end() ? std::string("nullptr") : "\"" + row->second.name + "\"") << ",\n";
    }
    output << "};\n";
    output.close();
    if (!output || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "Cannot write %s.\n", argv[2]);
        return 1;
    }
    return 0;
}
