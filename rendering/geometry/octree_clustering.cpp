/*
 * Simplifies a triangle list by octree vertex clustering into three cumulative levels whose
 * indices refer to the input vertices. build must come first: it sorts the used vertices into the
 * octree, records each kept triangle with per-vertex incidence lists and fixes the depth-first
 * walk order. reduceTo pops split cells from per-depth creation queues, deepest first, and
 * collapse merges everything under a cell into one representative, rewriting or killing triangles.
 * emit walks the incidence lists in the stored order, and buildLevelsOfDetail chains reduceTo and
 * emit per level.
 */
#include "rendering/geometry/octree_clustering.h"

#include <limits>

namespace displayServer {

namespace {

// Room for every cell the first depths can hold; deeper rings grow as needed.
constexpr std::size_t kRingReserve[OctreeClustering::kMaxDepth + 1] = {
    0, 9, 65, 513, 4093, 65537, 65537, 65537, 65537};

// Exact float comparison: two positions that differ in any bit count as different and make a leaf
// split.
bool samePosition(const float* a, const float* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

// Example: 30,000 indices give a third ratio of 2000 / 30000, about 0.067, so at most 10,000 kept
// triangles reduce to about 667; at 10,000 indices or fewer it stays 0.2.
void lodRatios(std::size_t indexCount, double ratios[3]) {
    ratios[0] = 0.5;
    ratios[1] = 0.3;
    ratios[2] = indexCount > 10000 ? 2000.0 / static_cast<double>(indexCount) : 0.2;
}

// Ring heads only advance, so a ring's vector still holds every cell pushed since build cleared
// it; depth 0 and depths past kMaxDepth give 0.
std::size_t OctreeClustering::cellsCreatedAtDepth(unsigned depth) const {
    return depth >= 1 && depth <= kMaxDepth ? rings_[depth].cells.size() : 0;
}

template <class Index>
void OctreeClustering::build(const float* positions, std::size_t vertexCount, const Index* indices,
                             std::size_t indexCount) {
    cells_.clear();
    triangles_.clear();
    triangleState_.clear();
    incidentNext_.clear();
    // An incidentHead of -1 marks a vertex not yet inserted; vertices that no kept triangle uses
    // stay that way and never enter the tree.
    vertices_.assign(vertexCount, Vertex{-1, -1, -1});
    positions_ = positions;
    for (unsigned d = 1; d <= kMaxDepth; ++d) {
        rings_[d].cells.clear();
        rings_[d].head = 0;
        rings_[d].cells.reserve(kRingReserve[d]);
    }
    emitStamp_ = 0;

    // The root box covers every vertex position, used or not; with no vertices it is the single
    // point at the origin.
    for (int a = 0; a < 3; ++a) {
        rootBox_.lo[a] = vertexCount ? positions[a] : 0.0f;
        rootBox_.hi[a] = rootBox_.lo[a];
    }
    for (std::size_t v = 1; v < vertexCount; ++v) {
        for (int a = 0; a < 3; ++a) {
            const float x = positions[v * 3 + a];
            if (x < rootBox_.lo[a])
                rootBox_.lo[a] = x;
            if (x > rootBox_.hi[a])
                rootBox_.hi[a] = x;
        }
    }
    Cell root{};
    for (auto& c : root.child)
        c = -1;
    root.first = root.last = -1;
    cells_.reserve(vertexCount + vertexCount / 2 + 1);
    cells_.push_back(root);

    const std::size_t triangleCount = indexCount / 3;
    triangles_.reserve(triangleCount);
    triangleState_.reserve(triangleCount);
    incidentNext_.reserve(triangleCount * 3);
    for (std::size_t i = 0; i < triangleCount; ++i) {
        const Index* corner = indices + i * 3;
        // Skipped triangles get no record, so triangle ids count only kept ones and
        // initialTriangles_ excludes them.
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
            continue;
        const auto t = static_cast<std::int32_t>(triangles_.size());
        Triangle tri{{static_cast<std::int32_t>(corner[0]), static_cast<std::int32_t>(corner[1]),
                      static_cast<std::int32_t>(corner[2])},
                     0.0f};
        triangles_.push_back(tri);
        triangleState_.push_back(0);
        for (int k = 0; k < 3; ++k) {
            // A vertex is new while nothing refers to it yet.
            if (vertices_[tri.v[k]].incidentHead < 0)
                insert(0, rootBox_, tri.v[k]);
            // The node for this corner is t * 3 + k, which is the slot just pushed, because every
            // kept triangle pushes exactly three.
            incidentNext_.push_back(-1);
            appendIncidence(tri.v[k], t * 3 + k);
        }
        updateArea(triangles_[t]);
    }
    initialTriangles_ = liveTriangles_ = triangles_.size();

    // Depth first, children 0 to 7 before a cell's own vertices.
    walkOrder_.clear();
    auto walk = [&](auto&& self, std::int32_t cell) -> void {
        for (int k = 0; k < 8; ++k) {
            const std::int32_t child = cells_[cell].child[k];
            if (child >= 0)
                self(self, child);
        }
        for (std::int32_t v = cells_[cell].first; v >= 0; v = vertices_[v].nextInCell)
            walkOrder_.push_back(v);
    };
    walk(walk, 0);
}

// The child's depth is the parent's plus one and its id goes to the back of that depth's ring, so
// rings hold cells in creation order. push_back may move cells_, so insert looks cells up by id
// afterwards.
std::int32_t OctreeClustering::newCell(std::int32_t parent, unsigned octant) {
    Cell c;
    for (auto& ch : c.child)
        ch = -1;
    c.first = c.last = -1;
    c.depth = static_cast<std::uint8_t>(cells_[parent].depth + 1);
    c.split = false;
    const auto id = static_cast<std::int32_t>(cells_.size());
    cells_.push_back(c);
    cells_[parent].child[octant] = id;
    rings_[c.depth].cells.push_back(id);
    return id;
}

void OctreeClustering::appendToCell(Cell& cell, std::int32_t vertex) {
    vertices_[vertex].nextInCell = -1;
    if (cell.last >= 0)
        vertices_[cell.last].nextInCell = vertex;
    else
        cell.first = vertex;
    cell.last = vertex;
}

void OctreeClustering::insert(std::int32_t cell, Box box, std::int32_t vertex) {
    const float* p = position(vertex);
    while (cells_[cell].split) {
        unsigned octant = 0;
        for (int a = 0; a < 3; ++a) {
            // The child covers [lo, centre) or [centre, hi] of its parent.
            const float centre = (box.lo[a] + box.hi[a]) * 0.5f;
            if (p[a] >= centre) {
                // box is halved on the way down and ends as the bounds of the cell reached; x, y
                // and z set bits 4, 2 and 1, so a point on or above the centre in x and z but
                // below it in y goes to octant 5.
                octant |= 4u >> a;
                box.lo[a] = centre;
            } else {
                box.hi[a] = centre;
            }
        }
        std::int32_t next = cells_[cell].child[octant];
        if (next < 0)
            next = newCell(cell, octant);
        cell = next;
    }
    Cell& leaf = cells_[cell];
    // Below the depth limit a leaf only ever holds copies of one position, so
    // comparing with its first vertex compares with all of them.
    const bool mustSplit =
        leaf.first >= 0 && leaf.depth < kMaxDepth && !samePosition(position(leaf.first), p);
    // The vertex is appended before the split so that the re-insertion below moves it together
    // with the old ones.
    appendToCell(leaf, vertex);
    if (!mustSplit)
        return;

    // Marking the leaf split first makes each recursive insert descend into its children; a vertex
    // recurses again while its new child holds a different position, down to depth kMaxDepth where
    // leaves take any position.
    leaf.split = true;
    std::int32_t v = leaf.first;
    leaf.first = leaf.last = -1;
    while (v >= 0) {
        const std::int32_t next = vertices_[v].nextInCell;
        insert(cell, box, v);
        v = next;
    }
}

void OctreeClustering::appendIncidence(std::int32_t vertex, std::int32_t node) {
    Vertex& v = vertices_[vertex];
    incidentNext_[node] = -1;
    if (v.incidentTail >= 0)
        incidentNext_[v.incidentTail] = node;
    else
        v.incidentHead = node;
    v.incidentTail = node;
}

void OctreeClustering::updateArea(Triangle& t) const {
    // The unit normal of a clustered triangle is never read; only the area
    // takes part in choosing representatives.
    const float* a = position(t.v[0]);
    const float* b = position(t.v[1]);
    const float* c = position(t.v[2]);
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    // Squared length of the cross product: legs of 1 and 1 at a right angle give 1, four times the
    // true area of 0.5.
    t.area = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
}

// Returns -1 when no live triangle uses the vertex, and leaves incidentTail on the last live node,
// which the splice in merge relies on.
float OctreeClustering::largestIncidentArea(Vertex& vertex) {
    // Drops the nodes of deleted triangles on the way.
    float best = -1.0f;
    std::int32_t prev = -1;
    std::int32_t node = vertex.incidentHead;
    while (node >= 0) {
        const std::int32_t next = incidentNext_[node];
        if (triangleState_[node / 3] != kDead) {
            const float area = triangles_[node / 3].area;
            if (area > best)
                best = area;
            prev = node;
        } else if (prev >= 0) {
            incidentNext_[prev] = next;
        } else {
            vertex.incidentHead = next;
        }
        node = next;
    }
    vertex.incidentTail = prev;
    return best;
}

// Chains the vertex lists of a cell and all its descendants, children 0 to 7 first, into
// first..last, and detaches and unsplits every cell it visits, so descendants still queued in the
// rings are skipped by reduceTo later.
void OctreeClustering::gatherVertices(std::int32_t cell, std::int32_t& first, std::int32_t& last) {
    for (int k = 0; k < 8; ++k) {
        const std::int32_t child = cells_[cell].child[k];
        if (child < 0)
            continue;
        gatherVertices(child, first, last);
        cells_[cell].child[k] = -1;
    }
    Cell& c = cells_[cell];
    if (c.first >= 0) {
        if (last >= 0)
            vertices_[last].nextInCell = c.first;
        else
            first = c.first;
        last = c.last;
    }
    c.first = c.last = -1;
    c.split = false;
}

void OctreeClustering::collapse(std::int32_t cell) {
    std::int32_t first = -1;
    std::int32_t last = -1;
    gatherVertices(cell, first, last);
    Cell& c = cells_[cell];
    c.first = first;
    c.last = last;
    merge(c);
}

void OctreeClustering::merge(Cell& cell) {
    if (cell.first < 0 || cell.first == cell.last)
        return;

    std::int32_t rep = -1;
    // Starting below -1 guarantees a representative even when no vertex in the cell has a live
    // triangle.
    float best = -std::numeric_limits<float>::infinity();
    for (std::int32_t v = cell.first; v >= 0; v = vertices_[v].nextInCell) {
        const float area = largestIncidentArea(vertices_[v]);
        if (area >= best) {  // the last vertex wins a tie
            best = area;
            rep = v;
        }
    }

    Vertex& r = vertices_[rep];
    for (std::int32_t v = cell.first; v >= 0; v = vertices_[v].nextInCell) {
        if (v == rep)
            continue;
        Vertex& other = vertices_[v];
        for (std::int32_t node = other.incidentHead; node >= 0; node = incidentNext_[node]) {
            if (triangleState_[node / 3] == kDead)
                continue;
            Triangle& t = triangles_[node / 3];
            const int k = node % 3;
            t.v[k] = rep;
            // Once another corner is already the representative the triangle has shrunk to an edge
            // or point, so it dies; its nodes stay in the lists until a later walk drops them.
            if (t.v[(k + 1) % 3] == rep || t.v[(k + 2) % 3] == rep) {
                triangleState_[node / 3] = kDead;
                --liveTriangles_;
            } else {
                updateArea(t);
            }
        }
        // The survivors keep their order behind the representative's own.
        if (other.incidentHead >= 0) {
            if (r.incidentTail >= 0)
                incidentNext_[r.incidentTail] = other.incidentHead;
            else
                r.incidentHead = other.incidentHead;
            r.incidentTail = other.incidentTail;
        }
        other.incidentHead = other.incidentTail = -1;
    }
    // The other vertices keep their records but have empty incidence lists, so they add nothing to
    // later merges or emits.
    r.nextInCell = -1;
    cell.first = cell.last = rep;
}

void OctreeClustering::reduceTo(double ratio) {
    // Example: 1,000 initial triangles and ratio 0.3 give a target of 300; cells collapse until at
    // most 300 remain.
    const double target = static_cast<double>(initialTriangles_) * ratio;
    unsigned depth = kMaxDepth;
    while (static_cast<double>(liveTriangles_) > target) {
        std::int32_t next = -1;
        while (depth >= 1 && next < 0) {
            Ring& ring = rings_[depth];
            while (!ring.empty()) {
                const std::int32_t c = ring.cells[ring.head++];
                // Popped cells are consumed for good; leaves, depth-limit cells and cells already
                // swallowed by an ancestor's collapse are not split and are passed over.
                if (cells_[c].split) {
                    next = c;
                    break;
                }
            }
            if (next < 0)
                --depth;
        }
        if (next < 0) {
            collapse(0);
            return;
        }
        collapse(next);
    }
}

template <class Index>
void OctreeClustering::emit(std::vector<Index>& out) {
    out.resize(liveTriangles_ * 3);
    Index* write = out.data();
    // Stamps run from 1 to 254; when the next one would equal kDead, live states restart at 0 and
    // the stamp at 1, so a stamp never reads as dead and an old stamp never matches the current
    // one.
    if (++emitStamp_ == kDead) {
        for (auto& state : triangleState_)
            if (state != kDead)
                state = 0;
        emitStamp_ = 1;
    }
    // Nodes of deleted triangles are dropped on the way, which keeps the
    // lists short for the next level.
    for (const std::int32_t v : walkOrder_) {
        Vertex& vertex = vertices_[v];
        std::int32_t prev = -1;
        for (std::int32_t node = vertex.incidentHead; node >= 0; node = incidentNext_[node]) {
            std::uint8_t& state = triangleState_[node / 3];
            if (state == kDead) {
                if (prev >= 0)
                    incidentNext_[prev] = incidentNext_[node];
                else
                    vertex.incidentHead = incidentNext_[node];
                continue;
            }
            prev = node;
            if (state == emitStamp_)
                continue;
            state = emitStamp_;
            const Triangle& t = triangles_[node / 3];
            write[0] = static_cast<Index>(t.v[0]);
            write[1] = static_cast<Index>(t.v[1]);
            write[2] = static_cast<Index>(t.v[2]);
            write += 3;
        }
        // The tail is left on the last live node, as appendIncidence and merge require.
        vertex.incidentTail = prev;
    }
}

template <class Index>
void buildLevelsOfDetail(OctreeClustering& clustering, const float* positions,
                         std::size_t vertexCount, const Index* indices, std::size_t indexCount,
                         LodLevels<Index>& levels) {
    double ratios[3];
    lodRatios(indexCount, ratios);
    // One build, then three reductions on the same state, so each level starts where the previous
    // ended and every ratio applies to the initial count.
    clustering.build(positions, vertexCount, indices, indexCount);
    for (int level = 0; level < 3; ++level) {
        clustering.reduceTo(ratios[level]);
        clustering.emit(levels.indices[level]);
        levels.triangleCounts[level] = clustering.triangleCount();
    }
}

// The templates are defined here, so other files can use them only with 16- and 32-bit indices.
template void OctreeClustering::build(const float*, std::size_t, const std::uint16_t*, std::size_t);
template void OctreeClustering::build(const float*, std::size_t, const std::uint32_t*, std::size_t);
template void OctreeClustering::emit(std::vector<std::uint16_t>&);
template void OctreeClustering::emit(std::vector<std::uint32_t>&);
template void buildLevelsOfDetail(OctreeClustering&, const float*, std::size_t,
                                  const std::uint16_t*, std::size_t, LodLevels<std::uint16_t>&);
template void buildLevelsOfDetail(OctreeClustering&, const float*, std::size_t,
                                  const std::uint32_t*, std::size_t, LodLevels<std::uint32_t>&);

}  // namespace displayServer
