// The section planes record, the geometry of the section-plane widget and
// the device-independent arithmetic of the section passes.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/gfx/recording_device.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"
#include "rendering/section_plane.h"
#include "rendering/section_plane_widget.h"
#include "tests/rendering/fake_drawable.h"

namespace Rendering {
namespace {

using namespace korvala::platform::gfx;

// Runs f and returns the message of the std::runtime_error it throws, or an empty string when it
// returns normally; other exception types are not caught and escape to the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(SectionPlanes, OnlyOnePlaneAndASecondCreationLeavesTheFirstAlone) {
    SectionPlanes planes;
    planes.create("Plane1");
    const SectionPlane& first = planes.planes().at("Plane1");
    // The first plane takes enable bit 1, and its equation stays all zero until change gives it a
    // normal and a point.
    EXPECT_EQ(first.enableBit, 1u);
    EXPECT_EQ(first.equation(), (std::array<float, 4>{0, 0, 0, 0})) << "starts at zero";
    // The six values are the normal, then the point, so this plane faces +z through (0, 0, 2);
    // point[2] below reads back that 2.
    planes.change("Plane1", {0, 0, 1, 0, 0, 2});

    // Creation fails both for the id already in use and for a fresh one, and neither attempt adds
    // an entry, so the count stays 1.
    for (const char* id : {"Plane1", "Plane2"}) {
        EXPECT_EQ(failureOf([&] { planes.create(id); }),
                  "UserClipPlaneCreated failed: no more available clipping planes!")
            << id;
    }
    ASSERT_EQ(planes.planes().size(), 1u);
    EXPECT_EQ(planes.first()->point[2], 2.0);

    // Changing an id that was never created throws and leaves the existing plane's normal
    // untouched.
    EXPECT_EQ(failureOf([&] {
                  planes.change("Plane2", {1, 0, 0, 0, 0, 0});
              }),
              "Event UserClipPlaneChanged failed: given plane id is not valid!");
    EXPECT_EQ(planes.first()->normal[0], 0.0);

