// The statistics panel on the OpenGL device (Mesa's software rasteriser,
// headless): its text shows where the panel puts it, from the frame that
// opens it, and the panel's clear parts leave the scene as it was.
#include <gtest/gtest.h>

#include <vector>

#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

constexpr int kWidth = 400, kHeight = 300;

class OverlayGlTest : public ControlTest {
protected:
    OverlayGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }
    unsigned pixel(int x, int y) {
        return site.context()->presentedPixel(unsigned(x), unsigned(y)) & 0xFFFFFF;
    }
    void frame() {
        control->redraw().setState(1);
        control->redraw().request();
    }
    // Near-white pixels in [x0, x1) x [y0, y1).
    int whitePixels(int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const unsigned c = pixel(x, y);
                n += (c >> 16 & 0xFF) > 220 && (c >> 8 & 0xFF) > 220 && (c & 0xFF) > 220;
            }
        }
        return n;
    }
};

TEST_F(OverlayGlTest, PanelTextShowsAtOnceStaysThroughAResizeAndTheRestIsSeeThrough) {
    run("HIDEENABLEDISABLEBUTTON");
    ASSERT_EQ(control->setDisplayFlags(3), korvala::platform::S_OK);
    frame();
    // The panel is 256 x 256 at the bottom left: y from 44; its text from
    // (10, 150) inside it, that is from y 194 on the screen.
    const int textTop = kHeight - 256 + 150;
    const unsigned centre = pixel(kWidth / 2, kHeight / 2);  // the box, under the panel's quad
    const unsigned clear = pixel(100, 60);                   // gradient, under the panel's quad
    const unsigned face = pixel(245, kHeight - 8);           // where the panel's face goes
    const int above = whitePixels(0, 256, kHeight - 256, textTop);
    const int before = whitePixels(0, 256, textTop, kHeight);
    const int leftMargin = whitePixels(0, 10, textTop, kHeight);

    // The frame that opens the panel shows its text: no empty panel first.
    ASSERT_EQ(control->showStatistics(1), korvala::platform::S_OK);
    const unsigned faceShown = pixel(245, kHeight - 8);
    EXPECT_NE(faceShown, face) << std::hex << faceShown;
    EXPECT_GT(int(faceShown & 0xFF), int(faceShown >> 16 & 0xFF)) << std::hex << faceShown;
    const int after = whitePixels(0, 256, textTop, kHeight);
    EXPECT_GT(after - before, 100) << before << " -> " << after;
    // The text starts 10 pixels in and stays below the panel's text top.
    EXPECT_EQ(whitePixels(0, 10, textTop, kHeight), leftMargin);
    EXPECT_EQ(whitePixels(0, 256, kHeight - 256, textTop), above);
    // The panel's clear part changes nothing beneath it.
    EXPECT_EQ(pixel(kWidth / 2, kHeight / 2), centre);
    EXPECT_EQ(pixel(100, 60), clear);

    // A resize keeps the panel and its text where the user opened them.
    site.resize(kWidth, kHeight - 10);
    control->onSize();
    frame();
    EXPECT_GT(whitePixels(0, 256, textTop - 10, kHeight - 10) - before, 100);
    site.resize(kWidth, kHeight);
    control->onSize();
    frame();

    // Hidden again, the text goes.
    ASSERT_EQ(control->showStatistics(0), korvala::platform::S_OK);
    EXPECT_EQ(whitePixels(0, 256, textTop, kHeight), before);
}

TEST_F(OverlayGlTest, ThePanelStaysReadableOverTheWhiteFieldOfHiddenLines) {
    run("HIDEENABLEDISABLEBUTTON");
    ASSERT_EQ(control->setDisplayFlags(3), korvala::platform::S_OK);
    ASSERT_EQ(control->setDisplayType(2), korvala::platform::S_OK);
    ASSERT_EQ(control->showStatistics(1), korvala::platform::S_OK);
    frame();
    // Inside the panel's face, below its text top: white text on a dark face.
    const int top = kHeight - 256 + 150, bottom = kHeight - 6;
    int dark = 0, all = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 8; x < 248; ++x) {
            const unsigned c = pixel(x, y);
            dark += (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF) < 3 * 110;
            ++all;
        }
    }
    EXPECT_GT(dark, all / 2);
    EXPECT_GT(whitePixels(8, 248, top, bottom), 100);
}

int green(unsigned c) {
    return int(c >> 8 & 0xFF);
}

TEST_F(OverlayGlTest, TheButtonShowsItsSwitchOnTheSideOfItsState) {
    run();
    ASSERT_EQ(control->setDisplayFlags(3), korvala::platform::S_OK);
    const unsigned beside = pixel(265, 270);
    // The button stands beside the statistics panel and shows with it.
    ASSERT_EQ(control->showStatistics(1), korvala::platform::S_OK);
    frame();
    // The button spans x 266-426, y 250-290; its switch's knob sits right
    // (x 292-308) while optimisations are on and left (x 276-292) when off.
    const unsigned onRight = pixel(300, 270), onLeft = pixel(284, 270);
    EXPECT_GT(green(onRight), 180) << std::hex << onRight;
    EXPECT_GT(green(onRight), int(onRight >> 16 & 0xFF) + 60) << std::hex << onRight;
    EXPECT_LT(green(onLeft), 100) << std::hex << onLeft;
    ASSERT_TRUE(control->clickEnableButton(340, 270));
    const unsigned offLeft = pixel(284, 270), offRight = pixel(300, 270);
    EXPECT_NEAR(int(offLeft >> 16 & 0xFF), 0xC0, 8) << std::hex << offLeft;
    EXPECT_NEAR(green(offLeft), 0xC0, 8) << std::hex << offLeft;
    EXPECT_LT(green(offRight), 100) << std::hex << offRight;
    // Between the panel and the button the scene is untouched.
    EXPECT_EQ(pixel(265, 270), beside);
}

TEST_F(OverlayGlTest, TheNameLabelShowsTheViewportsName) {
    run("HIDEENABLEDISABLEBUTTON");
    ASSERT_EQ(control->setDisplayFlags(2), korvala::platform::S_OK);
    frame();
    // The label's quad is x 343-407, y -5 to 59; its name starts at (353, 5).
    const int without = whitePixels(353, 399, 5, 20);
    const unsigned tab = pixel(380, 12);
    std::vector<unsigned> below;
    for (int y = 30; y < 58; ++y)
        for (int x = 345; x < 399; ++x)
            below.push_back(pixel(x, y));
    ASSERT_EQ(control->setDisplayFlags(0), korvala::platform::S_OK);
    frame();
    ASSERT_FALSE(control->viewSettings().viewportName.empty());
    // Over the white top of the gradient the tab is dark; what stays white
    // in it is the name.
    const int with = whitePixels(353, 399, 5, 20);
    EXPECT_GT(with, 10);
    EXPECT_LT(with, without / 2);
    // The tab darkens the white top of the gradient where it has no text;
    // under the label's clear part nothing changes.
    EXPECT_NE(pixel(380, 12), tab);
    std::size_t i = 0, changed = 0;
    for (int y = 30; y < 58; ++y)
        for (int x = 345; x < 399; ++x)
            changed += pixel(x, y) != below[i++];
    EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace Nimbrel::test
