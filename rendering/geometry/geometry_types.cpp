/*
 * Converts a part's separate position, normal and texture arrays into the 32-byte interleaved
 * vertex stream, and derives the part's axis-aligned bounds and the box mesh drawn for it.
 * computeBounds fills the corners that boxVertices turns into vertices, and both read
 * kCornerSigns, so a corner's position and its outward normal always agree.
 */
#include "rendering/geometry/geometry_types.h"

#include <cmath>

namespace displayServer {

namespace {

// Corner signs relative to the centre, in corner order: +x/-x, +y/-y, +z/-z.
constexpr int kCornerSigns[8][3] = {{+1, +1, +1}, {-1, +1, +1}, {-1, -1, +1}, {+1, -1, +1},
                                    {+1, +1, -1}, {-1, +1, -1}, {-1, -1, -1}, {+1, -1, -1}};
// Each box normal has three components of plus or minus 0.577, which gives a length of about
// 0.9994, close to unit.
constexpr float kBoxNormal = 0.577f;

}  // namespace

const std::uint16_t kBoxIndices[36] = {0, 1, 2, 0, 2, 3, 4, 5, 1, 4, 1, 0, 3, 2, 6, 3, 6, 7,
                                       4, 7, 6, 4, 6, 5, 4, 0, 3, 4, 3, 7, 1, 5, 6, 1, 6, 2};

void interleaveVertices(const float* positions, const float* normals,
                        const float* textureCoordinates, std::size_t count,
                        InterleavedVertex* out) {
    for (std::size_t i = 0; i < count; ++i) {
        InterleavedVertex& v = out[i];
        v.x = positions[i * 3];
        v.y = positions[i * 3 + 1];
        v.z = positions[i * 3 + 2];
        v.nx = normals[i * 3];
        v.ny = normals[i * 3 + 1];
        v.nz = normals[i * 3 + 2];
        v.u = textureCoordinates ? textureCoordinates[i * 2] : 0.0f;
        v.v = textureCoordinates ? textureCoordinates[i * 2 + 1] : 0.0f;
    }
}

PartBounds computeBounds(const float* positions, std::size_t count) {
    PartBounds b;
    if (count == 0)
        return b;
    // Seeding with the first vertex rather than zero keeps the origin out of the box of a part
    // that does not contain it.
    for (int a = 0; a < 3; ++a)
        b.min[a] = b.max[a] = positions[a];
    for (std::size_t i = 1; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const double x = positions[i * 3 + a];
            if (x < b.min[a])
                b.min[a] = x;
            if (x > b.max[a])
                b.max[a] = x;
        }
    }
    for (int a = 0; a < 3; ++a)
        b.extent[a] = b.max[a] - b.min[a];
    // Corner c takes max on an axis where its sign is positive and min otherwise; corner 6, minus
    // on all three axes, is min itself.
    for (int c = 0; c < 8; ++c)
        for (int a = 0; a < 3; ++a)
            b.corners[c][a] = kCornerSigns[c][a] > 0 ? b.max[a] : b.min[a];
    // The diagonal of the extent: an extent of (3, 4, 0) gives a sizeValue of 5.
    b.sizeValue = std::sqrt(b.extent[0] * b.extent[0] + b.extent[1] * b.extent[1] +
                            b.extent[2] * b.extent[2]);
    return b;
}

void boxVertices(const PartBounds& bounds, InterleavedVertex out[8]) {
    for (int c = 0; c < 8; ++c) {
        out[c] = InterleavedVertex{static_cast<float>(bounds.corners[c][0]),
                                   static_cast<float>(bounds.corners[c][1]),
                                   static_cast<float>(bounds.corners[c][2]),
                                   kBoxNormal * static_cast<float>(kCornerSigns[c][0]),
                                   kBoxNormal * static_cast<float>(kCornerSigns[c][1]),
                                   kBoxNormal * static_cast<float>(kCornerSigns[c][2]),
                                   0.0f,
                                   0.0f};
    }
}

}  // namespace displayServer
