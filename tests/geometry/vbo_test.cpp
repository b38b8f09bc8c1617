/*
 * Checks VBO::setData against a recording device. The cases cover the index width it picks from
 * the vertex count and the device's MaxVertexIndex, and when it splits a part into GeometryPart
 * virtual parts. They also cover the simplified levels of detail and when a level shares the full
 * buffer, interleaved vertices, box, edge and point data, and the coarse mesh. Input rejection,
 * cleanup after any failed allocation, and the video memory counter are tested too. Part::setInto
 * feeds meshes from the shape helpers or hand-built feature spans into a set, and contents reads
 * any buffer back by locking it.
 */
#include "rendering/geometry/vbo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/gfx/recording_device.h"
#include "platform/log.h"
#include "rendering/geometry/geometry_part.h"
#include "rendering/geometry/octree_clustering.h"
#include "rendering/geometry/vbo_builder.h"
#include "rendering/geometry/video_memory.h"
#include "tests/geometry/mesh_shapes.h"

namespace {

namespace gfx = korvala::platform::gfx;
using displayServer::VBO;
using korvala::test::Mesh;

template <class T, class Buffer>
std::vector<T> contents(Buffer* buffer) {
    // A null buffer reads as empty. Otherwise the whole buffer is locked read-only, copied as
    // length / sizeof(T) elements (bytes short of a whole T are dropped) and unlocked.
    if (!buffer)
        return {};
    void* data = nullptr;
    EXPECT_EQ(buffer->lock(0, 0, &data, gfx::D3DLOCK_READONLY), korvala::platform::S_OK);
    std::vector<T> out(buffer->length() / sizeof(T));
    std::memcpy(out.data(), data, out.size() * sizeof(T));
    buffer->unlock();
    return out;
}

// A zigzag strip: vertex i at (i, i % 2, 0), triangle i over i, i + 1, i + 2.
Mesh strip(std::uint32_t vertices) {
    Mesh m;
    for (std::uint32_t i = 0; i < vertices; ++i)
        m.addVertex(static_cast<float>(i), static_cast<float>(i % 2), 0);
    // n vertices give n - 2 triangles, and the last one ends on vertex n - 1.
    for (std::uint32_t i = 0; i + 2 < vertices; ++i)
        m.addTriangle(i, i + 1, i + 2);
    return m;
}

struct Part {
    Mesh mesh;
    std::vector<float> texture;  // empty: none
    std::vector<std::uint32_t> features;
    // Passed as setData's last argument; the coarse-mesh test treats it as the size of the model
    // the part is measured against.
    double sizeValue = 0;

