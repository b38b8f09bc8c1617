#pragma once
// The per-instance commands of a frame's pickup and the chain that applies
// them, one instance at a time, over the scene's render order.

#include <array>
#include <cstddef>

namespace vrxkernel {

class ElementInstance;

template <typename T>
class Command {
public:
    virtual ~Command() = default;
    virtual void execute(T item) = 0;
};

// Up to ten commands and a cursor over the render order. Each instance runs
// the chain from the last command added down to the first.
class CommandChain {
public:
    static constexpr std::size_t kMaxCommands = 10;

    // False (and nothing added) when the chain is full.
    bool add(Command<ElementInstance*>* command) {
        if (count_ == kMaxCommands)
            return false;
        commands_[count_++] = command;
        return true;
    }
    std::size_t count() const { return count_; }
    Command<ElementInstance*>* at(std::size_t i) const { return commands_[i]; }

    void execute(ElementInstance* instance) const {
        for (std::size_t i = count_; i-- > 0;)
            commands_[i]->execute(instance);
    }

    // Walks positions 1 .. orderCount - 1 of order (entry 0 unused). Before
    // position i > 1 the walk stops when the instance at i - 1 was classed
    // stopClass: the order is sorted, so everything after it contributes
    // less. Answers the number of instances processed.
    int walk(ElementInstance* const* order, int orderCount);

    int stopClass = 1;

private:
    std::array<Command<ElementInstance*>*, kMaxCommands> commands_{};
    std::size_t count_ = 0;
};

}  // namespace vrxkernel
