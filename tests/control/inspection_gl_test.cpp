// The inspection tools on real frames (Mesa's software rasteriser): click
// selection with its marker, hover, the section planes and the measurement
// read-out over the model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include "control/inspection_tools.h"
#include "control/transparent_tree_view.h"
#include "control_fixture.h"
#include "engine/engine_document.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

// Window size shared by both GL fixtures. The centre (160, 120) is where the tests expect the
// model, and points such as (3, 3) are background.
constexpr int kWidth = 320, kHeight = 240;

// Runs the control on an OpenGL device of kWidth by kHeight, keeps every notification the control
// sends, and replies to each with `answer`.
class InspectionGlTest : public ControlTest {
protected:
    InspectionGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override {
        // Without a GL context the setup stops here and reports the context's error, instead of
        // running the tests against no device.
        ASSERT_TRUE(site.ready()) << site.contextError();
        // Tests change `answer` to choose the host's reply; the point-pick test sets it to 1.
        control->setNotificationHandler([this](const ControlNotification& n) {
            notifications.push_back(n);
            return answer;
        });
        // A plain background in 0x0000FF makes every background pixel read exactly 0x0000FF once
        // masked to 24 bits, which is how the tests tell background from model.
        control->setClearColour(0x0000FF);
        run("ENABLECOLORBACKGROUND");
        // The pick buffers are rendered up front so the first selectAt or hoverAt has them, and
        // notifications from setup are dropped so each test sees only its own.
        tools().renderPickBuffers();
        notifications.clear();
    }
    CInspectionTools& tools() { return control->tools(); }
    // Reads the last presented frame, packed with red in bits 16 to 23, green in 8 to 15 and blue
    // in 0 to 7, as the masks in the tests assume.
    unsigned pixel(int x, int y) {
        return site.context()->presentedPixel(unsigned(x), unsigned(y));
    }
    // Notification codes in the order they arrived.
    std::vector<long> codes() const {
        std::vector<long> out;
        for (const auto& n : notifications)
            out.push_back(n.code);
        return out;
    }
    std::vector<ControlNotification> notifications;
    long answer = 0;
};

TEST_F(InspectionGlTest, AClickOnTheModelSelectsItWithTheMarkerAndAClickBesideClearsIt) {
    // Taken before the click so the same id can show the marker's HUD element being added and then
    // removed.
    const std::string hudId = control->hudElementId(0);
    tools().selectAt(kWidth / 2, kHeight / 2);
    ASSERT_EQ(tools().selection().size(), 1u);
    EXPECT_TRUE(tools().markerShown());
    EXPECT_NE(control->engine()->hudElement(hudId), nullptr);
    // Exactly one notification, code 15, whose text is the selected id; the tree's selection
    // follows the click as well.
    ASSERT_EQ(codes(), std::vector<long>{15});
    EXPECT_EQ(notifications[0].text, tools().selection()[0]);
    EXPECT_EQ(tools().treeSelection(), tools().selection()[0]);

    notifications.clear();
    // (3, 3) is background: the selection, the marker and its HUD element all go, and a single
    // code 16 is sent.
    tools().selectAt(3, 3);
    EXPECT_TRUE(tools().selection().empty());
    EXPECT_FALSE(tools().markerShown());
    EXPECT_EQ(control->engine()->hudElement(hudId), nullptr);
    EXPECT_EQ(codes(), std::vector<long>{16});
}

TEST_F(InspectionGlTest, HoverTellsTheHostTheComponentAndWhereTheCursorIs) {
    // Hover sends code 2 carrying the component id and the cursor position; over background it
    // sends the same code with empty text.
    tools().hoverAt(kWidth / 2, kHeight / 2);
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.back().code, 2);
    EXPECT_FALSE(notifications.back().text.empty());
    EXPECT_EQ(notifications.back().x, kWidth / 2);
    EXPECT_EQ(notifications.back().y, kHeight / 2);
    EXPECT_EQ(tools().hoveredId(), notifications.back().text);
    tools().hoverAt(2, 2);
    EXPECT_EQ(notifications.back().code, 2);
    EXPECT_TRUE(notifications.back().text.empty());
}

