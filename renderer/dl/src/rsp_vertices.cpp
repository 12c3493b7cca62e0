// Vertex loads. A load copies vertices into the RSP's vertex table and appends one entry per
// vertex to the workload's per-vertex arrays: the raw position, colour or normal and texture
// coordinates, and the indices of the world transform, projection, fog, lights and look-at
// records that apply to it. Those records are appended only when their source changed since the
// last load, so a vertex carries indices, never copies. Transform, lighting and fog happen in the
// frame side's vertex pass; the CPU computes only the clip and screen positions the triangle
// paths need (culling, draw areas, depth branches, lines) and their VertexStatus, which every
// writer of a screen position here and in the line path keeps up to date.
//
// The per-vertex arrays are grown once per load and written in place by SIMD blocks of four or
// eight vertices (vertex_blocks.h).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "matrix_pair.h"
#include "rsp_addressing.h"
#include "tavric/rdram.h"
#include "vertex_blocks.h"
#include "vexil/display_list_walk.h"
#include "vexil/gbi.h"
#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// Geometry-mode bits of vertex processing: fixed, not taken from the microcode's constants.
constexpr uint32_t GeometryFog = 0x00010000;
constexpr uint32_t GeometryLighting = 0x00020000;
constexpr uint32_t GeometryTextureGen = 0x00040000;
constexpr uint32_t GeometryTextureGenLinear = 0x00080000;
constexpr uint32_t GeometryPointLighting = 0x00400000;

constexpr uint32_t StandardVertexBytes = 16;
constexpr uint32_t IndexedVertexBytes = 12;
constexpr uint32_t ExtendedVertexBytes = 24;

int16_t bigEndianShort(const uint8_t* bytes) { return int16_t(uint16_t((uint32_t(bytes[0]) << 8) | bytes[1])); }

// The first three values of rows 0 to 2 of m turn a direction.
void turnDirection(const Matrix4& m, float x, float y, float z, float (&out)[3]) {
    for (uint32_t c = 0; c < 3; c++) {
        out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c];
    }
}

// A block of `size` bytes at an rdram offset lies in the committed range.
bool blockInRange(uint64_t offset, uint64_t size) {
    return offset <= tavric::rdram::committed_size && size <= tavric::rdram::committed_size - offset;
}

// The big-endian word of four console bytes.
uint32_t consoleWord(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

// A vertex-table entry from a 16-byte vertex in console byte order.
void setEntry(uint32_t (&entry)[4], const uint8_t* bytes) {
    for (uint32_t w = 0; w < 4; w++) {
        entry[w] = consoleWord(bytes + w * 4);
    }
}

// Every array's new elements are written by the load: the velocities with zeros, except for an
// extended load, which has appended its own.
[[gnu::flatten]] void growVertexArrays(Workload& workload, size_t total, bool extended) {
    workload.srcPos.resize(total * 3);
    if (!extended) {
        workload.srcVel.resize(total * 3);
        workload.srcTcVel.resize(total * 2);
    }
    workload.srcTc.resize(total * 2);
    workload.srcCol.resize(total * 4);
    workload.srcViewProjIndices.resize(total);
    workload.srcWorldIndices.resize(total);
    workload.srcFogIndices.resize(total);
    workload.srcLightIndices.resize(total);
    workload.srcLightCounts.resize(total);
    workload.srcLookAtIndices.resize(total);
    workload.clipPositions.resize(total * 4);
    workload.screenPositions.resize(total * 4);
    workload.vertexStatus.resize(total);
}

float readFloat(const uint8_t* rdram, uint64_t offset) {
    return std::bit_cast<float>(tavric::rdram::read_u32(rdram, tavric::rdram::base_address + uint32_t(offset)));
}

} // namespace

bool RSP::workloadVertex(const Workload& workload, uint32_t index, uint32_t& vertex) const {
    if (index >= VertexCount) {
        return false;
    }
    vertex = vertexIndices[index];
    return vertex < workload.srcWorldIndices.size();
}

