#pragma once
// What the control tells a viewport's co-viewing state. The co-viewing layer
// implements it; until a viewport has one, NoCoViewing stands in and does
// nothing. User-interface thread only.

#include <cstdint>

namespace Nimbrel {

class ICoViewingViewport {
public:
    virtual ~ICoViewingViewport() = default;
    // A dynamic sequence (a fresh pickup, then cheap frames) begins.
    virtual void startDynamicSequence() {}
    // The frame just drawn; a host sends it to its guests.
    virtual void offerFrame() {}
    virtual void displayTypeChanged(std::int32_t /*type*/) {}
    virtual void projectionModeChanged(std::int32_t /*mode*/) {}
    // The control's one-shot viewport timer ran out.
    virtual void timedNotification() {}
    // A guest keeps presenting the host's frames while the host drags.
    virtual bool followsHost() const { return false; }
    // A guest shows the host's view and does not pick in it.
    virtual bool isGuest() const { return false; }
};

class NoCoViewing final : public ICoViewingViewport {};

}  // namespace Nimbrel
