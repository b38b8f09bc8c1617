// What the window shows after the things a user does, judged on real frames
// (Mesa's software rasteriser): a click keeps the model and highlights the
// part, a menu command shows at once, new viewports draw at their own
// aspect in a view of the model, a standard view ends where it should, and
// the section view cuts while the face is dragged. Every picture is the one
// the site was shown after it delivered the paint an invalidation asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <string>
#include <vector>

#include "control/hv_viewport.h"
#include "control/inspection_tools.h"
#include "engine/engine_document.h"
#include "control_fixture.h"
#include "platform/math/glu.h"
#include "platform/raster/png_image.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

constexpr int kWidth = 320, kHeight = 240;
constexpr unsigned kBackground = 0x0000FF;

// Two boxes that no turn maps onto themselves: a cube A left of the origin
// and a smaller cube B right of it and higher up.
const std::vector<BlockPart> kTwoParts = {
    BlockPart{{1, 1, 1}, {-1.5f, 0, 0}},
    BlockPart{{0.5f, 0.5f, 0.5f}, {1.5f, 0.8f, 0}},
};

struct Rgb {
    int r, g, b;
};
Rgb rgb(unsigned c) {
    return {int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
}
bool isModel(unsigned c) {
    return (c & 0xFFFFFF) != kBackground;
}
bool isHighlight(unsigned c) {
    const Rgb p = rgb(c);
    return p.g > 30 && p.g > 2 * p.r + 10 && p.g > 2 * p.b + 10;
}
bool isCapRed(unsigned c) {
    const Rgb p = rgb(c);
    return p.r > 200 && p.g < 60 && p.b < 60;
}

// The model's pixels in a rectangle of a picture.
struct Region {
    int count = 0, highlighted = 0, red = 0;
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    long bluish = 0;  // summed excess of blue over the mean of red and green
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
    double fill() const { return count ? double(count) / (double(width()) * height()) : 0; }
};

Region regionOf(const std::vector<unsigned>& image, int x0, int y0, int x1, int y1) {
    Region r;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const unsigned c = image[std::size_t(y) * kWidth + std::size_t(x)];
            if (!isModel(c))
                continue;
            ++r.count;
            r.highlighted += isHighlight(c);
            r.red += isCapRed(c);
            r.bluish += rgb(c).b - (rgb(c).r + rgb(c).g) / 2;
            r.minX = std::min(r.minX, x);
            r.maxX = std::max(r.maxX, x);
            r.minY = std::min(r.minY, y);
            r.maxY = std::max(r.maxY, y);
        }
    }
    return r;
}

// Pixels whose colour differs by more than a few levels in a channel.
int changedPixels(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    int changed = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const Rgb p = rgb(a[i]), q = rgb(b[i]);
        if (std::abs(p.r - q.r) > 8 || std::abs(p.g - q.g) > 8 || std::abs(p.b - q.b) > 8)
            ++changed;
    }
    return changed;
}

