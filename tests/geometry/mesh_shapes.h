/*
 * Builds small test meshes in code. Mesh holds flat position and normal arrays with 32-bit
 * triangle indices. The generators fill it through addVertex and addTriangle: a UV sphere, a grid
 * with optional holes, a sliver, a lattice, one triangle, and an unshared copy of another mesh.
 */
#pragma once
// Small meshes made by code for the geometry tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace korvala::test {

struct Mesh {
    std::vector<float> positions;  // three per vertex
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;

    std::size_t vertexCount() const { return positions.size() / 3; }
    // Returns the new vertex's index; the normal defaults to +z.
    std::uint32_t addVertex(float x, float y, float z, float nx = 0, float ny = 0, float nz = 1) {
        positions.insert(positions.end(), {x, y, z});
        normals.insert(normals.end(), {nx, ny, nz});
        return static_cast<std::uint32_t>(vertexCount() - 1);
    }
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        indices.insert(indices.end(), {a, b, c});
    }
    // Narrows each index to 16 bits; values above 65,535 wrap, so this is exact only for meshes of
    // fewer than 65,536 vertices.
    std::vector<std::uint16_t> indices16() const {
        return std::vector<std::uint16_t>(indices.begin(), indices.end());
    }
};

// Builds (stacks + 1) x (slices + 1) vertices, each with its unit direction as the normal. Row 0
// holds slices + 1 copies of the north pole, and the last column meets the first at theta = 2π.
// For example, sphere(48, 24) has 1,225 vertices and 48 x 46 = 2,208 triangles.
inline Mesh sphere(int slices, int stacks, float radius = 1.0f) {
    Mesh m;
    const float pi = 3.14159265358979f;
    for (int i = 0; i <= stacks; ++i) {
        const float phi = pi * static_cast<float>(i) / static_cast<float>(stacks);
        for (int j = 0; j <= slices; ++j) {
            const float theta = 2 * pi * static_cast<float>(j) / static_cast<float>(slices);
            const float x = std::sin(phi) * std::cos(theta);
            const float y = std::sin(phi) * std::sin(theta);
            const float z = std::cos(phi);
            m.addVertex(radius * x, radius * y, radius * z, x, y, z);
        }
    }
    const auto row = static_cast<std::uint32_t>(slices + 1);
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            const std::uint32_t a =
                static_cast<std::uint32_t>(i) * row + static_cast<std::uint32_t>(j);
            // Quads at a pole get one triangle. At i = 0, corners a and a + 1 are both the north
            // pole; in the last stack, a + row and a + row + 1 are both the south pole.
            if (i > 0)
                m.addTriangle(a, a + row, a + 1);
            if (i + 1 < stacks)
                m.addTriangle(a + 1, a + row, a + row + 1);
        }
    }
    return m;
}

// A grid of nx by ny quads over [0, width] x [0, height], each quad two
// triangles; quads for which skip(x, y) holds at their centre are left out.
template <class Skip>
Mesh grid(int nx, int ny, float width, float height, Skip skip) {
    Mesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.addVertex(width * static_cast<float>(i) / static_cast<float>(nx),
                        height * static_cast<float>(j) / static_cast<float>(ny), 0.0f);
    // Vertex (i, j) has index j * row + i. Each quad splits along its diagonal from a to a + row +
    // 1, counter-clockwise seen from +z.
    const auto row = static_cast<std::uint32_t>(nx + 1);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const float cx = width * (static_cast<float>(i) + 0.5f) / static_cast<float>(nx);
            const float cy = height * (static_cast<float>(j) + 0.5f) / static_cast<float>(ny);
            // A skipped quad's vertices stay in the list; those no other quad uses are left
            // unreferenced.
            if (skip(cx, cy))
                continue;
            const std::uint32_t a =
                static_cast<std::uint32_t>(j) * row + static_cast<std::uint32_t>(i);
            m.addTriangle(a, a + 1, a + row + 1);
            m.addTriangle(a, a + row + 1, a + row);
        }
    }
    return m;
}

inline Mesh plate(int nx, int ny) {
    return grid(nx, ny, 1.0f, 1.0f, [](float, float) { return false; });
}

inline Mesh plateWithHoles() {
    // Uses 48 x 48 quads over 10 x 10. Each hole is centre x, centre y, radius, and a quad is
    // dropped if its centre lies inside any hole.
    return grid(48, 48, 10.0f, 10.0f, [](float x, float y) {
        const float holes[3][3] = {{3, 3, 1.5f}, {7, 6, 2.0f}, {3, 8, 1.0f}};
        for (auto& h : holes)
            if ((x - h[0]) * (x - h[0]) + (y - h[1]) * (y - h[1]) < h[2] * h[2])
                return true;
        return false;
    });
}

inline Mesh thinSliver() {
    // Uses 600 x 1 quads, each about 0.167 long and 0.001 high: 1,202 vertices and 1,200 long,
    // thin triangles.
    return grid(600, 1, 100.0f, 0.001f, [](float, float) { return false; });
}

// Every triangle with its own three vertices: each position occurs several times.
inline Mesh withDuplicatedVertices(const Mesh& shared) {
    Mesh m;
    // A trailing partial triangle is ignored, and the copies get the default +z normal instead of
    // the source normals.
    for (std::size_t t = 0; t + 3 <= shared.indices.size(); t += 3) {
        std::uint32_t v[3];
        for (int k = 0; k < 3; ++k) {
            const float* p = &shared.positions[shared.indices[t + k] * 3];
            v[k] = m.addVertex(p[0], p[1], p[2]);
        }
        m.addTriangle(v[0], v[1], v[2]);
    }
    return m;
}

inline Mesh singleTriangle() {
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(1, 0, 0);
    m.addVertex(0, 1, 0);
    m.addTriangle(0, 1, 2);
    return m;
}

// Points of an n x n x n lattice, each joined to its +x and +y neighbours
// by triangles: every cell of the octree down to the lattice spacing holds
// vertices.
inline Mesh lattice(int n) {
    Mesh m;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                m.addVertex(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
    // Matches the vertex loops: i varies fastest, then j, then k. Each z layer gets 2(n - 1)²
    // triangles, so lattice(16) has 4,096 vertices and 7,200 triangles.
    auto at = [n](int i, int j, int k) { return static_cast<std::uint32_t>((k * n + j) * n + i); };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                m.addTriangle(at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k));
                m.addTriangle(at(i, j, k), at(i + 1, j + 1, k), at(i, j + 1, k));
            }
    return m;
}

}  // namespace korvala::test
