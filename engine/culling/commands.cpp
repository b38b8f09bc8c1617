#include "engine/culling/commands.h"

#include <algorithm>

#include "platform/math/glu.h"
#include "rendering/renderer.h"

namespace vrxkernel {

namespace {

// Bits 0-1 of the instance's node: outside, partly inside or inside the frustum.
int nodeClass(const ElementInstance& instance) {
    return instance.node && instance.node->flag ? (*instance.node->flag & 3) : 0;
}

bool shownNow(const ElementInstance& instance) {
    return instance.shownInSlot[static_cast<std::size_t>(currentViewportSlot())] != 0;
}

}  // namespace

int CommandChain::walk(ElementInstance* const* order, int orderCount) {
    int processed = 0;
    for (int i = 1; i < orderCount; ++i) {
        if (i > 1 && order[i - 1]->contributionClass == stopClass)
            break;
        execute(order[i]);
        ++processed;
    }
    return processed;
}

void PickupInstancesForRendering2Cmd::execute(ElementInstance* instance) {
    if (all || (shownNow(*instance) && nodeClass(*instance) != 0 &&
                instance->visibleThisFrame == 1 && !(instance->occluded && skipOccluded)))
        renderer->submit(instance);
}

}  // namespace vrxkernel

namespace fcullserver {

void FrustumCullingCmd::execute(vrxkernel::ElementInstance* instance) {
    const int c = frustum->classify(instance->worldBox);
    instance->visibleThisFrame = (c == vrxkernel::kPartlyInside || c == vrxkernel::kInside) ? 1 : 0;
}

}  // namespace fcullserver

namespace ccullserver {

using vrxkernel::ElementInstance;

ContributionCullingCmd::ContributionCullingCmd(std::uint8_t mode, int frameNumber,
                                               const double* modelView, const double* projection,
                                               const int* viewport, double threshold, bool allOff)
    : mode(mode),
      frameNumber(frameNumber),
      modelView(modelView),
      projection(projection),
      viewport(viewport),
      threshold(threshold),
      allOff(allOff ? 1 : 0) {}

int contributionClassOf(double k, double t, bool doubleSided) {
    // A degenerate projection gives 0: draw it rather than end the walk on it.
    if (k == 0)
        return 3;
    if (k < t)
        return 1;
    if (k < 4 * t)
        return doubleSided ? 1 : 2;
    return 3;
}

double contributionOf(const double sphereCentre[3], double radius, const double* modelView,
                      const double* projection, const int* viewport) {
    // Both points are taken to floats before they are projected.
    float centre[3], offsetPoint[3];
    for (int i = 0; i < 3; ++i) {
        centre[i] = static_cast<float>(sphereCentre[i]);
        offsetPoint[i] = static_cast<float>(sphereCentre[i] + radius * modelView[i * 4]);
    }
    namespace m = korvala::platform::math;
    double ax = 0, ay = 0, az = 0, bx = 0, by = 0, bz = 0;
    if (viewport[2] != 0 &&
        m::gluProject(centre[0], centre[1], centre[2], modelView, projection, viewport, &ax, &ay,
                      &az) &&
        m::gluProject(offsetPoint[0], offsetPoint[1], offsetPoint[2], modelView, projection,
                      viewport, &bx, &by, &bz)) {
        const double d2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
        return d2 * 1024.0 / viewport[2];
    }
    return 0;
}

void ContributionCullingCmd::execute(ElementInstance* instance) {
    const bool inTree = instance->node && instance->node->flag && (*instance->node->flag & 3) != 0;
    // An instance skipped in the previous frame gets a chance in this one.
    const bool missedLastFrame = instance->lastFrame != frameNumber - 1 && inTree;
    if (mode == 1) {
        const int slot = vrxkernel::currentViewportSlot();
        if (!inTree || instance->visibleThisFrame == 0 ||
            instance->shownInSlot[static_cast<std::size_t>(slot)] == 0 || instance->enabled == 0 ||
            allOff) {
            instance->contributionClass = 3;
            if (missedLastFrame)
                instance->visibleThisFrame = 1;
            return;
        }
    }
    const bool doubleSided = instance->currentMaterial().doubleSided != 0;
    if (instance->lastFrame == frameNumber) {
        // Projected already this frame (the re-sort after a cell change):
        // class it again under this command's threshold and count it, so
        // the first thousand rule holds in that frame too.
        instance->contributionClass =
            contributionClassOf(instance->contribution, threshold, doubleSided);
    } else {
        const auto& box = instance->worldBox;
        const double k =
            contributionOf(box.centre.data(), box.radius, modelView, projection, viewport);
        instance->contribution = k;
        lastContribution = k;
        instance->contributionClass = contributionClassOf(k, threshold, doubleSided);
        if (missedLastFrame)
            instance->visibleThisFrame = 1;
        instance->lastFrame = frameNumber;
        minContribution = std::min(minContribution, k);
        maxContribution = std::max(maxContribution, k);
    }
    if (count < 1000 && firstThousandFull)
        instance->contributionClass = 3;
    ++count;
}

}  // namespace ccullserver

namespace mrmserver {

using vrxkernel::ElementInstance;

double cubeThresholdOf(int displayMode, double threshold) {
    const double divisor = (displayMode == 0 || displayMode == 1) ? 25.0 : 20.0;
    const double q = threshold / divisor;
    return q * q * q;
}

int resolutionLevelOf(double k, double q, bool& coarse) {
    coarse = 100 * q > k;
    if (k < 200 * q)
        return 4;
    if (k < 300 * q)
        return 3;
    if (k < 600 * q)
        return 2;
    return 1;
}

UpdateResolutionCmd::UpdateResolutionCmd(int displayMode, double threshold, bool allOff)
    : mode(displayMode),
      allOff(allOff ? 1 : 0),
      cubeThreshold(cubeThresholdOf(displayMode, threshold)) {}

void UpdateResolutionCmd::execute(ElementInstance* instance) {
    const int slot = vrxkernel::currentViewportSlot();
    const bool inTree = instance->node && instance->node->flag && (*instance->node->flag & 3) != 0;
    if (!instance->shownInSlot[static_cast<std::size_t>(slot)] || !inTree ||
        !instance->visibleThisFrame || !instance->enabled || instance->contributionClass != 3)
        return;
    if (allOff || instance->selected || instance->pickSelected) {
        instance->resolutionLevel = 1;
        return;
    }
    bool bits = false;
    const int level = resolutionLevelOf(instance->contribution, cubeThreshold, bits);
    instance->resolutionLevel = level;
    const std::uint32_t word = instance->styleWord();
    instance->setStyleWord(bits ? (word | kStyleMask) : (word & ~kStyleMask));
}

}  // namespace mrmserver
