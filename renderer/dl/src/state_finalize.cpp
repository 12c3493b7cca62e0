// The draw calls of a closing frame turned into what the frame side consumes: texture tiles told
// whether they can be sampled as ordinary textures, each draw's shader description (the key of its
// specialised shader and the ubershader's switches) with its GPU records, and the materials and
// lights that presets give the draws.

#include <algorithm>
#include <cmath>

#include "vexil/draw_attribute.h"
#include "vexil/render_flags.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"

namespace Vexil {

namespace {

// 2 to the power of minus the shift for 0 to 10; 11 to 15 shift left by 5 down to 1.
float shiftFactor(uint8_t shift) {
    // Keeping four bits bounds the shift at 15, so the left shift in the second branch has a count
    // of 1 to 5.
    shift &= 15;
    // A shift of 1 gives 0.5 and 10 gives 1/1024, while 11 gives 32 and 15 gives 2.
    return shift <= 10 ? 1.0f / float(1u << shift) : float(1u << (16 - shift));
}

// The sampled texel range [low, high) of one axis of a tile, relative to its upper-left corner.
struct AxisExtent {
    // These wide defaults stand when no coordinate range is known. They are held in 64 bits so
    // that scaling coordinates up by as much as 32 and subtracting the tile corner cannot
    // overflow.
    int64_t low = INT32_MIN;
    int64_t high = INT32_MAX;
};

// Narrows the range in three steps: scaled coordinates, then the clamp, then the mask's wrap. The
// callers set clamps whenever the mask is 0, so at least one of the last two steps bounds high.
// They read only high, which is why low is left as it is after the wrap.
AxisExtent sampledExtent(int32_t minCoord, int32_t maxCoord, uint8_t shift, uint16_t upperLeft, uint16_t lowerRight,
                         bool clamps, uint8_t mask) {
    AxisExtent extent;
    const float scale = shiftFactor(shift);
    // A minimum above the maximum means no usable range, so the limits stay wide open and the
    // clamp or wrap alone decides. With minCoord 10, maxCoord 75, shift 1 and upperLeft 16, low is
    // 5 - 4 = 1 and high is ceil(37.5) - 4 = 34.
    if (minCoord <= maxCoord) {
        extent.low = int64_t(std::trunc(float(minCoord) * scale)) - (upperLeft >> 2);
        extent.high = int64_t(std::trunc(std::ceil(float(maxCoord) * scale))) - (upperLeft >> 2);
    }
    if (clamps) {
        // Tile corners are in quarter texels. Adding 3 before the shift rounds a partial texel up,
        // so a span of 125 gives 32.
        extent.low = std::max<int64_t>(extent.low, 0);
        extent.high = std::min<int64_t>(extent.high, (int32_t(lowerRight) - int32_t(upperLeft) + 3) >> 2);
    }
    if (mask != 0) {
        const int64_t wrap = int64_t(1) << std::min<uint8_t>(mask, 31);
        // A range that starts below 0 crosses the wrap point and can touch the whole period, so
        // high becomes the full wrap length. With mask 5, a range from -3 gives 32, while a range
        // from 4 to 20 keeps 20.
        extent.high = extent.low < 0 ? wrap : std::min(wrap, extent.high);
    }
    return extent;
}

// The blender selectors of one cycle of the other-mode low word.
struct BlenderCycle {
    // Each selector is two bits of the RDP blend P x A + M x B. For P and M, 1 picks the
    // framebuffer colour. For A, 3 is zero. For B, 0 is one minus A, 1 is memory alpha, 2 is one
    // and 3 is zero.
    uint32_t p, a, m, b;
    bool readsMemory() const { return p == 1 || m == 1; }
    // True when the framebuffer colour takes part and B is memory alpha or one instead of the
    // usual one minus A, unless A is zero.
    bool nonStandard() const { return readsMemory() && (b == 1 || b == 2) && a != 3; }
};

// The two cycles are interleaved in the upper half of the word: each selector's first-cycle bits
// sit directly above its second-cycle bits, for example P at 30 and 28.
BlenderCycle blenderCycle(uint32_t omL, uint32_t cycle) {
    if (cycle == 0) {
        return {(omL >> 30) & 3, (omL >> 26) & 3, (omL >> 22) & 3, (omL >> 18) & 3};
    }
    return {(omL >> 28) & 3, (omL >> 24) & 3, (omL >> 20) & 3, (omL >> 16) & 3};
}

constexpr const char* BlenderWarning = "Unable to provide a fast rendering path for blender with non-standard "
                                       "behavior. The render mode might not be intentional.";

// Tile warnings pass only the tile index, and draw warnings pass the pair, projection and draw
// indices, so the meaning of the indices depends on the kind.
void addMessage(Workload& workload, WorkloadMessageKind kind, std::string text, uint32_t first, uint32_t second = 0,
                uint32_t third = 0) {
    WorkloadMessage message;
    message.kind = kind;
    message.text = std::move(text);
    message.indices[0] = first;
    message.indices[1] = second;
    message.indices[2] = third;
    workload.warnings.push_back(std::move(message));
}

// Multiplies by 1 + weight x (value - 1) when the weight is above 0.
float weighted(float weight, float value) { return weight > 0.0f ? 1.0f + weight * (value - 1.0f) : 1.0f; }

} // namespace

// Settles framebufferFastPath and rawTMEM for each valid tile by comparing what can be sampled
// with what was loaded or what fits in TMEM. tileFlags reads both fields, so this has to run
// before finalizeDrawCalls or the draws' flags would be built from unsettled values.
void State::validateTextureTiles(Workload& target) {
    const bool developerMode = context.userConfiguration != nullptr && context.userConfiguration->developerMode;
    for (uint32_t index = 0; index < target.textureTiles.size(); index++) {
        TextureTile& tile = target.textureTiles[index];
        if (tile.valid == 0) {
            continue;
        }
        const TileDescriptor& d = tile.tile;
        // A mask of 0 means the coordinate never wraps, so the axis is treated as clamped even
        // without the clamp bit.
        const bool clampS = (d.cms & TileClampBit) != 0 || d.masks == 0;
        const bool clampT = (d.cmt & TileClampBit) != 0 || d.maskt == 0;
        if (developerMode) {
            if (clampS && d.uls > d.lrs) {
                addMessage(target, WorkloadMessageKind::TextureTile,
                           fmt::sprintf("Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is "
                                        "a higher value than the right coordinate. Only one column of pixels can be "
                                        "used.",
                                        index),
                           index);
            }
            if (clampT && d.ult > d.lrt) {
                addMessage(target, WorkloadMessageKind::TextureTile,
                           fmt::sprintf("Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a "
                                        "higher value than the bottom coordinate. Only one row of pixels can be used.",
                                        index),
                           index);
            }
        }
        // With neither field set there is nothing left to decide, and the extents need not be
        // computed.
        if (tile.framebufferFastPath == 0 && tile.rawTMEM == 0) {
            continue;
        }
        const AxisExtent s = sampledExtent(tile.minS, tile.maxS, d.shifts, d.uls, d.lrs, clampS, d.masks);
        const AxisExtent t = sampledExtent(tile.minT, tile.maxT, d.shiftt, d.ult, d.lrt, clampT, d.maskt);
        if (tile.framebufferFastPath != 0) {
            // The fast path holds only if the sampled range stays inside the loaded area on both
            // axes. When it is dropped, rawTMEM keeps its value and the size test below still
            // applies. When it holds, the framebuffer copy is sampled and raw TMEM is not needed.
            if (s.high > tile.loadedWidth || t.high > tile.loadedHeight) {
                tile.framebufferFastPath = 0;
            } else {
                tile.rawTMEM = 0;
            }
        }
        if (tile.rawTMEM == 0) {
            continue;
        }
        // Only a size above 4096 on some axis is replaced by the computed extent and tested again.
        // A tile that arrives with rawTMEM set and smaller sizes keeps it.
        if (tile.sampleWidth > 4096 || tile.sampleHeight > 4096) {
            tile.sampleWidth = uint16_t(s.high);
            tile.sampleHeight = uint16_t(t.high);
            // 32-bit RGBA texels are split across the two halves of TMEM, and a palette occupies
            // the upper half, so both cases leave 2048 bytes of the 4096.
            const uint32_t limit = ((d.fmt == 0 && d.siz == 3) || tile.tlut != 0) ? 2048 : 4096;
            const uint32_t bytes = ((uint32_t(tile.sampleWidth) << std::min<uint32_t>(d.siz, 2)) >> 1) +
                                   (uint32_t(tile.sampleHeight) * 8 - 8) * d.line;
            tile.rawTMEM = bytes > limit ? 1 : 0;
        }
        if (tile.rawTMEM != 0 && developerMode) {
            addMessage(target, WorkloadMessageKind::TextureTile,
                       fmt::sprintf("Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to "
                                    "using a big mask or big clamp coordinates. Unable to provide a fast path for "
                                    "texture sampling.",
                                    index),
                       index);
        }
    }
}

// Walks the draws in submission order, gives each its place in the index data and builds its
// shader description. It resets interpolationEnabled, which collectMaterialsAndLights may change
// from a preset, so running this after that method would undo the preset's choice.
void State::finalizeDrawCalls(Workload& target) {
    // Stands in when the context has no user configuration. The settings keep a pointer to it, so
    // it has to live as long as the loop below.
    const UserConfiguration defaults;
    DrawFinalizeSettings settings;
    settings.user = context.userConfiguration != nullptr ? context.userConfiguration : &defaults;
    settings.enhancedScaleLOD =
        context.enhancementConfiguration != nullptr && context.enhancementConfiguration->scaleLOD;
    settings.highPrecisionColor = context.shaderLibrary != nullptr && context.shaderLibrary->usesHDR;
    // Draws with RSP transforms and the others index separate streams, so each kind has its own
    // running start, advanced by three per triangle. RSP draws of 10 and 4 triangles start at 0
    // and 30, whatever lies between them.
    uint32_t faceCounter = 0;
    uint32_t rdpFaceCounter = 0;
    for (uint32_t p = 0; p < target.fbPairs.count; p++) {
        FramebufferPair& pair = target.fbPairs.pairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            const bool rspDraws = projection.usesRSPTransforms();
            for (uint32_t k = 0; k < projection.drawCallCount; k++) {
                DrawCall& draw = projection.drawCalls[k];
                draw.interpolationEnabled = true;
                draw.highlightColor = 0;
                if (rspDraws) {
                    draw.faceIndicesStart = faceCounter;
                    faceCounter += 3 * draw.triangleCount;
                } else {
                    draw.rdpFaceIndicesStart = rdpFaceCounter;
                    rdpFaceCounter += 3 * draw.triangleCount;
                }
                finalizeDrawCall(target, pair, projection, draw, settings, {p, j, k});
            }
        }
    }
}

