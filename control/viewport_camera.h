#pragma once
// A viewport's camera: the projection and view transforms each frame sets,
// the target orientations of the standard, home and first-person reset views,
// the animation that turns every visible viewport towards such a view, and
// the bodies of the IHV_ViewPort operations that need nothing but the
// viewport and the projection mode. No device and no control: the control
// hands the results to its device and its engine.
//
// Matrices are 16 floats (or doubles) in row-vector order, translation in
// elements 12-14, as the viewport record keeps them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/viewport.h"
#include "platform/com/hresult.h"
#include "platform/gfx/types.h"

namespace Nimbrel {

using korvala::platform::HRESULT;

// Control-wide projection mode.
enum ProjectionMode : int32_t {
    kProjectionPerspective = 0,
    kProjectionOrthogonal = 1,
    kProjectionFlyThrough = 2,
    kProjectionWalkThrough = 3,
};

inline bool isFirstPersonMode(int32_t mode) {
    return mode == kProjectionFlyThrough || mode == kProjectionWalkThrough;
}

// Control-wide view settings: the size S and centre of the loaded scene and
// the viewport name last applied.
struct ViewSettings {
    float sceneSize = 1.0f;
    float sceneCentre[3] = {0, 0, 0};
    std::string viewportName;
};

// The control's first-person motion: a speed and three turn rates (radians
// per frame), driven by the mouse while a button is held.
struct FirstPersonMotion {
    float speed = 0;
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
};

// ---------------------------------------------------------------------------
// Matrix helpers (doubles, row-vector order).
namespace cameramath {

using Mat4 = std::array<double, 16>;

Mat4 identity();
Mat4 fromFloats(const float m[16]);
void toFloats(const Mat4& m, float out[16]);
// a * b: a applied first, then b.
Mat4 multiply(const Mat4& a, const Mat4& b);
Mat4 translation(double x, double y, double z);
// Right-handed rotation by angle (radians) about axis, which need not be
// unit length; identity for a zero axis.
Mat4 rotation(double x, double y, double z, double angle);
// General inverse; identity when m is singular.
Mat4 inverse(const Mat4& m);
// Makes the upper 3 x 3 a proper rotation again (rows, Gram-Schmidt).
void orthonormalise(Mat4& m);

struct EulerAngles {
    double x, y, z;
};
// The three angles of a rotation matrix (16 floats in storage order).
EulerAngles decompose(const Mat4& m);

}  // namespace cameramath

// ---------------------------------------------------------------------------
// Projection.

struct AspectFactors {
    double fx = 1, fy = 1;
};
// (W / H, 1) when the viewport is wider than high, else (1, H / W); the
// halving of perspective mode is left to the caller.
AspectFactors aspectFactors(int32_t width, int32_t height);

struct ViewportProjection {
    korvala::platform::gfx::Matrix matrix{};
    // left, right, bottom, top, near, far: the culling frustum for the engine.
    std::array<float, 6> frustum{};
    int32_t kind = 1;  // 1 perspective, 0 orthogonal
    AspectFactors factors;
};

korvala::platform::gfx::Matrix perspectiveOffCenter(double l, double r, double b, double t,
                                                    double n, double f);
korvala::platform::gfx::Matrix orthogonalOffCenter(double l, double r, double b, double t, double n,
                                                   double f);

// Projection of the orbit modes (0 perspective, 1 orthogonal) for the
// viewport's current rectangle.
ViewportProjection orbitProjection(const CViewport& viewport, float sceneSize, int32_t mode);
// Projection of the first-person modes (2, 3).
ViewportProjection firstPersonProjection(const CViewport& viewport, const ViewSettings& settings);
// The one for the mode.
ViewportProjection viewportProjection(const CViewport& viewport, const ViewSettings& settings,
                                      int32_t mode);

// The view transform a frame sets. Orbit modes: translation by the negated
// pivot, the model-view matrix, then the camera offsets (pan x, pan y,
// dolly z). First-person modes: the model-view matrix as it stands, since it
// places the eye itself.
korvala::platform::gfx::Matrix viewTransform(const CViewport& viewport, int32_t mode);

// The eye in model coordinates: the translation of the inverted model-view matrix.
std::array<double, 3> cameraPosition(const CViewport& viewport);

// A model point through a view and projection (row-vector floats) into the
// rectangle r: window x from its left, y upwards from its bottom, and depth
// 0..1. None for an empty rectangle or a point that does not project.
std::optional<std::array<double, 3>> projectToWindow(const float view[16],
                                                     const float projection[16],
                                                     const ViewportRect& r, double x, double y,
                                                     double z);
// The same through the camera of the viewport's last frame.
std::optional<std::array<double, 3>> projectThroughLastFrame(const CViewport& viewport, double x,
                                                             double y, double z);

// ---------------------------------------------------------------------------
// Orientations and their animation.

struct Quaternion {
    double w = 1, x = 0, y = 0, z = 0;
};

// The rotation in the upper 3 x 3 of m (row-vector storage, so the rotation
// read is its transpose) by the trace method, normalised.
Quaternion quaternionFromMatrix(const float m[16]);
// Writes the rotation of q into the upper 3 x 3 of m (transposed into
// row-vector storage); the rest of m is left as it is.
void quaternionToMatrix(const Quaternion& q, float m[16]);
Quaternion slerp(const Quaternion& q0, const Quaternion& q1, double t);

struct OrientationAngles {
    double a = 0;  // about (1, 0, 0), first
    double b = 0;  // then about (0, 0, 1)
};
// Beside the six of the table: the isometric corner view between front,
// right and top.
inline constexpr int32_t kIsometricView = 6;
// The literal angles of standard view 0-5, the isometric angles for 6;
// nullopt for other types.
std::optional<OrientationAngles> standardViewAngles(int32_t type);
inline constexpr OrientationAngles kHomeViewAngles{-0.959134762, -0.785};
inline constexpr OrientationAngles kWalkResetAngles{-1.57, -0.785};
inline constexpr OrientationAngles kFlyResetAngles{-0.959134762, -0.785};

// Identity, rotated by a about x, then by b about z.
cameramath::Mat4 targetOrientation(OrientationAngles angles);

// Turns viewports towards a target orientation, translation and zoom in n
// steps. Step 1 records every visible viewport's start; every step k writes
// the interpolation at t = k / n; step n then sets the fixed axis (0, 0, -1).
class CSlerpToOrientation {
public:
    CSlerpToOrientation(const cameramath::Mat4& target, double targetZoom = 1.0);