// The control's menu is the menu of the component under the cursor, named
// in its greyed first line, whatever was chosen before; over the
// background its commands are greyed and do nothing.
TEST_F(InspectionGlTest, TheMenuActsOnTheComponentUnderTheCursorAndNamesIt) {
    // With the orbit logic installed, right button down and up go through the control's menu
    // handling.
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    const std::string box = tools().componentAt(kWidth / 2, kHeight / 2);
    ASSERT_FALSE(box.empty());
    auto rightClick = [&](int x, int y) {
        control->onButtonDown(kKeyRight, kKeyRight, x, y);
        control->onButtonUp(kKeyRight, 0, x, y);
    };
    // An id that matches no component, so the menu can only come from the cursor's position and
    // not from this earlier selection.
    tools().setTreeSelection("nothing of this model");
    // The scripted answer is the command the test expects to start hiding the component.
    site.menuAnswers = {342};
    rightClick(kWidth / 2, kHeight / 2);
    ASSERT_EQ(site.menusShown.size(), 1u);
    EXPECT_EQ(site.menusShown[0][0].text, tools().componentName(box));
    EXPECT_NE(site.menusShown[0][0].text, "");
    EXPECT_TRUE(site.menusShown[0][0].grayed);
    EXPECT_EQ(tools().treeSelection(), box);
    EXPECT_TRUE(tools().animationRunning()) << "Hidden did not start hiding it";
    // Advancing the clock 200 ms lets the hiding animation run to the end, where h0 is 0.
    site.advance(200);
    ASSERT_EQ(tools().component(box)->h0, 0.0);

    site.menusShown.clear();
    site.menuAnswers = {342};
    rightClick(3, 3);
    ASSERT_EQ(site.menusShown.size(), 1u);
    const auto& menu = site.menusShown[0];
    // Over background the first line reads "No part here" and every later item is greyed. The
    // scripted answer is offered again, yet no animation starts.
    EXPECT_EQ(menu[0].text, "No part here");
    for (std::size_t i = 1; i < menu.size(); ++i)
        EXPECT_TRUE(menu[i].grayed) << menu[i].text;
    EXPECT_FALSE(tools().animationRunning()) << "a greyed command ran";
}

// The planes the hover pick finds on a grid over the window.
std::set<int> planesOnGrid(CInspectionTools& tools) {
    // Samples a 16 by 12 grid (x from 10 to 310 and y from 10 to 230 in steps of 20). The result
    // includes 0 wherever no plane is hit, which the tests treat as background.
    std::set<int> planes;
    for (int y = 10; y < kHeight; y += 20)
        for (int x = 10; x < kWidth; x += 20)
            planes.insert(tools.sectionHover(x, y));
    return planes;
}

// Turned so that three faces of the section box face the camera.
void turnToThreeFaces(CViewport& viewport) {
    // A rotation built from two angles in radians; each row has unit length (for example cos²a +
    // sin²a·sin²b + sin²a·cos²b = 1). It is written into the upper 3 by 3 block of modelView at
    // index r * 4 + c, so the translation and the fourth row and column keep their values.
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
            viewport.modelView[r * 4 + c] = turned[r * 3 + c];
}

TEST_F(InspectionGlTest, APressOnAPlaneSelectsAndDragsItAndHidesTheOthersUntilAReset) {
    turnToThreeFaces(*control->currentViewport());
    control->redraw().request();
    ASSERT_EQ(control->enableSectionView(), S_OK);
    EXPECT_TRUE(tools().section().on);
    const std::set<int> before = planesOnGrid(tools());
    // At least three values: background (0) and two planes or more.
    EXPECT_GE(before.size(), 3u);  // the background and at least two planes
    const int hovered = tools().sectionHover(kWidth / 2, kHeight / 2);
    ASSERT_NE(hovered, 0);
    // A press on the hovered plane selects it, starts dragging it and takes the mouse capture.
    EXPECT_TRUE(tools().sectionPress(kWidth / 2, kHeight / 2));
    EXPECT_TRUE(tools().section().planeSelected);
    EXPECT_EQ(tools().section().selectedPlane, hovered);
    EXPECT_TRUE(tools().section().dragging);
    EXPECT_TRUE(site.capture);
    // Once a plane is selected, the engine has exactly one clip plane named "Plane1".
    ASSERT_EQ(control->engine()->clipPlanes().count("Plane1"), 1u);

    // Dragging along the plane's normal as the screen shows it moves the
    // plane inwards.
    const auto perUnit = tools().sectionScreenPerUnit(*control->currentViewport());
    // sectionScreenPerUnit gives the screen movement per unit along the plane's direction.
    // Dividing by its length turns the drag into 20 pixels in that screen direction, whatever the
    // zoom.
    const double length = std::hypot(perUnit[0], perUnit[1]);
    ASSERT_GT(length, 0);
    EXPECT_TRUE(tools().sectionDrag(int(std::lround(20 * perUnit[0] / length)),
                                    int(std::lround(20 * perUnit[1] / length))));
    // Planes are numbered from 1, since 0 means no plane, so the direction table is indexed by
    // number minus one.
    const auto& direction = SectionTool::directions()[std::size_t(hovered - 1)];
    const auto& offsets = tools().section().offsets;
    // The tool's offset projected on the plane's direction; a positive value is the inward move
    // the drag should cause.
    const float along =
        offsets[0] * direction[0] + offsets[1] * direction[1] + offsets[2] * direction[2];
    EXPECT_GT(along, 0);
    // A frame drawn while the plane is held applies it where it was dragged.
    control->redraw().request();
    const auto& plane = control->engine()->clipPlanes().at("Plane1");
    const double movedAlong = plane.point[0] * direction[0] + plane.point[1] * direction[1] +
                              plane.point[2] * direction[2];
    const auto& face = tools().section().widget().face(hovered)[0];
    const double faceAlong = face.x * direction[0] + face.y * direction[1] + face.z * direction[2];
    // The engine's plane point minus the widget face's point, measured along the direction, must
    // equal the tool's offset to within 1e-4, so the frame applied the plane where the drag left
    // it.
    EXPECT_NEAR(movedAlong - faceAlong, along, 1e-4);
    tools().sectionRelease();
    site.capture = false;

    // After the release, the hover pick finds only the dragged plane and background anywhere on
    // the grid.
    const std::set<int> after = planesOnGrid(tools());
    EXPECT_LE(after.size(), 2u);
    for (int plane : after)
        EXPECT_TRUE(plane == 0 || plane == hovered) << plane;

    // Command 340 clears the plane selection and brings back exactly the set of planes seen before
    // the press.
    control->onCommand(340);
    EXPECT_FALSE(tools().section().planeSelected);
    EXPECT_EQ(tools().section().selectedPlane, 0);
    EXPECT_EQ(planesOnGrid(tools()), before);
}

