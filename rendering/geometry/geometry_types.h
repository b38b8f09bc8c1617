#pragma once
// The vertex layout of a part's vertex buffer, the part's bounding box and
// the box mesh drawn for it.

#include <cstddef>
#include <cstdint>

namespace displayServer {

// One vertex of the interleaved stream (XYZ | NORMAL | TEX1), 32 bytes.
struct InterleavedVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
static_assert(sizeof(InterleavedVertex) == 32);

// Writes count vertices; textureCoordinates may be null, giving (0, 0).
void interleaveVertices(const float* positions, const float* normals,
                        const float* textureCoordinates, std::size_t count, InterleavedVertex* out);

// Axis-aligned box of a part's positions. Corners follow the box order of
// the scene kernel: (max x, max y, max z), (min x, max y, max z),
// (min x, min y, max z), (max x, min y, max z), then the same four at min z.
// sizeValue is the diagonal.
struct PartBounds {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    double extent[3] = {0, 0, 0};
    double corners[8][3] = {};
    double sizeValue = 0;
};

// Bounds of count positions (three floats each); all zero when count is 0.
PartBounds computeBounds(const float* positions, std::size_t count);

// The box mesh: eight corner vertices with normals pointing away from the
// centre, and twelve triangles of 16-bit indices.
inline constexpr std::size_t kBoxVertexBytes = 8 * sizeof(InterleavedVertex);
inline constexpr std::size_t kBoxIndexBytes = 36 * sizeof(std::uint16_t);
extern const std::uint16_t kBoxIndices[36];
void boxVertices(const PartBounds& bounds, InterleavedVertex out[8]);

}  // namespace displayServer
