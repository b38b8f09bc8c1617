// The frame sequence on a recording device: what is drawn in which order,
// presentation with a lost device, resets, the redraw request's states,
// frame copies, frame rate and the rendering lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

std::ptrdiff_t indexOf(const std::vector<std::string>& names, const std::string& name,
                       std::size_t from = 0) {
    auto it = std::find(names.begin() + std::ptrdiff_t(from), names.end(), name);
    return it == names.end() ? -1 : it - names.begin();
}

// The gradient: two triangles from the 20-byte background stream, untextured
// (the feature tree's quad draws the same two triangles from its own).
bool drewGradient(const RecordingDevice& device) {
    double stride = 0, texture = 0;
    for (const auto& call : device.calls()) {
        if (call.name == "setStreamSource" && call.args[0] == 0)
            stride = call.args[3];
        else if (call.name == "setTexture" && call.args[0] == 0)
            texture = call.args[1];
        else if (call.name == "drawPrimitive" &&
                 call.args == std::vector<double>{double(D3DPT_TRIANGLELIST), 0, 2} &&
                 stride == 20 && texture == 0)
            return true;
    }
    return false;
}

TEST_F(ControlTest, AFrameClearsDrawsAndPresentsInOrder) {
    run();
    device().clearCalls();
    control->redraw().request();
    const auto names = device().callNames();
    const auto clear = indexOf(names, "clear"), begin = indexOf(names, "beginScene"),
               end = indexOf(names, "endScene"), present = indexOf(names, "present");
    ASSERT_GE(clear, 0);
    EXPECT_LT(clear, begin);
    EXPECT_LT(begin, end);
    EXPECT_LT(end, present);
    EXPECT_TRUE(drewGradient(device()));
    // The scene itself: the engine drew the box's triangles.
    EXPECT_GE(device().countOf("drawIndexedPrimitive"), 1u);
    // The viewport covers the current viewport; the projection was read back.
    EXPECT_EQ(device().viewport().Width, 800u);
    EXPECT_NE(control->currentViewport()->lastProjection[11], 0.0f);
    // Per-frame lights: two point lights, 4 x the scene size in range, on
    // the viewer's side of the scene (the home view looks down -z), far
    // enough to light it evenly, near enough to reach all of it, and apart.
    const float S = control->viewSettings().sceneSize;
    const float* centre = control->viewSettings().sceneCentre;
    for (DWORD i : {0u, 1u}) {
        const Light& light = device().light(i);
        EXPECT_EQ(light.Type, DWORD(D3DLIGHT_POINT));
        EXPECT_FLOAT_EQ(light.Range, 4 * S);
        const float d[3] = {light.Position.x - centre[0], light.Position.y - centre[1],
                            light.Position.z - centre[2]};
        const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        EXPECT_GT(d[2], 0.5f * distance) << "light " << i;
        EXPECT_GE(distance, 2 * S) << "light " << i;
        EXPECT_LE(distance + S / 2, light.Range) << "light " << i;
    }
    const Vector3 a = device().light(0).Position, b = device().light(1).Position;
    EXPECT_GT(std::hypot(a.x - b.x, a.y - b.y), S);
}

struct BackgroundCase {
    const char* name;
    const char* options;
    long displayType;
    bool gradient;
};

