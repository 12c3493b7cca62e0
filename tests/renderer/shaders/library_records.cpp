/*
 * Keeps the expected shader records in one static table and finds them by name. Two small builders
 * fill in the fields that a compute or graphics row has no say in, so a row lists just what
 * varies. The table is built on the first call and handed out by const reference, so references
 * into it stay good until static destruction. The lookup scans the same table and throws when
 * nothing matches.
 */
#include "library_records.h"

#include <cstring>
#include <stdexcept>

namespace Vexil::test {

namespace {

using L = ShaderLibrary;

// Depth of the thread group is fixed at 1 and the graphics fields are switched off. For example,
// the rspModify row passes 64, 1, 4, 1 and gets groups {64, 1, 1}, 4 bytes of push constants and
// one set.
ExpectedRecord cs(const char* name, ShaderRecord L::*member, bool multisampling, uint32_t x, uint32_t y, uint32_t push,
                  uint32_t sets) {
    // The values are positional and must follow the field order of ExpectedRecord; swapping two
    // neighbouring bools would still compile.
    return {name, member, multisampling, false, true, {x, y, 1}, push, sets, Target::None, false, false, false};
}

// Groups stay {0, 0, 0}, as a graphics record has no thread group.
ExpectedRecord ps(const char* name, ShaderRecord L::*member, bool multisampling, bool perCount, uint32_t push,
                  uint32_t sets, Target target, bool alphaBlend, bool depthWrite, bool multisampled) {
    return {name, member, multisampling, perCount,   false,      {0, 0, 0},
            push, sets,   target,        alphaBlend, depthWrite, multisampled};
}

} // namespace

const std::vector<ExpectedRecord>& expectedRecords() {
    // Keep the flags apart when adding a row: textureCopyMS is made per sample count but has
    // multisampled false, so neither the name nor perCount settles it.
    static const std::vector<ExpectedRecord> records = {
        cs("bicubicScaling", &L::bicubicScaling, false, 8, 8, 16, 1),
        cs("boxFilter", &L::boxFilter, false, 8, 8, 24, 1),
        ps("compose", &L::compose, false, false, 0, 1, Target::Compose, true, false, false),
        ps("visualization", &L::visualization, true, false, 0, 4, Target::Color, true, false, true),
        cs("fbChangesClear", &L::fbChangesClear, false, 1, 1, 0, 1),
        ps("fbChangesDrawColor", &L::fbChangesDrawColor, true, false, 8, 1, Target::Color, false, false, true),
        ps("fbChangesDrawDepth", &L::fbChangesDrawDepth, true, false, 8, 1, Target::Color, false, true, true),
        cs("fbChangesCompare", &L::fbChangesCompare, false, 8, 8, 36, 2),
        cs("fbChangesWrite", &L::fbChangesWrite, false, 8, 8, 36, 2),
        cs("fbReinterpret", &L::fbReinterpret, false, 8, 8, 52, 1),
        cs("fbWriteColor", &L::fbWriteColor, false, 8, 8, 36, 2),
        cs("fbWriteDepth", &L::fbWriteDepth, false, 8, 8, 36, 2),
        cs("fbWriteDepthMS", &L::fbWriteDepthMS, false, 8, 8, 36, 2),
        cs("textureFilter", &L::textureFilter, false, 8, 8, 16, 1),
        cs("histogramAverage", &L::histogramAverage, false, 8, 8, 20, 1),
        cs("histogramClear", &L::histogramClear, false, 8, 8, 0, 1),
        cs("histogramSet", &L::histogramSet, false, 1, 1, 4, 1),
        cs("idle", &L::idle, false, 1, 1, 0, 0),
        cs("luminanceHistogram", &L::luminanceHistogram, false, 8, 8, 16, 1),
        ps("postProcess", &L::postProcess, true, false, 0, 1, Target::Color, true, false, true),
        cs("rspModify", &L::rspModify, false, 64, 1, 4, 1),
        cs("rspProcess", &L::rspProcess, false, 64, 1, 16, 1),
        cs("rspSmoothNormal", &L::rspSmoothNormal, false, 64, 1, 8, 1),
        cs("rspVertexTestZ", &L::rspVertexTestZ, true, 1, 1, 24, 2),
        cs("rspVertexTestZMS", &L::rspVertexTestZMS, true, 1, 1, 24, 2),
        cs("rspWorld", &L::rspWorld, false, 64, 1, 16, 1),
        ps("renderTargetCopyDepth", &L::renderTargetCopyDepth, true, false, 4, 1, Target::Color, false, true, false),
        ps("renderTargetCopyColor", &L::renderTargetCopyColor, true, false, 4, 1, Target::Color, false, false, false),
        ps("renderTargetCopyDepthMS", &L::renderTargetCopyDepthMS, true, true, 4, 1, Target::Color, false, true, true),
        ps("renderTargetCopyColorMS", &L::renderTargetCopyColorMS, true, true, 4, 1, Target::Color, false, false, true),
        cs("textureDecode", &L::textureDecode, false, 8, 8, 52, 1),
        ps("textureCopy", &L::textureCopy, false, false, 16, 1, Target::Color, false, false, false),
        ps("textureCopyMS", &L::textureCopyMS, true, true, 16, 1, Target::Color, false, false, false),
        ps("videoInterfaceLinear", &L::videoInterfaceLinear, false, false, 20, 1, Target::Presentation, false, false,
           false),
        ps("videoInterfaceNearest", &L::videoInterfaceNearest, false, false, 20, 1, Target::Presentation, false, false,
           false),
        ps("videoInterfacePixelScaling", &L::videoInterfacePixelScaling, false, false, 20, 1, Target::Presentation,
           false, false, false),
    };
    return records;
}

// The name must not be null, since it goes straight to strcmp.
const ExpectedRecord& expectedRecord(const char* name) {
    for (const ExpectedRecord& record : expectedRecords()) {
        // Compares the characters, because equal string literals may have different addresses.
        if (std::strcmp(record.name, name) == 0) {
            return record;
        }
    }
    // The exception text is the name itself, so a failing test shows which lookup missed.
    throw std::invalid_argument(name);
}

} // namespace Vexil::test