// The order matters: the mode words go into the description first because drawModeFlags and
// tileFlags read omH from there, and the flags must be complete before the description is
// submitted or copied into the records.
void State::finalizeDrawCall(Workload& target, FramebufferPair& pair, const Projection& projection, DrawCall& draw,
                             const DrawFinalizeSettings& settings, const DrawCallPlace& place) {
    ShaderDescription& description = draw.shaderDescription;
    // The draw keeps the combine command's first word low; the shaders read the first word's 24
    // bits as ccH and the second word as ccL.
    description.ccL = draw.combinerH();
    description.ccH = draw.combinerL() & 0xFFFFFFu;
    description.omL = draw.otherModeL();
    description.omH = draw.otherModeH();
    const uint32_t cycleType = draw.cycleType();
    uint32_t flags = blenderFlags(target, description.omL, cycleType, settings.user->developerMode, place);
    flags |= drawModeFlags(projection, draw, settings);
    flags |= tileFlags(target, pair, draw);
    description.flags = flags;

    // Cycle type 3 is fill mode, which runs neither combiner nor blender, so no specialised shader
    // is requested for it.
    if (cycleType != 3 && context.shaderCache != nullptr) {
        context.shaderCache->submit(description);
    }
    // Fill draws get records too, which keeps one entry per draw in each list.
    appendDrawRecords(target, draw);
}