class BackgroundTest : public ControlTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BackgroundTest, TheGradientIsDrawnUnlessSomethingElseFillsTheBack) {
    const auto& c = GetParam();
    run(c.options);
    control->setDisplayType(c.displayType);
    device().clearCalls();
    control->redraw().request();
    EXPECT_EQ(drewGradient(device()), c.gradient);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundTest,
    ::testing::Values(BackgroundCase{"Shaded", "", 0, true}, BackgroundCase{"Edges", "", 1, true},
                      BackgroundCase{"HiddenLines", "", 2, false},
                      BackgroundCase{"Plain", "ENABLECOLORBACKGROUND", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, TheBackgroundCoversTheClientArea) {
    run();
    auto declaration = device().callsNamed("createVertexDeclaration");
    ASSERT_FALSE(declaration.empty());
    // Six vertices of 20 bytes; the last one is the bottom-right corner.
    auto buffers = device().callsNamed("createVertexBuffer");
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.front().args.front(), 120);
    device().clearCalls();
    control->redraw().request();
    bool bound = false;
    for (const auto& call : device().callsNamed("setStreamSource"))
        bound = bound || call.args.back() == 20;
    EXPECT_TRUE(bound);
}

struct RedrawCase {
    int state;
    std::size_t presents;
    int after;
    std::size_t scenes;  // a fresh pickup also renders the pick buffers
};

class RedrawTest : public ControlTest, public ::testing::WithParamInterface<RedrawCase> {};

TEST_P(RedrawTest, TheStateDecidesPresentation) {
    run();
    const auto& c = GetParam();
    control->redraw().setState(c.state);
    device().clearCalls();
    control->redraw().request();
    EXPECT_EQ(device().countOf("beginScene"), c.scenes);
    EXPECT_EQ(device().countOf("present"), c.presents);
    EXPECT_EQ(control->redraw().state(), c.after);
}

INSTANTIATE_TEST_SUITE_P(States, RedrawTest,
                         ::testing::Values(RedrawCase{0, 0, 1, 2}, RedrawCase{1, 1, 1, 1},
                                           RedrawCase{2, 1, 3, 1}, RedrawCase{3, 1, 3, 1}),
                         [](const auto& info) {
                             return "State" + std::to_string(info.param.state);
                         });

TEST_F(ControlTest, PickBuffersRenderOutsideTheFramesScene) {
    run();
    control->redraw().setState(0);
    device().clearCalls();
    control->redraw().request();
    int open = 0, scenes = 0;
    for (const auto& name : device().callNames()) {
        if (name == "beginScene") {
            EXPECT_EQ(open, 0) << "a scene begun inside another";
            ++open;
            ++scenes;
        } else if (name == "endScene") {
            --open;
        }
    }
    EXPECT_EQ(open, 0);
    EXPECT_EQ(scenes, 2);
    EXPECT_NE(control->pickSurface(0), nullptr);
}

TEST_F(ControlTest, WhileTheMouseIsCapturedTheLastFrameIsPresentedFirst) {
    run();
    site.capture = true;
    device().clearCalls();
    control->redraw().request();
    const auto names = device().callNames();
    EXPECT_EQ(device().countOf("present"), 1u);
    EXPECT_LT(indexOf(names, "present"), indexOf(names, "clear"));
}

TEST_F(ControlTest, PresentOnALostDeviceResetsWithinTheFrame) {
    run();
    device().clearCalls();
    device().loseDevice(true);
    control->redraw().request();
    const auto names = device().callNames();
    const auto present = indexOf(names, "present");
    ASSERT_GE(present, 0);
    EXPECT_GT(indexOf(names, "reset", std::size_t(present)), present);
    EXPECT_EQ(control->state(), kStateRunning);
    EXPECT_FALSE(control->resetPending());
    // The reset restored what the device lost and asks for a new frame.
    EXPECT_EQ(device().renderState(D3DRS_CULLMODE), D3DCULL_CW);
    EXPECT_EQ(device().samplerState(0, D3DSAMP_MINFILTER), D3DTEXF_LINEAR);
    EXPECT_TRUE(device().lightEnabled(0));
    EXPECT_EQ(device().countOf("createRenderTarget"), 4u);
    EXPECT_FLOAT_EQ(device().transform(D3DTS_VIEW).m[14], -2 * control->viewSettings().sceneSize);
    EXPECT_GT(site.invalidations, 0);
}

TEST_F(ControlTest, AFailedResetAfterPresentFailsAndTheNextFrameRetriesFirst) {
    run();
    device().loseDevice(false);
    control->redraw().request();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(),
              "DirectX device reset failed with error code: D3DERR_DEVICELOST");
    EXPECT_EQ(control->notificationDetail(),
              "Try to restart Korvala. If problem persists, contact support@korvala.com");
    EXPECT_TRUE(control->resetPending());

    device().loseDevice(true);  // a reset would now succeed
    device().clearCalls();
    control->redraw().request();
    const auto names = device().callNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "reset");
    EXPECT_FALSE(control->resetPending());
    EXPECT_EQ(device().countOf("beginScene"), 0u);
}

TEST_F(ControlTest, APendingResetIsTriedBeforeTheFrameDraws) {
    run();
    device().failNextReset(E_FAIL);
    EXPECT_EQ(control->resetDevice(), E_FAIL);
    EXPECT_TRUE(control->resetPending());
    device().clearCalls();
    control->redraw().request();
    const auto names = device().callNames();
    EXPECT_LT(indexOf(names, "reset"), indexOf(names, "clear"));
    EXPECT_EQ(control->state(), kStateRunning);
    EXPECT_FALSE(control->resetPending());

    // A retry that fails again fails the control.
    device().failNextReset(E_FAIL);
    control->resetDevice();
    device().failNextReset(E_FAIL);
    control->redraw().request();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(), "DirectX device reset failed with error code: E_FAIL");
}

TEST_F(ControlTest, FrameCopiesFollowADisplayTypeChange) {
    run();
    device().clearCalls();
    control->setDisplayType(1);
    const auto names = device().callNames();
    EXPECT_EQ(device().countOf("stretchRect"), 2u);
    EXPECT_LT(indexOf(names, "present"), indexOf(names, "stretchRect"));
    const auto copy = device().callsNamed("stretchRect").front();
    EXPECT_EQ(copy.args.back(), double(D3DTEXF_NONE));
}

