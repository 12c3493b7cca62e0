// Applies the screen-position modifications of srcModifyPos to the processed positions (screenPos:
// console pixels, depth and w, as vertex processing writes them), one thread per entry. An entry is
// two words: the vertex index x 4 + kind, and a value.
// - Kind 0, screen x and y: two signed 16-bit values in 10.2 fixed point (x in the high half).
// - Kind 1, screen z: an unsigned 16.16 value in the console's 0 to 1024 depth range, so the depth
//   is value / 2^26.
// - Kind 2, line expansion: the vertex is a copy of one end of a line, value = (other end << 9) |
//   (side << 8) | width; with d the unit direction from the end towards the other end ((1, 0) when
//   they meet) and h = (width x 0.5 + 1.5) x 0.5, the copy moves by (-d.y, d.x) x h for side 0 and
//   by the opposite for side 1.
//
// The entries are the effects of the display list in order: when two entries change the same
// vertex the later one wins, and a line expansion sees both ends as the entries before it left them.
// Each line appends four expansions in a row (the copies of the first end, sides 0 and 1, then those
// of the second end), so an expansion finds its own end as the other end of the expansion two
// places further on or back. A copy is processed like its end, so its own position plus the end's
// earlier modifications is where the end was. The scans over the list keep the threads independent.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

#define KIND_XY 0u
#define KIND_Z 1u
#define KIND_LINE 2u

uint entryCount() {
    uint words;
    srcModifyPos.GetDimensions(words);
    return min(gConstants.modifyCount, words / 2u);
}

uint entryKey(uint entry) {
    return srcModifyPos[entry * 2u];
}

uint entryValue(uint entry) {
    return srcModifyPos[entry * 2u + 1u];
}

float2 screenXY(uint value) {
    return float2(int(value) >> 16, int(value << 16) >> 16) * 0.25;
}

float screenZ(uint value) {
    return float(value) / 67108864.0;
}

// Whether an entry after `entry` carries the same key.
bool overwrittenLater(uint entry, uint count) {
    const uint key = entryKey(entry);
    for (uint later = entry + 1u; later < count; later++) {
        if (entryKey(later) == key) {
            return true;
        }
    }
    return false;
}

// `position` with the last x/y and z modifications of `vertex` among the entries before `entry`.
float4 modifiedBefore(uint vertex, uint entry, float4 position) {
    bool xyFound = false;
    bool zFound = false;
    for (uint earlier = entry; earlier > 0u && !(xyFound && zFound); earlier--) {
        const uint key = entryKey(earlier - 1u);
        if (!xyFound && key == vertex * 4u + KIND_XY) {
            position.xy = screenXY(entryValue(earlier - 1u));
            xyFound = true;
        }
        else if (!zFound && key == vertex * 4u + KIND_Z) {
            position.z = screenZ(entryValue(earlier - 1u));
            zFound = true;
        }
    }
    return position;
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint count = entryCount();
    const uint entry = id.x;
    if (entry >= count) {
        return;
    }
    uint positions;
    uint stride;
    screenPos.GetDimensions(positions, stride);
    const uint key = entryKey(entry);
    const uint vertex = key >> 2;
    const uint kind = key & 3u;
    const uint value = entryValue(entry);
    if (vertex >= positions) {
        return;
    }
    if (kind == KIND_XY || kind == KIND_Z) {
        if (!overwrittenLater(entry, count)) {
            if (kind == KIND_XY) {
                screenPos[vertex].xy = screenXY(value);
            }
            else {
                screenPos[vertex].z = screenZ(value);
            }
        }
        return;
    }
    if (kind != KIND_LINE) {
        return;
    }

    // The place of this expansion in its line: the expansions in a row before it, modulo 4.
    uint place = 0;
    while (place < entry && (entryKey(entry - place - 1u) & 3u) == KIND_LINE) {
        place++;
    }
    place &= 3u;
    const uint partner = place < 2u ? entry + 2u - place : entry - place;
    if (partner >= count) {
        return;
    }
    const uint end = entryValue(partner) >> 9;
    const uint other = value >> 9;
    if (end >= positions || other >= positions) {
        return;
    }
    const float4 endPosition = modifiedBefore(end, entry, screenPos[vertex]);
    const float4 otherPosition = modifiedBefore(other, entry, screenPos[other]);
    const float2 along = otherPosition.xy - endPosition.xy;
    const float length2 = dot(along, along);
    const float2 direction = length2 > 0.0 ? along / sqrt(length2) : float2(1.0, 0.0);
    const float half = (float(value & 0xFFu) * 0.5 + 1.5) * 0.5;
    const float offset = ((value >> 8) & 1u) != 0 ? -half : half;
    screenPos[vertex] = float4(endPosition.x - direction.y * offset, endPosition.y + direction.x * offset, endPosition.z, endPosition.w);
}
