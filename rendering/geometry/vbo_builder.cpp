/*
 * Turns a tessellation into device buffers. PartVboBuilder fills one set in a fixed order:
 * interleaved vertices, the box, then triangle and edge index buffers of the width the set's
 * sixteenBit flag names. VirtualPartVboBuilder gives the set only its box and turns each 16-bit
 * group from the splitter into a GeometryPart with its own set. Each buffer's bytes go both to the
 * process-wide counter and to the set's countedVideoMemory, so releaseBuffers can give back
 * exactly that amount.
 */
#include "rendering/geometry/vbo_builder.h"

#include <cstring>
#include <vector>

#include "platform/com/hresult_exception.h"
#include "rendering/geometry/geometry_part.h"
#include "rendering/geometry/part_split.h"
#include "rendering/geometry/video_memory.h"

namespace displayServer {

namespace {

using korvala::platform::HRESULT;

// A simplified level this small is not worth a buffer of its own.
constexpr std::uint32_t kMinOwnLevelTriangles = 49;

void countVideoMemory(VBO& vbo, std::uint64_t bytes) {
    addVideoMemory(bytes);
    vbo.countedVideoMemory += bytes;
}

}  // namespace

void VboBuilder::check(HRESULT hr, const char* operation) {
    if (korvala::platform::SUCCEEDED(hr))
        return;
    // The message is stored before throwing because fill's catch sees only the builder, through
    // errorMessage.
    korvala::platform::HResultException error(hr, std::string(operation) + " failed");
    errorMessage_ = error.description() + ": " + error.text();
    throw error;
}

std::shared_ptr<gfx::IndexBuffer> VboBuilder::createIndexBuffer(VBO& vbo, const void* indices,
                                                                std::uint32_t bytes,
                                                                gfx::Format format) {
    std::shared_ptr<gfx::IndexBuffer> buffer;
    check(vbo.device().createIndexBuffer(bytes, vbo.usage, format, vbo.pool, buffer),
          "CreateIndexBuffer");
    // Counted right after creation and before the lock. If the lock or unlock then fails, the
    // bytes stay in countedVideoMemory and releaseBuffers subtracts them, keeping the total
    // balanced.
    countVideoMemory(vbo, bytes);
    void* data = nullptr;
    // Offset and size 0 lock the whole buffer.
    check(buffer->lock(0, 0, &data, 0), "IndexBuffer::Lock");
    std::memcpy(data, indices, bytes);
    check(buffer->unlock(), "IndexBuffer::Unlock");
    return buffer;
}

void VboBuilder::buildVertexBuffer(VBO& vbo, const float* positions, const float* normals,
                                   const float* textureCoordinates, std::uint32_t coordinateCount) {
    const std::uint32_t vertexCount = coordinateCount / 3;
    const std::uint32_t bytes = vertexCount * static_cast<std::uint32_t>(sizeof(InterleavedVertex));
    std::shared_ptr<gfx::VertexBuffer> buffer;
    check(vbo.device().createVertexBuffer(bytes, vbo.usage, 0, vbo.pool, buffer),
          "CreateVertexBuffer");
    // Stored in the set before the lock, so a failure after creation leaves the buffer where
    // releaseBuffers finds it.
    vbo.vertexBuffer = buffer;
    countVideoMemory(vbo, bytes);
    void* data = nullptr;
    check(buffer->lock(0, 0, &data, 0), "VertexBuffer::Lock");
    interleaveVertices(positions, normals, textureCoordinates, vertexCount,
                       static_cast<InterleavedVertex*>(data));
    check(buffer->unlock(), "VertexBuffer::Unlock");
    // Counts are set only after the buffer has been written.
    vbo.vertexCount = vertexCount;
    vbo.textureBytes = vertexCount * 8;
    vbo.positionBytes = vertexCount * 12;
}

void VboBuilder::buildBoxBuffers(VBO& vbo) {
    std::shared_ptr<gfx::VertexBuffer> vertices;
    check(vbo.device().createVertexBuffer(kBoxVertexBytes, vbo.usage, 0, vbo.pool, vertices),
          "CreateVertexBuffer");
    vbo.boxVertexBuffer = vertices;
    countVideoMemory(vbo, kBoxVertexBytes);
    void* data = nullptr;
    check(vertices->lock(0, 0, &data, 0), "VertexBuffer::Lock");
    // The box comes from vbo.bounds, so the bounds must be computed before this call; fill
    // computes them before any builder runs.
    boxVertices(vbo.bounds, static_cast<InterleavedVertex*>(data));
    check(vertices->unlock(), "VertexBuffer::Unlock");

    vbo.boxIndexBuffer = createIndexBuffer(vbo, kBoxIndices, kBoxIndexBytes, gfx::D3DFMT_INDEX16);
}

void VboBuilder::buildIndexBuffer32(VBO& vbo, const std::uint32_t* indices,
                                    std::uint32_t indexCount) {
    // A part without triangles has nothing to draw; devices refuse empty buffers.
    if (indexCount > 0)
        vbo.indexBuffers[0] = createIndexBuffer(vbo, indices, indexCount * 4, gfx::D3DFMT_INDEX32);
    // Every level shares level 1 with the full index count. With no indices, indexBuffers[0] is
    // not created, so all four levels hold what it held, which is null after releaseBuffers.
    for (int level = 0; level < 4; ++level) {
        vbo.indexBuffers[level] = vbo.indexBuffers[0];
        vbo.levelIndexCount[level] = indexCount;
        vbo.levelStartIndex[level] = 0;
    }
}

void VboBuilder::buildIndexBuffers16(VBO& vbo, const std::uint16_t* indices,
                                     std::uint32_t indexCount) {
    if (indexCount > 0)
        vbo.indexBuffers[0] = createIndexBuffer(vbo, indices, indexCount * 2, gfx::D3DFMT_INDEX16);
    vbo.levelIndexCount[0] = indexCount;
    vbo.levelStartIndex[0] = 0;
    // Levels 2-4 read simplifiedTriangleCount[0-2]. A level gets its own buffer only above 49
    // triangles; 120 triangles make 360 indices in 720 bytes (triangles * 6). Levels with 49 or
    // fewer, or with no simplification, share level 1 and its full count.
    for (int level = 1; level < 4; ++level) {
        const std::uint32_t triangles = vbo.simplifiedTriangleCount[level - 1];
        if (vbo.hasSimplifiedLevels && triangles > kMinOwnLevelTriangles) {
            vbo.indexBuffers[level] = createIndexBuffer(
                vbo, vbo.simplifiedIndices[level - 1].data(), triangles * 6, gfx::D3DFMT_INDEX16);
            vbo.levelIndexCount[level] = triangles * 3;
        } else {
            vbo.indexBuffers[level] = vbo.indexBuffers[0];
            vbo.levelIndexCount[level] = indexCount;
        }
        vbo.levelStartIndex[level] = 0;
    }
}

template <class Index>
void VboBuilder::buildEdges(VBO& vbo, const Index* indices, const float* positions,
                            const std::uint32_t* featureIndexCounts, std::uint32_t featureCount,
                            gfx::Format format) {
    // Without features no edge buffer is made, and edgeCount and points stay as releaseBuffers
    // left them.
    if (featureCount == 0 || featureIndexCounts == nullptr)
        return;
    std::vector<Index> edges;
    // Reads the set's whole index list, fills vbo.features and collects edges as a flat list of
    // index pairs.
    buildBoundaryEdges(indices, vbo.indexCount, featureIndexCounts, featureCount, vbo.features,
                       edges);
    if (edges.empty())
        return;
    vbo.edgeIndexBuffer = createIndexBuffer(
        vbo, edges.data(), static_cast<std::uint32_t>(edges.size() * sizeof(Index)), format);
    // Two indices per line, so 10 indices make 5 edges.
    vbo.edgeCount = static_cast<std::uint32_t>(edges.size() / 2);
    // The edges' end points are appended to the set's points.
    appendEdgePoints(edges, positions, vbo.points);
}

void VboBuilder::buildEdges16(VBO& vbo, const std::uint16_t* indices, const float* positions,
                              const std::uint32_t* featureIndexCounts, std::uint32_t featureCount) {
    buildEdges(vbo, indices, positions, featureIndexCounts, featureCount, gfx::D3DFMT_INDEX16);
}

void VboBuilder::buildEdges32(VBO& vbo, const std::uint32_t* indices, const float* positions,
                              const std::uint32_t* featureIndexCounts, std::uint32_t featureCount) {
    buildEdges(vbo, indices, positions, featureIndexCounts, featureCount, gfx::D3DFMT_INDEX32);
}

void PartVboBuilder::build(VBO& vbo, const TessellationInput& in) {
    buildVertexBuffer(vbo, in.positions, in.normals, in.textureCoordinates, in.vertexCount * 3);
    buildBoxBuffers(vbo);
    // fill set the flag: 16-bit sets read the truncated copy, the others the caller's indices.
    if (vbo.sixteenBit) {
        buildIndexBuffers16(vbo, in.indices16, in.indexCount);
        buildEdges16(vbo, in.indices16, in.positions, in.featureIndexCounts, in.featureCount);
    } else {
        buildIndexBuffer32(vbo, in.indices, in.indexCount);
        buildEdges32(vbo, in.indices, in.positions, in.featureIndexCounts, in.featureCount);
    }
}

void VirtualPartVboBuilder::build(VBO& vbo, const TessellationInput& in) {
    // The parent set keeps only the box, made from its own bounds; its vertex and triangle buffers
    // stay empty.
    buildBoxBuffers(vbo);
    // Feature counts are passed as 0 when their array is missing.
    SplitInput split{in.positions,
                     in.normals,
                     in.textureCoordinates,
                     in.vertexCount,
                     in.indices,
                     in.indexCount,
                     in.featureIndexCounts,
                     in.featureIndexCounts ? in.featureCount : 0};
    splitInto16BitGroups(split, [&](const SplitGroup& group) {
        // If anything below throws, the part is destroyed before it is appended, and its VBO's
        // destructor gives back the memory it counted.
        auto part = std::make_unique<Rendering::GeometryPart>(vbo.device());
        VBO& p = part->vbo;
        // Each part takes the parent's activity, pool and usage, because fill decided them for the
        // parent only.
        p.active = vbo.active;
        p.pool = vbo.pool;
        p.usage = vbo.usage;
        p.indexCount = static_cast<std::uint32_t>(group.indexCount);
        p.featureCount = 1;
        p.indexBytes = p.indexCount * 2;
        p.bounds = computeBounds(group.positions, group.vertexCount);
        buildVertexBuffer(p, group.positions, group.normals, group.textureCoordinates,
                          group.vertexCount * 3);
        // Nothing here sets the part's hasSimplifiedLevels, so all four of its levels share its
        // one index buffer.
        buildIndexBuffers16(p, group.indices, p.indexCount);
        // The group's edges are those of all its indices taken as one feature.
        const std::uint32_t all = p.indexCount;
        buildEdges16(p, group.indices, group.positions, &all, 1);
        // The parent takes ownership, so releasing the parent releases each part.
        vbo.appendVirtualPart(std::move(part));
    });
}

}  // namespace displayServer
