#pragma once
// Which action a mouse key starts: the control's built-in tables and the
// host's, replaceable at run time. A key is the button and modifier word of
// the mouse message, ORed with kKeyClick for the lookup of a click.

#include <cstdint>
#include <map>
#include <memory>

#include "platform/com/hresult.h"

namespace Nimbrel {

inline constexpr int32_t kKeyLeft = 0x01;
inline constexpr int32_t kKeyRight = 0x02;
inline constexpr int32_t kKeyShift = 0x04;
inline constexpr int32_t kKeyCtrl = 0x08;
inline constexpr int32_t kKeyMiddle = 0x10;
inline constexpr int32_t kKeyClick = 0x8000;

// Actions of the tables.
enum MouseAction : int32_t {
    kActionTrack = 0,
    kActionRotate = 1,
    kActionTurntable = 2,
    kActionZoom = 3,
    kActionPan = 4,
    kActionMeasure = 5,
    kActionRotateAlternative = 6,
    kActionSelect = 7,
    kActionPickPoint = 8,
    kActionHostMenu = 9,
    kActionControlMenu = 10,
    kActionTree = 11,
    kActionHudButton = 12,
    kActionMarkupCorner = 13,
    kActionHoverOnly = 14,
};

// Ordered key -> action map. Looking up an absent key inserts it with action 0.
class MouseButtonLogic {
public:
    int32_t operator[](int32_t key) { return map_[key]; }
    void setAction(int32_t key, int32_t action) { map_[key] = action; }
    const std::map<int32_t, int32_t>& entries() const { return map_; }

private:
    std::map<int32_t, int32_t> map_;
};

// The host's handle on one table.
class IHV_MouseButtonLogic {
public:
    virtual ~IHV_MouseButtonLogic() = default;
    // Stores action for key.
    virtual korvala::platform::HRESULT set(int32_t key, int32_t action) = 0;
};

class CHV_MouseButtonLogic : public IHV_MouseButtonLogic, public MouseButtonLogic {
public:
    korvala::platform::HRESULT set(int32_t key, int32_t action) override;
};

// The control's built-in tables.
MouseButtonLogic defaultMouseButtonLogic();
MouseButtonLogic measurementMouseButtonLogic();
MouseButtonLogic annotationMouseButtonLogic();
MouseButtonLogic emptyMouseButtonLogic();
MouseButtonLogic alternativeMouseButtonLogic();
MouseButtonLogic singleRotationMouseButtonLogic();

// The six tables a control owns from construction.
struct ControlMouseButtonLogics {
    MouseButtonLogic defaultMap = defaultMouseButtonLogic();
    MouseButtonLogic measurement = measurementMouseButtonLogic();
    MouseButtonLogic annotation = annotationMouseButtonLogic();
    MouseButtonLogic empty = emptyMouseButtonLogic();
    MouseButtonLogic alternative = alternativeMouseButtonLogic();
    MouseButtonLogic singleRotation = singleRotationMouseButtonLogic();
};

// The host's two tables: orbit (installed at start-up) and turntable.
std::shared_ptr<CHV_MouseButtonLogic> makeOrbitMouseButtonLogic();
std::shared_ptr<CHV_MouseButtonLogic> makeTurntableMouseButtonLogic();

}  // namespace Nimbrel
