#pragma once
// A part's buffer set: the interleaved vertex buffer, the triangle index
// buffers of four levels of detail, the feature edges, the box mesh, the
// identifier-coloured edge points and, for small parts, the coarse mesh.
// Parts that a device cannot index with its vertex indices are split into
// separately buffered GeometryParts owned by the set.
//
// Created empty by its element and filled once by setData, on the
// rendering thread (buffer construction shares process-wide scratch).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/gfx/device.h"
#include "rendering/drawable.h"
#include "rendering/geometry/boundary_edges.h"
#include "rendering/geometry/coarse_mesh.h"
#include "rendering/geometry/geometry_types.h"
#include "rendering/geometry/tesselation_data.h"

namespace Rendering {
class GeometryPart;
}

namespace displayServer {

namespace gfx = korvala::platform::gfx;

inline constexpr const char* kAllocationErrorText =
    "DirectX vertex/index buffer allocation error! - TesselationData::setData - ";
inline constexpr const char* kMissingVerticesText =
    "Vertices or normals has a zero pointer or count";
inline constexpr const char* kIndexOutOfRangeText =
    "Vertex index out of range - TesselationData::setData";
inline constexpr const char* kTooLargeText = "Tessellation too large - TesselationData::setData";

class VBO : public TesselationData {
public:
    // device must outlive the set; it is asked for its caps and makes every
    // buffer.
    explicit VBO(gfx::Device& device);
    ~VBO() override;
    VBO(const VBO&) = delete;
    VBO& operator=(const VBO&) = delete;

    // Builds every buffer (see the class comment). Throws
    // std::invalid_argument with kMissingVerticesText when positions,
    // normals or the vertex count are missing, std::out_of_range with
    // kIndexOutOfRangeText when an index names no vertex, std::length_error
    // with kTooLargeText when a buffer would exceed 4 GB, and
    // std::runtime_error with kAllocationErrorText followed by the device's
    // complaint ("CreateIndexBuffer failed: E_OUTOFMEMORY") when a device
    // call fails. After a failure, std::bad_alloc included, nothing of the
    // set is left behind. When splitting, a feature that 16-bit indices
    // cannot address is left out and traced. A second call replaces the
    // first call's buffers.
    void setData(const float* positions, const float* normals, const float* textureCoordinates,
                 const std::uint32_t* indices, std::uint32_t vertexCount, std::uint32_t indexCount,
                 const std::uint32_t* featureIndexCounts, std::uint32_t featureCount,
                 double sizeValue) override;
    void releaseBuffers() override;

    gfx::Device& device() const { return *device_; }

    // The five handles the drawables report for a level of detail (1-4).
    Rendering::DrawableBuffers drawableBuffers(unsigned level) const;
    std::span<Rendering::Drawable* const> virtualPartList() const { return virtualPartPointers_; }
    std::uint32_t virtualPartCount() const {
        return static_cast<std::uint32_t>(virtualParts_.size());
    }
    void appendVirtualPart(std::unique_ptr<Rendering::GeometryPart> part);

    // Set by the scene's commit. When set at construction of the buffers
    // they go into the managed pool and levels of detail are built; when
    // clear they go into system memory and are not drawn.
    bool active = true;

    std::uint32_t textureBytes = 0;   // vertexCount * 8
    std::uint32_t positionBytes = 0;  // vertexCount * 12
    std::uint32_t indexBytes = 0;     // indexCount * 2 or * 4
    std::uint32_t indexCount = 0;
    std::uint32_t featureCount = 0;
    std::uint32_t vertexCount = 0;
    PartBounds bounds;

    std::shared_ptr<gfx::VertexBuffer> boxVertexBuffer;
    std::shared_ptr<gfx::IndexBuffer> boxIndexBuffer;
    std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
    std::shared_ptr<gfx::IndexBuffer> indexBuffers[4];  // levels 1-4; 2-4 may share level 1's
    std::shared_ptr<gfx::IndexBuffer> edgeIndexBuffer;

    gfx::Pool pool = gfx::D3DPOOL_MANAGED;
    gfx::DWORD usage = 0;
    gfx::Format indexFormat = gfx::D3DFMT_INDEX16;
    bool sixteenBit = true;

    std::uint32_t levelIndexCount[4] = {0, 0, 0, 0};
    std::uint32_t levelStartIndex[4] = {0, 0, 0, 0};

    // Levels 2-4 when they were simplified (hasSimplifiedLevels).
    std::vector<std::uint16_t> simplifiedIndices[3];
    std::uint32_t simplifiedTriangleCount[3] = {0, 0, 0};
    bool hasSimplifiedLevels = false;

    FeatureRanges features;
    std::uint32_t edgeCount = 0;
    std::vector<Rendering::PointVertex> points;

    CoarseMesh coarseMesh;

    // Bytes this set added to the video-memory counter.
    std::uint64_t countedVideoMemory = 0;

private:
    void fill(const float* positions, const float* normals, const float* textureCoordinates,
              const std::uint32_t* indices, std::uint32_t vertexCount, std::uint32_t indexCount,
              const std::uint32_t* featureIndexCounts, std::uint32_t featureCount,
              double sizeValue);

    gfx::Device* device_;
    std::vector<std::unique_ptr<Rendering::GeometryPart>> virtualParts_;
    std::vector<Rendering::Drawable*> virtualPartPointers_;
};

}  // namespace displayServer