TEST_F(InspectionGlTest, TheMeasurementReadOutShowsWhiteTextAndTheLineOverTheModel) {
    ASSERT_EQ(control->setMeasurementUnit("mm", 1.0), S_OK);
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    auto& m = tools().measurement();
    // Places both points directly, with their model points and window positions, and marks the
    // measurement complete without any clicks. dX is -2 - 1 = -3 model units, which at a scale of
    // 1.0 in mm reads "dX=-3.00 mm".
    m.setFirst({1, 0, 0}, 40, 200);
    m.setSecond({-2, 4, 0}, 280, 200);
    m.fixed = true;
    control->redraw().setState(1);
    control->redraw().request();
    // The text block stands below and right of the middle of the line,
    // away from the tree's corner: white strokes on a dark panel.
    const auto at = m.readoutPlace(0, 0, kWidth, kHeight);
    int white = 0, dark = 0;
    for (int y = at[1] + 35; y < std::min(at[1] + 95, kHeight); ++y)
        for (int x = at[0] + 5; x < std::min(at[0] + 150, kWidth); ++x) {
            const unsigned c = pixel(x, y);
            // White means all three channels above 200; dark means red and green below 60 and blue
            // below 100.
            if ((c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) > 200)
                ++white;
            if ((c >> 16 & 0xFF) < 60 && (c >> 8 & 0xFF) < 60 && (c & 0xFF) < 100)
                ++dark;
        }
    EXPECT_GT(white, 40);
    EXPECT_GT(dark, 400) << "no dark panel behind the text";
    // The block starts in the right half of the window.
    EXPECT_GT(at[0], 160);
    // Between the strokes the read-out's texture lets the scene through.
    EXPECT_EQ(pixel(250, 5) & 0xFFFFFF, 0x0000FFu) << std::hex << pixel(250, 5);
    // The line between the two window positions is drawn in red.
    bool red = false;
    // The line runs from (40, 200) to (280, 200), so its middle is x = 160. Rows 198 to 202 allow
    // for the line's thickness and rounding.
    for (int y = 198; y <= 202; ++y) {
        const unsigned c = pixel(160, y);
        red = red || ((c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) < 80 && (c & 0xFF) < 80);
    }
    EXPECT_TRUE(red);
    EXPECT_EQ(m.readoutLines()[1], "dX=-3.00 mm");
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// A square in the z = 0 plane facing the camera, its two sides kept apart
// so that its border is open: its corners are the marker points a point
// pick finds.
void writeSquareModel(const std::string& id) {
    // Writes the model file at the cache path for `id`, creating the folders if needed.
    const std::filesystem::path file = korvala::model::modelCachePath(id);
    std::filesystem::create_directories(file.parent_path());
    std::vector<float> v, n;
    // Eight vertices: the four corners facing +z, then the same four again facing -z. Each side
    // keeps its own vertices, so no edge is shared between the sides.
    for (float side : {1.0f, -1.0f})
        for (auto [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
            v.insert(v.end(), {x, y, 0.0f});
            n.insert(n.end(), {0.0f, 0.0f, side});
        }
    // The front pair (0,1,2) and (0,2,3) winds one way, and the back pair (4,6,5) and (4,7,6)
    // winds the other way, so each side faces along its own normal.
    const std::vector<std::int32_t> idx{0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6};
    korvala::tools::StreamWriter writer(file);
    writer.add(korvala::tools::modelMsg("mm", 1.0, "square"));
    writer.add(korvala::tools::nodeMsg(1, "Assembly", -1));
    writer.add(korvala::tools::partMsg(1, v, idx, {std::int32_t(idx.size())}, {}, n));
    // Identity transform, so the square stays at z = 0 in model space.
    writer.add(korvala::tools::componentMsg(
        1, "Square", 1, 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {0.3, 0.3, 0.3, 0.7, 0.7, 0.7, 0.2, 0.2, 0.2, 0.5, 1.0, 0, 0, 0, 0}));
    writer.finish();
}

// Where a model point lands in the window with the last frame's transforms.
std::array<int, 2> windowOf(const CViewport& viewport, const std::array<float, 3>& p) {
    // Treats the point as a row vector (w = 1) times lastView, with the translation in elements 12
    // to 14, and then multiplies the result by lastProjection the same way.
    float eye[4], clip[4];
    for (int c = 0; c < 4; ++c)
        eye[c] = p[0] * viewport.lastView[c] + p[1] * viewport.lastView[4 + c] +
                 p[2] * viewport.lastView[8 + c] + viewport.lastView[12 + c];
    for (int c = 0; c < 4; ++c)
        clip[c] = eye[0] * viewport.lastProjection[c] + eye[1] * viewport.lastProjection[4 + c] +
                  eye[2] * viewport.lastProjection[8 + c] +
                  eye[3] * viewport.lastProjection[12 + c];
    // After the divide by w, x in [-1, 1] maps to [0, kWidth], and y is flipped so that model +y
    // points up the window. For example, clip x/w = 0 gives 160, and y/w = 0.5 gives (1 - 0.5) / 2
    // * 240 = 60. The conversion to int truncates.
    return {int((clip[0] / clip[3] + 1) / 2 * kWidth), int((1 - clip[1] / clip[3]) / 2 * kHeight)};
}

// Unlike InspectionGlTest, this fixture loads the square model written by writeSquareModel instead
// of the scene of a plain run.
class PointPickGlTest : public ControlTest {
protected:
    PointPickGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override {
        ASSERT_TRUE(site.ready()) << site.contextError();
        control->setNotificationHandler([this](const ControlNotification& n) {
            notifications.push_back(n);
            return answer;
        });
        create();
        writeSquareModel("8");
        // Loads the square. The paint and pump that follow must leave the control running, or the
        // setup fails and shows the notification title.
        ASSERT_EQ(control->put_ModelID("8"), S_OK);
        site.paint();
        site.pump();
        ASSERT_EQ(control->state(), kStateRunning) << control->notificationTitle();
        control->tools().renderPickBuffers();
        notifications.clear();
    }
    // A window position just inside the square at its corner (x, y).
    std::array<int, 2> corner(float x, float y) {
        // Moves one pixel from the projected corner towards the middle of the square. Window y
        // grows downwards, so y > 0 adds 1. For example, corner (1, 1) projected at (200, 80)
        // gives (199, 81).
        auto at = windowOf(*control->currentViewport(), {x, y, 0});
        at[0] -= x > 0 ? 1 : -1;
        at[1] += y > 0 ? 1 : -1;
        return at;
    }
    std::vector<ControlNotification> notifications;
    long answer = 0;
};

TEST_F(PointPickGlTest, APointPickSendsTheCornerAndAnAnswerOfOneKeepsTheNextClickFromSelecting) {
    // Returning 1 from the point-pick notification turns picking off. The next selectAt turns it
    // back on but selects nothing.
    answer = 1;
    const auto at = corner(1, 1);
    control->tools().pointPickAt(at[0], at[1]);
    ASSERT_EQ(notifications.size(), 1u) << at[0] << ", " << at[1];
    EXPECT_EQ(notifications[0].code, 1);
    // x, y and z carry the picked model point, here the corner (1, 1, 0) to within 1e-6.
    EXPECT_NEAR(notifications[0].x, 1, 1e-6);
    EXPECT_NEAR(notifications[0].y, 1, 1e-6);
    EXPECT_NEAR(notifications[0].z, 0, 1e-6);
    EXPECT_FALSE(control->tools().pickEnabled());
    control->tools().selectAt(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(control->tools().pickEnabled());
    EXPECT_TRUE(control->tools().selection().empty());
}

TEST_F(PointPickGlTest, MeasuringFromTheRightCornerToTheLeftGivesANegativeDx) {
    // With "cm" at a factor of 0.1, two model units read 0.20 cm, and dX = -1 - 1 = -2 reads -0.20
    // cm.
    ASSERT_EQ(control->setMeasurementUnit("cm", 0.1), S_OK);
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    const auto right = corner(1, 1), left = corner(-1, 1);
    // The press takes the capture and starts a drag; the release on the left corner fixes the
    // measurement and gives the capture back.
    ASSERT_TRUE(control->tools().measurementPress(right[0], right[1]));
    EXPECT_TRUE(site.capture);
    EXPECT_TRUE(control->tools().measurement().dragging);
    ASSERT_TRUE(control->tools().measurementRelease(left[0], left[1]));
    EXPECT_FALSE(site.capture);
    const auto& m = control->tools().measurement();
    EXPECT_TRUE(m.fixed);
    EXPECT_NEAR(m.distance, 2.0, 1e-6);
    const std::vector<std::string> expected{"0.20 cm", "dX=-0.20 cm", "dY=0.00 cm", "dZ=0.00 cm"};
    EXPECT_EQ(m.readoutLines(), expected);
}

TEST_F(InspectionGlTest, TheSectionPlanesAreDrawnAroundTheModelUntilHidden) {
    // Beside the box but on the front plane of the larger section box.
    const auto beside = windowOf(*control->currentViewport(), {1.08f, 0.0f, 1.0f});
    // Asserted to be background first, so that any change after enableSectionView comes from the
    // planes.
    ASSERT_EQ(pixel(beside[0], beside[1]) & 0xFFFFFF, 0x0000FFu);
    ASSERT_EQ(control->enableSectionView(), S_OK);
    control->redraw().request();
    const unsigned covered = pixel(beside[0], beside[1]);
    EXPECT_NE(covered & 0xFFFFFF, 0x0000FFu) << std::hex << covered;
    // Light grey at alpha 0.2 over blue: all three channels show.
    EXPECT_GT(covered >> 16 & 0xFF, 20u) << std::hex << covered;
    control->onCommand(339);  // hide the planes
    control->redraw().request();
    // Once the planes are hidden, the same pixel is pure background again.
    EXPECT_EQ(pixel(beside[0], beside[1]) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(PointPickGlTest, AfterADeviceResetThePickSurfacesAreRenderedAgainBeforeAPick) {
    ASSERT_TRUE(control->tools().pickBuffersReady());
    // A resize to the same size still marks the pick buffers as stale. pointPickAt renders them
    // again before picking, so the corner is still found.
    site.resize(kWidth, kHeight);
    control->onSize();
    EXPECT_FALSE(control->tools().pickBuffersReady());
    const auto at = corner(1, 1);
    control->tools().pointPickAt(at[0], at[1]);
    EXPECT_TRUE(control->tools().pickBuffersReady());
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_NEAR(notifications[0].x, 1, 1e-6);
}

// --- the tools through the control's mouse handlers ---

TEST_F(InspectionGlTest, OnlyAClickInPlaceSelectsThroughTheMouseHandlers) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    const int cx = kWidth / 2, cy = kHeight / 2;
    // A 1 px move between down and up counts as a drag and selects nothing; no move selects. The
    // selection is cleared before each case. In both cases the capture is released.
    struct Case {
        int moveBy;
        std::size_t selected;
    } cases[] = {{1, 0u}, {0, 1u}};  // the marker stays until a click replaces it
    for (const Case& c : cases) {
        tools().clearSelection();
        notifications.clear();
        control->onButtonDown(kKeyLeft, kKeyLeft, cx, cy);
        if (c.moveBy)
            control->onMouseMove(kKeyLeft, cx + c.moveBy, cy);
        control->onButtonUp(kKeyLeft, 0, cx + c.moveBy, cy);
        EXPECT_FALSE(site.capture) << c.moveBy;
        EXPECT_EQ(tools().selection().size(), c.selected) << c.moveBy;
        EXPECT_EQ(tools().markerShown(), c.selected > 0) << c.moveBy;
        const auto sent = codes();
        // The number of code 15 notifications matches the number of selections, 0 or 1.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 15L), long(c.selected)) << c.moveBy;
    }
}

TEST_F(InspectionGlTest, MovingAndHoveringWithoutAButtonHighlightsTheComponentUnderTheCursor) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    struct Case {
        bool hoverMessage;
        int x, y;
        bool onModel;
    } cases[] = {{false, kWidth / 2, kHeight / 2, true},
                 {false, 3, 3, false},
                 {true, kWidth / 2, kHeight / 2, true},
                 {true, 3, 3, false}};
    // Both plain moves and hover messages are tried, over the model and over background. Each
    // sends code 2, with empty text only off the model.
    for (const Case& c : cases) {
        notifications.clear();
        if (c.hoverMessage)
            control->onMouseHover(0, c.x, c.y);
        else
            control->onMouseMove(0, c.x, c.y);
        ASSERT_FALSE(notifications.empty()) << c.x;
        EXPECT_EQ(notifications.back().code, 2);
        EXPECT_EQ(notifications.back().text.empty(), !c.onModel) << c.x;
        EXPECT_EQ(tools().hoveredId(), notifications.back().text);
    }
}

TEST_F(InspectionGlTest, AfterADragHoverFindsWhatTheNewViewShows) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    const int cx = kWidth / 2, cy = kHeight / 2;
    control->onMouseMove(0, cx, cy);
    ASSERT_FALSE(tools().hoveredId().empty());
    // Pan the model away from the centre with the middle button.
    control->onButtonDown(kKeyMiddle, kKeyMiddle, cx, cy);
    // A middle-button drag in 30 px steps to cx + 150; afterwards the window's centre shows
    // background.
    for (int x = cx + 30; x <= cx + 150; x += 30)
        control->onMouseMove(kKeyMiddle, x, cy);
    control->onButtonUp(kKeyMiddle, 0, cx + 150, cy);
    EXPECT_FALSE(site.capture);
    ASSERT_EQ(pixel(cx, cy) & 0xFFFFFF, 0x0000FFu);
    // Where the model is now: hover names it there and nowhere near the old place.
    int moved = -1;
    // Scans leftwards from the right edge along row cy for the first non-background pixel, the
    // model's right border, and aims 4 px inside it. The loop stops as soon as it finds one.
    for (int x = kWidth - 1; x > cx && moved < 0; --x)
        if ((pixel(x, cy) & 0xFFFFFF) != 0x0000FFu)
            moved = x - 4;
    ASSERT_GT(moved, cx);
    notifications.clear();
    // Any notification sent at the old centre must name no component.
    control->onMouseMove(0, cx, cy);
    for (const auto& n : notifications)
        EXPECT_TRUE(n.text.empty()) << n.text;
    control->onMouseMove(0, moved, cy);
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.back().code, 2);
    EXPECT_FALSE(notifications.back().text.empty());
}

TEST_F(InspectionGlTest, APressOnAHoveredPlaneDragsThePlaneAndLeavesTheCameraAlone) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    CViewport& viewport = *control->currentViewport();
    turnToThreeFaces(viewport);
    control->redraw().request();
    ASSERT_EQ(control->enableSectionView(), S_OK);
    const int cx = kWidth / 2, cy = kHeight / 2;
    control->onMouseMove(0, cx, cy);
    const int hovered = tools().section().hoveredPlane;
    ASSERT_NE(hovered, 0);

    std::array<float, 16> viewBefore;
    // Copies all 16 entries so the orbit's matrix can be compared element by element after the
    // plane drag.
    std::copy(std::begin(viewport.modelView), std::end(viewport.modelView), viewBefore.begin());
    control->onButtonDown(kKeyLeft, kKeyLeft, cx, cy);
    EXPECT_TRUE(tools().section().planeSelected);
    EXPECT_EQ(tools().section().selectedPlane, hovered);
    EXPECT_TRUE(tools().section().dragging);
    EXPECT_TRUE(site.capture);
    const auto perUnit = tools().sectionScreenPerUnit(viewport);
    const double length = std::hypot(perUnit[0], perUnit[1]);
    ASSERT_GT(length, 0);
    const int x = cx + int(std::lround(20 * perUnit[0] / length));
    const int y = cy + int(std::lround(20 * perUnit[1] / length));
    control->onMouseMove(kKeyLeft, x, y);
    const auto& direction = SectionTool::directions()[std::size_t(hovered - 1)];
    const auto& offsets = tools().section().offsets;
    EXPECT_GT(offsets[0] * direction[0] + offsets[1] * direction[1] + offsets[2] * direction[2], 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(viewport.modelView[i], viewBefore[i]) << i;
    // The release ends the drag and the capture, but the plane stays selected.
    control->onButtonUp(kKeyLeft, 0, x, y);
    EXPECT_FALSE(tools().section().dragging);
    EXPECT_FALSE(site.capture);
    EXPECT_TRUE(tools().section().planeSelected);
}

TEST_F(InspectionGlTest, ARightClickOpensTheComponentMenuAndRunsTheChosenCommand) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    const int cx = kWidth / 2, cy = kHeight / 2;
    // A left click in place at the centre selects the component the right click will act on.
    control->onButtonDown(kKeyLeft, kKeyLeft, cx, cy);
    control->onButtonUp(kKeyLeft, 0, cx, cy);
    ASSERT_EQ(tools().selection().size(), 1u);
    ASSERT_FALSE(tools().treeSelection().empty());

    // Appends the menu's scripted answer; the chosen command must start the hiding animation.
    site.menuAnswers.push_back(342);  // hide the selected component
    control->onButtonDown(kKeyRight, kKeyRight, cx, cy);
    control->onButtonUp(kKeyRight, 0, cx, cy);
    ASSERT_EQ(site.menusShown.size(), 1u);
    EXPECT_FALSE(site.menusShown[0].empty());
    EXPECT_TRUE(tools().animationRunning());
    // The left click that follows a menu selects nothing.
    EXPECT_TRUE(tools().menuJustShown);
}

