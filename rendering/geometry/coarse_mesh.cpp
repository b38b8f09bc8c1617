/*
 * Builds the coarse mesh with a unit face normal per triangle. Positions that compare equal are
 * merged, found through a hash map keyed by their three floats. Indices are remapped onto the
 * merged positions in the order the triangle corners are met, and scratch is then sized to match.
 */
#include "rendering/geometry/coarse_mesh.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace displayServer {

namespace {

struct PositionKey {
    float p[3];
    bool operator==(const PositionKey& o) const {
        return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2];
    }
};

struct PositionHash {
    std::size_t operator()(const PositionKey& k) const {
        std::size_t h = 0;
        for (float f : k.p) {
            // Equal keys must hash equally, and -0 == +0 even though their bits differ, so both
            // hash as +0.
            if (f == 0.0f)
                f = 0.0f;  // -0 equals +0
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            h = (h ^ bits) * 0x100000001B3ull;
        }
        return h;
    }
};

}  // namespace

void CoarseMesh::clear() {
    normals.clear();
    positions.clear();
    indices.clear();
    scratch.clear();
    // Resetting the counts as well makes empty() true after a clear.
    triangleCount = 0;
    positionCount = 0;
}

void buildCoarseMesh(const float* positions, const std::uint16_t* indices,
                     std::size_t triangleCount, CoarseMesh& mesh) {
    mesh.clear();
    mesh.triangleCount = static_cast<std::uint32_t>(triangleCount);
    mesh.normals.resize(triangleCount * 3);
    mesh.indices.resize(triangleCount * 3);
    std::unordered_map<PositionKey, std::uint16_t, PositionHash> unique;
    unique.reserve(triangleCount * 3);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const float* p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = positions + std::size_t{indices[t * 3 + k]} * 3;
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A degenerate triangle has a zero cross product and keeps the zero vector as its normal.
        if (length > 0.0f)
            for (float& c : n)
                c /= length;
        std::memcpy(&mesh.normals[t * 3], n, sizeof n);

        for (int k = 0; k < 3; ++k) {
            const PositionKey key{{p[k][0], p[k][1], p[k][2]}};
            // A key with a NaN component is never looked up or stored, so each such corner gets a
            // position of its own.
            const bool comparable = key == key;  // NaN never equals anything
            auto found = comparable ? unique.find(key) : unique.end();
            std::uint16_t index;
            if (found != unique.end()) {
                index = found->second;
            } else {
                // New positions are numbered in the order first met: two triangles sharing an edge
                // give six corners and four positions.
                index = static_cast<std::uint16_t>(mesh.positionCount++);
                mesh.positions.insert(mesh.positions.end(), key.p, key.p + 3);
                if (comparable)
                    unique.emplace(key, index);
            }
            mesh.indices[t * 3 + k] = index;
        }
    }
    mesh.scratch.assign(std::size_t{mesh.positionCount} * 3, 0.0f);
}

}  // namespace displayServer