    // activate, when given, is called for each viewport just before the
    // step changes it (the control names it as the pending view there).
    void step(const std::vector<CViewport*>& viewports, int n, int k,
              const std::function<void(CViewport&)>& activate = {});

    Quaternion targetRotation;
    float targetTranslation[3] = {0, 0, 0};
    double targetZoom = 1.0;

private:
    struct Start {
        Quaternion rotation;
        float translation[3];
        double zoom;
    };
    std::map<const CViewport*, Start> starts_;
};

// The common part of setStandardView, resetToHomeView and
// resetNavigationView for the viewports of a control: clears the increments,
// puts the pivot on the scene centre and the camera 10 S away; in the
// first-person modes also stops the motion. In walk-through mode the target
// goes into every visible viewport's walk matrix at once and the answer is
// null; otherwise the answer is the animation the control runs on timer 3.
std::unique_ptr<CSlerpToOrientation> beginViewChange(const std::vector<CViewport*>& viewports,
                                                     const ViewSettings& settings, int32_t mode,
                                                     OrientationAngles angles,
                                                     FirstPersonMotion* motion);

// The walk-through view: the walk matrix followed by the walk pitch.
void walkView(const CViewport& viewport, float out[16]);

// ---------------------------------------------------------------------------
// Fixed axis (turntable).

// The rotation that brings the fixed axis onto (0, 1, 0).
cameramath::Mat4 fixedAxisReference(const float axis[3]);
// Sets the two fixed-axis angles from the view matrix and the fixed axis.
void deriveFixedAxisAngles(CViewport& viewport);

// ---------------------------------------------------------------------------
// IHV_ViewPort operation bodies. They change nothing when they fail. Orbit
// only: E_FAIL in projection mode 2; fly only: E_FAIL outside it.

HRESULT rotateAboutAxis(CViewport& viewport, int32_t mode, double x, double y, double z,
                        double angle);
HRESULT setFixedAxis(CViewport& viewport, double x, double y, double z);
HRESULT flyRotate(CViewport& viewport, int32_t mode, double x, double y, double z);
HRESULT flySetPosition(CViewport& viewport, int32_t mode, double x, double y, double z);
HRESULT flyGetPosition(const CViewport& viewport, int32_t mode, double* x, double* y, double* z);
HRESULT setPivot(CViewport& viewport, double x, double y, double z);
HRESULT setZoom(CViewport& viewport, int32_t mode, double zoom);
HRESULT getZoom(const CViewport& viewport, int32_t mode, double* zoom);
HRESULT setOffsets(CViewport& viewport, int32_t mode, double panX, double panY, double dollyZ);
HRESULT getOffsets(const CViewport& viewport, int32_t mode, double* panX, double* panY,
                   double* dollyZ);
// 16 doubles (128 bytes) to or from the caller's buffer.
HRESULT getModelViewMatrix(const CViewport& viewport, double* matrix);
HRESULT setModelViewMatrix(CViewport& viewport, const double* matrix);

}  // namespace Nimbrel
