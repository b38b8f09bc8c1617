#pragma once
// Projection of boxes and occluder triangles into the 256 x 256 depth buffer.

#include <array>
#include <cstdint>

#include "engine/occlusion/hz_buffer.h"

namespace occserver {

using Vec3f = std::array<float, 3>;

// A plane with a point on it; the far side is where normal·(p - point) > 0.
struct GuardPlane {
    Vec3f normal{};
    Vec3f point{};
    int cornerIndex = 0;
};

// The triangles that stand for a part in the buffer: shared positions, three
// 16-bit indices and one unit normal per triangle, and room for the
// positions once transformed.
struct OccluderMesh {
    const float* positions = nullptr;
    std::uint32_t positionCount = 0;
    const std::uint16_t* indices = nullptr;
    const float* normals = nullptr;
    std::uint32_t triangleCount = 0;
    float* scratch = nullptr;  // positionCount * 3 floats
};

class RasterContext {
public:
    // modelView and projection are row-vector matrices (translation in
    // 12-14); the projection follows glFrustum / glOrtho.
    RasterContext(const double modelView[16], const float projection[16], bool perspective);

    // The model matrix of the instance being rasterised; recomputes the eye
    // and the guard plane in its space.
    void setModelMatrix(const float model[16]);

    // World point to window x, y (0..viewport) and depth (depth range).
    std::array<double, 3> projectWorld(const Vec3f& p) const;
    // Model point (under the model matrix) to window x, y and depth.
    std::array<double, 3> projectModel(const Vec3f& p) const;

    // The box's eight world corners to a rectangle; false when a corner comes
    // nearer to the eye than the guard plane (perspective only).
    bool boxToRectangle(const std::array<Vec3f, 8>& corners, Rectangle& r) const;

    // Rasterises the mesh; false when this frame's budget is used up.
    bool rasterise(const OccluderMesh& mesh, bool backFaceCulling, HZBuffer& buffer);

    double nearDistance() const { return near_; }
    const GuardPlane& worldGuard() const { return worldGuard_; }
    const GuardPlane& modelGuard() const { return modelGuard_; }
    const Vec3f& modelEye() const { return modelEye_; }
    void setViewport(float x, float y, float width, float height) {
        viewport_ = {x, y, width, height};
    }
    void setDepthRange(double nearDepth, double farDepth) {
        depthNear_ = nearDepth;
        depthFar_ = farDepth;
    }

private:
    std::array<double, 3> project(const float m[16], const Vec3f& p) const;
    void scanTriangle(const std::array<double, 3> v[3], HZBuffer& buffer);

    float model_[16];
    float view_[16];
    float projection_[16];
    double modelView_[16];
    float viewProjection_[16];
    float modelViewProjection_[16];
    std::array<float, 4> viewport_{0, 0, 255, 255};
    double depthNear_ = 0;
    double depthFar_ = 2147483648.0;
    bool perspective_;
    double near_ = 0;
    Vec3f worldEye_{};
    Vec3f worldDirection_{};
    Vec3f modelEye_{};
    Vec3f modelDirection_{};
    GuardPlane worldGuard_;
    GuardPlane modelGuard_;
};

}  // namespace occserver
