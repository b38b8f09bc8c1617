#pragma once
// What the culling tests share: a box part's mesh and a guard for the
// console switches a test changes.

#include <cstdint>
#include <vector>

#include "engine/console.h"
#include "engine/occlusion/raster_context.h"
#include "engine/scene.h"

namespace korvala::test {

// An outward-wound box part of 8 vertices and 12 triangles.
struct BoxMesh {
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    BoxMesh(vrxkernel::Vec3 mn, vrxkernel::Vec3 mx) {
        for (int c = 0; c < 8; ++c) {
            positions.push_back(float((c & 1) ? mx[0] : mn[0]));
            positions.push_back(float((c & 2) ? mx[1] : mn[1]));
            positions.push_back(float((c & 4) ? mx[2] : mn[2]));
            normals.insert(normals.end(), {0, 0, 1});
        }
        const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (auto& q : quads)
            indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
    vrxkernel::Element& addTo(vrxkernel::Scene& scene, const std::string& id) const {
        return scene.addPartTessellation(id, positions.data(), normals.data(), nullptr,
                                         indices.data(), 8, 36, nullptr, 0);
    }
};

// Restores the console switches and the current viewport slot.
struct ConsoleGuard {
    int optim = vrxkernel::optimVariable().value(), occ = vrxkernel::occVariable().value(),
        lod = vrxkernel::lodVariable().value();
    ~ConsoleGuard() {
        vrxkernel::optimVariable().setValue(optim);
        vrxkernel::occVariable().setValue(occ);
        vrxkernel::lodVariable().setValue(lod);
        vrxkernel::setCurrentViewportSlot(0);
    }
};

// The world corners of the instance's oriented box, as the occlusion test takes them.
inline std::array<occserver::Vec3f, 8> floatCorners(const vrxkernel::ElementInstance& i) {
    std::array<occserver::Vec3f, 8> corners;
    for (std::size_t k = 0; k < 8; ++k)
        for (std::size_t a = 0; a < 3; ++a)
            corners[k][a] = float(i.worldCorners[k][a]);
    return corners;
}

}  // namespace korvala::test
