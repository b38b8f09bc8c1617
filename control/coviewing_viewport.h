#pragma once
// What the control tells a viewport's co-viewing state. The co-viewing layer
// implements it; until a viewport has one, NoCoViewing stands in and does
// nothing. User-interface thread only.

#include <cstdint>
#include <string>

#include "control/site.h"

namespace Nimbrel {

class CViewport;

class ICoViewingViewport {
public:
    virtual ~ICoViewingViewport() = default;
    // The session's connection mode, from any thread; 3 (no connection)
    // without co-viewing.
    virtual int connectionMode() const { return 3; }
    // The viewports of a control share one session: only the one that
    // carries it sends its drawn frames.
    virtual bool framesFrom(const CViewport& /*drawn*/) const { return true; }
    // A dynamic sequence (a fresh pickup, then cheap frames) begins.
    virtual void startDynamicSequence() {}
    // The user starts dragging the view, and lets go again (before the
    // frame of the final view is drawn); a host tells its guests, whose
    // next view after the motion must not be dropped.
    virtual void motionStarted() {}
    virtual void motionEnded() {}
    // The frame just drawn; a host sends it to its guests.
    virtual void offerFrame() {}
    virtual void displayTypeChanged(std::int32_t /*type*/) {}
    virtual void projectionModeChanged(std::int32_t /*mode*/) {}
    // A component was shown, hidden or given an opacity (0-100; 1000
    // hidden, 1100 shown); a host tells its guests.
    virtual void componentVisibilityChanged(const std::string& /*component*/, long /*value*/) {}
    // A component was given a colour (0xRRGGBB); a host tells its guests.
    virtual void componentColourChanged(const std::string& /*component*/, std::uint32_t /*rgb*/) {}
    // The control's one-shot viewport timer ran out.
    virtual void timedNotification() {}
    // A guest keeps presenting the host's frames while the host drags.
    virtual bool followsHost() const { return false; }
    // A guest's clicks select nothing, and its own navigation input is
    // ignored: it shows the host's view.
    virtual bool isGuest() const { return false; }
    // A mouse move over the viewer that is not a drag (client pixels).
    virtual void pointerMoved(int /*x*/, int /*y*/) {}
    // A left-button release of a guest; true when it was taken.
    virtual bool guestLeftButtonUp(int /*x*/, int /*y*/) { return false; }
    // The rotation centre was set locally (model coordinates).
    virtual void rotationCentreChanged(double /*x*/, double /*y*/, double /*z*/) {}

    // What the inspection tools changed; a host shares it with its guests.
    virtual void sendMeasurementEnable() {}
    virtual void sendMeasurementDisable() {}
    virtual void sendMeasurement(const double (&/*first*/)[3], const double (&/*second*/)[3]) {}
    virtual void sendEnableSectionview() {}
    virtual void sendDisableSectionview() {}
    virtual void sendResetSectionview() {}
    virtual void sendSectionAnnotations(int /*shown*/) {}
    virtual void sendSectionPlaneChanged(int /*plane*/) {}
    virtual void sendSelectSectionPlane(int /*plane*/) {}
    virtual void sendMoveSectionPlane(const float (&/*offsets*/)[3]) {}

    // Markups: a markup was changed, its label shown or hidden.
    virtual void sendCommentChanged() {}
    virtual void sendShowCommentLabel(long long /*annotationId*/) {}
    virtual void sendHideCommentLabel(long long /*annotationId*/) {}
};

// Viewer window messages the co-viewing layer posts for the markups to
// handle on the window's thread (1035 and 1036 carry the markup identifier).
enum MarkupWindowMessage : unsigned {
    kMsgRefreshMarkups = 1034,
    kMsgShowMarkupLabel = 1035,
    kMsgHideMarkupLabel = 1036,
    kMsgEndMarkupPlacing = 1037,
};

// What 1035 and 1036 carry.
struct PostedMarkupId final : PostedData {
    explicit PostedMarkupId(long long annotationId) : id(annotationId) {}
    long long id;
};

class NoCoViewing final : public ICoViewingViewport {};

}  // namespace Nimbrel
