// dlwalk <rdram image> <task file> [<rows file>]
//
// Walks the display list of a saved graphics task the way the renderer does for the game: the
// image is game memory from offset 0 as the runtime holds it (32-bit words in host byte order),
// the task file the game's 64-byte task record held the same way. The microcode is identified
// through the microcode database, to which a rows file may add rows, one per line:
//
//     text|data <size> <digest> <family> <no near clipping> <special 1> <point lighting> <name>
//
// (numbers in decimal or with 0x; rows naming the same name share one entry). Prints the
// microcode line and the dump of the recorded workload on standard output. A file that cannot be
// read or is too short, a task that names addresses outside the image, and a malformed row give
// one line on standard error and exit status 2.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/state.h"
#include "vexil/workload.h"
#include "vexil/workload_dump.h"

namespace {

constexpr int InputError = 2;
constexpr uint32_t TaskBytes = 64;
constexpr uint32_t AddressMask = 0x3FFFFFF;

int fail(const std::string& message) {
    std::fprintf(stderr, "dlwalk: %s\n", message.c_str());
    return InputError;
}

std::optional<std::vector<uint8_t>> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

bool parseNumber(const std::string& text, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    size_t used = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

// Adds the rows of the file to the database; an error message when a line is malformed.
std::optional<std::string> addRows(const char* path, Vexil::GBIDatabase& database) {
    std::ifstream in(path);
    if (!in) {
        return std::string("cannot read the rows file ") + path;
    }
    std::map<std::string, uint32_t> entries;
    std::string line;
    for (uint32_t number = 1; std::getline(in, line); number++) {
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        std::string list, size, digest, family, noNear, special1, point;
        fields >> list >> size >> digest >> family >> noNear >> special1 >> point;
        std::string name;
        std::getline(fields >> std::ws, name);
        uint64_t values[6] = {};
        const std::string* texts[6] = {&size, &digest, &family, &noNear, &special1, &point};
        bool valid = (list == "text" || list == "data") && !name.empty();
        for (uint32_t i = 0; i < 6 && valid; i++) {
            valid = parseNumber(*texts[i], values[i]);
        }
        if (!valid || values[0] > UINT32_MAX || values[2] > uint32_t(Vexil::GBIFamily::L3DEX2) || values[3] > 1 ||
            values[4] > 1 || values[5] > 1) {
            return std::string(path) + " line " + std::to_string(number) + ": not a row";
        }
        auto found = entries.find(name);
        if (found == entries.end()) {
            const uint32_t index = database.addEntry(Vexil::GBIEntry{
                name, Vexil::GBIFamily(values[2]), uint8_t(values[3]), uint8_t(values[4]), uint8_t(values[5])});
            found = entries.emplace(name, index).first;
        }
        Vexil::GBIHashRow row{uint32_t(values[0]), values[1], {found->second}};
        if (list == "text") {
            database.addTextRow(std::move(row));
        } else {
            database.addDataRow(std::move(row));
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        return fail("usage: dlwalk <rdram image> <task file> [<rows file>]");
    }
    const std::optional<std::vector<uint8_t>> image = readFile(argv[1]);
    if (!image) {
        return fail(std::string("cannot read the image ") + argv[1]);
    }
    if (image->empty() || image->size() > tavric::rdram::committed_size) {
        return fail(std::string("the image ") + argv[1] + " holds " + std::to_string(image->size()) +
                    " bytes; game memory holds 1 to " + std::to_string(tavric::rdram::committed_size));
    }
    const std::optional<std::vector<uint8_t>> task = readFile(argv[2]);
    if (!task) {
        return fail(std::string("cannot read the task ") + argv[2]);
    }
    if (task->size() < TaskBytes) {
        return fail(std::string("the task ") + argv[2] + " holds " + std::to_string(task->size()) +
                    " bytes, fewer than a task's 64");
    }
    uint32_t words[TaskBytes / 4];
    std::memcpy(words, task->data(), TaskBytes);
    const uint32_t textAddress = words[4] & AddressMask;
    const uint32_t dataAddress = words[6] & AddressMask;
    const uint32_t listAddress = words[12] & AddressMask;
    const uint64_t imageSize = image->size();
    const struct {
        const char* what;
        uint32_t address;
        uint32_t size;
    } addresses[] = {
        {"microcode text", textAddress, 1}, {"microcode data", dataAddress, 1}, {"display list", listAddress, 8}};
    for (const auto& entry : addresses) {
        if (uint64_t(entry.address) + entry.size > imageSize) {
            return fail(std::string("the task's ") + entry.what + " at " + hex(entry.address) + " lies outside the " +
                        hex(imageSize) + "-byte image");
        }
    }

    Vexil::DisplayListInterpreter interpreter;
    if (argc == 4) {
        if (const std::optional<std::string> error = addRows(argv[3], interpreter.registry.database())) {
            return fail(*error);
        }
    }
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        std::fprintf(stderr, "dlwalk: no game memory\n");
        return 1;
    }
    // The image is game memory as it lies on the host: copied word for word.
    std::memcpy(rdram, image->data(), image->size());

    int status = 0;
    {
        uint32_t miInterrupts = 0;
        Vexil::State state(rdram, &miInterrupts, {});
        Vexil::Workload workload;
        workload.begin(1);
        state.setCurrentWorkload(&workload);
        interpreter.setState(&state);
        state.rsp->reset();
        interpreter.loadMicrocode(textAddress, dataAddress, true);
        const Vexil::GBIEntry* entry = interpreter.registry.identifiedEntry();
        if (entry != nullptr) {
            std::printf("microcode \"%s\" family %s\n", entry->name.c_str(), Vexil::gbiFamilyName(entry->family));
        } else {
            std::printf("microcode not identified\n");
        }
        interpreter.processDisplayList(listAddress, reinterpret_cast<const Vexil::DisplayList*>(rdram + listAddress));
        state.flushDrawCall();
        const std::string dump = Vexil::dumpWorkload(workload);
        std::fwrite(dump.data(), 1, dump.size(), stdout);
        status = std::fflush(stdout) == 0 ? 0 : 1;
    }
    tavric::free_rdram(rdram);
    return status;
}
