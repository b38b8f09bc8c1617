#pragma once
// Levels of detail by octree vertex clustering.
//
// The vertices of a triangle list are sorted into an octree whose leaves hold
// vertices of a single position (or sit at the depth limit). Simplifying
// collapses split cells, deepest first and in creation order within a depth:
// the vertices of the cell merge into one representative, triangles that lose
// a corner disappear. Levels are cumulative: every reduceTo() continues from
// the state the previous one left.
//
// Output indices are the input vertex indices, so a level can be drawn from
// the part's own vertex buffer. Not thread-safe; one object builds one mesh
// at a time and keeps its pools for the next.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace displayServer {

class OctreeClustering {
public:
    static constexpr unsigned kMaxDepth = 8;

    // Builds the octree and the triangle records. positions holds three
    // floats per vertex and is borrowed until the last reduceTo(); every
    // index must be below vertexCount (checked by the caller). Triangles
    // with a repeated index are dropped; a trailing incomplete triangle is
    // ignored.
    template <class Index>
    void build(const float* positions, std::size_t vertexCount, const Index* indices,
               std::size_t indexCount);

    // Collapses cells while more than initialTriangleCount() * ratio
    // triangles remain. When no split cell is left, the root is collapsed,
    // which removes every triangle.
    void reduceTo(double ratio);

    // Writes the remaining triangles (three indices each) into out,
    // replacing its content: depth-first over the octree, children 0 to 7
    // before a cell's own vertices, each triangle where it is first met.
    template <class Index>
    void emit(std::vector<Index>& out);

    std::size_t initialTriangleCount() const { return initialTriangles_; }
    std::size_t triangleCount() const { return liveTriangles_; }

    // Number of cells created at a depth (1..8) by the last build.
    std::size_t cellsCreatedAtDepth(unsigned depth) const;

private:
    // A cell's bounds are not kept: every walk that needs them starts at the
    // root and halves its box on the way down, which keeps cells small.
    struct Box {
        float lo[3];
        float hi[3];
    };
    struct Cell {
        std::int32_t child[8];
        std::int32_t first;  // vertex list, leaves only
        std::int32_t last;
        std::uint8_t depth;
        bool split;
    };
    // Vertex records are indexed by input vertex index; only those that a
    // kept triangle uses take part.
    struct Vertex {
        std::int32_t nextInCell;
        std::int32_t incidentHead;  // incidence nodes: triangle * 3 + corner
        std::int32_t incidentTail;
    };
    struct Triangle {
        std::int32_t v[3];
        // Four times the squared area: it orders triangles as their areas
        // do, without a square root per update.
        float area;
    };
    // Per triangle: the stamp of the last emit that wrote it, or kDead. One
    // byte keeps the array small enough to stay in cache while the walks
    // test every incidence.
    static constexpr std::uint8_t kDead = 0xFF;

    // First-in first-out queue of the cells created at one depth. Grows when
    // needed: a fixed ring would lose cells (4,096 can exist at depth 4).
    struct Ring {
        std::vector<std::int32_t> cells;
        std::size_t head = 0;
        bool empty() const { return head == cells.size(); }
    };

    std::int32_t newCell(std::int32_t parent, unsigned octant);
    // box: the bounds of cell.
    void insert(std::int32_t cell, Box box, std::int32_t vertex);
    void appendToCell(Cell& cell, std::int32_t vertex);
    void gatherVertices(std::int32_t cell, std::int32_t& first, std::int32_t& last);
    void collapse(std::int32_t cell);
    void merge(Cell& cell);
    float largestIncidentArea(Vertex& vertex);
    void updateArea(Triangle& t) const;
    const float* position(std::int32_t v) const { return positions_ + std::size_t(v) * 3; }
    void appendIncidence(std::int32_t vertex, std::int32_t node);

    std::vector<Cell> cells_;
    Box rootBox_{};
    std::vector<Vertex> vertices_;
    std::vector<Triangle> triangles_;
    std::vector<std::uint8_t> triangleState_;
    std::vector<std::int32_t> incidentNext_;  // by incidence node
    // Vertices in the order of a depth-first walk of the tree as built. A
    // collapse leaves its representative where its cell's vertices were and
    // empties the others' lists, so walking this list visits the remaining
    // vertices in the order a walk of the current tree would.
    std::vector<std::int32_t> walkOrder_;
    const float* positions_ = nullptr;
    Ring rings_[kMaxDepth + 1];  // index = depth; 0 unused
    std::size_t initialTriangles_ = 0;
    std::size_t liveTriangles_ = 0;
    std::uint8_t emitStamp_ = 0;
};

// The three cumulative levels of detail of a triangle list.
template <class Index>
struct LodLevels {
    std::vector<Index> indices[3];
    std::size_t triangleCounts[3] = {0, 0, 0};
};

// The ratios of the simplified levels for a list of indexCount indices:
// 0.5, 0.3 and 0.2, the last replaced by 2000 / indexCount above 10,000.
void lodRatios(std::size_t indexCount, double ratios[3]);

// Builds the three levels with the ratios above.
template <class Index>
void buildLevelsOfDetail(OctreeClustering& clustering, const float* positions,
                         std::size_t vertexCount, const Index* indices, std::size_t indexCount,
                         LodLevels<Index>& levels);

}  // namespace displayServer
