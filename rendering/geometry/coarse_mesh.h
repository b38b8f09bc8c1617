#pragma once
// The coarse CPU copy of a small part that the occlusion stage rasterises.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace displayServer {

struct CoarseMesh {
    std::vector<float> normals;  // three per triangle, unit length
    std::uint32_t triangleCount = 0;
    std::vector<float> positions;  // three per unique position
    std::uint32_t positionCount = 0;
    std::vector<std::uint16_t> indices;  // three per triangle, into positions
    std::vector<float> scratch;          // positionCount * 3, for transformed positions

    bool empty() const { return triangleCount == 0; }
    void clear();
};

// Builds the mesh of triangleCount triangles (three entries of indices each)
// over the part's positions. Positions are shared where they compare equal,
// in triangle order. The distinct positions of a 16-bit part always fit the
// 16-bit indices.
void buildCoarseMesh(const float* positions, const std::uint16_t* indices,
                     std::size_t triangleCount, CoarseMesh& mesh);

}  // namespace displayServer
