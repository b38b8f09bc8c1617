#include "rendering/style.h"

#include <stdexcept>

namespace Rendering {

Style::~Style() {
    for (auto& pass : ring_)
        pass.reset();
}

void Style::addPass(std::unique_ptr<Pass> pass) {
    if (count_ == kMaxPasses)
        throw std::logic_error("Style::addPass: pass ring is full");
    ring_[tail_] = std::move(pass);
    tail_ = (tail_ + 1) % kMaxPasses;
    ++count_;
}

std::vector<Pass*> Style::passes() const {
    std::vector<Pass*> result;
    for (std::size_t i = 0, at = head_; i < count_; ++i, at = (at + 1) % kMaxPasses) {
        result.push_back(ring_[at].get());
    }
    return result;
}

void Style::render() {
    // Once a pass's begin refuses, the rest of the style draws nothing this
    // frame; begin and end still run so that device state is restored.
    bool drawEnabled = true;
    for (Pass* pass : passes()) {
        if (!pass->begin())
            drawEnabled = false;
        Drawable* current = nullptr;
        bool skipped = false;
        for (Drawable* drawable : queue) {
            Drawable* owner = nullptr;
            if (drawable->getOwner(owner) == kDone && owner != nullptr && owner != current) {
                std::uint32_t virtualParts = 0;
                if (owner->getVirtualPartCount(virtualParts) != kDone || virtualParts == 0) {
                    if (drawEnabled) {
                        if (current != nullptr)
                            pass->endGroup(*current);
                        pass->beginGroup(*owner);
                    }
                    current = owner;
                    skipped = false;
                } else {
                    // An owner too large for one buffer set is drawn through its
                    // separately buffered parts; its features are then not drawn.
                    std::span<Drawable* const> parts;
                    if (owner->getVirtualParts(parts) == kDone) {
                        for (Drawable* part : parts) {
                            part->setOwner(owner);
                            pass->beginGroup(*part);
                            pass->draw(*part);
                            pass->endGroup(*part);
                        }
                    }
                    current = owner;
                    skipped = true;
                    continue;
                }
            }
            if (drawEnabled && !skipped) {
                try {
                    pass->draw(*drawable);
                } catch (...) {
                    // One broken drawable must not cost the rest of the frame.
                }
            }
        }
        if (current != nullptr && drawEnabled)
            pass->endGroup(*current);
        pass->end();
    }
}

}  // namespace Rendering
