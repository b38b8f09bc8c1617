#pragma once
// A part's tessellation as the engine hands it over, and the interface of
// the objects that turn it into device buffers.

#include <cstdint>

namespace displayServer {

class TesselationData {
public:
    virtual ~TesselationData() = default;

    // positions and normals: three floats per vertex; textureCoordinates:
    // two per vertex or null; indices: 32-bit triangle list;
    // featureIndexCounts: featureCount index counts that cut the index list
    // into consecutive feature ranges. sizeValue is the scene's model size
    // (the scene box's diagonal at the last commit). All arrays are borrowed
    // for the call only. The base keeps nothing.
    virtual void setData(const float* positions, const float* normals,
                         const float* textureCoordinates, const std::uint32_t* indices,
                         std::uint32_t vertexCount, std::uint32_t indexCount,
                         const std::uint32_t* featureIndexCounts, std::uint32_t featureCount,
                         double sizeValue) {
        (void)positions, (void)normals, (void)textureCoordinates, (void)indices;
        (void)vertexCount, (void)indexCount, (void)featureIndexCounts, (void)featureCount;
        (void)sizeValue;
    }

    // Releases every device object and CPU array that setData made.
    virtual void releaseBuffers() = 0;
};

}  // namespace displayServer