    void setInto(VBO& vbo) const {
        // Texture goes in as null when empty, and all counts are narrowed to 32 bits.
        vbo.setData(mesh.positions.data(), mesh.normals.data(),
                    texture.empty() ? nullptr : texture.data(), mesh.indices.data(),
                    static_cast<std::uint32_t>(mesh.vertexCount()),
                    static_cast<std::uint32_t>(mesh.indices.size()), features.data(),
                    static_cast<std::uint32_t>(features.size()), sizeValue);
    }
};

Part wholePart(Mesh mesh) {
    Part p;
    // The single feature count is read from the mesh before the mesh is moved into the part, so it
    // covers every index.
    p.features = {static_cast<std::uint32_t>(mesh.indices.size())};
    p.mesh = std::move(mesh);
    return p;
}

class VboTest : public testing::Test {
protected:
    // Fixture device; the parameterized suites create their own.
    gfx::RecordingDevice device;
};

// --- Index width and splitting ---------------------------------------------

struct WidthCase {
    const char* name;
    std::uint32_t vertices;
    gfx::DWORD maxVertexIndex;
    gfx::Format format;  // of the set's own level-1 buffer
    // Expected number of virtual parts; zero means the set draws from its own buffers.
    std::uint32_t virtualParts;
};

// Lets gtest print the case by its name.
void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(IndexWidth, Chosen) {
    const WidthCase& c = GetParam();
    gfx::RecordingDevice device;
    device.caps().MaxVertexIndex = c.maxVertexIndex;
    VBO vbo(device);
    vbo.active = false;  // no levels of detail: the width is the point here
    wholePart(strip(c.vertices)).setInto(vbo);
    // The sixteen-bit flag follows the vertex count alone, whatever the device allows.
    EXPECT_EQ(vbo.sixteenBit, c.vertices <= 0xFFFF);
    EXPECT_EQ(vbo.virtualPartCount(), c.virtualParts);
    if (c.virtualParts == 0) {
        ASSERT_TRUE(vbo.indexBuffers[0]);
        EXPECT_EQ(vbo.indexBuffers[0]->format(), c.format);
        EXPECT_EQ(vbo.indexFormat, c.format);
        EXPECT_EQ(vbo.indexBytes, vbo.indexCount * (c.format == gfx::D3DFMT_INDEX16 ? 2u : 4u));
        // 32 bytes per interleaved vertex: three floats each for position and normal and two for
        // texture.
        EXPECT_EQ(vbo.vertexBuffer->length(), c.vertices * 32);
        // Reading the buffer as 32-bit words and multiplying by 4 gives its byte length. Each edge
        // holds two indices, 4 bytes at 16 bits and 8 bytes at 32.
        EXPECT_EQ(contents<std::uint32_t>(vbo.edgeIndexBuffer.get()).size() * 4,
                  vbo.edgeCount * (c.format == gfx::D3DFMT_INDEX16 ? 4u : 8u));
    } else {
        // The set itself keeps only the box; the part draws from its own buffers.
        EXPECT_FALSE(vbo.vertexBuffer);
        EXPECT_FALSE(vbo.indexBuffers[0]);
        EXPECT_TRUE(vbo.boxVertexBuffer);
        auto* part = static_cast<Rendering::GeometryPart*>(vbo.virtualPartList()[0]);
        EXPECT_EQ(part->vbo.vertexCount, c.vertices);
        EXPECT_EQ(part->vbo.indexBuffers[0]->format(), gfx::D3DFMT_INDEX16);
        // The strip's last triangle ends on vertex n - 1, so the part's 16-bit buffer ends with
        // 65,535.
        EXPECT_EQ(contents<std::uint16_t>(part->vbo.indexBuffers[0].get()).back(), c.vertices - 1);
    }
}

// 65,535 vertices stay 16-bit on either device. At 65,536 vertices, a device indexing beyond
// 0xFFFF gets 32-bit indices, while one stopping at 0xFFFF gets a single 16-bit virtual part
// instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexWidth,
    testing::Values(
        WidthCase{"v65535_is_16_bit", 65535, 0xFFFFFF, gfx::D3DFMT_INDEX16, 0},
        WidthCase{"v65535_is_16_bit_on_a_16_bit_device", 65535, 0xFFFF, gfx::D3DFMT_INDEX16, 0},
        WidthCase{"v65536_is_32_bit", 65536, 0xFFFFFF, gfx::D3DFMT_INDEX32, 0},
        WidthCase{"v65536_is_split_on_a_16_bit_device", 65536, 0xFFFF, gfx::D3DFMT_INDEX16, 1}),
    [](const testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

TEST_F(VboTest, SplitsFeaturesIntoGroupsAndLeavesOutOneTooLargeFor16Bits) {
    // Features over 6,000, 6,000 and 3,000 vertices, then one spanning
    // 70,000; 85,000 vertices in all on a device that stops at 0xFFFF.
    Part part;
    std::uint32_t base = 0;
    // Each span gets triangles (v, v+1, v+2) stepping by 2, then a closing triangle back to its
    // first vertex, so each feature touches exactly its span.
    for (std::uint32_t span : {6000u, 6000u, 3000u, 70000u}) {
        const std::size_t before = part.mesh.indices.size();
        for (std::uint32_t v = base; v + 2 < base + span; v += 2) {
            part.mesh.addTriangle(v, v + 1, v + 2);
        }
        part.mesh.addTriangle(base, base + span - 2, base + span - 1);
        part.features.push_back(static_cast<std::uint32_t>(part.mesh.indices.size() - before));
        base += span;
    }
    // Vertices are added after all indices, with x set to the vertex number so remapped vertices
    // can be traced.
    for (std::uint32_t v = 0; v < base; ++v)
        part.mesh.addVertex(static_cast<float>(v), static_cast<float>(v % 7), 1);
    // 85,000 vertices on a device that stops at 0xFFFF force the split.
    device.caps().MaxVertexIndex = 0xFFFF;

    std::vector<std::string> lines;
    auto old = korvala::platform::setTraceSink([&](std::string_view l) { lines.emplace_back(l); });
    VBO vbo(device);
    part.setInto(vbo);
    korvala::platform::setTraceSink(old);

    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "|Nimbrel: No feature information available to build 16-bit geometries."}));
    // The 70,000-vertex feature is dropped, leaving two parts: 6,000 vertices, then 6,000 + 3,000.
    ASSERT_EQ(vbo.virtualPartCount(), 2u);
    auto* first = static_cast<Rendering::GeometryPart*>(vbo.virtualPartList()[0]);
    auto* second = static_cast<Rendering::GeometryPart*>(vbo.virtualPartList()[1]);
    EXPECT_EQ(first->vbo.vertexCount, 6000u);
    EXPECT_EQ(second->vbo.vertexCount, 9000u);
    EXPECT_EQ(second->vbo.indexCount, part.features[1] + part.features[2]);
    // Virtual parts get no simplified levels.
    EXPECT_FALSE(second->vbo.hasSimplifiedLevels);
    // Levels 2-4 of a part are its full buffer.
    for (int level = 1; level < 4; ++level) {
        EXPECT_EQ(second->vbo.indexBuffers[level], second->vbo.indexBuffers[0]);
        EXPECT_EQ(second->vbo.levelIndexCount[level], second->vbo.indexCount);
    }
    // The second group's vertex 6,000 is the part's vertex 12,000.
    const auto vertices =
        contents<displayServer::InterleavedVertex>(second->vbo.vertexBuffer.get());
    // The second group begins at part vertex 6,000, so its vertex 6,000 is part vertex 12,000, and
    // x holds that number.
    EXPECT_EQ(vertices[6000].x, 12000.0f);
    // Edges of the group as one feature: the two features' outlines.
    EXPECT_GT(second->vbo.edgeCount, 0u);
    // Two coloured points per edge.
    EXPECT_EQ(second->vbo.points.size(), second->vbo.edgeCount * 2u);
}

