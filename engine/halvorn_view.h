#pragma once
// CHalvornView: the engine's side of one viewport. It picks up the instances
// to draw, hands them to the renderer's queues under their style words and
// renders them. Its draw state links the frames of a motion: the first frame
// picks up and caches the matrices, the following ones draw what it queued.
// beginDynamicDraw ends the motion; from then on every draw picks up again,
// so that a changed selection, visibility or camera shows in that draw.
//
//   drawState 0  the next draw picks up and caches          -> 1
//             1  draws the cached queues; picks up again when a matrix moved
//             2  picks up and draws with the current matrices -> 3
//             3  picks up and draws every frame
//
// A commit is refused in states 0 and 1: it would reorder the instances under
// the queues of a motion. Pickup culls by frustum, screen size and occlusion
// and picks levels of detail (engine/culling).

#include <array>
#include <memory>
#include <string>

#include "engine/culling/render_pickup.h"
#include "platform/com/hresult.h"
#include "platform/gfx/types.h"

namespace korvala::engine {

class CHalvornDocument;

class CHalvornView {
public:
    CHalvornView(CHalvornDocument& document, int slot);
    ~CHalvornView();

    int slot() const { return slot_; }
    void setSlot(int slot) { slot_ = slot; }

    // Error texts become the thread's error information.
    platform::HRESULT drawModel(long displayMode);
    platform::HRESULT drawModelFresh(long displayMode);
    platform::HRESULT beginDynamicDraw(long displayMode);

    // The draw-model sequence and the matrices it cached (drawState 0-3).
    int drawState() const { return drawModelState_.drawState; }

    bool sectionView = false;
    // left, right, bottom, top, near, far of the current projection.
    std::array<double, 6> frustumParameters{};
    int frameNumber = 0;
    // Statistics of the last pickup and render.
    long visibleInstances = 0;
    long visiblePolygons = 0;
    long batches = 0;
    double drawMilliseconds = 0;

private:
    using Matrices = vrxkernel::DrawModelState::Matrices;

    void draw(long displayMode);
    void pickup(const Matrices& matrices);
    void render(const Matrices& matrices);
    // The device's current view and projection matrices and viewport.
    Matrices currentMatrices();

    CHalvornDocument& document_;
    int slot_;
    long displayMode_ = 0;
    long appliedDisplayMode_ = -1;
    vrxkernel::DrawModelState drawModelState_;
    // The culling state of this view, bound to the scene it was made for.
    std::unique_ptr<vrxkernel::RenderPickup> pickup_;
    vrxkernel::Scene* pickupScene_ = nullptr;
};

}  // namespace korvala::engine
