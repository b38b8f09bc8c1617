/*
 * Turns viewport events into frames and hands them to the connection. Most operations go through
 * sendIfHost, which sends only when the connection has ends and the source reports host mode.
 * sendFrame instead needs a connected sending host with an open socket. Mouse moves, guest
 * cursors, comment changes and announcements make their own narrower checks, so a guest can send
 * them too. View frames take their matrices, scale, rectangle and pointer from a single
 * viewSnapshot call. The only state is forceKeyFrame_, which stopDynamics sets and the next
 * sendFrame that gets through its checks clears.
 */
#include "coviewing/frame_broadcaster.h"

#include "coviewing/frame_builders.h"

namespace Nimbrel {

bool FrameBroadcaster::hosting() const {
    return source_.connectionMode() == kModeHost;
}

FrameData FrameBroadcaster::viewFrame(std::int32_t type) const {
    const ViewSnapshot view = source_.viewSnapshot();
    return makeViewFrame(type, view.modelView, view.walk, view.walkAngle, view.scale, view.rect,
                         view.pointerX, view.pointerY);
}

void FrameBroadcaster::send(const FrameData& frame) {
    connection_.send(frame);
}

// Callers build their frame with createFrame before this check, so the sequence counter advances
// even when nothing is sent.
void FrameBroadcaster::sendIfHost(FrameData frame) {
    if (connection_.hasEnds() && hosting())
        send(frame);
}

void FrameBroadcaster::startDynamics() {
    sendIfHost(createFrame(kStartDynamics));
}

void FrameBroadcaster::stopDynamics() {
    // The flag is set even when this viewport is not host and the stop frame was not sent.
    sendIfHost(createFrame(kStopDynamics));
    // The first view after a motion must reach everyone.
    forceKeyFrame_ = true;
}

void FrameBroadcaster::sendFrame(bool force) {
    CoBrowsingHost* sending = connection_.sending();
    // The checks short-circuit, so sending->socket is only read once sending is known to be
    // non-null. hasEnds is not consulted on this path.
    if (!sending || !hosting() || !sending->connected.load() || !sending->socket->isOpen())
        return;
    FrameData frame = viewFrame(kFrame);
    const bool key = force || forceKeyFrame_;
    // Clearing happens only after the checks pass. If they fail, a pending key frame waits for the
    // next successful call.
    forceKeyFrame_ = false;
    // A "0" view frame counts as droppable under isDroppableViewFrame, while a "1" frame is a key
    // frame.
    frame.setText(key ? "1" : "0");
    send(frame);
}

void FrameBroadcaster::sendMouseMove() {
    const int mode = source_.connectionMode();
    // Mouse moves are sent in guest and waiting modes, but not while no connection exists, while
    // idle, while a host candidate, or while a section plane is being moved.
    if (!connection_.hasEnds() || mode == kModeNoConnection || mode == kModeIdle ||
        mode == kModeHostCandidate || source_.planeMoving())
        return;
    FrameData frame = viewFrame(kMouseMove);
    frame.setText(senderIdentity(source_.userName(), source_.participantLabel(), true));
    send(frame);
}

void FrameBroadcaster::sendGuestCursor() {
    if (!connection_.hasEnds() || source_.connectionMode() == kModeNoConnection ||
        source_.planeMoving())
        return;
    FrameData frame = viewFrame(kSetGuestCursor);
    frame.setText(guestCursorText(source_.userName(), source_.participantLabel(),
                                  connection_.connectionNumber()));
    // The source sees exactly the frame that is sent, before it is sent.
    source_.updateRemotePointer(frame);
    send(frame);
}

void FrameBroadcaster::sendComponentVisible(std::string_view name, int value) {
    FrameData frame = createFrame(kComponentVisible);
    frame.setText(name);
    frame.arg = value;
    sendIfHost(frame);
}

void FrameBroadcaster::sendComponentColour(std::string_view name, std::uint32_t rgb) {
    FrameData frame = createFrame(kComponentColour);
    frame.setText(name);
    for (int c = 0; c < 3; ++c)
        frame.d[c] = double((rgb >> (16 - 8 * c)) & 0xFFu) / 255.0;
    sendIfHost(frame);
}

void FrameBroadcaster::sendSectionAnnotations(bool show) {
    sendIfHost(createFrame(show ? kShowSectionAnnotations : kHideSectionAnnotations));
}

void FrameBroadcaster::sendSelectSectionPlane(int index) {
    FrameData frame = createFrame(kSelectSectionPlane);
    frame.arg = index;
    sendIfHost(frame);
}

void FrameBroadcaster::sendMoveSectionPlane(double x, double y, double z) {
    FrameData frame = createFrame(kMoveSectionPlane);
    frame.d[0] = x;
    frame.d[1] = y;
    frame.d[2] = z;
    sendIfHost(frame);
}

void FrameBroadcaster::sendDisableSectionview() {
    sendIfHost(createFrame(kDisableSectionview));
}

void FrameBroadcaster::sendEnableSectionview() {
    sendIfHost(createFrame(kEnableSectionview));
}

void FrameBroadcaster::sendSectionPlaneChanged(int value) {
    FrameData frame = createFrame(kSectionPlaneChanged);
    frame.arg = value;
    sendIfHost(frame);
}

void FrameBroadcaster::sendProjectionMode() {
    FrameData frame = createFrame(kSetProjectionMode);
    frame.arg = source_.projectionModeForFrames();
    sendIfHost(frame);
}

void FrameBroadcaster::sendDrawingMode() {
    FrameData frame = createFrame(kSetDrawingMode);
    frame.arg = source_.drawingMode();
    sendIfHost(frame);
}

void FrameBroadcaster::sendResetSectionview() {
    sendIfHost(createFrame(kResetSectionview));
}

void FrameBroadcaster::sendMeasurementEnable() {
    sendIfHost(createFrame(kMeasurementEnable));
}

void FrameBroadcaster::sendMeasurementDisable() {
    sendIfHost(createFrame(kMeasurementDisable));
}

void FrameBroadcaster::sendMeasurement(const double first[3], const double second[3]) {
    FrameData frame = createFrame(kMeasurementSend);
    // The first point goes into d[0..2] and the second into d[3..5].
    for (int i = 0; i < 3; ++i) {
        frame.d[i] = first[i];
        frame.d[3 + i] = second[i];
    }
    sendIfHost(frame);
}

void FrameBroadcaster::sendCommentChanged() {
    if (!connection_.hasEnds())
        return;
    FrameData frame = createFrame(kCommentChanged);
    frame.setText(senderIdentity(source_.userName(), source_.participantLabel(), false));
    send(frame);
}

void FrameBroadcaster::sendShowCommentLabel(int id) {
    FrameData frame = createFrame(kShowCommentLabel);
    frame.arg = id;
    sendIfHost(frame);
}

void FrameBroadcaster::sendHideCommentLabel(int id) {
    FrameData frame = createFrame(kHideCommentLabel);
    frame.arg = id;
    sendIfHost(frame);
}

void FrameBroadcaster::sendRotationCenter(double x, double y, double z) {
    FrameData frame = createFrame(kRotationCenterPoint);
    frame.d[0] = x;
    frame.d[1] = y;
    frame.d[2] = z;
    sendIfHost(frame);
}

void FrameBroadcaster::announce(int kind, int mode) {
    if (!connection_.hasEnds())
        return;
    FrameData frame = createFrame(kUserInfo);
    frame.arg = kind;
    // The connection number and mode travel in the last two of the 36 numbers, d[34] and d[35],
    // converted to double.
    frame.d[34] = connection_.connectionNumber();
    frame.d[35] = mode;
    frame.setText(senderIdentity(source_.userName(), source_.participantLabel(), false));
    send(frame);
}

}  // namespace Nimbrel
