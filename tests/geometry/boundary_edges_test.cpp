/*
 * Checks buildBoundaryEdges, which splits an index list into features using per-feature counts.
 * Within each feature it emits every edge used by exactly one triangle, as a vertex pair with the
 * smaller index first, in ascending pair order. An edge shared by two features therefore appears
 * once for each, and counts that run past the end of the list are cut short. The same call fills
 * FeatureRanges with each feature's index range and lowest vertex, and its 16-bit and 32-bit index
 * forms must agree. Edge lists are then turned into points whose colour encodes their running
 * ordinal, the same way the picking pass encodes face identifiers.
 */
#include "rendering/geometry/boundary_edges.h"
#include "rendering/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace {

using displayServer::FeatureRanges;

struct EdgeCase {
    const char* name;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> featureCounts;
    std::vector<std::uint32_t> expectedEdges;  // pairs, in emission order
};

// Lets gtest name a failing case by its name instead of dumping the vectors.
void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class BoundaryEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(BoundaryEdges, Of) {
    const EdgeCase& c = GetParam();
    FeatureRanges ranges;
    std::vector<std::uint32_t> edges32;
    displayServer::buildBoundaryEdges(c.indices.data(), c.indices.size(), c.featureCounts.data(),
                                      c.featureCounts.size(), ranges, edges32);
    EXPECT_EQ(edges32, c.expectedEdges);

    // The 16-bit variant finds the same edges.
    if (std::any_of(c.indices.begin(), c.indices.end(), [](std::uint32_t i) { return i > 0xFFFF; }))
        return;
    std::vector<std::uint16_t> indices16(c.indices.begin(), c.indices.end());
    std::vector<std::uint16_t> edges16;
    // The same ranges object is passed again, and only the edges are compared.
    displayServer::buildBoundaryEdges(indices16.data(), indices16.size(), c.featureCounts.data(),
                                      c.featureCounts.size(), ranges, edges16);
    EXPECT_EQ(std::vector<std::uint32_t>(edges16.begin(), edges16.end()), c.expectedEdges);
}

// In two_triangles_sharing_an_edge the pair 1-2 is used twice and drops out. With counts {3, 3}
// the triangles are separate features, so 1-2 is emitted for each. In wide_feature the shared pair
// 0-65536 drops out, leaving four sorted pairs. In counts_past_the_end the 300 shrinks to the
// three indices left, and the 9 gets none.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundaryEdges,
    testing::Values(
        EdgeCase{"one_triangle", {2, 0, 1}, {3}, {0, 1, 0, 2, 1, 2}},
        EdgeCase{
            "two_triangles_sharing_an_edge", {0, 1, 2, 2, 1, 3}, {6}, {0, 1, 0, 2, 1, 3, 2, 3}},
        EdgeCase{"edge_shared_by_two_features",
                 {0, 1, 2, 2, 1, 3},
                 {3, 3},
                 {0, 1, 0, 2, 1, 2, 1, 2, 1, 3, 2, 3}},
        EdgeCase{"incomplete_triangle_ignored", {0, 1, 2, 5, 6}, {5}, {0, 1, 0, 2, 1, 2}},
        EdgeCase{"empty_feature_in_between",
                 {0, 1, 2, 3, 4, 5},
                 {3, 0, 3},
                 {0, 1, 0, 2, 1, 2, 3, 4, 3, 5, 4, 5}},
        EdgeCase{"closed_tetrahedron_has_none", {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0}, {12}, {}},
        EdgeCase{"no_features", {0, 1, 2}, {}, {}},
        // Vertices further apart than 16 bits can say relative to each other.
        EdgeCase{"wide_feature",
                 {70000, 0, 65536, 65536, 0, 3},
                 {6},
                 {0, 3, 0, 70000, 3, 65536, 65536, 70000}},
        // Counts that claim more indices than there are stop at the end of the list.
        EdgeCase{"counts_past_the_end",
                 {0, 1, 2, 3, 4, 5},
                 {3, 300, 9},
                 {0, 1, 0, 2, 1, 2, 3, 4, 3, 5, 4, 5}}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

TEST(BoundaryEdges, AgreeWithCountingEveryEdgeInAMap) {
    // Random triangles over few vertices (many shared edges, long runs per
    // vertex) and over a sparse range, in several features.
    std::mt19937 rng(7);
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> counts;
    // Spreads of 5 and 40 make most edges shared, while 1000000 makes almost none shared, and each
    // feature gets 600 indices. Picks can repeat, so degenerate triangles and self-pairs occur,
    // and the map counts them like any other edge.
    for (std::uint32_t spread : {5u, 40u, 1000000u, 300u}) {
        std::uniform_int_distribution<std::uint32_t> pick(1000, 1000 + spread);
        const std::size_t before = indices.size();
        for (int t = 0; t < 200; ++t) {
            std::uint32_t a = pick(rng), b = pick(rng), c = pick(rng);
            indices.insert(indices.end(), {a, b, c});
        }
        counts.push_back(static_cast<std::uint32_t>(indices.size() - before));
    }
    std::vector<std::uint32_t> expected;
    std::size_t start = 0;
    for (std::uint32_t count : counts) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> seen;
        for (std::size_t t = start; t < start + count; t += 3)
            for (int k = 0; k < 3; ++k) {
                const auto a = indices[t + k], b = indices[t + (k + 1) % 3];
                // Keying on (min, max) merges both directions of an edge.
                ++seen[{std::min(a, b), std::max(a, b)}];
            }
        // std::map iterates pairs in ascending order, which is the emission order expected from
        // buildBoundaryEdges.
        for (const auto& [edge, n] : seen)
            if (n == 1)
                expected.insert(expected.end(), {edge.first, edge.second});
        start += count;
    }
    FeatureRanges ranges;
    std::vector<std::uint32_t> edges;
    displayServer::buildBoundaryEdges(indices.data(), indices.size(), counts.data(), counts.size(),
                                      ranges, edges);
    EXPECT_EQ(edges, expected);
}

