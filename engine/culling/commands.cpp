/*
 * Culls a frame's instances in render order, one position at a time. walk runs the frustum test,
 * contribution class, level of detail, occlusion test and submission for each position, reading
 * and writing the scene's culling arrays. Some arrays are indexed by position and others by
 * r.slot[p]. contribute shares count_ across one walk, so the first-thousand rule counts in walk
 * order. contributeAll projects every position for the re-sort, and forEachShown replays only the
 * submit test with the classes the last walk left.
 */
#include "engine/culling/commands.h"

#include "engine/culling/occlusion_culling.h"
#include "platform/math/glu.h"
#include "rendering/renderer.h"

namespace ccullserver {

int contributionClassOf(double k, double t, bool doubleSided) {
    // A degenerate projection gives 0: draw it rather than end the walk on it.
    if (k == 0)
        return 3;
    // For t = 2: k = 1 gives 1; k = 5 gives 2, or 1 when double-sided; k = 8 (4t) gives 3.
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
        // Elements 0, 4 and 8 form the model-view's first row, which for a rotation is the eye's x
        // axis in model space, so the offset point lies one radius sideways on screen.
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
        // For example, points 10 pixels apart in a viewport 512 wide give d2 = 100 and 100 * 1024
        // / 512 = 200. The check on viewport[2] keeps this division from dividing by zero.
        return d2 * 1024.0 / viewport[2];
    }
    return 0;
}

}  // namespace ccullserver

namespace mrmserver {

double cubeThresholdOf(int displayMode, double threshold) {
    // For threshold 50: modes 0 and 1 give q = 2 and 8; other modes give q = 2.5 and 15.625.
    const double divisor = (displayMode == 0 || displayMode == 1) ? 25.0 : 20.0;
    const double q = threshold / divisor;
    return q * q * q;
}

int resolutionLevelOf(double k, double q, bool& coarse) {
    // For q = 1: k = 50 gives level 4 and coarse; 150 gives 4; 250 gives 3; 500 gives 2; 700 gives
    // 1.
    coarse = 100 * q > k;
    if (k < 200 * q)
        return 4;
    if (k < 300 * q)
        return 3;
    if (k < 600 * q)
        return 2;
    return 1;
}

}  // namespace mrmserver