// Returns a flag only for two-cycle blends that match one of two known shapes. Other blends that
// depend on the framebuffer in a non-standard way add a warning in developer mode and leave the
// flags at 0.
uint32_t State::blenderFlags(Workload& target, uint32_t omL, uint32_t cycleType, bool developerMode,
                             const DrawCallPlace& place) {
    uint32_t flags = 0;
    // Copy and fill modes, cycle types 2 and 3, do not blend and count as zero cycles.
    int32_t cycles = cycleType == 0 ? 1 : (cycleType == 1 ? 2 : 0);
    // Bit 14 is the force-blend bit. Without it the final cycle is not counted as a blend, so two
    // cycles become one and one becomes none.
    if ((omL & (1u << 14)) == 0) {
        cycles = std::max(cycles - 1, 0);
    }
    const BlenderCycle c0 = blenderCycle(omL, 0);
    const BlenderCycle c1 = blenderCycle(omL, 1);
    if (cycles == 1) {
        if (c0.nonStandard() && developerMode) {
            addMessage(target, WorkloadMessageKind::DrawCall, BlenderWarning, place.pair, place.projection, place.draw);
        }
    } else if (cycles == 2) {
        // The first cycle mixes in the framebuffer only if neither weight is zero. Equal P and M
        // with B as one minus A are excluded, since X x A + X x (1 - A) is just X.
        const bool memoryBlend = c0.readsMemory() && c0.b != 3 && c0.a != 3 && !(c0.m == c0.p && c0.b == 0);
        if (c0.nonStandard() || c1.nonStandard() || memoryBlend) {
            // Both cycles blend the incoming colour over the framebuffer with the same alpha
            // source.
            if (c0.p == 0 && c1.p == 0 && c0.a == 0 && c1.a == 0 && c0.m == 1 && c1.m == 1 && c0.b == 0 && c1.b == 0) {
                flags |= RenderFlags::BlendTwoCycleStandard;
            } else if (c0.m == 1 && c1.m == 1 && c0.b == 0 && c1.b == 0 && c1.p == 0 && c0.p != 1) {
                // Looser than the case above: the alpha sources are free and the first cycle's P
                // may be any input but the framebuffer, as long as both cycles blend over memory
                // with one minus A.
                flags |= RenderFlags::BlendTwoCycleMemory;
            } else if (developerMode) {
                addMessage(target, WorkloadMessageKind::DrawCall, BlenderWarning, place.pair, place.projection,
                           place.draw);
            }
        }
    }
    return flags;
}

