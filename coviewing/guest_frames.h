#pragma once
// How a guest's viewer applies the frames of the host: the frame is decoded
// here, the effect is carried out by the viewer through IGuestView.

#include <cstdint>
#include <string_view>

#include "control/viewport.h"
#include "coviewing/frame.h"

namespace Nimbrel {

// Implemented by the viewer control for one viewport. Calls come from the
// receiving end's worker thread with the viewport's lock held.
class IGuestView {
public:
    virtual ~IGuestView() = default;
    virtual ViewportRect viewportRect() const = 0;
    // Model-view and walk matrices (row-major, narrowed to float), walk angle
    // and scale; the viewer redraws.
    virtual void setView(const float modelView[16], const float walk[16], float walkAngle,
                         double scale) = 0;
    // Renders the viewport with the host's pointer marker at (x, y), a point
    // inside the viewport, and all remote pointers, then presents.
    virtual void showHostPointer(int x, int y) = 0;
    virtual void setComponentVisible(std::string_view name, bool visible) = 0;
    virtual void setComponentOpacity(std::string_view name, double opacity) = 0;
    // rgb: 0xRRGGBB.
    virtual void setComponentColour(std::string_view name, std::uint32_t rgb) = 0;
    virtual void setSectionHandle(int handle) = 0;
    virtual void setSectionAnnotations(bool shown) = 0;
    virtual void setSectionView(bool enabled) = 0;
    virtual void selectSectionPlane(int index) = 0;
    virtual void moveSectionPlane(double x, double y, double z) = 0;
    // applied is the mode to use (the turntable, 4, is applied as 0);
    // announced is the mode the host sent, for the notification.
    virtual void setProjectionMode(int applied, int announced) = 0;
    virtual void setDrawingMode(int mode) = 0;
    virtual void resetSectionView() = 0;
    virtual void setMeasurement(bool enabled) = 0;
    virtual void setMeasurementPoints(const double first[3], const double second[3]) = 0;
    virtual void updateRemotePointer(const FrameEvent& frame) = 0;
    virtual void showCommentLabel(int id, bool shown) = 0;
    virtual void setRotationCenter(double x, double y, double z) = 0;
    // "userInfo", "commentChanged" and the types a guest does not act on.
    virtual void commonFrame(const FrameEvent& frame) = 0;
};

// Where the host's pointer of a "mouseMove" frame is drawn in this viewport
// (marker corner at x - 8, y - 16); false when it falls outside.
bool hostPointerPosition(const ViewportRect& rect, const FrameEvent& frame, int& x, int& y);

// Carries out one received frame on a guest's view.
void applyGuestFrame(const FrameEvent& frame, IGuestView& view);

}  // namespace Nimbrel
