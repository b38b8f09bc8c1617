/*
 * Tests OctreeClustering and buildLevelsOfDetail, which simplify a triangle mesh into three
 * coarser index lists by merging vertices that share octree cells. Tests run over many shapes and
 * check that every level is a valid mesh within its lodRatios budget. Hand-built cases pin down
 * which cell merges first, which vertex survives, and the order of emitted triangles.
 * PlainClustering restates those rules directly, and SameAsPlain requires the builder's levels to
 * match it index for index.
 */
#include "rendering/geometry/octree_clustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/geometry/mesh_shapes.h"

namespace {

using displayServer::LodLevels;
using displayServer::OctreeClustering;
using korvala::test::Mesh;

// Indices in range and no triangle with two equal corners.
void expectValidMesh(const std::vector<std::uint16_t>& indices, std::size_t vertexCount,
                     const std::string& what) {
    // A fatal assertion inside a void helper returns only from this helper, so the calling test's
    // later checks still run.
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
    // Ratios come from the index count, while the budget below multiplies them by the number of
    // triangles the clustering kept.
    displayServer::lodRatios(indices.size(), ratios);
    // No level may hold more triangles than the one before, starting from the full kept count.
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

// Includes an empty mesh and a single triangle, for which every level must still be a valid,
// possibly empty, index list.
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
    // sphere(96, 48) keeps 96 x 94 = 9,024 triangles, and level 0 must hold more than a quarter of
    // them.
    EXPECT_GT(levels.triangleCounts[0], clustering.initialTriangleCount() * 0.25);
    EXPECT_GT(levels.triangleCounts[2], 0u);
}

TEST(OctreeClustering, DropsTrianglesWithARepeatedCorner) {
    Mesh mesh = korvala::test::singleTriangle();
    // Both added triangles repeat a corner, so only the first is kept, counted and emitted.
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

// With v4 at y = 1, v0's largest triangle has |cross|² 16 against v1's 5.0625, so v0 survives.
// With v4 at y = 2, both reach 16 and the tie decides.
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
    // With three triangles, ratio 0.67 sets a target of 2.01, so one merge removing one triangle
    // is enough; ratio 0.0 can only be met by an empty mesh.
    clustering.reduceTo(c.ratio);
    std::vector<std::uint16_t> out;
    clustering.emit(out);
    EXPECT_EQ(out, c.expected);
}

// The root splits at (1, 1). v0 and v1 go to octant 1, v4 to 3, v2 to 5 and v3 to 7. v0 and v1
// first part at depth 3, where v1's x of 0.25 lands in the upper half, so the walk is v0, v1, v4,
// v2, v3.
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
    // The root box [0, 1024]³ puts v0, v2 and v1 into three depth-1 cells. v2 and v3 then share
    // one new cell per depth, down to the depth-8 leaf, which is 4 units wide.
    for (unsigned d = 1; d <= 8; ++d)
        EXPECT_EQ(clustering.cellsCreatedAtDepth(d), d == 1 ? 3u : 1u) << d;
    // The target is 1.98. Collapsing the depth-7 parent merges v3 into v2, whose large triangle
    // wins, and the sliver dies.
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
    // Ratio 0.1 must be reached by cell merges before the root collapse would empty the mesh.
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
    // Each of 600 emits must return the same whole level, so marks left by one emit must never
    // hide a triangle from a later one.
    for (int i = 0; i < 600; ++i) {
        clustering.emit(again);
        ASSERT_EQ(again, first) << "emit " << i;
    }
}

TEST(OctreeClustering, LevelRatios) {
    double r[3];
    // 1,002 indices give 0.5, 0.3 and 0.2. At 10,000 the last ratio is still 0.2, and at 12,000 it
    // drops to 2000/12000, about 0.167.
    displayServer::lodRatios(1002, r);
    EXPECT_EQ(r[0], 0.5);
    EXPECT_EQ(r[1], 0.3);
    EXPECT_EQ(r[2], 0.2);
    displayServer::lodRatios(10000, r);
    EXPECT_EQ(r[2], 0.2);
    displayServer::lodRatios(12000, r);
    EXPECT_DOUBLE_EQ(r[2], 2000.0 / 12000.0);
}