// Reads omH from the draw's shader description, so finalizeDrawCall must have filled it already.
uint32_t State::drawModeFlags(const Projection& projection, const DrawCall& draw,
                              const DrawFinalizeSettings& settings) const {
    const UserConfiguration& user = *settings.user;
    const uint32_t omH = draw.shaderDescription.omH;
    const uint32_t cycleType = draw.cycleType();
    uint32_t flags = 0;
    const bool rectangle = projection.type == ProjectionType::Rectangle;
    if (rectangle) {
        flags |= RenderFlags::Rectangle;
    }
    // Two bits of the draw override the user's filter choice: 2 forces true bilinear, 1 forces it
    // only where the mode word selects bilinear filtering, and 0 or 3 leave it to the user
    // setting.
    const uint32_t bilerpMode = (draw.extendedRDPFlags >> 1) & 3;
    const bool bilinearFilter = ((omH >> 12) & 3) == 2;
    bool trueBilinear = !user.threePointFiltering;
    if (bilerpMode == 2) {
        trueBilinear = true;
    } else if (bilerpMode == 1) {
        trueBilinear = bilinearFilter || !user.threePointFiltering;
    }
    if (trueBilinear) {
        flags |= RenderFlags::TrueBilinear;
    }
    const bool oneCycle = cycleType == 0;
    if (combinerUsesTexel(draw.colorCombiner, draw.otherMode, 0, oneCycle)) {
        flags |= RenderFlags::UsesTexel0;
    }
    if (combinerUsesTexel(draw.colorCombiner, draw.otherMode, 1, oneCycle)) {
        flags |= RenderFlags::UsesTexel1;
    }
    if (settings.highPrecisionColor) {
        flags |= RenderFlags::HighPrecisionColor;
    }
    // The mask keeps the value to two bits so it cannot spill into neighbouring flags.
    flags |= (sampleCountShift & 3) << RenderFlags::SampleCountShift;
    const bool levelOfDetail = (omH & (1u << 16)) != 0;
    // Bit 16 turns on texture level of detail. Scaling it also needs the enhancement setting or
    // the draw's own request in bit 3.
    if (levelOfDetail && (settings.enhancedScaleLOD || (draw.extendedRDPFlags & 8) != 0)) {
        flags |= RenderFlags::ScaleLOD;
    }
    bool upscale = true;
    // Only rectangles can opt out of upscaling. Under ScaledOnly, a rectangle drawn at one texel
    // per pixel stays at native scale unless its own flag asks otherwise.
    if (rectangle) {
        upscale = user.upscale2D == UserConfiguration::Upscale2D::All || (draw.extendedRDPFlags & 1) != 0 ||
                  (user.upscale2D == UserConfiguration::Upscale2D::ScaledOnly && !draw.hasUnitTexelScale());
    }
    if (upscale) {
        flags |= RenderFlags::Upscale;
    }
    if (projection.usesRSPTransforms()) {
        flags |= draw.noNearClipping != 0 ? RenderFlags::NoNearClipping : 0;
        flags |= (draw.geometryMode & draw.cullBothMask) != 0 ? RenderFlags::Culling : 0;
        flags |= (draw.geometryMode & draw.shadingSmoothMask) != 0 ? RenderFlags::SmoothShade : 0;
    } else {
        // Without RSP transforms the geometry mode is ignored: near clipping is off, shading is
        // smooth and culling is never set.
        flags |= RenderFlags::NoNearClipping | RenderFlags::SmoothShade;
    }
    return flags;
}

