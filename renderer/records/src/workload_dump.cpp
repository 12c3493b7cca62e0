/*
 * Writes a workload out as text, one record per line, each line opening with a word for the kind
 * of record. dumpWorkload runs the section functions in a fixed order over one DumpWriter, and
 * each of them appends its lines while only reading the workload. Small formatters turn numbers,
 * colours, rectangles and matrices into text. Parallel arrays may differ in length, so many values
 * are fetched through helpers that print "-" where an array has no such element.
 */
#include "vexil/workload_dump.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>

namespace Vexil {

namespace {

// Builds the text line by line. Every value goes through one of the small formatters, so that
// the same kind of value always reads the same way.
class DumpWriter {
public:
    std::string text;

    // Appends straight to the shared text and adds the line end itself, so format strings carry
    // none. fmt::format_string lets the compiler check the placeholders against the arguments.
    template <typename... Args>
    void line(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
        text.push_back('\n');
    }
};

// Four decimals in fixed notation, never an exponent, so even the large attenuation radius is
// written out in full. Differences below the fourth decimal do not show.
std::string number(float value) {
    std::string s = fmt::format("{:.4f}", value);
    // A value that rounds to zero prints the same whatever its sign.
    if (s == "-0.0000") {
        // For example, -0.00001 formats as "-0.0000" and leaves here as "0.0000".
        s.erase(0, 1);
    }
    return s;
}

// Keeps a text on its line: quotes, backslashes and control characters are escaped.
std::string quoted(const std::string& text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (c == '\n') {
            s += "\\n";
        } else if (uint8_t(c) < 0x20) {
            // A tab becomes \x09. The cast to uint8_t in the test matters where char is signed:
            // bytes from 0x80 up would otherwise count as negative and be escaped, while now UTF-8
            // text passes through unchanged.
            s += fmt::format("\\x{:02X}", uint8_t(c));
        } else {
            s += c;
        }
    }
    return s + "\"";
}

// Padded to eight digits, so 255 prints as 0x000000FF and values line up and can be searched for
// in one spelling.
std::string hex32(uint32_t value) { return fmt::format("0x{:08X}", value); }

// Alignment origins: fractions of the colour image's width in 1/1024, 0x800 or more for none.
std::string origin(uint16_t value) { return fmt::format("0x{:03X}", value); }

std::string hex64(uint64_t value) { return fmt::format("0x{:016X}", value); }

// A rectangle equal to the default one prints as null. Other coordinates are printed as they are
// stored, with no scaling from fixed point.
std::string rect(const FixedRect& r) {
    if (r == FixedRect()) {
        return "null";
    }
    return fmt::format("({},{},{},{})", r.ulx, r.uly, r.lrx, r.lry);
}

// No blank follows the commas, so a whole vector stays one word in the line: (1.0000,0.5000). A
// count of zero gives "()" and reads nothing.
std::string floats(const float* values, size_t count) {
    std::string s = "(";
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            s += ',';
        }
        s += number(values[i]);
    }
    return s + ")";
}

// The members are copied into an array, so nothing here depends on how Float4 lays them out.
std::string float4(const Float4& v) {
    const float values[4] = {v.x, v.y, v.z, v.w};
    return floats(values, 4);
}

// Prints the four rows of m.m as bracketed groups on one line, parted by blanks.
std::string matrix(const Matrix4& m) {
    std::string s;
    for (int r = 0; r < 4; r++) {
        if (r > 0) {
            s += ' ';
        }
        s += floats(m.m[r], 4);
    }
    return s;
}

// Byte arrays come out as numbers too, because fmt formats unsigned char as an integer and only
// char as a character. The caller must make sure that count elements exist.
template <typename T>
std::string integers(const T* values, size_t count) {
    std::string s = "(";
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            s += ',';
        }
        s += fmt::format("{}", values[i]);
    }
    return s + ")";
}

// `count` consecutive components of element `index` of a per-vertex array, "-" for each one the
// array does not hold.
template <typename Array>
std::string components(const Array& array, size_t index, size_t count) {
    using T = typename Array::value_type;
    std::string s = "(";
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            s += ',';
        }
        // The array is flat, so element 2 of a three-component array starts at 6. If the array
        // holds 8 values, positions 6 and 7 print and position 8 becomes "-".
        const size_t at = index * count + i;
        if (at >= array.size()) {
            s += '-';
        } else if constexpr (std::is_floating_point_v<T>) {
            s += number(array[at]);
        } else {
            s += fmt::format("{}", array[at]);
        }
    }
    return s + ")";
}