void RSP::setVertex(uint32_t address, uint32_t count, uint32_t index) {
    if (index > VertexCount - 1 || uint64_t(index) + count > VertexCount) {
        return;
    }
    uint32_t offset = 0;
    if (!blockAddress(address, count * StandardVertexBytes, offset)) {
        return;
    }
    if ((offset & 3) != 0) {
        // Only a physical address under extended addressing can be off a word: its words straddle
        // game memory's, so the table takes it byte by byte.
        for (uint32_t i = 0; i < count; i++) {
            uint8_t bytes[StandardVertexBytes];
            tavric::rdram::copy_from_rdram(bytes, parentState.rdram,
                                           tavric::rdram::base_address + offset + i * StandardVertexBytes,
                                           StandardVertexBytes);
            setEntry(vertices[index + i], bytes);
        }
        processVertices(offset, index, index + count);
        return;
    }
    // The table holds words as game memory does: the blocks read the entries from game memory and
    // copy them into the table as they go.
    processVertexRange(offset, index, index + count, StandardVertexBytes, false,
                       reinterpret_cast<const uint32_t(*)[4]>(parentState.rdram + offset));
}

void RSP::setVertexColorIndexed(uint32_t address, uint32_t count, uint32_t index) {
    if (index > VertexCount - 1 || uint64_t(index) + count > VertexCount) {
        return;
    }
    // Like fromSegmentedMasked, but these sources need only be word aligned.
    const uint32_t translated = fromSegmented(address);
    const uint32_t offset = (parentState.extendedAddressing != 0 && (translated & 0x80000000u) != 0)
                                ? (translated & 0x7FFFFFFFu)
                                : (translated & 0x00FFFFFCu);
    if (!blockInRange(offset, uint64_t(count) * IndexedVertexBytes)) {
        return;
    }
    const uint8_t* rdram = parentState.rdram;
    // The colour word is read byte by byte under the byte rule, so an index that is not a multiple
    // of 4 still names four consecutive console bytes.
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t colorIndex =
            tavric::rdram::read_u8(rdram, tavric::rdram::base_address + offset + i * IndexedVertexBytes + 7);
        if (!blockInRange(uint64_t(vertexColorBase) + colorIndex, 4)) {
            return;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t source[IndexedVertexBytes];
        tavric::rdram::copy_from_rdram(source, rdram, tavric::rdram::base_address + offset + i * IndexedVertexBytes,
                                       IndexedVertexBytes);
        uint8_t entry[StandardVertexBytes] = {};
        std::memcpy(entry, source, 6);         // x, y, z
        std::memcpy(entry + 8, source + 8, 4); // s, t
        tavric::rdram::copy_from_rdram(entry + 12, rdram, tavric::rdram::base_address + vertexColorBase + source[7], 4);
        setEntry(vertices[index + i], entry);
    }
    processVerticesColorIndexed(offset, index, index + count);
}

void RSP::setVertexColorBase(uint32_t address) { vertexColorBase = fromSegmentedMasked(address); }

void RSP::setExtendedVertex(uint32_t address, uint32_t count, uint32_t index) {
    if (index > VertexCount - 1 || uint64_t(index) + count > VertexCount) {
        return;
    }
    uint32_t offset = 0;
    if (!blockAddress(address, count * ExtendedVertexBytes, offset)) {
        return;
    }
    Workload* workload = parentState.currentWorkload();
    for (uint32_t i = 0; i < count; i++) {
        uint8_t source[ExtendedVertexBytes];
        tavric::rdram::copy_from_rdram(source, parentState.rdram,
                                       tavric::rdram::base_address + offset + i * ExtendedVertexBytes,
                                       ExtendedVertexBytes);
        setEntry(vertices[index + i], source);
        if (workload != nullptr) {
            for (uint32_t c = 0; c < 3; c++) {
                workload->srcVel.push_back(float(bigEndianShort(source + c * 2)) -
                                           float(bigEndianShort(source + 16 + c * 2)));
            }
            workload->srcTcVel.push_back(0.0f);
            workload->srcTcVel.push_back(0.0f);
        }
    }
    processVerticesExtended(offset, index, index + count);
}

void RSP::processVertices(uint32_t address, uint32_t start, uint32_t end) {
    processVertexRange(address, start, end, StandardVertexBytes, false);
}

void RSP::processVerticesColorIndexed(uint32_t address, uint32_t start, uint32_t end) {
    processVertexRange(address, start, end, IndexedVertexBytes, false);
}