// Besides returning flags it can set syncRequired on the pair, which it never clears, so one draw
// is enough to mark the whole pair.
uint32_t State::tileFlags(const Workload& target, FramebufferPair& pair, const DrawCall& draw) const {
    const uint32_t n = draw.tileCount;
    // The sums are made in 64 bits because a 32-bit index near the maximum would wrap and pass the
    // check. Draws with no tiles or an out-of-range span get no tile flags.
    const bool tilesKnown = n != 0 && uint64_t(draw.tileIndex) + n <= target.rdpTiles.size() &&
                            uint64_t(draw.tileIndex) + n <= target.textureTiles.size();
    if (!tilesKnown) {
        return 0;
    }
    uint32_t flags = 0;
    for (uint32_t i = 0; i < n; i++) {
        const TextureTile& tile = target.textureTiles[draw.tileIndex + i];
        if (tile.rawTMEM != 0) {
            flags |= RenderFlags::RawTMEM;
        }
        // The tile comes from a framebuffer but validateTextureTiles or an earlier step left it
        // without the fast path.
        if (tile.fromFramebuffer != 0 && tile.framebufferFastPath == 0) {
            pair.syncRequired = true;
        }
    }
    const bool levelOfDetail = (draw.shaderDescription.omH & (1u << 16)) != 0;
    const RDPTile& first = target.rdpTiles[draw.tileIndex];
    const RDPTile* second = &first;
    bool dynamic = false;
    // Level of detail may select any of the draw's tiles, so all are compared with the first. If
    // format, size or address modes differ, fixed per-slot bits cannot describe them. If they
    // agree, the first tile describes both slots.
    if (levelOfDetail && n >= 2) {
        for (uint32_t i = 1; i < n; i++) {
            const RDPTile& later = target.rdpTiles[draw.tileIndex + i];
            if (later.fmt != first.fmt || later.siz != first.siz || later.cms != first.cms || later.cmt != first.cmt) {
                dynamic = true;
            }
        }
    } else if (n >= 2) {
        // Without level of detail only the first two tiles matter. A draw with a single tile uses
        // it for both slots.
        second = &target.rdpTiles[draw.tileIndex + 1];
    }
    if (dynamic) {
        flags |= RenderFlags::DynamicTiles;
    } else {
        flags |= RenderFlags::tileAddressModes(RenderFlags::Tile0AddressShift, first.cms, first.cmt);
        flags |= RenderFlags::tileAddressModes(RenderFlags::Tile1AddressShift, second->cms, second->cmt);
        flags |= (first.nativeSampler & 15) << RenderFlags::Tile0SamplerShift;
        flags |= (second->nativeSampler & 15) << RenderFlags::Tile1SamplerShift;
    }
    return flags;
}

