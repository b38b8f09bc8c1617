/*
 * Checks buildCoarseMesh, which reads float positions and 16-bit triangle indices into a
 * CoarseMesh. Equal positions are shared and renumbered by first use in triangle order, and each
 * triangle gets one unit normal. Building again into the same mesh replaces its contents.
 */
#include "rendering/geometry/coarse_mesh.h"

#include <gtest/gtest.h>

namespace {

TEST(CoarseMesh, SharesEqualPositionsInTriangleOrder) {
    // Vertices 3 and 4 repeat the positions of 2 and 1; -0 equals +0.
    const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 0, 2, 0, -0.0f, 2, 0, 2, 0, 0, 2, 2, 0};
    const std::vector<std::uint16_t> indices = {0, 1, 2, 4, 5, 3};
    displayServer::CoarseMesh mesh;
    displayServer::buildCoarseMesh(positions.data(), indices.data(), 2, mesh);
    EXPECT_EQ(mesh.triangleCount, 2u);
    EXPECT_EQ(mesh.positionCount, 4u);
    // The second triangle is v4, v5, v3. v4 equals v1 and maps to 1, v5 is new and becomes 3, and
    // v3 equals v2 because -0 == 0, so it maps to 2.
    EXPECT_EQ(mesh.indices, (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(mesh.positions, (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0}));
    EXPECT_EQ(mesh.scratch.size(), 12u);
}

TEST(CoarseMesh, NormalsAreUnitAndFollowTheWinding) {
    const std::vector<float> positions = {0, 0, 0, 3, 0, 0, 0, 0, 5};
    // The second triangle reverses the first, so its normal flips. The third repeats vertex 0, so
    // its cross product is zero and its normal is all zeros.
    const std::vector<std::uint16_t> indices = {0, 1, 2, 0, 2, 1, 0, 0, 1};
    displayServer::CoarseMesh mesh;
    displayServer::buildCoarseMesh(positions.data(), indices.data(), 3, mesh);
    // (3,0,0) x (0,0,5) = (0,-15,0)
    EXPECT_EQ(mesh.normals, (std::vector<float>{0, -1, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(CoarseMesh, RebuildingReplacesTheOldMesh) {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::uint16_t> indices = {0, 1, 2, 2, 1, 0};
    displayServer::CoarseMesh mesh;
    displayServer::buildCoarseMesh(positions.data(), indices.data(), 2, mesh);
    // Rebuilding with one triangle must shrink every array rather than append; normals hold three
    // floats per triangle.
    displayServer::buildCoarseMesh(positions.data(), indices.data(), 1, mesh);
    EXPECT_EQ(mesh.triangleCount, 1u);
    EXPECT_EQ(mesh.positionCount, 3u);
    EXPECT_EQ(mesh.indices.size(), 3u);
    EXPECT_EQ(mesh.normals.size(), 3u);
}

}  // namespace
