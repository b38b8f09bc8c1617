#pragma once
// What the receiving end of a co-viewing connection delivers frames to: the
// current co-viewing state of a viewport. The viewer control implements it.

#include "coviewing/frame.h"

namespace Nimbrel {

// Called on the receiving end's worker thread, one frame at a time.
class IFrameReceiver {
public:
    virtual ~IFrameReceiver() = default;
    // local is true: the motion was started or ended by another participant.
    virtual void startDynamics(bool local) = 0;
    virtual void stopDynamics(bool local) = 0;
    // Every other frame (and view frames that survived the drop rule).
    virtual void applyFrame(const FrameEvent& frame) = 0;
};

}  // namespace Nimbrel
