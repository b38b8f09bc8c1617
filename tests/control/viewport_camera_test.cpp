/*
 * Checks the viewport camera math through free functions on a CViewport that each test makes with
 * makeViewport and then edits field by field. It covers the orbit and first-person projections
 * with their frustum bounds and depth mapping, the view transform about the pivot, quaternion
 * conversion and slerp, the standard-view angles, and the animation that moves viewports to them.
 * The viewport operations return S_OK or an error code depending on the projection mode, and
 * refused calls leave the viewport unchanged. Matrices are 16 floats in column order with the
 * translation in elements 12 to 14, and the cameramath helpers build, apply and compare them.
 */
#include "control/viewport_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "camera_fixture.h"
#include "platform/com/error_info.h"

namespace Nimbrel {
namespace {

using korvala::platform::E_FAIL;
using korvala::platform::E_INVALIDARG;
using korvala::platform::E_POINTER;
using korvala::platform::S_OK;
using namespace testing;
using namespace cameramath;

constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------------------
// Projection.

struct ProjectionCase {
    const char* name;
    // In the table mode 0 is perspective and 1 orthogonal, as the kind column and the halving
    // check show.
    int32_t width, height, mode;
    float sceneSize, dollyZ;
    double zoom;
    double fx, fy;  // after the perspective halving
    // The expected frustum: left, right, bottom, top, then the near and far distances, in the
    // order p.frustum holds them.
    float left, right, bottom, top, nearPlane, farPlane;
    // 1 marks a perspective matrix and 0 an orthogonal one, matching the two branches of the
    // matrix check.
    int32_t kind;
};

class OrbitProjection : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(OrbitProjection, GivesTheFrustumAndTheMatrixOfItsBounds) {
    const ProjectionCase& c = GetParam();
    CViewport viewport = makeViewport(c.width, c.height);
    viewport.dollyZ = c.dollyZ;
    viewport.zoom = c.zoom;
    const ViewportProjection p = orbitProjection(viewport, c.sceneSize, c.mode);

    // The table stores the perspective factors already halved, so the returned ones are halved
    // before comparing; orthogonal factors are compared as they are.
    const double halving = c.mode == kProjectionPerspective ? 0.5 : 1.0;
    EXPECT_NEAR(p.factors.fx * halving, c.fx, 1e-4);
    EXPECT_NEAR(p.factors.fy * halving, c.fy, 1e-4);
    const float expected[6] = {c.left, c.right, c.bottom, c.top, c.nearPlane, c.farPlane};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(p.frustum[i], expected[i], 1e-3) << i;
    EXPECT_EQ(p.kind, c.kind);

