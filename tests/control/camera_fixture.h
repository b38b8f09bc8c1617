#pragma once
// Small helpers for the camera tests: a viewport of a given size and
// geometry on row-vector matrices.

#include <algorithm>
#include <array>
#include <cmath>

#include "control/viewport.h"
#include "control/viewport_camera.h"

namespace Nimbrel::testing {

inline CViewport makeViewport(int32_t width = 800, int32_t height = 600) {
    CViewport viewport;
    viewport.name = "View1";
    viewport.number = 1;
    viewport.currentRect = {0, 0, width, height};
    viewport.requestedRect = viewport.currentRect;
    return viewport;
}

using Vec3 = std::array<double, 3>;

// v * m for a direction (no translation).
inline Vec3 turn(const float m[16], const Vec3& v) {
    return {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
            v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
}

// v * m for a point.
inline Vec3 place(const float m[16], const Vec3& v) {
    Vec3 out = turn(m, v);
    for (int i = 0; i < 3; ++i)
        out[i] += m[12 + i];
    return out;
}

inline double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The angle of the rotation that takes the upper 3 x 3 of a to that of b,
// from both the cosine and the sine so that small angles stay precise.
inline double angleBetween(const float a[16], const float b[16]) {
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                r[i][j] += double(a[k * 4 + i]) * b[k * 4 + j];
        }
    }
    const double c = (r[0][0] + r[1][1] + r[2][2] - 1) / 2;
    const double s = std::sqrt((r[2][1] - r[1][2]) * (r[2][1] - r[1][2]) +
                               (r[0][2] - r[2][0]) * (r[0][2] - r[2][0]) +
                               (r[1][0] - r[0][1]) * (r[1][0] - r[0][1])) /
                     2;
    return std::atan2(s, c);
}

inline void storeMatrix(const cameramath::Mat4& m, float out[16]) {
    cameramath::toFloats(m, out);
}

}  // namespace Nimbrel::testing
