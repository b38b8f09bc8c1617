#pragma once
// The steps that turn a tessellation into a VBO's device buffers. Every
// device call's result goes through the builder's error check, which throws
// korvala::platform::HResultException on failure and remembers a message
// for the caller's error text.

#include <cstdint>
#include <string>

#include "rendering/geometry/vbo.h"

namespace displayServer {

// The tessellation a builder works from, borrowed for the call.
struct TessellationInput {
    const float* positions = nullptr;
    const float* normals = nullptr;
    const float* textureCoordinates = nullptr;  // may be null
    const std::uint32_t* indices = nullptr;
    const std::uint16_t* indices16 = nullptr;  // the truncated copy of 16-bit sets
    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
    const std::uint32_t* featureIndexCounts = nullptr;
    std::uint32_t featureCount = 0;
};

class VboBuilder {
public:
    virtual ~VboBuilder() = default;

    // coordinateCount is vertexCount * 3. Writes 32-byte interleaved
    // vertices; (0, 0) texture coordinates when there are none.
    virtual void buildVertexBuffer(VBO& vbo, const float* positions, const float* normals,
                                   const float* textureCoordinates, std::uint32_t coordinateCount);
    virtual void buildBoxBuffers(VBO& vbo);
    // Level 1 from indices; levels 2-4 from the set's simplified lists when
    // they have more than 49 triangles, else sharing level 1.
    virtual void buildIndexBuffers16(VBO& vbo, const std::uint16_t* indices,
                                     std::uint32_t indexCount);
    // Levels 2-4 share level 1.
    virtual void buildIndexBuffer32(VBO& vbo, const std::uint32_t* indices,
                                    std::uint32_t indexCount);
    // Boundary edges of every feature, their index buffer and end points.
    virtual void buildEdges16(VBO& vbo, const std::uint16_t* indices, const float* positions,
                              const std::uint32_t* featureIndexCounts, std::uint32_t featureCount);
    virtual void buildEdges32(VBO& vbo, const std::uint32_t* indices, const float* positions,
                              const std::uint32_t* featureIndexCounts, std::uint32_t featureCount);

    // The message of the last failed device call ("" when none failed).
    const std::string& errorMessage() const { return errorMessage_; }

protected:
    void check(korvala::platform::HRESULT hr, const char* operation);
    template <class Index>
    void buildEdges(VBO& vbo, const Index* indices, const float* positions,
                    const std::uint32_t* featureIndexCounts, std::uint32_t featureCount,
                    gfx::Format format);
    std::shared_ptr<gfx::IndexBuffer> createIndexBuffer(VBO& vbo, const void* indices,
                                                        std::uint32_t bytes, gfx::Format format);

private:
    std::string errorMessage_;
};

// One buffer set: vertices, box, the index buffers and edges of the width
// the set's 16-bit flag names.
class PartVboBuilder : public VboBuilder {
public:
    void build(VBO& vbo, const TessellationInput& input);
};

// A set whose vertices the device cannot index: the set keeps the box, and
// groups of features become GeometryParts with 16-bit buffers of their own,
// without levels of detail; a feature too large for 16-bit indices is left
// out.
class VirtualPartVboBuilder : public VboBuilder {
public:
    void build(VBO& vbo, const TessellationInput& input);
};

}  // namespace displayServer
