// presettool: presets as files, for the people who write them.
//
//   presettool fmt <drawcall|material|lights|scene> FILE
//       reads the preset object in FILE and writes it back in its canonical form (every key,
//       sorted, indented by four), through a new temporary file beside it; a link's target is
//       rewritten (the link stays), and the file keeps its permissions.
//   presettool match RULES MATERIALS KEY
//       RULES and MATERIALS hold objects of draw-call and material presets by name, KEY a draw-call
//       key object; prints the materials the key gets, in order, one line each: the name, then the
//       material's JSON.
//
// A file that cannot be read or written (a FIFO, a device, a folder or a file past 256 MiB is not
// read at all), text that is not JSON, or a preset the reader refuses gives one line on standard
// error and exit status 2; a wrong command gives the usage and 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_read.h"
#include "vexil/preset_library.h"

namespace {

using json = nlohmann::json;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Far beyond any preset file written by hand or by the inspector; only a runaway file reaches it.
constexpr std::size_t largestPresetFile = std::size_t{256} << 20;

// Reads through the bounded reader: a FIFO, a device (a link to /dev/zero) or a folder is refused
// with its reason without being read, and so is a file past the bound.
json readFile(const std::string& path) {
    std::string text;
    const platform::FileReadResult read = platform::read_regular_file(path, largestPresetFile, text);
    if (!read.read()) {
        throw Failure("cannot read " + path + ": " + platform::describe_file_read(read, largestPresetFile));
    }
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        throw Failure(path + ": " + e.what());
    }
}

// Replaces the file at `path` with `text`: written to a new temporary file of its own beside the
// file (never a name someone else's file may hold), given the file's permissions, flushed and
// renamed over it. A link is followed, so its target is rewritten and the link stays. On a failure
// the file is left as it was and only the temporary file made here is removed.
void writeFile(const std::string& path, const std::string& text) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    struct stat info {};
    if (error || ::stat(target.c_str(), &info) != 0) {
        throw Failure("cannot find " + path + (error ? ": " + error.message() : ""));
    }
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw Failure("cannot write beside " + target.string() + ": " + std::strerror(errno));
    }
    const auto fail = [&](const std::string& what) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        throw Failure(what + ": " + reason);
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("cannot write " + temporary);
        }
        done += static_cast<std::size_t>(written);
    }
    if (::fchmod(fd, info.st_mode & 07777) != 0) {
        fail("cannot give " + temporary + " the permissions of " + target.string());
    }
    if (::fsync(fd) != 0) {
        fail("cannot write " + temporary);
    }
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        throw Failure("cannot write " + temporary + ": " + std::strerror(errno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw Failure("cannot replace " + target.string() + ": " + reason);
    }
}

std::unique_ptr<Vexil::PresetBase> presetOfKind(const std::string& kind) {
    if (kind == "drawcall") {
        return std::make_unique<Vexil::PresetDrawCall>();
    }
    if (kind == "material") {
        return std::make_unique<Vexil::PresetMaterial>();
    }
    if (kind == "lights") {
        return std::make_unique<Vexil::PresetLights>();
    }
    if (kind == "scene") {
        return std::make_unique<Vexil::PresetScene>();
    }
    return nullptr;
}

// Reads one preset; a refusal names the preset.
void readPreset(Vexil::PresetBase& preset, const json& in, const std::string& what) {
    try {
        if (!preset.readJSON(in)) {
            throw Failure(what + ": incomplete (a material needs \"description\", a light preset \"lights\")");
        }
    } catch (const json::exception& e) {
        throw Failure(what + ": " + e.what());
    }
}

void format(const std::string& kind, const std::string& path) {
    std::unique_ptr<Vexil::PresetBase> preset = presetOfKind(kind);
    readPreset(*preset, readFile(path), path);
    json out;
    preset->writeJSON(out);
    writeFile(path, out.dump(4) + "\n");
}

const json& objectIn(const json& value, const std::string& path) {
    if (!value.is_object()) {
        throw Failure(path + ": not an object of presets by name");
    }
    return value;
}

void match(const std::string& rulesPath, const std::string& materialsPath, const std::string& keyPath) {
    Vexil::PresetLibrary library;
    const json rules = readFile(rulesPath);
    for (const auto& [name, value] : objectIn(rules, rulesPath).items()) {
        Vexil::PresetDrawCall rule;
        readPreset(rule, value, rulesPath + " \"" + name + "\"");
        library.setPreset(name, rule);
    }
    const json materials = readFile(materialsPath);
    for (const auto& [name, value] : objectIn(materials, materialsPath).items()) {
        Vexil::PresetMaterial material;
        readPreset(material, value, materialsPath + " \"" + name + "\"");
        library.setMaterialPreset(name, material);
    }
    Vexil::DrawCallKey key;
    try {
        key.fromJSON(readFile(keyPath));
    } catch (const json::exception& e) {
        throw Failure(keyPath + ": " + e.what());
    }
    for (uint32_t index : library.matchDrawCall(key)) {
        json out;
        library.material(index).writeJSON(out);
        std::cout << library.materialName(index) << ' ' << out.dump() << '\n';
    }
}

int usage() {
    std::cerr << "usage: presettool fmt <drawcall|material|lights|scene> FILE\n"
                 "       presettool match RULES MATERIALS KEY\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "fmt" && argc == 4 && presetOfKind(argv[2]) != nullptr) {
            format(argv[2], argv[3]);
            return 0;
        }
        if (command == "match" && argc == 5) {
            match(argv[2], argv[3], argv[4]);
            return 0;
        }
    } catch (const Failure& e) {
        std::cerr << "presettool: " << e.what() << '\n';
        return 2;
    }
    return usage();
}