    // The perspective matrix takes w = -z from m[11] and maps depth to 0 at the near plane and 1
    // at the far one; the orthogonal one keeps w at 1 and maps -n to 0 and -f to 1.
    const double l = c.left, r = c.right, b = c.bottom, t = c.top, n = c.nearPlane, f = c.farPlane;
    const float* m = p.matrix.m;
    if (c.kind == 1) {
        EXPECT_NEAR(m[0], 2 * n / (r - l), 1e-4);
        EXPECT_NEAR(m[5], 2 * n / (t - b), 1e-4);
        EXPECT_NEAR(m[10], f / (n - f), 1e-4);
        EXPECT_EQ(m[11], -1);
        EXPECT_NEAR(m[14], n * f / (n - f), 1e-3);
        EXPECT_EQ(m[15], 0);
    } else {
        EXPECT_NEAR(m[0], 2 / (r - l), 1e-5);
        EXPECT_NEAR(m[5], 2 / (t - b), 1e-5);
        EXPECT_NEAR(m[10], 1 / (n - f), 1e-6);
        EXPECT_NEAR(m[14], n / (n - f), 1e-6);
        EXPECT_EQ(m[11], 0);
        EXPECT_EQ(m[15], 1);
    }
}

// Worked from the first row: near and far are 40 ∓ 10 from dolly -40 and scene size 10; 800 x 600
// gives factors 1.3333 and 1, halved to 0.6667 and 0.5 in perspective, so the bounds are 0.6667 x
// 10 = 6.6667 and 0.5 x 10 = 5. Zoom 2 halves the bounds, and the orthogonal rows take half the
// unhalved factor times the size, with near at 0.
INSTANTIATE_TEST_SUITE_P(
    Viewports, OrbitProjection,
    ::testing::Values(ProjectionCase{"Perspective800x600", 800, 600, 0, 10, -40, 1, 0.6667, 0.5,
                                     -6.6667f, 6.6667f, -5, 5, 30, 50, 1},
                      ProjectionCase{"Orthogonal800x600", 800, 600, 1, 10, -40, 1, 1.3333, 1,
                                     -6.6667f, 6.6667f, -5, 5, 0, 50, 0},
                      ProjectionCase{"PerspectiveTall", 300, 600, 0, 10, -100, 1, 0.5, 1, -5, 5,
                                     -10, 10, 90, 110, 1},
                      ProjectionCase{"PerspectiveZoom2", 800, 600, 0, 10, -40, 2, 0.6667, 0.5,
                                     -3.3333f, 3.3333f, -2.5f, 2.5f, 30, 50, 1},
                      ProjectionCase{"OrthogonalZoomHalf", 600, 600, 1, 4, -40, 0.5, 1, 1, -4, 4,
                                     -4, 4, 0, 44, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The matrix sends the near plane to depth 0 and the far plane to depth 1,
// and the corners of the near window to the corners of the clip square.
TEST(OrbitProjection, PerspectiveMapsNearAndFarToTheDepthRange) {
    CViewport viewport = makeViewport(800, 600);
    viewport.dollyZ = -40;
    const ViewportProjection p = orbitProjection(viewport, 10, kProjectionPerspective);
    // Treats m as column-major, sends the point (x, y, z, 1) through it and divides by w to give
    // normalised device coordinates.
    auto clip = [&](double x, double y, double z) {
        const float* m = p.matrix.m;
        const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
        return std::array<double, 3>{(x * m[0] + y * m[4] + z * m[8] + m[12]) / w,
                                     (x * m[1] + y * m[5] + z * m[9] + m[13]) / w,
                                     (x * m[2] + y * m[6] + z * m[10] + m[14]) / w};
    };
    // (6.6667, 5, -30) is the top-right corner of the near window; with w = 30 its x is 6.6667 x
    // 60 / 13.333 / 30 = 1.
    const auto nearCorner = clip(6.6667, 5, -30);
    EXPECT_NEAR(nearCorner[0], 1, 1e-4);
    EXPECT_NEAR(nearCorner[1], 1, 1e-4);
    EXPECT_NEAR(nearCorner[2], 0, 1e-5);
    EXPECT_NEAR(clip(0, 0, -50)[2], 1, 1e-5);
    // Halfway in view depth is not halfway in depth: at z = -40, w = 40 and the depth is (-40 x
    // -2.5 - 75) / 40 = 0.625.
    EXPECT_NEAR(clip(0, 0, -40)[2], 0.625, 1e-5);
}

// A camera pushed inside the scene's sphere, an empty viewport or a scene
// without size must not give a frustum that is turned inside out or infinite.
TEST(OrbitProjection, DegenerateCamerasKeepAUsableFrustum) {
    // Dolly 0 and 5 put the eye inside the scene's size of 10, where the table's near of -dollyZ -
    // sceneSize would be -10 and -15; the orthogonal dolly 20 is on the far side; then come a
    // zero-sized and a zero-height viewport and a scene of size 0.
    struct Case {
        int32_t width, height, mode;
        float sceneSize, dollyZ;
    } cases[] = {{800, 600, 0, 10, 0}, {800, 600, 0, 10, 5}, {800, 600, 1, 10, 20},
                 {0, 0, 0, 10, -40},   {800, 0, 1, 10, -40}, {800, 600, 0, 0, -40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " mode " << c.mode
                                          << " S " << c.sceneSize << " dz " << c.dollyZ);
        CViewport viewport = makeViewport(c.width, c.height);
        viewport.dollyZ = c.dollyZ;
        const ViewportProjection p = orbitProjection(viewport, c.sceneSize, c.mode);
        for (float v : p.matrix.m)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_LT(p.frustum[0], p.frustum[1]);
        EXPECT_LT(p.frustum[2], p.frustum[3]);
        EXPECT_LT(p.frustum[4], p.frustum[5]);
        // Only perspective needs a near plane strictly in front of the eye; orthogonal may start
        // at 0, as in the table.
        if (c.mode == kProjectionPerspective)
            EXPECT_GT(p.frustum[4], 0);
        else
            EXPECT_GE(p.frustum[4], 0);
    }
}

TEST(FirstPersonProjection, NearIsAFractionOfTheSceneAndFarReachesBeyondTheEye) {
    CViewport viewport = makeViewport(800, 600);
    ViewSettings settings;
    settings.sceneSize = 20;
    settings.sceneCentre[0] = 1;
    // Eye at (1, 0, 30): the view translates by its negation.
    storeMatrix(translation(-1, 0, -30), viewport.modelView);
    const ViewportProjection p = firstPersonProjection(viewport, settings);
    // The eye is 30 from the centre (1, 0, 0), so far is the scene size plus that distance, 20 +
    // 30; the side bounds scale near by the same halved 800 x 600 factors, 0.6667 and 0.5.
    const float n = 0.1f;
    EXPECT_NEAR(p.frustum[4], n, 1e-6);
    EXPECT_NEAR(p.frustum[5], 20 + 30, 1e-4);
    EXPECT_NEAR(p.frustum[0], -n * 0.6667, 1e-4);
    EXPECT_NEAR(p.frustum[1], n * 0.6667, 1e-4);
    EXPECT_NEAR(p.frustum[2], -n * 0.5, 1e-6);
    EXPECT_NEAR(p.frustum[3], n * 0.5, 1e-6);
    EXPECT_EQ(p.kind, 1);
    // viewportProjection in walk-through mode gives the same frustum as calling
    // firstPersonProjection directly.
    EXPECT_EQ(viewportProjection(viewport, settings, kProjectionWalkThrough).frustum, p.frustum);
}

// The pivot is the point the view turns about: wherever the model-view
// matrix turns, it stays at the camera offsets.
TEST(ViewTransform, PivotStaysAtTheCameraOffsetsWhateverTheRotation) {
    CViewport viewport = makeViewport();
    viewport.pivot[0] = 3;
    viewport.pivot[1] = -2;
    viewport.pivot[2] = 7;
    viewport.panX = 0.5f;
    viewport.panY = -1;
    viewport.dollyZ = -40;
    // For each rotation the pivot lands at (panX, panY, dollyZ), so orbiting never moves the point
    // the view turns about on screen.
    for (double angle : {0.0, 0.3, 1.2, -2.5}) {
        storeMatrix(rotation(1, 2, 3, angle), viewport.modelView);
        const auto view = viewTransform(viewport, kProjectionPerspective);
        const Vec3 pivot = place(view.m, {3, -2, 7});
        EXPECT_NEAR(pivot[0], 0.5, 1e-5);
        EXPECT_NEAR(pivot[1], -1, 1e-5);
        EXPECT_NEAR(pivot[2], -40, 1e-4);
    }
    // The stored matrix is left as it was; first-person modes use it as it stands.
    float before[16];
    std::copy(std::begin(viewport.modelView), std::end(viewport.modelView), before);
    // In fly-through viewTransform returns the stored matrix as it is and leaves modelView
    // untouched.
    const auto fly = viewTransform(viewport, kProjectionFlyThrough);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(viewport.modelView)));
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(fly.m)));
}

// ---------------------------------------------------------------------------
// Quaternions.

class QuaternionRoundTrip : public ::testing::TestWithParam<std::array<double, 4>> {};

TEST_P(QuaternionRoundTrip, MatrixToQuaternionAndBack) {
    const auto [x, y, z, angle] = GetParam();
    float m[16];
    storeMatrix(rotation(x, y, z, angle), m);
    const Quaternion q = quaternionFromMatrix(m);
    // Any rotation matrix must give a unit quaternion.
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1, 1e-6);
    // The quaternion's axis and angle are the rotation's (up to sign).
    const double length = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2);
    // q and -q are the same rotation, so the sign is taken from the dot product with the expected
    // quaternion before the components are compared; the axis is divided by its length because
    // rotation accepts axes such as (1, 2, 3).
    const double sign =
        q.w * std::cos(angle / 2) + (q.x * x + q.y * y + q.z * z) / length * s >= 0 ? 1.0 : -1.0;
    EXPECT_NEAR(sign * q.w, std::cos(angle / 2), 1e-5);
    EXPECT_NEAR(sign * q.x, x / length * s, 1e-5);
    EXPECT_NEAR(sign * q.y, y / length * s, 1e-5);
    EXPECT_NEAR(sign * q.z, z / length * s, 1e-5);

    float back[16];
    storeMatrix(identity(), back);
    // A sentinel in the translation slot, checked after the call.
    back[12] = 4;  // only the upper 3 x 3 is written
    quaternionToMatrix(q, back);
    // Compares only rows and columns 0 to 2 of the 4 x 4 layout.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(back[i * 4 + j], m[i * 4 + j], 1e-5) << i << "," << j;
    }
    EXPECT_EQ(back[12], 4);
}