// The clustering written plainly from its rules: a cell per object with its
// own vertex list and box, incidence lists as vectors. The fast version must
// give the very same levels, triangle for triangle and in the same order.
class PlainClustering {
public:
    // Keeps a reference to mesh.positions, so the mesh must outlive this object. The root box
    // spans every vertex, used or not. Triangles with a repeated corner are dropped before
    // counting, and each vertex enters the octree when its first kept triangle names it.
    PlainClustering(const Mesh& mesh) : p_(mesh.positions) {
        const std::size_t n = mesh.vertexCount();
        incident_.resize(n);
        seen_.assign(n, false);
        Cell root;
        for (int a = 0; a < 3; ++a) {
            // An empty mesh gets a zero box at the origin.
            root.lo[a] = root.hi[a] = n ? p_[a] : 0.0f;
            for (std::size_t v = 1; v < n; ++v) {
                root.lo[a] = std::min(root.lo[a], p_[v * 3 + a]);
                root.hi[a] = std::max(root.hi[a], p_[v * 3 + a]);
            }
        }
        cells_.push_back(root);
        for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
            const int v[3] = {int(mesh.indices[t]), int(mesh.indices[t + 1]),
                              int(mesh.indices[t + 2])};
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
                continue;
            const int id = int(tris_.size());
            tris_.push_back({{v[0], v[1], v[2]}, true, 0});
            for (int k = 0; k < 3; ++k) {
                if (!seen_[v[k]]) {
                    seen_[v[k]] = true;
                    insert(0, v[k]);
                }
                // Node id * 3 + k names corner k of triangle id: node / 3 gives the triangle and
                // node % 3 the corner.
                incident_[v[k]].push_back(id * 3 + k);
            }
            area(tris_.back());
        }
        initial_ = live_ = tris_.size();
        // The walk order is taken once, from the full tree, and emit keeps using it after
        // collapses.
        walk(0);
    }

    void reduceTo(double ratio) {
        // The target can be fractional; for example, 3 triangles at 0.67 give 2.01, so merging
        // stops at 2.
        const double target = double(initial_) * ratio;
        while (double(live_) > target) {
            int next = -1;
            // The deepest split cells go first, in creation order within a depth. heads_ keep
            // their place across calls because no cell becomes split again. The ++h after a find
            // steps past the chosen cell.
            for (int d = 8; d >= 1 && next < 0; --d) {
                for (std::size_t& h = heads_[d]; h < byDepth_[d].size() && next < 0; ++h)
                    if (cells_[byDepth_[d][h]].split)
                        next = byDepth_[d][h];
            }
            // With no split cell left, the root is collapsed. All remaining vertices merge into
            // one, every triangle then has a repeated corner and dies, and the level ends empty
            // even below the target.
            if (next < 0) {
                collapse(0);
                return;
            }
            collapse(next);
        }
    }

    std::vector<std::uint32_t> emit() const {
        std::vector<std::uint32_t> out;
        std::vector<bool> written(tris_.size(), false);
        // Each live triangle is written once, at the first walk position among its current
        // corners. It follows that vertex's incidence list, where triangles moved in by merges
        // come after the vertex's own.
        for (int v : walkOrder_) {
            for (int node : incident_[v]) {
                const Tri& t = tris_[node / 3];
                if (!t.alive || written[node / 3])
                    continue;
                written[node / 3] = true;
                out.insert(out.end(),
                           {std::uint32_t(t.v[0]), std::uint32_t(t.v[1]), std::uint32_t(t.v[2])});
            }
        }
        return out;
    }

