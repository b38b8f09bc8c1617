// The control on the OpenGL device (Mesa's software rasteriser, headless):
// a loaded model shows in the presented frame over the background.
#include <gtest/gtest.h>

#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

constexpr int kWidth = 160, kHeight = 120;

class ControlGlTest : public ControlTest {
protected:
    ControlGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }
    unsigned pixel(int x, int y) {
        return site.context()->presentedPixel(unsigned(x), unsigned(y));
    }
};

int red(unsigned c) {
    return int(c >> 16 & 0xFF);
}
int green(unsigned c) {
    return int(c >> 8 & 0xFF);
}
int blue(unsigned c) {
    return int(c & 0xFF);
}

TEST_F(ControlGlTest, ALoadedModelDrawsOverThePlainBackground) {
    control->setClearColour(0x0000FF);
    run("ENABLECOLORBACKGROUND");
    const unsigned corner = pixel(2, 2), centre = pixel(kWidth / 2, kHeight / 2);
    EXPECT_EQ(corner & 0xFFFFFF, 0x0000FFu) << std::hex << corner;
    // The box: its grey, nothing of the blue behind it.
    EXPECT_GT(red(centre), 10) << std::hex << centre;
    EXPECT_NEAR(red(centre), green(centre), 8) << std::hex << centre;
    EXPECT_NEAR(blue(centre), red(centre), 8) << std::hex << centre;
    // Outside the box's silhouette the background shows again.
    EXPECT_EQ(pixel(kWidth / 2, 3) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(ControlGlTest, TheGradientRunsFromWhiteAtTheTopToDarkAtTheBottom) {
    run();
    // Rows 0 and kHeight - 1 carry the viewport's border.
    const unsigned top = pixel(2, 1), bottom = pixel(2, kHeight - 2);
    EXPECT_GT(red(top), 240) << std::hex << top;
    EXPECT_LT(red(bottom), 40) << std::hex << bottom;
    const unsigned middle = pixel(2, kHeight / 2);
    EXPECT_NEAR(red(middle), (255 + 25) / 2, 12) << std::hex << middle;
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

class ControlSnapshotTest : public ControlTest {
protected:
    ControlSnapshotTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, 160, 120) {}
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }
};

TEST_F(ControlSnapshotTest, TheClipboardGetsTheSceneOnThePlainColour) {
    control->setClearColour(0x00FF00);
    run();  // the gradient is on
    ASSERT_EQ(control->snapshot(), korvala::platform::S_OK);
    ASSERT_EQ(site.clipboard.size(), 1u);
    const auto& image = site.clipboard.front();
    ASSERT_EQ(image.width, 160u);
    ASSERT_EQ(image.height, 120u);
    EXPECT_EQ(image.at(2, 2), 0xFF00FF00u);
    EXPECT_EQ(image.at(157, 117), 0xFF00FF00u);
    const unsigned centre = image.at(80, 60);
    EXPECT_NE(centre, 0xFF00FF00u);
    EXPECT_NEAR(int(centre >> 16 & 0xFF), int(centre & 0xFF), 8) << std::hex << centre;
    // The window shows the gradient again afterwards.
    EXPECT_FALSE(control->plainBackground());
    EXPECT_GT(site.context()->presentedPixel(2, 1) >> 16 & 0xFF, 240u);

    // The markup picture keeps the gradient.
    korvala::platform::raster::Image picture;
    ASSERT_EQ(control->snapshotImage(false, picture), korvala::platform::S_OK);
    EXPECT_GT(picture.at(2, 1) >> 16 & 0xFF, 240u);
}

TEST_F(ControlSnapshotTest, AFailedControlTakesNoSnapshot) {
    run();
    control->fail("Something", "broke");
    EXPECT_EQ(control->snapshot(), korvala::platform::S_FALSE);
    EXPECT_TRUE(site.clipboard.empty());
}

}  // namespace
}  // namespace Nimbrel::test
