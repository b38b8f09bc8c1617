// Building a part's levels of detail and boundary edges, against
// meshoptimizer's sloppy simplifier building the same three targets from the
// same meshes in the same run. Throughput is input triangles per second.
//
// Two loads: one mesh of a million triangles (32-bit indices) and a thousand
// parts of a thousand triangles (16-bit indices, as parts of that size get).
// CAD parts arrive as many faces, so the meshes carry features of 1,000 and
// 100 triangles for the edge search.
//
// The labels give the kept triangle counts of levels 2-4 relative to their
// targets (1.00 = on target).

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rendering/geometry/boundary_edges.h"
#include "rendering/geometry/octree_clustering.h"

namespace {

using namespace displayServer;

// Generates bumpy-sphere meshes, times the project's level-of-detail and boundary-edge builders on
// them, and times meshoptimizer's sloppy simplifier on the same meshes for the same three targets.
// The meshes are built once in function-local statics: one large mesh, and a thousand small ones
// that also carry 16-bit indices. Each case first makes one untimed call that sums kept-to-target
// ratios into a Kept record for its label, then times repeated calls that skip that bookkeeping. A
// BenchMesh holds positions as xyz triples, indices as triangle triples, and one index count per
// feature.
struct BenchMesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint16_t> indices16;
    std::vector<std::uint32_t> featureCounts;
    std::size_t vertexCount() const { return positions.size() / 3; }
    std::size_t triangleCount() const { return indices.size() / 3; }
};

// A bumpy sphere of 2 * slices * (stacks - 1) triangles, cut into features
// of featureTriangles consecutive triangles.
BenchMesh bumpySphere(int slices, int stacks, std::uint32_t featureTriangles, std::mt19937& rng) {
    BenchMesh m;
    std::uniform_real_distribution<float> jitter(-0.002f, 0.002f);
    std::uniform_real_distribution<float> offset(-50.0f, 50.0f);
    const float ox = offset(rng), oy = offset(rng), oz = offset(rng);
    const float pi = 3.14159265358979f;
    // A grid of (stacks + 1) rows of (slices + 1) vertices. The last column repeats theta = 2 pi
    // with fresh jitter. The radius carries a 0.05 ripple of seven waves around and five from pole
    // to pole, and the whole sphere is moved by up to 50 on each axis.
    for (int i = 0; i <= stacks; ++i) {
        const float phi = pi * static_cast<float>(i) / static_cast<float>(stacks);
        for (int j = 0; j <= slices; ++j) {
            const float theta = 2 * pi * static_cast<float>(j) / static_cast<float>(slices);
            const float r = 1.0f + 0.05f * std::sin(7 * theta) * std::sin(5 * phi) + jitter(rng);
            m.positions.push_back(ox + r * std::sin(phi) * std::cos(theta));
            m.positions.push_back(oy + r * std::sin(phi) * std::sin(theta));
            m.positions.push_back(oz + r * std::cos(phi));
        }
    }
    const auto row = static_cast<std::uint32_t>(slices + 1);
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            const std::uint32_t a =
                static_cast<std::uint32_t>(i) * row + static_cast<std::uint32_t>(j);
            // The first and last rows are poles, so their degenerate triangles are left out. Row i
            // gives slices triangles from each test that passes, making 2 * slices * (stacks - 1)
            // in all; for example 2 * 1000 * 500 = 1,000,000.
            if (i > 0)
                m.indices.insert(m.indices.end(), {a, a + row, a + 1});
            if (i + 1 < stacks)
                m.indices.insert(m.indices.end(), {a + 1, a + row, a + row + 1});
        }
    }
    // Features are consecutive runs of featureTriangles, stored as index counts, and the last run
    // takes what is left. For example, 1,000 triangles in runs of 100 give ten counts of 300.
    for (std::size_t left = m.triangleCount(); left > 0;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(left, featureTriangles));
        m.featureCounts.push_back(n * 3);
        left -= n;
    }
    // 16-bit indices are made only when every vertex number fits. A part has 22 * 26 = 572
    // vertices and gets them. The large mesh has 502 * 1001 = 502,502 vertices and keeps indices16
    // empty.
    if (m.vertexCount() <= 0xFFFF)
        m.indices16.assign(m.indices.begin(), m.indices.end());
    return m;
}

const BenchMesh& millionTriangles() {
    static const BenchMesh mesh = [] {
        std::mt19937 rng(1);
        return bumpySphere(1000, 501, 1000, rng);  // 1,000,000 triangles
    }();
    return mesh;
}

const std::vector<BenchMesh>& thousandParts() {
    static const std::vector<BenchMesh> parts = [] {
        std::mt19937 rng(2);
        std::vector<BenchMesh> v;
        for (int i = 0; i < 1000; ++i)
            v.push_back(bumpySphere(25, 21, 100, rng));  // 1,000 each
        return v;
    }();
    return parts;
}

struct Kept {
    double relative[3] = {0, 0, 0};  // kept / target, summed over meshes
    std::size_t meshes = 0;
};

// Averages each level's summed ratio over the meshes. It is only called after at least one counted
// build, so meshes is not zero.
std::string keptLabel(const Kept& kept) {
    char text[96];
    std::snprintf(text, sizeof text, "kept/target %.2f %.2f %.2f", kept.relative[0] / kept.meshes,
                  kept.relative[1] / kept.meshes, kept.relative[2] / kept.meshes);
    return text;
}

