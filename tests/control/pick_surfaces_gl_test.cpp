// The pick buffers the control renders in its frames, read back the way the
// hover of the control's tools reads them (Mesa's software rasteriser).
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "engine/engine_document.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::gfx::SurfaceDesc;

// The client size; the pick surfaces must match it.
constexpr int kWidth = 160, kHeight = 120;

class PickSurfacesTest : public ControlTest {
protected:
    // Renders through an OpenGL device at kWidth x kHeight.
    PickSurfacesTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    // Only checks the context. Each test starts the control itself, through run() or create().
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }

    // Hovers using pick surface 0; the tests compare the returned HRESULT against fixed values.
    HRESULT hover(int x, int y) {
        return control->client()->highlightComponent(x, y, control->pickSurface(0));
    }
    // Gives {0, 0} for a null surface or a failed getDesc, so a missing surface fails the
    // comparison instead of crashing.
    static std::pair<unsigned, unsigned> sizeOf(korvala::platform::gfx::Surface* surface) {
        SurfaceDesc desc{};
        if (!surface || surface->getDesc(desc) != korvala::platform::S_OK)
            return {0, 0};
        return {desc.Width, desc.Height};
    }
};

// Overrides only isGuest, which marks the viewport as a guest.
class GuestView final : public ICoViewingViewport {
public:
    bool isGuest() const override { return true; }
};

TEST_F(PickSurfacesTest, AfterAFrameTheHoverFindsTheModel) {
    run();
    ASSERT_NE(control->pickSurface(0), nullptr);
    ASSERT_NE(control->pickSurface(1), nullptr);
    // The two pick buffers must be distinct surfaces.
    EXPECT_NE(control->pickSurface(0), control->pickSurface(1));
    EXPECT_EQ(sizeOf(control->pickSurface(0)), std::make_pair(unsigned(kWidth), unsigned(kHeight)));
    EXPECT_EQ(sizeOf(control->pickSurface(1)), std::make_pair(unsigned(kWidth), unsigned(kHeight)));
    // Entering the box, staying on it, leaving it, staying off it.
    EXPECT_EQ(hover(kWidth / 2, kHeight / 2), 3);
    EXPECT_FALSE(control->client()->highlightedId().empty());
    EXPECT_EQ(hover(kWidth / 2 + 3, kHeight / 2 - 2), 1);
    EXPECT_EQ(hover(2, 2), 4);
    EXPECT_TRUE(control->client()->highlightedId().empty());
    EXPECT_EQ(hover(kWidth - 3, kHeight - 3), 0);
}

TEST_F(PickSurfacesTest, AResizeRendersIntoSurfacesOfTheNewSize) {
    run();
    ASSERT_NE(control->pickSurface(0), nullptr);
    constexpr int w = 240, h = 200;
    // Resizes the site first; onSize then picks up the new client size.
    site.resize(w, h);
    control->onSize();
    ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
    // Requests a frame, which renders into surfaces of the new size.
    control->redraw().request();
    EXPECT_EQ(sizeOf(control->pickSurface(0)), std::make_pair(unsigned(w), unsigned(h)));
    EXPECT_EQ(sizeOf(control->pickSurface(1)), std::make_pair(unsigned(w), unsigned(h)));
    // A point the old surfaces did not have: the model is found there.
    EXPECT_EQ(hover(w / 2, h / 2), 3);
    EXPECT_EQ(hover(w - 3, h - 3), 4);
}

TEST_F(PickSurfacesTest, AGuestRendersNoPickBuffers) {
    create();
    ASSERT_NE(control->viewport("View1"), nullptr);
    // The guest is attached before the model loads, so no frame is ever drawn as a host.
    control->viewport("View1")->coViewing = std::make_shared<GuestView>();
    writeBoxModel("7");
    ASSERT_EQ(control->put_ModelID("7"), korvala::platform::S_OK);
    site.paint();
    site.pump();
    ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
    EXPECT_EQ(control->pickSurface(0), nullptr);
    EXPECT_EQ(control->pickSurface(1), nullptr);
}

}  // namespace
}  // namespace Nimbrel::test
