// The control on the OpenGL device (Mesa's software rasteriser, headless):
// a loaded model shows in the presented frame over the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

// The grey a person reads in a pixel.
int grey(unsigned c) {
    return (299 * red(c) + 587 * green(c) + 114 * blue(c)) / 1000;
}

// Row-vector rotations, world to eye: first by b about z, then by a about x
// (z up: no turn looks down on the top, a = -90 degrees along +y at the front).
std::array<float, 16> rotation(double a, double b) {
    const float ca = float(std::cos(a)), sa = float(std::sin(a));
    const float cb = float(std::cos(b)), sb = float(std::sin(b));
    const float z[16] = {cb, sb, 0, 0, -sb, cb, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float x[16] = {1, 0, 0, 0, 0, ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1};
    std::array<float, 16> m{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                m[std::size_t(i * 4 + j)] += z[i * 4 + k] * x[k * 4 + j];
    return m;
}

struct LitView {
    const char* name;
    double a, b;
};

void PrintTo(const LitView& view, std::ostream* out) {
    *out << view.name;
}

// A box far from the world's origin and hundreds of units across, as real
// parts are: seen from any side, the faces turned to the viewer are lit,
// and seen from a corner its three faces take three different shades.
class LightingTest : public ControlGlTest, public ::testing::WithParamInterface<LitView> {};

TEST_P(LightingTest, FacesTurnedToTheViewerAreLitAndTellApart) {
    const double kScale = 100, kCentre[3] = {500, -300, 250};
    create();
    const float half = float(kScale);
    writeBlockModel("8", {BlockPart{{half, half, half},
                                    {float(kCentre[0]), float(kCentre[1]), float(kCentre[2])}}});
    control->setClearColour(0x000000);
    ASSERT_EQ(control->put_Options("ENABLECOLORBACKGROUND HIDEENABLEDISABLEBUTTON"),
              korvala::platform::S_OK);
    ASSERT_EQ(control->put_ModelID("8"), korvala::platform::S_OK);
    site.paint();
    site.pump();
    ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
    CViewport* viewport = control->currentViewport();
    ASSERT_NE(viewport, nullptr);
    const auto turn = rotation(GetParam().a, GetParam().b);
    std::copy(turn.begin(), turn.end(), viewport->modelView);
    control->redraw().setState(0);
    control->draw(true);
    ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();

    // Where a world point lands in the frame.
    auto toPixel = [&](const double p[3]) {
        double eye[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j)
            eye[j] = p[0] * viewport->lastView[j] + p[1] * viewport->lastView[4 + j] +
                     p[2] * viewport->lastView[8 + j] + viewport->lastView[12 + j];
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                clip[j] += eye[i] * viewport->lastProjection[i * 4 + j];
        return std::pair<int, int>{int((clip[0] / clip[3] + 1) / 2 * kWidth),
                                   int((1 - clip[1] / clip[3]) / 2 * kHeight)};
    };
    std::vector<int> shades;
    for (int axis = 0; axis < 3; ++axis) {
        for (double sign : {1.0, -1.0}) {
            // The face's normal in eye space: towards the viewer along +z.
            const double towardsViewer = sign * turn[std::size_t(axis * 4 + 2)];
            if (towardsViewer < 0.1)
                continue;
            double centre[3] = {kCentre[0], kCentre[1], kCentre[2]};
            centre[axis] += sign * kScale;
            const auto [x, y] = toPixel(centre);
            ASSERT_TRUE(x > 1 && x < kWidth - 2 && y > 1 && y < kHeight - 2) << x << "," << y;
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += grey(pixel(x + dx, y + dy));
            const int shade = sum / 9;
            shades.push_back(shade);
            if (towardsViewer > 0.9) {
                EXPECT_GT(shade, 120) << "face " << (sign > 0 ? "+" : "-") << "xyz"[axis];
            }
        }
    }
    ASSERT_FALSE(shades.empty());
    std::sort(shades.begin(), shades.end());
    for (std::size_t i = 1; i < shades.size(); ++i)
        EXPECT_GE(shades[i] - shades[i - 1], 12) << shades[i - 1] << " and " << shades[i];
}

constexpr double kQuarter = 1.5707963267948966;

INSTANTIATE_TEST_SUITE_P(Views, LightingTest,
                         ::testing::Values(LitView{"Top", 0, 0},
                                           LitView{"Front", -kQuarter, 0},
                                           LitView{"Right", -kQuarter, -kQuarter},
                                           LitView{"Back", kQuarter, 0},
                                           LitView{"Corner", -0.9553166181245093,
                                                   -kQuarter / 2}),
                         [](const auto& info) { return std::string(info.param.name); });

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
