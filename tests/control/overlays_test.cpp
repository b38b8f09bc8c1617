// The control's overlays: statistics text, the enable/disable button, the
// name label and leader geometry, the set-up and reset of their resources,
// and the drawings outside frames (failure notice, loading progress).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "control/control_overlays.h"
#include "control/overlay_bitmaps.h"
#include "control/statistics_panel.h"
#include "control/mouse_button_logic.h"
#include "control/window_drawing.h"
#include "control_fixture.h"
#include "engine/engine_document.h"
#include "model/import.h"
#include "model/my_progress.h"

namespace Nimbrel::test {
namespace {

namespace gfx = korvala::platform::gfx;
using korvala::platform::S_OK;

// --- statistics text -------------------------------------------------------------

TEST(StatisticsText, PolygonsInUnitsUpToTenThousandThenInThousands) {
    // Each case pairs a visible and a total count with the expected text; the switch to thousands
    // follows the total, so 5400 of 10001 reads "5K/10K" even though 5400 alone is under ten
    // thousand, and thousands are truncated rather than rounded, so 999 becomes "0K".
    struct Case {
        long visible, total;
        const char* text;
    } cases[] = {
        {5400, 10000, "5400/10000"},
        {10000, 10000, "10000/10000"},
        {5400, 10001, "5K/10K"},
        {999, 10001, "0K/10K"},
        {0, 0, "0/0"},
        {1234567, 2345678, "1234K/2345K"},
    };
    // A failing case reports its own pair, so one bad boundary does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(polygonText(c.visible, c.total), c.text) << c.visible << "/" << c.total;
}

TEST(StatisticsText, RatingsByFrameRate) {
    // The cases sit on both sides of each boundary: exactly 0 gives the "N\A" string, anything
    // above 0 and below 5 is Poor, 5 up to 15 is Average, 15 up to 25 is Good, and 25 or more is
    // Excellent.
    struct Case {
        double fps;
        const char* rating;
    } cases[] = {
        {0, "N\\A"},  {0.01, "Poor"},  {4.9, "Poor"},     {5, "Average"},     {14.99, "Average"},
        {15, "Good"}, {24.99, "Good"}, {25, "Excellent"}, {400, "Excellent"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(performanceRating(c.fps), c.rating) << c.fps;
}

TEST(StatisticsText, TheWholePanel) {
    StatisticsNumbers n;
    n.visibleComponents = 3;
    n.totalComponents = 7;
    n.visiblePolygons = 5400;
    n.totalPolygons = 10001;
    n.videoMemoryUsed = 12;
    n.videoMemoryAvailable = 256;
    // A rate of 24.9 shows as "Current FPS: 24", truncated, yet still rates Good because it is
    // below 25; the polygons line uses the thousands form because the total is 10001.
    EXPECT_EQ(statisticsText(n, 24.9),
              "\nStatistics\n\nVRAM Usage: 12MB/256MB\nCurrent FPS: 24\nVisible components: "
              "3/7\nVisible polygons: 5K/10K\nOverall performance: Good");
    // A zero rate still prints a number, even though its rating is "N\A".
    EXPECT_NE(statisticsText(n, 0).find("Current FPS: 0\n"), std::string::npos);
    // A frame rate beyond any int does not wrap round to a negative number.
    EXPECT_NE(statisticsText(n, 1e30).find("Current FPS: 2147483647\n"), std::string::npos);
}

// --- geometry --------------------------------------------------------------------

TEST(OverlayGeometry, ButtonHitRegionIsOpenOnAllSides) {
    // L and R are the button's exclusive left and right edges and M is its middle; with H = 600
    // the open rows run from H-49 to H-11, so rows H-50 and H-10 and columns L and R all miss.
    constexpr int H = 600, L = kEnableButtonLeft, R = kEnableButtonRight, M = (L + R) / 2;
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {
        {L + 1, H - 49, true}, {R - 1, H - 11, true}, {M, H - 30, true},   {L, H - 30, false},
        {R, H - 30, false},    {M, H - 10, false},    {M, H - 50, false},  {100, 100, false},
        // Over the statistics panel's corner the panel is clicked, not the button.
        {kStatisticsSize - 6, H - 30, false},
    };
    // The window height is passed in because the button's rows are measured up from the bottom
    // edge.
    for (const Case& c : cases)
        EXPECT_EQ(enableButtonHit(c.x, c.y, H), c.hit) << c.x << ", " << c.y;
}

TEST(OverlayGeometry, NameLabelQuadAtTheViewportsTopRight) {
    Rendering::OverlayVertex v[6];
    // The rectangle's third and fourth values act as right and bottom edges: the quad runs from
    // 800 - 57 = 743 to 807 across and from -5 to 59 down, a 64 by 64 square that pokes 5 pixels
    // above and 7 past the corner.
    nameLabelQuad(ScreenRect{0, 0, 800, 600}, v);
    EXPECT_EQ(v[0].x, 743);
    EXPECT_EQ(v[0].y, -5);
    EXPECT_EQ(v[2].x, 807);
    EXPECT_EQ(v[2].y, 59);
    // Texture stored bottom row first: v = 1 at the top edge.
    EXPECT_EQ(v[0].v, 1);
    EXPECT_EQ(v[1].v, 0);
    EXPECT_EQ(v[0].z, 1);
    EXPECT_EQ(v[0].rhw, 1);
    // A viewport further in moves with its rectangle.
    nameLabelQuad(ScreenRect{400, 300, 800, 600}, v);
    // With the rectangle {400, 300, 800, 600} x stays 743 because it follows the right edge, which
    // is unchanged, while y follows the top edge: 300 - 5 = 295.
    EXPECT_EQ(v[0].x, 743);
    EXPECT_EQ(v[0].y, 295);
}

TEST(OverlayGeometry, StatisticsAndButtonQuadsSitAtTheBottomLeft) {
    Rendering::OverlayVertex v[6];
    // A 600-high window puts the 256-square panel at rows 344 to 600, that is 600 - 256, flush
    // with the bottom-left corner.
    statisticsQuad(600, v);
    EXPECT_EQ(v[0].x, 0);
    EXPECT_EQ(v[0].y, 344);
    EXPECT_EQ(v[2].x, 256);
    EXPECT_EQ(v[2].y, 600);
    enableButtonQuad(600, v);
    // Beside the panel, clear of it.
    EXPECT_GT(v[0].x, 256);
    EXPECT_EQ(v[2].x - v[0].x, 160);
    // The button's rows 550 and 590 are H-50 and H-10, the same rows that bound its hit region.
    EXPECT_EQ(v[0].y, 550);
    EXPECT_EQ(v[2].y, 590);
}

TEST(OverlayGeometry, MarkupLeaderEnds) {
    // The end is the rectangle's centre plus each factor times the shorter side: 400 + 0.25 × 600
    // = 550 and 300 + (-0.1) × 600 = 240, so a negative second factor moves up the screen.
    const ScreenPoint q = markupLeaderEnd(ScreenRect{0, 0, 800, 600}, 0.25, -0.1);
    EXPECT_DOUBLE_EQ(q.x, 550);
    EXPECT_DOUBLE_EQ(q.y, 240);
    const ScreenPoint p = markupLeaderStart(ScreenRect{0, 0, 800, 600});
    EXPECT_DOUBLE_EQ(p.x, 165);
    EXPECT_DOUBLE_EQ(p.y, 126);
    // Odd sizes: the centre's halves are truncated; the shorter side scales.
    const ScreenPoint r = markupLeaderEnd(ScreenRect{10, 20, 311, 121}, 0.5, 0.5);
    // A 301 by 101 rectangle has halves of 150 and 50 once truncated, and its shorter side is 101,
    // so a factor of 0.5 adds 50.5 on both axes.
    EXPECT_DOUBLE_EQ(r.x, 10 + 150 + 50.5);
    EXPECT_DOUBLE_EQ(r.y, 20 + 50 + 50.5);
}

TEST(OverlayGeometry, LeaderEdgesAreOnePixelEitherSide) {
    // Vertex 0 carries the line's centre colour and vertices 2 and 4 carry the edge colour, offset
    // one pixel along the normal in opposite directions.
    const auto v = markupLeaderVertices({100, 100}, {100, 200});
    // Along +y the normal (-(dy), dx) is (-1, 0).
    EXPECT_FLOAT_EQ(v[2].x, 99);
    EXPECT_FLOAT_EQ(v[4].x, 101);
    EXPECT_EQ(v[0].colour, 0xFFD700u);
    EXPECT_EQ(v[2].colour, 0xFFC125u);
    // A markup exactly on the fixed point has no direction: no NaN vertices.
    for (const LineVertex& c : markupLeaderVertices({50, 60}, {50, 60})) {
        EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
        EXPECT_FLOAT_EQ(c.x, 50);
    }
}

TEST(OverlayBitmaps, BackgroundsAreSeeThroughAroundTheirPanels) {
    raster::Image panel = statisticsBackgroundBitmap();
    // The alpha is worked out from the colours, so the checks below test which parts of the bitmap
    // become see-through once that is done.
    alphaFromColour(panel);
    ASSERT_EQ(panel.width, 256u);
    ASSERT_EQ(panel.height, 256u);
    // Row 40 is above the panel's face, so it must stay clear and leave the scene beneath
    // unchanged.
    EXPECT_EQ(panel.at(128, 40) >> 24, 0u);    // above the panel
    // Under the text the face is opaque: white text must read over a white
    // field as over a dark one.
    EXPECT_EQ(panel.at(128, 200) >> 24, 255u);
    raster::Image label = nameLabelBackgroundBitmap();
    alphaFromColour(label);
    ASSERT_EQ(label.width, 64u);
    // The label is 64 wide like its quad; row 15 lies on the opaque tab behind the name and row 50
    // lies below it, in the clear part.
    EXPECT_EQ(label.at(32, 50) >> 24, 0u);
    EXPECT_EQ(label.at(32, 15) >> 24, 255u);
    // The two button images differ.
    EXPECT_NE(enableButtonBitmap(false, nullptr).pixels, enableButtonBitmap(true, nullptr).pixels);
}

// --- the control ------------------------------------------------------------------

class OverlayControlTest : public ControlTest {};

TEST_F(OverlayControlTest, TwoClicksSwitchOptimisationsOffAndOnAgain) {
    run();
    ASSERT_EQ(control->showStatistics(1), S_OK);
    auto* engine = control->engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->optimisationsOff(), 0);
    // Earlier timers are cleared so that back() can only be the timer started by this click.
    site.timersStarted.clear();
    const int H = 600;
    // (300, 570) lies in the open region: 570 falls between H-50 and H-10 on a 600-high window.
    EXPECT_TRUE(control->clickEnableButton(300, H - 30));
    EXPECT_EQ(engine->optimisationsOff(), 1);
    EXPECT_TRUE(control->overlays().buttonDisabled());
    // The idle delay starts again.
    ASSERT_FALSE(site.timersStarted.empty());
    EXPECT_EQ(site.timersStarted.back().first, unsigned(kTimerIdleDelay));
    EXPECT_TRUE(control->clickEnableButton(300, H - 30));
    EXPECT_EQ(engine->optimisationsOff(), 0);
    EXPECT_FALSE(control->overlays().buttonDisabled());
    // Misses on the region's edges change nothing.
    EXPECT_FALSE(control->clickEnableButton(230, H - 30));
    EXPECT_FALSE(control->clickEnableButton(300, H - 10));
    EXPECT_EQ(engine->optimisationsOff(), 0);
    EXPECT_FALSE(control->overlays().buttonDisabled());
}

TEST_F(OverlayControlTest, AClickRedrawsWithTheOtherImage) {
    run();
    ASSERT_EQ(control->showStatistics(1), S_OK);
    // Calls are cleared first so that only the redraw the click triggers is searched; args[1] of
    // setTexture holds the bound texture's id.
    device().clearCalls();
    ASSERT_TRUE(control->clickEnableButton(300, 570));
    const auto* disabled = control->overlays().buttonTexture();
    ASSERT_NE(disabled, nullptr);
    bool bound = false;
    for (const auto& call : device().callsNamed("setTexture"))
        bound |= call.args[1] == double(disabled->id());
    EXPECT_TRUE(bound) << "the redraw did not draw the disabled image";
}

TEST_F(OverlayControlTest, AHiddenButtonOrAFailedControlIsNotHit) {
    // The run option starts with the button hidden, so the same point misses until
    // showEnableButton(1) brings it back.
    run("HIDEENABLEDISABLEBUTTON");
    ASSERT_EQ(control->showStatistics(1), S_OK);
    EXPECT_FALSE(control->enableButtonHitTest(300, 570));
    ASSERT_EQ(control->showEnableButton(1), S_OK);
    EXPECT_TRUE(control->enableButtonHitTest(300, 570));
    // Once the control has failed, a click on the shown button returns false and leaves the
    // engine's switch alone.
    control->fail("x", "y");
    EXPECT_FALSE(control->clickEnableButton(300, 570));
    EXPECT_EQ(control->engine()->optimisationsOff(), 0);
}

TEST_F(OverlayControlTest, TheStatisticsPanelStartsHiddenAndStaysAsTheUserLeftItThroughResizes) {
    run();
    EXPECT_FALSE(control->statisticsShown());
    // Each pass shows or hides the panel, resizes to a new width and checks that the control still
    // runs and the panel keeps the user's choice.
    for (bool shown : {true, false}) {
        ASSERT_EQ(control->showStatistics(shown ? 1 : 0), S_OK);
        site.resize(shown ? 640 : 700, 480);
        control->onSize();
        ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
        EXPECT_EQ(control->statisticsShown(), shown);
    }
}

TEST_F(OverlayControlTest, TheButtonComesAndGoesWithTheStatisticsPanel) {
    run();
    ASSERT_TRUE(control->enableButtonShown());
    // The button's own shown flag stays set throughout; whether it is drawn and whether it can be
    // hit both follow the panel, so both must match shown on every pass.
    for (bool shown : {false, true, false}) {
        ASSERT_EQ(control->showStatistics(shown ? 1 : 0), S_OK);
        const auto* image = control->overlays().buttonTexture();
        ASSERT_NE(image, nullptr);
        device().clearCalls();
        control->redraw().request();
        bool drawn = false;
        for (const auto& call : device().callsNamed("setTexture"))
            drawn |= call.args[1] == double(image->id());
        EXPECT_EQ(drawn, shown);
        EXPECT_EQ(control->enableButtonHitTest(300, 570), shown);
    }
}

TEST_F(OverlayControlTest, ResetsReplaceThePanelsResourcesInsteadOfAddingToThem) {
    run();
    // This first resize sets the baseline; the loop then alternates between widths 700 and 640
    // before the size returns to 640, so after each reset the count of live resources must be back
    // where it was.
    site.resize(640, 480);
    control->onSize();
    const std::size_t live = device().liveResourceCount();
    for (int i = 0; i < 3; ++i) {
        site.resize(i % 2 ? 640 : 700, 480);
        control->onSize();
        ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
    }
    site.resize(640, 480);
    control->onSize();
    EXPECT_EQ(device().liveResourceCount(), live);
}

TEST_F(OverlayControlTest, TheTextOfAFrameComesFromTheEngineCounters) {
    run();
    ASSERT_EQ(control->showStatistics(1), S_OK);
    // One redraw fills the text from the engine's counters; the box scene gives one component.
    control->redraw().request();
    const std::string& text = control->overlays().statisticsText();
    EXPECT_NE(text.find("Visible components: 1/1\n"), std::string::npos) << text;
    // The box: 6 faces, each drawn with both windings.
    EXPECT_NE(text.find("Visible polygons: 24/24\n"), std::string::npos) << text;
    // The panel draws background and text: two triangle pairs, then the button.
    device().clearCalls();
    control->redraw().request();
    // At least three quad draws are expected: the panel's background, its text and the button.
    EXPECT_GE(device().countOf("drawPrimitive"), 3u);
}

TEST_F(OverlayControlTest, HidingTheStatisticsStopsTheirText) {
    // The run option hides the panel, so a redraw must leave the text empty rather than stale.
    run("HIDESTATISTICS");
    control->redraw().request();
    EXPECT_TRUE(control->overlays().statisticsText().empty());
}

TEST_F(OverlayControlTest, DisplayFlagsSuppressBorderAndNameLabel) {
    run();
    struct Case {
        long flags;
        std::size_t lineStrips;
    } cases[] = {{0, 4}, {1, 0}, {2, 4}, {3, 0}};
    std::size_t quads[4] = {};
    for (const Case& c : cases) {
        ASSERT_EQ(control->setDisplayFlags(c.flags), S_OK);
        device().clearCalls();
        control->redraw().request();
        std::size_t strips = 0;
        for (const auto& call : device().callsNamed("drawPrimitiveUP"))
            strips += call.args[0] == double(gfx::D3DPT_LINESTRIP);
        EXPECT_EQ(strips, c.lineStrips) << "flags " << c.flags;
        // The flags value 0 to 3 doubles as the slot, so both label comparisons can be made after
        // the loop.
        quads[c.flags] = device().countOf("drawPrimitive");
    }
    // The label draws its background and its text.
    EXPECT_EQ(quads[0], quads[2] + 2);
    EXPECT_EQ(quads[1], quads[3] + 2);
}

TEST_F(OverlayControlTest, TheLeaderLineDrawsOnlyWithACurrentMarkup) {
    run();
    // Border and label are suppressed, so with no markup set the frame must issue no user-pointer
    // draws at all.
    ASSERT_EQ(control->setDisplayFlags(3), S_OK);
    device().clearCalls();
    control->redraw().request();
    EXPECT_EQ(device().countOf("drawPrimitiveUP"), 0u);
    control->overlays().setMarkupLabel(std::array<double, 2>{0.25, -0.1});
    device().clearCalls();
    control->redraw().request();
    const auto draws = device().callsNamed("drawPrimitiveUP");
    // Five user-pointer draws are expected; the first carries the segment, and the last two are
    // point lists.
    ASSERT_EQ(draws.size(), 5u);
    // The first segment runs from P to Q.
    LineVertex v[2];
    ASSERT_EQ(draws[0].data.size(), sizeof v);
    std::memcpy(v, draws[0].data.data(), sizeof v);
    // These are the start and end found in the geometry test for an 800 by 600 rectangle.
    EXPECT_FLOAT_EQ(v[0].x, 165);
    EXPECT_FLOAT_EQ(v[0].y, 126);
    EXPECT_FLOAT_EQ(v[1].x, 550);
    EXPECT_FLOAT_EQ(v[1].y, 240);
    // Over the engine's draw, inside the scene.
    const auto names = device().callNames();
    // Reverse iterators' base() points one past the match, so last and scene are one past their
    // calls, while first and end are the calls' own positions.
    const auto first = std::find(names.begin(), names.end(), "drawPrimitiveUP") - names.begin();
    const auto last =
        std::find(names.rbegin(), names.rend(), "drawPrimitiveUP").base() - names.begin();
    const auto scene =
        std::find(names.rbegin(), names.rend(), "drawIndexedPrimitive").base() - names.begin();
    const auto end = std::find(names.begin(), names.end(), "endScene") - names.begin();
    EXPECT_LE(scene, first);
    EXPECT_LE(last, end);  // last and scene count one past their call
    EXPECT_EQ(draws[3].args[0], double(gfx::D3DPT_POINTLIST));
    EXPECT_EQ(draws[4].args[0], double(gfx::D3DPT_POINTLIST));
}

TEST_F(OverlayControlTest, AFailedStatisticsSetUpFailsCreationAndLeavesThePanelHidden) {
    // Whichever allocation the statistics step makes fails: the message
    // names that step and the panel stays hidden.
    bool seen = false;
    // Each pass fails the n-th allocation in a new site and control; the loop stops at the first
    // failure that lands in the statistics set-up, and rfind with position 0 tests the title's
    // prefix.
    for (unsigned n = 1; n < 40 && !seen; ++n) {
        HeadlessSite s;
        s.failAllocation = n;
        CNimbrelCtl c(s);
        c.onCreate();
        if (c.notificationTitle().rfind("Setup scene statistics during OnCreate failed", 0) == 0) {
            seen = true;
            EXPECT_EQ(c.state(), kStateFailed);
            EXPECT_FALSE(c.statisticsShown());
            // The title must also name the device error the failed allocation reports.
            EXPECT_NE(c.notificationTitle().find("D3DERR_OUTOFVIDEOMEMORY"), std::string::npos);
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(OverlayControlTest, ProgressIsRedrawnWhenTheBarGrows) {
    create();
    auto import = control->importer();
    ASSERT_TRUE(import);
    struct Case {
        long total;
        std::size_t draws;
    } cases[] = {{50, 50}, {1000, 200}};
    for (const Case& c : cases) {
        // The fills are cleared for each case, so the count covers this progress run alone, start
        // included.
        site.fills.clear();
        ASSERT_EQ(import->startProgress("Loading", c.total), S_OK);
        for (long i = 0; i < c.total; ++i)
            ASSERT_EQ(import->stepProgress(-1), S_OK);
        // The start draws once; each step that widens the bar once more.
        EXPECT_EQ(site.fills.size(), c.draws + 1) << c.total << " steps";
        ASSERT_EQ(import->endProgress(), S_OK);
    }
}

TEST_F(OverlayControlTest, ProgressCaptionAndBar) {
    create();
    nimbrel::MyProgress progress("Loading", 4);
    progress.step(-1);
    progress.step(-1);
    progress.step(-1);  // 2 of 4 counted
    site.texts.clear();
    // One call must paint exactly one caption and one bar.
    control->showProgress(&progress);
    ASSERT_EQ(site.texts.size(), 1u);
    ASSERT_EQ(site.fills.size(), 1u);
    EXPECT_EQ(site.texts[0].text, "Loading... (50%)");
    EXPECT_EQ(site.texts[0].rgb, 0xC8C8C8u);
    EXPECT_EQ(site.texts[0].height, 13);
    const WindowFill& bar = site.fills[0];
    // At 50% the bar is 100 wide; the caption starts at the bar's left edge, 19 pixels above the
    // bar's top.
    EXPECT_EQ(bar.right - bar.left, 100);
    EXPECT_EQ(site.texts[0].x, bar.left);
    EXPECT_EQ(site.texts[0].y, bar.top + 1 - 20);
    EXPECT_EQ(bar.rgb, 0xC0C0C0u);
}

// --- drawings on the window --------------------------------------------------------

TEST(WindowDrawing, FailureNoticeLines) {
    // A 24-high heading at y 10 is followed by the title and then one line for each line of the
    // message, 18 apart from y 46, all at x 10 in the same colour and family.
    const auto lines = failureNotification("Title", "first\nsecond");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "System Notification:");
    EXPECT_EQ(lines[0].font.cellHeight, 24);
    EXPECT_EQ(lines[0].y, 10);
    EXPECT_EQ(lines[1].y, 46);
    EXPECT_EQ(lines[2].y, 64);
    EXPECT_EQ(lines[3].y, 82);
    EXPECT_EQ(lines[3].text, "second");
    for (const auto& l : lines) {
        EXPECT_EQ(l.x, 10);
        EXPECT_EQ(l.rgb, 0x242424u);
        EXPECT_EQ(l.font.family, "Verdana");
    }
}

TEST(WindowDrawing, LoadingTextAndBarPaintRealPixels) {
    raster::Image window;
    window.width = 300;
    window.height = 100;
    // The window starts opaque white, so any dark pixel in the text's area comes from the render,
    // and a far corner must stay white.
    window.pixels.assign(300 * 100, 0xFFFFFFFFu);
    const raster::PixelView view = raster::PixelView::of(window);
    const WindowText loading = loadingText(10, 10);
    EXPECT_EQ(loading.text, "Loading...");
    EXPECT_EQ(loading.font.cellHeight, 24);
    renderWindowText(view, loading);
    int dark = 0;
    for (std::uint32_t y = 10; y < 40; ++y)
        for (std::uint32_t x = 10; x < 200; ++x)
            dark += (window.at(x, y) & 0xFF) < 0x90;
    EXPECT_GT(dark, 50);
    EXPECT_EQ(window.at(250, 80), 0xFFFFFFFFu);
    // The fill is clipped to the window: a left of -5 starts at column 0 and a bottom of 200 stops
    // at row 99, while right (20) and top-exclusive row 89 stay untouched, so right is exclusive
    // and top inclusive.
    fillWindowPixels(view, WindowFill{-5, 90, 20, 200, 0xC0C0C0});
    // Filled pixels come out with full alpha, not the alpha-less value given.
    EXPECT_EQ(window.at(0, 95), 0xFFC0C0C0u);
    EXPECT_EQ(window.at(19, 99), 0xFFC0C0C0u);
    EXPECT_EQ(window.at(20, 99), 0xFFFFFFFFu);
    EXPECT_EQ(window.at(0, 89), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

TEST_F(ControlTest, TheButtonActionOfAKeyTableTogglesOnTheButtonAndTracksElsewhere) {
    run();
    ASSERT_EQ(control->showStatistics(1), korvala::platform::S_OK);
    auto logic = std::make_shared<CHV_MouseButtonLogic>();
    // The key table maps the left key to the button action, so presses go through the mouse logic
    // rather than clickEnableButton.
    ASSERT_EQ(logic->set(kKeyLeft, kActionHudButton), korvala::platform::S_OK);
    control->installMouseButtonLogic(logic);
    control->onButtonDown(kKeyLeft, kKeyLeft, 300, 570);
    EXPECT_EQ(control->engine()->optimisationsOff(), 1);
    // A press that lands on the button flips the switch and sets no capture.
    EXPECT_FALSE(site.capture) << "a press on the button does not track";
    control->onButtonUp(kKeyLeft, 0, 300, 570);
    // Just beside the button the press tracks and the switch stays.
    control->onButtonDown(kKeyLeft, kKeyLeft, 230, 570);
    EXPECT_TRUE(site.capture);
    EXPECT_EQ(control->engine()->optimisationsOff(), 1);
    control->onButtonUp(kKeyLeft, 0, 230, 570);
    // (389, 589) is still inside, since 589 is H-11, so this press flips optimisations back on.
    control->onButtonDown(kKeyLeft, kKeyLeft, 389, 589);
    EXPECT_EQ(control->engine()->optimisationsOff(), 0);
    EXPECT_FALSE(control->overlays().buttonDisabled());
}

}  // namespace
}  // namespace Nimbrel::test
