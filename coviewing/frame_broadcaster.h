#pragma once
// What a viewport tells the other participants: one operation per frame
// type, each sent only in the modes that call for it, and only when the
// viewport has a sending end.

#include <string>
#include <string_view>

#include "coviewing/connection.h"
#include "coviewing/frame.h"
#include "coviewing/guest_frames.h"

namespace Nimbrel {

// Connection modes of a viewport.
enum ConnectionModeValue : int {
    kModeGuest = 1,
    kModeHost = 2,
    kModeNoConnection = 3,
    kModeIdle = 4,
    kModeHostCandidate = 5,
    kModeGuestCandidate = 6,
    kModeWaitingOthersToSwitchTheHost = 7,
    kModeWaitingPermissionToSwitchToGuest = 8,
    kModeWaitingUserResponseToJoinAsGuest = 9,
};

struct ViewSnapshot {
    float modelView[16] = {};
    float walk[16] = {};
    float walkAngle = 0;
    double scale = 1;
    ViewportRect rect;
    int pointerX = 0;  // last mouse position in pixels
    int pointerY = 0;
};

// The viewport's side, implemented by the viewer control. Called on the
// user-interface thread.
class IBroadcastSource {
public:
    virtual ~IBroadcastSource() = default;
    virtual int connectionMode() const = 0;
    // The inspection tools' plane-moving state.
    virtual bool planeMoving() const = 0;
    virtual ViewSnapshot viewSnapshot() const = 0;
    virtual std::string participantLabel() const = 0;
    virtual std::string userName() const = 0;
    // The projection mode as frames carry it: 4 while the turntable runs.
    virtual int projectionModeForFrames() const = 0;
    virtual int drawingMode() const = 0;
    // Shows the viewport's own pointer label as the others will see it.
    virtual void updateRemotePointer(const FrameEvent& frame) = 0;
};

class FrameBroadcaster {
public:
    FrameBroadcaster(CoViewingConnection& connection, IBroadcastSource& source)
        : connection_(connection), source_(source) {}

    void startDynamics();
    void stopDynamics();
    void sendFrame(bool force);
    void sendMouseMove();
    void sendGuestCursor();
    void sendComponentVisible(std::string_view name, int value);
    // d[0..2] red, green, blue (0..1), text the component.
    void sendComponentColour(std::string_view name, std::uint32_t rgb);
    void sendSectionAnnotations(bool show);
    void sendSelectSectionPlane(int index);
    void sendMoveSectionPlane(double x, double y, double z);
    void sendDisableSectionview();
    void sendEnableSectionview();
    void sendSectionPlaneChanged(int value);
    void sendProjectionMode();
    void sendDrawingMode();
    void sendResetSectionview();
    void sendMeasurementEnable();
    void sendMeasurementDisable();
    void sendMeasurement(const double first[3], const double second[3]);
    void sendCommentChanged();
    void sendShowCommentLabel(int id);
    void sendHideCommentLabel(int id);
    void sendRotationCenter(double x, double y, double z);
    // A "userInfo" announcement of kind for mode, whatever the current mode.
    void announce(int kind, int mode);

    // Set by stopDynamics: the next view sent is a key frame.
    bool forceKeyFrame() const { return forceKeyFrame_; }

private:
    bool hosting() const;
    FrameData viewFrame(std::int32_t type) const;
    void sendIfHost(FrameData frame);
    void send(const FrameData& frame);

    CoViewingConnection& connection_;
    IBroadcastSource& source_;
    bool forceKeyFrame_ = false;
};

}  // namespace Nimbrel