// Positive traces, and rotations near and at half a turn about each axis,
// where the trace is not positive and each diagonal element leads in turn.
INSTANTIATE_TEST_SUITE_P(
    Rotations, QuaternionRoundTrip,
    ::testing::Values(std::array<double, 4>{1, 0, 0, 0}, std::array<double, 4>{1, 0, 0, 1.0},
                      std::array<double, 4>{1, 2, 3, -0.7}, std::array<double, 4>{1, 0, 0, kPi},
                      std::array<double, 4>{0, 1, 0, kPi}, std::array<double, 4>{0, 0, 1, kPi},
                      std::array<double, 4>{1, 1, 0, 3.0}, std::array<double, 4>{0.2, 1, 0.1, 2.5},
                      std::array<double, 4>{0.1, 0.3, -1, -2.9},
                      std::array<double, 4>{-1, 1, 1, 2.0944}));

TEST(Slerp, EndsAndMiddleOfATurnAboutOneAxis) {
    const Quaternion q0{1, 0, 0, 0};
    const Quaternion q1{std::cos(0.5), 0, 0, std::sin(0.5)};  // 1 rad about z
    const Quaternion start = slerp(q0, q1, 0), end = slerp(q0, q1, 1), mid = slerp(q0, q1, 0.5);
    EXPECT_NEAR(start.w, 1, 1e-12);
    EXPECT_NEAR(end.w, q1.w, 1e-12);
    EXPECT_NEAR(end.z, q1.z, 1e-12);
    // Quaternions are written {w, x, y, z}; q1's half-angle of 0.5 is 1 rad, so at t = 0.5 the
    // half-angle is 0.25.
    EXPECT_NEAR(mid.w, std::cos(0.25), 1e-12);
    EXPECT_NEAR(mid.z, std::sin(0.25), 1e-12);
}