void RSP::processVerticesExtended(uint32_t address, uint32_t start, uint32_t end) {
    processVertexRange(address, start, end, ExtendedVertexBytes, true);
}

void RSP::processVertexRange(uint32_t address, uint32_t start, uint32_t end, uint32_t sourceSize, bool extended,
                             const uint32_t (*source)[4]) {
    if (start > end || end > VertexCount) {
        return;
    }
    Workload* target = parentState.currentWorkload();
    if (target == nullptr) {
        if (source != nullptr) {
            std::memcpy(vertices[start], source, (end - start) * StandardVertexBytes);
        }
        return;
    }
    Workload& workload = *target;
    appendWorldTransform(workload);
    if (curProjectionIndex < 0 || projectionChanged != 0 || viewportChanged != 0) {
        parentState.flushDrawCall();
        prepareDrawCall(projectionType());
    }

    // The record indices of the load's vertices are kept in the settings as well as in the
    // members, and the load takes them from the settings: read back from the members, just written
    // a halfword at a time, they would be read as one wider word the earlier writes cannot hand
    // over.
    VertexBlockConstants blockConstants;
    VertexLoadSettings settings;
    settings.blockConstants = &blockConstants;
    settings.viewProjIndex = curViewProjIndex;
    settings.worldIndex = curWorldIndex;
    const uint32_t mode = geometryMode();
    appendLightRecords(workload, mode, settings);
    appendFogRecord(workload, mode, settings);
    appendLookAtRecord(workload, mode, settings);

    const size_t base = workload.srcWorldIndices.size();
    const size_t count = end - start;
    writeLoadedVertices(workload, address, start, end, sourceSize, extended, source, settings);
    clearUsedVertexBits(start, end);
    if (attributeSourceEnabled[1] != 0 && count != 0 && workload.srcVel.size() >= (base + count) * 3) {
        readVelocitySource(workload, address, sourceSize, base, count);
    }
}

void RSP::appendWorldTransform(Workload& workload) {
    if (modelGroupChanged != 0) {
        modelGroupIndex = uint32_t(workload.transformGroups.size());
        workload.transformGroups.push_back(modelGroupStack[modelGroupStackSize - 1]);
        modelGroupChanged = 0;
    }

    const uint32_t modelTop = modelMatrixStackSize - 1;
    const uint32_t projectionTop = projectionMatrixStackSize - 1;
    if (modelViewProjChanged != 0) {
        // The world transform is formed in its place in the workload. The 128-bit products are
        // inline: a mesh with a model matrix of its own has them formed for each of its loads.
        curWorldIndex = uint16_t(workload.worldTransforms.size());
        Matrix4& world = workload.worldTransforms.emplace_back();
        if (wideVertexBlocks) {
            multiplyMatrixPair(modelMatrixStack[modelTop], viewProjMatrixStack[projectionTop], extraMatrix,
                               modelViewProjMatrix, world, true);
        } else {
            multiplyMatrixPairNarrow(modelMatrixStack[modelTop], viewProjMatrixStack[projectionTop], extraMatrix,
                                     modelViewProjMatrix, world);
        }
        modelViewProjChanged = 0;
        modelViewProjInserted = 0;
    } else if (modelViewProjInserted != 0) {
        // A combined matrix written directly: its model part is what remains after taking the
        // projection out again.
        modelViewProjInserted = 0;
        if (projectionInverseValid == 0) {
            invViewProjMatrixStack[projectionTop] = invertMatrix(viewProjMatrixStack[projectionTop]);
            projectionInverseValid = 1;
        }
        curWorldIndex = uint16_t(workload.worldTransforms.size());
        workload.worldTransforms.push_back(
            multiplyMatrix(multiplyMatrix(modelViewProjMatrix, invViewProjMatrixStack[projectionTop]), extraMatrix));
    } else {
        return;
    }
    const uint32_t physical = modelMatrixPhysicalAddressStack[modelTop];
    workload.matrixAddressMap.emplace(physical, uint32_t(workload.modelGroupIndices.size()));
    workload.modelGroupIndices.push_back(modelGroupIndex);
    workload.modelSegmentedAddresses.push_back(modelMatrixSegmentedAddressStack[modelTop]);
    workload.modelPhysicalAddresses.push_back(physical);
    workload.worldFirstVertices.push_back(uint32_t(workload.srcWorldIndices.size()));
}