TEST_F(VboTest, GeometryPartAnswersFromItsOwnSetAndItsOwner) {
    struct Owner : Rendering::Drawable {
        // Only the first element is 2; the test compares pointers, not values.
        double world[16] = {2};
        Rendering::MaterialRecord material;
        Rendering::Status getWorldMatrix(const double*& m) override {
            m = world;
            return Rendering::kDone;
        }
        Rendering::Status getMaterial(const Rendering::MaterialRecord*& m) override {
            m = &material;
            return Rendering::kDone;
        }
    } owner;
    Rendering::GeometryPart part(device);
    const double* world = nullptr;
    // Before data or an owner is set, the world matrix does not answer kDone and the start index
    // reports kNothingToGive.
    EXPECT_NE(part.getWorldMatrix(world), Rendering::kDone);
    std::uint32_t start = 7;
    EXPECT_EQ(part.getStartIndex(start), Rendering::kNothingToGive);

    const Mesh m = korvala::test::singleTriangle();
    part.vbo.setData(m.positions.data(), m.normals.data(), nullptr, m.indices.data(), 3, 3, nullptr,
                     0, 0);
    // After setData and setOwner, the world matrix and material are the owner's own objects, while
    // buffers, counts and start index come from the part's vbo.
    part.setOwner(&owner);
    ASSERT_EQ(part.getWorldMatrix(world), Rendering::kDone);
    EXPECT_EQ(world, owner.world);
    const Rendering::MaterialRecord* material = nullptr;
    ASSERT_EQ(part.getMaterial(material), Rendering::kDone);
    EXPECT_EQ(material, &owner.material);
    Rendering::Drawable* o = nullptr;
    ASSERT_EQ(part.getOwner(o), Rendering::kDone);
    EXPECT_EQ(o, &owner);
    const Rendering::DrawableBuffers* buffers = nullptr;
    ASSERT_EQ(part.getBuffers(buffers), Rendering::kDone);
    EXPECT_EQ(buffers->vertexBuffer, part.vbo.vertexBuffer.get());
    EXPECT_EQ(buffers->indexBuffer, part.vbo.indexBuffers[0].get());
    std::uint32_t n = 0;
    ASSERT_EQ(part.getIndexCount(n), Rendering::kDone);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(part.getStartIndex(start), Rendering::kDone);
    EXPECT_EQ(start, 0u);
    ASSERT_EQ(part.getVertexBytes(n), Rendering::kDone);
    // 36 is three vertices at 12 bytes each: the position bytes, not the 32-byte interleaved
    // stride.
    EXPECT_EQ(n, 36u);
    EXPECT_EQ(part.styleWord(), 0u);
    // Without a feature list there are no edges and no points.
    const Rendering::PointVertex* points = nullptr;
    EXPECT_EQ(part.getPointList(points, n), Rendering::kNothingToGive);
}

// --- Levels of detail --------------------------------------------------------

struct LodCase {
    const char* name;
    int quadsX, quadsY;
    std::uint32_t strayIndices;  // appended after the triangles
    bool active;
    bool expectLevels;
    // Target ratio of the third simplified level to the full triangle count.
    double lastRatio;
};

void PrintTo(const LodCase& c, std::ostream* os) {
    *os << c.name;
}

class LevelsOfDetail : public testing::TestWithParam<LodCase> {};

