/*
 * Computes each viewport's projection and view transforms, the eye position and the window
 * position of model points, the animation towards a target orientation, and the IHV_ViewPort
 * operation bodies, all from the CViewport record alone. The cameramath helpers work in doubles,
 * and modelView is stored back as 16 floats in row-vector order with the translation in elements
 * 12-14. A view change runs in a fixed order. beginViewChange resets the navigation state, pivot
 * and dolly and builds the target. In walk-through mode it writes the result at once; otherwise it
 * returns a CSlerpToOrientation, and step is then called with k running from 1 to n. Each
 * operation checks the mode and its arguments and returns an HRESULT before it writes to the
 * viewport.
 */
#include "control/viewport_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/com/error_info.h"
#include "platform/log.h"
#include "platform/math/glu.h"

namespace Nimbrel {

using korvala::platform::E_FAIL;
using korvala::platform::E_INVALIDARG;
using korvala::platform::E_POINTER;
using korvala::platform::reportError;
using korvala::platform::S_OK;
using korvala::platform::gfx::Matrix;
using namespace cameramath;

namespace cameramath {

Mat4 identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Mat4 fromFloats(const float m[16]) {
    Mat4 out;
    for (int i = 0; i < 16; ++i)
        out[i] = m[i];
    return out;
}

void toFloats(const Mat4& m, float out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m[i]);
}

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out;
    korvala::platform::math::multiplyMatrices(a.data(), b.data(), out.data());
    return out;
}

// A row vector (x, y, z, 1) times this matrix picks up the offset from elements 12-14, so
// translation(1, 2, 3) moves the origin to (1, 2, 3).
Mat4 translation(double x, double y, double z) {
    Mat4 m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Mat4 rotation(double x, double y, double z, double angle) {
    const double length = std::sqrt(x * x + y * y + z * z);
    // The negated test also rejects a NaN length, so a zero or NaN axis gives identity instead of
    // dividing by zero.
    if (!(length > 0))
        return identity();
    const double u[3] = {x / length, y / length, z / length};
    const double c = std::cos(angle), s = std::sin(angle);
    Mat4 m = identity();
    // Row-vector form of the right-handed rotation: v' = v * m.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
    }
    // The skew terms. For axis (0, 0, 1) and 90 degrees, m[1] = 1 and m[4] = -1, so (1, 0, 0) * m
    // = (0, 1, 0): x turns onto y, as a right-handed turn about z should.
    m[1] += s * u[2];
    m[2] -= s * u[1];
    m[4] -= s * u[2];
    m[6] += s * u[0];
    m[8] += s * u[1];
    m[9] -= s * u[0];
    return m;
}

Mat4 inverse(const Mat4& m) {
    Mat4 out;
    // A singular input yields identity rather than an unset result; cameraPosition then reports
    // the origin.
    if (!korvala::platform::math::invertMatrix(m.data(), out.data()))
        return identity();
    return out;
}

// Works on the rows of the upper 3 x 3 only; the translation and column 3 are left as they are. A
// zero-length row is not normalised.
void orthonormalise(Mat4& m) {
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i * 4 + j];
    }
    auto normalise = [](double v[3]) {
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length > 0) {
            for (int k = 0; k < 3; ++k)
                v[k] /= length;
        }
    };
    normalise(r[0]);
    const double d = r[1][0] * r[0][0] + r[1][1] * r[0][1] + r[1][2] * r[0][2];
    for (int k = 0; k < 3; ++k)
        r[1][k] -= d * r[0][k];
    normalise(r[1]);
    // Row 2 is rebuilt as row0 x row1 rather than corrected, so the result is right-handed
    // whatever the old third row held: rows (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    r[2][0] = r[0][1] * r[1][2] - r[0][2] * r[1][1];
    r[2][1] = r[0][2] * r[1][0] - r[0][0] * r[1][2];
    r[2][2] = r[0][0] * r[1][1] - r[0][1] * r[1][0];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = r[i][j];
    }
}

