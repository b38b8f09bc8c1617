// What the window shows through the control on the OpenGL device (Mesa's
// software rasteriser, headless): the display types right after the user
// switches them and after the view turns, and the selection marker staying
// on the model when the view zooms or the window is resized.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "control/inspection_tools.h"
#include "control/transparent_tree_view.h"
#include "control/viewport_camera.h"
#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

constexpr int kWidth = 400, kHeight = 320;  // HUD elements need 301 x 301
constexpr unsigned kBlue = 0x0000FF;

// A box from (-1, -1, -1) to (1, 1, 1) whose six faces are features of
// their own, wound counterclockwise seen from outside: every face has its
// four feature edges.
void writeEdgedBoxModel(const std::string& id) {
    const std::filesystem::path file = korvala::model::modelCachePath(id);
    std::filesystem::create_directories(file.parent_path());
    std::vector<float> v, n;
    std::vector<std::int32_t> idx;
    struct Face {
        int axis;
        float sign;
        int u, w;  // the axes along the face, u x w along the normal
    };
    const Face faces[6] = {{0, 1, 1, 2},  {0, -1, 2, 1}, {1, 1, 2, 0},
                           {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 1, 0}};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const Face& f : faces) {
        const auto base = std::int32_t(v.size() / 3);
        for (const auto& c : corners) {
            float p[3], normal[3] = {0, 0, 0};
            p[f.axis] = f.sign;
            p[f.u] = c[0];
            p[f.w] = c[1];
            normal[f.axis] = f.sign;
            v.insert(v.end(), p, p + 3);
            n.insert(n.end(), normal, normal + 3);
        }
        for (std::int32_t k : {0, 1, 2, 0, 2, 3})
            idx.push_back(base + k);
    }
    korvala::tools::StreamWriter writer(file);
    writer.add(korvala::tools::modelMsg("mm", 1.0, "display test"));
    writer.add(korvala::tools::nodeMsg(1, "Assembly", -1));
    writer.add(korvala::tools::partMsg(1, v, idx, {6, 6, 6, 6, 6, 6}, {}, n));
    writer.add(korvala::tools::componentMsg(
        1, "Box", 1, 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {0.3, 0.3, 0.3, 0.7, 0.7, 0.7, 0.2, 0.2, 0.2, 0.5, 1.0, 0, 0, 0, 0}));
    writer.finish();
}

int brightness(unsigned c) {
    return int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
}

struct Extent {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    long count = 0;
    double centreX() const { return (left + right + 1) / 2.0; }
    double centreY() const { return (top + bottom + 1) / 2.0; }
    double halfWidth() const { return (right + 1 - left) / 2.0; }
};

class DisplayGlTest : public ControlTest {
protected:
    DisplayGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }

    // The edged box on a plain blue field, without border, label or button.
    void runEdgedBox() {
        control->setClearColour(kBlue);
        ASSERT_EQ(control->put_Options("ENABLECOLORBACKGROUND HIDEENABLEDISABLEBUTTON"), S_OK);
        create();
        ASSERT_EQ(control->setDisplayFlags(3), S_OK);
        writeEdgedBoxModel("8");
        ASSERT_EQ(control->put_ModelID("8"), S_OK);
        site.paint();
        site.pump();
        ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
    }
    // A view change as a drag ends it: a fresh pickup, then a shown frame.
    void turn(double x, double y, double z, double angle) {
        ASSERT_EQ(rotateAboutAxis(*control->currentViewport(), 0, x, y, z, angle), S_OK);
        freshFrame();
    }
    void freshFrame() {
        control->redraw().setState(0);
        control->redraw().request();
        control->redraw().request();
    }
    // A presented pixel, where the feature tree's rows cover the view the
    // background of its row (the right edge's pixel): these tests look at
    // the model alone.
    unsigned shown(int x, int y, int width = kWidth) {
        if (const CTransparentTreeView* tree = control->treeView(); tree && tree->drawable()) {
            const int bx = x - tree->area().left, by = y - tree->area().top;
            if (bx >= 0 && by >= 0 && bx < tree->bitmapWidth() && by < tree->bitmapHeight() &&
                tree->pixels()[std::size_t(by * tree->bitmapWidth() + bx)] >> 24 != 0)
                x = width - 1;
        }
        return site.context()->presentedPixel(unsigned(x), unsigned(y)) & 0xFFFFFF;
    }
    std::vector<unsigned> picture() {
        std::vector<unsigned> out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out.push_back(shown(x, y));
        return out;
    }
    Extent extentOf(const std::function<bool(unsigned)>& inside, int width = kWidth,
                    int height = kHeight) {
        Extent e;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!inside(shown(x, y, width)))
                    continue;
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
                ++e.count;
            }
        }
        return e;
    }
};

long darkPixels(const std::vector<unsigned>& picture) {
    return std::count_if(picture.begin(), picture.end(),
                         [](unsigned c) { return brightness(c) < 8; });
}

