#pragma once
// Boundary edges of a part's features and the colour-identified end points
// that point picking draws.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rendering/drawable.h"

namespace displayServer {

// Per feature: its first index, one past its last index and the smallest
// vertex index it uses (0 for an empty feature).
struct FeatureRanges {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> end;
    std::vector<std::uint32_t> minVertex;
};

// One end point of an edge: position and identifier colour (D3DCOLOR,
// 0xAARRGGBB), as the point passes draw them.
using EdgePoint = Rendering::PointVertex;

// The colour that identifies the point at position ordinal of a point list:
// red holds bits 0-7 of the ordinal, green bits 8-15, blue bits 16-23; alpha
// 0, as the face identifiers of picking have it.
constexpr std::uint32_t pointColour(std::uint32_t ordinal) {
    return ((ordinal & 0xFFu) << 16) | (ordinal & 0xFF00u) | ((ordinal >> 16) & 0xFFu);
}

// Splits the index list into consecutive feature ranges and appends, feature
// by feature, the edges that occur in exactly one complete triangle of that
// feature, each as (smaller, larger) index and in ascending order. Ranges
// that run past indexCount are cut there.
template <class Index>
void buildBoundaryEdges(const Index* indices, std::size_t indexCount,
                        const std::uint32_t* featureIndexCounts, std::size_t featureCount,
                        FeatureRanges& ranges, std::vector<Index>& edges);

// Appends one point per edge end point, in edge-list order, numbering on
// from the points already in the list.
template <class Index>
void appendEdgePoints(const std::vector<Index>& edges, const float* positions,
                      std::vector<EdgePoint>& points);

}  // namespace displayServer