TEST(Slerp, EqualQuaternionsGiveTheFirstAndCloseOnesTheirMean) {
    const Quaternion q{0.5, 0.5, 0.5, 0.5};
    // Identical inputs return the first unchanged, exactly, with no rounding from interpolation.
    const Quaternion same = slerp(q, q, 0.3);
    EXPECT_EQ(same.w, q.w);
    EXPECT_EQ(same.x, q.x);

    const Quaternion a{1, 0, 0, 0};
    const Quaternion b{std::cos(0.0002), std::sin(0.0002), 0, 0};
    // b is only 0.0004 rad from a; even at t = 0.9 the expected result is the plain component mean
    // of a and b, which the 1e-15 tolerance pins down.
    const Quaternion mean = slerp(a, b, 0.9);
    EXPECT_NEAR(mean.w, (a.w + b.w) / 2, 1e-15);
    EXPECT_NEAR(mean.x, (a.x + b.x) / 2, 1e-15);
}

// Nearly opposite quaternions are nearly the same rotation; the result must
// still be a rotation (unit length) and close to both, not a collapse
// towards zero.
TEST(Slerp, NearlyOppositeQuaternionsStayARotation) {
    const Quaternion a{std::cos(0.3), 0, std::sin(0.3), 0};
    const Quaternion b{-std::cos(0.3001), 0, -std::sin(0.3001), 0};
    // The dot product is -cos(0.0001): the quaternions are almost opposite on the sphere yet
    // almost the same rotation.
    const Quaternion r = slerp(a, b, 0.5);
    EXPECT_NEAR(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z, 1, 1e-9);
    // A dot with a above 0.9999 in size shows r lies near a or -a, that is, near both rotations.
    EXPECT_GT(std::abs(r.w * a.w + r.y * a.y), 0.9999);
}

// The sign of the target is not flipped: from the identity to a quaternion
// with a negative dot product the path takes the long way round.
TEST(Slerp, NegativeDotProductTakesTheLongWay) {
    const Quaternion q0{1, 0, 0, 0};
    const Quaternion q1{-std::cos(0.25), 0, 0, -std::sin(0.25)};  // 0.5 rad about z
    const Quaternion mid = slerp(q0, q1, 0.5);
    // q1 is minus the quaternion of +0.5 rad, so the same rotation, but its half-angle is π -
    // 0.25; without a sign flip the midpoint's half-angle is (π - 0.25) / 2, a rotation of π -
    // 0.25 instead of 0.25.
    const double angle = 2 * std::acos(std::min(1.0, std::abs(mid.w)));
    EXPECT_NEAR(angle, kPi - 0.25, 1e-9);
}

// ---------------------------------------------------------------------------
// Standard views and their animation.

TEST(StandardViews, LiteralAnglesOfTheTable) {
    // Compared exactly: the table holds rounded literals such as -1.57 and 3.14, not π/2 and π.
    const double expected[6][2] = {{0, 0},         {-3.14, 0}, {-1.57, 1.57},
                                   {-1.57, -1.57}, {-1.57, 0}, {-1.57, 3.14}};
    for (int type = 0; type < 6; ++type) {
        const auto angles = standardViewAngles(type);
        ASSERT_TRUE(angles);
        EXPECT_EQ(angles->a, expected[type][0]);
        EXPECT_EQ(angles->b, expected[type][1]);
    }
    // Types outside the table give an empty result.
    EXPECT_FALSE(standardViewAngles(-1));
    EXPECT_FALSE(standardViewAngles(7));
    EXPECT_EQ(kHomeViewAngles.a, -0.959134762);
    EXPECT_EQ(kHomeViewAngles.b, -0.785);
    EXPECT_EQ(kWalkResetAngles.a, -1.57);
}

