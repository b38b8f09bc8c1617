#pragma once
// The culling chain of a frame's pickup: per instance, in render order,
// frustum, contribution (screen size), resolution (level of detail),
// occlusion and the pickup that queues what survives. It walks the scene's
// culling records; an instance object is visited only when it is drawn or
// rasterised. Built on the stack for one frame.

#include <cstdint>
#include <functional>

#include "engine/scene.h"

namespace Rendering {
class Renderer;
}

namespace occserver {
class OcclusionCullingCmd;
}

namespace ccullserver {

// Class of a contribution k against threshold t: 1 too small to draw (ends
// the walk), 2 small, 3 draw.
int contributionClassOf(double k, double t, bool doubleSided);

// The squared screen length of the sphere's radius, scaled to a viewport
// 1024 wide; 0 when it does not project.
double contributionOf(const double centre[3], double radius, const double* modelView,
                      const double* projection, const int* viewport);

}  // namespace ccullserver

namespace mrmserver {

// The style bits of the coarsest level.
inline constexpr std::uint32_t kStyleMask = 5;

// q^3 for q = threshold over 25 (display modes 0 and 1) or 20.
double cubeThresholdOf(int displayMode, double threshold);
// The level of detail (1 finest .. 4) for contribution k; coarse is set when
// the instance is below even level 4's range.
int resolutionLevelOf(double k, double cubeThreshold, bool& coarse);

}  // namespace mrmserver

namespace vrxkernel {

class PickupChain {
public:
    PickupChain(Scene& scene, Rendering::Renderer& renderer) : scene_(scene), renderer_(renderer) {}

    // Projects every instance (mode 0 of the contribution step: shown or
    // not, visible or not) under threshold t, for the re-sort.
    void contributeAll(double t);
    // Walks positions 1 .. orderCount - 1. Before position p > 1 the walk
    // stops when the instance at p - 1 was classed 1: the order is sorted,
    // so everything after it contributes less. Answers the instances walked.
    int walk();
    // The pickup step alone over what the last walk left: f for every shown
    // instance in the tree that was visible, occluded or not, as far as that
    // walk would go.
    void forEachShown(const std::function<void(ElementInstance&)>& f) const;

    // The steps switched on; a null frustum or occlusion leaves them out.
    const BoundingVolume<double>* frustum = nullptr;
    occserver::OcclusionCullingCmd* occlusion = nullptr;
    bool lodOn = true;
    bool allOff = false;
    bool skipOccluded = true;
    int frameNumber = 1;
    double threshold = 1;
    double cubeThreshold = 0;
    // The eye is inside the model: the first 1,000 instances are drawn whatever their size.
    bool firstThousandFull = false;
    const double* modelView = nullptr;
    const double* projection = nullptr;
    const int* viewport = nullptr;

private:
    // The contribution step for position p; counts toward the first thousand
    // when counted.
    void contribute(std::uint32_t p, bool inTree, std::uint8_t& bits, std::uint16_t slotBit,
                    double t, bool counted);

    Scene& scene_;
    Rendering::Renderer& renderer_;
    int count_ = 0;
};

}  // namespace vrxkernel
