// A recorded input sequence replayed against the control on the OpenGL
// device: after each input the frame's transforms are what the input asked
// for, and the box shows where those transforms put it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "camera_fixture.h"
#include "control/hv_viewport.h"
#include "control/navigation.h"
#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;
using Nimbrel::testing::angleBetween;
using Nimbrel::testing::Vec3;

// Client size of the headless OpenGL window; its centre, where the box starts, is (80, 60).
constexpr int kWidth = 160, kHeight = 120;
constexpr double kDegree = std::numbers::pi / 180;

class CameraGlTest : public ControlTest {
protected:
    // Builds the fixture on an OpenGL device of that size instead of the default device.
    CameraGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    // Stops the test and reports the context error when no OpenGL context could be made.
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }

    // Reads a presented pixel and drops the top byte, leaving 0xRRGGBB.
    unsigned pixel(int x, int y) {
        return site.context()->presentedPixel(unsigned(x), unsigned(y)) & 0xFFFFFF;
    }
    // True when red is above 10 and blue is within 12 of red; the blue background 0x0000FF has red
    // 0 and fails.
    static bool isBox(unsigned c) {
        const int r = int(c >> 16 & 0xFF), b = int(c & 0xFF);
        return r > 10 && std::abs(r - b) < 12;
    }
    static constexpr unsigned kBlue = 0x0000FF;

    // Where the frame's transforms put a model point, in client pixels.
    static std::array<double, 2> project(const CViewport& v, const Vec3& p) {
        double clip[4];
        double eye[4];
        // The model point as a row vector with w = 1, times lastView.
        for (int j = 0; j < 4; ++j) {
            eye[j] = p[0] * v.lastView[j] + p[1] * v.lastView[4 + j] + p[2] * v.lastView[8 + j] +
                     v.lastView[12 + j];
        }
        // The eye-space vector times lastProjection gives clip coordinates.
        for (int j = 0; j < 4; ++j) {
            clip[j] = 0;
            for (int k = 0; k < 4; ++k)
                clip[j] += eye[k] * v.lastProjection[k * 4 + j];
        }
        // The perspective divide gives normalised coordinates from -1 to 1.
        const double x = clip[0] / clip[3], y = clip[1] / clip[3];
        const ViewportRect& r = v.currentRect;
        // Maps normalised coordinates to pixels with y flipped: x = 0 in a 160-wide rectangle at
        // left 0 gives 80, and y = 1 gives the top edge.
        return {r.left + (x + 1) / 2 * r.width(), r.top + (1 - y) / 2 * r.height()};
    }

    // The box's centre shows the box; a point beside the projected corners
    // shows the background.
    void expectBoxWhereTheCameraSays(const CViewport& v, const char* when) {
        SCOPED_TRACE(when);
        const auto c = project(v, {0, 0, 0});
        // The box centre must project inside the viewport before its pixel is read.
        ASSERT_TRUE(v.currentRect.contains(int(c[0]), int(c[1]))) << c[0] << ", " << c[1];
        EXPECT_TRUE(isBox(pixel(int(c[0]), int(c[1])))) << std::hex << pixel(int(c[0]), int(c[1]));
        double minX = 1e9, maxX = -1e9;
        // The low three bits of corner pick -1 or +1 on x, y and z, giving the eight corners of
        // the cube from -1 to 1.
        for (int corner = 0; corner < 8; ++corner) {
            const auto q = project(
                v, {corner & 1 ? 1.0 : -1.0, corner & 2 ? 1.0 : -1.0, corner & 4 ? 1.0 : -1.0});
            minX = std::min(minX, q[0]);
            maxX = std::max(maxX, q[0]);
        }
        const int y = int(c[1]);
        // Three pixels beyond the projected extent on each side, where the background must show.
        const int left = int(std::floor(minX)) - 3, right = int(std::ceil(maxX)) + 3;
        bool checked = false;
        // A side is checked only when its point lies inside the viewport.
        if (left >= v.currentRect.left) {
            EXPECT_EQ(pixel(left, y), kBlue) << "left of the box at " << left;
            checked = true;
        }
        if (right < v.currentRect.right) {
            EXPECT_EQ(pixel(right, y), kBlue) << "right of the box at " << right;
            checked = true;
        }
        // At least one side must have been checked.
        EXPECT_TRUE(checked) << "the box fills its viewport";
    }

    // The device's transforms were the viewport's camera.
    void expectFrameUsedTheCamera(const CViewport& v) {
        long mode = 0;
        control->getProjectionMode(&mode);
        // Recomputes the view and projection from the viewport and the current mode, then compares
        // them with the transforms recorded at the last frame.
        const auto view = viewTransform(v, int32_t(mode));
        const auto projection =
            viewportProjection(v, control->viewSettings(), int32_t(mode)).matrix;
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(v.lastView[i], view.m[i], 1e-4) << i;
            EXPECT_NEAR(v.lastProjection[i], projection.m[i], 1e-4) << i;
        }
    }
};