// Each frame takes frameMs of the site's clock to draw.
struct SlowFrames : ICoViewingViewport {
    HeadlessSite* site = nullptr;
    unsigned frameMs = 0;
    void offerFrame() override { site->advance(frameMs); }
};

TEST_F(ControlTest, TheFrameRateIsTheRateTheLastFramesWereDrawnAt) {
    run();
    auto slow = std::make_shared<SlowFrames>();
    slow->site = &site;
    control->currentViewport()->coViewing = slow;
    // Frames come on demand, seconds apart: the time between them says
    // nothing of how fast they are drawn.
    slow->frameMs = 10;
    for (int i = 0; i < 5; ++i) {
        site.advance(900);
        control->redraw().request();
    }
    EXPECT_NEAR(control->framesPerSecond(), 100.0, 1e-9);
    // Slower frames bring the rate down from the first of them on.
    slow->frameMs = 40;
    control->redraw().request();
    EXPECT_NEAR(control->framesPerSecond(), 5.0 / 0.080, 1e-9);
    for (int i = 0; i < 4; ++i)
        control->redraw().request();
    EXPECT_NEAR(control->framesPerSecond(), 25.0, 1e-9);
    EXPECT_STREQ(performanceRating(control->framesPerSecond()), "Excellent");
}

// Inside a frame: the lock is this thread's to take again, and no other
// thread's.
struct LockProbe : ICoViewingViewport {
    CNimbrelCtl* control = nullptr;
    bool reentered = false, otherThreadGotIt = true;
    void startDynamicSequence() override {
        auto& lock = control->renderingLock();
        reentered = lock.lock(0);
        if (reentered)
            lock.unlock();
        std::thread other([&] {
            otherThreadGotIt = lock.lock(0);
            if (otherThreadGotIt)
                lock.unlock();
        });
        other.join();
    }
};

TEST_F(ControlTest, TheRenderingLockIsHeldByTheFrameAndReentrant) {
    run();
    auto probe = std::make_shared<LockProbe>();
    probe->control = control.get();
    control->currentViewport()->coViewing = probe;
    control->redraw().setState(0);
    control->redraw().request();
    EXPECT_TRUE(probe->reentered);
    EXPECT_FALSE(probe->otherThreadGotIt);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

TEST_F(ControlTest, TheSkyBoxReplacesTheGradient) {
    // Without the button and the name label only the sky box draws lists.
    run("HIDEENABLEDISABLEBUTTON");
    ASSERT_EQ(control->setDisplayFlags(2), S_OK);
    std::vector<std::uint8_t> face(4 * 4 * 3, 128);
    const std::uint8_t* faces[6] = {face.data(), face.data(), face.data(),
                                    face.data(), face.data(), face.data()};
    control->client()->createSkyBox(4, 4, faces);
    ASSERT_TRUE(control->client()->hasSkyBox());
    ASSERT_EQ(control->enableSkyBox(1), S_OK);
    ASSERT_TRUE(control->skyBoxShown());
    device().clearCalls();
    control->redraw().request();
    std::vector<std::vector<double>> faceDraws;
    double stride = 0;
    for (const auto& call : device().calls()) {
        if (call.name == "setStreamSource" && call.args[0] == 0)
            stride = call.args[3];
        // The feature tree's quad comes from its own 24-byte stream.
        if (call.name == "drawPrimitive" && stride != 24)
            faceDraws.push_back(call.args);
    }
    ASSERT_EQ(faceDraws.size(), 6u);  // no gradient
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(faceDraws[i], (std::vector<double>{double(D3DPT_TRIANGLELIST), 6.0 * i, 2}));
    EXPECT_EQ(device().renderState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    // The view transform is the camera's again after the sky box.
    EXPECT_NE(device().transform(D3DTS_VIEW).m[14], 0.0f);

    // Any other argument than 1 turns it off.
    control->enableSkyBox(2);
    EXPECT_FALSE(control->skyBoxShown());
}

TEST_F(ControlTest, DestroyReleasesTheDeviceAndStopsTimers) {
    run();
    control->onDestroy();
    EXPECT_EQ(control->device(), nullptr);
    EXPECT_EQ(control->engine(), nullptr);
    EXPECT_FALSE(site.timerActive(kTimerIdleDelay));
}

TEST_F(ControlTest, AFailureWhileResizingNamesOnSize) {
    run();
    site.clientSizeHook = [] { throw std::runtime_error("the window went away"); };
    control->onSize();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(), "OnSize5088");
    EXPECT_EQ(control->notificationDetail(), "the window went away");
}

TEST_F(ControlTest, AFailedControlIsNotResizedButItsDeviceIsReset) {
    run();
    control->fail("Something", "broke");
    device().clearCalls();
    site.resize(400, 300);
    control->onSize();
    EXPECT_EQ(device().countOf("reset"), 1u);
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->currentViewport()->currentRect, (ViewportRect{0, 0, 800, 600}));
}

}  // namespace
}  // namespace Nimbrel::test