TEST_P(LevelsOfDetail, Built) {
    const LodCase& c = GetParam();
    gfx::RecordingDevice device;
    Part part = wholePart(korvala::test::plate(c.quadsX, c.quadsY));
    // Strays are zero indices appended after the plate's triangles, and the single feature is
    // recounted to include them.
    for (std::uint32_t i = 0; i < c.strayIndices; ++i)
        part.mesh.indices.push_back(0);
    part.features = {static_cast<std::uint32_t>(part.mesh.indices.size())};
    VBO vbo(device);
    vbo.active = c.active;
    part.setInto(vbo);

    // The full triangle count comes from the set's own index count.
    const std::uint32_t triangles = vbo.indexCount / 3;
    EXPECT_EQ(vbo.hasSimplifiedLevels, c.expectLevels);
    // An active set uses the managed pool, an inactive one system memory.
    EXPECT_EQ(vbo.pool, c.active ? gfx::D3DPOOL_MANAGED : gfx::D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(vbo.indexBuffers[0]->pool(), vbo.pool);
    EXPECT_EQ(vbo.levelIndexCount[0], vbo.indexCount);
    if (!c.expectLevels) {
        for (int level = 1; level < 4; ++level) {
            EXPECT_EQ(vbo.indexBuffers[level], vbo.indexBuffers[0]) << level;
            EXPECT_EQ(vbo.levelIndexCount[level], vbo.indexCount) << level;
            EXPECT_EQ(vbo.simplifiedTriangleCount[level - 1], triangles) << level;
        }
        return;
    }
    // Each level must land above 0.8 × ratio and at most ratio times the full count. For i1002's
    // 334 triangles the limits are 167, 100.2 and 66.8 triangles.
    const double ratios[3] = {0.5, 0.3, c.lastRatio};
    for (int level = 1; level < 4; ++level) {
        const std::uint32_t t = vbo.simplifiedTriangleCount[level - 1];
        EXPECT_LE(t, triangles * ratios[level - 1]) << level;
        EXPECT_GT(t, triangles * ratios[level - 1] * 0.8) << level;
        // A level above 49 triangles gets its own buffer; the next test shows 50 does and 49 does
        // not.
        ASSERT_GT(t, 49u);
        ASSERT_TRUE(vbo.indexBuffers[level]);
        EXPECT_NE(vbo.indexBuffers[level], vbo.indexBuffers[0]) << level;
        EXPECT_EQ(vbo.levelIndexCount[level], t * 3) << level;
        // Simplified level buffers are 16-bit and hold exactly the stored simplified indices.
        EXPECT_EQ(contents<std::uint16_t>(vbo.indexBuffers[level].get()),
                  vbo.simplifiedIndices[level - 1])
            << level;
    }
}

// 167 quads give 1,002 indices. 40 by 50 quads give 4,000 triangles and 12,000 indices, whose last
// level aims at 2,000 triangles.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelsOfDetail,
    testing::Values(
        // 332 triangles and four stray indices: 1,000 is not more than 1,000.
        LodCase{"i1000_has_none", 166, 1, 4, true, false, 0.2},
        LodCase{"i1002_has_levels_at_half_three_tenths_a_fifth", 167, 1, 0, true, true, 0.2},
        LodCase{"i12000_last_level_targets_2000_of_12000", 40, 50, 0, true, true, 2000.0 / 12000.0},
        LodCase{"inactive_set_has_none", 40, 50, 0, false, false, 0.2}),
    [](const testing::TestParamInfo<LodCase>& info) { return info.param.name; });

TEST_F(VboTest, ALevelOf49TrianglesSharesTheFullBuffer) {
    VBO vbo(device);
    // A 300-triangle full list; only its length matters here.
    std::vector<std::uint16_t> full(300 * 3, 0);
    // Levels are set directly, so buildIndexBuffers16 is tested without any simplification
    // running.
    vbo.hasSimplifiedLevels = true;
    const std::uint32_t counts[3] = {100, 50, 49};
    for (int i = 0; i < 3; ++i) {
        vbo.simplifiedTriangleCount[i] = counts[i];
        vbo.simplifiedIndices[i].assign(counts[i] * 3, 1);
    }
    displayServer::PartVboBuilder builder;
    builder.buildIndexBuffers16(vbo, full.data(), static_cast<std::uint32_t>(full.size()));
    EXPECT_NE(vbo.indexBuffers[1], vbo.indexBuffers[0]);
    // 100 triangles make 300 indices at 2 bytes each, 600 bytes.
    EXPECT_EQ(vbo.indexBuffers[1]->length(), 600u);
    EXPECT_NE(vbo.indexBuffers[2], vbo.indexBuffers[0]);
    EXPECT_EQ(vbo.levelIndexCount[2], 150u);
    // At 49 triangles the level falls back to the full buffer, with its full count of 900 starting
    // at index 0.
    EXPECT_EQ(vbo.indexBuffers[3], vbo.indexBuffers[0]);
    EXPECT_EQ(vbo.levelIndexCount[3], 900u);
    EXPECT_EQ(vbo.levelStartIndex[3], 0u);
}