EulerAngles decompose(const Mat4& m) {
    // Drift can push m[8], the sine of the y angle, to 1 or past it, where asin would give NaN.
    // These two branches fix y at plus or minus pi/2, fold the remaining turn into x and set z to
    // 0.
    if (m[8] >= 1)
        return {std::atan2(m[1], m[5]), std::numbers::pi / 2, 0};
    if (m[8] <= -1)
        return {-std::atan2(m[1], m[5]), -std::numbers::pi / 2, 0};
    return {std::atan2(-m[9], m[10]), std::asin(m[8]), std::atan2(-m[4], m[0])};
}

}  // namespace cameramath

namespace {

bool finite(std::initializer_list<double> values) {
    // An empty list counts as finite.
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A scene without size (nothing loaded, a single point) would make every
// extent zero and the matrices infinite.
double usableSceneSize(float sceneSize) {
    // NaN fails isfinite and a negative size fails the > 0 test, so both fall back to S = 1, as
    // zero does.
    return std::isfinite(sceneSize) && sceneSize > 0 ? double(sceneSize) : 1.0;
}

// Builds "prefix operation: reason" and returns reportError's result, so callers can return this
// call directly.
HRESULT viewportError(HRESULT code, const char* operation, const char* reason) {
    std::string text(korvala::platform::kTracePrefix);
    text += operation;
    text += ": ";
    text += reason;
    return reportError(code, std::move(text));
}

HRESULT wrongMode(const char* operation) {
    return viewportError(E_FAIL, operation, "not available in this projection mode");
}

}  // namespace

// ---------------------------------------------------------------------------
// Projection.

AspectFactors aspectFactors(int32_t width, int32_t height) {
    // An empty rectangle (a hidden or collapsed viewport) counts as one pixel.
    const double w = std::max(width, 1), h = std::max(height, 1);
    // The longer side gets the ratio and the shorter side 1. For example, 800 x 600 gives (1.333,
    // 1) and 600 x 800 gives (1, 1.333); a square takes the second branch and gives (1, 1).
    if (w > h)
        return {w / h, 1.0};
    return {1.0, h / w};
}

// Element 11 = -1 copies -z into w, so the camera looks down -z. The depth terms give 0 at z = -n
// and 1 at z = -f: for z = -f, depth = (-f*f + n*f) / (n - f) / f = 1. Element 15 stays 0 from the
// value-initialisation.
Matrix perspectiveOffCenter(double l, double r, double b, double t, double n, double f) {
    Matrix m{};
    m.m[0] = float(2 * n / (r - l));
    m.m[5] = float(2 * n / (t - b));
    m.m[8] = float((r + l) / (r - l));
    m.m[9] = float((t + b) / (t - b));
    m.m[10] = float(f / (n - f));
    m.m[11] = -1;
    m.m[14] = float(n * f / (n - f));
    return m;
}

// Depth z / (n - f) + n / (n - f) is 0 at z = -n and 1 at z = -f. Elements 12 and 13 shift an
// off-centre box back to the middle.
Matrix orthogonalOffCenter(double l, double r, double b, double t, double n, double f) {
    Matrix m{};
    m.m[0] = float(2 / (r - l));
    m.m[5] = float(2 / (t - b));
    m.m[10] = float(1 / (n - f));
    m.m[12] = float((l + r) / (l - r));
    m.m[13] = float((t + b) / (b - t));
    m.m[14] = float(n / (n - f));
    m.m[15] = 1;
    return m;
}

ViewportProjection orbitProjection(const CViewport& viewport, float sceneSize, int32_t mode) {
    const bool perspective = mode != kProjectionOrthogonal;
    const double S = usableSceneSize(sceneSize);
    const double dz = viewport.dollyZ;
    // A zero, negative or NaN zoom fails the test and is drawn as 1, so the divisions below stay
    // finite.
    const double zoom = viewport.zoom > 0 ? viewport.zoom : 1.0;

    ViewportProjection p;
    p.factors = aspectFactors(viewport.currentRect.width(), viewport.currentRect.height());
    double fx = p.factors.fx, fy = p.factors.fy;
    // Perspective halves the factors because its extents are measured on the near plane at
    // distance S, which gives a half-angle of atan(fx / 2) per side.
    if (perspective) {
        fx /= 2;
        fy /= 2;
    }
    const double e = perspective ? S : S / 2;
    // With S = 10 and the dolly of -100 that beginViewChange sets, perspective gives near 90 and
    // far 110, bracketing a sphere of radius S around the pivot at distance 100. Orthogonal gives
    // near 0 and far 110.
    double n = perspective ? -S - dz : 0.0;
    double f = S - dz;
    // With the camera pushed into the scene's sphere the near plane would
    // reach the eye or pass behind it and the matrix turn inside out; keep a
    // sliver of depth in front instead.
    const double minimumDepth = 0.005 * S;
    // For example, S = 10 and dollyZ = -5 would give n = -5; it becomes 0.05, and f = 15.
    if (perspective && n < minimumDepth)
        n = minimumDepth;
    // This applies in orthogonal mode too. With dollyZ = 20 and S = 10, f would be -10 and becomes
    // 0.05.
    if (f < n + minimumDepth)
        f = n + minimumDepth;

    // Dividing by zoom shrinks every extent, so a zoom of 2 halves the frustum and doubles the
    // size on screen.
    const double l = -e * fx / zoom, r = e * fx / zoom, b = -e * fy / zoom, t = e * fy / zoom;
    p.matrix = perspective ? perspectiveOffCenter(l, r, b, t, n, f)
                           : orthogonalOffCenter(l, r, b, t, n, f);
    p.frustum = {float(l), float(r), float(b), float(t), float(n), float(f)};
    p.kind = perspective ? 1 : 0;
    return p;
}

std::optional<std::array<double, 3>> projectToWindow(const float view[16],
                                                     const float projection[16],
                                                     const ViewportRect& r, double x, double y,
                                                     double z) {
    // The float matrices are widened into doubles for the projector. The window starts at 0, 0, so
    // results are relative to the rectangle, not the client area.
    double v[16], p[16];
    std::copy(view, view + 16, v);
    std::copy(projection, projection + 16, p);
    const int window[4] = {0, 0, r.width(), r.height()};
    std::array<double, 3> out{};
    // A zero or negative size is refused before projecting. A false return from the projector (a
    // point that does not project) also yields nullopt.
    if (window[2] <= 0 || window[3] <= 0 ||
        !korvala::platform::math::gluProject(x, y, z, v, p, window, &out[0], &out[1], &out[2]))
        return std::nullopt;
    return out;
}

std::optional<std::array<double, 3>> projectThroughLastFrame(const CViewport& viewport, double x,
                                                             double y, double z) {
    return projectToWindow(viewport.lastView, viewport.lastProjection, viewport.currentRect, x, y,
                           z);
}

std::array<double, 3> cameraPosition(const CViewport& viewport) {
    // modelView maps model to eye coordinates, so its inverse maps the eye origin back into the
    // model. A modelView that is only a translation by (0, 0, -5) puts the eye at (0, 0, 5).
    const Mat4 inv = inverse(fromFloats(viewport.modelView));
    return {inv[12], inv[13], inv[14]};
}

ViewportProjection firstPersonProjection(const CViewport& viewport, const ViewSettings& settings) {
    const double S = usableSceneSize(settings.sceneSize);
    const auto eye = cameraPosition(viewport);
    // d is the eye's distance from the scene centre. Far = S + d keeps every point within S of the
    // centre in front of the far plane.
    double d = 0;
    for (int i = 0; i < 3; ++i)
        d += (eye[i] - settings.sceneCentre[i]) * (eye[i] - settings.sceneCentre[i]);
    d = std::sqrt(d);

    ViewportProjection p;
    p.factors = aspectFactors(viewport.currentRect.width(), viewport.currentRect.height());
    const double fx = p.factors.fx / 2, fy = p.factors.fy / 2;
    // The near plane is fixed at 0.005 S. For S = 10 and the eye 10 from the centre, as
    // beginViewChange places it, this gives near 0.05 and far 20.
    const double n = 0.005 * S;
    const double f = S + d;
    // The extents scale with n, so the field of view does not depend on S. For a square viewport
    // the factor is 0.5, giving a half-angle of atan(0.5), about 26.6 degrees.
    const double l = -n * fx, r = n * fx, b = -n * fy, t = n * fy;
    p.matrix = perspectiveOffCenter(l, r, b, t, n, f);
    p.frustum = {float(l), float(r), float(b), float(t), float(n), float(f)};
    p.kind = 1;
    return p;
}

ViewportProjection viewportProjection(const CViewport& viewport, const ViewSettings& settings,
                                      int32_t mode) {
    // Any mode other than 2 or 3 takes the orbit path, and there every mode except 1 is treated as
    // perspective.
    if (isFirstPersonMode(mode))
        return firstPersonProjection(viewport, settings);
    return orbitProjection(viewport, settings.sceneSize, mode);
}

Matrix viewTransform(const CViewport& viewport, int32_t mode) {
    Matrix out{};
    if (isFirstPersonMode(mode)) {
        // In the first-person modes the pivot, pan and dolly are ignored.
        std::copy(std::begin(viewport.modelView), std::end(viewport.modelView), out.m);
        return out;
    }
    // With row vectors the leftmost factor applies first. Points are moved so the pivot sits at
    // the origin, turned by modelView, then offset by pan and dolly, so a rotation turns the scene
    // about the pivot. With dollyZ = -100 the pivot ends up 100 units down -z.
    const Mat4 view =
        multiply(multiply(translation(-viewport.pivot[0], -viewport.pivot[1], -viewport.pivot[2]),
                          fromFloats(viewport.modelView)),
                 translation(viewport.panX, viewport.panY, viewport.dollyZ));
    toFloats(view, out.m);
    return out;
}

// ---------------------------------------------------------------------------
// Quaternions.

Quaternion quaternionFromMatrix(const float m[16]) {
    // r[i][j] is the rotation in column-vector form: the transpose of storage.
    auto r = [m](int i, int j) { return double(m[j * 4 + i]); };
    Quaternion q;
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    // Each branch divides by the largest of the four components so the division never uses a small
    // number. For identity, trace = 3, s = 0.25 and w = 1.
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        q.w = 0.25 / s;
        q.x = (r(2, 1) - r(1, 2)) * s;
        q.y = (r(0, 2) - r(2, 0)) * s;
        q.z = (r(1, 0) - r(0, 1)) * s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        // max(0, ...) keeps sqrt away from a slightly negative argument that rounding can produce.
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + r(0, 0) - r(1, 1) - r(2, 2)));
        q.w = (r(2, 1) - r(1, 2)) / s;
        q.x = 0.25 * s;
        q.y = (r(0, 1) + r(1, 0)) / s;
        q.z = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + r(1, 1) - r(0, 0) - r(2, 2)));
        q.w = (r(0, 2) - r(2, 0)) / s;
        q.x = (r(0, 1) + r(1, 0)) / s;
        q.y = 0.25 * s;
        q.z = (r(1, 2) + r(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + r(2, 2) - r(0, 0) - r(1, 1)));
        if (!(s > 0))
            return Quaternion{};  // not a rotation at all (zero matrix)
        q.w = (r(1, 0) - r(0, 1)) / s;
        q.x = (r(0, 2) + r(2, 0)) / s;
        q.y = (r(1, 2) + r(2, 1)) / s;
        q.z = 0.25 * s;
    }
    // Matrices that drifted from a pure rotation still give a unit quaternion.
    const double length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (length > 0) {
        q.w /= length;
        q.x /= length;
        q.y /= length;
        q.z /= length;
    }
    return q;
}

