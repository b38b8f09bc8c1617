/*
 * Finds each feature's boundary edges, meaning edges that exactly one complete triangle of that
 * feature uses, and turns their end points into picking points. buildBoundaryEdges walks the
 * features in order, records their index ranges and appends sorted (smaller, larger) pairs to one
 * shared list. appendEdgePoints then looks up each end point in the position array. The templates
 * are instantiated only for 16-bit and 32-bit indices, at the end of the file.
 */
#include "rendering/geometry/boundary_edges.h"

#include <algorithm>

namespace displayServer {

template <class Index>
void buildBoundaryEdges(const Index* indices, std::size_t indexCount,
                        const std::uint32_t* featureIndexCounts, std::size_t featureCount,
                        FeatureRanges& ranges, std::vector<Index>& edges) {
    // The ranges are rebuilt from scratch on each call, while edges is only appended to.
    ranges.first.assign(featureCount, 0);
    ranges.end.assign(featureCount, 0);
    ranges.minVertex.assign(featureCount, 0);
    // Sorted edges give the same order as a map of edge counts. A feature's
    // vertices usually lie in a narrow index range, where bucketing the
    // edges by their smaller vertex sorts them in linear time; wide ranges
    // take a plain sort of 64-bit keys.
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> bucketEnd;
    std::vector<std::uint32_t> larger;
    std::size_t start = 0;
    for (std::size_t f = 0; f < featureCount; ++f) {
        // A count that runs past the list is cut at indexCount, and every later feature is then
        // empty at that point.
        const std::size_t end = std::min<std::size_t>(indexCount, start + featureIndexCounts[f]);
        ranges.first[f] = static_cast<std::uint32_t>(start);
        ranges.end[f] = static_cast<std::uint32_t>(end);
        if (end == start)
            continue;
        const auto [lo, hi] = std::minmax_element(indices + start, indices + end);
        const std::uint32_t base = *lo;
        ranges.minVertex[f] = base;
        // A trailing one or two indices that do not make a whole triangle are left out. Each
        // triangle gives three edges, so edgeCount equals its index count.
        const std::size_t complete = start + (end - start) / 3 * 3;
        const std::size_t edgeCount = complete - start;
        const std::size_t span = std::size_t{*hi} - base + 1;

        // Bucketing is used when the vertex span is close to the edge count: 300 edges allow a
        // span of up to 1264.
        if (span <= 4 * edgeCount + 64) {
            // Counting sort by the smaller vertex, then each (short) bucket by
            // the larger one.
            bucketEnd.assign(span + 1, 0);
            // Each count goes one slot above its bucket, so after the prefix sum bucketEnd[a] is
            // where bucket a starts. For smaller vertices 0, 0, 1 the counts [0, 2, 1] become [0,
            // 2, 3].
            for (std::size_t t = start; t < complete; t += 3)
                for (int k = 0; k < 3; ++k)
                    ++bucketEnd[std::min(indices[t + k], indices[t + (k + 1) % 3]) - base + 1];
            for (std::size_t a = 1; a <= span; ++a)
                bucketEnd[a] += bucketEnd[a - 1];
            larger.resize(edgeCount);
            for (std::size_t t = start; t < complete; t += 3) {
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t a = indices[t + k];
                    const std::uint32_t b = indices[t + (k + 1) % 3];
                    larger[bucketEnd[std::min(a, b) - base]++] = std::max(a, b);
                }
            }
            // bucketEnd[a] is now the end of bucket a, and the start of a + 1.
            std::uint32_t from = 0;
            for (std::size_t a = 0; a < span; ++a) {
                const std::uint32_t to = bucketEnd[a];
                if (to - from < 16) {
                    for (std::uint32_t i = from + 1; i < to; ++i)
                        for (std::uint32_t j = i; j > from && larger[j - 1] > larger[j]; --j)
                            std::swap(larger[j - 1], larger[j]);
                } else {
                    std::sort(larger.begin() + from, larger.begin() + to);
                }
                // After sorting, equal larger vertices sit together, so a run of length 1 is an
                // edge used by one triangle. An edge shared by two triangles forms a run of 2 and
                // is dropped.
                for (std::uint32_t i = from; i < to;) {
                    std::uint32_t j = i + 1;
                    while (j < to && larger[j] == larger[i])
                        ++j;
                    if (j - i == 1) {
                        edges.push_back(static_cast<Index>(a + base));
                        edges.push_back(static_cast<Index>(larger[i]));
                    }
                    i = j;
                }
                from = to;
            }
        } else {
            keys.clear();
            for (std::size_t t = start; t < complete; t += 3) {
                for (int k = 0; k < 3; ++k) {
                    std::uint64_t a = indices[t + k];
                    std::uint64_t b = indices[t + (k + 1) % 3];
                    if (a > b)
                        std::swap(a, b);
                    // The smaller vertex goes in the high half, so sorting the keys orders the
                    // edges exactly as the bucket path does.
                    keys.push_back(a << 32 | b);
                }
            }
            std::sort(keys.begin(), keys.end());
            for (std::size_t i = 0; i < keys.size();) {
                std::size_t j = i + 1;
                while (j < keys.size() && keys[j] == keys[i])
                    ++j;
                if (j - i == 1) {
                    edges.push_back(static_cast<Index>(keys[i] >> 32));
                    edges.push_back(static_cast<Index>(keys[i] & 0xFFFFFFFFu));
                }
                i = j;
            }
        }
        start = end;
    }
}

template <class Index>
void appendEdgePoints(const std::vector<Index>& edges, const float* positions,
                      std::vector<EdgePoint>& points) {
    // Each index yields one point, so the list grows by exactly edges.size().
    points.reserve(points.size() + edges.size());
    for (Index v : edges) {
        const float* p = positions + static_cast<std::size_t>(v) * 3;
        // Numbering continues from the existing list: with 5 points already there, the next one
        // gets ordinal 5 and colour 0x00050000.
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