TEST_F(PointPickGlTest, TwoClicksWithTheMeasurementToolMeasureAndTheHostKeysComeBack) {
    const auto host = makeOrbitMouseButtonLogic();
    control->installMouseButtonLogic(host);
    ASSERT_EQ(control->setMeasurementUnit("cm", 0.1), S_OK);
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    // Turning the tool on switches to the built-in measurement logic, and turning it off brings
    // back the installed host logic. Both are checked by address.
    EXPECT_EQ(&control->currentMouseButtonLogic(),
              &control->builtInMouseButtonLogics().measurement);
    const auto right = corner(1, 1), left = corner(-1, 1);
    control->onButtonDown(kKeyLeft, kKeyLeft, right[0], right[1]);
    EXPECT_TRUE(site.capture);
    control->onMouseMove(kKeyLeft, left[0], left[1]);
    control->onButtonUp(kKeyLeft, 0, left[0], left[1]);
    EXPECT_FALSE(site.capture);
    const auto& m = control->tools().measurement();
    EXPECT_TRUE(m.fixed);
    EXPECT_NEAR(m.distance, 2.0, 1e-6);
    ASSERT_EQ(m.readoutLines().size(), 4u);
    EXPECT_EQ(m.readoutLines()[1], "dX=-0.20 cm");

    // A double-click while measuring leaves the rotate centre alone.
    const double* pivot = control->currentViewport()->pivot;
    const std::array<double, 3> before{pivot[0], pivot[1], pivot[2]};
    control->onDoubleClick(kKeyLeft, kKeyLeft, right[0], right[1]);
    EXPECT_EQ((std::array<double, 3>{pivot[0], pivot[1], pivot[2]}), before);

    ASSERT_EQ(control->enableMeasurement(0), S_OK);
    EXPECT_EQ(&control->currentMouseButtonLogic(), static_cast<MouseButtonLogic*>(host.get()));
}