private:
    struct Cell {
        float lo[3], hi[3];
        int child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        std::vector<int> verts;
        int depth = 0;
        bool split = false;
    };
    struct Tri {
        int v[3];
        bool alive;
        float area;
    };
    const float* at(int v) const { return &p_[std::size_t(v) * 3]; }
    // Stores |e1 × e2|², four times the squared area, which ranks triangles the same way area does
    // without a square root.
    void area(Tri& t) const {
        const float *a = at(t.v[0]), *b = at(t.v[1]), *c = at(t.v[2]);
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        t.area = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    }
    void insert(int cell, int v) {
        const float* q = at(v);
        while (cells_[cell].split) {
            unsigned octant = 0;
            float lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                const float centre = (cells_[cell].lo[a] + cells_[cell].hi[a]) * 0.5f;
                const bool upper = q[a] >= centre;
                // Octant bits are x = 4, y = 2, z = 1, and a coordinate on the centre plane goes
                // to the upper half.
                octant |= upper ? 4u >> a : 0u;
                lo[a] = upper ? centre : cells_[cell].lo[a];
                hi[a] = upper ? cells_[cell].hi[a] : centre;
            }
            // push_back can reallocate cells_, so cells are reached by index and never held by
            // reference across it.
            if (cells_[cell].child[octant] < 0) {
                Cell c;
                std::copy(lo, lo + 3, c.lo);
                std::copy(hi, hi + 3, c.hi);
                c.depth = cells_[cell].depth + 1;
                cells_.push_back(c);
                const int id = int(cells_.size()) - 1;
                cells_[cell].child[octant] = id;
                byDepth_[c.depth].push_back(id);
            }
            cell = cells_[cell].child[octant];
        }
        Cell& leaf = cells_[cell];
        // Below depth 8 a leaf only ever holds coincident vertices, because a second position
        // splits it, so comparing with the first vertex is enough. Coincident vertices thus share
        // a leaf at any depth, and no cell splits past depth 8.
        const bool differs =
            !leaf.verts.empty() && (at(leaf.verts[0])[0] != q[0] || at(leaf.verts[0])[1] != q[1] ||
                                    at(leaf.verts[0])[2] != q[2]);
        leaf.verts.push_back(v);
        if (!differs || leaf.depth >= 8)
            return;
        leaf.split = true;
        // The recursive inserts can reallocate cells_, so leaf is not used past here. clear gives
        // the moved-from list a defined empty state before the vertices are reinserted below this
        // now split cell.
        const std::vector<int> again = std::move(leaf.verts);
        cells_[cell].verts.clear();
        for (int u : again)
            insert(cell, u);
    }
    // Walks in post-order: children 0 to 7 first, then the cell's own vertices.
    void walk(int cell) {
        for (int k = 0; k < 8; ++k)
            if (cells_[cell].child[k] >= 0)
                walk(cells_[cell].child[k]);
        walkOrder_.insert(walkOrder_.end(), cells_[cell].verts.begin(), cells_[cell].verts.end());
    }
    // Collects the subtree's vertices in the same post-order. It unlinks children and clears split
    // on every visited cell, so the collapse scan passes over the whole subtree.
    void gather(int cell, std::vector<int>& into) {
        for (int& c : cells_[cell].child) {
            if (c >= 0)
                gather(c, into);
            c = -1;
        }
        into.insert(into.end(), cells_[cell].verts.begin(), cells_[cell].verts.end());
        cells_[cell].verts.clear();
        cells_[cell].split = false;
    }
    float largest(int v) const {
        // -1 marks a vertex with no live triangle; stored areas are never negative.
        float best = -1.0f;
        for (int node : incident_[v])
            if (tris_[node / 3].alive)
                best = std::max(best, tris_[node / 3].area);
        return best;
    }
    void collapse(int cell) {
        std::vector<int> verts;
        gather(cell, verts);
        // Puts the gathered list back, so a cell with one vertex still holds it for a later
        // ancestor's collapse.
        cells_[cell].verts = verts;
        if (verts.size() < 2)
            return;
        int rep = -1;
        float best = -std::numeric_limits<float>::infinity();
        for (int v : verts) {
            // Using >= makes the last vertex with the largest triangle the survivor. Starting at
            // -infinity lets even a vertex with no live triangle be chosen.
            if (largest(v) >= best) {
                best = largest(v);
                rep = v;
            }
        }
        for (int v : verts) {
            if (v == rep)
                continue;
            for (int node : incident_[v]) {
                Tri& t = tris_[node / 3];
                if (!t.alive)
                    continue;
                const int k = node % 3;
                // Redirecting one corner to rep kills the triangle if another corner already is
                // rep, as with the sliver (v0, v1, v3) once v1 becomes v0. Otherwise the area is
                // recomputed for later collapses.
                t.v[k] = rep;
                if (t.v[(k + 1) % 3] == rep || t.v[(k + 2) % 3] == rep) {
                    t.alive = false;
                    --live_;
                } else {
                    area(t);
                }
                // Nodes move to the end of rep's list, dead ones included. emit skips the dead
                // ones, and this order decides where survivors appear.
                incident_[rep].push_back(node);
            }
            // The merged vertex owns nothing more, so emit writes nothing at its walk position.
            incident_[v].clear();
        }
        // The collapsed cell becomes a leaf holding just the survivor, ready for its parent's
        // collapse.
        cells_[cell].verts = {rep};
    }

    const std::vector<float>& p_;
    std::vector<Cell> cells_;
    // Lists the cells created at each depth from 1 to 8, in creation order; the root is never
    // listed.
    std::vector<int> byDepth_[9];
    // Holds one scan cursor into byDepth_ per depth.
    std::size_t heads_[9] = {};
    std::vector<Tri> tris_;
    std::vector<std::vector<int>> incident_;
    std::vector<bool> seen_;
    std::vector<int> walkOrder_;
    // live_ counts the triangles not yet killed by merges.
    std::size_t initial_ = 0, live_ = 0;
};

