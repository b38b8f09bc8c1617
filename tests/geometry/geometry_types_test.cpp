/*
 * Checks the vertex helpers. interleaveVertices packs separate position, normal and optional
 * texture-coordinate arrays into InterleavedVertex records. computeBounds derives min, max,
 * extent, eight corners and the diagonal length. boxVertices and kBoxIndices turn those bounds
 * into an eight-corner box of twelve triangles.
 */
#include "rendering/geometry/geometry_types.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using displayServer::InterleavedVertex;

TEST(InterleavedVertices, WithoutTextureCoordinatesGetZero) {
    const float positions[] = {1, 2, 3, 4, 5, 6};
    const float normals[] = {0, 0, 1, 0, 1, 0};
    InterleavedVertex out[2];
    // Stale values show that a null texture-coordinate array writes zeros rather than leaving
    // whatever was there.
    out[1].u = out[1].v = 9;
    displayServer::interleaveVertices(positions, normals, nullptr, 2, out);
    EXPECT_EQ(out[1].x, 4);
    EXPECT_EQ(out[1].z, 6);
    EXPECT_EQ(out[1].ny, 1);
    EXPECT_EQ(out[1].u, 0);
    EXPECT_EQ(out[1].v, 0);

    const float uv[] = {0.25f, 0.5f, 0.75f, 1};
    displayServer::interleaveVertices(positions, normals, uv, 2, out);
    EXPECT_EQ(out[1].u, 0.75f);
    EXPECT_EQ(out[1].v, 1);
}

TEST(PartBounds, CornersInKernelOrderAndDiagonal) {
    // Min is (-1, -2, 0) and max is (1, 2, 5), so the extent is (2, 4, 5).
    const float positions[] = {1, -2, 3, -1, 2, 0, 0, 0, 5};
    const auto b = displayServer::computeBounds(positions, 3);
    EXPECT_EQ(b.min[0], -1);
    EXPECT_EQ(b.max[2], 5);
    EXPECT_EQ(b.extent[1], 4);
    // The top face (z = max) comes first, then the bottom. Each face runs (max x, max y), (min x,
    // max y), (min x, min y), (max x, min y).
    const double expected[8][3] = {{1, 2, 5}, {-1, 2, 5}, {-1, -2, 5}, {1, -2, 5},
                                   {1, 2, 0}, {-1, 2, 0}, {-1, -2, 0}, {1, -2, 0}};
    for (int c = 0; c < 8; ++c)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(b.corners[c][a], expected[c][a]) << c << "," << a;
    // The diagonal of the (2, 4, 5) extent is sqrt(45).
    EXPECT_DOUBLE_EQ(b.sizeValue, std::sqrt(4.0 + 16.0 + 25.0));
}

TEST(BoxMesh, NormalsPointAwayFromTheCentre) {
    const float positions[] = {0, 0, 0, 2, 4, 6};
    const auto b = displayServer::computeBounds(positions, 2);
    InterleavedVertex box[8];
    displayServer::boxVertices(b, box);
    for (const auto& v : box) {
        // Each normal component is about 0.577, that is 1/√3, in size. Its sign points from the
        // box centre (1, 2, 3) towards the corner's side.
        EXPECT_NEAR(std::abs(v.nx), 0.577f, 1e-6f);
        EXPECT_GT(v.nx * (v.x - 1.0f), 0);
        EXPECT_GT(v.ny * (v.y - 2.0f), 0);
        EXPECT_GT(v.nz * (v.z - 3.0f), 0);
        EXPECT_EQ(v.u, 0);
        EXPECT_EQ(v.v, 0);
    }
    // Under that corner order, corner 6 is (min, min, min) and corner 0 is (max, max, max).
    EXPECT_EQ(box[6].x, 0);
    EXPECT_EQ(box[0].z, 6);
}

TEST(BoxMesh, TrianglesFaceOutwardsAndCoverEveryCorner) {
    // With the box's corner order, every listed triangle is wound the same
    // way relative to its outward direction.
    const float positions[] = {-1, -1, -1, 1, 1, 1};
    InterleavedVertex box[8];
    displayServer::boxVertices(displayServer::computeBounds(positions, 2), box);
    // The box is centred on the origin, so each triangle's centroid points outward. The sign of
    // its dot product with the face normal gives the winding, and all twelve triangles must match
    // triangle 0.
    int sign = 0;
    int used[8] = {};
    for (int t = 0; t < 12; ++t) {
        const auto& a = box[displayServer::kBoxIndices[t * 3]];
        const auto& b = box[displayServer::kBoxIndices[t * 3 + 1]];
        const auto& c = box[displayServer::kBoxIndices[t * 3 + 2]];
        for (int k = 0; k < 3; ++k)
            ++used[displayServer::kBoxIndices[t * 3 + k]];
        const float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        const float e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        const float centre[3] = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                 (a.z + b.z + c.z) / 3};
        const float outward = n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2];
        const int s = outward > 0 ? 1 : -1;
        if (t == 0)
            sign = s;
        EXPECT_EQ(s, sign) << "triangle " << t;
    }
    for (int c = 0; c < 8; ++c)
        EXPECT_GT(used[c], 0) << c;
}

}  // namespace