TEST_F(PointPickGlTest, TheReleaseOfActionEightSendsTheSurfacePointToTheHost) {
    auto logic = makeOrbitMouseButtonLogic();
    // Gives the left button action 8; a press and release on a corner then sends code 1 carrying
    // that corner's model point.
    logic->set(kKeyLeft, 8);
    control->installMouseButtonLogic(logic);
    const auto at = corner(1, 1);
    control->onButtonDown(kKeyLeft, kKeyLeft, at[0], at[1]);
    control->onButtonUp(kKeyLeft, 0, at[0], at[1]);
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications[0].code, 1);
    EXPECT_NEAR(notifications[0].x, 1, 1e-6);
    EXPECT_NEAR(notifications[0].y, 1, 1e-6);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// Thresholds on the packed RGB read back from presentedPixel.
bool isYellow(unsigned c) {
    return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 180 && (c & 0xFF) < 100;
}
bool isRed(unsigned c) {
    return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) < 80 && (c & 0xFF) < 80;
}

// The status line the tool last sent the host.
std::string measurementLine(const std::vector<ControlNotification>& notifications) {
    for (auto n = notifications.rbegin(); n != notifications.rend(); ++n)
        if (n->code == CInspectionTools::kMeasurementStatus)
            return n->text;
    return "<none>";
}