// The bounds test lets a caller walk one array and look up others by the same index, even where
// those are shorter.
template <typename Array>
std::string element(const Array& array, size_t index) {
    return index < array.size() ? fmt::format("{}", array[index]) : std::string("-");
}

// The switch has no default label, so a compiler that checks enum switches can warn when a new
// enumerator has no name here. A value outside the enum ends at "Unknown". The two functions below
// work the same way.
const char* projectionTypeName(ProjectionType type) {
    switch (type) {
    case ProjectionType::Perspective: return "Perspective";
    case ProjectionType::Orthographic: return "Orthographic";
    case ProjectionType::Rectangle: return "Rectangle";
    case ProjectionType::Triangle: return "Triangle";
    }
    return "Unknown";
}

const char* loadTypeName(LoadOperationType type) {
    switch (type) {
    case LoadOperationType::Tile: return "Tile";
    case LoadOperationType::Block: return "Block";
    case LoadOperationType::TLUT: return "TLUT";
    }
    return "Unknown";
}

// Takes the raw number because dumpVertices cuts it out of a packed word. Two bits can hold four
// values and three have names, so the fourth prints as "Unknown".
const char* modifyKindName(uint32_t kind) {
    switch (ModifyPositionKind(kind)) {
    case ModifyPositionKind::ScreenXY: return "ScreenXY";
    case ModifyPositionKind::ScreenZ: return "ScreenZ";
    case ModifyPositionKind::LineExpand: return "LineExpand";
    }
    return "Unknown";
}

// The result contains blanks and its own key names, such as "fmt=", so callers put it at the end
// of a line after the word "tile", where it can't be mixed up with their own fields.
std::string tile(const TileDescriptor& t) {
    return fmt::format(
        "fmt={} siz={} line={} tmem={} palette={} cm=({},{}) mask=({},{}) shift=({},{}) ul=({},{}) lr=({},{})", t.fmt,
        t.siz, t.line, t.tmem, t.palette, t.cms, t.cmt, t.masks, t.maskt, t.shifts, t.shiftt, t.uls, t.ult, t.lrs,
        t.lrt);
}

// Joined by slashes into one word, in the form 0x00100000/fmt0/siz2/w320.
std::string image(const ImageDescriptor& i) {
    return fmt::format("{}/fmt{}/siz{}/w{}", hex32(i.address), i.fmt, i.siz, i.width);
}

// The vertex count is the size of srcWorldIndices, the same array that dumpVertices walks, so it
// equals the number of vertex lines further down. Flags pass through int() here and in the other
// sections to print as 0 or 1 instead of true or false.
void dumpHeader(DumpWriter& out, const Workload& w) {
    out.line("workload stamp={} pairs={} submittedPairs={} drawCalls={} loadsAtUpdate={} vertices={} id={} present={} "
             "repeatedForVI={} "
             "paused={}",
             w.timeStamp, w.fbPairs.count, w.submittedPairCount, w.drawCallCount, w.loadOperationsAtLastUpdate,
             w.srcWorldIndices.size(), w.workloadId, w.presentId, int(w.repeatedForVI), w.paused);
    out.line("presentation frameRate={} viRectangle={} offscreen={} viFramebufferDrawn={} viFramebufferAddress={} "
             "ditherNoise={} "
             "wrapPeriod={} secondIndexCount={}",
             w.gameFrameRate, integers(w.viRectangle, 4), int(w.drawsOffscreen), int(w.viFramebufferDrawn),
             hex32(w.viFramebufferAddress), number(w.ditherNoiseStrength), floats(w.texcoordWrapPeriod, 2),
             w.secondIndexCount);
    out.line("debugger limits={} pausedWeight={} cameraOverride={} camera64={} camera32={}",
             integers(w.debuggerLimits, 4), number(w.pausedInterpolationWeight), hex64(w.cameraOverride),
             hex64(w.cameraValue64), hex32(w.cameraValue32));
    for (size_t i = 0; i < std::size(w.cameraRows); i++) {
        // Rows equal to a default Float4 are left out, which is why each printed row carries its
        // index.
        if (w.cameraRows[i] != Float4()) {
            out.line("camerarow {} {}", i, float4(w.cameraRows[i]));
        }
    }
    for (uint32_t i = 0; i < RangedArrayCount; i++) {
        const DrawRange& range = w.drawRanges[i];
        // Only a range with both ends at zero is skipped. One such as 5-5 holds nothing either but
        // still prints, as it shows that the range has moved.
        if (range.start != 0 || range.end != 0) {
            out.line("range {} {}-{}", i, range.start, range.end);
        }
    }
}

