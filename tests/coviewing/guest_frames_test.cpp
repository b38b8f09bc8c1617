/*
 * Tests how `applyGuestFrame` turns received frames into calls on an `IGuestView`. `TinyViewer`
 * records every call in plain fields. One test builds a view frame with a host viewer's rectangle
 * and applies it to a second viewer, checking both matrices, the angle and the scale. Other tests
 * map component visibility and opacity from the argument, accept colours only with channels in
 * range, carry the host pointer between viewports of different sizes, and route each frame type to
 * its own call. Frame types without their own call end in `commonFrame`. The remaining tests cover
 * the text helpers from the frame builders.
 */
#include <gtest/gtest.h>

#include <map>

#include "coviewing/frame_builders.h"
#include "coviewing/guest_frames.h"

namespace {

using namespace Nimbrel;

// A small guest viewer: a component table, a view, a section and a pointer,
// changed the way the viewer control changes its own.
class TinyViewer : public IGuestView {
public:
    struct Component {
        bool visible = true;
        double opacity = 1.0;
        std::uint32_t colour = 0;
    };
    // `std::less<>` lets `find` take a `string_view` directly. Names not in the map are ignored by
    // the setters below.
    std::map<std::string, Component, std::less<>> components{{"Bracket-12", {}}, {"Shaft", {}}};
    ViewportRect rect{100, 50, 500, 350};
    float modelView[16] = {};
    float walk[16] = {};
    float walkAngle = 0;
    double scale = 1;
    int redraws = 0;
    std::vector<std::pair<int, int>> pointerMarks;
    // −1 means the matching call never arrived.
    int projection = -1, announcedProjection = -1, drawingMode = -1, sectionHandle = -1,
        selectedPlane = -1;
    bool sectionOn = false, annotations = false, measuring = false;
    double planeOffsets[3] = {};
    double rotationCentre[3] = {};
    std::vector<std::string> other;