TEST_F(PointPickGlTest, ClicksBesideTheCornersMeasureBetweenThemAndTheStatusLineFollows) {
    ASSERT_EQ(control->setMeasurementUnit("cm", 0.1), S_OK);
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    EXPECT_THAT(measurementLine(notifications), testing::HasSubstr("click a point"));
    auto click = [&](int x, int y) {
        control->onButtonDown(kKeyLeft, kKeyLeft, x, y);
        control->onButtonUp(kKeyLeft, 0, x, y);
    };
    const auto& m = control->tools().measurement();
    // Far from every point nothing is placed.
    click(3, 3);
    EXPECT_FALSE(m.hasFirst);
    // Five pixels off the corners, outside the square: the corners are taken.
    const auto right = corner(1, 1), left = corner(-1, 1);
    // corner() lies at (X - 1, Y + 1) for the corner projected at (X, Y), so this click is at (X +
    // 5, Y - 5), outside the square, and it still takes the corner point.
    click(right[0] + 6, right[1] - 6);
    ASSERT_TRUE(m.hasFirst);
    // The first click places only the first point: nothing is fixed and no capture is held between
    // the clicks.
    EXPECT_FALSE(m.fixed);
    EXPECT_FALSE(site.capture);
    EXPECT_NEAR(m.first[0], 1, 1e-6);
    EXPECT_NEAR(m.first[1], 1, 1e-6);
    EXPECT_THAT(measurementLine(notifications), testing::HasSubstr("second point"));
    // For corner (-1, 1), corner() gives (X + 1, Y + 1), so this click is at (X - 5, Y - 5).
    click(left[0] - 6, left[1] - 6);
    ASSERT_TRUE(m.fixed);
    EXPECT_NEAR(m.distance, 2.0, 1e-6);
    EXPECT_THAT(measurementLine(notifications), testing::StartsWith("Distance 0.20 cm"));
    EXPECT_THAT(measurementLine(notifications), testing::HasSubstr("dX=-0.20 cm"));
    // Switched off, the host gets its status bar back.
    ASSERT_EQ(control->enableMeasurement(0), S_OK);
    // Switching off sends an empty status line.
    EXPECT_EQ(measurementLine(notifications), "");
}