void quaternionToMatrix(const Quaternion& q, float m[16]) {
    // Builds the rotation in column-vector form and stores it transposed, so modelView stays in
    // row-vector order. step depends on elements 3, 7 and 11-15 being untouched, because it writes
    // the translation itself.
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[j * 4 + i] = float(r[i][j]);
    }
}

Quaternion slerp(const Quaternion& q0, const Quaternion& q1, double t) {
    const double c = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    // c at or beyond 1 in size means the same rotation, or a value rounded past 1 that would make
    // acos NaN. Both return q0.
    if (std::abs(c) >= 1)
        return q0;
    const double theta = std::acos(c);
    // s is sin(theta). It is under 0.001 only when c is within about 5e-7 of plus or minus 1.
    const double s = std::sqrt(1 - c * c);
    if (std::abs(s) < 0.001) {
        // Nearly opposite quaternions are nearly the same rotation, but their
        // plain mean is nearly zero, which is no rotation at all; take the
        // mean with q1's sign turned instead.
        const double sign = c < 0 ? -1.0 : 1.0;
        // This branch returns the mean whatever t is. Only the opposite-sign case is renormalised.
        Quaternion mean{(q0.w + sign * q1.w) / 2, (q0.x + sign * q1.x) / 2,
                        (q0.y + sign * q1.y) / 2, (q0.z + sign * q1.z) / 2};
        if (c < 0) {
            const double length =
                std::sqrt(mean.w * mean.w + mean.x * mean.x + mean.y * mean.y + mean.z * mean.z);
            mean.w /= length;
            mean.x /= length;
            mean.y /= length;
            mean.z /= length;
        }
        return mean;
    }
    // The standard weights: t = 0 gives q0 and t = 1 gives q1. For theta = 60 degrees and t = 0.5,
    // both weights are sin 30 / sin 60, about 0.577.
    const double a = std::sin((1 - t) * theta) / s, b = std::sin(t * theta) / s;
    return {q0.w * a + q1.w * b, q0.x * a + q1.x * b, q0.y * a + q1.y * b, q0.z * a + q1.z * b};
}

