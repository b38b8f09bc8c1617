// The inspection tools on real frames (Mesa's software rasteriser): click
// selection with its marker, hover, the section planes and the measurement
// read-out over the model.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "control/inspection_tools.h"
#include "control_fixture.h"
#include "engine/engine_document.h"

namespace Nimbrel::test {
namespace {

using korvala::platform::S_OK;

constexpr int kWidth = 320, kHeight = 240;

class InspectionGlTest : public ControlTest {
protected:
    InspectionGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override {
        ASSERT_TRUE(site.ready()) << site.contextError();
        control->setNotificationHandler([this](const ControlNotification& n) {
            notifications.push_back(n);
            return answer;
        });
        control->setClearColour(0x0000FF);
        run("ENABLECOLORBACKGROUND");
        tools().renderPickBuffers();
        notifications.clear();
    }
    CInspectionTools& tools() { return control->tools(); }
    unsigned pixel(int x, int y) {
        return site.context()->presentedPixel(unsigned(x), unsigned(y));
    }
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
    const std::string hudId = control->hudElementId(0);
    tools().selectAt(kWidth / 2, kHeight / 2);
    ASSERT_EQ(tools().selection().size(), 1u);
    EXPECT_TRUE(tools().markerShown());
    EXPECT_NE(control->engine()->hudElement(hudId), nullptr);
    ASSERT_EQ(codes(), std::vector<long>{15});
    EXPECT_EQ(notifications[0].text, tools().selection()[0]);
    EXPECT_EQ(tools().treeSelection(), tools().selection()[0]);

    notifications.clear();
    tools().selectAt(3, 3);
    EXPECT_TRUE(tools().selection().empty());
    EXPECT_FALSE(tools().markerShown());
    EXPECT_EQ(control->engine()->hudElement(hudId), nullptr);
    EXPECT_EQ(codes(), std::vector<long>{16});
}

TEST_F(InspectionGlTest, HoverTellsTheHostTheComponentAndWhereTheCursorIs) {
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

// The planes the hover pick finds on a grid over the window.
std::set<int> planesOnGrid(CInspectionTools& tools) {
    std::set<int> planes;
    for (int y = 10; y < kHeight; y += 20)
        for (int x = 10; x < kWidth; x += 20)
            planes.insert(tools.sectionHover(x, y));
    return planes;
}

TEST_F(InspectionGlTest, APressOnAPlaneSelectsAndDragsItAndHidesTheOthersUntilAReset) {
    // Turned so that three faces of the section box face the camera.
    CViewport& viewport = *control->currentViewport();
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
    control->redraw().request();
    ASSERT_EQ(control->enableSectionView(), S_OK);
    EXPECT_TRUE(tools().section().on);
    const std::set<int> before = planesOnGrid(tools());
    EXPECT_GE(before.size(), 3u);  // the background and at least two planes
    const int hovered = tools().sectionHover(kWidth / 2, kHeight / 2);
    ASSERT_NE(hovered, 0);
    EXPECT_TRUE(tools().sectionPress(kWidth / 2, kHeight / 2));
    EXPECT_TRUE(tools().section().planeSelected);
    EXPECT_EQ(tools().section().selectedPlane, hovered);
    EXPECT_TRUE(tools().section().dragging);
    EXPECT_TRUE(site.capture);
    ASSERT_EQ(control->engine()->clipPlanes().count("Plane1"), 1u);

    // Dragging moves the plane along its normal.
    EXPECT_TRUE(tools().sectionDrag(20, 0));
    const auto& direction = SectionTool::directions()[std::size_t(hovered - 1)];
    const auto& offsets = tools().section().offsets;
    const float along =
        offsets[0] * direction[0] + offsets[1] * direction[1] + offsets[2] * direction[2];
    EXPECT_GT(along, 0);
    tools().sectionRelease();
    site.capture = false;

    const std::set<int> after = planesOnGrid(tools());
    EXPECT_LE(after.size(), 2u);
    for (int plane : after)
        EXPECT_TRUE(plane == 0 || plane == hovered) << plane;

    control->onCommand(340);
    EXPECT_FALSE(tools().section().planeSelected);
    EXPECT_EQ(tools().section().selectedPlane, 0);
    EXPECT_EQ(planesOnGrid(tools()), before);
}

TEST_F(InspectionGlTest, TheMeasurementReadOutShowsWhiteTextAndTheLineOverTheModel) {
    ASSERT_EQ(control->setMeasurementUnit("mm", 1.0), S_OK);
    ASSERT_EQ(control->enableMeasurement(1), S_OK);
    auto& m = tools().measurement();
    m.setFirst({1, 0, 0}, 40, 200);
    m.setSecond({-2, 4, 0}, 280, 200);
    control->redraw().setState(1);
    control->redraw().request();
    // The text block: white strokes in its rows, none above them.
    int white = 0;
    for (int y = 35; y < 95; ++y)
        for (int x = 5; x < 150; ++x) {
            const unsigned c = pixel(x, y);
            if ((c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) > 200)
                ++white;
        }
    EXPECT_GT(white, 40);
    // Between the strokes the read-out's texture lets the scene through.
    EXPECT_EQ(pixel(250, 5) & 0xFFFFFF, 0x0000FFu) << std::hex << pixel(250, 5);
    // The line between the two window positions is drawn in red.
    bool red = false;
    for (int y = 198; y <= 202; ++y) {
        const unsigned c = pixel(160, y);
        red = red || ((c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) < 80 && (c & 0xFF) < 80);
    }
    EXPECT_TRUE(red);
    EXPECT_EQ(m.readoutLines()[1], "dX=-3.00 mm");
}

}  // namespace
}  // namespace Nimbrel::test
