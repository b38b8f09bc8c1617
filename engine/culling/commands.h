#pragma once
// The culling commands of a frame: frustum, contribution (screen size),
// resolution (level of detail) and the pickup that queues what survives.
// They are built on the stack for one frame.

#include <cstdint>

#include "engine/culling/command.h"
#include "engine/scene.h"

namespace Rendering {
class Renderer;
}

namespace fcullserver {

// visibleThisFrame = the frustum holds some of the instance's world box.
class FrustumCullingCmd : public vrxkernel::Command<vrxkernel::ElementInstance*> {
public:
    explicit FrustumCullingCmd(const vrxkernel::BoundingVolume<double>* frustum)
        : frustum(frustum) {}
    void execute(vrxkernel::ElementInstance* instance) override;

    const vrxkernel::BoundingVolume<double>* frustum;
};

}  // namespace fcullserver

namespace ccullserver {

// Projects each instance's radius to the screen and classes it: 1 too small
// to draw (ends the walk), 2 small, 3 draw.
class ContributionCullingCmd : public vrxkernel::Command<vrxkernel::ElementInstance*> {
public:
    // mode 0 computes for every instance; mode 1 skips those not visible.
    ContributionCullingCmd(std::uint8_t mode, int frameNumber, const double* modelView,
                           const double* projection, const int* viewport, double threshold,
                           bool allOff);
    void execute(vrxkernel::ElementInstance* instance) override;

    double maxContribution = 0;
    double minContribution = 999999999999.9;
    std::uint8_t mode;
    // The eye is inside the model: the first 1,000 instances are drawn whatever their size.
    std::uint8_t firstThousandFull = 0;
    int frameNumber;
    double lastContribution = 0;
    const double* modelView;
    const double* projection;
    const int* viewport;
    float centre[3] = {0, 0, 0};
    float offsetPoint[3] = {0, 0, 0};
    double threshold;
    std::uint8_t allOff;
    int count = 0;
};

// Class of a contribution k against threshold t.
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

// Chooses the level of detail of each drawn instance from its contribution.
class UpdateResolutionCmd : public vrxkernel::Command<vrxkernel::ElementInstance*> {
public:
    UpdateResolutionCmd(int displayMode, double threshold, bool allOff);
    void execute(vrxkernel::ElementInstance* instance) override;

    int mode;
    std::uint8_t allOff;
    double cubeThreshold;
};

}  // namespace mrmserver

namespace vrxkernel {

// Hands each instance that survived the chain to the renderer's queues.
class PickupInstancesForRendering2Cmd : public Command<ElementInstance*> {
public:
    PickupInstancesForRendering2Cmd(bool all, bool skipOccluded, Rendering::Renderer* renderer)
        : all(all), skipOccluded(skipOccluded), renderer(renderer) {}
    void execute(ElementInstance* instance) override;

    std::uint8_t all;
    std::uint8_t skipOccluded;
    Rendering::Renderer* renderer;
};

}  // namespace vrxkernel