class RedrawGlTest : public ControlTest {
protected:
    RedrawGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}

    // A running control with `viewports` viewports over the client area, the
    // first shown, on the given model.
    void start(const std::vector<BlockPart>& model, int viewports = 1, bool bothWindings = true) {
        ASSERT_TRUE(site.ready()) << site.contextError();
        // The model alone: no viewport border, name label or HUD button.
        ASSERT_EQ(control->put_Options("ENABLECOLORBACKGROUND HIDEENABLEDISABLEBUTTON"), S_OK);
        ASSERT_EQ(control->setDisplayFlags(1 | 2), S_OK);
        control->setClearColour(kBackground);
        control->onCreate();
        ASSERT_EQ(control->state(), kStateCreated) << control->notificationTitle();
        for (int i = 0; i < viewports; ++i) {
            CViewport* v = nullptr;
            ASSERT_EQ(control->createViewport(0, 0, kWidth, kHeight, &v), S_OK);
            v->visible = i == 0 ? 1 : 0;
            views.push_back(v);
        }
        control->makeCurrent(*views.front());
        writeBlockModel("7", model, bothWindings);
        ASSERT_EQ(control->put_ModelID("7"), S_OK);
        site.paint();
        site.pump();
        ASSERT_EQ(control->state(), kStateRunning)
            << control->notificationTitle() << " / " << control->notificationDetail();
        control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    }
    std::vector<unsigned> picture() const {
        const auto& shown = site.context()->presentedImage();
        std::vector<unsigned> out(shown.size());
        std::transform(shown.begin(), shown.end(), out.begin(),
                       [](unsigned c) { return c & 0xFFFFFF; });
        return out;
    }
    Region whole() const { return regionOf(picture(), 0, 0, kWidth, kHeight); }
    // Where the last frame's camera put a model point, in client pixels.
    std::array<int, 2> screenOf(const CViewport& v, double x, double y, double z) const {
        double view[16], projection[16];
        for (int i = 0; i < 16; ++i) {
            view[i] = v.lastView[i];
            projection[i] = v.lastProjection[i];
        }
        const int rect[4] = {0, 0, v.currentRect.width(), v.currentRect.height()};
        double wx = 0, wy = 0, wz = 0;
        EXPECT_TRUE(
            korvala::platform::math::gluProject(x, y, z, view, projection, rect, &wx, &wy, &wz));
        return {v.currentRect.left + int(wx), v.currentRect.top + v.currentRect.height() - int(wy)};
    }
    // A picture of a failing test, or of every test when
    // KORVALA_KEEP_PICTURES names a folder, kept as NAME.actual.png.
    void keep(const std::string& name) {
        const char* folder = std::getenv("KORVALA_KEEP_PICTURES");
        if (!HasFailure() && !folder)
            return;
        korvala::platform::raster::Image image;
        image.width = kWidth;
        image.height = kHeight;
        for (unsigned c : picture())
            image.pixels.push_back(0xFF000000u | c);
        const std::string file = name + ".actual.png";
        korvala::platform::raster::writePng(
            folder ? std::filesystem::path(folder) / file : std::filesystem::path(file), image);
    }
    void click(int x, int y) {
        control->onButtonDown(kKeyLeft, kKeyLeft, x, y);
        control->onButtonUp(kKeyLeft, 0, x, y);
    }

    std::vector<CViewport*> views;
};

// --- selection ---------------------------------------------------------------

class ClickGlTest : public RedrawGlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClickGlTest, AClickOnAPartKeepsTheModelDrawnAndHighlightsThePart) {
    start(kTwoParts);
    // Fit All first, as a user does.
    ASSERT_EQ(control->resetToHomeView(), S_OK);
    site.advance(400);
    site.pump();
    const CViewport& v = *views.front();
    const auto a = screenOf(v, -1.5, 0, 1), b = screenOf(v, 1.5, 0.8, 0.5);
    const Region before = whole();
    ASSERT_GT(before.count, 2000);
    ASSERT_EQ(before.highlighted, 0);

    click(a[0], a[1]);
    if (GetParam()) {  // the second click of a double-click
        control->onDoubleClick(kKeyLeft, kKeyLeft, a[0], a[1]);
        control->onButtonUp(kKeyLeft, 0, a[0], a[1]);
    }
    ASSERT_EQ(control->tools().selection().size(), 1u);
    site.pump();

    keep(std::string("click-") + (GetParam() ? "double" : "single"));
    const auto after = picture();
    const Region now = regionOf(after, 0, 0, kWidth, kHeight);
    EXPECT_GT(now.count, before.count * 95 / 100) << "the model is still drawn";
    // A is highlighted, B is not.
    const Region partA = regionOf(after, a[0] - 10, a[1] - 10, a[0] + 10, a[1] + 10);
    const Region partB = regionOf(after, b[0] - 5, b[1] - 5, b[0] + 5, b[1] + 5);
    EXPECT_GT(partA.highlighted, partA.count * 9 / 10) << std::hex << after[a[1] * kWidth + a[0]];
    EXPECT_GT(partB.count, 0);
    EXPECT_EQ(partB.highlighted, 0);
}

