#pragma once
// The viewport record: a rectangle of the control's client area with its own
// camera. The control (nimbrel_ctl) owns the viewports; the camera and
// navigation code works on this record and nothing else, so that it can be
// exercised without a control or a device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nimbrel {

class CNimbrelCtl;
class ICoViewingViewport;
struct ComponentEntry;

struct ViewportRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    bool operator==(const ViewportRect&) const = default;
};

// Operation codes a frame applies to the camera.
enum ViewportOperation : int32_t {
    kOpPan = 0,
    kOpZoom = 1,
    kOpFreeRotation = 2,
    kOpTurntable = 3,
    kOpCombined = 4,
    kOpFlyMiddle = 5,
    kOpSideways6 = 6,
    kOpLookAround = 7,
    kOpSideways8 = 8,
    kOpNone = 9,
};

class CViewport {
public:
    // Identity
    std::string name;  // "View%d"
    int32_t number = 0;
    int32_t visible = 1;      // 1 = drawn
    int16_t shown = 1;        // listed in the per-viewport menu entries
    bool modelDrawn = false;  // a frame of the loaded model was drawn in it
    CNimbrelCtl* owner = nullptr;

    // Rectangles in client pixels and the fractions that survive a resize:
    // left and right of the client width, top and bottom of its height.
    ViewportRect requestedRect;
    ViewportRect currentRect;
    ViewportRect previousRect;
    double fractionLeft = 0, fractionTop = 0, fractionRight = 0, fractionBottom = 0;

    // Camera. Row-vector order, translation in elements 12-14.
    float modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float modelViewBackup[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float panX = 0, panY = 0, dollyZ = 0;
    float up[3] = {0, 1, 0};  // also the fixed axis of turntable rotation
    float fixedAxisAngle1 = 0, fixedAxisAngle2 = 0;
    double pivot[3] = {0, 0, 0};
    double zoom = 1.0;
    double previousZoom = 1.0;

    // Navigation record, written by the input handlers, consumed by a frame.
    int32_t navigationMode = 0;
    int32_t operation = kOpNone;
    double dx = 0, dy = 0, roll = 0;
    double lastX = 0, lastY = 0;
    double px = 0, py = 0;
    double zoomDelta = 0;
    double rotationIncrement[3] = {0, 0, 0};  // degrees
    double panIncrement = 0;
    double zoomIncrement = 0;
    double motionSpeed = 0;

    // First-person camera.
    float walkMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float walkPitch = 0;  // radians, within +-75 degrees

    // The transforms the last frame set, read back from the device.
    float lastProjection[16] = {};
    float lastView[16] = {};

    // Co-viewing: the state object (a later layer implements it; null until
    // then), which answers the connection mode from any thread.
    std::shared_ptr<ICoViewingViewport> coViewing;

    // The components the next animation acts on in this viewport.
    std::vector<ComponentEntry*> animationComponents;
};

}  // namespace Nimbrel