// The isometric view looks at the model from the corner between the front,
// right and top views: its line of sight makes the same angle with theirs,
// and the model's up axis stays upright on the screen.
TEST(StandardViews, IsometricLooksAlongTheDiagonalOfFrontRightAndTop) {
    auto eye = [](int32_t type) {
        float m[16];
        storeMatrix(targetOrientation(*standardViewAngles(type)), m);
        // Elements 2, 6 and 10 are the third row of the column-major rotation: the model-space
        // direction that maps onto the view's z axis, from the model towards the eye.
        return Vec3{m[2], m[6], m[10]};
    };
    const Vec3 iso = eye(kIsometricView);
    for (int32_t type : {0, 3, 4}) {
        const Vec3 other = eye(type);
        // 1/√3 is the cosine between a cube's diagonal and each axis; the 2e-3 tolerance covers
        // the rounded literal angles.
        EXPECT_NEAR(iso[0] * other[0] + iso[1] * other[1] + iso[2] * other[2], 1 / std::sqrt(3.0),
                    2e-3)
            << "standard view " << type;
    }
    float m[16];
    storeMatrix(targetOrientation(*standardViewAngles(kIsometricView)), m);
    const Vec3 up = turn(m, {0, 0, 1});
    EXPECT_NEAR(up[0], 0, 1e-6);
    // Model z maps to x = 0, so it stays vertical on screen, with y = √(2/3) because the line of
    // sight is tipped down to the diagonal.
    EXPECT_NEAR(up[1], std::sqrt(2.0 / 3.0), 1e-6);
}

// Rotation by a about x first, then b about z: the front view (4) shows the
// model's z axis upwards, and decomposing the home view gives its angles back.
TEST(StandardViews, TargetOrientationTurnsAboutXThenZ) {
    float front[16];
    storeMatrix(targetOrientation(*standardViewAngles(4)), front);
    const Vec3 up = turn(front, {0, 0, 1});
    // The front view's -1.57 about x sends model z almost onto view y; 1e-3 allows for 1.57
    // against π/2.
    EXPECT_NEAR(up[1], 1, 1e-3);

    float home[16];
    storeMatrix(targetOrientation(kHomeViewAngles), home);
    // decompose returns the x, y and z angles; y is 0 because targetOrientation turns only about x
    // and z.
    const EulerAngles angles = decompose(fromFloats(home));
    EXPECT_NEAR(angles.x, kHomeViewAngles.a, 1e-6);
    EXPECT_NEAR(angles.y, 0, 1e-6);
    EXPECT_NEAR(angles.z, kHomeViewAngles.b, 1e-6);
}