TEST_F(CameraGlTest, ARecordedSessionMovesTheBoxWhereTheCameraSays) {
    // A blue background, so pixels off the box can be compared with kBlue.
    control->setClearColour(kBlue);
    run("ENABLECOLORBACKGROUND");
    CViewport& first = *control->currentViewport();
    expectFrameUsedTheCamera(first);
    expectBoxWhereTheCameraSays(first, "loaded");
    const auto loadedCentre = project(first, {0, 0, 0});
    // After loading, the box centre projects to the middle of the 160 by 120 client area.
    EXPECT_NEAR(loadedCentre[0], kWidth / 2.0, 0.5);
    EXPECT_NEAR(loadedCentre[1], kHeight / 2.0, 0.5);

    // The input, as the host's window delivers it.
    struct Input {
        const char* what;
        std::function<void()> replay;
        std::function<void()> expect;
    };
    std::array<float, 16> before{};
    auto remember = [&] { std::copy(first.modelView, first.modelView + 16, before.begin()); };
    std::array<double, 2> centreBefore{};
    // Each input is replayed and its own expectation checked, then the shared frame and pixel
    // checks run.
    const std::vector<Input> session = {
        {"orbit drag",
         [&] {
             control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
             remember();
             // From the centre at (80, 60) to x = 120: 40 pixels to the right.
             control->onButtonDown(kKeyLeft, kKeyLeft, 80, 60);
             for (int x = 85; x <= 120; x += 5)
                 control->onMouseMove(kKeyLeft, x, 60);
             control->onButtonUp(kKeyLeft, 0, 120, 60);
         },
         [&] {
             // 40 pixels at half a degree each.
             EXPECT_NEAR(angleBetween(before.data(), first.modelView), 20 * kDegree, 1e-4);
             EXPECT_FALSE(site.capture);
         }},
        {"wheel",
         [&] {
             centreBefore = project(first, {0, 0, 0});
             // The cursor sits 50 pixels right of the centre.
             control->onMouseMove(0, 130, 60);
             for (int i = 0; i < 3; ++i)
                 control->onMouseWheel(120, 0, 130, 60);
         },
         [&] {
             // The zoom starts at 1, so three forward notches give 1.1^3 = 1.331.
             EXPECT_NEAR(first.zoom, std::pow(1.1, 3), 1e-9);
             // Zooming in towards a cursor right of the box moves the box left.
             EXPECT_LT(project(first, {0, 0, 0})[0], centreBefore[0] - 1);
         }},
        {"standard view",
         [&] {
             ASSERT_EQ(control->setStandardView(4), S_OK);
             // 200 ms lets the standard view animation run out.
             site.advance(200);
         },
         [&] {
             float target[16];
             cameramath::toFloats(targetOrientation({-1.57, 0}), target);
             EXPECT_LT(angleBetween(first.modelView, target), 1e-3);
             // The standard view resets the zoom to 1 and centres the box again.
             EXPECT_DOUBLE_EQ(first.zoom, 1.0);
             const auto c = project(first, {0, 0, 0});
             EXPECT_NEAR(c[0], kWidth / 2.0, 0.5);
             EXPECT_NEAR(c[1], kHeight / 2.0, 0.5);
         }},
        {"display mode", [&] { ASSERT_EQ(control->setDisplayType(1), S_OK); },
         [&] {
             long type = 0;
             control->getDisplayType(&type);
             EXPECT_EQ(type, 1);
         }},
    };
    for (const Input& input : session) {
        SCOPED_TRACE(input.what);
        input.replay();
        input.expect();
        expectFrameUsedTheCamera(first);
        expectBoxWhereTheCameraSays(first, input.what);
    }

    // A second viewport on the right half, each with its own camera.
    auto handle = control->viewportInterface(first);
    // The first viewport is narrowed to the left half, 80 by 120.
    ASSERT_EQ(handle->setRectangle(0, 0, kWidth / 2, kHeight), S_OK);
    CViewport* second = nullptr;
    // The second viewport covers the right half.
    ASSERT_EQ(control->createViewport(kWidth / 2, 0, kWidth, kHeight, &second), S_OK);
    // Paints and pumps so both viewports draw a frame before their transforms are read.
    site.paint();
    site.pump();
    for (CViewport* v : {&first, second}) {
        SCOPED_TRACE(v->name);
        expectFrameUsedTheCamera(*v);
        expectBoxWhereTheCameraSays(*v, "two viewports");
    }
    // The second starts at the home placement: the box faces it, centred.
    const auto c = project(*second, {0, 0, 0});
    // Centred in the right half: 80 + 40 = 120, which is 160 * 3 / 4.
    EXPECT_NEAR(c[0], kWidth * 3 / 4.0, 0.5);
    // Dragging in it turns it alone.
    std::array<float, 16> firstBefore, secondBefore;
    std::copy(first.modelView, first.modelView + 16, firstBefore.begin());
    std::copy(second->modelView, second->modelView + 16, secondBefore.begin());
    // x = 120 lies in the second viewport.
    control->onButtonDown(kKeyLeft, kKeyLeft, 120, 60);
    // 20 pixels down at half a degree each gives 10 degrees.
    control->onMouseMove(kKeyLeft, 120, 80);
    control->onButtonUp(kKeyLeft, 0, 120, 80);
    EXPECT_EQ(control->currentViewport(), second);
    // The first viewport's matrix stays exactly as it was.
    EXPECT_EQ(std::vector<float>(first.modelView, first.modelView + 16),
              std::vector<float>(firstBefore.begin(), firstBefore.end()));
    EXPECT_NEAR(angleBetween(secondBefore.data(), second->modelView), 10 * kDegree, 1e-4);
    expectFrameUsedTheCamera(*second);
    expectBoxWhereTheCameraSays(*second, "drag in the second viewport");
}

}  // namespace
}  // namespace Nimbrel::test
