/*
 * Exercises splitInto16BitGroups, which takes a part's vertices, indices and per-feature index
 * counts and hands back groups through a callback, returning a count that the tests read as
 * features left out. Part builds fans that write each vertex's own number into x, normal z and
 * texture u, so any vertex in a group shows which part vertex it came from. split copies every
 * callback group into owned vectors. expectSameTriangles then compares the groups, in order,
 * against the part's own index list. The cases cover grouping, a feature that is too large, one of
 * exactly 65,536 vertices, and stray or empty feature entries.
 */
#include "rendering/geometry/part_split.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/error_info.h"
#include "platform/log.h"

namespace {

using displayServer::SplitGroup;
using displayServer::SplitInput;

// A part whose features each span a given number of vertices: a fan of
// triangles over its own consecutive range, first and last vertex included.
struct Part {
    std::vector<float> positions, normals, texture;
    std::vector<std::uint32_t> indices, featureCounts;

    // For each span s at base b the loop adds triangles (b, v, v+1) for v = b+1, b+3, and so on,
    // then a closing triangle (b, b+s-2, b+s-1) that always uses the last vertex. For s = 10 at b
    // = 0 this gives (0,1,2), (0,3,4), (0,5,6), (0,7,8) and (0,8,9): 15 indices, and the feature
    // touches exactly vertices 0 to 9.
    explicit Part(const std::vector<std::uint32_t>& spans, bool textured = false) {
        std::uint32_t base = 0;
        for (std::uint32_t span : spans) {
            const std::size_t before = indices.size();
            for (std::uint32_t v = base + 1; v + 1 < base + span; v += 2)
                indices.insert(indices.end(), {base, v, v + 1});
            indices.insert(indices.end(), {base, base + span - 2, base + span - 1});
            // The count is the number of indices this span added, so the feature counts sum to
            // indices.size().
            featureCounts.push_back(static_cast<std::uint32_t>(indices.size() - before));
            base += span;
        }
        for (std::uint32_t v = 0; v < base; ++v) {
            // Vertex v carries v as its x, its normal z and its texture u, which is how the checks
            // identify it after remapping.
            positions.insert(positions.end(), {static_cast<float>(v), 1, 2});
            normals.insert(normals.end(), {0, 0, static_cast<float>(v)});
            if (textured)
                texture.insert(texture.end(), {static_cast<float>(v), -1});
        }
    }
    // Texture goes in as null when the part was built without it, and the vertex count is the
    // number of position floats divided by three.
    SplitInput input() const {
        return SplitInput{
            positions.data(),     normals.data(),      texture.empty() ? nullptr : texture.data(),
            positions.size() / 3, indices.data(),      indices.size(),
            featureCounts.data(), featureCounts.size()};
    }
};

// Owned copy of one callback group, sized by its vertexCount; texture stays empty when the group
// had no coordinates.
struct Group {
    std::uint32_t vertexCount;
    std::vector<float> positions, normals, texture;
    std::vector<std::uint16_t> indices;
};

std::vector<Group> split(const SplitInput& input, std::size_t* leftOut = nullptr) {
    std::vector<Group> groups;
    // The callback copies three floats per vertex for positions and normals and two for texture,
    // so the groups can be read after the split returns.
    const std::size_t n = displayServer::splitInto16BitGroups(input, [&](const SplitGroup& g) {
        Group copy{
            g.vertexCount, std::vector<float>(g.positions, g.positions + g.vertexCount * 3),
            std::vector<float>(g.normals, g.normals + g.vertexCount * 3),
            g.textureCoordinates
                ? std::vector<float>(g.textureCoordinates, g.textureCoordinates + g.vertexCount * 2)
                : std::vector<float>{},
            std::vector<std::uint16_t>(g.indices, g.indices + g.indexCount)};
        groups.push_back(std::move(copy));
    });
    // The returned count is written only when the caller passes somewhere to put it.
    if (leftOut)
        *leftOut = n;
    return groups;
}

// Every group index must name the vertex the part's index named.
void expectSameTriangles(const Part& part, const std::vector<Group>& groups) {
    // Each index becomes the (x, normal z) pair of its vertex, which is the part vertex number
    // twice. Equal sequences therefore mean the groups keep the part's triangles, their order and
    // the mapping back to the original vertices.
    std::vector<float> fromGroups, fromPart;
    for (const auto& g : groups)
        for (auto i : g.indices) {
            // A group index must stay below that group's own vertex count.
            ASSERT_LT(i, g.vertexCount);
            fromGroups.push_back(g.positions[i * 3]);
            fromGroups.push_back(g.normals[i * 3 + 2]);
        }
    for (auto i : part.indices) {
        fromPart.push_back(part.positions[i * 3]);
        fromPart.push_back(part.normals[i * 3 + 2]);
    }
    EXPECT_EQ(fromGroups, fromPart);
}

TEST(PartSplit, FeaturesOf6000And6000And3000VerticesMakeGroupsOf6000And9000) {
    const Part part({6000, 6000, 3000}, true);
    const auto groups = split(part.input());
    // The two groups are expected to be feature 0 alone and features 1 and 2 together (6,000 +
    // 3,000), even though 12,000 vertices would also fit in 16 bits.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].vertexCount, 6000u);
    EXPECT_EQ(groups[1].vertexCount, 9000u);
    EXPECT_EQ(groups[0].indices.size(), part.featureCounts[0]);
    EXPECT_EQ(groups[1].indices.size(), part.featureCounts[1] + part.featureCounts[2]);
    // Group 1's last vertex, 8,999, is part vertex 6,000 + 8,999 = 14,999, so its u must read
    // 14,999.
    expectSameTriangles(part, groups);
    // Texture coordinates travel with their vertices.
    EXPECT_EQ(groups[1].texture[2 * 8999], 14999.0f);
}

TEST(PartSplit, AFeatureSpanningMoreThan65536VerticesIsLeftOutWithTheMessage) {
    const Part part({100, 70000, 200});
    std::vector<std::string> lines;
    // The trace sink is swapped for one that collects lines, and it is restored right after the
    // split so only the split's messages are kept. Error info is cleared first so the later check
    // sees what this call set.
    auto old = korvala::platform::setTraceSink([&](std::string_view l) { lines.emplace_back(l); });
    korvala::platform::clearErrorInfo();
    std::size_t leftOut = 0;
    const auto groups = split(part.input(), &leftOut);
    korvala::platform::setTraceSink(old);

    // Only the 70,000-vertex feature exceeds 65,536 vertices, so exactly one feature is left out.
    EXPECT_EQ(leftOut, 1u);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "|Nimbrel: No feature information available to build 16-bit geometries."}));
    EXPECT_EQ(korvala::platform::errorInfo(),
              "No feature information available to build 16-bit geometries.");
    // The other two features are still there, in one group.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].vertexCount, 300u);
    // The part was built without texture, so the group carries none.
    EXPECT_TRUE(groups[0].texture.empty());
    std::vector<float> expected;
    for (std::size_t f : {0u, 2u}) {
        // Feature 2's indices start after those of features 0 and 1, and the expected x values are
        // the vertex numbers of features 0 and 2 in order.
        const std::size_t first = f == 0 ? 0 : part.featureCounts[0] + part.featureCounts[1];
        for (std::size_t i = first; i < first + part.featureCounts[f]; ++i)
            expected.push_back(part.positions[part.indices[i] * 3]);
    }
    std::vector<float> actual;
    for (auto i : groups[0].indices)
        actual.push_back(groups[0].positions[i * 3]);
    EXPECT_EQ(actual, expected);
}