// --- Vertices, box, edges ----------------------------------------------------

TEST_F(VboTest, VerticesAreInterleavedWithZeroTextureCoordinatesWhenNoneAreGiven) {
    Part part = wholePart(korvala::test::sphere(8, 4));
    VBO vbo(device);
    part.setInto(vbo);
    const auto vertices = contents<displayServer::InterleavedVertex>(vbo.vertexBuffer.get());
    ASSERT_EQ(vertices.size(), part.mesh.vertexCount());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        EXPECT_EQ(vertices[i].y, part.mesh.positions[i * 3 + 1]);
        EXPECT_EQ(vertices[i].nz, part.mesh.normals[i * 3 + 2]);
        // Without texture input the texture slots are zero, yet textureBytes still counts 8 bytes
        // per vertex.
        EXPECT_EQ(vertices[i].u, 0.0f);
        EXPECT_EQ(vertices[i].v, 0.0f);
    }
    EXPECT_EQ(vbo.positionBytes, vertices.size() * 12);
    EXPECT_EQ(vbo.textureBytes, vertices.size() * 8);

    for (std::size_t i = 0; i < part.mesh.vertexCount(); ++i)
        part.texture.insert(part.texture.end(), {0.5f, float(i)});
    VBO textured(device);
    part.setInto(textured);
    EXPECT_EQ(contents<displayServer::InterleavedVertex>(textured.vertexBuffer.get())[7].v, 7.0f);
}

TEST_F(VboTest, BoxBuffersHoldTheCornersAndTheTwelveTriangles) {
    Part part = wholePart(korvala::test::singleTriangle());
    // Vertex 0's z moves to -1 so the box has depth.
    part.mesh.positions[2] = -1;  // a box with depth
    VBO vbo(device);
    part.setInto(vbo);
    const auto box = contents<displayServer::InterleavedVertex>(vbo.boxVertexBuffer.get());
    // Eight corners follow, and the box indices are the 36 of kBoxIndices (twelve triangles),
    // always 16-bit.
    ASSERT_EQ(box.size(), 8u);
    EXPECT_EQ(box[0].x, 1.0f);
    EXPECT_EQ(box[0].y, 1.0f);
    EXPECT_EQ(box[0].z, 0.0f);
    EXPECT_EQ(box[6].z, -1.0f);
    EXPECT_EQ(
        contents<std::uint16_t>(vbo.boxIndexBuffer.get()),
        std::vector<std::uint16_t>(displayServer::kBoxIndices, displayServer::kBoxIndices + 36));
    EXPECT_EQ(vbo.boxIndexBuffer->format(), gfx::D3DFMT_INDEX16);
}