// The id comes from the caller as pair.projection.drawcall, while index is the number kept in the
// draw call itself. The compiler checks the number of arguments and whether they can be formatted,
// not that each stands under its own label, so keep both lists in the same order when adding a
// field.
void dumpDrawCall(DumpWriter& out, const std::string& id, const DrawCall& d) {
    // Two notations for spans are used: world=3..5 names the lowest and highest matrix, while
    // tiles=12+2 is a start and a count, here tiles 12 and 13.
    out.line(
        "drawcall {} index={} triangles={} faceStart={} rdpVertexStart={} world={}..{} tiles={}+{} loads={}+{} "
        "combiner={},{} "
        "otherMode={},{} geometry={} flags={} scissor={} scissorOrigins={},{} scissorMode={} rect={} rectOrigins={},{} "
        "rectSteps={},{} rectFlag={} textureOn={} textureTile={} textureLevels={} fill={} prim={} primLOD={} "
        "primDepth={} env={} fog={} blend={} keyCenter={} "
        "keyScale={} convertK={} objRenderMode={} cullBoth={} smooth={} noNearClipping={} vertexTest={}/{} "
        "extendedRDP={} "
        "changes={} highlight={} interpolation={}",
        id, d.index, d.triangleCount, d.faceIndicesStart, d.rdpFaceIndicesStart, d.minWorldMatrix, d.maxWorldMatrix,
        d.tileIndex, d.tileCount, d.loadIndex, d.loadCount, hex32(d.combinerL()), hex32(d.combinerH()),
        hex32(d.otherModeL()), hex32(d.otherModeH()), hex32(d.geometryMode), hex32(d.shaderDescription.flags),
        rect(d.scissorRect), origin(d.scissorLeftOrigin), origin(d.scissorRightOrigin), d.scissorMode, rect(d.rect),
        origin(d.rectLeftOrigin), origin(d.rectRightOrigin), d.rectDsdx, d.rectDtdy, d.rectFlag, d.textureOn,
        d.textureTile, d.textureLevels, hex32(d.fillColor), floats(d.primColor, 4), floats(d.primLOD, 2),
        floats(d.primDepth, 2), floats(d.envColor, 4), floats(d.fogColor, 4), floats(d.blendColor, 4),
        floats(d.keyCenter, 4), floats(d.keyScale, 4), integers(d.convertK, 6), hex32(d.objRenderMode),
        hex32(d.cullBothMask), hex32(d.shadingSmoothMask), d.noNearClipping, d.vertexTestZ, d.vertexTestIndex,
        hex32(d.extendedRDPFlags), hex32(d.changes), hex32(d.highlightColor), int(d.interpolationEnabled));
}

// Each type prints only the fields that belong to it, so the lines differ in shape and the type
// has to be read first.
void dumpOperation(DumpWriter& out, const std::string& id, const FramebufferOperation& o) {
    const ReinterpretTileOperation& r = o.reinterpret;
    switch (o.type) {
    case FramebufferOperationType::WriteChanges:
        out.line("operation {} type=WriteChanges address={} tileId={}", id, hex32(o.address), o.tileId);
        break;
    case FramebufferOperationType::CreateTileCopy:
        out.line("operation {} type=CreateTileCopy address={} tileId={} tile={}/siz{}/fmt{} area=({},{},{},{}) "
                 "lineWidth={} dither={}",
                 id, hex32(o.address), o.tileId, hex32(o.tile.address), o.tile.siz, o.tile.fmt, o.tile.left, o.tile.top,
                 o.tile.right, o.tile.bottom, o.tile.lineWidth, o.tile.ditherMode);
        break;
    case FramebufferOperationType::ReinterpretTile:
        out.line("operation {} type=ReinterpretTile source={}/siz{}/fmt{} destination={}/siz{}/fmt{} ulScale=({},{}) "
                 "texelShift=({},{}) "
                 "texelMask=({},{}) tlut={}/{}",
                 id, r.sourceTileId, r.sourceSiz, r.sourceFmt, r.destinationTileId, r.destinationSiz, r.destinationFmt,
                 r.ulScaleS, r.ulScaleT, r.texelShift[0], r.texelShift[1], r.texelMask[0], r.texelMask[1],
                 hex64(r.tlutHash), r.tlutFormat);
        break;
    // This type has no fields to show, so its number is printed. A value outside the enum produces
    // no line at all, though the pair's line still counts the operation.
    case FramebufferOperationType::None: out.line("operation {} type={}", id, unsigned(o.type)); break;
    }
}

