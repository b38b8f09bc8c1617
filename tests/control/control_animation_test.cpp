// The view turn as a control animation: n steps reach the target and leave
// the fixed axis at (0, 0, -1).
#include <gtest/gtest.h>

#include "control/control_animation.h"
#include "control/viewport_camera.h"

namespace Nimbrel::test {
namespace {

TEST(SlerpAnimationTest, TheLastStepReachesTheTargetAndSetsTheFixedAxis) {
    CViewport viewport;
    viewport.name = "View1";
    // Start turned a quarter about y, zoomed in.
    const float start[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -5, 1};
    std::copy(std::begin(start), std::end(start), viewport.modelView);
    viewport.zoom = 3.0;
    CSlerpAnimation animation(std::make_unique<CSlerpToOrientation>(cameramath::identity(), 1.5),
                              nullptr);
    const std::vector<CViewport*> viewports{&viewport};
    animation.step(viewports, 10, 1);
    EXPECT_GT(viewport.zoom, 1.5);
    for (int k = 2; k <= 10; ++k)
        animation.step(viewports, 10, k);
    EXPECT_DOUBLE_EQ(viewport.zoom, 1.5);
    EXPECT_NEAR(viewport.modelView[0], 1, 1e-5);
    EXPECT_NEAR(viewport.modelView[10], 1, 1e-5);
    EXPECT_EQ(viewport.up[0], 0);
    EXPECT_EQ(viewport.up[1], 0);
    EXPECT_EQ(viewport.up[2], -1);
}

}  // namespace
}  // namespace Nimbrel::test