void RSP::appendLightRecords(Workload& workload, uint32_t mode, VertexLoadSettings& settings) {
    uint16_t lightIndex = 0;
    uint8_t lightRecordsUsed = 0;
    if ((mode & GeometryLighting) != 0) {
        if (lightsChanged != 0) {
            const bool point = (mode & GeometryPointLighting) != 0 && pointLighting != 0;
            lightRecordIndex = uint32_t(workload.rspLights.size());
            lightRecordCount = lightCount + 1;
            for (uint32_t k = 0; k <= lightCount && k < LightSlots; k++) {
                const uint8_t* light = lights[k];
                RSPLight record;
                for (uint32_t c = 0; c < 3; c++) {
                    record.col[c] = float(light[c]) / 255.0f;
                    record.colc[c] = float(light[4 + c]) / 255.0f;
                }
                if (point && light[3] != 0) {
                    for (uint32_t c = 0; c < 3; c++) {
                        record.posDir[c] = float(bigEndianShort(light + 8 + c * 2));
                    }
                    record.kc = light[3];
                    record.kl = light[7];
                    record.kq = light[14];
                } else {
                    turnDirection(extraMatrix, float(int8_t(light[8])), float(int8_t(light[9])),
                                  float(int8_t(light[10])), record.posDir);
                }
                workload.rspLights.push_back(record);
            }
            parentState.markChange(DrawAttribute::Lights);
            lightsChanged = 0;
        }
        lightIndex = uint16_t(lightRecordIndex);
        lightRecordsUsed = uint8_t(lightRecordCount);
    }
    curLightIndex = lightIndex;
    curLightCount = lightRecordsUsed;
    settings.lightIndex = lightIndex;
    settings.lightCount = lightRecordsUsed;
}

void RSP::appendFogRecord(Workload& workload, uint32_t mode, VertexLoadSettings& settings) {
    uint16_t fogIndex = 0;
    if ((mode & GeometryFog) != 0) {
        if (fogChanged != 0) {
            fogRecordIndex = uint32_t(workload.rspFogs.size());
            workload.rspFogs.push_back(RSPFog{fogMul, fogOffset});
            fogChanged = 0;
        }
        fogIndex = uint16_t(fogRecordIndex + 1);
    }
    curFogIndex = fogIndex;
    settings.fogIndex = fogIndex;
}

void RSP::appendLookAtRecord(Workload& workload, uint32_t mode, VertexLoadSettings& settings) {
    const bool textureGeneration = (mode & GeometryLighting) != 0 && (mode & GeometryTextureGen) != 0;
    uint16_t lookAtIndex = 0;
    if (textureGeneration) {
        if (lookAtChanged != 0) {
            lookAtRecordIndex = uint32_t(workload.rspLookAts.size());
            RSPLookAt record;
            turnDirection(extraMatrix, lookAt[0].x, lookAt[0].y, lookAt[0].z, record.x);
            turnDirection(extraMatrix, lookAt[1].x, lookAt[1].y, lookAt[1].z, record.y);
            record.xPad = lookAt[0].pad;
            record.yPad = lookAt[1].pad;
            workload.rspLookAts.push_back(record);
            lookAtChanged = 0;
        }
        lookAtIndex = uint16_t((lookAtRecordIndex << 2) + 1 + ((mode & GeometryTextureGenLinear) != 0 ? 2 : 0));
    }
    curLookAtIndex = lookAtIndex;
    settings.textureGeneration = textureGeneration;
    settings.lookAtIndex = lookAtIndex;
}