template <class Index>
void buildOurs(OctreeClustering& clustering, const BenchMesh& m, const std::vector<Index>& indices,
               LodLevels<Index>& levels, FeatureRanges& ranges, std::vector<Index>& edges,
               Kept* kept) {
    buildLevelsOfDetail(clustering, m.positions.data(), m.vertexCount(), indices.data(),
                        indices.size(), levels);
    // edges is cleared before each build, while ranges and levels are passed on as they stand.
    edges.clear();
    buildBoundaryEdges(indices.data(), indices.size(), m.featureCounts.data(),
                       m.featureCounts.size(), ranges, edges);
    if (kept) {
        double ratios[3];
        // The targets come from lodRatios of the index count. Each level's kept ratio divides its
        // triangle count by the clustering's initial triangle count times that level's ratio.
        lodRatios(indices.size(), ratios);
        for (int l = 0; l < 3; ++l)
            kept->relative[l] +=
                static_cast<double>(levels.triangleCounts[l]) /
                (static_cast<double>(clustering.initialTriangleCount()) * ratios[l]);
        ++kept->meshes;
    }
}

void buildPeer(const BenchMesh& m, std::vector<std::uint32_t>& out, Kept* kept) {
    double ratios[3];
    lodRatios(m.indices.size(), ratios);
    // out holds the full index count, the most that the simplifier can return.
    out.resize(m.indices.size());
    for (int l = 0; l < 3; ++l) {
        // The target index count is the triangle count times the ratio, truncated, times three.
        // Each level is simplified from the full mesh, not from the level before it, into the same
        // out buffer.
        const auto target =
            static_cast<std::size_t>(static_cast<double>(m.triangleCount()) * ratios[l]) * 3;
        // The returned index count n is what gets compared with the target.
        const std::size_t n = meshopt_simplifySloppy(out.data(), m.indices.data(), m.indices.size(),
                                                     m.positions.data(), m.vertexCount(),
                                                     sizeof(float) * 3, target, 1.0f, nullptr);
        benchmark::DoNotOptimize(out.data());
        if (kept)
            kept->relative[l] += static_cast<double>(n) / static_cast<double>(target);
    }
    if (kept)
        ++kept->meshes;
}

void BM_LodAndEdgesMillionTriangles(benchmark::State& state) {
    const BenchMesh& m = millionTriangles();
    OctreeClustering clustering;
    LodLevels<std::uint32_t> levels;
    FeatureRanges ranges;
    std::vector<std::uint32_t> edges;
    Kept kept;
    // The untimed first call fills the label's ratios; the timed calls pass nullptr and skip them.
    buildOurs(clustering, m, m.indices, levels, ranges, edges, &kept);
    for (auto _ : state) {
        buildOurs(clustering, m, m.indices, levels, ranges, edges, nullptr);
        benchmark::DoNotOptimize(edges.data());
    }
    // Throughput counts input triangles.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.triangleCount()));
    state.SetLabel("ratio<=1.0 " + keptLabel(kept));
}
BENCHMARK(BM_LodAndEdgesMillionTriangles)->Unit(benchmark::kMillisecond);

void BM_LodAndEdgesMillionTrianglesPeerSimplifySloppy(benchmark::State& state) {
    const BenchMesh& m = millionTriangles();
    std::vector<std::uint32_t> out;
    Kept kept;
    buildPeer(m, out, &kept);
    for (auto _ : state)
        buildPeer(m, out, nullptr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.triangleCount()));
    state.SetLabel(keptLabel(kept));
}
BENCHMARK(BM_LodAndEdgesMillionTrianglesPeerSimplifySloppy)->Unit(benchmark::kMillisecond);

void BM_LodAndEdgesThousandParts(benchmark::State& state) {
    const auto& parts = thousandParts();
    OctreeClustering clustering;
    LodLevels<std::uint16_t> levels;
    FeatureRanges ranges;
    std::vector<std::uint16_t> edges;
    Kept kept;
    for (const auto& p : parts)
        buildOurs(clustering, p, p.indices16, levels, ranges, edges, &kept);
    for (auto _ : state) {
        for (const auto& p : parts) {
            buildOurs(clustering, p, p.indices16, levels, ranges, edges, nullptr);
            benchmark::DoNotOptimize(edges.data());
        }
    }
    // 1000 is each part's triangle count from bumpySphere(25, 21, ...).
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parts.size() * 1000));
    state.SetLabel("ratio<=1.0 " + keptLabel(kept));
}
BENCHMARK(BM_LodAndEdgesThousandParts)->Unit(benchmark::kMillisecond);

void BM_LodAndEdgesThousandPartsPeerSimplifySloppy(benchmark::State& state) {
    const auto& parts = thousandParts();
    std::vector<std::uint32_t> out;
    Kept kept;
    // The peer works on each part's 32-bit indices, while the project's builder above takes the
    // 16-bit copy of the same triangles.
    for (const auto& p : parts)
        buildPeer(p, out, &kept);
    for (auto _ : state)
        for (const auto& p : parts)
            buildPeer(p, out, nullptr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parts.size() * 1000));
    state.SetLabel(keptLabel(kept));
}
BENCHMARK(BM_LodAndEdgesThousandPartsPeerSimplifySloppy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
