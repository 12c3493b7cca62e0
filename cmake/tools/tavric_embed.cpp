// Build-time tool: embeds binary files (compiled shader modules) as byte arrays.
//
//   tavric_embed <header> <source> <table name or -> <symbol>=<file> ...
//
// The header declares each `<symbol>` (4-byte aligned bytes) and `<symbol>Size`, and, when a table
// name is given, a constexpr table of every embedded file; the source defines the bytes as string
// literals, which the compiler reads many times faster than lists of numbers. Files are rewritten
// only when their text changes, so an unchanged module rebuilds nothing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string symbol;
    std::vector<unsigned char> bytes;
};

bool readFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool writeIfChanged(const std::string& path, const std::string& text) {
    {
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            const std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
            if (old == text) {
                return true;
            }
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

void appendLiteral(std::string& out, const std::vector<unsigned char>& bytes) {
    static const char* const octal = "01234567";
    constexpr size_t kBytesPerLine = 64;
    out += "    \"";
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i > 0 && i % kBytesPerLine == 0) {
            out += "\"\n    \"";
        }
        // Three octal digits always, so a following escape can never be read as part of this one.
        const unsigned value = bytes[i];
        out += '\\';
        out += octal[(value >> 6) & 7];
        out += octal[(value >> 3) & 7];
        out += octal[value & 7];
    }
    out += "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <header> <source> <table name or -> <symbol>=<file> ...\n", argv[0]);
        return 2;
    }
    const std::string headerPath = argv[1];
    const std::string sourcePath = argv[2];
    const std::string tableName = argv[3];
    std::vector<Entry> entries;
    for (int i = 4; i < argc; i++) {
        const std::string argument = argv[i];
        const size_t separator = argument.find('=');
        if (separator == std::string::npos || separator == 0) {
            std::fprintf(stderr, "%s: expected <symbol>=<file>, got \"%s\"\n", argv[0], argument.c_str());
            return 2;
        }
        Entry entry;
        entry.symbol = argument.substr(0, separator);
        const std::string path = argument.substr(separator + 1);
        if (!readFile(path, entry.bytes)) {
            std::fprintf(stderr, "%s: unable to read %s\n", argv[0], path.c_str());
            return 1;
        }
        entries.push_back(std::move(entry));
    }

    std::ostringstream header;
    header << "// Generated at build time; do not edit.\n#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n";
    for (const Entry& entry : entries) {
        header << "alignas(4) extern const uint8_t " << entry.symbol << "[];\n";
        header << "inline constexpr size_t " << entry.symbol << "Size = " << entry.bytes.size() << ";\n";
    }
    if (tableName != "-") {
        header << "\n#ifndef TAVRIC_EMBEDDED_FILE_DEFINED\n#define TAVRIC_EMBEDDED_FILE_DEFINED\n"
                  "struct TavricEmbeddedFile {\n    const char* name;\n    const uint8_t* data;\n    size_t "
                  "size;\n};\n#endif\n\n";
        header << "inline constexpr TavricEmbeddedFile " << tableName << "[] = {\n";
        for (const Entry& entry : entries) {
            header << "    {\"" << entry.symbol << "\", " << entry.symbol << ", " << entry.symbol << "Size},\n";
        }
        header << "};\n";
    }

    std::string source = "// Generated at build time; do not edit.\n#include \"" + headerPath + "\"\n";
    for (const Entry& entry : entries) {
        // The literal's closing NUL is one byte past the data; the size constant leaves it out.
        source += "\nalignas(4) const uint8_t " + entry.symbol + "[] =\n";
        appendLiteral(source, entry.bytes);
        source += ";\n";
    }

    if (!writeIfChanged(headerPath, header.str()) || !writeIfChanged(sourcePath, source)) {
        std::fprintf(stderr, "%s: unable to write %s or %s\n", argv[0], headerPath.c_str(), sourcePath.c_str());
        return 1;
    }
    return 0;
}
