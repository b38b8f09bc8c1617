/*
 * Picks up one frame and decides when picking up is needed. deriveSwitches merges the console
 * variables with the document settings. pickup classifies the spatial tree against the frustum and
 * keeps the render order matched to the eye's cell. It then configures a PickupChain and walks it,
 * filling the renderer's queues. resortByContribution reorders scene_.renderOrder by descending
 * contribution and hands the scene the permutation. DrawModelState decides on each draw whether to
 * pick up, render or both, and keeps the matrices of the last state-0/1 pickup.
 */
#include "engine/culling/render_pickup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/console.h"
#include "engine/culling/commands.h"
#include "engine/culling/occlusion_culling.h"
#include "rendering/renderer.h"

namespace vrxkernel {

DerivedSwitches deriveSwitches(const PickupSettings& settings) {
    DerivedSwitches s;
    // A console value of 0 forces allOff regardless of the settings; otherwise only
    // optimisationsOff == 1 turns it on.
    s.allOff = optimVariable().value() == 0 ? true : settings.optimisationsOff == 1;
    // A console value of 0 disables occlusion; otherwise the document's occlusion value passes
    // through unchanged.
    s.occlusionValue = occVariable().value() == 0 ? 0 : settings.occlusion;
    s.lodOn = lodVariable().value() != 0;
    return s;
}

namespace {

// The eye in world coordinates: the model-view inverted as a rotation plus
// a translation.
std::array<float, 3> eyePoint(const double modelView[16]) {
    float m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(modelView[i]);
    std::array<float, 3> eye{};
    // Eye component j is minus the dot product of the translation row with rotation row j.
    // Example: identity rotation with translation (0, 0, -5) gives eye (0, 0, 5). This holds only
    // while the upper 3x3 is a pure rotation.
    for (int j = 0; j < 3; ++j)
        eye[static_cast<std::size_t>(j)] =
            -(m[12] * m[j * 4] + m[13] * m[j * 4 + 1] + m[14] * m[j * 4 + 2]);
    return eye;
}

}  // namespace

void RenderPickup::pickup(int displayMode, const double modelView[16], const double projection[16],
                          const int viewport[4], const PickupSettings& settings, int drawState) {
    switches = deriveSwitches(settings);
    const bool allOff = switches.allOff;

    BoundingVolume<double> frustum;
    const auto& f = settings.frustumParameters;
    // Built every frame, but handed to the chain only under the condition checked further down.
    frustum.build(settings.perspective, f[0], f[1], f[2], f[3], f[4], f[5], modelView);

    bool rootPartial = false;
    if (allOff) {
        scene_.tree.markAllInside();
    } else {
        // The classify result is kept for this frame and, through previousRootPartial, for the
        // next.
        rootPartial = scene_.tree.classify(frustum);
    }

    PickupChain chain(scene_, renderer_);
    chain.frameNumber = frameNumber;
    chain.modelView = modelView;
    chain.projection = projection;
    chain.viewport = viewport;
    chain.allOff = allOff;

    // Example: 0.5 becomes 1 and 250 becomes 100. The contribution pass uses this clamped value,
    // not the dynamic one.
    const double threshold = std::clamp(settings.threshold, 1.0, 100.0);
    const std::array<float, 3> eye = eyePoint(modelView);
    Tree::Node* cell = nullptr;
    const double eyeDistance =
        std::sqrt(double(eye[0]) * eye[0] + double(eye[1]) * eye[1] + double(eye[2]) * eye[2]);
    // An eye exactly at the origin skips the cell lookup and is treated as outside the model.
    if (eyeDistance != 0)
        cell = scene_.tree.eyeCell(eye.data());
    if (!cell) {
        // Outside the model the order by radius serves best.
        if (eyeCell) {
            // The order is rebuilt only on the step from inside to outside; staying outside keeps
            // the current order.
            scene_.reorderByRadius();
            eyeCell = nullptr;
        }
    } else if (cell != eyeCell) {
        // Runs only when the eye enters a different cell; staying in the same cell keeps the order
        // and skips this cost.
        chain.contributeAll(threshold);
        resortByContribution();
        eyeCell = cell;
    }

    double t = threshold;
    // Example: threshold 5 gives 2 * (5 + 10) = 30, and 100 gives 220, so t can exceed the
    // slider's range.
    if (settings.dynamicThreshold != 0 && (drawState == 0 || drawState == 1))
        t = 2 * (t + 10);

    // Cleared before the walk, so the queues hold only this frame's instances.
    renderer_.clearQueues();

    // Lives on the stack, so chain.occlusion points to it only for the duration of walk().
    occserver::OcclusionCullingCmd occlusion(modelView, projection, settings.perspective, allOff);
    chain.threshold = t;
    chain.firstThousandFull = cell != nullptr;
    chain.lodOn = switches.lodOn;
    chain.cubeThreshold = mrmserver::cubeThresholdOf(displayMode, t);
    // Value 1 skips occluded instances; value 2 attaches the command without skipping; display
    // mode 3 never gets it.
    chain.skipOccluded = switches.occlusionValue == 1;
    if (switches.occlusionValue != 0 && displayMode != 3)
        chain.occlusion = &occlusion;
    // The frustum test is applied when the root was partly inside this frame or the previous one,
    // or in draw states 0 and 2.
    if (rootPartial || previousRootPartial || drawState == 0 || drawState == 2)
        chain.frustum = &frustum;

    walked = chain.walk();

    // Incremented after the walk, so the chain sees this frame's number throughout.
    frameNumber += 1;
    hiddenByNodeCount = occlusion.hiddenByKnownNode;
    previousRootPartial = rootPartial ? 1 : 0;
}

void RenderPickup::resortByContribution() {
    // Largest contribution first; equal ones keep their order, so the order
    // depends on the contributions alone. A stable radix sort on the bits of
    // the doubles, flipped so that larger values come first, with 16-bit
    // digits; a digit all keys share costs no pass.
    const CullingRecords& r = scene_.cull;
    const auto n = static_cast<std::uint32_t>(scene_.orderCount);
    // Slot 0 is left out of the sort and stays in place; positions 1..n-1 become keys 0..m-1.
    const std::size_t m = n - 1;
    sortKeys_.resize(m);
    scratchKeys_.resize(m);
    for (std::uint32_t p = 1; p < n; ++p) {
        std::uint64_t bits;
        std::memcpy(&bits, &r.contribution[p], sizeof bits);
        // The map of doubles to unsigned integers that keeps their order,
        // inverted.
        const std::uint64_t ascending = (bits >> 63) ? ~bits : (bits | (std::uint64_t{1} << 63));
        sortKeys_[p - 1] = {~ascending, p};
    }
    histogram_.resize(std::size_t{1} << 16);
    // Least significant digit first; because each pass is stable, the order from lower digits
    // survives the higher ones.
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(histogram_.begin(), histogram_.end(), 0u);
        for (const auto& k : sortKeys_)
            ++histogram_[(k.first >> shift) & 0xFFFF];
        // The m == 0 check stops the first key from being read when the range is empty.
        if (m == 0 || histogram_[(sortKeys_[0].first >> shift) & 0xFFFF] == m)
            continue;
        // Converts the counts to starting offsets; counts 2, 0, 3 become 0, 2, 2.
        std::uint32_t sum = 0;
        for (auto& h : histogram_) {
            const std::uint32_t c = h;
            h = sum;
            sum += c;
        }
        for (const auto& k : sortKeys_)
            scratchKeys_[histogram_[(k.first >> shift) & 0xFFFF]++] = k;
        // The swap leaves the latest pass in sortKeys_, however many passes were skipped.
        sortKeys_.swap(scratchKeys_);
    }
    permutation_.resize(n);
    permutation_[0] = 0;
    scene_.scratchOrder.resize(n);
    scene_.scratchOrder[0] = nullptr;
    for (std::uint32_t p = 1; p < n; ++p) {
        // permutation_[p] is the old position of the entry now at p.
        permutation_[p] = sortKeys_[p - 1].second;
        scene_.scratchOrder[p] = scene_.renderOrder[permutation_[p]];
    }
    scene_.renderOrder.swap(scene_.scratchOrder);
    // The scene receives the mapping from new positions to old ones after renderOrder has been
    // swapped.
    scene_.orderPermuted(permutation_);
}