TEST_F(VboTest, EdgesOfEachFeatureAndTheirColouredPoints) {
    // Two triangles sharing the edge 1-2, one per feature: each feature
    // keeps it.
    Part part;
    part.mesh.addVertex(0, 0, 0);
    part.mesh.addVertex(1, 0, 0);
    part.mesh.addVertex(0, 1, 0);
    part.mesh.addVertex(1, 1, 0);
    part.mesh.addTriangle(0, 1, 2);
    part.mesh.addTriangle(2, 1, 3);
    part.features = {3, 3};
    VBO vbo(device);
    part.setInto(vbo);
    // The shared edge 1-2 is kept once per feature, giving 3 + 3 = 6 edges. Each is written lower
    // vertex first, in triangle order.
    EXPECT_EQ(vbo.edgeCount, 6u);
    EXPECT_EQ(contents<std::uint16_t>(vbo.edgeIndexBuffer.get()),
              (std::vector<std::uint16_t>{0, 1, 0, 2, 1, 2, 1, 2, 1, 3, 2, 3}));
    // first holds each feature's starting index offset, and minVertex holds its lowest vertex.
    EXPECT_EQ(vbo.features.first, (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(vbo.features.minVertex, (std::vector<std::uint32_t>{0, 1}));
    // Two points per edge. Point 11 is the far end of edge 2-3, which is vertex 3 at (1, 1), and
    // its colour comes from its place in the list.
    ASSERT_EQ(vbo.points.size(), 12u);
    EXPECT_EQ(vbo.points[11].x, 1.0f);
    EXPECT_EQ(vbo.points[11].y, 1.0f);
    EXPECT_EQ(vbo.points[11].color, displayServer::pointColour(11));
}

TEST_F(VboTest, APartWithoutTrianglesOrFeaturesGetsNoIndexBuffers) {
    Mesh mesh = korvala::test::singleTriangle();
    VBO vbo(device);
    // Null indices with a count of zero and no features.
    vbo.setData(mesh.positions.data(), mesh.normals.data(), nullptr, nullptr, 3, 0, nullptr, 0,
                1.0);
    EXPECT_TRUE(vbo.vertexBuffer);
    EXPECT_TRUE(vbo.boxIndexBuffer);
    EXPECT_FALSE(vbo.indexBuffers[0]);
    EXPECT_FALSE(vbo.edgeIndexBuffer);
    // The last level reports no indices.
    EXPECT_EQ(vbo.levelIndexCount[3], 0u);
    EXPECT_TRUE(vbo.points.empty());
}

TEST_F(VboTest, UsageAndPoolFollowCapsAndTheActiveFlag) {
    device.caps().DevCaps = 0;  // no hardware transform and lighting
    VBO vbo(device);
    vbo.active = false;
    wholePart(korvala::test::singleTriangle()).setInto(vbo);
    // Recorded arguments are doubles; slot 1 is the usage and slot 3 the pool.
    for (const auto& call : device.callsNamed("createVertexBuffer")) {
        EXPECT_EQ(call.args[1], double(gfx::D3DUSAGE_SOFTWAREPROCESSING));
        EXPECT_EQ(call.args[3], double(gfx::D3DPOOL_SYSTEMMEM));
    }
    for (const auto& call : device.callsNamed("createIndexBuffer")) {
        EXPECT_EQ(call.args[1], double(gfx::D3DUSAGE_SOFTWAREPROCESSING));
        EXPECT_EQ(call.args[3], double(gfx::D3DPOOL_SYSTEMMEM));
    }
    EXPECT_EQ(device.countOf("createIndexBuffer"), 3u);  // box, level 1, edges
}

// --- Coarse mesh ---------------------------------------------------------------

TEST_F(VboTest, CoarseMeshOnlyForSmallPartsThatAreNotTinyInTheModel) {
    // 200 triangles, no levels: the full list; its box diagonal is sqrt(2).
    Part small = wholePart(korvala::test::plate(10, 10));
    small.sizeValue = 1000.0;  // model 1,000 units: the part is 1/700 of it
    VBO a(device);
    small.setInto(a);
    // Without levels the coarse mesh copies all 200 triangles and all 11 by 11 plate vertices.
    EXPECT_EQ(a.coarseMesh.triangleCount, 200u);
    EXPECT_EQ(a.coarseMesh.positionCount, 121u);

    small.sizeValue = 2000.0;  // now below a thousandth of the model
    VBO b(device);
    small.setInto(b);
    EXPECT_TRUE(b.coarseMesh.empty());

    // 2,400 triangles: level 3 has 720, and the coarse mesh is made of it.
    Part medium = wholePart(korvala::test::plate(40, 30));
    VBO c(device);
    medium.setInto(c);
    ASSERT_TRUE(c.hasSimplifiedLevels);
    // With levels the coarse mesh is taken from simplifiedTriangleCount[1].
    EXPECT_EQ(c.coarseMesh.triangleCount, c.simplifiedTriangleCount[1]);

    // 4,000 triangles: level 3 keeps at least 800.
    Part large = wholePart(korvala::test::plate(50, 40));
    VBO d(device);
    large.setInto(d);
    EXPECT_GE(d.simplifiedTriangleCount[1], 800u);
    // So a level of 720 triangles is small enough, but one of 800 or more is not.
    EXPECT_TRUE(d.coarseMesh.empty());
}

// --- Failures ------------------------------------------------------------------

TEST_F(VboTest, RejectsMissingVerticesIndicesOutOfRangeAndOversizedCounts) {
    Mesh mesh = korvala::test::singleTriangle();
    VBO vbo(device);
    // Null normals are an invalid argument.
    EXPECT_THROW(vbo.setData(mesh.positions.data(), nullptr, nullptr, mesh.indices.data(), 3, 3,
                             nullptr, 0, 1),
                 std::invalid_argument);
    // Index 3 with only three vertices is out of range.
    mesh.indices[2] = 3;
    try {
        vbo.setData(mesh.positions.data(), mesh.normals.data(), nullptr, mesh.indices.data(), 3, 3,
                    nullptr, 0, 1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), displayServer::kIndexOutOfRangeText);
    }
    // Counts whose buffers would not fit 32-bit byte sizes are refused
    // before anything is read.
    mesh.indices[2] = 2;
    // 0x08000000 vertices at 32 bytes, and 0x40000000 indices at 4 bytes, each come to 2^32 bytes.
    EXPECT_THROW(vbo.setData(mesh.positions.data(), mesh.normals.data(), nullptr,
                             mesh.indices.data(), 0x08000000, 3, nullptr, 0, 1),
                 std::length_error);
    EXPECT_THROW(vbo.setData(mesh.positions.data(), mesh.normals.data(), nullptr,
                             mesh.indices.data(), 3, 0x40000000, nullptr, 0, 1),
                 std::length_error);
    // None of the four rejected calls allocated anything.
    EXPECT_EQ(device.allocationCount(), 0u);
}

struct FailureCase {
    const char* name;
    // Builds a fresh part for each run.
    Part (*make)();
    gfx::DWORD maxVertexIndex;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AllocationFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AllocationFailure, AtEveryAllocationReleasesEverythingAndThrowsTheText) {
    const Part part = GetParam().make();
    std::uint64_t allocations = 0;
    {
        gfx::RecordingDevice device;
        device.caps().MaxVertexIndex = GetParam().maxVertexIndex;
        VBO vbo(device);
        part.setInto(vbo);
        // A clean run counts the allocations so each one can be failed in turn.
        allocations = device.allocationCount();
    }
    ASSERT_GT(allocations, 3u);
    for (unsigned n = 1; n <= allocations; ++n) {
        gfx::RecordingDevice device;
        device.caps().MaxVertexIndex = GetParam().maxVertexIndex;
        // Only the nth allocation fails, with E_OUTOFMEMORY.
        device.failAllocation(n, korvala::platform::E_OUTOFMEMORY);
        const std::uint64_t before = displayServer::videoMemoryUsed();
        VBO vbo(device);
        try {
            part.setInto(vbo);
            ADD_FAILURE() << "allocation " << n << ": no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // rfind from position 0 checks that the text starts with kAllocationErrorText; the
            // text must also name the failing code.
            EXPECT_EQ(text.rfind(displayServer::kAllocationErrorText, 0), 0u) << text;
            EXPECT_NE(text.find("E_OUTOFMEMORY"), std::string::npos) << text;
        }
        // Whichever allocation failed, every buffer is released, the memory counter returns to its
        // starting value, and the set is left empty with no levels.
        EXPECT_EQ(device.liveResourceCount(), 0u) << "allocation " << n;
        EXPECT_EQ(displayServer::videoMemoryUsed(), before) << "allocation " << n;
        EXPECT_EQ(vbo.virtualPartCount(), 0u);
        EXPECT_EQ(vbo.indexCount, 0u);
        EXPECT_EQ(vbo.edgeCount, 0u);
        EXPECT_TRUE(vbo.points.empty());
        EXPECT_FALSE(vbo.hasSimplifiedLevels);
    }
}

Part featuresOfSpans() {
    Part p;
    std::uint32_t base = 0;
    for (std::uint32_t span : {30000u, 30000u, 30000u}) {
        const std::size_t before = p.mesh.indices.size();
        // One triangle per feature, through its first, middle and last vertex, so each feature
        // spans 30,000 vertices. The 90,000 in all force a split on a device that stops at 0xFFFF.
        p.mesh.addTriangle(base, base + span / 2, base + span - 1);
        p.features.push_back(static_cast<std::uint32_t>(p.mesh.indices.size() - before));
        base += span;
    }
    for (std::uint32_t v = 0; v < base; ++v)
        p.mesh.addVertex(float(v), 0, float(v % 3));
    return p;
}

// One case goes through the levels-of-detail allocations, the other through the virtual part
// allocations.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationFailure,
    testing::Values(FailureCase{"with_levels",
                                [] { return wholePart(korvala::test::sphere(48, 24)); }, 0xFFFFFF},
                    FailureCase{"split", featuresOfSpans, 0xFFFF}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(VboTest, VideoMemoryCounterAddsEveryBufferAndGivesItBack) {
    const std::uint64_t before = displayServer::videoMemoryUsed();
    {
        VBO vbo(device);
        Part part = wholePart(korvala::test::sphere(48, 24));
        part.setInto(vbo);
        // The box is 8 vertices at 32 bytes (256) plus 36 16-bit indices (72), and each edge is
        // two 16-bit indices. Each distinct level buffer adds 2 bytes per index, and a shared
        // buffer is counted once.
        std::uint64_t expected = vbo.vertexCount * 32 + 256 + 72 + vbo.edgeCount * 4;
        for (int level = 0; level < 4; ++level)
            if (level == 0 || vbo.indexBuffers[level] != vbo.indexBuffers[0])
                expected += vbo.levelIndexCount[level] * 2;
        EXPECT_EQ(displayServer::videoMemoryUsed() - before, expected);
        // Releasing returns every byte, and setting data again on the same set charges the same
        // amount.
        vbo.releaseBuffers();
        EXPECT_EQ(displayServer::videoMemoryUsed(), before);
        part.setInto(vbo);
        EXPECT_EQ(displayServer::videoMemoryUsed() - before, expected);
    }
    // Destroying the set also gives the memory back and leaves no live resources.
    EXPECT_EQ(displayServer::videoMemoryUsed(), before);
    EXPECT_EQ(device.liveResourceCount(), 0u);
}

TEST(VboRandom, ArbitraryTessellationsGiveBuffersThatIndexTheirOwnVertices) {
    // Index lists with repeated corners and stray indices, feature counts
    // that are zero, incomplete or run past the end, on devices that can
    // and cannot index every vertex.
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        gfx::RecordingDevice device;
        // Odd rounds use a 16-bit device, and every third round has 70,000 vertices, more than a
        // 16-bit count allows.
        device.caps().MaxVertexIndex = round % 2 ? 0xFFFF : 0xFFFFFF;
        const std::uint32_t vertices = round % 3 == 0 ? 70000 : 1 + rng() % 3000;
        std::uniform_int_distribution<std::uint32_t> vertex(0, vertices - 1);
        std::vector<float> positions(vertices * 3), normals(vertices * 3, 0.0f);
        std::uniform_real_distribution<float> coordinate(-5, 5);
        for (auto& p : positions)
            p = coordinate(rng) * (rng() % 4 == 0 ? 0.0f : 1.0f);
        std::vector<std::uint32_t> indices(rng() % 6000);
        const std::uint32_t window = 1 + rng() % vertices;
        for (auto& i : indices)
            i = std::min(vertices - 1, vertex(rng) % window + (rng() % 8 == 0 ? vertex(rng) : 0));
        std::vector<std::uint32_t> features(rng() % 12);
        // Up to 11 features of up to 899 indices each, whose sum need not match the index count.
        for (auto& f : features)
            f = rng() % 900;

        VBO vbo(device);
        vbo.setData(positions.data(), normals.data(), nullptr, indices.data(), vertices,
                    static_cast<std::uint32_t>(indices.size()), features.data(),
                    static_cast<std::uint32_t>(features.size()), 1.0);

        auto checkSet = [&](const VBO& set, std::uint32_t vertexCount) {
            for (int level = 0; level < 4; ++level) {
                auto* buffer = set.indexBuffers[level].get();
                if (!buffer)
                    continue;
                std::vector<std::uint32_t> values;
                if (buffer->format() == gfx::D3DFMT_INDEX16) {
                    for (auto v : contents<std::uint16_t>(buffer))
                        values.push_back(v);
                } else {
                    values = contents<std::uint32_t>(buffer);
                }
                ASSERT_LE(set.levelIndexCount[level], values.size()) << "round " << round;
                // Only the first levelIndexCount values are checked, and each must be below the
                // set's vertex count.
                for (std::uint32_t i = 0; i < set.levelIndexCount[level]; ++i)
                    ASSERT_LT(values[i], vertexCount) << "round " << round << " level " << level;
            }
            ASSERT_EQ(set.points.size(), set.edgeCount * 2u);
            for (const auto& point : set.points)
                ASSERT_LE(std::abs(point.x), 5.0f);
        };
        if (vbo.virtualPartCount() == 0) {
            checkSet(vbo, vertices);
        } else {
            for (auto* d : vbo.virtualPartList()) {
                const auto& part = static_cast<Rendering::GeometryPart*>(d)->vbo;
                // Each virtual part has at most 65,536 vertices and is checked against its own
                // count.
                ASSERT_LE(part.vertexCount, 0x10000u);
                checkSet(part, part.vertexCount);
            }
        }
    }
}

TEST_F(VboTest, SettingDataTwiceReplacesTheBuffers) {
    VBO vbo(device);
    wholePart(korvala::test::sphere(48, 24)).setInto(vbo);
    wholePart(korvala::test::singleTriangle()).setInto(vbo);
    // The second call replaces everything: a single triangle has no levels, and its three edges
    // give six points.
    EXPECT_EQ(vbo.vertexCount, 3u);
    EXPECT_FALSE(vbo.hasSimplifiedLevels);
    EXPECT_EQ(vbo.points.size(), 6u);
    EXPECT_EQ(device.liveResourceCount(),
              5u);  // vertices, box vertices and indices, level 1, edges
}

}  // namespace