// A lumpy ball whose seam repeats its vertices, with some triangles given a
// repeated corner: the shapes of a part's faces as they arrive.
Mesh lumpyBall(int slices, int stacks) {
    // Scales each x by 1 + 0.1 sin(0.7 v), where v is the vertex index, then appends (3, 3, 4),
    // which both clusterings must drop.
    Mesh m = korvala::test::sphere(slices, stacks);
    for (std::size_t v = 0; v < m.vertexCount(); ++v)
        m.positions[v * 3] *= 1.0f + 0.1f * std::sin(float(v) * 0.7f);
    m.addTriangle(3, 3, 4);
    return m;
}

struct PlainCase {
    const char* name;
    Mesh (*make)();
    bool wide;  // 32-bit indices
};

void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << c.name;
}

class SameAsPlain : public testing::TestWithParam<PlainCase> {};

TEST_P(SameAsPlain, EveryLevel) {
    const Mesh mesh = GetParam().make();
    OctreeClustering clustering;
    LodLevels<std::uint32_t> wide;
    LodLevels<std::uint16_t> narrow;
    // The 32-bit cases run the same builder with std::uint32_t indices.
    if (GetParam().wide) {
        displayServer::buildLevelsOfDetail(clustering, mesh.positions.data(), mesh.vertexCount(),
                                           mesh.indices.data(), mesh.indices.size(), wide);
    } else {
        const auto indices = mesh.indices16();
        displayServer::buildLevelsOfDetail(clustering, mesh.positions.data(), mesh.vertexCount(),
                                           indices.data(), indices.size(), narrow);
    }
    double ratios[3];
    // Uses the same index count the builder was given, including the dropped triangle.
    displayServer::lodRatios(mesh.indices.size(), ratios);
    PlainClustering plain(mesh);
    for (int level = 0; level < 3; ++level) {
        // Calls accumulate: each level reduces the previous level's result, matching the builder's
        // three levels in sequence.
        plain.reduceTo(ratios[level]);
        const std::vector<std::uint32_t> expected = plain.emit();
        const std::vector<std::uint32_t> got =
            GetParam().wide ? wide.indices[level]
                            : std::vector<std::uint32_t>(narrow.indices[level].begin(),
                                                         narrow.indices[level].end());
        ASSERT_EQ(got.size(), expected.size()) << "level " << level + 2;
        // Comparing with == reports only the level on a mismatch, not both full index lists.
        EXPECT_TRUE(got == expected) << "level " << level + 2;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SameAsPlain,
    testing::Values(
        PlainCase{"lumpy_ball", [] { return lumpyBall(60, 30); }, false},
        PlainCase{"large_lumpy_ball", [] { return lumpyBall(220, 110); }, true},
        PlainCase{"plate_with_holes", [] { return korvala::test::plateWithHoles(); }, false},
        PlainCase{"duplicated_vertices",
                  [] { return korvala::test::withDuplicatedVertices(lumpyBall(40, 20)); }, true},
        PlainCase{"dense_lattice", [] { return korvala::test::lattice(20); }, false},
        PlainCase{"thin_sliver", [] { return korvala::test::thinSliver(); }, false}),
    [](const testing::TestParamInfo<PlainCase>& info) { return info.param.name; });

}  // namespace