// Shared by scene lights and projection lights so that both read alike. The kind is the first word
// of the line, and the id is a plain index or a dotted path, depending on the caller.
void dumpLight(DumpWriter& out, const std::string& kind, const std::string& id, const LightDescription& l) {
    out.line("{} {} position={} direction={} diffuse={} attenuationRadius={} pointRadius={} spot=({},{}) specular={} "
             "shadowOffset={} "
             "attenuationExponent={} flicker={} groups={}",
             kind, id, floats(l.position, 3), floats(l.direction, 3), floats(l.diffuseColor, 3),
             number(l.attenuationRadius), number(l.pointRadius), number(l.spotFalloffCosine), number(l.spotMaxCosine),
             floats(l.specularColor, 3), number(l.shadowOffset), number(l.attenuationExponent),
             number(l.flickerIntensity), hex32(l.groupBits));
}

// Follows the nesting of the recording: each pair, then its operations, then its projections, with
// their lights and draw calls under each. The ids repeat the path, so a line can be understood
// without the ones above it.
void dumpPairs(DumpWriter& out, const Workload& w) {
    // The count decides what is current, because Workload::reset leaves old pairs in the vector.
    // The second test keeps the index inside the vector if the count is larger. Projections,
    // lights and draw calls below are limited in the same way.
    for (uint32_t p = 0; p < w.fbPairs.count && p < w.fbPairs.pairs.size(); p++) {
        const FramebufferPair& pair = w.fbPairs.pairs[p];
        // The operations are given here only as two counts, which tell how many start and end
        // lines follow.
        out.line("pair {} color={}/fmt{}/siz{}/w{} depth={} flush={} colorChanged={} depthChanged={} clearsDepth={} "
                 "depthRead={} "
                 "depthWrite={} syncRequired={} fillRectsOnly={} projections={} drawCalls={} dither={} scissor={} "
                 "colorArea={} "
                 "viewport={} depthArea={} displayList={}/{} discards={} startOperations={} endOperations={}",
                 p, hex32(pair.colorAddress), pair.colorFmt, pair.colorSiz, pair.colorWidth, hex32(pair.depthAddress),
                 unsigned(pair.flushReason), int(pair.colorChanged), int(pair.depthChanged), int(pair.clearsDepth),
                 int(pair.depthRead), int(pair.depthWrite), int(pair.syncRequired), int(pair.fillRectsOnly),
                 pair.projectionCount, pair.drawCallCount, integers(pair.ditherModeCounts, 4), rect(pair.scissorArea),
                 rect(pair.drawColorArea), rect(pair.viewportArea), rect(pair.drawDepthArea),
                 hex32(pair.displayListAddress), pair.displayListCounter,
                 integers(pair.discardAddresses.data(), pair.discardAddresses.size()), pair.startOperations.size(),
                 pair.endOperations.size());
        // Ids read like 2.start.0 and 2.end.0, so the two lists of one pair stay apart.
        for (size_t i = 0; i < pair.startOperations.size(); i++) {
            dumpOperation(out, fmt::format("{}.start.{}", p, i), pair.startOperations[i]);
        }
        for (size_t i = 0; i < pair.endOperations.size(); i++) {
            dumpOperation(out, fmt::format("{}.end.{}", p, i), pair.endOperations[i]);
        }
        for (uint32_t j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
            const Projection& proj = pair.projections[j];
            const ProjectionLights& estimate = proj.lightEstimate;
            out.line("projection {}.{} type={} transform={} drawCalls={} lights={} area={} flag={} ambient={}/{} "
                     "directional={}",
                     p, j, projectionTypeName(proj.type), proj.transformIndex, proj.drawCallCount, proj.lightCount,
                     rect(proj.area), proj.flag, float4(estimate.ambientSum), estimate.ambientCount,
                     estimate.directional.size());
            // These are the running sums of addDirectionalLight, not finished colours:
            // weightedColor has to be divided by weight to get the colour that estimateLightColors
            // would use.
            for (size_t e = 0; e < estimate.directional.size(); e++) {
                const LightEstimateEntry& entry = estimate.directional[e];
                out.line("lightestimate {}.{}.{} direction={} weightedColor={} weight={}", p, j, e,
                         float4(entry.direction), float4(entry.weightedColor), number(entry.weight));
            }
            for (uint32_t l = 0; l < proj.lightCount && l < proj.lights.size(); l++) {
                dumpLight(out, "projectionlight", fmt::format("{}.{}.{}", p, j, l), proj.lights[l]);
            }
            for (uint32_t d = 0; d < proj.drawCallCount && d < proj.drawCalls.size(); d++) {
                dumpDrawCall(out, fmt::format("{}.{}.{}", p, j, d), proj.drawCalls[d]);
            }
        }
    }
    // The first draw call is written as pair.projection.drawcall, the same form as the ids of the
    // drawcall lines, so it can be searched for directly.
    for (size_t i = 0; i < w.drawCallGroups.size(); i++) {
        const DrawCallGroup& g = w.drawCallGroups[i];
        out.line("drawcallgroup {} first={}.{}.{} drawCalls={}", i, g.pairIndex, g.projectionIndex, g.drawCallIndex,
                 g.drawCallCount);
    }
    for (size_t i = 0; i < w.spriteCommands.size(); i++) {
        const SpriteCommand& s = w.spriteCommands[i];
        out.line("spritecommand {} commands={}-{} drawCall={}", i, hex32(s.commandStart), hex32(s.commandEnd),
                 s.drawCallIndex);
    }
}