TEST(StandardViews, FrontViewAnimatesInTenMonotoneStepsToItsOrientation) {
    CViewport first = makeViewport(), second = makeViewport(), hidden = makeViewport();
    hidden.visible = 0;
    // first gets a translation, a zoom and motion increments so the test can see each of them
    // reset or animated away.
    storeMatrix(multiply(rotation(1, 1, 0, 0.8), translation(2, -1, 5)), first.modelView);
    storeMatrix(rotation(0, 0, 1, 2.0), second.modelView);
    first.zoom = 2.5;
    first.rotationIncrement[1] = 4;
    first.panIncrement = 2;
    first.dx = 7;
    // hidden, with visible = 0, holds an arbitrary matrix that must come through the whole
    // animation untouched.
    const float hiddenBefore[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    std::copy(std::begin(hiddenBefore), std::end(hiddenBefore), hidden.modelView);
    std::vector<CViewport*> viewports{&first, &second, &hidden};

    ViewSettings settings;
    settings.sceneSize = 10;
    settings.sceneCentre[0] = 1;
    settings.sceneCentre[1] = 2;
    settings.sceneCentre[2] = 3;
    auto animation = beginViewChange(viewports, settings, kProjectionPerspective,
                                     *standardViewAngles(4), nullptr);
    ASSERT_TRUE(animation);
    // Starting the change acts at once on every viewport, hidden included: pivot x and z take the
    // centre's 1 and 3, the dolly becomes -100 for scene size 10, and the increments and dx are
    // zeroed.
    for (CViewport* v : viewports) {
        EXPECT_EQ(v->pivot[0], 1);
        EXPECT_EQ(v->pivot[2], 3);
        EXPECT_EQ(v->dollyZ, -100);
        EXPECT_EQ(v->rotationIncrement[1], 0);
        EXPECT_EQ(v->panIncrement, 0);
        EXPECT_EQ(v->dx, 0);
    }

    float target[16];
    // The front view's target: -1.57 about x, with no translation.
    storeMatrix(rotation(1, 0, 0, -1.57), target);
    double lastAngle[2] = {angleBetween(first.modelView, target),
                           angleBetween(second.modelView, target)};
    double lastDistance = 1e9, lastZoom = first.zoom;
    // Over ten steps both visible viewports turn towards the target without ever moving away,
    // first's translation shrinks and its zoom falls from 2.5 towards 1.
    for (int k = 1; k <= 10; ++k) {
        animation->step(viewports, 10, k);
        const double angles[2] = {angleBetween(first.modelView, target),
                                  angleBetween(second.modelView, target)};
        for (int i = 0; i < 2; ++i) {
            EXPECT_LT(angles[i], lastAngle[i] + 1e-6) << "step " << k;
            lastAngle[i] = angles[i];
        }
        const double distance =
            std::hypot(first.modelView[12], first.modelView[13], first.modelView[14]);
        EXPECT_LT(distance, lastDistance) << "step " << k;
        EXPECT_LT(first.zoom, lastZoom) << "step " << k;
        lastDistance = distance;
        lastZoom = first.zoom;
        if (k < 10) {
            EXPECT_EQ(first.up[1], 1) << "the fixed axis changes only at the last step";
        }
    }
    // At step 10 both reach the target matrix and zoom 1, and the fixed axis becomes (0, 0, -1).
    for (CViewport* v : {&first, &second}) {
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(v->modelView[i], target[i], 1e-5) << i;
        EXPECT_NEAR(v->zoom, 1, 1e-12);
        EXPECT_EQ(v->up[0], 0);
        EXPECT_EQ(v->up[1], 0);
        EXPECT_EQ(v->up[2], -1);
    }
    EXPECT_TRUE(
        std::equal(std::begin(hiddenBefore), std::end(hiddenBefore), std::begin(hidden.modelView)));
}

// Finishing at once runs step 1 and then the last step.
TEST(StandardViews, FinishingAtOnceReachesTheTarget) {
    CViewport viewport = makeViewport();
    storeMatrix(rotation(0, 1, 0, 1.0), viewport.modelView);
    std::vector<CViewport*> viewports{&viewport};
    ViewSettings settings;
    auto animation =
        beginViewChange(viewports, settings, kProjectionOrthogonal, kHomeViewAngles, nullptr);
    std::vector<std::string> activated;
    const auto activate = [&](CViewport& v) { activated.push_back(v.name); };
    // Step 1 and then step 10 of 10: activate is called once per step with the viewport, whose
    // name is View1.
    animation->step(viewports, 10, 1, activate);
    animation->step(viewports, 10, 10, activate);
    EXPECT_EQ(activated, (std::vector<std::string>{"View1", "View1"}));
    float target[16];
    storeMatrix(targetOrientation(kHomeViewAngles), target);
    // The last step alone lands on the home orientation and sets the fixed axis as the ten-step
    // run does.
    EXPECT_LT(angleBetween(viewport.modelView, target), 1e-3);
    EXPECT_EQ(viewport.up[2], -1);
}

TEST(StandardViews, WalkThroughResetAppliesAtOnceWithTheEyeLookingAtTheCentre) {
    CViewport shown = makeViewport(), hidden = makeViewport();
    hidden.visible = 0;
    shown.walkPitch = 0.4f;
    std::vector<CViewport*> viewports{&shown, &hidden};
    ViewSettings settings;
    settings.sceneSize = 8;
    settings.sceneCentre[0] = 10;
    settings.sceneCentre[2] = -2;
    FirstPersonMotion motion{3, 0.1f, 0.2f, 0.3f};
    // Walk-through reset returns no animation: the new pose is applied at once and the motion and
    // pitch are cleared.
    auto animation =
        beginViewChange(viewports, settings, kProjectionWalkThrough, kWalkResetAngles, &motion);
    EXPECT_FALSE(animation);
    EXPECT_EQ(motion.speed, 0);
    EXPECT_EQ(motion.yaw, 0);
    EXPECT_EQ(shown.walkPitch, 0);
    // The scene centre (10, 0, -2) lands 8 units straight ahead on -z, the scene size, with the
    // eye level.
    const Vec3 centre = place(shown.walkMatrix, {10, 0, -2});
    EXPECT_NEAR(centre[0], 0, 1e-4);
    EXPECT_NEAR(centre[1], 0, 1e-4);
    EXPECT_NEAR(centre[2], -8, 1e-4);
    // Level: the model's z axis is the camera's up.
    EXPECT_NEAR(turn(shown.walkMatrix, {0, 0, 1})[1], 1, 1e-3);
    // The pose is kept in walkMatrix and copied to modelView; the hidden viewport's walkMatrix is
    // left alone.
    EXPECT_TRUE(std::equal(std::begin(shown.walkMatrix), std::end(shown.walkMatrix),
                           std::begin(shown.modelView)));
    EXPECT_EQ(hidden.walkMatrix[0], 1);
}

TEST(StandardViews, FlyThroughResetAnimatesToAnEyeScenesizeAwayFromTheCentre) {
    CViewport viewport = makeViewport();
    std::vector<CViewport*> viewports{&viewport};
    ViewSettings settings;
    settings.sceneSize = 5;
    settings.sceneCentre[1] = 4;
    FirstPersonMotion motion{2, 1, 1, 1};
    auto animation =
        beginViewChange(viewports, settings, kProjectionFlyThrough, kFlyResetAngles, &motion);
    ASSERT_TRUE(animation);
    EXPECT_EQ(motion.speed, 0);
    // Fly-through reset, unlike walk-through, animates; after ten steps the centre (0, 4, 0) is 5
    // ahead on -z and the eye sits the scene size 5 from it.
    for (int k = 1; k <= 10; ++k)
        animation->step(viewports, 10, k);
    const Vec3 centre = place(viewport.modelView, {0, 4, 0});
    EXPECT_NEAR(centre[0], 0, 1e-4);
    EXPECT_NEAR(centre[1], 0, 1e-4);
    EXPECT_NEAR(centre[2], -5, 1e-4);
    const auto eye = cameraPosition(viewport);
    EXPECT_NEAR(std::hypot(eye[0], eye[1] - 4, eye[2]), 5, 1e-4);
}

// ---------------------------------------------------------------------------
// IHV_ViewPort operations.

TEST(ViewportOperations, OrbitOnlyFailInFlyThroughAndFlyOnlyEverywhereElse) {
    // Mode 2 is fly-through: there the orbit operations fail and the fly operations succeed; modes
    // 0, 1 and 3 are the reverse.
    for (int32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        CViewport viewport = makeViewport();
        const bool fly = mode == kProjectionFlyThrough;
        const auto orbitResult = fly ? E_FAIL : S_OK;
        const auto flyResult = fly ? S_OK : E_FAIL;
        double a = 0, b = 0, c = 0;
        EXPECT_EQ(setZoom(viewport, mode, 2), orbitResult);
        EXPECT_EQ(getZoom(viewport, mode, &a), orbitResult);
        EXPECT_EQ(setOffsets(viewport, mode, 1, 2, -3), orbitResult);
        EXPECT_EQ(getOffsets(viewport, mode, &a, &b, &c), orbitResult);
        EXPECT_EQ(rotateAboutAxis(viewport, mode, 0, 1, 0, 0.5), orbitResult);
        EXPECT_EQ(flyRotate(viewport, mode, 0.1, 0, 0), flyResult);
        EXPECT_EQ(flySetPosition(viewport, mode, 1, 2, 3), flyResult);
        EXPECT_EQ(flyGetPosition(viewport, mode, &a, &b, &c), flyResult);
        // A refused call leaves zoom and dolly at their defaults and records error text containing
        // "|Nimbrel: ".
        if (fly) {
            EXPECT_EQ(viewport.zoom, 1);
            EXPECT_EQ(viewport.dollyZ, 0);
            EXPECT_NE(korvala::platform::errorInfo().find("|Nimbrel: "), std::string::npos);
        }
    }
}

TEST(ViewportOperations, RotateAboutAxisRejectsAZeroAxisOrAngle) {
    CViewport viewport = makeViewport();
    storeMatrix(rotation(1, 0, 0, 0.3), viewport.modelView);
    float before[16];
    std::copy(std::begin(viewport.modelView), std::end(viewport.modelView), before);
    // All four calls are refused and the matrix is compared afterwards, so none may write before
    // failing.
    EXPECT_EQ(rotateAboutAxis(viewport, 0, 0, 0, 0, 1), E_INVALIDARG);
    EXPECT_EQ(rotateAboutAxis(viewport, 0, 0, 1, 0, 0), E_INVALIDARG);
    EXPECT_EQ(rotateAboutAxis(viewport, 2, 0, 1, 0, 1), E_FAIL);
    EXPECT_EQ(rotateAboutAxis(viewport, 0, NAN, 1, 0, 1), E_INVALIDARG);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(viewport.modelView)));
}

