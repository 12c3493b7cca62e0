// Plain value types of the markup engine: vectors, rectangles, box sides, colours and 4x4 matrices.
#pragma once

#include <cmath>
#include <cstdint>

namespace markup {

struct Vector2f {
    float x = 0.0f;
    float y = 0.0f;
    Vector2f operator+(Vector2f o) const { return {x + o.x, y + o.y}; }
    Vector2f operator-(Vector2f o) const { return {x - o.x, y - o.y}; }
    Vector2f operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Vector2f&) const = default;
};

struct Vector2i {
    int x = 0;
    int y = 0;
    bool operator==(const Vector2i&) const = default;
};

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    bool contains(Vector2f p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool operator==(const Rect&) const = default;
};

// Widths at the four sides of a box: its margin, border or padding.
struct Sides {
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float left = 0.0f;

    // Side `index` in the order of style sheets (0 top, 1 right, 2 bottom, 3 left), for code that
    // walks all four or picks one by axis.
    float& side(int index) {
        switch (index) {
        case 0: return top;
        case 1: return right;
        case 2: return bottom;
        default: return left;
        }
    }
    float side(int index) const { return const_cast<Sides&>(*this).side(index); }
    bool operator==(const Sides&) const = default;
};

// 8-bit straight-alpha colour.
struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    bool operator==(const Colour&) const = default;
};

// Row-major 4x4 matrix; a point is the row vector (x, y, 0, 1) multiplied by it, so row 3 holds
// the translation.
struct Matrix4 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Matrix4 identity() { return {}; }
    static Matrix4 translate(float x, float y) {
        Matrix4 r;
        r.m[3][0] = x;
        r.m[3][1] = y;
        return r;
    }
    static Matrix4 scale(float x, float y) {
        Matrix4 r;
        r.m[0][0] = x;
        r.m[1][1] = y;
        return r;
    }
    static Matrix4 rotate_degrees(float degrees) {
        const float a = degrees * 3.14159265358979f / 180.0f;
        Matrix4 r;
        r.m[0][0] = std::cos(a);
        r.m[0][1] = std::sin(a);
        r.m[1][0] = -std::sin(a);
        r.m[1][1] = std::cos(a);
        return r;
    }
    // this applied first, then o.
    Matrix4 then(const Matrix4& o) const {
        Matrix4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0.0f;
                for (int k = 0; k < 4; ++k) s += m[i][k] * o.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }
    Vector2f apply(Vector2f p) const {
        return {p.x * m[0][0] + p.y * m[1][0] + m[3][0], p.x * m[0][1] + p.y * m[1][1] + m[3][1]};
    }
    bool invert(Matrix4& out) const; // 2D affine part only; false when singular
    bool is_identity() const {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
        return true;
    }
};

inline bool Matrix4::invert(Matrix4& out) const {
    const float det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    if (std::fabs(det) < 1e-12f) return false;
    out = Matrix4{};
    out.m[0][0] = m[1][1] / det;
    out.m[0][1] = -m[0][1] / det;
    out.m[1][0] = -m[1][0] / det;
    out.m[1][1] = m[0][0] / det;
    out.m[3][0] = -(m[3][0] * out.m[0][0] + m[3][1] * out.m[1][0]);
    out.m[3][1] = -(m[3][0] * out.m[0][1] + m[3][1] * out.m[1][1]);
    return true;
}

} // namespace markup