// Prints the vertices, then the faces that index them, then the position changes, and last the
// separate rdp vertices. Apart from the indices the arrays are flat, with two to four values for
// each vertex.
void dumpVertices(DumpWriter& out, const Workload& w) {
    // srcWorldIndices holds one value per vertex and so sets the number of lines. Vertices missing
    // from another array, for instance clipPositions, show "-" there.
    for (size_t v = 0; v < w.srcWorldIndices.size(); v++) {
        out.line("vertex {} pos={} vel={} tc={} tcVel={} col={} viewProj={} world={} fog={} light={}+{} lookAt={} "
                 "clip={} screen={}",
                 v, components(w.srcPos, v, 3), components(w.srcVel, v, 3), components(w.srcTc, v, 2),
                 components(w.srcTcVel, v, 2), components(w.srcCol, v, 4), element(w.srcViewProjIndices, v),
                 element(w.srcWorldIndices, v), element(w.srcFogIndices, v), element(w.srcLightIndices, v),
                 element(w.srcLightCounts, v), element(w.srcLookAtIndices, v), components(w.clipPositions, v, 4),
                 components(w.screenPositions, v, 4));
    }
    // Adding 2 on the left avoids size() - 2, which would wrap on an empty array. With 7 indices
    // this prints faces 0 and 1.
    for (size_t f = 0; f + 2 < w.srcFaceIndices.size(); f += 3) {
        out.line("face {} {} {} {}", f / 3, w.srcFaceIndices[f], w.srcFaceIndices[f + 1], w.srcFaceIndices[f + 2]);
    }
    // The one or two indices left over still get a line: with 7 indices, f is 6 and the line reads
    // face 2 with a single value.
    if (w.srcFaceIndices.size() % 3 != 0) {
        const size_t f = w.srcFaceIndices.size() - w.srcFaceIndices.size() % 3;
        out.line("face {} partial={}", f / 3, integers(w.srcFaceIndices.data() + f, w.srcFaceIndices.size() - f));
    }
    // Entries are pairs of words: a packed slot, then a value. The slot holds the vertex above its
    // two low bits and the kind within them, so 22 means vertex 5, kind 2. The value stays in hex,
    // as its meaning depends on the kind.
    for (size_t m = 0; m + 1 < w.srcModifyPos.size(); m += 2) {
        const uint32_t slot = w.srcModifyPos[m];
        out.line("modifypos {} vertex={} kind={} value={}", m / 2, slot >> 2, modifyKindName(slot & 3),
                 hex32(w.srcModifyPos[m + 1]));
    }
    // Rounds up so that an incomplete last vertex is still shown: 10 values give 3 vertices, the
    // last of them with two "-".
    const size_t rdpVertices = (w.rdpPositions.size() + 3) / 4;
    for (size_t v = 0; v < rdpVertices; v++) {
        out.line("rdpvertex {} pos={} tc={} col={}", v, components(w.rdpPositions, v, 4),
                 components(w.rdpTexCoords, v, 2), components(w.rdpColors, v, 4));
    }
}

