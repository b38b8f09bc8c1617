/*
 * Tests for MouseButtonLogic, a table that maps masks of buttons and modifier keys to action
 * codes. The tests cover lookup of keys that are not in the table, writing through the host
 * interface, the contents of the orbit and turntable host tables, and the six tables that
 * ControlMouseButtonLogics holds.
 */
#include "control/mouse_button_logic.h"

#include <gtest/gtest.h>

namespace Nimbrel {
namespace {

TEST(MouseButtonLogic, LookingUpAnAbsentKeyInsertsActionZero) {
    MouseButtonLogic logic = emptyMouseButtonLogic();
    EXPECT_TRUE(logic.entries().empty());
    // Like std::map, operator[] returns 0 for an absent key and also inserts that key, so the
    // table grows by one entry.
    EXPECT_EQ(logic[kKeyLeft | kKeyShift], 0);
    ASSERT_EQ(logic.entries().size(), 1u);
    EXPECT_EQ(logic.entries().begin()->first, kKeyLeft | kKeyShift);
    // setAction overwrites the entry the lookup just inserted, so the table still holds one entry
    // for this key.
    logic.setAction(kKeyLeft | kKeyShift, kActionPan);
    EXPECT_EQ(logic[kKeyLeft | kKeyShift], kActionPan);
}

TEST(MouseButtonLogic, HostSetsActionsThroughItsInterface) {
    std::shared_ptr<CHV_MouseButtonLogic> object = makeOrbitMouseButtonLogic();
    // Writing through the IHV_MouseButtonLogic reference shows that set changes the same table
    // that operator[] on the object reads.
    IHV_MouseButtonLogic& host = *object;
    EXPECT_EQ(host.set(kKeyCtrl | kKeyLeft, kActionSelect), korvala::platform::S_OK);
    EXPECT_EQ((*object)[kKeyCtrl | kKeyLeft], kActionSelect);
}

// The two host tables differ only in what the left button does.
TEST(MouseButtonLogic, HostTablesOrbitAndTurntable) {
    auto orbit = makeOrbitMouseButtonLogic();
    auto turntable = makeTurntableMouseButtonLogic();
    const std::map<int32_t, int32_t> expected = {{kKeyLeft, kActionRotate},
                                                 {kKeyRight, kActionZoom},
                                                 {kKeyLeft | kKeyRight, kActionPan},
                                                 {kKeyMiddle, kActionPan},
                                                 {kKeyClick | kKeyRight, kActionControlMenu},
                                                 {kKeyClick | kKeyLeft, kActionSelect}};
    EXPECT_EQ(orbit->entries(), expected);
    // The copy changes only kKeyLeft, which pins the turntable table to differ from the orbit
    // table in that one entry.
    auto turned = expected;
    turned[kKeyLeft] = kActionTurntable;
    EXPECT_EQ(turntable->entries(), turned);
}

TEST(MouseButtonLogic, ControlOwnsSixTables) {
    ControlMouseButtonLogics tables;
    // A key missing here would read as 0 and be inserted rather than fail, so only the nonzero
    // expected actions prove the entries exist.
    EXPECT_EQ(tables.defaultMap[kKeyLeft], kActionRotate);
    EXPECT_EQ(tables.defaultMap[kKeyRight], kActionHostMenu);
    EXPECT_EQ(tables.defaultMap[kKeyShift | kKeyLeft], kActionZoom);
    EXPECT_EQ(tables.defaultMap[kKeyCtrl], kActionHoverOnly);
    EXPECT_EQ(tables.measurement[kKeyLeft], kActionMeasure);
    EXPECT_EQ(tables.measurement[kKeyMiddle], kActionRotate);
    EXPECT_EQ(tables.annotation[kKeyClick | kKeyLeft], kActionMarkupCorner);
    EXPECT_EQ(tables.alternative[kKeyLeft], kActionSelect);
    EXPECT_EQ(tables.alternative[kKeyShift | kKeyLeft], kActionTurntable);
    EXPECT_EQ(tables.singleRotation[kKeyLeft], kActionRotateAlternative);
    // The empty table is checked with entries(), because calling operator[] would insert a zero
    // entry.
    EXPECT_EQ(tables.empty.entries().size(), 0u);
}

}  // namespace
}  // namespace Nimbrel