namespace vrxkernel {

using R = CullingRecords;

void PickupChain::contribute(std::uint32_t p, bool inTree, std::uint8_t& bits,
                             std::uint16_t slotBit, double t, bool counted) {
    R& r = scene_.cull;
    // An instance skipped in the previous frame gets a chance in this one.
    const bool missedLastFrame = r.lastFrame[p] != frameNumber - 1 && inTree;
    const bool doubleSided = (r.doubleSided[p] & slotBit) != 0;
    int c;
    if (r.lastFrame[p] == frameNumber) {
        // Projected already this frame (the re-sort after a cell change):
        // class it again under this threshold and count it, so the first
        // thousand rule holds in that frame too.
        c = ccullserver::contributionClassOf(r.contribution[p], t, doubleSided);
    } else {
        const double k = ccullserver::contributionOf(r.sphere[p].centre, r.sphere[p].radius,
                                                     modelView, projection, viewport);
        r.contribution[p] = k;
        c = ccullserver::contributionClassOf(k, t, doubleSided);
        if (missedLastFrame)
            bits |= R::kVisible;
        r.lastFrame[p] = frameNumber;
    }
    // count_ rises with every counted call, so only the first thousand counted instances are
    // forced to class 3. contributeAll passes false and never touches the count.
    if (counted) {
        if (count_ < 1000 && firstThousandFull)
            c = 3;
        ++count_;
    }
    r.contributionClass[p] = static_cast<std::uint8_t>(c);
}

void PickupChain::contributeAll(double t) {
    R& r = scene_.cull;
    const std::uint8_t* flags = scene_.tree.flags();
    const auto slotBit = static_cast<std::uint16_t>(1u << currentViewportSlot());
    const auto n = static_cast<std::uint32_t>(scene_.orderCount);
    for (std::uint32_t p = 1; p < n; ++p) {
        const std::uint16_t node = r.node[p];
        // An instance with no node is never in the tree.
        const bool inTree = node != R::kNoNode && (flags[node] & 3) != 0;
        std::uint8_t bits = r.bits[p];
        contribute(p, inTree, bits, slotBit, t, false);
        r.bits[p] = bits;
    }
}

int PickupChain::walk() {
    R& r = scene_.cull;
    const std::uint8_t* flags = scene_.tree.flags();
    const auto slotBit = static_cast<std::uint16_t>(1u << currentViewportSlot());
    const auto n = static_cast<std::uint32_t>(scene_.orderCount);
    std::uint32_t p = 1;
    for (; p < n; ++p) {
        // The break comes before the body, so position p - 1 is the last one processed and p - 1
        // is the answer. For example, with class 1 set at position 2, the loop stops at p = 3 and
        // returns 2.
        if (p > 1 && r.contributionClass[p - 1] == 1)
            break;
        const std::uint16_t node = r.node[p];
        const std::uint8_t flag = node != R::kNoNode ? flags[node] : 0;
        const bool inTree = (flag & 3) != 0;
        std::uint8_t bits = r.bits[p];

        if (frustum) {
            // A node that holds the box and lies wholly inside or outside
            // the frustum answers for it; only the boxes of partly inside
            // nodes are tested. The tree was classified against this very
            // frustum unless everything is drawn.
            int c = flag & 3;
            // The node's class is reused only when the instance is held by a node that is wholly
            // inside or wholly outside.
            if (allOff || !(bits & R::kHeld) || c == kPartlyInside) {
                const R::BoxF& b = r.box[p];
                const double mn[3] = {b.min[0], b.min[1], b.min[2]};
                const double mx[3] = {b.max[0], b.max[1], b.max[2]};
                c = frustum->classify(mn, mx);
            }
            bits = c != kOutside ? (bits | R::kVisible) : (bits & ~R::kVisible);
        }

        const bool shown = (r.shown[p] & slotBit) != 0;
        const bool enabled = (bits & R::kEnabled) != 0;
        // Anything not drawable is classed 3 so it never ends the walk, and it is re-marked
        // visible when it was skipped in the last frame.
        if (!inTree || !(bits & R::kVisible) || !shown || !enabled || allOff) {
            r.contributionClass[p] = 3;
            if (inTree && r.lastFrame[p] != frameNumber - 1)
                bits |= R::kVisible;
        } else {
            contribute(p, inTree, bits, slotBit, threshold, true);
        }
        const bool visible = (bits & R::kVisible) != 0;

        // Levels are stored per slot; allOff and selected instances get the finest level.
        if (lodOn && shown && inTree && visible && enabled && r.contributionClass[p] == 3) {
            if (allOff || (bits & R::kSelected)) {
                r.level[r.slot[p]] = 1;
            } else {
                ElementInstance& instance = *scene_.renderOrder[p];
                bool coarse = false;
                r.level[r.slot[p]] = static_cast<std::uint8_t>(
                    mrmserver::resolutionLevelOf(r.contribution[p], cubeThreshold, coarse));
                const std::uint32_t word = instance.styleWord();
                instance.setStyleWord(coarse ? (word | mrmserver::kStyleMask)
                                             : (word & ~mrmserver::kStyleMask));
            }
        }

        if (occlusion) {
            occserver::OcclusionCullingCmd::Candidate c;
            c.node = node != R::kNoNode ? scene_.tree.node(node) : nullptr;
            c.shown = shown;
            c.visible = visible;
            c.contribution = r.contribution[p];
            c.doubleSided = (r.doubleSided[p] & slotBit) != 0;
            c.corners = &r.corners[r.slot[p]];
            c.occluderRetry = &r.occluderRetry[r.slot[p]];
            // kUnchanged keeps the kOccluded bit from an earlier frame.
            switch (occlusion->test(*scene_.renderOrder[p], c)) {
                case occserver::OcclusionCullingCmd::kHidden:
                    bits |= R::kOccluded;
                    break;
                case occserver::OcclusionCullingCmd::kVisible:
                    bits &= static_cast<std::uint8_t>(~R::kOccluded);
                    break;
                default:
                    break;
            }
        }

        // With allOff every walked instance is submitted; with skipOccluded false, occluded ones
        // are submitted too.
        if (allOff || (shown && inTree && visible && !((bits & R::kOccluded) && skipOccluded)))
            renderer_.submit(scene_.renderOrder[p]);
        r.bits[p] = bits;
    }
    return static_cast<int>(p - 1);
}

void PickupChain::forEachShown(const std::function<void(ElementInstance&)>& f) const {
    const R& r = scene_.cull;
    const std::uint8_t* flags = scene_.tree.flags();
    const auto slotBit = static_cast<std::uint16_t>(1u << currentViewportSlot());
    const auto n = static_cast<std::uint32_t>(scene_.orderCount);
    for (std::uint32_t p = 1; p < n; ++p) {
        // Stops where the last walk stopped, because it reads the classes that walk wrote.
        if (p > 1 && r.contributionClass[p - 1] == 1)
            break;
        const std::uint16_t node = r.node[p];
        if ((r.shown[p] & slotBit) && node != R::kNoNode && (flags[node] & 3) != 0 &&
            (r.bits[p] & R::kVisible))
            f(*scene_.renderOrder[p]);
    }
}

}  // namespace vrxkernel
