/*
 * Manages the sending and receiving ends of one co-viewing connection. The sending end is created
 * first because the receiving end takes its socket and keeps a reference to it. connect opens that
 * socket through the sending end, then starts the receiving loop on it; teardown destroys the ends
 * in the reverse order.
 */
#include "coviewing/connection.h"

#include <chrono>
#include <thread>

namespace Nimbrel {

void CoViewingConnection::ensureEnds() {
    if (!sending_)
        sending_ = std::make_unique<CoBrowsingHost>();
    if (!receiving_)
        receiving_ = std::make_unique<CoBrowsingGuest>(*sending_);
}

void CoViewingConnection::connect(const korvala::platform::Guid& session, IFrameReceiver* owner,
                                  long settleMs) {
    ensureEnds();
    sending_->startConsole();
    sending_->receiveDone.reset();
    sending_->connectToSessionServer(session);
    // connectNow is false, so the socket opened just above is read rather than reopened.
    receiving_->startConsole(owner, session, false);
    if (settleMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
}

bool CoViewingConnection::send(const FrameEvent& frame) {
    return sending_ && sending_->enqueue(frame);
}

void CoViewingConnection::waitDrained() {
    // Idle rather than empty: the last frame taken out must also be written.
    if (sending_)
        sending_->waitIdle(korvala::platform::kInfinite);
}

void CoViewingConnection::teardown() {
    // The receiving end refers to the sending end, so it must be gone before the sending end is
    // destroyed.
    receiving_.reset();
    sending_.reset();
}

int CoViewingConnection::connectionNumber() const {
    // Also -1 when the ends exist but the socket is closed, as ACSocket::handle reports.
    return sending_ ? sending_->socket->handle() : -1;
}

}  // namespace Nimbrel