// Pushes exactly one entry to each list, so the same draw index finds both records.
void State::appendDrawRecords(Workload& target, const DrawCall& draw) {
    const ShaderDescription& description = draw.shaderDescription;
    const uint32_t omL = description.omL;
    RDPParams params;
    std::copy_n(draw.primColor, 4, params.primColor);
    std::copy_n(draw.primLOD, 2, params.primLOD);
    std::copy_n(draw.primDepth, 2, params.primDepth);
    std::copy_n(draw.envColor, 4, params.envColor);
    std::copy_n(draw.fogColor, 4, params.fogColor);
    std::copy_n(draw.blendColor, 4, params.blendColor);
    std::copy_n(draw.keyCenter, 3, params.keyCenter);
    std::copy_n(draw.keyScale, 3, params.keyScale);
    std::copy_n(draw.convertK, 6, params.convertK);
    // The padding after the convert constants carries the fill colour and the first tile index.
    params.convertKPad[0] = draw.fillColor;
    params.convertKPad[1] = draw.tileIndex;
    // Threshold alpha compare is on, and alpha is taken from coverage without being multiplied by
    // it. The threshold is zeroed in the record only; the draw keeps its own blend colour.
    if ((omL & 3) == 1 && (omL & (1u << 12)) == 0 && (omL & (1u << 13)) != 0) {
        params.blendColor[3] = 0.0f;
    }
    target.instanceRDPParams.push_back(params);
    // The ubershader reads its switches from this copy, so it must hold the finished flags.
    target.dynamicRenderParams.push_back(
        {description.ccL, description.ccH, description.omL, description.omH, description.flags});
}