TEST_F(PointPickGlTest, HoverWhileMeasuringMarksThePointUnderTheCursor) {
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    const auto at = corner(1, 1);
    // A move with no button held, with measuring on, shows a preview at the point the cursor snaps
    // to.
    control->onMouseMove(0, at[0], at[1]);
    const auto& m = control->tools().measurement();
    ASSERT_TRUE(m.previewShown);
    EXPECT_NEAR(m.previewPoint[0], 1, 1e-6);
    EXPECT_NEAR(m.previewPoint[1], 1, 1e-6);
    EXPECT_FALSE(m.hasFirst);  // a preview places nothing
    auto shown = [&](int x, int y) {
        return isYellow(site.context()->presentedPixel(unsigned(x), unsigned(y)));
    };
    // The mark stands on the point, not on the pointer beside it.
    const auto point = windowOf(*control->currentViewport(), {1, 1, 0});
    // Checked 4 px left of and 4 px below the projected point, whereas the cursor sits one pixel
    // inside the square.
    EXPECT_TRUE(shown(point[0] - 4, point[1]))
        << std::hex << site.context()->presentedPixel(point[0] - 4, point[1]);
    EXPECT_TRUE(shown(point[0], point[1] + 4));
    // Off the model the mark goes.
    control->onMouseMove(0, 3, 3);
    EXPECT_FALSE(m.previewShown);
    EXPECT_FALSE(shown(point[0] - 4, point[1]));
}