// ---------------------------------------------------------------------------
// Target orientations and the animation.

std::optional<OrientationAngles> standardViewAngles(int32_t type) {
    // The literals 3.14 and 1.57 are pi and pi/2 rounded to two places, so views 1-5 sit about 1.6
    // milliradians off the exact turns.
    switch (type) {
        case 0:
            return OrientationAngles{0, 0};
        case 1:
            return OrientationAngles{-3.14, 0};
        case 2:
            return OrientationAngles{-1.57, 1.57};
        case 3:
            return OrientationAngles{-1.57, -1.57};
        case 4:
            return OrientationAngles{-1.57, 0};
        case 5:
            return OrientationAngles{-1.57, 3.14};
        case kIsometricView:
            // The corner between front, right and top: every axis of the
            // model makes the same angle with the line of sight.
            return OrientationAngles{-0.9553166181245093, -0.7853981633974483};
        default:
            return std::nullopt;
    }
}

Mat4 targetOrientation(OrientationAngles angles) {
    // Rotating a matrix V by R makes it R * V, so the later rotation comes first.
    return multiply(rotation(0, 0, 1, angles.b), rotation(1, 0, 0, angles.a));
}

CSlerpToOrientation::CSlerpToOrientation(const Mat4& target, double zoom) : targetZoom(zoom) {
    float m[16];
    // The target goes through floats first, so its quaternion and translation carry the same
    // rounding as a stored modelView.
    toFloats(target, m);
    targetRotation = quaternionFromMatrix(m);
    for (int i = 0; i < 3; ++i)
        targetTranslation[i] = m[12 + i];
}

