// The faces kept for measuring: which face a ray from the eye meets first,
// whether it is planar, and the angle between two faces' planes.

#include "model/face_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvala::model {
namespace {

// A cube of side 100 from the origin, one face (two triangles) per side in
// the order -z, +z, -y, +y, -x, +x.
struct Cube {
    std::vector<float> positions;
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> faces;
    Cube() {
        for (int v = 0; v < 8; ++v)
            for (int axis = 0; axis < 3; ++axis)
                positions.push_back(float((v >> axis) & 1) * 100.0f);
        const int quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& q : quads) {
            indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
            faces.push_back(6);
        }
    }
    void addTo(FaceGeometry& g, const std::string& id) const {
        g.addPart(id, positions.data(), long(positions.size()), indices.data(),
                  long(indices.size()), faces.data(), long(faces.size()));
    }
};

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A quarter turn about x: +y goes to +z.
const double kQuarterTurnX[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};

bool everything(const std::string&) {
    return true;
}

void expectAxis(const std::optional<Vec3d>& n, int axis) {
    ASSERT_TRUE(n.has_value()) << "no normal";
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::abs((*n)[k]), k == axis ? 1.0 : 0.0, 1e-9) << "axis " << k;
}

TEST(FaceGeometry, TheRayFindsTheNearestFaceOfThePlacedPart) {
    FaceGeometry g;
    Cube().addTo(g, "cube");
    g.placeComponent("turned", "cube", kQuarterTurnX);
    // Turned, the cube spans y -100..0 and z 0..100; from above, the ray
    // meets its former +y face (3) at z = 100, not the -y face below it.
    const auto hit = g.cast({50, -50, 500}, {0, 0, -1}, everything);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->component, "turned");
    EXPECT_EQ(hit->feature, 3);
    EXPECT_NEAR(hit->point[2], 100.0, 1e-9);
    EXPECT_NEAR(hit->distance, 400.0, 1e-9);
    expectAxis(hit->normal, 2);
    // Beside it, and behind the ray's origin, there is nothing.
    EXPECT_FALSE(g.cast({500, -50, 500}, {0, 0, -1}, everything));
    EXPECT_FALSE(g.cast({50, -50, -500}, {0, 0, -1}, everything));
}

TEST(FaceGeometry, HiddenComponentsAndMovedOnesAreWhereTheUserSeesThem) {
    FaceGeometry g;
    Cube().addTo(g, "cube");
    g.placeComponent("near", "cube", kIdentity);
    double far[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -300, 1};
    g.placeComponent("far", "cube", far);
    const Vec3d eye{50, 50, 500}, down{0, 0, -1};
    EXPECT_EQ(g.cast(eye, down, everything)->component, "near");
    const auto hidden = g.cast(eye, down, [](const std::string& id) { return id != "near"; });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->component, "far");
    EXPECT_NEAR(hidden->point[2], -200.0, 1e-9);
    // Moved further down than the far one, the near one is met second.
    double lower[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -600, 1};
    g.moveComponent("near", lower);
    EXPECT_EQ(g.cast(eye, down, everything)->component, "far");
    g.clear();
    EXPECT_FALSE(g.cast(eye, down, everything));
}

TEST(FaceGeometry, ABentFaceHasNoNormal) {
    // One face of two triangles folded 30 degrees along x = 0.
    const float t = float(std::tan(30.0 * 3.14159265358979 / 180.0)) * 10.0f;
    const std::vector<float> positions{-10, 0,  -t, 0,  0, 0, 0,  10, 0,
                                       -10, 10, -t, 10, 0, 0, 10, 10, 0};
    const std::vector<std::int32_t> indices{0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
    FaceGeometry g;
    g.addPart("bent", positions.data(), long(positions.size()), indices.data(),
              long(indices.size()), nullptr, 0);
    g.placeComponent("b", "bent", nullptr);
    const auto hit = g.cast({5, 5, 50}, {0, 0, -1}, everything);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->feature, 0);
    EXPECT_FALSE(hit->normal) << "a folded face taken as planar";
}

TEST(FaceGeometry, TrianglesOfMissingVerticesAreLeftOutAndFacesKeepTheirPlaces) {
    Cube cube;
    cube.indices[0] = 99;        // the first triangle of face 0 names no vertex
    cube.faces.push_back(1000);  // and a count past the end of the indices
    FaceGeometry g;
    cube.addTo(g, "cube");
    g.placeComponent("c", "cube", kIdentity);
    // Face 1 (+z) is still face 1.
    const auto top = g.cast({50, 50, 500}, {0, 0, -1}, everything);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->feature, 1);
    // Of face 0 (-z) one triangle is left; through the other half a ray
    // from below goes on to the top face.
    const auto kept = g.cast({20, 60, -500}, {0, 0, 1}, everything);
    const auto open = g.cast({60, 20, -500}, {0, 0, 1}, everything);
    ASSERT_TRUE(kept && open);
    EXPECT_EQ(kept->feature, 0);
    EXPECT_EQ(open->feature, 1);
}

TEST(FaceGeometry, AngleBetweenPlanes) {
    const struct {
        const char* name;
        Vec3d a, b;
        double degrees;
    } cases[] = {
        {"perpendicular", {1, 0, 0}, {0, 0, -1}, 90},
        {"parallel, same side", {0, 2, 0}, {0, 1, 0}, 0},
        {"parallel, opposite sides", {0, 0, 1}, {0, 0, -3}, 0},
        {"forty-five", {1, 0, 0}, {1, 1, 0}, 45},
        {"obtuse normals give the acute angle", {1, 0, 0}, {-1, 1, 0}, 45},
        {"a hair off parallel", {1, 0, 0}, {1, 1e-4, 0}, 1e-4 * 180 / 3.14159265358979},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(angleBetweenPlanes(c.a, c.b), c.degrees, 1e-6) << c.name;
}

}  // namespace
}  // namespace korvala::model