TEST_F(PointPickGlTest, AFirstPointWithoutASecondLeavesARubberLineToTheHoveredPoint) {
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    // The opposite corner, so the rubber line runs along the diagonal.
    const auto right = corner(1, 1), left = corner(-1, -1);
    ASSERT_TRUE(control->tools().measurementPress(right[0], right[1]));
    // Released off the model: the second point is still to come.
    EXPECT_FALSE(control->tools().measurementRelease(3, 3));
    const auto& m = control->tools().measurement();
    ASSERT_TRUE(m.hasFirst);
    ASSERT_FALSE(m.fixed);
    control->onMouseMove(0, left[0], left[1]);
    EXPECT_TRUE(m.rubberLine());
    // Halfway along the diagonal from the first point to the cursor.
    const int mx = (right[0] + left[0]) / 2, my = (right[1] + left[1]) / 2;
    bool line = false;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            line = line ||
                   isYellow(site.context()->presentedPixel(unsigned(mx + dx), unsigned(my + dy)));
    EXPECT_TRUE(line);
    // The read-out is still the first point's alone.
    EXPECT_EQ(m.distance, 0);
}

TEST_F(PointPickGlTest, TheMeasurementDrawnAtTheEndOfTheDragIsWhatTheWindowShows) {
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    const auto right = corner(1, 1), left = corner(-1, 1);
    control->onButtonDown(kKeyLeft, kKeyLeft, right[0], right[1]);
    ASSERT_TRUE(site.capture);
    // The drag passes halfway and then reaches the left corner, where the release fixes the
    // measurement.
    control->onMouseMove(kKeyLeft, (right[0] + left[0]) / 2, right[1]);
    control->onMouseMove(kKeyLeft, left[0], left[1]);
    control->onButtonUp(kKeyLeft, 0, left[0], left[1]);
    ASSERT_TRUE(control->tools().measurement().fixed);
    // The red line reaches the second point in the presented frame.
    bool red = false;
    // Looks 3 px right of the second point, over rows -2 to +2, for the red line's end.
    for (int dy = -2; dy <= 2; ++dy)
        red = red ||
              isRed(site.context()->presentedPixel(unsigned(left[0] + 3), unsigned(left[1] + dy)));
    EXPECT_TRUE(red);
}

TEST_F(InspectionGlTest, TheWindowShowsTheLastFrameOfADrag) {
    control->installMouseButtonLogic(makeOrbitMouseButtonLogic());
    const int cx = kWidth / 2, cy = kHeight / 2;
    control->onButtonDown(kKeyMiddle, kKeyMiddle, cx, cy);
    control->onMouseMove(kKeyMiddle, cx + 40, cy);
    control->onMouseMove(kKeyMiddle, cx + 80, cy);
    control->onButtonUp(kKeyMiddle, 0, cx + 80, cy);
    ASSERT_FALSE(site.capture);
    // Image presented after the drag's release. Drawing the unchanged view again must give an
    // identical image, and the model is now at cx + 80.
    const auto shown = site.context()->presentedImage();
    // The same view drawn and shown once more looks the same.
    control->redraw().request();
    EXPECT_TRUE(site.context()->presentedImage() == shown);
    EXPECT_NE(pixel(cx + 80, cy) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(InspectionGlTest, AClickMarksTheComponentInTheFoldedTreeAndShowInTreeOpensIt) {
    CTransparentTreeView& tree = *control->treeView();
    // The root is expanded before the click; after the click the item is selected while the root
    // is checked to be folded.
    tree.model().expand(tree.modelRoot(), TreeExpand::Expand);
    tools().selectAt(kWidth / 2, kHeight / 2);
    ASSERT_EQ(tools().selection().size(), 1u);
    const TreeItem item = tree.component(tools().selection()[0]);
    ASSERT_NE(item, kNoTreeItem);
    EXPECT_EQ(tree.model().selected(), item);
    EXPECT_FALSE(tree.model().isExpanded(tree.modelRoot()));

    // After the command chosen from the component menu, the item is among the visible rows and
    // still selected.
    site.menuAnswers.push_back(346);
    tools().showComponentMenu(kWidth / 2, kHeight / 2);
    const auto rows = tree.model().visibleItems();
    EXPECT_NE(std::find(rows.begin(), rows.end(), item), rows.end());
    EXPECT_EQ(tree.model().selected(), item);

    // A click beside the model clears the tree's selection too.
    tools().menuJustShown = false;
    tools().selectAt(3, 3);
    EXPECT_EQ(tree.model().selected(), kNoTreeItem);
}

}  // namespace
}  // namespace Nimbrel::test