    // Removing the only plane releases its enable bit, so first() is null and the next plane
    // created gets bit 1 again.
    planes.remove("Plane1");
    EXPECT_EQ(planes.first(), nullptr);
    planes.create("Plane2");
    EXPECT_EQ(planes.planes().at("Plane2").enableBit, 1u) << "the bit is free again";
}

TEST(SectionPlanes, EquationAndSides) {
    SectionPlanes planes;
    planes.create("P");
    // Normal (0, 0, -1) through point (3, 4, 2) gives d = -(n·p) = -(-2) = 2, hence the equation
    // -z + 2.
    planes.change("P", {0, 0, -1, 3, 4, 2});
    const SectionPlane& p = *planes.first();
    EXPECT_EQ(p.equation(), (std::array<float, 4>{0, 0, -1, 2}));
    // For the three eyes, z = 0 gives 2 and is kept, z = 5 gives -3, and z = 2 gives exactly 0, so
    // it is not kept either.
    struct Case {
        std::array<double, 3> eye;
        bool kept;
    };
    // Kept are points with -z + 2 >= 0; the plane itself is not the kept side.
    for (const Case& c : {Case{{0, 0, 0}, true}, Case{{9, 9, 5}, false}, Case{{1, 1, 2}, false}})
        EXPECT_EQ(p.eyeOnKeptSide(c.eye), c.kept) << c.eye[2];
}

TEST(SectionPass, CapQuadSpansTheViewportAtDepthZero) {
    // Viewport x 16, y 8, width 32, height 40: the quad runs from x 16 to 48 and y 8 to 48, as two
    // triangles sharing the corners (48, 48) and (16, 8).
    const auto quad = SectionPass::capQuad(Viewport{16, 8, 32, 40, 0, 1});
    const float expected[6][2] = {{16, 8}, {16, 48}, {48, 48}, {48, 48}, {48, 8}, {16, 8}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(quad[i].x, expected[i][0]) << i;
        EXPECT_EQ(quad[i].y, expected[i][1]) << i;
        // Every vertex sits at depth 0 with reciprocal w 1 and one fixed colour.
        EXPECT_EQ(quad[i].z, 0.0f);
        EXPECT_EQ(quad[i].rhw, 1.0f);
        EXPECT_EQ(quad[i].color, 0xFFFF0000u);
    }
}

TEST(SectionPass, EyeAndSlabFromTheCamera) {
    // A camera at (1, 2, 3) looking down -z: the view is a translation by -eye.
    Matrix view = Matrix::identity();
    // The translation sits in elements 12 to 14, so eyePosition must invert it back to (1, 2, 3).
    view.m[12] = -1;
    view.m[13] = -2;
    view.m[14] = -3;
    const auto eye = SectionPass::eyePosition(view);
    EXPECT_NEAR(eye[0], 1, 1e-6);
    EXPECT_NEAR(eye[1], 2, 1e-6);
    EXPECT_NEAR(eye[2], 3, 1e-6);

    // Near plane 1 wide 0.8 over 64 pixels: a pixel is 0.0125 wide there and
    // 0.05 at 4 from the eye, where the slab is three pixels thick; 40 further
    // away ten times thicker.
    Matrix projection{};
    const float n = 1, f = 10, l = -0.4f, r = 0.4f;
    // With n 1 and r - l 0.8 the scale is 2.5 on x and y; elements 10, 11 and 14 are the usual
    // perspective depth terms for near 1 and far 10.
    projection.m[0] = 2 * n / (r - l);
    projection.m[5] = 2 * n / (r - l);
    projection.m[10] = -(f + n) / (f - n);
    projection.m[11] = -1;
    projection.m[14] = -2 * f * n / (f - n);
    const Viewport viewport{0, 0, 64, 64, 0, 1};
    // The point (1, 2, -1) is 4 below the eye's z of 3; (3, 1, -37) is 40 below it.
    EXPECT_NEAR(SectionPass::slabThickness(view, projection, viewport, {1, 2, -1}), 0.15, 1e-4);
    EXPECT_NEAR(SectionPass::slabThickness(view, projection, viewport, {3, 1, -37}), 1.5, 1e-3);
    // An all-zero projection cannot be inverted, and the expected result is exactly 0.
    EXPECT_EQ(SectionPass::slabThickness(view, Matrix{}, viewport, {1, 2, -1}), 0.0)
        << "a singular camera gives no slab rather than NaN";
}

TEST(HiddenLines, IdentifierAmbientSplitsTheCounterIntoChannels) {
    // The low byte 0x01 goes to red, 0x02 to green and 0x03 to blue, each divided by 255, with
    // alpha 1.
    const ColorValue c = HiddenLinesRemovedPass::identifierAmbient(0x030201);
    EXPECT_EQ(c, (ColorValue{1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 1.0f}));
}

TEST(SectionPasses, PickingUnderASectionCountsNothingBack) {
    RecordingDevice device(64, 64);
    Renderer renderer;
    renderer.attachDevice(&device, nullptr);
    renderer.deviceAttached();
    // One plane exists while a drawable is queued in the section colour-buffer style.
    renderer.sectionPlanes.create("Plane1");
    fakes::FakeDrawable owner;
    owner.world = fakes::identityWorld();
    fakes::FakeDrawable part;
    part.owner = &owner;
    part.indexCount = 36;
    part.startIndex = 0;
    renderer.clearQueues();
    renderer.styleAt(kModeSectionColorBuffer).queue.push_back(&part);
    renderer.renderAll();
    EXPECT_EQ(renderer.batchCount, 0);
    EXPECT_EQ(renderer.triangleCount, 0);
    // Starts at 1, so the expectation only passes if the device reports the clip-plane state as 0
    // after the frame.
    DWORD planes = 1;
    device.getRenderState(D3DRS_CLIPPLANEENABLE, planes);
    EXPECT_EQ(planes, 0u);
}

TEST(SectionPasses, SectionedDrawablesCountOnceThoughDrawnSeveralTimes) {
    RecordingDevice device(64, 64);
    Renderer renderer;
    renderer.attachDevice(&device, nullptr);
    renderer.deviceAttached();
    fakes::FakeDrawable owner;
    owner.world = fakes::identityWorld();
    owner.buffers = DrawableBuffers{};
    owner.vertexBytes = 96;
    fakes::FakeDrawable feature;
    feature.owner = &owner;
    // 300 indices are 100 triangles; every case with this feature expects 100 once and one batch,
    // however many times the section passes draw it.
    feature.indexCount = 300;
    feature.startIndex = 0;
    // An instance drawn as a box: no owner groups, twelve triangles per
    // rendering whatever its index range says.
    fakes::FakeDrawable box;
    box.world = fakes::identityWorld();
    box.box = std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The 3000 indices play no part for a box: it is expected to count 12 triangles and no batch.
    box.indexCount = 3000;
    box.startIndex = 0;
    box.setStyleWord(0x85);
    struct Case {
        const char* name;
        std::uint32_t slot;
        fakes::FakeDrawable* drawable;
        bool plane;
        long triangles;
        long batches;
    };
    // Without a plane the double-sided style stops after its first rendering.
    for (const Case& c : {Case{"solid", 0x180, &feature, true, 100, 1},
                          Case{"open", 0x1180, &feature, true, 100, 1},
                          Case{"open_stopped", 0x1180, &feature, false, 100, 1},
                          Case{"highlighted", 0x2080, &feature, true, 100, 1},
                          Case{"box", 0x85, &box, true, 12, 0}}) {
        // Planes and queues are reset for every case, so the counters reflect only the one queued
        // drawable; "open_stopped" repeats "open" without a plane and still expects 100.
        renderer.sectionPlanes.clear();
        if (c.plane)
            renderer.sectionPlanes.create("Plane1");
        renderer.clearQueues();
        renderer.styleAt(c.slot).queue.push_back(c.drawable);
        renderer.renderAll();
        // The counters are compared after each renderAll without being cleared here, so they must
        // restart with every frame.
        EXPECT_EQ(renderer.triangleCount, c.triangles) << c.name;
        EXPECT_EQ(renderer.batchCount, c.batches) << c.name;
    }
}

TEST(SectionPlaneWidget, BoxGrowsByATenthThenByATenthOfTheNewExtent) {
    SectionPlaneWidget widget;
    // Extent 10 moves the minimum by 1 to -1; the new extent 11 then moves the maximum by 1.1 to
    // 11.1.
    widget.build({0, 0, 0, 10, 10, 10});
    const std::array<float, 6> expected{-1, -1, -1, 11.1f, 11.1f, 11.1f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(widget.box()[i], expected[i]) << i;
    // x: extent 2 moves min to 1.8, and the new extent 2.2 gives max 4.22; y: extent 10 gives -5
    // and 7.1; z has zero extent and stays at 1.
    widget.build({2, -4, 1, 4, 6, 1});
    const std::array<float, 6> uneven{1.8f, -5, 1, 4.22f, 7.1f, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(widget.box()[i], uneven[i]) << i;
}

TEST(SectionPlaneWidget, FacesLieOnTheBoxAndTheirPlanesPointInwards) {
    SectionPlaneWidget widget;
    widget.build({0, 0, 0, 10, 10, 10});
    struct Case {
        int face;
        int axis;
        float at;
        std::array<double, 3> normal;
    };
    // Odd faces lie on the minimum side of their axis and even faces on the maximum, each with its
    // normal pointing into the box.
    const Case cases[] = {{1, 2, -1, {0, 0, 1}}, {2, 2, 11.1f, {0, 0, -1}},
                          {3, 1, -1, {0, 1, 0}}, {4, 1, 11.1f, {0, -1, 0}},
                          {5, 0, -1, {1, 0, 0}}, {6, 0, 11.1f, {-1, 0, 0}}};
    for (const Case& c : cases) {
        const auto& f = widget.face(c.face);
        for (const auto& v : f) {
            const float p[3] = {v.x, v.y, v.z};
            EXPECT_FLOAT_EQ(p[c.axis], c.at) << "face " << c.face;
            EXPECT_EQ((std::array<double, 3>{v.nx, v.ny, v.nz}), c.normal) << "face " << c.face;
        }
        // Checks the vertex layout: vertices 2 and 3 share x, and vertices 0 and 5 share z.
        EXPECT_EQ(f[3].x, f[2].x);
        EXPECT_EQ(f[5].z, f[0].z);
        // planeOfFace yields six values, the normal in 0 to 2 and a point in 3 to 5 whose
        // component on the face's axis is the face position.
        const auto plane = widget.planeOfFace(c.face);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(plane[i], c.normal[i], 1e-12) << "face " << c.face;
        EXPECT_FLOAT_EQ(float(plane[3 + c.axis]), c.at);
    }
    // The translation shifts the point of face 6 on x from 11.1 to 11.6.
    widget.translation = {0.5f, 0, 0};
    EXPECT_FLOAT_EQ(float(widget.planeOfFace(6)[3]), 11.6f) << "moved by the translation";
}

TEST(SectionPlaneWidget, AFlatModelGivesACollinearFaceAZeroNormal) {
    SectionPlaneWidget widget;
    // Zero z extent leaves the box flat, so face 3, which spans x and z at minimum y, has
    // collinear vertices and its normal comes out exactly zero.
    widget.build({0, 0, 0, 10, 10, 0});
    const auto plane = widget.planeOfFace(3);
    EXPECT_EQ(plane[0], 0.0);
    EXPECT_EQ(plane[1], 0.0);
    EXPECT_EQ(plane[2], 0.0);
}

TEST(SectionPlaneWidget, FaceOfPixelIsTheRedTenth) {
    // The face is the top byte of the three divided by ten: 0x1E is 30, giving 3, and 0x3C is 60,
    // giving 6; the lower bytes make no difference.
    EXPECT_EQ(SectionPlaneWidget::faceOfPixel(0x000000), 0);
    EXPECT_EQ(SectionPlaneWidget::faceOfPixel(0x1E0000), 3);
    EXPECT_EQ(SectionPlaneWidget::faceOfPixel(0x3CFFFF), 6);
}

}  // namespace
}  // namespace Rendering
