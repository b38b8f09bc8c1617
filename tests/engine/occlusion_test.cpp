/*
 * Exercises the occlusion code: RasterContext projects occluder meshes and box corners through a
 * model matrix and a perspective or orthographic projection, rasterises triangles into an HZBuffer
 * under a budget, and the buffer answers whether a screen rectangle with a nearest depth can still
 * be seen. The fixture builds a frustum with near 1 and far 100 and a plain-path buffer; visible()
 * chains boxToRectangle into query. Further tests check that the plain and four-wide query paths
 * agree, how the budget follows from a timing, and processor identification.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/occlusion/hz_buffer.h"
#include "engine/occlusion/processor_info.h"
#include "engine/occlusion/raster_context.h"

namespace {

using namespace occserver;

// glFrustum-style projection in row-vector storage.
void frustum(float l, float r, float b, float t, float n, float f, float m[16]) {
    // All 16 entries are cleared first because only seven are set. With n = 1 and f = 100, m[10]
    // is −101/99 and m[14] is −200/99, so z = −1 maps to depth −1 and z = −100 to 100/100 = 1;
    // m[11] = −1 puts −z into w.
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Four corners at the maximum z, then four at the minimum z, each set going around the face in the
// same order.
std::array<Vec3f, 8> corners(Vec3f mn, Vec3f mx) {
    return {Vec3f{mx[0], mx[1], mx[2]}, Vec3f{mn[0], mx[1], mx[2]}, Vec3f{mn[0], mn[1], mx[2]},
            Vec3f{mx[0], mn[1], mx[2]}, Vec3f{mx[0], mx[1], mn[2]}, Vec3f{mn[0], mx[1], mn[2]},
            Vec3f{mn[0], mn[1], mn[2]}, Vec3f{mx[0], mn[1], mn[2]}};
}

// A square of two triangles at depth z facing +z (towards a camera at the origin).
struct Quad {
    float positions[12];
    std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    float normals[6] = {0, 0, 1, 0, 0, 1};
    float scratch[12];
    // Corners run counterclockwise as seen from +z; facingAway flips only the per-triangle
    // normals, not the winding.
    Quad(float half, float z, bool facingAway = false) {
        const float p[12] = {-half, -half, z, half, -half, z, half, half, z, -half, half, z};
        std::copy(p, p + 12, positions);
        if (facingAway)
            normals[2] = normals[5] = -1;
    }
    // 4 and 2 are the quad's vertex and triangle counts; scratch is sized like positions.
    OccluderMesh mesh() { return {positions, 4, indices, normals, 2, scratch}; }
};

class Occlusion : public ::testing::Test {
protected:
    // false selects the plain query path, as in the comparison test below; the large budget keeps
    // every test except the budget test from being refused.
    Occlusion() : buffer(false) {
        frustum(-1, 1, -1, 1, 1, 100, projection);
        buffer.budget = 1 << 20;
    }
    bool visible(RasterContext& c, Vec3f mn, Vec3f mx) {
        Rectangle r;
        // A box that cannot be turned into a rectangle, such as one around the eye, counts as
        // visible.
        if (!c.boxToRectangle(corners(mn, mx), r))
            return true;
        return buffer.query(r);
    }
    float projection[16];
    HZBuffer buffer;
};

TEST_F(Occlusion, EmptyBufferShowsEverything) {
    RasterContext c(kIdentity, projection, true);
    EXPECT_TRUE(visible(c, {-1, -1, -50}, {1, 1, -49}));
    // The whole raster, cells 0 to 255, with a nearest depth one below the largest int; an empty
    // buffer still reports it visible on both paths.
    Rectangle whole{0, 0, 255, 255, 2147483646, 0};
    EXPECT_TRUE(buffer.query(whole));
    EXPECT_TRUE(HZBuffer(true).query(whole));
}

TEST_F(Occlusion, OccluderHidesWhatLiesBehindItOnly) {
    RasterContext c(kIdentity, projection, true);
    Quad wall(5, -10);
    // At z = −10 the half-width of 5 projects to ±0.5, so the wall covers the middle half of the
    // raster in each direction, well over 60 × 60 cells.
    ASSERT_TRUE(c.rasterise(wall.mesh(), true, buffer));
    EXPECT_EQ(buffer.trianglesRasterised, 2);
    EXPECT_GT(buffer.pixelsWritten, 60 * 60);
    EXPECT_FALSE(visible(c, {-1, -1, -20}, {1, 1, -19})) << "behind the wall";
    EXPECT_TRUE(visible(c, {-1, -1, -6}, {1, 1, -5})) << "in front of the wall";
    // Projected x runs from 4/20 = 0.2 to 7/19 ≈ 0.37, which lies inside the wall's 0.5.
    EXPECT_FALSE(visible(c, {4, -1, -20}, {7, 1, -19})) << "behind the wall's edge";
    // Projected x reaches 14/19 ≈ 0.74, past the wall's 0.5, so part of the box has nothing in
    // front of it.
    EXPECT_TRUE(visible(c, {8, -1, -20}, {14, 1, -19})) << "reaching past the wall's edge";
    // The box spans z = 0, where the eye is, so boxToRectangle fails and visible() answers true.
    EXPECT_TRUE(visible(c, {-1, -1, -0.5f}, {1, 1, 0.5f})) << "around the eye: cannot be tested";
}

TEST_F(Occlusion, BackFacesAreSkippedUnlessDoubleSided) {
    RasterContext c(kIdentity, projection, true);
    Quad away(5, -10, true);
    ASSERT_TRUE(c.rasterise(away.mesh(), true, buffer));
    // With true, back faces are skipped and nothing is written; the same quad drawn with false
    // hides the box.
    EXPECT_EQ(buffer.pixelsWritten, 0);
    EXPECT_TRUE(visible(c, {-1, -1, -20}, {1, 1, -19}));
    ASSERT_TRUE(c.rasterise(away.mesh(), false, buffer));
    EXPECT_FALSE(visible(c, {-1, -1, -20}, {1, 1, -19}));
}

TEST_F(Occlusion, PlacementMovesTheOccluder) {
    RasterContext c(kIdentity, projection, true);
    Quad wall(5, 0);
    // The translation sits in elements 12 to 14.
    const float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1};  // to z = -10
    c.setModelMatrix(model);
    // The eye at the origin, taken into model space, lies at z = +10.
    EXPECT_FLOAT_EQ(c.modelEye()[2], 10);
    ASSERT_TRUE(c.rasterise(wall.mesh(), true, buffer));
    EXPECT_FALSE(visible(c, {-1, -1, -20}, {1, 1, -19}));
}

TEST_F(Occlusion, TriangleThroughTheNearPlaneIsClippedNotDropped) {
    RasterContext c(kIdentity, projection, true);
    // A floor under the camera from behind the eye to far ahead.
    float positions[] = {-50, -1, 20, 50, -1, 20, 0, -1, -90};
    std::uint16_t indices[] = {0, 1, 2};
    float normals[] = {0, 1, 0};
    float scratch[9];
    OccluderMesh mesh{positions, 3, indices, normals, 1, scratch};
    ASSERT_TRUE(c.rasterise(mesh, true, buffer));
    EXPECT_GE(buffer.trianglesRasterised, 1);
    EXPECT_GT(buffer.pixelsWritten, 0);
    // The floor covers the lower rows near the bottom edge, not the top.
    EXPECT_NE(buffer.cell(128, 2), kEmptyDepth);
    EXPECT_EQ(buffer.cell(128, 250), kEmptyDepth);
}

TEST_F(Occlusion, BudgetRefusesOnceExceeded) {
    RasterContext c(kIdentity, projection, true);
    Quad wall(5, -10);
    buffer.budget = 1;
    ASSERT_TRUE(c.rasterise(wall.mesh(), true, buffer));  // 0 > 1 is false: drawn
    ASSERT_EQ(buffer.trianglesRasterised, 2);
    int written = buffer.pixelsWritten;
    // The first draw pushed the count past the budget of 1, so this call is refused and writes
    // nothing.
    EXPECT_FALSE(c.rasterise(wall.mesh(), true, buffer));
    EXPECT_EQ(buffer.pixelsWritten, written);
}

TEST_F(Occlusion, EmptyMeshHidesNothingAndSucceeds) {
    RasterContext c(kIdentity, projection, true);
    // A default mesh has no triangles, yet rasterising it still reports success.
    EXPECT_TRUE(c.rasterise(OccluderMesh{}, true, buffer));
    EXPECT_EQ(buffer.pixelsWritten, 0);
}

TEST_F(Occlusion, OrthographicBoxesAreAlwaysProjected) {
    // x and y are scaled by 0.1, so ±10 fills the view; z = 0 maps to −1, and z = −100 maps to
    // 0.02 × 100 − 1 = 1.
    float ortho[16] = {0.1f, 0, 0,      0, 0, 0.1f, 0,     0,
                       0,    0, -0.02f, 0, 0, 0,    -1.0f, 1};  // near 0, far 100
    // false marks the projection as orthographic; with no divide by distance, even a box around
    // the eye projects.
    RasterContext c(kIdentity, ortho, false);
    Rectangle r;
    EXPECT_TRUE(c.boxToRectangle(corners({-1, -1, -0.5f}, {1, 1, 0.5f}), r));
    Quad wall(5, -10);
    ASSERT_TRUE(c.rasterise(wall.mesh(), true, buffer));
    EXPECT_FALSE(visible(c, {-1, -1, -20}, {1, 1, -19}));
}

TEST(VisibilityQueries, PlainAndFourWideAgree) {
    // 100,000 rectangles over ten random buffers: patches of near and far
    // depths, empty cells and depths near the largest int, rectangles from
    // one cell to the full width so every alignment of the four-wide loop
    // occurs.
    HZBuffer plain(false), wide(true);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(0, 255), kind(0, 9);
    int agreedVisible = 0, total = 0;
    for (int round = 0; round < 10; ++round) {
        // The depth range widens by 100 each round, from 0–100 up to 0–1000.
        const int level = 100 * (round + 1);
        std::uniform_int_distribution<int> depth(0, level);
        for (int i = 0; i < kRasterSize * kRasterSize; ++i) {
            const int k = kind(rng);
            // One cell in ten is empty and one in ten lies just below kEmptyDepth; the rest are
            // drawn from the round's range.
            const int d = k == 0 ? kEmptyDepth : k == 1 ? kEmptyDepth - depth(rng) : depth(rng);
            plain.depth()[i] = wide.depth()[i] = d;
        }
        for (int k = 0; k < 10000; ++k, ++total) {
            const int x0 = coord(rng), y0 = coord(rng);
            // Half the widths are 0 to 8 cells and the rest reach up to a whole row; heights add 0
            // to 3 rows, clamped at 255.
            const int w = kind(rng) < 5 ? coord(rng) % 9 : coord(rng);
            const int x1 = std::min(255, x0 + w), y1 = std::min(255, y0 + coord(rng) % 4);
            const int k2 = kind(rng);
            // Nearest depths use the same mix, so the rectangle's depth sometimes equals the empty
            // value.
            const int nearest = k2 == 0   ? kEmptyDepth
                                : k2 == 1 ? kEmptyDepth - depth(rng)
                                          : depth(rng);
            Rectangle r{x0, y0, x1, y1, nearest, 0};
            const bool a = plain.query(r), b = wide.query(r);
            // Stops at the first disagreement and prints the rectangle.
            ASSERT_EQ(a, b) << x0 << "," << y0 << " " << x1 << "," << y1 << " near " << r.nearest;
            agreedVisible += a;
        }
    }
    EXPECT_EQ(total, 100000);
    // Guards against a pass that comes only from every answer being the same.
    EXPECT_GT(agreedVisible, 1000);  // both answers occur
    EXPECT_LT(agreedVisible, 99000);
}

TEST(VisibilityQueries, SingleHiddenCellRows) {
    for (bool sse : {false, true}) {
        HZBuffer b(sse);
        for (int i = 0; i < kRasterSize * kRasterSize; ++i)
            b.depth()[i] = 5;
        for (int x : {0, 3, 4, 7, 130, 255}) {
            // Every cell holds 5 except this one at 100, so row 9 with a nearest depth of 50 stays
            // visible through that single cell while row 8 is hidden. The x values fall at both
            // ends of four-cell groups and at the raster's edges.
            b.cell(x, 9) = 100;
            EXPECT_TRUE(b.query({0, 9, 255, 9, 50, 0})) << x << " sse " << sse;
            EXPECT_FALSE(b.query({0, 8, 255, 8, 50, 0}));
            // Restored so the next x starts from a row that is hidden everywhere.
            b.cell(x, 9) = 5;
        }
    }
}

TEST(Budget, FromTheCalibrationTime) {
    // A zero time gives a fixed 300; the other two expected values, 200 for 1 ms and about 10,000
    // for 20 µs, both equal 0.2 divided by the seconds.
    EXPECT_EQ(budgetFromSeconds(0), 300);
    EXPECT_EQ(budgetFromSeconds(0.001), 200);
    EXPECT_NEAR(budgetFromSeconds(0.00002), 10000, 1);
    HZBuffer b(true);
    // Calibration must set a positive budget yet leave the counters at zero and the buffer empty.
    b.measureRasterPerformance();
    EXPECT_GT(b.budget, 0);
    EXPECT_EQ(b.pixelsWritten, 0);
    EXPECT_EQ(b.trianglesRasterised, 0);
    EXPECT_EQ(b.cell(128, 128), kEmptyDepth);
}

TEST(Processor, FeaturesAreReportedAndConfirmed) {
#if defined(__x86_64__)
    const ProcessorInfo& info = processorInfo();
    ASSERT_TRUE(info.identified);
    // The vendor string is 12 characters long.
    EXPECT_EQ(info.vendor.size(), 12u);
    // Every x86-64 processor has SSE and SSE2.
    EXPECT_TRUE(info.reported & kFeatureSSE);
    EXPECT_TRUE(info.confirmed & kFeatureSSE2);
    EXPECT_TRUE(info.sse);
    // No feature is confirmed that was not also reported.
    EXPECT_EQ(info.confirmed & ~info.reported, 0u);
    EXPECT_FALSE(info.name.empty());
#else
    GTEST_SKIP() << "not an x86 processor";
#endif
}

TEST(Processor, NameTable) {
    EXPECT_EQ(processorName("GenuineIntel", 15, 2, ""), "Intel Pentium 4");
    EXPECT_EQ(processorName("AuthenticAMD", 0x19, 1, "x"), "AMD Zen 3 / Zen 4");
    EXPECT_EQ(processorName("GenuineIntel", 6, 0x8F, ""), "Intel Core");
    // An unrecognised vendor falls back to the brand text, and to "Unknown processor" when that
    // text is empty.
    EXPECT_EQ(processorName("Weird", 1, 1, "Brand Text"), "Brand Text");
    EXPECT_EQ(processorName("Weird", 1, 1, ""), "Unknown processor");
}

}  // namespace