void RSP::writeLoadedVertices(Workload& workload, uint32_t address, uint32_t start, uint32_t end, uint32_t sourceSize,
                              bool extended, const uint32_t (*source)[4], VertexLoadSettings& settings) {
    // Every array grows once; the blocks write in place.
    const size_t base = workload.srcWorldIndices.size();
    const size_t count = end - start;
    growVertexArrays(workload, base + count, extended);

    // Positions from an attribute source replace the loaded ones before the clip and screen
    // positions are taken from them.
    const uint8_t* positionSource = nullptr;
    if (attributeSourceEnabled[0] != 0 && count != 0) {
        const uint64_t blockStart = attributeBlock(0, address, sourceSize);
        if (blockInRange(blockStart, uint64_t(count) * AttributeBytes)) {
            positionSource = parentState.rdram + blockStart;
        }
    }
    settings.modelViewProj = &modelViewProjMatrix;
    settings.viewport = &viewportStack[viewportStackSize - 1];
    settings.scaleS = textureSettings.scaleS;
    settings.scaleT = textureSettings.scaleT;
    settings.zeroVelocities = !extended;
    if (source != nullptr) {
        writeVertexLoad(source, &vertices[start], count, positionSource, settings, workload, base,
                        &vertexIndices[start], wideVertexBlocks);
    } else {
        writeVertexLoad(&vertices[start], nullptr, count, positionSource, settings, workload, base,
                        &vertexIndices[start], wideVertexBlocks);
    }
}

void RSP::clearUsedVertexBits(uint32_t start, uint32_t end) {
    for (uint32_t entry = start; entry < end;) {
        const uint32_t word = entry >> 6;
        const uint32_t last = std::min<uint32_t>(end, (word + 1) << 6);
        const uint32_t bits = last - entry;
        const uint64_t mask = bits == 64 ? ~uint64_t(0) : ((uint64_t(1) << bits) - 1) << (entry & 63);
        usedVertexBits[word] &= ~mask;
        entry = last;
    }
}

void RSP::readVelocitySource(Workload& workload, uint32_t address, uint32_t sourceSize, size_t base, size_t count) {
    const uint64_t blockStart = attributeBlock(1, address, sourceSize);
    if (!blockInRange(blockStart, uint64_t(count) * AttributeBytes)) {
        return;
    }
    for (size_t j = 0; j < count; j++) {
        for (uint32_t c = 0; c < 3; c++) {
            workload.srcVel[(base + j) * 3 + c] = readFloat(parentState.rdram, blockStart + j * AttributeBytes + c * 4);
        }
    }
}

uint64_t RSP::attributeBlock(uint32_t slot, uint32_t address, uint32_t sourceSize) const {
    const uint64_t data = fromSegmentedMasked(attributeSourceData[slot]);
    const uint32_t reference = fromSegmentedMasked(attributeSourceReference[slot]);
    return data + uint64_t(uint32_t(address - reference) / sourceSize) * AttributeBytes;
}

void RSP::setVertexAttributeSource(uint32_t slot, bool enable, uint32_t dataAddress, uint32_t referenceAddress) {
    if (slot > 1) {
        return;
    }
    attributeSourceEnabled[slot] = enable ? 1 : 0;
    attributeSourceData[slot] = dataAddress;
    attributeSourceReference[slot] = referenceAddress;
}

uint32_t RSP::copyVertex(uint32_t workloadIndex) {
    Workload& workload = *parentState.currentWorkload();
    const size_t from = workloadIndex;
    const uint32_t copy = uint32_t(workload.srcWorldIndices.size());
    const auto append = [from](auto& array, size_t width) {
        if (array.size() >= (from + 1) * width) {
            for (size_t c = 0; c < width; c++) {
                const auto value = array[from * width + c];
                array.push_back(value);
            }
        }
    };
    append(workload.srcPos, 3);
    append(workload.srcVel, 3);
    append(workload.srcTc, 2);
    append(workload.srcTcVel, 2);
    append(workload.srcCol, 4);
    append(workload.srcViewProjIndices, 1);
    append(workload.srcFogIndices, 1);
    append(workload.srcLightIndices, 1);
    append(workload.srcLightCounts, 1);
    append(workload.srcLookAtIndices, 1);
    append(workload.clipPositions, 4);
    append(workload.screenPositions, 4);
    append(workload.vertexStatus, 1);
    append(workload.srcWorldIndices, 1);
    return copy;
}