TEST(BoundaryEdges, RecordsFeatureRanges) {
    const std::vector<std::uint32_t> indices = {7, 8, 9, 4, 5, 6, 3, 9, 8, 1};
    // The counts {3, 6, 0, 100} over 10 indices give features [0, 3), [3, 9), an empty [9, 9) and
    // [9, 10), cut short. Their lowest vertices are 7, then 3, then 0 for the empty feature, then
    // 1.
    const std::vector<std::uint32_t> counts = {3, 6, 0, 100};
    FeatureRanges ranges;
    std::vector<std::uint32_t> edges;
    displayServer::buildBoundaryEdges(indices.data(), indices.size(), counts.data(), counts.size(),
                                      ranges, edges);
    EXPECT_EQ(ranges.first, (std::vector<std::uint32_t>{0, 3, 9, 9}));
    EXPECT_EQ(ranges.end, (std::vector<std::uint32_t>{3, 9, 9, 10}));
    EXPECT_EQ(ranges.minVertex, (std::vector<std::uint32_t>{7, 3, 0, 1}));
}

TEST(EdgePoints, CarryPositionAndOrdinalColour) {
    const std::vector<float> positions = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    // Each index in the edge list becomes one point at that vertex's three floats. Vertex 1 is (1,
    // 2, 3), vertex 2 is (4, 5, 6) and vertex 0 is the origin.
    const std::vector<std::uint16_t> edges = {1, 2, 0, 1};
    std::vector<displayServer::EdgePoint> points;
    displayServer::appendEdgePoints(edges, positions.data(), points);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].x, 1.0f);
    EXPECT_EQ(points[1].z, 6.0f);
    EXPECT_EQ(points[2].y, 0.0f);
    // The colour comes from the point's position in the output, which is 3 here.
    EXPECT_EQ(points[3].color, displayServer::pointColour(3));
    // Appending continues the numbering.
    displayServer::appendEdgePoints(edges, positions.data(), points);
    // After a second append the last of the 8 points has ordinal 7, rather than the numbering
    // restarting.
    EXPECT_EQ(points[7].color, displayServer::pointColour(7));
}

TEST(EdgePoints, ColourHoldsTheOrdinalRedFirst) {
    // D3DCOLOR is 0xAARRGGBB: red takes the lowest byte of the ordinal.
    EXPECT_EQ(displayServer::pointColour(0x010203), 0x00030201u);
    EXPECT_EQ(displayServer::pointColour(0), 0u);
    EXPECT_EQ(displayServer::pointColour(0xFF), 0x00FF0000u);
    EXPECT_EQ(displayServer::pointColour(0xFF0000), 0x000000FFu);
    // The same code as a face identifier of the picking passes.
    EXPECT_EQ(displayServer::pointColour(0x123456),
              Rendering::ColorBufferPass::identifierColor(0x123456));
}

}  // namespace