void CSlerpToOrientation::step(const std::vector<CViewport*>& viewports, int n, int k,
                               const std::function<void(CViewport&)>& activate) {
    // n below 1 does nothing. k is clamped, so k = 0 acts as step 1 and any k past n acts as the
    // last step.
    if (n < 1)
        return;
    k = std::clamp(k, 1, n);
    // Starts are recorded only at step 1. A later step on an object that never saw step 1 finds no
    // entries and changes nothing.
    if (k == 1) {
        starts_.clear();
        for (CViewport* viewport : viewports) {
            // Null and hidden viewports get no start, so they are never animated. A viewport
            // hidden after step 1 keeps animating because its start stays in the map.
            if (!viewport || !viewport->visible)
                continue;
            Start start;
            start.rotation = quaternionFromMatrix(viewport->modelView);
            for (int i = 0; i < 3; ++i)
                start.translation[i] = viewport->modelView[12 + i];
            start.zoom = viewport->zoom;
            starts_[viewport] = start;
        }
    }
    // For n = 10 and k = 3, t = 0.3. Rotation is slerped; translation and zoom move linearly.
    const double t = double(k) / n;
    for (CViewport* viewport : viewports) {
        const auto found = starts_.find(viewport);
        if (found == starts_.end())
            continue;
        if (activate)
            activate(*viewport);
        const Start& start = found->second;
        quaternionToMatrix(slerp(start.rotation, targetRotation, t), viewport->modelView);
        for (int i = 0; i < 3; ++i) {
            viewport->modelView[12 + i] =
                float(start.translation[i] + (targetTranslation[i] - start.translation[i]) * t);
        }
        viewport->zoom = start.zoom + (targetZoom - start.zoom) * t;
        if (k == n)
            setFixedAxis(*viewport, 0, 0, -1);
    }
    if (k == n)
        starts_.clear();
}

