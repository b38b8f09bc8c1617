// The view's keys of the key table on a running control: Esc leaves one
// thing at a time (the tool in use before the selection), F and the digits
// turn every viewport, the window's keys and unbound keys leave the view alone.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>

#include "camera_fixture.h"
#include "control/inspection_tools.h"
#include "control/key_bindings.h"
#include "control_fixture.h"
#include "engine/engine_document.h"
#include "engine/scene.h"

namespace Nimbrel::test {
namespace {

using Nimbrel::testing::angleBetween;

class KeyCommandsTest : public ControlTest {
protected:
    void SetUp() override {
        run();
        ASSERT_FALSE(control->engine()->scene()->instances.empty());
        id = control->engine()->scene()->instances.begin()->first;
        control->setNotificationSink(
            [this](const ControlNotification& n) { codes.push_back(n.code); });
    }
    CViewport& view() { return *control->currentViewport(); }
    bool raised(long code) const {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    // The viewport's orientation after the view change a key started.
    double angleTo(OrientationAngles angles) {
        site.advance(400);
        float target[16];
        cameramath::toFloats(targetOrientation(angles), target);
        return angleBetween(view().modelView, target);
    }
    std::string id;
    std::vector<long> codes;
};

struct EscCase {
    const char* name;
    std::function<void(CNimbrelCtl&, const std::string&)> enter;
    std::function<bool(CNimbrelCtl&)> inside;
    long notification;  // the host follows the control with it
};

const EscCase kEscCases[] = {
    {"Measuring", [](CNimbrelCtl& c, const std::string&) { c.enableMeasurement(1); },
     [](CNimbrelCtl& c) { return c.tools().measurement().on; }, 22},
    {"SectionView", [](CNimbrelCtl& c, const std::string&) { c.enableSectionView(); },
     [](CNimbrelCtl& c) { return c.tools().section().on; }, 19},
    {"Selection", [](CNimbrelCtl& c, const std::string& id) { c.tools().selectComponent(id); },
     [](CNimbrelCtl& c) { return !c.tools().selection().empty() || c.tools().markerShown(); }, 16},
};

void PrintTo(const EscCase& c, std::ostream* os) {
    *os << c.name;
}

class EscTest : public KeyCommandsTest, public ::testing::WithParamInterface<EscCase> {};

TEST_P(EscTest, LeavesWhatIsInUseAndTellsTheHost) {
    const EscCase& c = GetParam();
    MouseButtonLogic* hostKeys = &control->currentMouseButtonLogic();
    c.enter(*control, id);
    ASSERT_TRUE(c.inside(*control));
    codes.clear();
    EXPECT_TRUE(control->onKeyDown(kVkEscape));
    EXPECT_FALSE(c.inside(*control));
    EXPECT_TRUE(raised(c.notification));
    // The host's mouse keys are back, and nothing is left to leave.
    EXPECT_EQ(&control->currentMouseButtonLogic(), hostKeys);
    EXPECT_FALSE(control->onKeyDown(kVkEscape));
}

INSTANTIATE_TEST_SUITE_P(Tools, EscTest, ::testing::ValuesIn(kEscCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyCommandsTest, EscLeavesTheToolBeforeTheSelection) {
    control->tools().selectComponent(id);
    control->enableMeasurement(1);
    ASSERT_FALSE(control->tools().selection().empty());
    EXPECT_TRUE(control->onKeyDown(kVkEscape));
    EXPECT_FALSE(control->tools().measurement().on);
    EXPECT_FALSE(control->tools().selection().empty()) << "one Esc, one step";
    EXPECT_TRUE(control->onKeyDown(kVkEscape));
    EXPECT_TRUE(control->tools().selection().empty());
}

// Every standard-view key of the table ends in its view, F in the home view,
// in the ten steps of the view animation.
TEST_F(KeyCommandsTest, TheViewKeysTurnToTheirViews) {
    int keys = 0;
    for (const KeyBinding& key : keyBindings()) {
        if (key.command != KeyCommand::StandardView)
            continue;
        ++keys;
        const auto angles = standardViewAngles(key.value);
        ASSERT_TRUE(angles) << key.keys;
        EXPECT_TRUE(control->onKeyDown(key.virtualKey, key.ctrl)) << key.keys;
        EXPECT_TRUE(site.timerActive(kTimerAnimation)) << key.keys << " does not animate";
        EXPECT_LT(angleTo(*angles), 1e-3) << key.keys;
        control->onKeyUp(key.virtualKey);
    }
    EXPECT_EQ(keys, 7);
    EXPECT_TRUE(control->onKeyDown('F'));
    EXPECT_LT(angleTo(kHomeViewAngles), 1e-3);
}

// Keys the control leaves to its host, or that nothing binds: no view
// change, answered as not run, so that the host can act on them.
TEST_F(KeyCommandsTest, OtherKeysLeaveTheViewAlone) {
    const std::pair<unsigned, bool> keys[] = {{'O', true}, {'Q', true},  {kVkF1, false},
                                              {'F', true}, {'G', false}, {'8', false}};
    const std::array<float, 16> before = [&] {
        std::array<float, 16> m;
        std::copy(std::begin(view().modelView), std::end(view().modelView), m.begin());
        return m;
    }();
    for (const auto& [key, ctrl] : keys) {
        EXPECT_FALSE(control->onKeyDown(key, ctrl)) << key;
        control->onKeyUp(key);
    }
    EXPECT_FALSE(site.timerActive(kTimerAnimation));
    site.advance(400);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), std::begin(view().modelView)));
}

TEST(KeyTable, NoTwoBindingsShareAKey) {
    std::set<std::pair<unsigned, bool>> seen;
    std::set<std::string_view> texts;
    for (const KeyBinding& key : keyBindings()) {
        EXPECT_TRUE(seen.insert({key.virtualKey, key.ctrl}).second) << key.keys;
        EXPECT_TRUE(texts.insert(key.keys).second) << key.keys;
        EXPECT_FALSE(key.does.empty()) << key.keys;
    }
}

}  // namespace
}  // namespace Nimbrel::test
