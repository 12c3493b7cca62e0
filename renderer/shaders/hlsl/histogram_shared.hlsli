// The luminance histogram the exposure passes share: 64 bins of 32-bit counts, bin i at byte 4 i of
// the histogram buffer. Bin 0 counts the pixels too dark to measure (luminance below
// MinimumLuminance); bins 1 to 63 split the log2 luminance range [minLuminance, minLuminance + range)
// evenly, values outside it going to the first or the last of them.
#ifndef VEXIL_HISTOGRAM_SHARED_HLSLI
#define VEXIL_HISTOGRAM_SHARED_HLSLI

static const uint HistogramBins = 64;
static const float MinimumLuminance = 0.005;

// Relative luminance of a linear colour (the Rec. 709 weights).
float luminanceOf(float3 color) {
    return dot(color, float3(0.2126, 0.7152, 0.0722));
}

#endif
