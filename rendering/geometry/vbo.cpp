/*
 * Fills and empties a part's buffer set. setData validates the tessellation, empties the set, then
 * has fill choose the index width, build levels of detail for large 16-bit sets, read the device
 * caps and hand the work to one of two builders. Any throw from fill empties the set again.
 * releaseBuffers undoes everything, including the video memory the builders counted, and the
 * destructor runs it too. Every set shares two function-local statics while building: the 16-bit
 * index scratch and the clustering.
 */
#include "rendering/geometry/vbo.h"

#include <cassert>
#include <stdexcept>
#include <string>

#include "platform/com/hresult_exception.h"
#include "rendering/geometry/geometry_part.h"
#include "rendering/geometry/octree_clustering.h"
#include "rendering/geometry/vbo_builder.h"
#include "rendering/geometry/video_memory.h"

namespace displayServer {

namespace {

// Scratch shared by every buffer set; buffer construction runs on the
// rendering thread only.
std::vector<std::uint16_t>& truncatedIndices() {
    // Cleared at the start of each fill, so it keeps its capacity between sets. The builders only
    // borrow its data for the duration of that call.
    static std::vector<std::uint16_t> indices;
    return indices;
}

OctreeClustering& clustering() {
    static OctreeClustering instance;
    return instance;
}

// Only 16-bit sets with more than 1000 indices, for example 1001, get simplified levels, and only
// while active.
constexpr std::uint32_t kMinLodIndexCount = 1000;
// The coarse mesh is built only when level 3 has fewer triangles than this.
constexpr std::uint32_t kCoarseMaxTriangles = 800;
// At or below this, level 3 shares the full list, so the coarse mesh takes it.
constexpr std::uint32_t kCoarseFullListBelow = 51;

}  // namespace

VBO::VBO(gfx::Device& device) : device_(&device) {}

VBO::~VBO() {
    releaseBuffers();
}

void VBO::appendVirtualPart(std::unique_ptr<Rendering::GeometryPart> part) {
    virtualPartPointers_.push_back(part.get());
    virtualParts_.push_back(std::move(part));
}

Rendering::DrawableBuffers VBO::drawableBuffers(unsigned level) const {
    // Levels outside 1-4 fall back to level 1: level 3 reads indexBuffers[2], while 0 or 5 read
    // indexBuffers[0].
    const unsigned i = level >= 1 && level <= 4 ? level - 1 : 0;
    return Rendering::DrawableBuffers{vertexBuffer.get(), indexBuffers[i].get(),
                                      edgeIndexBuffer.get(), boxVertexBuffer.get(),
                                      boxIndexBuffer.get()};
}

void VBO::releaseBuffers() {
    boxVertexBuffer.reset();
    boxIndexBuffer.reset();
    vertexBuffer.reset();
    for (auto& b : indexBuffers)
        b.reset();
    edgeIndexBuffer.reset();
    virtualPartPointers_.clear();
    virtualParts_.clear();  // each part gives back its own memory
    // Gives back exactly what this set's builders added. The tally is then zeroed, so a second
    // release subtracts nothing.
    subtractVideoMemory(countedVideoMemory);
    countedVideoMemory = 0;

    // Swapping with an empty vector frees the capacity, which clear would keep.
    for (auto& list : simplifiedIndices)
        std::vector<std::uint16_t>().swap(list);
    features = FeatureRanges{};
    std::vector<Rendering::PointVertex>().swap(points);
    coarseMesh = CoarseMesh{};

    textureBytes = positionBytes = indexBytes = 0;
    indexCount = featureCount = vertexCount = 0;
    for (int level = 0; level < 4; ++level)
        levelIndexCount[level] = levelStartIndex[level] = 0;
    for (auto& count : simplifiedTriangleCount)
        count = 0;
    hasSimplifiedLevels = false;
    edgeCount = 0;
}

void VBO::setData(const float* positions, const float* normals, const float* textureCoordinates,
                  const std::uint32_t* indices, std::uint32_t vertexCount_,
                  std::uint32_t indexCount_, const std::uint32_t* featureIndexCounts,
                  std::uint32_t featureCount_, double sizeValue) {
    // Every check runs before releaseBuffers, so an invalid call throws with the set's previous
    // buffers still in place.
    if (!positions || !normals || vertexCount_ == 0)
        throw std::invalid_argument(kMissingVerticesText);
    if (indexCount_ > 0 && !indices)
        throw std::invalid_argument(kMissingVerticesText);
    // Buffer sizes are 32-bit byte counts; beyond these they would wrap and
    // the buffers be written past their end.
    if (vertexCount_ > 0xFFFFFFFFu / sizeof(InterleavedVertex) || indexCount_ > 0xFFFFFFFFu / 4)
        throw std::length_error(kTooLargeText);
    // The indices come from a model file; one past the vertices would make
    // every step below read outside the arrays.
    for (std::uint32_t i = 0; i < indexCount_; ++i)
        if (indices[i] >= vertexCount_)
            throw std::out_of_range(kIndexOutOfRangeText);
    // Feature counts without their array are treated as no features.
    if (!featureIndexCounts)
        featureCount_ = 0;

    releaseBuffers();
    try {
        fill(positions, normals, textureCoordinates, indices, vertexCount_, indexCount_,
             featureIndexCounts, featureCount_, sizeValue);
    } catch (...) {
        // A failed device call or CPU allocation leaves nothing behind.
        releaseBuffers();
        throw;
    }
}

void VBO::fill(const float* positions, const float* normals, const float* textureCoordinates,
               const std::uint32_t* indices, std::uint32_t vertexCount_, std::uint32_t indexCount_,
               const std::uint32_t* featureIndexCounts, std::uint32_t featureCount_,
               double sizeValue) {
    pool = gfx::D3DPOOL_MANAGED;
    indexCount = indexCount_;
    featureCount = featureCount_;
    // Without simplification each level reports the full triangle count; 900 indices give 300. The
    // coarse-mesh choice at the end reads level 3's entry either way.
    for (auto& count : simplifiedTriangleCount)
        count = indexCount / 3;
    hasSimplifiedLevels = false;

    std::vector<std::uint16_t>& indices16 = truncatedIndices();
    indices16.clear();
    // From 65536 vertices on, indices are 32-bit. The builders then take the caller's indices, and
    // no levels of detail are built.
    if (vertexCount_ > 0xFFFF) {
        sixteenBit = false;
        indexFormat = gfx::D3DFMT_INDEX32;
        indexBytes = indexCount * 4;
    } else {
        indices16.assign(indices, indices + indexCount);  // low 16 bits; all fit
        indexBytes = indexCount * 2;
        sixteenBit = true;
        indexFormat = gfx::D3DFMT_INDEX16;
        // Levels are built from the 16-bit copy, so they exist only for 16-bit sets.
        if (indexCount > kMinLodIndexCount && active) {
            LodLevels<std::uint16_t> levels;
            buildLevelsOfDetail(clustering(), positions, vertexCount_, indices16.data(), indexCount,
                                levels);
            for (int level = 0; level < 3; ++level) {
                simplifiedIndices[level] = std::move(levels.indices[level]);
                simplifiedTriangleCount[level] =
                    static_cast<std::uint32_t>(levels.triangleCounts[level]);
            }
            hasSimplifiedLevels = true;
        }
    }

    bounds = computeBounds(positions, vertexCount_);
    // Also set here because the split path never builds the set's own vertex buffer, which would
    // otherwise set them.
    textureBytes = vertexCount_ * 8;
    positionBytes = vertexCount_ * 12;
    if (!active)
        pool = gfx::D3DPOOL_SYSTEMMEM;

    gfx::Caps caps{};
    const korvala::platform::HRESULT hr = device_->getDeviceCaps(caps);
    if (korvala::platform::FAILED(hr))
        throw std::runtime_error(std::string(kAllocationErrorText) + "GetDeviceCaps failed: " +
                                 korvala::platform::HResultException(hr).text());
    // Without hardware transform and lighting, every buffer is created for software vertex
    // processing.
    usage =
        (caps.DevCaps & gfx::D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? 0 : gfx::D3DUSAGE_SOFTWAREPROCESSING;

    const TessellationInput input{positions,
                                  normals,
                                  textureCoordinates,
                                  indices,
                                  sixteenBit ? indices16.data() : nullptr,
                                  vertexCount_,
                                  indexCount,
                                  featureIndexCounts,
                                  featureCount};
    // Only device failures, which arrive as HResultException, become runtime_error with the
    // builder's stored message. std::bad_alloc and other exceptions reach setData's catch
    // unchanged.
    auto buildWith = [&](auto&& builder) {
        try {
            builder.build(*this, input);
        } catch (const korvala::platform::HResultException&) {
            throw std::runtime_error(kAllocationErrorText + builder.errorMessage());
        }
    };
    // One set when 16-bit indices suffice or the device indexes past 65535. Otherwise the
    // tessellation is split into 16-bit parts; 70000 vertices on a device whose MaxVertexIndex is
    // 65535 take that path.
    if (vertexCount_ < 0x10000 || caps.MaxVertexIndex > 0xFFFF)
        buildWith(PartVboBuilder{});
    else
        buildWith(VirtualPartVboBuilder{});

    if (sixteenBit) {
        // d is level 3's triangle count, which equals indexCount / 3 when nothing was simplified.
        const std::uint32_t d = simplifiedTriangleCount[1];
        // Both conditions must hold: fewer than 800 triangles, and bounds larger than a thousandth
        // of sizeValue. With sizeValue 5000, bounds.sizeValue must exceed 5.
        if (d < kCoarseMaxTriangles && sizeValue / 1000.0 < bounds.sizeValue) {
            if (d < kCoarseFullListBelow || !hasSimplifiedLevels)
                buildCoarseMesh(positions, indices16.data(), indexCount / 3, coarseMesh);
            else
                buildCoarseMesh(positions, simplifiedIndices[1].data(), d, coarseMesh);
        }
    }
}

}  // namespace displayServer
