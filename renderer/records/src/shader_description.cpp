/*
 * Hashes the raw bytes of a shader description and writes its fields as shader source; a new field
 * joins the hash by itself but needs its own line in the text.
 */
#include <xxhash.h>

#include "vexil/rdp_records.h"

namespace Vexil {

uint64_t ShaderDescription::hash() const { return XXH3_64bits(this, sizeof(ShaderDescription)); }

std::string ShaderDescription::toShaderText() const {
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

} // namespace Vexil
