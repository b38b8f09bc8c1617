#pragma once
// Occlusion culling in the pickup chain: tests each instance (and, once per
// frame, its deep tree node) against the process's depth buffer, and
// rasterises large visible instances into it so they hide later ones.

#include "engine/occlusion/raster_context.h"
#include "engine/scene.h"

namespace occserver {

// Node flag bits next to the frustum classification.
inline constexpr std::uint8_t kNodeTested = 4;
inline constexpr std::uint8_t kNodeHidden = 8;
// Nodes shallower than this hold too much to be worth a test of their own.
inline constexpr unsigned kNodeTestDepth = 8;
// Frames an instance refused for lack of budget waits before it may occlude again.
inline constexpr int kOccluderRetryFrames = 5;

class OcclusionCullingCmd {
public:
    enum Result { kUnchanged, kVisible, kHidden };
    // Clears the buffer and its counters: a frame starts with nothing hidden.
    OcclusionCullingCmd(const double modelView[16], const double projection[16], bool perspective,
                        bool allOff, HZBuffer& buffer = HZBuffer::instance());
    // What the pickup knows of an instance.
    struct Candidate {
        vrxkernel::Tree::Node* node = nullptr;
        bool shown = false;
        bool visible = false;
        double contribution = 0;
        bool doubleSided = false;
        // The world corners of its oriented box.
        const std::array<Vec3f, 8>* corners = nullptr;
        // Frames it still waits, after a refusal, before it may occlude again.
        std::uint8_t* occluderRetry = nullptr;
    };
    // Whether the candidate is hidden this frame; kUnchanged leaves it as the
    // last test found it (not shown, not visible, outside). The instance
    // itself is read only when it is rasterised as an occluder.
    Result test(vrxkernel::ElementInstance& instance, const Candidate& c);

    // True when the node, entirely inside the frustum, is hidden; tests each
    // node at most once per frame and records the answer in its flag.
    bool nodeHidden(vrxkernel::Tree::Node& node);

    RasterContext context;
    std::uint8_t allOff;
    double occluderThreshold = 10.0 * 255;
    int hiddenByKnownNode = 0;
    int hiddenByNodeTest = 0;

private:
    static const float* floats(const double m[16], float out[16]);
    HZBuffer& buffer_;
    float projection_[16];
};

}  // namespace occserver