void RSP::modifyVertex(uint16_t index, uint16_t where, uint32_t value) {
    Workload* target = parentState.currentWorkload();
    uint32_t vertex = 0;
    if (target == nullptr || !workloadVertex(*target, index, vertex)) {
        return;
    }
    Workload& workload = *target;
    if (isUsed(index)) {
        vertex = copyVertex(vertex);
        vertexIndices[index] = vertex;
        clearUsed(index);
    }
    switch (where) {
    case 0x10: {
        uint8_t* color = &workload.srcCol[size_t(vertex) * 4];
        color[0] = uint8_t(value >> 24);
        color[1] = uint8_t(value >> 16);
        color[2] = uint8_t(value >> 8);
        color[3] = uint8_t(value);
        workload.srcFogIndices[vertex] = 0;
        workload.srcLightIndices[vertex] = 0;
        workload.srcLightCounts[vertex] = 0;
        break;
    }
    case 0x14:
        workload.srcTc[size_t(vertex) * 2] = float(int16_t(uint16_t(value >> 16))) / 32.0f;
        workload.srcTc[size_t(vertex) * 2 + 1] = float(int16_t(uint16_t(value))) / 32.0f;
        workload.srcLookAtIndices[vertex] = 0;
        break;
    case 0x18:
        workload.srcModifyPos.push_back(vertex * 4 + uint32_t(ModifyPositionKind::ScreenXY));
        workload.srcModifyPos.push_back(value);
        workload.screenPositions[size_t(vertex) * 4] = float(int16_t(uint16_t(value >> 16))) * 0.25f;
        workload.screenPositions[size_t(vertex) * 4 + 1] = float(int16_t(uint16_t(value))) * 0.25f;
        if (vertex < workload.vertexStatus.size()) {
            workload.vertexStatus[vertex] = VertexStatus::of(workload.clipPositions[size_t(vertex) * 4 + 3],
                                                             workload.screenPositions[size_t(vertex) * 4],
                                                             workload.screenPositions[size_t(vertex) * 4 + 1]);
        }
        break;
    case 0x1C:
        workload.srcModifyPos.push_back(vertex * 4 + uint32_t(ModifyPositionKind::ScreenZ));
        workload.srcModifyPos.push_back(value);
        workload.screenPositions[size_t(vertex) * 4 + 2] = float(double(value) / 65536.0);
        break;
    default: break;
    }
}

bool RSP::branchForced() const {
    const EnhancementConfiguration* enhancements = parentState.context.enhancementConfiguration;
    return extendedForceBranch != 0 || (enhancements != nullptr && enhancements->forceBranch);
}

void RSP::branchTo(uint32_t address, const DisplayList*& cursor) const {
    const uint32_t target = fromSegmentedMasked(address);
    if (!blockInRange(target, sizeof(DisplayList))) {
        return;
    }
    // Taken again each time, a branch to itself would only use up the walk's command budget.
    if (target == DisplayListWalk::commandOffset(parentState, cursor)) {
        DisplayListWalk::stop(parentState, cursor, "it branches to itself");
        return;
    }
    // The interpreter advances by one command after every handler.
    cursor = reinterpret_cast<const DisplayList*>(parentState.rdram + target) - 1;
}

void RSP::branchZ(uint32_t address, uint16_t index, uint32_t value, const DisplayList*& cursor) {
    if (index >= VertexCount) {
        return;
    }
    bool taken = branchForced();
    if (!taken) {
        const Workload* workload = parentState.currentWorkload();
        uint32_t vertex = 0;
        if (workload == nullptr || !workloadVertex(*workload, index, vertex)) {
            return;
        }
        const float depth = workload->screenPositions[size_t(vertex) * 4 + 2];
        taken = double(value) / 65536.0 > double(depth) * 1024.0;
    }
    if (taken) {
        branchTo(address, cursor);
    }
}

void RSP::branchW(uint32_t address, uint16_t index, uint32_t value, const DisplayList*& cursor) {
    if (index >= VertexCount) {
        return;
    }
    bool taken = branchForced();
    if (!taken) {
        const Workload* workload = parentState.currentWorkload();
        uint32_t vertex = 0;
        if (workload == nullptr || !workloadVertex(*workload, index, vertex)) {
            return;
        }
        taken = double(value) > double(workload->clipPositions[size_t(vertex) * 4 + 3]);
    }
    if (taken) {
        branchTo(address, cursor);
    }
}

} // namespace Vexil