void walkView(const CViewport& viewport, float out[16]) {
    // The pitch turns the camera about its own x axis; the view turns the
    // other way.
    toFloats(multiply(fromFloats(viewport.walkMatrix), rotation(1, 0, 0, -viewport.walkPitch)),
             out);
}

std::unique_ptr<CSlerpToOrientation> beginViewChange(const std::vector<CViewport*>& viewports,
                                                     const ViewSettings& settings, int32_t mode,
                                                     OrientationAngles angles,
                                                     FirstPersonMotion* motion) {
    const double S = usableSceneSize(settings.sceneSize);
    const float* centre = settings.sceneCentre;
    for (CViewport* viewport : viewports) {
        // Hidden viewports are reset here as well; only null entries are skipped.
        if (!viewport)
            continue;
        std::fill(std::begin(viewport->rotationIncrement), std::end(viewport->rotationIncrement),
                  0.0);
        viewport->panIncrement = viewport->zoomIncrement = viewport->motionSpeed = 0;
        viewport->dx = viewport->dy = viewport->roll = 0;
        viewport->px = viewport->py = viewport->zoomDelta = 0;
        for (int i = 0; i < 3; ++i)
            viewport->pivot[i] = centre[i];
        // The dolly is -10 S. With S = 10 that is -100, which orbitProjection turns into near 90
        // and far 110.
        viewport->dollyZ = float(-10 * S);
    }
    Mat4 target = targetOrientation(angles);
    if (isFirstPersonMode(mode)) {
        // motion is cleared only in the first-person modes, and only when it is given.
        if (motion)
            *motion = FirstPersonMotion{};
        // The eye stands S away from the centre, looking at it: with the
        // identity orientation that is the centre plus (0, 0, S), up (0, 1, 0).
        double eye[3];
        // Column 2 of the rotation is the camera's +z axis in model coordinates, so the eye sits S
        // along it from the centre and looks down -z at the centre.
        for (int i = 0; i < 3; ++i)
            eye[i] = centre[i] + S * target[i * 4 + 2];
        // The translation is -(eye * R), so the eye maps to the origin. With identity, centre 0
        // and S = 10, this gives (0, 0, -10).
        for (int j = 0; j < 3; ++j)
            target[12 + j] =
                -(eye[0] * target[j] + eye[1] * target[4 + j] + eye[2] * target[8 + j]);
    }
    // Walk-through writes the result at once: the pitch is zeroed and modelView rebuilt through
    // walkView. Fly-through and the orbit modes get an animation towards zoom 1.
    if (mode == kProjectionWalkThrough) {
        for (CViewport* viewport : viewports) {
            if (!viewport || !viewport->visible)
                continue;
            toFloats(target, viewport->walkMatrix);
            viewport->walkPitch = 0;
            walkView(*viewport, viewport->modelView);
        }
        return nullptr;
    }
    return std::make_unique<CSlerpToOrientation>(target, 1.0);
}