void RenderPickup::copyStatistics() {
    batchCount = renderer_.batchCount;
    triangleCount = renderer_.triangleCount;
}

// Two NaNs with identical bits compare equal here, although == would say they differ.
bool DrawModelState::sameWords(const std::array<double, 16>& a, const std::array<double, 16>& b) {
    // Bit patterns, not values: -0 and NaN count as changes.
    return std::memcmp(a.data(), b.data(), sizeof(double) * 16) == 0;
}

void DrawModelState::draw(const Matrices& current, const Action& pickup, const Action& render) {
    switch (drawState) {
        case 0:
            pickup(current);
            cached = current;
            drawState = 1;
            break;
        case 1:
            // The render uses the matrices of the previous pickup; a pickup triggered here only
            // affects later draws.
            render(cached);
            if (!sameWords(current.modelView, cached.modelView) ||
                !sameWords(current.projection, cached.projection)) {
                pickup(current);
                cached = current;
            }
            break;
        case 2:
            // The end of a motion draws the scene as it is now: visibility,
            // selection or the camera may have changed since the last pickup.
            pickup(current);
            render(current);
            drawState = 3;
            break;
        // Covers state 3 and any value outside 0..2.
        default:
            pickup(current);
            render(current);
            break;
    }
}

void DrawModelState::drawFresh(const Matrices& current, const Action& pickup,
                               const Action& render) {
    drawState = 0;
    draw(current, pickup, render);
    drawState = 1;
}

void DrawModelState::beginDynamicDraw(bool dynamicThreshold, const std::array<int, 4>& viewport,
                                      const Action& pickup) {
    // Set even without the dynamic threshold, so the next draw picks up and renders with the
    // current matrices.
    drawState = 2;
    if (!dynamicThreshold)
        return;
    Matrices m = cached;
    m.viewport = viewport;
    // Keeps the cached model-view and projection and changes only the viewport.
    pickup(m);
}

}  // namespace vrxkernel
