/*
 * Declares the mode-specific states the viewport switches between. Each state keeps a reference to
 * its viewport and a pointer to itself. Copying is disabled, so that pointer always names the
 * object that holds it.
 */
#pragma once
// One state object per connection mode. Every co-viewing operation of a
// viewport is a call on its current state; the common behaviour lives in
// InterfaceCoViewViewport and each state overrides what it does differently.

#include <string>
#include <string_view>

#include "coviewing/frame.h"

namespace Nimbrel {

class CoViewingViewport;

// The base state is usable on its own: its send methods forward to the broadcaster, and its
// applyFrame handles only the common frame types. Every method is virtual, so the viewport's calls
// through state() reach the current mode's overrides.
class InterfaceCoViewViewport {
public:
    explicit InterfaceCoViewViewport(CoViewingViewport& viewport) : self(this), owner(viewport) {}
    virtual ~InterfaceCoViewViewport() = default;
    // A copy would carry the source's self pointer, so copying is deleted.
    InterfaceCoViewViewport(const InterfaceCoViewViewport&) = delete;
    InterfaceCoViewViewport& operator=(const InterfaceCoViewViewport&) = delete;

    virtual void startDynamics(bool local);
    virtual void stopDynamics(bool local);
    // The entry point for every frame received while this state is current.
    virtual void applyFrame(const FrameEvent& frame);
    // Switches on the announcement kind. A derived version may handle some kinds itself and pass
    // the rest back to this base version.
    virtual void onUserInfo(const FrameEvent& frame);
    // Called on departures; the base only posts the participant's removal to the window thread.
    virtual void onParticipantLeft(const FrameEvent& frame);
    virtual void sendFrame(bool force);
    virtual void sendMouseMove();
    virtual void sendGuestCursor();
    virtual void sendComponentVisible(std::string_view name, int value);
    virtual void sendComponentColour(std::string_view name, std::uint32_t rgb);
    virtual void sendSectionAnnotations(bool show);
    virtual void sendSelectSectionPlane(int index);
    virtual void sendMoveSectionPlane(double x, double y, double z);
    virtual void sendDisableSectionview();
    virtual void sendEnableSectionview();
    virtual void sendSectionPlaneChanged(int value);
    virtual void sendProjectionMode();
    virtual void sendDrawingMode();
    virtual void sendResetSectionview();
    virtual void sendMeasurementEnable();
    virtual void sendMeasurementDisable();
    virtual void sendMeasurement(const double first[3], const double second[3]);
    virtual void updateRemotePointer(const FrameEvent& frame);
    virtual void sendCommentChanged();
    virtual void sendShowCommentLabel(int id);
    virtual void sendHideCommentLabel(int id);
    virtual void showMessage(const std::string& text);
    virtual void hideMessage();

    // Always equals this. The viewport swaps it into its current-state pointer, and compares the
    // previous value with guest_.self to tell when it stops being a guest.
    InterfaceCoViewViewport* const self;

protected:
    // The common applyFrame for the types every state handles alike.
    bool applyCommonFrame(const FrameEvent& frame);
    // The viewport every reaction, send and message goes through; it must outlive the state.
    CoViewingViewport& owner;
};

// No overrides: with no connection, frames and sends behave exactly as in the base.
class CoViewingViewport_NoConnection : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
};

class CoViewingViewport_Idle : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    // An idle viewer ignores motion in both directions, whether local or not.
    void startDynamics(bool) override {}
    void stopDynamics(bool) override {}
    void applyFrame(const FrameEvent& frame) override;
    void onUserInfo(const FrameEvent& frame) override;
};

class CoViewingViewport_Guest : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    void applyFrame(const FrameEvent& frame) override;
    void onUserInfo(const FrameEvent& frame) override;
};

class CoViewingViewport_Host : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    void applyFrame(const FrameEvent& frame) override;
    void onUserInfo(const FrameEvent& frame) override;
};

class CoViewingViewport_HostCandidate : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    void onUserInfo(const FrameEvent& frame) override;
};

class CoViewingViewport_GuestCandidate : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    void onUserInfo(const FrameEvent& frame) override;
};

class CoViewingViewport_WaitingOthersToSwitchTheHost : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    void onUserInfo(const FrameEvent& frame) override;
};

// No overrides: a host waiting for a hand-over answer still reacts and sends like the base.
class CoViewingViewport_WaitingPermissionFromTheUserToSwitchFromTheHostToTheGuest
    : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
};

class CoViewingViewport_WaitingUserResponseToJoinSessionAsAGuest : public InterfaceCoViewViewport {
public:
    using InterfaceCoViewViewport::InterfaceCoViewViewport;
    void applyFrame(const FrameEvent& frame) override;
    void onUserInfo(const FrameEvent& frame) override;
};

}  // namespace Nimbrel
