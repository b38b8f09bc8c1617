/*
 * Tests instances against the process's hierarchical depth buffer and rasterises large opaque ones
 * into it. Each instance is tested in order: a node already found hidden, then its deep node's own
 * box, then the instance's box widened by one cell. A visible instance may then become an
 * occluder. An occluder refused by rasterise waits kOccluderRetryFrames visible tests before it
 * tries again. The constructor clears the buffer, so only occluders added during this command's
 * use hide anything.
 */
#include "engine/culling/occlusion_culling.h"

#include <algorithm>

namespace occserver {

using vrxkernel::ElementInstance;

// Returns out so the converted projection can be passed inline from the constructor's initialiser
// list.
const float* OcclusionCullingCmd::floats(const double m[16], float out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m[i]);
    return out;
}

OcclusionCullingCmd::OcclusionCullingCmd(const double modelView[16], const double projection[16],
                                         bool perspective, bool allOff, HZBuffer& buffer)
    : context(modelView, floats(projection, projection_), perspective),
      allOff(allOff ? 1 : 0),
      buffer_(buffer) {
    buffer_.clear();
    buffer_.pixelsWritten = 0;
    buffer_.trianglesRasterised = 0;
}

namespace {

std::array<Vec3f, 8> toFloats(const std::array<vrxkernel::Vec3, 8>& corners) {
    std::array<Vec3f, 8> out;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            out[i][k] = static_cast<float>(corners[i][k]);
    return out;
}

// Occluders are scan-converted from truncated vertices with inclusive spans,
// so they can cover up to one cell more than they really do on every side.
// Testing one cell beyond the box keeps a box that peeks out by less than
// a cell from being hidden.
bool hiddenWithMargin(const HZBuffer& buffer, Rectangle r) {
    // Widened by one cell and clamped to the raster's edges.
    r.x0 = std::max(r.x0 - 1, 0);
    r.y0 = std::max(r.y0 - 1, 0);
    r.x1 = std::min(r.x1 + 1, kRasterSize - 1);
    r.y1 = std::min(r.y1 + 1, kRasterSize - 1);
    return !buffer.query(r);
}

}  // namespace

bool OcclusionCullingCmd::nodeHidden(vrxkernel::Tree::Node& node) {
    std::uint8_t& flag = *node.flag;
    // Only nodes wholly inside the frustum are tested, and a tested node is not tested again while
    // its kNodeTested bit stays set.
    if ((flag & kNodeTested) || (flag & 3) != vrxkernel::kInside)
        return false;
    std::array<vrxkernel::Vec3, 8> corners;
    for (int i = 0; i < 8; ++i)
        corners[static_cast<std::size_t>(i)] = node.corner(i);
    Rectangle r;
    if (!context.boxToRectangle(toFloats(corners), r))
        return false;
    const bool hidden = hiddenWithMargin(buffer_, r);
    if (hidden)
        flag |= kNodeHidden;
    flag |= kNodeTested;
    return hidden;
}

OcclusionCullingCmd::Result OcclusionCullingCmd::test(ElementInstance& instance,
                                                      const Candidate& c) {
    if (allOff)
        return kVisible;
    vrxkernel::Tree::Node* node = c.node;
    // A missing node gives flag 0, so the return below fires before node is dereferenced.
    const std::uint8_t flag = node && node->flag ? *node->flag : 0;
    if ((flag & kNodeTested) && (flag & kNodeHidden)) {
        ++hiddenByKnownNode;
        return kHidden;
    }
    if (!c.shown || (flag & 3) == 0 || !c.visible)
        return kUnchanged;

    if (node->depth >= kNodeTestDepth && nodeHidden(*node)) {
        ++hiddenByNodeTest;
        return kHidden;
    }
    Rectangle r;
    if (context.boxToRectangle(*c.corners, r) && hiddenWithMargin(buffer_, r))
        return kHidden;
    std::uint8_t& retry = *c.occluderRetry;
    // Counts down once each time a shown, visible instance gets this far.
    if (retry > 0)
        --retry;

    // Only opaque instances above the threshold and not waiting may occlude.
    if (c.contribution < occluderThreshold || retry != 0 || instance.transparent)
        return kVisible;
    OccluderMesh mesh;
    if (instance.element && instance.element->hasTessellation()) {
        auto& coarse = instance.element->tessellation().coarseMesh;
        if (!coarse.empty()) {
            coarse.scratch.resize(static_cast<std::size_t>(coarse.positionCount) * 3);
            mesh = {coarse.positions.data(), coarse.positionCount, coarse.indices.data(),
                    coarse.normals.data(),   coarse.triangleCount, coarse.scratch.data()};
        }
    }
    context.setModelMatrix(instance.worldMatrixFloat.data());
    // Back faces are culled only for single-sided instances; a refusal starts the wait.
    if (!context.rasterise(mesh, !c.doubleSided, buffer_))
        retry = kOccluderRetryFrames;
    return kVisible;
}

}  // namespace occserver
