// The frame's dynamic data: what the game prepares in its memory before each graphics task.
// Matrices are for row vectors (p' = p x M), as the console's graphics library builds them.
#include <cmath>

#include "gbi.h"
#include "scene.h"
#include "tavric/rdram.h"

namespace fixture::scene {

namespace {

namespace rd = tavric::rdram;
using Matrix = std::array<std::array<double, 4>, 4>;
using Vector = std::array<double, 3>;

constexpr double kRadians = M_PI / 180.0;

uint32_t word(const uint8_t* rdram, uint32_t field) { return rd::read_u32(rdram, kGameState + field); }

// With row vectors the product applies a first and b second, so nested calls read in the order in
// which the turns and moves take place.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            for (size_t k = 0; k < 4; ++k) {
                m[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return m;
}

Matrix identity() {
    Matrix m{};
    for (size_t i = 0; i < 4; ++i) {
        m[i][i] = 1.0;
    }
    return m;
}

// A positive angle takes +z towards +x: at 90 degrees the row for z becomes (1, 0, 0) and the row
// for x becomes (0, 0, -1).
Matrix rotation_y(double degrees) {
    const double c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    Matrix m = identity();
    m[0][0] = c;
    m[0][2] = -s;
    m[2][0] = s;
    m[2][2] = c;
    return m;
}

Matrix rotation_x(double degrees) {
    const double c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    Matrix m = identity();
    m[1][1] = c;
    m[1][2] = s;
    m[2][1] = -s;
    m[2][2] = c;
    return m;
}

Matrix translation(const Vector& t) {
    Matrix m = identity();
    m[3][0] = t[0];
    m[3][1] = t[1];
    m[3][2] = t[2];
    return m;
}

// The distances near and far are positive while the camera looks along -z, so w becomes -z. A
// point at z = -near gets clip z = -near over w = near, a depth of -1, and one at z = -far gets
// +1. The two distances must differ, because near - far is a divisor.
Matrix perspective(double fovy, double aspect, double near, double far) {
    const double cot = 1.0 / std::tan(fovy * kRadians / 2.0);
    Matrix m{};
    m[0][0] = cot / aspect;
    m[1][1] = cot;
    m[2][2] = (near + far) / (near - far);
    m[2][3] = -1.0;
    m[3][2] = 2.0 * near * far / (near - far);
    return m;
}

Vector normalize(const Vector& v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Camera {
    Matrix view;
    Vector right, up;
};

// World +y fixes the roll, so the line of sight must not be vertical: the cross product would be
// zero and normalize would divide by its length. The right and up axes are returned beside the
// matrix because store_look_at needs them too.
Camera look_at(const Vector& eye, const Vector& target) {
    const Vector forward = normalize({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    const Vector right = normalize(cross(forward, {0, 1, 0}));
    const Vector up = cross(right, forward);
    Camera c{identity(), right, up};
    for (size_t i = 0; i < 3; ++i) {
        c.view[i][0] = right[i];
        c.view[i][1] = up[i];
        c.view[i][2] = -forward[i];
    }
    // This row brings the eye to the origin; its third entry has no minus sign because that column
    // already holds the negated forward axis.
    c.view[3][0] = -dot(right, eye);
    c.view[3][1] = -dot(up, eye);
    c.view[3][2] = dot(forward, eye);
    return c;
}

// The console's fixed-point matrix: the sixteen integer halves of the s15.16 elements, then the
// sixteen fractions.
void store_matrix(uint8_t* rdram, uint32_t address, const Matrix& m) {
    for (uint32_t i = 0; i < 16; ++i) {
        // Rounding comes before the split, so both halves belong to one two's complement number:
        // 1.5 becomes 0x00018000, stored as 0x0001 and 0x8000, and -0.5 becomes 0xFFFF8000, stored
        // as 0xFFFF and 0x8000. An element must fit the s15.16 range.
        const auto fixed = uint32_t(int32_t(std::lround(m[i / 4][i % 4] * 65536.0)));
        rd::write_u16(rdram, address + 2 * i, uint16_t(fixed >> 16));
        rd::write_u16(rdram, address + 32 + 2 * i, uint16_t(fixed));
    }
}

// Scale and translation, four each, in units of a quarter pixel; depth 511 of 1023.
void store_viewport(uint8_t* rdram, uint32_t address, uint32_t width, uint32_t height) {
    // Half the size in quarter pixels is twice the size: a width of 320 gives 160 x 4 = 640. Equal
    // scale and translation put the left and upper edges at 0.
    const uint16_t v[8] = {uint16_t(width * 2), uint16_t(height * 2), 511, 0,
                           uint16_t(width * 2), uint16_t(height * 2), 511, 0};
    for (uint32_t i = 0; i < 8; ++i) {
        rd::write_u16(rdram, address + 2 * i, v[i]);
    }
}

// Expects a component of a unit vector: -1 to 1 maps to -127 to 127, which fits the byte.
int8_t signed_byte(double v) { return int8_t(std::lround(v * 127.0)); }

// A light record: colour, copy of the colour, direction (signed bytes, towards the light).
void store_light(uint8_t* rdram, uint32_t address, const std::array<uint8_t, 3>& colour, const Vector& direction) {
    for (uint32_t i = 0; i < 3; ++i) {
        rd::write_u8(rdram, address + i, colour[i]);
        rd::write_u8(rdram, address + 4 + i, colour[i]);
        rd::write_u8(rdram, address + 8 + i, uint8_t(signed_byte(direction[i])));
    }
    rd::write_u8(rdram, address + 3, 0);
    rd::write_u8(rdram, address + 7, 0);
    rd::write_u32(rdram, address + 12, 0);
}

void store_look_at(uint8_t* rdram, uint32_t address, const Camera& camera) {
    store_light(rdram, address, {0, 0, 0}, camera.right);
    store_light(rdram, address + 0x10, {0, 0, 0}, camera.up);
}

void store_vertex(uint8_t* rdram, uint32_t address, int x, int y, int z, int s, int t) {
    rd::write_u16(rdram, address, uint16_t(int16_t(x)));
    rd::write_u16(rdram, address + 2, uint16_t(int16_t(y)));
    rd::write_u16(rdram, address + 4, uint16_t(int16_t(z)));
    rd::write_u16(rdram, address + 6, 0);
    rd::write_u16(rdram, address + 8, uint16_t(int16_t(s)));
    rd::write_u16(rdram, address + 10, uint16_t(int16_t(t)));
    rd::write_u32(rdram, address + 12, 0xFFFFFFFFu);
}

void store_hud(uint8_t* rdram, uint32_t frame, uint32_t boot_count, uint32_t buttons) {
    using namespace gbi;
    std::vector<Command> l;
    l.push_back(pipe_sync());
    l.push_back(set_other_mode(CYC_COPY | TF_POINT | TT_NONE | CD_DISABLE | AD_DISABLE, AC_THRESHOLD));
    l.push_back(texture_image(I, B16, 1, (1u << 24) | kFontTexture));
    l.push_back(tile_sync());
    l.push_back(set_tile(7, I, B16, 0, 0, 0, 0, 0, 0));
    l.push_back(load_sync());
    // The load treats the font as 256 texels of 16 bits, 512 bytes, which is the 128 x 8 image of
    // four-bit texels that tile 0 describes below. The step of 256 is 2048 divided by the eight
    // 64-bit words in a row.
    l.push_back(load_block(7, 255, 256));
    l.push_back(pipe_sync());
    l.push_back(set_tile(0, I, B4, 8, 0, 0, 0, 0, 0));
    l.push_back(tile_size(0, 0, 0, 127 << 2, 7 << 2));
    const auto lines = hud_lines(frame, boot_count, buttons);
    for (size_t row = 0; row < lines.size(); ++row) {
        uint32_t x = kHudX;
        for (const uint32_t glyph : lines[row]) {
            // Copy mode: four texels a pixel step; the lower right corner is inclusive.
            texture_rectangle(l, x << 2, kHudY[row] << 2, (x + kGlyphSize - 1) << 2, (kHudY[row] + kGlyphSize - 1) << 2,
                              0, int16_t(glyph * kGlyphSize * 32), 0, int16_t(4 << 10), int16_t(1 << 10));
            x += kGlyphSize;
        }
    }
    l.push_back(end());
    store(rdram, kFrameData + kHudList, l);
}

} // namespace

// Each call writes to the same block at kFrameData, so one frame's lists and matrices must be
// consumed before the next call. The result is the address of the frame header, where the walk
// starts.
uint32_t prepare_frame(uint8_t* rdram) {
    const uint32_t frame = word(rdram, StateField::frame);
    const double angle = double(word(rdram, StateField::angle)) * kDegreesPerStep;
    // The stored word is unsigned; going through int32_t makes 0xFFFFFFFF a yaw of -1 step instead
    // of a huge positive one.
    const double yaw = double(int32_t(word(rdram, StateField::yaw))) * kYawUnit;
    const uint32_t colour = word(rdram, StateField::colour) & 3;
    const uint32_t data = kFrameData;

    // The frame header: the segments, then the static root list.
    using namespace gbi;
    // The mask turns a memory address into a physical one, for example 0x80000400 into 0x00000400.
    // Segment 1 must be set before the branch, whose target is an offset in that segment, and the
    // font address in the HUD list relies on it as well. The frame number's lowest bit alternates
    // the two framebuffers.
    store(rdram, data + kFrameHeader,
          {segment(1, kAssets & 0x1FFFFFFFu), segment(2, kFrameData & 0x1FFFFFFFu),
           segment(3, kFramebuffers[frame & 1] & 0x1FFFFFFFu), branch((1u << 24) | kRootList)});

    store_viewport(rdram, data + kMainViewport, kScreenWidth, kScreenHeight);
    store_viewport(rdram, data + kSmallViewport, kSmallSize, kSmallSize);

    // The camera turns in place: its target turns about the eye.
    const Vector toward = {kTarget[0] - kEye[0], kTarget[1] - kEye[1], kTarget[2] - kEye[2]};
    const double c = std::cos(yaw * kRadians), s = std::sin(yaw * kRadians);
    const Vector target = {kEye[0] + toward[0] * c - toward[2] * s, kTarget[1],
                           kEye[2] + toward[0] * s + toward[2] * c};
    const Camera main = look_at(kEye, target);
    const Camera small = look_at(kSmallEye, kCubeCentre);
    store_matrix(rdram, data + kMainProjection, perspective(kFovY, 4.0 / 3.0, kNear, kFar));
    store_matrix(rdram, data + kMainView, main.view);
    store_matrix(rdram, data + kSmallProjection, perspective(kSmallFovY, 1.0, kSmallNear, kSmallFar));
    store_matrix(rdram, data + kSmallView, small.view);
    // The spin about y comes first, then the tilt, and the move last: a turn after the move would
    // swing the cube about the world's origin.
    store_matrix(rdram, data + kCubeModel,
                 multiply(multiply(rotation_y(angle), rotation_x(kCubeTilt)), translation(kCubeCentre)));

    store_light(rdram, data + kLights, kLightColours[colour][0], normalize(kLightDirection));
    // The second colour is ambient and has no direction; the zeros go in directly, since normalize
    // would divide by a zero length.
    store_light(rdram, data + kLights + 0x10, kLightColours[colour][1], {0, 0, 0});
    store_look_at(rdram, data + kMainLookAt, main);
    store_look_at(rdram, data + kSmallLookAt, small);

    // The quad's corners, counter-clockwise from the front.
    const int x0 = int(kQuadRect[0]), y0 = int(kQuadRect[1]), x1 = int(kQuadRect[2]), y1 = int(kQuadRect[3]);
    const int z = int(kQuadZ);
    // Texture coordinates have five fraction bits, so 32 x 32 = 1024 means texel 32. The lower
    // corners get the larger t because t grows downwards.
    store_vertex(rdram, data + kQuadVertices, x0, y0, z, 0, 32 * 32);
    store_vertex(rdram, data + kQuadVertices + 16, x1, y0, z, 32 * 32, 32 * 32);
    store_vertex(rdram, data + kQuadVertices + 32, x1, y1, z, 32 * 32, 0);
    store_vertex(rdram, data + kQuadVertices + 48, x0, y1, z, 0, 0);

    store_hud(rdram, frame, word(rdram, StateField::boot_count), word(rdram, StateField::buttons));
    return data + kFrameHeader;
}

} // namespace fixture::scene
