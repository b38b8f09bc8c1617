#pragma once
// A frame's pickup: decides which instances are drawn, and at which level of
// detail, and queues them on the renderer. The engine view owns one
// RenderPickup (its per-view culling state) and one DrawModelState (when to
// pick up and with which matrices).

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "engine/scene.h"
#include "engine/spatial_index.h"

namespace Rendering {
class Renderer;
}

namespace vrxkernel {

// The document values a pickup reads, filled by the view every frame.
struct PickupSettings {
    bool perspective = true;
    // left, right, bottom, top, near, far of the current projection.
    std::array<double, 6> frustumParameters{-1, 1, -1, 1, 1, 1000};
    double threshold = 1;      // the performance slider, kept in 1..100
    int occlusion = 1;         // 0 off, 1 skip occluded instances, 2 mark only
    int dynamicThreshold = 0;  // non-zero: coarser threshold while the view moves
    int optimisationsOff = 0;  // 1 draws everything
};

// What the console and the document switch on for one pickup.
struct DerivedSwitches {
    bool allOff = false;
    int occlusionValue = 0;
    bool lodOn = true;
};
DerivedSwitches deriveSwitches(const PickupSettings& settings);

class RenderPickup {
public:
    RenderPickup(Scene& scene, Rendering::Renderer& renderer)
        : scene_(scene), renderer_(renderer) {}

    // Clears the renderer's queues and queues this frame's instances.
    // modelView and projection are row-vector matrices; viewport is x, y,
    // width, height. drawState is the view's draw-model state (0-3).
    void pickup(int displayMode, const double modelView[16], const double projection[16],
                const int viewport[4], const PickupSettings& settings, int drawState);

    // Copies the renderer's frame counters after a render.
    void copyStatistics();

    // Starts at 1 so that no instance counts as computed in the first frame.
    int frameNumber = 1;
    Tree::Node* eyeCell = nullptr;
    std::uint8_t previousRootPartial = 0;
    int hiddenByNodeCount = 0;
    // Last pickup: instances walked, and the switches it used.
    int walked = 0;
    DerivedSwitches switches;
    // Copied from the renderer after each render.
    long batchCount = 0;
    long triangleCount = 0;

private:
    void resortByContribution();

    Scene& scene_;
    Rendering::Renderer& renderer_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sortKeys_, scratchKeys_;
    std::vector<std::uint32_t> histogram_;
    std::vector<std::uint32_t> permutation_;
};

// The draw-model sequence of the engine view:
//   0  pick up with the current matrices, cache them, go to 1
//   1  render with the cached matrices; pick up again when the current
//      matrices differ from the cached ones (word by word)
//   2  render with the cached matrices, go to 3 (the view starts moving)
//   3  pick up and render with the current matrices
class DrawModelState {
public:
    struct Matrices {
        std::array<double, 16> modelView{};
        std::array<double, 16> projection{};
        std::array<int, 4> viewport{};
    };
    using Action = std::function<void(const Matrices&)>;

    // One drawModel call with the renderer's current matrices.
    void draw(const Matrices& current, const Action& pickup, const Action& render);
    // drawModelFresh: a pickup whatever the state was, then state 1.
    void drawFresh(const Matrices& current, const Action& pickup, const Action& render);
    // beginDynamicDraw: state 2; with the dynamic threshold, a pickup at once
    // with the cached matrices and the current viewport.
    void beginDynamicDraw(bool dynamicThreshold, const std::array<int, 4>& viewport,
                          const Action& pickup);

    int drawState = 0;
    Matrices cached;

private:
    static bool sameWords(const std::array<double, 16>& a, const std::array<double, 16>& b);
};

}  // namespace vrxkernel
