// Control notifications, viewport layouts, window titles and mouse bindings.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/view_rules.h"

using namespace korvala::app;

namespace {

// Code 2 carries status text; the dispatch keeps state across calls, so only its first status asks
// to widen the pane by 300 and later ones answer 0 while still passing their text.
TEST(Notifications, StatusTextWidensThePaneTheFirstTimeOnly) {
    NotificationDispatch dispatch;
    const NotificationEffect first = dispatch.handle({2, "Loading model...", 0, 0, 0});
    EXPECT_EQ(first.statusText, "Loading model...");
    EXPECT_EQ(first.widenStatusPaneBy, 300);
    const NotificationEffect second = dispatch.handle({2, "Model loaded", 0, 0, 0});
    EXPECT_EQ(second.statusText, "Model loaded");
    EXPECT_EQ(second.widenStatusPaneBy, 0);
}

// One projection case: the number sent as the event's first value, the mouse logic the effect
// should carry and the projection mode the dispatch should keep.
struct LogicCase {
    const char* name;
    double x;
    MouseLogic logic;
    int mode;
};

class ProjectionNotification : public testing::TestWithParam<LogicCase> {};

// Code 7 reads its mode through notificationInt, so 4.7 becomes 4 and NaN becomes 0; in this table
// only mode 4 installs the turntable logic, while 0 and 3 install orbit and are still kept as the
// mode.
TEST_P(ProjectionNotification, InstallsTheMatchingMouseLogic) {
    NotificationDispatch dispatch;
    const NotificationEffect effect = dispatch.handle({7, "", GetParam().x, 0, 0});
    EXPECT_EQ(effect.mouseLogic, GetParam().logic);
    EXPECT_EQ(dispatch.state().projectionMode, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, ProjectionNotification,
    testing::Values(LogicCase{"Turntable", 4, MouseLogic::Turntable, 4},
                    LogicCase{"TurntableFraction", 4.7, MouseLogic::Turntable, 4},
                    LogicCase{"Orbit", 0, MouseLogic::Orbit, 0},
                    LogicCase{"Walk", 3, MouseLogic::Orbit, 3},
                    LogicCase{"NaN", std::nan(""), MouseLogic::Orbit, 0}),
    [](const testing::TestParamInfo<LogicCase>& info) { return info.param.name; });

// Each code moves one part of the dispatch's state: 5 and 16 set and clear markup with their
// status lines, 20 and 19 turn the section on and off, 21 and 22 do the same for measuring, 6
// keeps its first value as display type and 15 marks a component picked.
TEST(Notifications, MarkupSectionAndMeasurementFollowTheControl) {
    NotificationDispatch dispatch;
    EXPECT_EQ(dispatch.handle({5, "", 0, 0, 0}).statusText, "Creating new comment...");
    EXPECT_TRUE(dispatch.state().markup);
    EXPECT_EQ(dispatch.handle({16, "", 0, 0, 0}).statusText, "Ready");
    EXPECT_FALSE(dispatch.state().markup);
    dispatch.handle({20, "", 0, 0, 0});
    EXPECT_TRUE(dispatch.state().section);
    dispatch.handle({19, "", 0, 0, 0});
    EXPECT_FALSE(dispatch.state().section);
    dispatch.handle({21, "", 0, 0, 0});
    EXPECT_TRUE(dispatch.state().measuring);
    dispatch.handle({22, "", 0, 0, 0});
    EXPECT_FALSE(dispatch.state().measuring);
    dispatch.handle({6, "", 2, 0, 0});
    EXPECT_EQ(dispatch.state().displayType, 2);
    dispatch.handle({15, "", 0, 0, 0});
    EXPECT_TRUE(dispatch.state().componentPicked);
}

// One frame message case; message 0 with empty text and value 0 means the event posts no frame
// message.
struct MessageCase {
    const char* name;
    NotificationEvent event;
    int message;
    std::string text;
    std::uint32_t value;
};

class FrameMessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(FrameMessageTable, PostsTheFrameMessage) {
    NotificationDispatch dispatch;
    const NotificationEffect effect = dispatch.handle(GetParam().event);
    EXPECT_EQ(effect.frameMessage, GetParam().message);
    EXPECT_EQ(effect.messageText, GetParam().text);
    EXPECT_EQ(effect.messageValue, GetParam().value);
}

// For code 14 the value packs four bytes: first number, second, third, and a top byte from the
// text. EndedReasonOne: 4, 2, 1 and text "1" give 0x01010204; "2" puts 2 on top, "12" puts 0.
// Numbers pass through notificationInt and keep their low byte, so -1 gives 0xFF, 1e300 clamps to
// INT_MAX with low byte 0xFF, NaN gives 0 and -1e300 clamps to INT_MIN with low byte 0. Code 18
// keeps 0x109's low byte, 9; code 12 posts 2020 only when its second value is 1.
INSTANTIATE_TEST_SUITE_P(
    Notifications, FrameMessageTable,
    testing::Values(
        MessageCase{"Invitation", {9, "host@example", 0, 0, 0}, 2022, "host@example", 0},
        MessageCase{"HostRequest", {11, "guest@example", 0, 0, 0}, 2022, "guest@example", 1},
        MessageCase{"CloseDialog", {10, "", 0, 0, 0}, 2023, "", 0},
        MessageCase{"HostChanged", {12, "", 0, 1, 0}, 2020, "", 0},
        MessageCase{"HostChoiceOther", {12, "", 0, 2, 0}, 0, "", 0},
        MessageCase{"SessionStateLowByte", {18, "", 0x109, 0, 0}, 2021, "", 9},
        MessageCase{"EndedReasonOne", {14, "1", 4, 2, 1}, 2024, "", 0x01010204u},
        MessageCase{"EndedReasonTwo", {14, "2", 3, 0, 2}, 2024, "", 0x02020003u},
        MessageCase{"EndedOtherReason", {14, "12", 3, 0, 2}, 2024, "", 0x00020003u},
        MessageCase{"EndedNegativeMode", {14, "", -1, 0, 0}, 2024, "", 0x000000FFu},
        MessageCase{"EndedHugeAndNaN",
                    {14, "", 1e300, std::nan(""), -1e300},
                    2024,
                    "",
                    0x0000FFu | 0u << 8 | 0x00u << 16}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Code 0 asks for a context menu at the first two values cut to integers: 640.9 and 480.2 give
// (640, 480).
TEST(Notifications, OtherCodes) {
    NotificationDispatch dispatch;
    const NotificationEffect menu = dispatch.handle({0, "", 640.9, 480.2, 0});
    EXPECT_TRUE(menu.contextMenu);
    EXPECT_EQ(menu.menuX, 640);
    EXPECT_EQ(menu.menuY, 480);
    EXPECT_TRUE(dispatch.handle({1, "", 1, 2, 3}).forwardToViewport);
    EXPECT_TRUE(dispatch.handle({3, "", 0, 0, 0}).resetPerformanceSlider);
    EXPECT_TRUE(dispatch.handle({12, "", 0, 0, 0}).confirmHostDialog);
    EXPECT_TRUE(dispatch.handle({17, "", 0, 0, 0}).oneViewport);
    EXPECT_TRUE(dispatch.handle({8, "guest", 6, 0, 0}).hostDialogEvent);
    // The measurement tool's line goes to the status bar as it is.
    EXPECT_EQ(dispatch.handle({23, "Measure: click the second point.", 0, 0, 0}).statusText,
              std::optional<std::string>("Measure: click the second point."));
    // A viewport added, or a code nobody knows, changes nothing.
    for (int code : {4, 99, -1}) {
        const NotificationEffect none = dispatch.handle({code, "x", 1, 1, 1});
        EXPECT_FALSE(none.statusText || none.mouseLogic || none.frameMessage || none.contextMenu)
            << code;
    }
    // componentMenu is checked only at its ends: the first entry's text and the last entry's
    // command id.
    EXPECT_EQ(componentMenu().front().text, "Hide Selected");
    EXPECT_EQ(componentMenu().back().id, 32800);
}

// notificationInt truncates toward zero, turns NaN into 0 and clamps values beyond int to its
// limits, so any double from a notification yields a defined int.
TEST(Notifications, IntegersFromUntrustedNumbers) {
    EXPECT_EQ(notificationInt(2.9), 2);
    EXPECT_EQ(notificationInt(-2.9), -2);
    EXPECT_EQ(notificationInt(std::nan("")), 0);
    EXPECT_EQ(notificationInt(std::numeric_limits<double>::infinity()),
              std::numeric_limits<int>::max());
    EXPECT_EQ(notificationInt(-1e300), std::numeric_limits<int>::min());
}

// One layout case: the requested viewport count, the expected rectangle of each of the four views,
// and how many of them are visible.
struct LayoutCase {
    const char* name;
    int count;
    std::array<std::array<int, 4>, 4> rects;  // left, top, right, bottom; all 0 when hidden
    int visible;
};

class LayoutTable : public testing::TestWithParam<LayoutCase> {};

// The odd size 801 x 601 shows the rounding: the split lies at 801 / 2 = 400 and 601 / 2 = 300, so
// left and top parts take the smaller share and right and bottom parts reach the full edge. All
// four views keep the names View1 to View4 even when hidden; rectangles are compared only for
// visible views.
TEST_P(LayoutTable, SplitsTheClientArea) {
    const auto views = viewportLayout(GetParam().count, 801, 601);
    int visible = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(views[i].name, "View" + std::to_string(i + 1));
        visible += views[i].visible;
        if (!views[i].visible)
            continue;
        const std::array<int, 4> got{views[i].left, views[i].top, views[i].right, views[i].bottom};
        EXPECT_EQ(got, GetParam().rects[i]) << views[i].name;
    }
    EXPECT_EQ(visible, GetParam().visible);
}

// Counts are clamped to 1..4, so 9 lays out as four views and 0 as one. With four views they go
// clockwise from the top left, making View4 the bottom left quarter; with three, View1 keeps the
// full-height left half.
INSTANTIATE_TEST_SUITE_P(
    Layout, LayoutTable,
    testing::Values(
        LayoutCase{"One", 1, {{{0, 0, 801, 601}}}, 1},
        LayoutCase{"Two", 2, {{{0, 0, 400, 601}, {400, 0, 801, 601}}}, 2},
        LayoutCase{"Three", 3, {{{0, 0, 400, 601}, {400, 0, 801, 300}, {400, 300, 801, 601}}}, 3},
        LayoutCase{
            "Four",
            4,
            {{{0, 0, 400, 300}, {400, 0, 801, 300}, {400, 300, 801, 601}, {0, 300, 400, 601}}},
            4},
        LayoutCase{
            "ClampedHigh",
            9,
            {{{0, 0, 400, 300}, {400, 0, 801, 300}, {400, 300, 801, 601}, {0, 300, 400, 601}}},
            4},
        LayoutCase{"ClampedLow", 0, {{{0, 0, 801, 601}}}, 1}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The title is the name followed by the id in brackets, except that id "1" gives a fixed title and
// ignores the name.
TEST(ModelView, WindowTitle) {
    EXPECT_EQ(windowTitleText("42", "Gearbox"), "Gearbox [42]");
    EXPECT_EQ(windowTitleText("1", "ignored"), "Quick open model");
}

// Across all bindings exactly one differs between the orbit and turntable tables: input 1 does
// action 1 under orbit and 2 under turntable.
TEST(ModelView, MouseBindingsDifferOnlyInTheFirstInput) {
    int differing = 0;
    for (const MouseBinding& b : mouseBindings()) {
        if (b.orbitAction != b.turntableAction) {
            ++differing;
            EXPECT_EQ(b.input, 1);
            EXPECT_EQ(b.orbitAction, 1);
            EXPECT_EQ(b.turntableAction, 2);
        }
    }
    EXPECT_EQ(differing, 1);
    EXPECT_EQ(mouseBindings().back().input, 32769);
    EXPECT_EQ(mouseBindings().back().orbitAction, 7);
}

}  // namespace

namespace {

using Steps = std::vector<ControlStep>;

// While measuring, command 32775 first ends the measurement and clears the state's flag, then
// installs orbit logic and sets mode 1, which the state keeps; the following command finds
// measuring false and so has no MeasurementOff step.
TEST(FrameCommands, SwitchingProjectionWhileMeasuringEndsTheMeasurementFirst) {
    FrameState state;
    state.measuring = true;
    EXPECT_EQ(viewCommand(state, 32775), (Steps{{ControlCall::MeasurementOff},
                                                {ControlCall::OrbitLogic},
                                                {ControlCall::ProjectionMode, 1}}));
    EXPECT_FALSE(state.measuring);
    EXPECT_EQ(state.projectionMode, 1);
    // Not measuring: nothing to end.
    EXPECT_EQ(viewCommand(state, 32826),
              (Steps{{ControlCall::OrbitLogic}, {ControlCall::ProjectionMode, 3}}));
}

// Command 32828 sends ProjectionMode 0 to the control yet keeps 4 in the state, and that 4 is what
// makes fitAllCommand answer the turntable home view; after command 32774 Fit All is the plain
// FitAll step again.
TEST(FrameCommands, TurntableThenFitAllReturnsToTheTurntableHomeView) {
    FrameState state;
    EXPECT_EQ(viewCommand(state, 32828), (Steps{{ControlCall::TurntableLogic},
                                                {ControlCall::ProjectionMode, 0},
                                                {ControlCall::TurntableHomeView}}));
    EXPECT_EQ(state.projectionMode, 4);
    EXPECT_EQ(fitAllCommand(state), Steps{{ControlCall::TurntableHomeView}});
    viewCommand(state, 32774);
    EXPECT_EQ(fitAllCommand(state), Steps{{ControlCall::FitAll}});
}

// commandChecked answers from the state for toggles (display-type commands by the current type,
// 32779 by statistics) and nullopt for a command that is no toggle; 32773 sets display type 2,
// which leaves 32772 unchecked.
TEST(FrameCommands, DisplayTypesAndCheckedStates) {
    FrameState state;
    EXPECT_EQ(viewCommand(state, 32773), (Steps{{ControlCall::DisplayType, 2}}));
    EXPECT_EQ(commandChecked(32773, state), true);
    EXPECT_EQ(commandChecked(32772, state), false);
    viewCommand(state, 32780);
    EXPECT_EQ(commandChecked(32780, state), true);
    EXPECT_EQ(commandChecked(32774, state), false);
    state.statistics = true;
    EXPECT_EQ(commandChecked(32779, state), true);
    EXPECT_EQ(commandChecked(32778, state), std::nullopt);  // Fit All is no toggle
    EXPECT_TRUE(viewCommand(state, 32778).empty());
}

// One enable case: the command context, then the expected enabled state of the view command group,
// 32804, 32827 and 32821.
struct EnableCase {
    const char* name;
    CommandContext context;
    bool viewCommands;
    bool hostSession, disconnect, testSession;
};

class EnableTable : public testing::TestWithParam<EnableCase> {};

// By the table, the view commands and 32804 need a control, no guest role and a hidden dashboard;
// 32827 also needs a session, as host or guest; 32821 needs only a control and a hidden dashboard.
// The last four ids are enabled in every listed context.
TEST_P(EnableTable, ViewCommandsNeedADrivenControlAndAHiddenDashboard) {
    for (int id : {32772, 32773, 32774, 32778, 32787, 32816, 32830, 109, 32825})
        EXPECT_EQ(commandEnabled(id, GetParam().context), GetParam().viewCommands) << id;
    EXPECT_EQ(commandEnabled(32804, GetParam().context), GetParam().hostSession);
    EXPECT_EQ(commandEnabled(32827, GetParam().context), GetParam().disconnect);
    EXPECT_EQ(commandEnabled(32821, GetParam().context), GetParam().testSession);
    for (int id : {57601, 57665, 57664, 215})
        EXPECT_TRUE(commandEnabled(id, GetParam().context)) << id;
}

INSTANTIATE_TEST_SUITE_P(
    FrameCommands, EnableTable,
    // Fields: control, guest, dashboard shown, browser, in a session.
    testing::Values(
        EnableCase{"NoControl", {false, false, false, true, false}, false, false, false, false},
        EnableCase{
            "ControlWithoutSession", {true, false, false, true, false}, true, true, false, true},
        EnableCase{"CoviewingHost", {true, false, false, true, true}, true, true, true, true},
        EnableCase{"CoviewingGuest", {true, true, false, true, true}, false, false, true, true},
        EnableCase{"DashboardShown", {true, false, true, true, true}, false, false, false, false}),
    [](const testing::TestParamInfo<EnableCase>& info) { return info.param.name; });

// 32837 follows browserExists alone, which a default context has false, and an id the table does
// not know is disabled.
TEST(FrameCommands, DashboardNeedsTheBrowser) {
    EXPECT_FALSE(commandEnabled(32837, {}));
    CommandContext withBrowser;
    withBrowser.browserExists = true;
    EXPECT_TRUE(commandEnabled(32837, withBrowser));
    EXPECT_FALSE(commandEnabled(12345, withBrowser));
}

}  // namespace
