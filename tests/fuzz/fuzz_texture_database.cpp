// A texture pack's replacement database ("vexil.json") as the pack loader reads it: parsed, turned
// into the database (a key of an unfitting type throws the JSON library's exception, which the
// loader catches), then looked up, its operations and shifts resolved for a few paths and hashes,
// and written back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vexil/replacement_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const nlohmann::json json = nlohmann::json::parse(data, data + size);
        Vexil::ReplacementDatabase database;
        database.fromJSON(json);
        for (const char* path : {"a.png", "sub/dir/b.dds", "", "*", "c"}) {
            database.resolveOperation(path, Vexil::ReplacementOperation::Auto);
            database.resolveShift(path, Vexil::ReplacementShift::Auto);
        }
        for (const uint64_t hash : {uint64_t(0), uint64_t(0x0123456789ABCDEF), ~uint64_t(0)}) {
            database.getReplacement(hash);
            Vexil::hashFromString(Vexil::hashToString(hash));
        }
        Vexil::ReplacementResolvedPaths resolved;
        database.resolveOperations(resolved);
        database.resolveShifts(resolved);
        database.pruneEntries(resolved);
        nlohmann::json written;
        database.toJSON(written);
        std::ostringstream stream;
        database.writeJSON(stream);
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