// Appends the lights of enabled presets first, then walks the draws to build one material each and
// add the lights tied to matching presets. Nothing is cleared here, so a second call on the same
// workload would append everything again.
void State::collectMaterialsAndLights(Workload& target) {
    for (const auto& [presetName, preset] : presetLibrary.lightPresets()) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto& [lightName, light] : preset.lights) {
            if (light.enabled) {
                target.lights.push_back(light.description);
            }
        }
    }
    for (uint32_t p = 0; p < target.fbPairs.count; p++) {
        FramebufferPair& pair = target.fbPairs.pairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; k++) {
                DrawCall& draw = projection.drawCalls[k];
                // Starts from fixed defaults rather than the draw's earlier material, of which
                // only enabledAttributes survives.
                MaterialDescription material;
                material.uvDetailScale = 1.0f;
                material.reflectionFresnelFactor = 1.0f;
                material.specularColor[0] = material.specularColor[1] = material.specularColor[2] = 0.5f;
                material.specularExponent = 5.0f;
                material.solidAlphaMultiplier = 1.0f;
                material.shadowAlphaMultiplier = 1.0f;
                material.shadowRayBias = 1.0f;
                material.lightGroupMaskBits = 0xFFFFFFFFu;
                material.enabledAttributes = draw.material.enabledAttributes;
                const uint32_t omL = draw.otherModeL();
                // Depth mode 3 is decal: the surface lies on another one, so small biases help
                // separate the two.
                if (((omL >> 10) & 3) == 3) {
                    material.depthOrderBias = 0.02f;
                    material.depthDecalBias = 0.02f;
                } else if ((omL & ((1u << 4) | (1u << 5))) == 0) {
                    // Neither depth compare nor depth update is set, as is common for backgrounds
                    // and overlays. Such a draw is fully self-lit and belongs to no light group,
                    // unless a preset below overrides it.
                    material.selfLight[0] = material.selfLight[1] = material.selfLight[2] = 1.0f;
                    material.lightGroupMaskBits = 0;
                }

                const DrawCallKey key = PresetDrawCall::makeKey(draw, target.textureTiles);
                // Matches are applied in the order returned, so a later preset overwrites the
                // attributes it enables and leaves the others from earlier matches.
                for (uint32_t index : presetLibrary.matchDrawCall(key)) {
                    const PresetMaterial& preset = presetLibrary.material(index);
                    const MaterialDescription& from = preset.description;
                    const uint32_t bits = from.enabledAttributes;
                    // Each bit of the preset's mask guards one attribute, so a value with its bit
                    // clear never reaches the material.
                    const auto enabled = [bits](uint32_t bit) { return (bits & (1u << bit)) != 0; };
                    if (enabled(0)) material.ignoreNormalFactor = from.ignoreNormalFactor;
                    if (enabled(1)) material.uvDetailScale = from.uvDetailScale;
                    if (enabled(2)) material.reflectionFactor = from.reflectionFactor;
                    if (enabled(3)) material.reflectionFresnelFactor = from.reflectionFresnelFactor;
                    if (enabled(4)) material.roughnessFactor = from.roughnessFactor;
                    if (enabled(5)) material.refractionFactor = from.refractionFactor;
                    if (enabled(6)) material.shadowCatcherFactor = from.shadowCatcherFactor;
                    if (enabled(7)) std::copy_n(from.specularColor, 3, material.specularColor);
                    if (enabled(8)) material.specularExponent = from.specularExponent;
                    if (enabled(9)) material.solidAlphaMultiplier = from.solidAlphaMultiplier;
                    if (enabled(10)) material.shadowAlphaMultiplier = from.shadowAlphaMultiplier;
                    if (enabled(11)) material.depthOrderBias = from.depthOrderBias;
                    if (enabled(13)) material.shadowRayBias = from.shadowRayBias;
                    if (enabled(14)) std::copy_n(from.selfLight, 3, material.selfLight);
                    if (enabled(15)) material.lightGroupMaskBits = from.lightGroupMaskBits;
                    if (enabled(16)) std::copy_n(from.diffuseColorMix, 4, material.diffuseColorMix);
                    if (enabled(17)) material.rspLightDiffuseMix = from.rspLightDiffuseMix;
                    if (enabled(18)) material.depthDecalBias = from.depthDecalBias;
                    // No attribute bit guards this, so the last matching preset decides.
                    draw.interpolationEnabled = preset.interpolationEnabled;

                    if (preset.lightPresetName.empty()) {
                        continue;
                    }
                    // The light preset's own enabled state is not consulted, so lights switched
                    // off as a scene-wide preset can still follow a draw. An unknown name skips
                    // only the lights; the material changes above remain.
                    const auto lights = presetLibrary.lightPresets().find(preset.lightPresetName);
                    if (lights == presetLibrary.lightPresets().end()) {
                        continue;
                    }
                    const float* translation = nullptr;
                    // An index outside the transforms leaves the lights at their scaled preset
                    // position instead of reading past the end.
                    if (draw.maxWorldMatrix < target.worldTransforms.size()) {
                        translation = target.worldTransforms[draw.maxWorldMatrix].m[3];
                    }
                    for (const auto& [lightName, light] : lights->second.lights) {
                        if (!light.enabled) {
                            continue;
                        }
                        LightDescription result = light.description;
                        for (int c = 0; c < 3; c++) {
                            // With a weight of 0.5 and a primitive colour of 0.2 the factor is 1 +
                            // 0.5 x (0.2 - 1) = 0.6. A weight of 0 or less leaves the light's
                            // colour alone.
                            const float tint = weighted(preset.lightPrimColorTint, draw.primColor[c]) *
                                               weighted(preset.lightEnvColorTint, draw.envColor[c]);
                            result.diffuseColor[c] *= tint;
                            result.specularColor[c] *= tint;
                        }
                        result.attenuationRadius = light.description.attenuationRadius * preset.lightScale *
                                                   weighted(preset.lightPrimAlphaAttenuation, draw.primColor[3]) *
                                                   weighted(preset.lightEnvAlphaAttenuation, draw.envColor[3]);
                        for (int c = 0; c < 3; c++) {
                            // Only the matrix's translation row is used, so the draw's rotation
                            // and scale do not move the light. A position of 10 with scale 2 and
                            // translation 50 ends at 70.
                            result.position[c] = light.description.position[c] * preset.lightScale +
                                                 (translation != nullptr ? translation[c] : 0.0f);
                        }
                        target.lights.push_back(result);
                    }
                }
                draw.material = material;
                // One material per draw, in the same nested order as finalizeDrawCalls, so its
                // index lines up with the draw's GPU records.
                target.materials.push_back(material);
            }
        }
    }
}

} // namespace Vexil
