#pragma once
// A style: the ordered passes that draw every drawable queued under it in a
// frame. The queue keeps its capacity between frames.

#include <array>
#include <memory>
#include <vector>

#include "rendering/pass.h"

namespace Rendering {

class Style {
public:
    static constexpr std::size_t kMaxPasses = 20;

    explicit Style(bool expandParts) : expandParts(expandParts) {}
    virtual ~Style();
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Appends a pass at the tail of the ring; more than kMaxPasses is a
    // programming error (std::logic_error).
    void addPass(std::unique_ptr<Pass> pass);
    // The passes from head to tail.
    std::vector<Pass*> passes() const;

    // Runs every pass over the queue, grouping drawables by owner (see the
    // implementation for the exact order of calls).
    virtual void render();

    std::vector<Drawable*> queue;
    // When set, a submitted drawable is replaced by its parts.
    bool expandParts;

private:
    std::array<std::unique_ptr<Pass>, kMaxPasses> ring_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t count_ = 0;
};

}  // namespace Rendering
