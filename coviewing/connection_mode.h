#pragma once
// A viewport's co-viewing connection mode and the actions that run when it
// changes: the action registered for the pair (old mode, new mode), else
// the default action for the new mode, else nothing.

#include <array>
#include <atomic>

#include "coviewing/frame_broadcaster.h"

namespace Nimbrel {

// Told of every accepted change.
class IConnectionModeListener {
public:
    virtual ~IConnectionModeListener() = default;
    virtual void modeChanged(int mode) = 0;
};

class StateTransitionAction {
public:
    virtual ~StateTransitionAction() = default;
    // true accepts the change.
    virtual bool act(int from, int to) = 0;
};

class ConnectionMode {
public:
    static constexpr int kModeCount = 15;

    ConnectionMode() { transitions_.fill(nullptr), defaults_.fill(nullptr); }

    void setListener(IConnectionModeListener* listener) { listener_ = listener; }
    // The tables do not own the actions.
    void registerTransition(int from, int to, StateTransitionAction* action);
    void registerDefault(int to, StateTransitionAction* action);

    // Runs the action for (mode, to); when it accepts, the listener hears of
    // the change and the mode becomes to. Modes outside the table are
    // ignored. An action's exception leaves the mode as the action left it.
    void changeMode(int to);

    int mode() const { return mode_.load(); }
    // A direct change: the listener first, then the mode.
    void setMode(int to);

private:
    static bool valid(int mode) { return mode >= 0 && mode < kModeCount; }

    std::array<StateTransitionAction*, 255> transitions_;
    std::array<StateTransitionAction*, kModeCount> defaults_;
    std::atomic<int> mode_{kModeNoConnection};
    IConnectionModeListener* listener_ = nullptr;
};

}  // namespace Nimbrel