// Prints the projection side first, then the world transforms, the groups, the lookup maps and
// last the fog, light and look-at records that vertices refer to by index.
void dumpTransforms(DumpWriter& out, const Workload& w) {
    // Takes the longest of the three arrays, so a length mismatch shows up as missing lines or "-"
    // instead of hiding the extra entries.
    const size_t projections =
        std::max({w.viewProjTransforms.size(), w.viewTransforms.size(), w.projTransforms.size()});
    for (size_t i = 0; i < projections; i++) {
        out.line("projectiontransform {} group={} origin={} clip={} viewportScale={} viewportTranslate={}", i,
                 element(w.projGroupIndices, i),
                 i < w.viewportOrigins.size() ? origin(w.viewportOrigins[i]) : std::string("-"),
                 components(w.viewportClipRatios, i, 4),
                 i < w.rspViewports.size() ? floats(w.rspViewports[i].scale, 3) : std::string("-"),
                 i < w.rspViewports.size() ? floats(w.rspViewports[i].translate, 3) : std::string("-"));
        // A matrix that is absent gets no line at all, unlike the single values above, which print
        // "-".
        if (i < w.viewTransforms.size()) {
            out.line("view {} {}", i, matrix(w.viewTransforms[i]));
        }
        if (i < w.projTransforms.size()) {
            out.line("proj {} {}", i, matrix(w.projTransforms[i]));
        }
        if (i < w.viewProjTransforms.size()) {
            out.line("viewproj {} {}", i, matrix(w.viewProjTransforms[i]));
        }
    }
    // Viewports can outnumber the view-projection transforms. With 3 transforms and 5 viewports,
    // numbers 3 and 4 are listed here.
    for (size_t i = w.viewProjTransforms.size(); i < w.rspViewports.size(); i++) {
        out.line("viewport {} scale={} translate={}", i, floats(w.rspViewports[i].scale, 3),
                 floats(w.rspViewports[i].translate, 3));
    }
    // The address pair is the segmented one followed by the physical one, each checked against its
    // own array.
    for (size_t i = 0; i < w.worldTransforms.size(); i++) {
        out.line("world {} group={} address={}/{} firstVertex={} {}", i, element(w.modelGroupIndices, i),
                 i < w.modelSegmentedAddresses.size() ? hex32(w.modelSegmentedAddresses[i]) : std::string("-"),
                 i < w.modelPhysicalAddresses.size() ? hex32(w.modelPhysicalAddresses[i]) : std::string("-"),
                 element(w.worldFirstVertices, i), matrix(w.worldTransforms[i]));
    }
    for (size_t i = 0; i < w.transformGroups.size(); i++) {
        const TransformGroup& g = w.transformGroups[i];
        // The interpolation settings go out as stored, without names. The matrix id is in hex, as
        // are the keys of the groupmap lines below, so the two can be compared by eye.
        out.line("transformgroup {} {} decompose={} POS {} ROT {} SCA {} SKEW {} PERSP {} VERT {} TC {} TILE {} LOOKAT "
                 "{} ORDER {} ASPECT {} "
                 "EDIT {}",
                 i, hex32(g.matrixId), g.decompose, g.positionInterpolation, g.rotationInterpolation,
                 g.scaleInterpolation, g.skewInterpolation, g.perspectiveInterpolation, g.vertexInterpolation,
                 g.texcoordInterpolation, g.tileInterpolation, g.lookAtInterpolation, g.ordering, g.aspect, g.editable);
    }
    for (const auto& [address, index] : w.matrixAddressMap) {
        out.line("matrixaddress {} -> {}", hex32(address), index);
    }
    // These lines come in key order, since the group map is a tree; they do not show the order in
    // which groups were added.
    for (const auto& [group, index] : w.groupMap) {
        out.line("groupmap {} -> {}", hex32(group), index);
    }
    // An empty list prints nothing, where integers alone would give "()".
    if (!w.ungroupedTransforms.empty()) {
        out.line("ungrouped {}", integers(w.ungroupedTransforms.data(), w.ungroupedTransforms.size()));
    }
    for (size_t i = 0; i < w.rspFogs.size(); i++) {
        out.line("fog {} mul={} offset={}", i, number(w.rspFogs[i].mul), number(w.rspFogs[i].offset));
    }
    for (size_t i = 0; i < w.rspLights.size(); i++) {
        const RSPLight& l = w.rspLights[i];
        out.line("rsplight {} posDir={} col={} colc={} k=({},{},{})", i, floats(l.posDir, 3), floats(l.col, 3),
                 floats(l.colc, 3), l.kc, l.kl, l.kq);
    }
    for (size_t i = 0; i < w.rspLookAts.size(); i++) {
        const RSPLookAt& l = w.rspLookAts[i];
        out.line("lookat {} x={} y={} pads=({},{})", i, floats(l.x, 3), floats(l.y, 3), number(l.xPad), number(l.yPad));
    }
}