// ---------------------------------------------------------------------------
// Fixed axis.

Mat4 fixedAxisReference(const float axis[3]) {
    const double f[3] = {axis[0], axis[1], axis[2]};
    // The dot product with (0, 1, 0) is just f[1]. Clamping keeps acos defined for an axis that
    // rounding left slightly longer than 1.
    const double dot = std::clamp(f[1], -1.0, 1.0);
    // f x (0, 1, 0)
    const double cross[3] = {-f[2], 0, f[0]};
    const double length = std::hypot(cross[0], cross[2]);
    if (length < 1e-12) {
        // Along y: no rotation for +y; for -y any perpendicular axis will do.
        return dot >= 0 ? identity() : rotation(1, 0, 0, -std::numbers::pi);
    }
    return rotation(cross[0], cross[1], cross[2], -std::acos(dot));
}

void deriveFixedAxisAngles(CViewport& viewport) {
    // For up (0, 1, 0) and an identity modelView, both decompositions give zero angles, so angle1
    // = -pi/2 and angle2 = 0.
    const EulerAngles view = decompose(fromFloats(viewport.modelView));
    const EulerAngles reference = decompose(fixedAxisReference(viewport.up));
    viewport.fixedAxisAngle1 = float(view.x - reference.x - std::numbers::pi / 2);
    viewport.fixedAxisAngle2 = float(-(view.z - reference.z));
}

// ---------------------------------------------------------------------------
// IHV_ViewPort operations.

HRESULT rotateAboutAxis(CViewport& viewport, int32_t mode, double x, double y, double z,
                        double angle) {
    // Only fly-through is refused; walk-through is accepted.
    if (mode == kProjectionFlyThrough)
        return wrongMode("rotateAboutAxis");
    if (!finite({x, y, z, angle}) || (x == 0 && y == 0 && z == 0) || angle == 0)
        return E_INVALIDARG;
    // Multiplying on the left turns the model about an axis through the model origin before the
    // existing view applies. The fixed-axis angles are then rederived so turntable motion
    // continues from the new orientation.
    toFloats(multiply(rotation(x, y, z, angle), fromFloats(viewport.modelView)),
             viewport.modelView);
    deriveFixedAxisAngles(viewport);
    return S_OK;
}

HRESULT setFixedAxis(CViewport& viewport, double x, double y, double z) {
    if (!finite({x, y, z}) || (x == 0 && y == 0 && z == 0))
        return E_INVALIDARG;
    // The axis is stored as a unit vector: (0, 0, -2) becomes (0, 0, -1).
    const double length = std::sqrt(x * x + y * y + z * z);
    viewport.up[0] = float(x / length);
    viewport.up[1] = float(y / length);
    viewport.up[2] = float(z / length);
    deriveFixedAxisAngles(viewport);
    const float* m = viewport.modelView;
    // The backup keeps only the current translation; the rotation is dropped.
    toFloats(translation(m[12], m[13], m[14]), viewport.modelViewBackup);
    return S_OK;
}

HRESULT flyRotate(CViewport& viewport, int32_t mode, double x, double y, double z) {
    if (mode != kProjectionFlyThrough)
        return wrongMode("rotate");
    if (!finite({x, y, z}))
        return E_INVALIDARG;
    // The camera frame's rows are its axes in model coordinates; a turn
    // about one of its own axes multiplies from the left.
    Mat4 frame = inverse(fromFloats(viewport.modelView));
    // The turns apply in a fixed order: x, then y, then z, each about the frame as already turned.
    frame = multiply(rotation(1, 0, 0, x), frame);
    frame = multiply(rotation(0, 1, 0, y), frame);
    frame = multiply(rotation(0, 0, 1, z), frame);
    toFloats(inverse(frame), viewport.modelView);
    return S_OK;
}