    ViewportRect viewportRect() const override { return rect; }
    // Each view update counts as one redraw, so a test can check that a frame caused exactly one.
    void setView(const float mv[16], const float w[16], float angle, double s) override {
        std::copy(mv, mv + 16, modelView);
        std::copy(w, w + 16, walk);
        walkAngle = angle;
        scale = s;
        ++redraws;
    }
    void showHostPointer(int x, int y) override { pointerMarks.emplace_back(x, y); }
    // Only visibility changes here. The argument mapping is decided in `applyGuestFrame`, as the
    // cases below show.
    void setComponentVisible(std::string_view name, bool visible) override {
        if (auto it = components.find(name); it != components.end())
            it->second.visible = visible;
    }
    void setComponentOpacity(std::string_view name, double opacity) override {
        if (auto it = components.find(name); it != components.end())
            it->second.opacity = opacity;
    }
    void setComponentColour(std::string_view name, std::uint32_t rgb) override {
        if (auto it = components.find(name); it != components.end())
            it->second.colour = rgb;
    }
    void setSectionHandle(int handle) override { sectionHandle = handle; }
    void setSectionAnnotations(bool shown) override { annotations = shown; }
    void setSectionView(bool enabled) override { sectionOn = enabled; }
    void selectSectionPlane(int index) override { selectedPlane = index; }
    void moveSectionPlane(double x, double y, double z) override {
        planeOffsets[0] = x;
        planeOffsets[1] = y;
        planeOffsets[2] = z;
    }
    void setProjectionMode(int applied, int announced) override {
        projection = applied;
        announcedProjection = announced;
    }
    void setDrawingMode(int mode) override { drawingMode = mode; }
    void resetSectionView() override { other.push_back("reset"); }
    void setMeasurement(bool enabled) override { measuring = enabled; }
    void setMeasurementPoints(const double*, const double*) override { other.push_back("points"); }
    // Calls without a field of their own are recorded in order in `other` as short strings. The
    // test that routes each type compares against these strings.
    void updateRemotePointer(const FrameEvent& f) override {
        other.push_back("pointer " + std::string(f.textView()));
    }
    void showCommentLabel(int id, bool shown) override {
        other.push_back((shown ? "show " : "hide ") + std::to_string(id));
    }
    void setRotationCenter(double x, double y, double z) override {
        rotationCentre[0] = x;
        rotationCentre[1] = y;
        rotationCentre[2] = z;
    }
    // The type name appears in the record so the test can tell which frames fell through to the
    // common path.
    void commonFrame(const FrameEvent& f) override {
        other.push_back("common " + frameTypeName(f.type));
    }
};

FrameEvent componentFrame(int arg, const char* name = "Bracket-12") {
    FrameEvent f = createFrame(kComponentVisible);
    f.arg = arg;
    f.setText(name);
    return f;
}

// 1000 hides and 1100 shows. Values from 0 to 100 are an opacity in percent, so 50 gives 0.5. 150,
// −1 and 1001 change nothing.
TEST(GuestFrames, ComponentVisibilityFollowsItsArgument) {
    struct Case {
        const char* name;
        int arg;
        bool visible;
        double opacity;
    } cases[] = {
        {"hide", 1000, false, 1.0},  {"show", 1100, true, 1.0},  {"half", 50, true, 0.5},
        {"clear", 0, true, 0.0},     {"opaque", 100, true, 1.0}, {"150 is nothing", 150, true, 1.0},
        {"negative", -1, true, 1.0}, {"1001", 1001, true, 1.0},
    };
    for (const auto& c : cases) {
        TinyViewer viewer;
        // A fresh viewer per case keeps one case's effect out of the next.
        applyGuestFrame(componentFrame(c.arg), viewer);
        EXPECT_EQ(viewer.components["Bracket-12"].visible, c.visible) << c.name;
        EXPECT_DOUBLE_EQ(viewer.components["Bracket-12"].opacity, c.opacity) << c.name;
        EXPECT_TRUE(viewer.components["Shaft"].visible) << c.name;
        EXPECT_DOUBLE_EQ(viewer.components["Shaft"].opacity, 1.0) << c.name;
    }
}

// Each channel is scaled by 255 and rounded: 0.5 × 255 = 127.5 becomes 0x80. A channel above 1,
// below 0 or NaN leaves the colour untouched.
TEST(GuestFrames, AColourFrameColoursTheComponentOnlyWithChannelsInRange) {
    struct Case {
        const char* name;
        double r, g, b;
        std::uint32_t expected;  // 0: unchanged
    } cases[] = {
        {"red", 1, 0, 0, 0xFF0000},
        {"grey rounds", 0.5, 0.5, 0.5, 0x808080},
        {"teal", 0, 128 / 255.0, 1, 0x0080FF},
        {"above one", 1.5, 0, 0, 0},
        {"negative", 0, -0.1, 0, 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
    };
    for (const auto& c : cases) {
        TinyViewer viewer;
        FrameEvent f = createFrame(kComponentColour);
        f.setText("Shaft");
        f.d[0] = c.r;
        f.d[1] = c.g;
        f.d[2] = c.b;
        applyGuestFrame(f, viewer);
        EXPECT_EQ(viewer.components["Shaft"].colour, c.expected) << c.name;
        EXPECT_EQ(viewer.components["Bracket-12"].colour, 0u) << c.name;
        // A colour frame must not also fall through to `commonFrame` or another recorded call.
        EXPECT_TRUE(viewer.other.empty()) << c.name;
    }
}

TEST(GuestFrames, AViewFrameSetsBothMatricesAngleAndScale) {
    float mv[16], walk[16];
    for (int i = 0; i < 16; ++i) {
        mv[i] = 0.25f * i;
        walk[i] = -1.0f * i;
    }
    TinyViewer host;
    // The pointer position (300, 200) is the centre of the host's rectangle.
    FrameEvent f = makeViewFrame(kFrame, mv, walk, 0.75f, 3.5, host.rect, 300, 200);
    TinyViewer guest;
    applyGuestFrame(f, guest);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(guest.modelView[i], mv[i]);
        EXPECT_FLOAT_EQ(guest.walk[i], walk[i]);
    }
    EXPECT_FLOAT_EQ(guest.walkAngle, 0.75f);
    EXPECT_DOUBLE_EQ(guest.scale, 3.5);
    EXPECT_EQ(guest.redraws, 1);
}

TEST(GuestFrames, TheHostsPointerLandsWhereItWasInTheGuestsViewport) {
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TinyViewer host;  // 400 x 300 at (100, 50): centre (300, 200), scale 300
    // The pointer is stored relative to the host's centre and scale: (450 − 300) / 300 = 0.5 in
    // d[34] and (275 − 200) / 300 = 0.25 in d[35].
    FrameEvent move = makeViewFrame(kMouseMove, identity, identity, 0, 1, host.rect, 450, 275);
    EXPECT_DOUBLE_EQ(move.d[34], 0.5);
    EXPECT_DOUBLE_EQ(move.d[35], 0.25);

    TinyViewer guest;
    guest.rect = {0, 0, 800, 600};  // centre (400, 300), scale 600
    applyGuestFrame(move, guest);
    ASSERT_EQ(guest.pointerMarks.size(), 1u);
    // Traced: 400 + 0.5 × 600 = 700 and 300 + 0.25 × 600 = 450, then shifted by 8 and 16 to give
    // the mark's position.
    EXPECT_EQ(guest.pointerMarks[0], std::make_pair(400 + 300 - 8, 300 + 150 - 16));

    // Outside the guest's viewport nothing is drawn.
    FrameEvent far = move;
    // An x of 5 maps far outside the 800-pixel viewport.
    far.d[34] = 5.0;
    applyGuestFrame(far, guest);
    FrameEvent nonsense = move;
    // A NaN coordinate is also dropped, so the count stays at one.
    nonsense.d[35] = std::numeric_limits<double>::quiet_NaN();
    applyGuestFrame(nonsense, guest);
    EXPECT_EQ(guest.pointerMarks.size(), 1u);
}

TEST(GuestFrames, EachTypeReachesItsOwnEffect) {
    TinyViewer v;
    // Every frame carries the same values, (1.5, −2, 4), so each check can pick one component.
    auto with = [](int type, int arg = 0) {
        FrameEvent f = createFrame(type);
        f.arg = arg;
        f.d[0] = 1.5;
        f.d[1] = -2;
        f.d[2] = 4;
        return f;
    };
    // Projection mode 4 is applied as 0 but passed on as announced, while mode 1 is applied as it
    // is.
    applyGuestFrame(with(kSetProjectionMode, 4), v);
    EXPECT_EQ(v.projection, 0) << "the turntable is shown in projection mode 0";
    EXPECT_EQ(v.announcedProjection, 4);
    applyGuestFrame(with(kSetProjectionMode, 1), v);
    EXPECT_EQ(v.projection, 1);
    applyGuestFrame(with(kSetDrawingMode, 3), v);
    EXPECT_EQ(v.drawingMode, 3);
    applyGuestFrame(with(kEnableSectionview), v);
    EXPECT_TRUE(v.sectionOn);
    applyGuestFrame(with(kShowSectionAnnotations), v);
    EXPECT_TRUE(v.annotations);
    applyGuestFrame(with(kHideSectionAnnotations), v);
    EXPECT_FALSE(v.annotations);
    applyGuestFrame(with(kSectionPlaneChanged, 27), v);
    EXPECT_EQ(v.sectionHandle, 27);
    applyGuestFrame(with(kSelectSectionPlane, 2), v);
    EXPECT_EQ(v.selectedPlane, 2);
    applyGuestFrame(with(kMoveSectionPlane), v);
    EXPECT_DOUBLE_EQ(v.planeOffsets[1], -2);
    applyGuestFrame(with(kDisableSectionview), v);
    EXPECT_FALSE(v.sectionOn);
    applyGuestFrame(with(kMeasurementEnable), v);
    EXPECT_TRUE(v.measuring);
    applyGuestFrame(with(kMeasurementDisable), v);
    EXPECT_FALSE(v.measuring);
    applyGuestFrame(with(kRotationCenterPoint), v);
    EXPECT_DOUBLE_EQ(v.rotationCentre[2], 4);
    FrameEvent cursor = createFrame(kSetGuestCursor);
    // An empty viewer name leaves two spaces before the number, which is why the record reads
    // "jane at  17".
    cursor.setText(guestCursorText("jane", "", 17).c_str());
    applyGuestFrame(cursor, v);
    applyGuestFrame(with(kShowCommentLabel, 9), v);
    applyGuestFrame(with(kHideCommentLabel, 9), v);
    applyGuestFrame(with(kResetSectionview), v);
    applyGuestFrame(with(kMeasurementSend), v);
    applyGuestFrame(with(kUserInfo), v);
    applyGuestFrame(with(kCommentChanged), v);
    // Only these calls reach `other`, in the order the frames were applied. `kUserInfo` and
    // `kCommentChanged` arrive through `commonFrame`.
    EXPECT_EQ(v.other,
              (std::vector<std::string>{"pointer jane at  17", "show 9", "hide 9", "reset",
                                        "points", "common userInfo", "common commentChanged"}));
}

TEST(FrameBuilders, SenderIdentityText) {
    EXPECT_EQ(senderIdentity("jane", "", false), "jane");
    // With the flag set, " at " is added even for an empty host name.
    EXPECT_EQ(senderIdentity("jane", "", true), "jane at ");
    EXPECT_EQ(senderIdentity("jane", "Host", false), "jane at Host");
    EXPECT_EQ(guestCursorText("jane", "Guest 2", 5), "jane at Guest 2 5");
    // The user name must be present and fit in 512 characters.
    EXPECT_FALSE(currentUserName().empty());
    EXPECT_LE(currentUserName().size(), 512u);
}

TEST(FrameBuilders, AnEmptyViewportGivesACentredPointer) {
    double x = 1, y = 1;
    // This viewport has zero width, and the result is expected to be (0, 0), the centre,
    // overwriting the starting values of 1.
    normalisedPointer(ViewportRect{10, 10, 10, 400}, 50, 50, x, y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
}

}  // namespace