INSTANTIATE_TEST_SUITE_P(SingleAndDouble, ClickGlTest, ::testing::Bool());

// --- menu commands -------------------------------------------------------------

struct MenuCase {
    const char* name;
    int command;
    bool hidden;
};

class MenuGlTest : public RedrawGlTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuGlTest, AMenuCommandShowsInTheViewWithoutFurtherInput) {
    const MenuCase& c = GetParam();
    start(kTwoParts);
    const CViewport& v = *views.front();
    const auto a = screenOf(v, -1.5, 0, 1), b = screenOf(v, 1.5, 0.8, 0.5);
    const Region partABefore = regionOf(picture(), a[0] - 10, a[1] - 10, a[0] + 10, a[1] + 10);
    ASSERT_EQ(partABefore.count, 400);
    click(a[0], a[1]);
    site.pump();
    ASSERT_EQ(control->tools().selection().size(), 1u);
    site.menuAnswers.push_back(c.command);
    control->onButtonDown(kKeyRight, kKeyRight, a[0], a[1]);
    control->onButtonUp(kKeyRight, 0, a[0], a[1]);
    ASSERT_TRUE(control->tools().animationRunning());
    // The fade's timer runs out; nothing else happens.
    site.advance(400);
    site.pump();
    ASSERT_FALSE(control->tools().animationRunning());
    keep(std::string("menu-") + c.name);
    const auto shown = picture();
    const Region partA = regionOf(shown, a[0] - 10, a[1] - 10, a[0] + 10, a[1] + 10);
    const Region partB = regionOf(shown, b[0] - 5, b[1] - 5, b[0] + 5, b[1] + 5);
    if (c.hidden) {
        EXPECT_EQ(partA.count, 0) << "A is gone";
    } else {
        ASSERT_GT(partA.count, 0);
        // The blue background shows through A: its grey turns bluish,
        // however bright it was lit.
        EXPECT_GT(partA.bluish / partA.count, partABefore.bluish / partABefore.count + 40);
    }
    EXPECT_EQ(partB.count, 100) << "B stays";
    EXPECT_EQ(partB.highlighted, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, MenuGlTest,
                         ::testing::Values(MenuCase{"Hidden", 342, true},
                                           MenuCase{"Transparent", 345, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- viewports -------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int count;
    // Rectangles (x, y, width, height) of View1..View4 in the layout.
    std::array<std::array<int, 4>, 4> rects;
};

class LayoutGlTest : public RedrawGlTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutGlTest, EachViewportDrawsAtItsOwnAspectInAViewOfTheModelAtOnce) {
    const LayoutCase& layout = GetParam();
    start({BlockPart{}}, 4);
    keep(std::string("layout-single-") + layout.name);
    const Region single = whole();
    ASSERT_NEAR(double(single.width()) / single.height(), 1.0, 0.05) << "a cube seen straight on";

    for (int i = 0; i < layout.count; ++i) {
        const auto& r = layout.rects[std::size_t(i)];
        views[std::size_t(i)]->visible = 1;
        ASSERT_EQ(control->viewportInterface(*views[std::size_t(i)])
                      ->setRectangle(r[0], r[1], r[2], r[3]),
                  S_OK);
    }
    control->makeCurrent(*views.front());
    site.invalidate();
    site.pump();
    keep(std::string("layout-") + layout.name);

    const auto shown = picture();
    for (int i = 0; i < layout.count; ++i) {
        SCOPED_TRACE(views[std::size_t(i)]->name);
        const auto& r = layout.rects[std::size_t(i)];
        const Region region = regionOf(shown, r[0], r[1], r[0] + r[2], r[1] + r[3]);
        ASSERT_GT(region.count, 200);
        if (i == 0) {
            EXPECT_NEAR(double(region.width()) / region.height(), 1.0, 0.1)
                << region.width() << " x " << region.height();
        } else {
            // Not the square of the straight-on view: a cube from a corner
            // fills about three quarters of its bounds.
            EXPECT_LT(region.fill(), 0.9) << region.width() << " x " << region.height();
            EXPECT_GT(region.fill(), 0.5);
            EXPECT_NEAR(double(region.width()) / region.height(), 1.0, 0.35)
                << region.width() << " x " << region.height();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutGlTest,
    ::testing::Values(
        LayoutCase{"Two", 2, {{{0, 0, 160, 240}, {160, 0, 160, 240}}}},
        LayoutCase{
            "Four",
            4,
            {{{0, 0, 160, 120}, {160, 0, 160, 120}, {0, 120, 160, 120}, {160, 120, 160, 120}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- standard views ----------------------------------------------------------------

TEST_F(RedrawGlTest, TopViewLooksDownTheUpAxisFromAnyPreviousView) {
    start(kTwoParts);
    // The load placement looks straight down the model's z axis: the top view.
    const auto top = picture();
    ASSERT_GT(whole().count, 2000);
    struct Case {
        const char* name;
        long view;  // -1: the home view
    } cases[] = {{"front", 4}, {"right", 3}, {"bottom", 1}, {"home", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.view < 0 ? control->resetToHomeView() : control->setStandardView(c.view), S_OK);
        site.advance(400);
        site.pump();
        ASSERT_GT(changedPixels(picture(), top), 1000) << "the view changed first";
        ASSERT_EQ(control->setStandardView(0), S_OK);
        site.advance(400);
        site.pump();
        keep(std::string("top-after-") + c.name);
        EXPECT_LT(changedPixels(picture(), top), kWidth * kHeight / 200);
    }
}

// --- section view --------------------------------------------------------------------

class SectionGlTest : public RedrawGlTest {
protected:
    // A cube some hundred units across, turned so that three of its faces
    // and three faces of the section box face the camera: a closed solid,
    // whose cut is capped, or (surface) an open one, whose cut shows as a
    // band along the cut faces.
    static constexpr float kHalf = 150;
    virtual bool surface() const { return false; }
    void SetUp() override {
        start({BlockPart{{kHalf, kHalf, kHalf}, {0, 0, 0}, surface()}}, 1, false);
        CViewport& v = *views.front();
        const float a = 0.6f, b = 0.45f;
        const float turned[9] = {std::cos(a),
                                 std::sin(a) * std::sin(b),
                                 -std::sin(a) * std::cos(b),
                                 0,
                                 std::cos(b),
                                 std::sin(b),
                                 std::sin(a),
                                 -std::cos(a) * std::sin(b),
                                 std::cos(a) * std::cos(b)};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                v.modelView[r * 4 + c] = turned[r * 3 + c];
        control->redraw().request();
    }
    // The cut: for a surface a red band a few pixels wide along the cut
    // faces, for a solid a red cap over the cut with the cube's sides beside
    // it; never a red silhouette; and less of the cube than before.
    void expectCut(const Region& cut, const Region& whole, const char* when) {
        SCOPED_TRACE(when);
        if (surface()) {
            EXPECT_GT(cut.red, 100) << "a band where the plane cuts the faces";
            EXPECT_LT(cut.red, cut.count / 5) << "a band, not the model";
        } else {
            EXPECT_GT(cut.red, cut.count / 4) << "a cap over the cut";
            EXPECT_LT(cut.red, cut.count * 9 / 10) << "a cap, not a silhouette";
        }
        EXPECT_LT(cut.count, whole.count * 9 / 10) << "a part of the cube is cut away";
    }
    void dragAFaceIntoTheCubeAndSwitchOff();
};

class OpenSectionGlTest : public SectionGlTest {
protected:
    bool surface() const override { return true; }
};

TEST_F(SectionGlTest, DraggingAFaceCutsTheModelAtOnceAndSwitchingOffRestoresIt) {
    dragAFaceIntoTheCubeAndSwitchOff();
}

TEST_F(OpenSectionGlTest, DraggingAFaceCutsTheModelAtOnceAndSwitchingOffRestoresIt) {
    dragAFaceIntoTheCubeAndSwitchOff();
}

void SectionGlTest::dragAFaceIntoTheCubeAndSwitchOff() {
    const auto plain = picture();
    const Region model = whole();
    ASSERT_GT(model.count, 2000);
    ASSERT_EQ(model.red, 0);

    ASSERT_EQ(control->enableSectionView(), S_OK);
    site.pump();
    const int cx = kWidth / 2, cy = kHeight / 2;
    control->onMouseMove(0, cx, cy);
    const int face = control->tools().section().hoveredPlane;
    ASSERT_NE(face, 0);
    control->onButtonDown(kKeyLeft, kKeyLeft, cx, cy);
    ASSERT_TRUE(control->tools().section().dragging);

    // Drag along the face's inward normal as the screen shows it, far enough
    // to cut into the cube.
    CViewport& v = *views.front();
    const auto perUnit = control->tools().sectionScreenPerUnit(v);
    ASSERT_GT(std::hypot(perUnit[0], perUnit[1]) * kHalf, 20);
    int x = cx, y = cy;
    for (int step = 1; step <= 4; ++step) {
        x = cx + int(std::lround(perUnit[0] * 0.4 * kHalf * step));
        y = cy + int(std::lround(perUnit[1] * 0.4 * kHalf * step));
        control->onMouseMove(kKeyLeft, x, y);
    }
    // While the face is still held, a frame without the planes over the
    // model shows the cut.
    ASSERT_TRUE(site.capture);
    control->tools().showSectionPlanes(false);
    // A drag shows each frame when it draws the next one.
    control->redraw().request();
    keep("section-held");
    expectCut(whole(), model, "held");

    control->onButtonUp(kKeyLeft, 0, x, y);
    site.pump();
    keep("section-released");
    expectCut(whole(), model, "released");

    ASSERT_EQ(control->disableSectionView(), S_OK);
    site.pump();
    keep("section-off");
    EXPECT_EQ(whole().red, 0);
    EXPECT_LT(changedPixels(picture(), plain), 20) << "the whole cube is back";
}

TEST_F(SectionGlTest, TheDraggedFaceFollowsThePointer) {
    ASSERT_EQ(control->enableSectionView(), S_OK);
    site.pump();
    const int cx = kWidth / 2, cy = kHeight / 2;
    control->onMouseMove(0, cx, cy);
    const int face = control->tools().section().hoveredPlane;
    ASSERT_NE(face, 0);
    control->onButtonDown(kKeyLeft, kKeyLeft, cx, cy);
    CViewport& v = *views.front();
    const auto& planes = control->engine()->clipPlanes();
    ASSERT_EQ(planes.count("Plane1"), 1u);
    const auto perUnit = control->tools().sectionScreenPerUnit(v);
    const double length = std::hypot(perUnit[0], perUnit[1]);
    ASSERT_GT(length * kHalf, 20);
    const double ux = perUnit[0] / length, uy = perUnit[1] / length;

    // Moves along the normal on screen, against it, and across it.
    struct Move {
        const char* name;
        double along, across;  // pixels
    } moves[] = {{"along", 24, 0}, {"back", -12, 0}, {"across", 0, 30}, {"diagonal", 10, 10}};
    int x = cx, y = cy;
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        const auto& p = planes.at("Plane1").point;
        const auto before = screenOf(v, p[0], p[1], p[2]);
        const int nx = x + int(std::lround(ux * m.along - uy * m.across));
        const int ny = y + int(std::lround(uy * m.along + ux * m.across));
        control->onMouseMove(kKeyLeft, nx, ny);
        const auto& q = planes.at("Plane1").point;
        const auto after = screenOf(v, q[0], q[1], q[2]);
        // How far the face's point moved on screen along the normal's direction.
        const double moved = (after[0] - before[0]) * ux + (after[1] - before[1]) * uy;
        const double asked = (nx - x) * ux + (ny - y) * uy;
        EXPECT_NEAR(moved, asked, 2.0);
        x = nx;
        y = ny;
    }
    control->onButtonUp(kKeyLeft, 0, x, y);
}

}  // namespace
}  // namespace Nimbrel::test
