#pragma once
// The two ends of one viewport's co-viewing connection, created on first
// need and torn down together. The viewport's co-viewing state owns one.

#include <memory>

#include "coviewing/console.h"

namespace Nimbrel {

class CoViewingConnection {
public:
    CoViewingConnection() = default;
    ~CoViewingConnection() { teardown(); }
    CoViewingConnection(const CoViewingConnection&) = delete;
    CoViewingConnection& operator=(const CoViewingConnection&) = delete;

    // Creates the sending end, then the receiving end sharing its socket.
    void ensureEnds();
    bool hasEnds() const { return sending_ != nullptr; }

    // ensureEnds, connect the sending end, start the receiving end's loop
    // (frames go to owner), then give the server settleMs to take the new
    // participant in. Throws HResultException when the server cannot be reached.
    void connect(const korvala::platform::Guid& session, IFrameReceiver* owner,
                 long settleMs = 200);

    // Queues a frame for sending; false when there is no sending end.
    bool send(const FrameEvent& frame);

    // Waits until every queued frame has been written (or dropped).
    void waitDrained();

    // Stops the receiving end (its worker, the socket, its receive loop),
    // then the sending end, and destroys both.
    void teardown();

    // The socket handle's number, which tells participants apart; -1 when
    // not connected.
    int connectionNumber() const;

    CoBrowsingHost* sending() const { return sending_.get(); }
    CoBrowsingGuest* receiving() const { return receiving_.get(); }

private:
    std::unique_ptr<CoBrowsingHost> sending_;
    std::unique_ptr<CoBrowsingGuest> receiving_;
};

}  // namespace Nimbrel