// The axis is taken in model coordinates: V becomes R V.
TEST(ViewportOperations, RotateAboutAxisTurnsTheModelAboutItsOwnAxis) {
    CViewport viewport = makeViewport();
    storeMatrix(multiply(rotation(1, 0, 0, -1.57), translation(0, 0, -3)), viewport.modelView);
    // Mode 3 accepts orbit operations; the axis (0, 0, 5) is the model's z, and a quarter turn
    // about it sends model x to where model y was, with the translation -3 untouched.
    ASSERT_EQ(rotateAboutAxis(viewport, 3, 0, 0, 5, kPi / 2), S_OK);
    // The model's x axis now lies where its y axis lay.
    float before[16];
    storeMatrix(rotation(1, 0, 0, -1.57), before);
    const Vec3 now = turn(viewport.modelView, {1, 0, 0});
    const Vec3 was = turn(before, {0, 1, 0});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(now[i], was[i], 1e-5);
    EXPECT_NEAR(viewport.modelView[14], -3, 1e-6);
    // Angles re-derived with the default fixed axis.
    EXPECT_NEAR(viewport.fixedAxisAngle1, -1.57 - kPi / 2, 1e-5);
    EXPECT_NEAR(viewport.fixedAxisAngle2, -kPi / 2, 1e-5);
}

