/*
 * Builds the key-to-action tables: the control's six built-in ones from literal lists, and the
 * host's orbit and turntable tables, which differ only in what a left drag does.
 * CHV_MouseButtonLogic's set writes into the same map that lookups read, so the host can change
 * its table at run time.
 */
#include "control/mouse_button_logic.h"

#include <initializer_list>
#include <utility>

namespace Nimbrel {

namespace {

// Entries go in in order, so a repeated key would keep its last action.
MouseButtonLogic table(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
    MouseButtonLogic logic;
    for (const auto& [key, action] : entries)
        logic.setAction(key, action);
    return logic;
}

// Drags and clicks are separate entries: a right drag zooms while a right click, looked up with
// kKeyClick, opens the control menu.
void fillHostTable(MouseButtonLogic& logic, int32_t leftAction) {
    logic.setAction(kKeyLeft, leftAction);
    logic.setAction(kKeyRight, kActionZoom);
    logic.setAction(kKeyLeft | kKeyRight, kActionPan);
    logic.setAction(kKeyMiddle, kActionPan);
    logic.setAction(kKeyClick | kKeyRight, kActionControlMenu);
    logic.setAction(kKeyClick | kKeyLeft, kActionSelect);
}

}  // namespace

// Stores any key and action as given and always reports success.
korvala::platform::HRESULT CHV_MouseButtonLogic::set(int32_t key, int32_t action) {
    setAction(key, action);
    return korvala::platform::S_OK;
}

MouseButtonLogic defaultMouseButtonLogic() {
    return table({{kKeyCtrl, kActionHoverOnly},
                  {kKeyMiddle, kActionPan},
                  {kKeyLeft | kKeyRight, kActionPan},
                  {kKeyLeft, kActionRotate},
                  {kKeyRight, kActionHostMenu},
                  {kKeyShift | kKeyLeft, kActionZoom}});
}

MouseButtonLogic measurementMouseButtonLogic() {
    // Shift picks faces for an angle instead of points.
    return table({{kKeyLeft, kActionMeasure},
                  {kKeyShift | kKeyLeft, kActionMeasure},
                  {kKeyMiddle, kActionRotate}});
}

MouseButtonLogic annotationMouseButtonLogic() {
    return table({{kKeyClick | kKeyLeft, kActionMarkupCorner}});
}

// Every lookup inserts the key with 0, kActionTrack.
MouseButtonLogic emptyMouseButtonLogic() {
    return MouseButtonLogic{};
}

MouseButtonLogic alternativeMouseButtonLogic() {
    return table({{kKeyShift | kKeyRight, kActionPan},
                  {kKeyCtrl | kKeyRight, kActionRotate},
                  {kKeyCtrl | kKeyLeft, kActionZoom},
                  {kKeyShift | kKeyLeft, kActionTurntable},
                  {kKeyRight, kActionHostMenu},
                  {kKeyLeft, kActionSelect}});
}

MouseButtonLogic singleRotationMouseButtonLogic() {
    return table({{kKeyLeft, kActionRotateAlternative}});
}

std::shared_ptr<CHV_MouseButtonLogic> makeOrbitMouseButtonLogic() {
    auto logic = std::make_shared<CHV_MouseButtonLogic>();
    fillHostTable(*logic, kActionRotate);
    return logic;
}

std::shared_ptr<CHV_MouseButtonLogic> makeTurntableMouseButtonLogic() {
    auto logic = std::make_shared<CHV_MouseButtonLogic>();
    fillHostTable(*logic, kActionTurntable);
    return logic;
}

}  // namespace Nimbrel