// Goes from the recorded loads to the texture tiles and then to the records kept for drawing. Line
// i of rdptile, gputile and interpolatedrdptile is simply element i of its array, and each array
// is walked to its own length.
void dumpTextures(DumpWriter& out, const Workload& w) {
    for (size_t i = 0; i < w.loadOperations.size(); i++) {
        const LoadOperation& l = w.loadOperations[i];
        // The coordinates in brackets belong to the load itself; the tile descriptor at the end of
        // the line has its own ul and lr.
        out.line("loadop {} type={} tileIndex={} coords=({},{},{},{}) image={} tile {}", i, loadTypeName(l.type),
                 l.tileIndex, l.uls, l.ult, l.lrs, l.lrt, image(l.texture), tile(l.tile));
    }
    for (size_t i = 0; i < w.textureTiles.size(); i++) {
        const TextureTile& t = w.textureTiles[i];
        // This hash is what PresetDrawCall::makeKey copies into a key, unless it is zero or the
        // tile comes from a framebuffer. Preset JSON holds the same value as a decimal number, so
        // convert it before comparing.
        out.line("texturetile {} valid={} hash={} sample=({},{}) lineWidth={} tlut={} min=({},{}) max=({},{}) "
                 "fromFramebuffer={} fastPath={} "
                 "loaded=({},{}) reinterpret={} framebuffer=siz{}/fmt{} rawTMEM={} tile {}",
                 i, t.valid, hex64(t.hash), t.sampleWidth, t.sampleHeight, t.lineWidth, hex32(t.tlut), t.minS, t.minT,
                 t.maxS, t.maxT, t.fromFramebuffer, t.framebufferFastPath, t.loadedWidth, t.loadedHeight,
                 t.needsReinterpretation, t.framebufferSiz, t.framebufferFmt, t.rawTMEM, tile(t.tile));
    }
    // One layout serves the recorded and the interpolated tiles, so two lines with the same index
    // can be compared field by field. Shifts and corners pass through number() here, whereas
    // tile() prints the descriptor's own values unchanged.
    auto rdpTile = [&out](const char* kind, size_t i, const RDPTile& t) {
        out.line("{} {} fmt={} siz={} stride={} address={} palette={} mask=({},{}) shift=({},{}) ul=({},{}) lr=({},{}) "
                 "cm=({},{}) "
                 "sampler={}",
                 kind, i, t.fmt, t.siz, t.stride, t.address, t.palette, t.masks, t.maskt, number(t.shifts),
                 number(t.shiftt), number(t.uls), number(t.ult), number(t.lrs), number(t.lrt), t.cms, t.cmt,
                 t.nativeSampler);
    };
    for (size_t i = 0; i < w.rdpTiles.size(); i++) {
        rdpTile("rdptile", i, w.rdpTiles[i]);
    }
    // The full sync adds these, so a dump taken before it can show fewer gputile lines than
    // texturetile lines.
    for (size_t i = 0; i < w.gpuTiles.size(); i++) {
        const GPUTile& t = w.gpuTiles[i];
        out.line("gputile {} ulScale={} tcScale={} texelShift=({},{}) texelMask=({},{}) dimensions={} texture={} "
                 "flags={} drawSlot={}",
                 i, floats(t.ulScale, 2), floats(t.tcScale, 2), t.texelShift[0], t.texelShift[1], t.texelMask[0],
                 t.texelMask[1], floats(t.textureDimensions, 3), t.textureIndex, hex32(t.flags), t.drawSlot);
    }
    for (size_t i = 0; i < w.interpolatedRDPTiles.size(); i++) {
        rdpTile("interpolatedrdptile", i, w.interpolatedRDPTiles[i]);
    }
}