TEST(ViewportOperations, SetFixedAxisNormalisesAndKeepsOnlyTheTranslationInTheBackup) {
    CViewport viewport = makeViewport();
    storeMatrix(multiply(rotation(0, 1, 1, 0.7), translation(4, 5, 6)), viewport.modelView);
    // A zero axis is refused and up[1] keeps its default 1.
    EXPECT_EQ(setFixedAxis(viewport, 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(viewport.up[1], 1);
    // (0, 0, -2) is stored normalised as (0, 0, -1).
    ASSERT_EQ(setFixedAxis(viewport, 0, 0, -2), S_OK);
    EXPECT_EQ(viewport.up[0], 0);
    EXPECT_EQ(viewport.up[1], 0);
    EXPECT_EQ(viewport.up[2], -1);
    // The backup takes the identity rotation and keeps only the translation 4, 5, 6.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(viewport.modelViewBackup[i], expected[i], 1e-6) << i;
}

TEST(ViewportOperations, ZoomMustBePositive) {
    CViewport viewport = makeViewport();
    // 0, a negative value and NaN all give E_FAIL and leave zoom at 1.
    for (double bad : {0.0, -1.0, double(NAN)})
        EXPECT_EQ(setZoom(viewport, 0, bad), E_FAIL);
    EXPECT_EQ(viewport.zoom, 1);
    EXPECT_EQ(setZoom(viewport, 1, 0.25), S_OK);
    double zoom = 0;
    EXPECT_EQ(getZoom(viewport, 1, &zoom), S_OK);
    EXPECT_EQ(zoom, 0.25);
    EXPECT_EQ(getZoom(viewport, 1, nullptr), E_POINTER);
}

TEST(ViewportOperations, SetOffsetsSavesTheModelViewMatrix) {
    CViewport viewport = makeViewport();
    storeMatrix(rotation(0, 0, 1, 0.5), viewport.modelView);
    // setOffsets copies the current modelView into modelViewBackup and stores the offsets, which
    // getOffsets reads back exactly.
    ASSERT_EQ(setOffsets(viewport, 0, 1.5, -2, -30), S_OK);
    EXPECT_TRUE(std::equal(std::begin(viewport.modelView), std::end(viewport.modelView),
                           std::begin(viewport.modelViewBackup)));
    double x, y, z;
    ASSERT_EQ(getOffsets(viewport, 0, &x, &y, &z), S_OK);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(z, -30);
}

TEST(ViewportOperations, ModelViewMatrixCrossesAsSixteenDoubles) {
    CViewport viewport = makeViewport();
    double in[16], out[16];
    for (int i = 0; i < 16; ++i)
        in[i] = 0.25 * i - 1;
    ASSERT_EQ(setModelViewMatrix(viewport, in), S_OK);
    ASSERT_EQ(getModelViewMatrix(viewport, out), S_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], in[i]);
    in[5] = INFINITY;
    // A non-finite element rejects the whole matrix: element 5 keeps its earlier 0.25 x 5 - 1 =
    // 0.25.
    EXPECT_EQ(setModelViewMatrix(viewport, in), E_INVALIDARG);
    EXPECT_EQ(viewport.modelView[5], 0.25f);
    EXPECT_EQ(setModelViewMatrix(viewport, nullptr), E_POINTER);
    EXPECT_EQ(getModelViewMatrix(viewport, nullptr), E_POINTER);
}

TEST(ViewportOperations, FlyPositionAndRotationMoveTheCameraFrame) {
    CViewport viewport = makeViewport();
    // In mode 2 the camera is placed at (1, 2, 3) in model coordinates.
    ASSERT_EQ(flySetPosition(viewport, 2, 1, 2, 3), S_OK);
    double x, y, z;
    ASSERT_EQ(flyGetPosition(viewport, 2, &x, &y, &z), S_OK);
    EXPECT_NEAR(x, 1, 1e-6);
    EXPECT_NEAR(y, 2, 1e-6);
    EXPECT_NEAR(z, 3, 1e-6);
    // A quarter turn about the camera's y axis: the camera, looking along -z,
    // now looks along -x; it stays where it is.
    ASSERT_EQ(flyRotate(viewport, 2, 0, kPi / 2, 0), S_OK);
    // (0, 2, 3) lies one unit along -x from the eye; after the quarter turn it maps to one unit
    // straight ahead, z = -1.
    const Vec3 ahead = place(viewport.modelView, {0, 2, 3});
    EXPECT_NEAR(ahead[0], 0, 1e-5);
    EXPECT_NEAR(ahead[2], -1, 1e-5);
    ASSERT_EQ(flyGetPosition(viewport, 2, &x, &y, &z), S_OK);
    EXPECT_NEAR(x, 1, 1e-5);
    EXPECT_NEAR(z, 3, 1e-5);
}

TEST(ViewportOperations, PivotIsStored) {
    CViewport viewport = makeViewport();
    EXPECT_EQ(setPivot(viewport, 1, 2, 3), S_OK);
    EXPECT_EQ(viewport.pivot[2], 3);
    // NaN is refused and pivot keeps its earlier y of 2.
    EXPECT_EQ(setPivot(viewport, 1, NAN, 3), E_INVALIDARG);
    EXPECT_EQ(viewport.pivot[1], 2);
}

}  // namespace
}  // namespace Nimbrel
