#include "rendering/geometry/boundary_edges.h"

#include <algorithm>

namespace displayServer {

template <class Index>
void buildBoundaryEdges(const Index* indices, std::size_t indexCount,
                        const std::uint32_t* featureIndexCounts, std::size_t featureCount,
                        FeatureRanges& ranges, std::vector<Index>& edges) {
    ranges.first.assign(featureCount, 0);
    ranges.end.assign(featureCount, 0);
    ranges.minVertex.assign(featureCount, 0);
    // A sorted run of keys gives the same order as a map of edge counts.
    std::vector<std::uint64_t> keys;
    std::size_t start = 0;
    for (std::size_t f = 0; f < featureCount; ++f) {
        const std::size_t end = std::min<std::size_t>(indexCount, start + featureIndexCounts[f]);
        ranges.first[f] = static_cast<std::uint32_t>(start);
        ranges.end[f] = static_cast<std::uint32_t>(end);
        if (end > start)
            ranges.minVertex[f] = *std::min_element(indices + start, indices + end);

        keys.clear();
        for (std::size_t t = start; t + 3 <= end; t += 3) {
            for (int k = 0; k < 3; ++k) {
                std::uint64_t a = indices[t + k];
                std::uint64_t b = indices[t + (k + 1) % 3];
                if (a > b) std::swap(a, b);
                keys.push_back(a << 32 | b);
            }
        }
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = i + 1;
            while (j < keys.size() && keys[j] == keys[i]) ++j;
            if (j - i == 1) {
                edges.push_back(static_cast<Index>(keys[i] >> 32));
                edges.push_back(static_cast<Index>(keys[i] & 0xFFFFFFFFu));
            }
            i = j;
        }
        start = end;
    }
}

template <class Index>
void appendEdgePoints(const std::vector<Index>& edges, const float* positions,
                      std::vector<EdgePoint>& points) {
    points.reserve(points.size() + edges.size());
    for (Index v : edges) {
        const float* p = positions + static_cast<std::size_t>(v) * 3;
        const auto ordinal = static_cast<std::uint32_t>(points.size());
        points.push_back(EdgePoint{p[0], p[1], p[2], pointColour(ordinal)});
    }
}

template void buildBoundaryEdges(const std::uint16_t*, std::size_t, const std::uint32_t*,
                                 std::size_t, FeatureRanges&, std::vector<std::uint16_t>&);
template void buildBoundaryEdges(const std::uint32_t*, std::size_t, const std::uint32_t*,
                                 std::size_t, FeatureRanges&, std::vector<std::uint32_t>&);
template void appendEdgePoints(const std::vector<std::uint16_t>&, const float*,
                               std::vector<EdgePoint>&);
template void appendEdgePoints(const std::vector<std::uint32_t>&, const float*,
                               std::vector<EdgePoint>&);

}  // namespace displayServer