// The first three arrays get one record per draw call at the full sync, so before it they can be
// shorter than the header's drawCalls value. The lights, messages and RAM ranges after them have
// counts of their own.
void dumpDrawRecords(DumpWriter& out, const Workload& w) {
    for (size_t i = 0; i < w.instanceRDPParams.size(); i++) {
        const RDPParams& p = w.instanceRDPParams[i];
        // The fill pair is read from convertKPad, so despite the name these two words are shown as
        // data. Key centre and scale have three components here, against four in the drawcall
        // lines.
        out.line("rdpparams {} prim={} primLOD={} primDepth={} env={} fog={} blend={} keyCenter={} keyScale={} "
                 "convertK={} fill={},{}",
                 i, floats(p.primColor, 4), floats(p.primLOD, 2), floats(p.primDepth, 2), floats(p.envColor, 4),
                 floats(p.fogColor, 4), floats(p.blendColor, 4), floats(p.keyCenter, 3), floats(p.keyScale, 3),
                 integers(p.convertK, 6), hex32(p.convertKPad[0]), hex32(p.convertKPad[1]));
    }
    for (size_t i = 0; i < w.dynamicRenderParams.size(); i++) {
        const RenderParams& p = w.dynamicRenderParams[i];
        // Same words and same hex spelling as combiner and otherMode in the drawcall lines, which
        // lets a search find both. ShaderDescription::toShaderText writes such words in decimal.
        out.line("renderparams {} combiner={},{} otherMode={},{} flags={}", i, hex32(p.ccL), hex32(p.ccH), hex32(p.omL),
                 hex32(p.omH), hex32(p.flags));
    }
    for (size_t i = 0; i < w.materials.size(); i++) {
        const MaterialDescription& m = w.materials[i];
        // The reserved word is printed along with the rest, so a value that ends up in it is
        // visible. Light groups and attributes are bit sets and therefore in hex.
        out.line(
            "material {} lightDiffuseMix={} word={} ignoreNormal={} uvDetail={} reflection={} fresnel={} roughness={} "
            "refraction={} "
            "shadowCatcher={} specular={} exponent={} solidAlpha={} shadowAlpha={} depthOrderBias={} depthDecalBias={} "
            "shadowRayBias={} selfLight={} lightGroups={} diffuseMix={} attributes={}",
            i, number(m.rspLightDiffuseMix), hex32(m.reservedWord), number(m.ignoreNormalFactor),
            number(m.uvDetailScale), number(m.reflectionFactor), number(m.reflectionFresnelFactor),
            number(m.roughnessFactor), number(m.refractionFactor), number(m.shadowCatcherFactor),
            floats(m.specularColor, 3), number(m.specularExponent), number(m.solidAlphaMultiplier),
            number(m.shadowAlphaMultiplier), number(m.depthOrderBias), number(m.depthDecalBias),
            number(m.shadowRayBias), floats(m.selfLight, 3), hex32(m.lightGroupMaskBits), floats(m.diffuseColorMix, 4),
            hex32(m.enabledAttributes));
    }
    for (size_t i = 0; i < w.lights.size(); i++) {
        dumpLight(out, "scenelight", fmt::format("{}", i), w.lights[i]);
    }
    for (size_t i = 0; i < w.warnings.size(); i++) {
        const WorkloadMessage& m = w.warnings[i];
        // The text comes last and in quotes, and quoted escapes line breaks, so a message of
        // several lines still takes up one line of the dump.
        out.line("message {} kind={} indices={} text={}", i, int(m.kind), integers(m.indices, 3), quoted(m.text));
    }
    for (size_t i = 0; i < w.ramBuffer.entries.size(); i++) {
        const RAMBufferEntry& e = w.ramBuffer.entries[i];
        // The pair index is the p of the pair lines. Address is in hex, offset and length in
        // decimal.
        out.line("ramrange {} pair={} address={} offset={} length={}", i, e.pairIndex, hex32(e.address), e.offset,
                 e.length);
    }
}

// Each array is printed to its own length and an empty one leaves no trace, so a workload without
// these results simply has no such lines.
void dumpInterpolated(DumpWriter& out, const Workload& w) {
    // The kind is passed in as the line's first word, so the calls below differ only in that word
    // and the array. A new matrix array needs just one more call.
    auto matrices = [&out](const char* kind, const std::vector<Matrix4>& array) {
        for (size_t i = 0; i < array.size(); i++) {
            out.line("{} {} {}", kind, i, matrix(array[i]));
        }
    };
    for (size_t i = 0; i < w.interpolatedLookAts.size(); i++) {
        const RSPLookAt& l = w.interpolatedLookAts[i];
        // The pads are left out here, while the lookat lines of dumpTransforms include them.
        out.line("interpolatedlookat {} x={} y={}", i, floats(l.x, 3), floats(l.y, 3));
    }
    matrices("prevworld", w.prevWorldTransforms);
    matrices("invtworld", w.invTWorldTransforms);
    matrices("curworld", w.curWorldTransforms);
    matrices("interpolatedview", w.interpolatedViewTransforms);
    matrices("interpolatedproj", w.interpolatedProjTransforms);
    matrices("interpolatedviewproj", w.interpolatedViewProjTransforms);
    matrices("prevview", w.prevViewTransforms);
    matrices("prevproj", w.prevProjTransforms);
    matrices("prevviewproj", w.prevViewProjTransforms);
}

} // namespace

// The order of these calls is the order of the sections in the text, so moving one changes every
// dump and upsets comparison with dumps saved earlier.
std::string dumpWorkload(const Workload& workload) {
    DumpWriter out;
    dumpHeader(out, workload);
    dumpPairs(out, workload);
    dumpVertices(out, workload);
    dumpTransforms(out, workload);
    dumpTextures(out, workload);
    dumpDrawRecords(out, workload);
    dumpInterpolated(out, workload);
    // The explicit move is needed because text is a member of a local object: a plain return would
    // copy the whole string.
    return std::move(out.text);
}

} // namespace Vexil