TEST(PartSplit, AFeatureOfExactly65536VerticesFitsAGroupOfItsOwn) {
    // A 65,536-vertex feature uses indices 0 to 65,535, which still fit in 16 bits. So nothing is
    // left out, and the large feature gets its own group between the two small ones.
    const Part part({10, 65536, 10});
    std::size_t leftOut = 0;
    const auto groups = split(part.input(), &leftOut);
    EXPECT_EQ(leftOut, 0u);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].vertexCount, 65536u);
    expectSameTriangles(part, groups);
}

TEST(PartSplit, IncompleteTrianglesAndEmptyFeaturesAreSkipped) {
    // Feature 0 ends with two stray indices; without dropping them every
    // later triangle of the group would be shifted.
    Part part({10, 10});
    // Two stray indices go right after feature 0's triangles and its count grows to cover them. An
    // empty feature is then inserted at position 1, so the counts still sum to the index total.
    part.indices.insert(part.indices.begin() + part.featureCounts[0], {3, 4});
    part.featureCounts[0] += 2;
    part.featureCounts.insert(part.featureCounts.begin() + 1, 0);
    const auto groups = split(part.input());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].indices.size() % 3, 0u);
    Part clean({10, 10});
    expectSameTriangles(clean, groups);
}

}  // namespace
