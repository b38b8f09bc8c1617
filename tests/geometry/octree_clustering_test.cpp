#include "rendering/geometry/octree_clustering.h"

#include <gtest/gtest.h>

#include "tests/geometry/mesh_shapes.h"

namespace {

using displayServer::LodLevels;
using displayServer::OctreeClustering;
using korvala::test::Mesh;

// Indices in range and no triangle with two equal corners.
void expectValidMesh(const std::vector<std::uint16_t>& indices, std::size_t vertexCount,
                     const std::string& what) {
    ASSERT_EQ(indices.size() % 3, 0u) << what;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const auto a = indices[t], b = indices[t + 1], c = indices[t + 2];
        ASSERT_LT(a, vertexCount) << what << " triangle " << t / 3;
        ASSERT_LT(b, vertexCount) << what << " triangle " << t / 3;
        ASSERT_LT(c, vertexCount) << what << " triangle " << t / 3;
        ASSERT_TRUE(a != b && b != c && a != c) << what << " triangle " << t / 3;
    }
}

struct ShapeCase {
    const char* name;
    Mesh (*make)();
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryLevelIsValid : public testing::TestWithParam<ShapeCase> {};

TEST_P(EveryLevelIsValid, OnShape) {
    const Mesh mesh = GetParam().make();
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    LodLevels<std::uint16_t> levels;
    displayServer::buildLevelsOfDetail(clustering, mesh.positions.data(), mesh.vertexCount(),
                                       indices.data(), indices.size(), levels);
    double ratios[3];
    displayServer::lodRatios(indices.size(), ratios);
    std::size_t previous = clustering.initialTriangleCount();
    for (int level = 0; level < 3; ++level) {
        const std::string what =
            std::string(GetParam().name) + " level " + std::to_string(level + 2);
        expectValidMesh(levels.indices[level], mesh.vertexCount(), what);
        EXPECT_EQ(levels.indices[level].size(), levels.triangleCounts[level] * 3) << what;
        EXPECT_LE(static_cast<double>(levels.triangleCounts[level]),
                  static_cast<double>(clustering.initialTriangleCount()) * ratios[level])
            << what;
        EXPECT_LE(levels.triangleCounts[level], previous) << what;
        previous = levels.triangleCounts[level];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EveryLevelIsValid,
    testing::Values(ShapeCase{"sphere", [] { return korvala::test::sphere(48, 24); }},
                    ShapeCase{"plate_with_holes", [] { return korvala::test::plateWithHoles(); }},
                    ShapeCase{"thin_sliver", [] { return korvala::test::thinSliver(); }},
                    ShapeCase{"duplicated_vertices",
                              [] {
                                  return korvala::test::withDuplicatedVertices(
                                      korvala::test::sphere(24, 12));
                              }},
                    ShapeCase{"single_triangle", [] { return korvala::test::singleTriangle(); }},
                    ShapeCase{"no_triangles", [] { return Mesh{}; }},
                    ShapeCase{"dense_lattice", [] { return korvala::test::lattice(16); }}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(OctreeClustering, SimplifiedLevelsKeepMostTrianglesOfAFineMesh) {
    // A regular mesh can be simplified close to each target; a level that
    // dropped far below it would throw detail away for nothing.
    const Mesh mesh = korvala::test::sphere(96, 48);
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    LodLevels<std::uint16_t> levels;
    displayServer::buildLevelsOfDetail(clustering, mesh.positions.data(), mesh.vertexCount(),
                                       indices.data(), indices.size(), levels);
    EXPECT_GT(levels.triangleCounts[0], clustering.initialTriangleCount() * 0.25);
    EXPECT_GT(levels.triangleCounts[2], 0u);
}

TEST(OctreeClustering, DropsTrianglesWithARepeatedCorner) {
    Mesh mesh = korvala::test::singleTriangle();
    mesh.addTriangle(0, 0, 1);
    mesh.addTriangle(2, 1, 2);
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    clustering.build(mesh.positions.data(), mesh.vertexCount(), indices.data(), indices.size());
    EXPECT_EQ(clustering.initialTriangleCount(), 1u);
    std::vector<std::uint16_t> out;
    clustering.emit(out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 1, 2}));
}

// Five vertices in the plane z = 0 over [0, 2] x [0, 2]; only v0 (0, 0) and
// v1 (0.25, 0) share an octree cell below depth 1, so they are the first
// pair to merge. Triangle 2 (v0, v1, v3) is the sliver that the merge
// removes.
struct MergeCase {
    const char* name;
    float v4y;  // moves v4 to change the area of triangle 1 (v1, v3, v4)
    double ratio;
    std::vector<std::uint16_t> expected;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class MergeOrder : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeOrder, Emits) {
    const MergeCase& c = GetParam();
    Mesh mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(0.25f, 0, 0);
    mesh.addVertex(2, 0, 0);
    mesh.addVertex(2, 2, 0);
    mesh.addVertex(0, c.v4y, 0);
    mesh.addTriangle(0, 2, 3);  // area 2
    mesh.addTriangle(1, 3, 4);  // area 1.125 with v4 at y = 1, 2 with v4 at y = 2
    mesh.addTriangle(0, 1, 3);  // area 0.25
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    clustering.build(mesh.positions.data(), mesh.vertexCount(), indices.data(), indices.size());
    clustering.reduceTo(c.ratio);
    std::vector<std::uint16_t> out;
    clustering.emit(out);
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOrder,
    testing::Values(
        // Depth first, children before a cell's own vertices, each triangle
        // where one of its corners is first met: v0 brings 0 and 2, v1 then 1.
        MergeCase{"unsimplified_in_walk_order", 1.0f, 1.0, {0, 2, 3, 0, 1, 3, 1, 3, 4}},
        // v0 owns the larger triangle and stays; v1's survivor follows v0's own.
        MergeCase{"largest_incident_triangle_wins", 1.0f, 0.67, {0, 2, 3, 0, 3, 4}},
        // Equal largest areas: the last vertex of the cell (v1) stays.
        MergeCase{"last_vertex_wins_a_tie", 2.0f, 0.67, {1, 3, 4, 1, 2, 3}},
        // No split cell left: the root collapses and nothing remains.
        MergeCase{"root_collapse_removes_everything", 1.0f, 0.0, {}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(OctreeClustering, SplitsDownToDepthEightOnly) {
    // Vertices a millionth apart would need some twenty more levels to part;
    // they stay together in one depth-8 leaf. Its parent is the first cell
    // to collapse, which removes the sliver between them.
    Mesh mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1024, 1024, 1024);
    mesh.addVertex(1000, 0, 0);
    mesh.addVertex(1000.001f, 0, 0);
    mesh.addTriangle(0, 2, 1);
    mesh.addTriangle(2, 1, 3);
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    clustering.build(mesh.positions.data(), mesh.vertexCount(), indices.data(), indices.size());
    for (unsigned d = 1; d <= 8; ++d)
        EXPECT_EQ(clustering.cellsCreatedAtDepth(d), d == 1 ? 3u : 1u) << d;
    clustering.reduceTo(0.99);
    std::vector<std::uint16_t> out;
    clustering.emit(out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 2, 1}));
}

TEST(OctreeClustering, KeepsEveryCellOfAFullDepth) {
    // 32 lattice points per axis put eight vertices into each of the 4,096
    // cells of depth 4, every one of which is split and must be collapsed in
    // its turn.
    const Mesh mesh = korvala::test::lattice(32);
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    clustering.build(mesh.positions.data(), mesh.vertexCount(), indices.data(), indices.size());
    EXPECT_EQ(clustering.cellsCreatedAtDepth(4), 4096u);
    clustering.reduceTo(0.1);
    EXPECT_GT(clustering.triangleCount(), 0u);
    EXPECT_LE(clustering.triangleCount(), clustering.initialTriangleCount() / 10);
    std::vector<std::uint16_t> out;
    clustering.emit(out);
    expectValidMesh(out, mesh.vertexCount(), "lattice");
}

TEST(OctreeClustering, EveryEmitOfALevelGivesTheWholeLevel) {
    // Emits mark what they wrote; the marks must not run out over many emits.
    const Mesh mesh = korvala::test::sphere(12, 6);
    const auto indices = mesh.indices16();
    OctreeClustering clustering;
    clustering.build(mesh.positions.data(), mesh.vertexCount(), indices.data(), indices.size());
    clustering.reduceTo(0.5);
    std::vector<std::uint16_t> first, again;
    clustering.emit(first);
    ASSERT_EQ(first.size(), clustering.triangleCount() * 3);
    for (int i = 0; i < 600; ++i) {
        clustering.emit(again);
        ASSERT_EQ(again, first) << "emit " << i;
    }
}

TEST(OctreeClustering, LevelRatios) {
    double r[3];
    displayServer::lodRatios(1002, r);
    EXPECT_EQ(r[0], 0.5);
    EXPECT_EQ(r[1], 0.3);
    EXPECT_EQ(r[2], 0.2);
    displayServer::lodRatios(10000, r);
    EXPECT_EQ(r[2], 0.2);
    displayServer::lodRatios(12000, r);
    EXPECT_DOUBLE_EQ(r[2], 2000.0 / 12000.0);
}

}  // namespace
