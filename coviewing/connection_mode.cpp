/*
 * Holds the mode in an atomic and picks the action for a change from two non-owning tables: one
 * for (from, to) pairs, flattened as from * 15 + to, and one of defaults per target mode.
 */
#include "coviewing/connection_mode.h"

namespace Nimbrel {

void ConnectionMode::registerTransition(int from, int to, StateTransitionAction* action) {
    if (valid(from) && valid(to))
        transitions_[std::size_t(from * kModeCount + to)] = action;
}

void ConnectionMode::registerDefault(int to, StateTransitionAction* action) {
    if (valid(to))
        defaults_[std::size_t(to)] = action;
}

void ConnectionMode::changeMode(int to) {
    // A mode value from a script may be anything; the tables only cover 0-14.
    if (!valid(to))
        return;
    const int from = mode_.load();
    StateTransitionAction* action =
        valid(from) ? transitions_[std::size_t(from * kModeCount + to)] : nullptr;
    if (!action)
        action = defaults_[std::size_t(to)];
    if (!action)
        return;
    if (action->act(from, to))
        setMode(to);
}

void ConnectionMode::setMode(int to) {
    // The listener runs before the store, so mode() inside modeChanged still returns the old mode.
    if (listener_)
        listener_->modeChanged(to);
    mode_.store(to);
}

}  // namespace Nimbrel