HRESULT flySetPosition(CViewport& viewport, int32_t mode, double x, double y, double z) {
    if (mode != kProjectionFlyThrough)
        return wrongMode("setPosition");
    if (!finite({x, y, z}))
        return E_INVALIDARG;
    // Replaces the eye position in the camera frame and keeps the orientation. flyGetPosition then
    // reads back the same point, up to float rounding.
    Mat4 frame = inverse(fromFloats(viewport.modelView));
    frame[12] = x;
    frame[13] = y;
    frame[14] = z;
    toFloats(inverse(frame), viewport.modelView);
    return S_OK;
}

HRESULT flyGetPosition(const CViewport& viewport, int32_t mode, double* x, double* y, double* z) {
    if (mode != kProjectionFlyThrough)
        return wrongMode("getPosition");
    // The mode is checked before the pointers. Nothing is written on either failure.
    if (!x || !y || !z)
        return E_POINTER;
    const auto eye = cameraPosition(viewport);
    *x = eye[0];
    *y = eye[1];
    *z = eye[2];
    return S_OK;
}

// There is no mode check. The pivot is accepted in every mode but is read only by the orbit branch
// of viewTransform.
HRESULT setPivot(CViewport& viewport, double x, double y, double z) {
    if (!finite({x, y, z}))
        return E_INVALIDARG;
    viewport.pivot[0] = x;
    viewport.pivot[1] = y;
    viewport.pivot[2] = z;
    return S_OK;
}

HRESULT setZoom(CViewport& viewport, int32_t mode, double zoom) {
    if (mode == kProjectionFlyThrough)
        return wrongMode("setZoom");
    // NaN fails zoom > 0 and infinity fails isfinite. Zero, negative and non-finite values all
    // return E_FAIL with a message, not E_INVALIDARG.
    if (!(zoom > 0) || !std::isfinite(zoom))
        return viewportError(E_FAIL, "setZoom", "the zoom must be greater than 0");
    viewport.zoom = zoom;
    return S_OK;
}

HRESULT getZoom(const CViewport& viewport, int32_t mode, double* zoom) {
    if (mode == kProjectionFlyThrough)
        return wrongMode("getZoom");
    if (!zoom)
        return E_POINTER;
    *zoom = viewport.zoom;
    return S_OK;
}

HRESULT setOffsets(CViewport& viewport, int32_t mode, double panX, double panY, double dollyZ) {
    if (mode == kProjectionFlyThrough)
        return wrongMode("setOffsets");
    if (!finite({panX, panY, dollyZ}))
        return E_INVALIDARG;
    viewport.panX = float(panX);
    viewport.panY = float(panY);
    viewport.dollyZ = float(dollyZ);
    // Unlike setFixedAxis, this backs up the whole modelView, rotation included.
    std::copy(std::begin(viewport.modelView), std::end(viewport.modelView),
              viewport.modelViewBackup);
    return S_OK;
}

HRESULT getOffsets(const CViewport& viewport, int32_t mode, double* panX, double* panY,
                   double* dollyZ) {
    if (mode == kProjectionFlyThrough)
        return wrongMode("getOffsets");
    if (!panX || !panY || !dollyZ)
        return E_POINTER;
    *panX = viewport.panX;
    *panY = viewport.panY;
    *dollyZ = viewport.dollyZ;
    return S_OK;
}

HRESULT getModelViewMatrix(const CViewport& viewport, double* matrix) {
    if (!matrix)
        return E_POINTER;
    // The floats are widened in storage order. There is no mode check.
    for (int i = 0; i < 16; ++i)
        matrix[i] = viewport.modelView[i];
    return S_OK;
}

HRESULT setModelViewMatrix(CViewport& viewport, const double* matrix) {
    if (!matrix)
        return E_POINTER;
    // All 16 values are checked before any is written, so a rejected matrix never leaves modelView
    // half changed.
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(matrix[i]))
            return E_INVALIDARG;
    }
    for (int i = 0; i < 16; ++i)
        viewport.modelView[i] = float(matrix[i]);
    return S_OK;
}

}  // namespace Nimbrel