TEST_F(DisplayGlTest, ShadedWithEdgesShowsTheEdgesInTheFrameAfterTheSwitch) {
    runEdgedBox();
    turn(1, 1, 0, 0.6);
    const auto shaded = picture();
    // The lit box on blue: hardly anything black.
    ASSERT_LT(darkPixels(shaded), 40);

    ASSERT_EQ(control->setDisplayType(1), S_OK);
    const auto edged = picture();
    // Nine edges of the turned box, each a line of a pixel or two.
    EXPECT_GT(darkPixels(edged), 300) << "no edges in the frame after the switch";
    // Back to shaded, the edges go at once.
    ASSERT_EQ(control->setDisplayType(0), S_OK);
    EXPECT_LT(darkPixels(picture()), 40);
}

TEST_F(DisplayGlTest, HiddenLinesAreDarkLinesOnPaperAtOnceAndAfterTurning) {
    runEdgedBox();
    turn(1, 1, 0, 0.6);
    const Extent box = extentOf([](unsigned c) { return c != kBlue; });
    ASSERT_GT(box.count, 2000);

    ASSERT_EQ(control->setDisplayType(2), S_OK);
    for (const char* when : {"after the switch", "after turning"}) {
        SCOPED_TRACE(when);
        const auto p = picture();
        long sum = 0;
        for (unsigned c : p)
            sum += brightness(c);
        // A light field: nearly all of the window is paper.
        EXPECT_GT(sum / long(p.size()), 220);
        // Dark lines, a few pixels wide along the visible edges, no areas.
        const long dark = darkPixels(p);
        EXPECT_GT(dark, 300);
        EXPECT_LT(dark, box.count / 3);
        // Nothing of the shaded box or the blue field is left.
        EXPECT_EQ(std::count(p.begin(), p.end(), kBlue), 0);
        turn(0, 1, 0, 0.5);
    }
}

bool isMarkerOrange(unsigned c) {
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    return r > 200 && g > 100 && g < 180 && b < 60;
}

TEST_F(DisplayGlTest, TheSelectionMarkerStaysOnTheModelWhenTheViewZoomsOrTheWindowGrows) {
    runEdgedBox();
    freshFrame();
    auto isBox = [](unsigned c) { return c != kBlue && !isMarkerOrange(c); };
    Extent box = extentOf(isBox);
    ASSERT_GT(box.count, 2000);
    // A click on the box, right of its middle.
    double offset = box.halfWidth() / 2;
    double x = int(box.centreX() + offset), y = int(box.centreY());
    control->tools().selectAt(int(x), int(y));
    ASSERT_TRUE(control->tools().markerShown());
    freshFrame();
    Extent marker = extentOf(isMarkerOrange);
    ASSERT_GT(marker.count, 20);
    EXPECT_NEAR(marker.centreX(), x, 2);
    EXPECT_NEAR(marker.centreY(), y, 2);

    struct Step {
        const char* name;
        std::function<void()> change;
        int width;
    };
    const Step steps[] = {
        {"zoom", [&] { control->onMouseWheel(120, 0, kWidth / 2, kHeight / 2); }, kWidth},
        {"resize",
         [&] {
             site.resize(kWidth + 160, kHeight);
             control->onSize();
         },
         kWidth + 160},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        freshFrame();
        const Extent after = extentOf(isBox, step.width);
        // Whole within the window, so that its extent measures it.
        ASSERT_GT(after.top, 0);
        ASSERT_LT(after.bottom, kHeight - 1);
        marker = extentOf(isMarkerOrange, step.width);
        ASSERT_GT(marker.count, 20);
        // The marker keeps its place on the box: the same share of the
        // box's half width right of its middle.
        const double scale = after.halfWidth() / box.halfWidth();
        const double expectedX = after.centreX() + offset * scale;
        EXPECT_GT(std::abs(expectedX - x), 15) << "the step must move the clicked point";
        EXPECT_NEAR(marker.centreX(), expectedX, 3);
        EXPECT_NEAR(marker.centreY(), after.centreY(), 3);
        box = after;
        offset *= scale;
        x = marker.centreX();
    }
}

// Hovering draws the box's edges in red into the frames shown, also into
// the frames that follow, until the cursor leaves it; whether the host
// adopts the highlight (answer 1) or not.
TEST_F(DisplayGlTest, HoverEdgesStayInTheShownFramesUntilTheCursorLeaves) {
    long answer = 0;
    control->setNotificationHandler([&](const ControlNotification&) { return answer; });
    runEdgedBox();
    turn(1, 1, 0, 0.5);
    auto red = [&] {
        const auto p = picture();
        return std::count_if(p.begin(), p.end(), [](unsigned c) {
            return (c >> 16 & 0xFF) > 150 && (c >> 8 & 0xFF) < 80 && (c & 0xFF) < 80;
        });
    };
    const long before = red();
    for (const long a : {0L, 1L}) {
        answer = a;
        control->tools().hoverAt(kWidth / 2, kHeight / 2);
        EXPECT_GT(red() - before, 100) << "answer " << a;
        control->redraw().request();
        EXPECT_GT(red() - before, 100) << "the next frame lost them, answer " << a;
        control->tools().hoverAt(2, 2);
        EXPECT_LE(red(), before) << "answer " << a;
    }
}

}  // namespace
}  // namespace Nimbrel::test
