/*
 * Builds a fixed camera for a standard view. fitCamera centres the scene box, turns it by
 * standardRotation, and backs off until the box's bounding sphere fits the field. A second pass
 * projects the box's eight corners and shrinks and shifts the glFrustum window so the box fills
 * kFill of the image. projectToPixel maps world points to pixels through the same
 * view-times-projection matrix, with points as row vectors.
 */
#include "tools/render/camera.h"

#include <algorithm>
#include <cmath>

namespace korvala::tools {

using platform::gfx::Matrix;

namespace {

// Tangent of half the narrower field of view (about 44 degrees).
constexpr double kHalfFieldTangent = 0.4;
// Share of the image's half-size the scene box reaches.
constexpr double kFill = 0.9;

struct Angles {
    double a, b;
};

// Home has no case of its own; it leaves the switch and takes the final return.
Angles anglesOf(StandardView view) {
    switch (view) {
        case StandardView::Top:
            return {0, 0};
        case StandardView::Bottom:
            return {-3.14, 0};
        case StandardView::Left:
            return {-1.57, 1.57};
        case StandardView::Right:
            return {-1.57, -1.57};
        case StandardView::Front:
            return {-1.57, 0};
        case StandardView::Back:
            return {-1.57, 3.14};
        case StandardView::Home:
            break;
    }
    return {-0.959134762, -0.785};
}

Matrix rotationX(double a) {
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    return Matrix{{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}};
}

Matrix rotationZ(double b) {
    const float c = static_cast<float>(std::cos(b)), s = static_cast<float>(std::sin(b));
    return Matrix{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

}  // namespace

// The match is exact and case-sensitive, so "Top" gives nullopt.
std::optional<StandardView> parseStandardView(std::string_view name) {
    static constexpr std::pair<std::string_view, StandardView> kNames[] = {
        {"home", StandardView::Home},     {"top", StandardView::Top},
        {"bottom", StandardView::Bottom}, {"left", StandardView::Left},
        {"right", StandardView::Right},   {"front", StandardView::Front},
        {"back", StandardView::Back}};
    for (const auto& [text, view] : kNames) {
        if (text == name)
            return view;
    }
    return std::nullopt;
}

Matrix standardRotation(StandardView view) {
    const Angles angles = anglesOf(view);
    // Points multiply as row vectors, so the left factor acts first.
    return multiply(rotationZ(angles.b), rotationX(angles.a));
}

Camera fitCamera(const std::array<float, 6>& bounds, StandardView view, unsigned width,
                 unsigned height) {
    // radius is the box's half-diagonal: a 2 x 2 x 2 box has halves 1, 1, 1 and radius sqrt(3),
    // about 1.732.
    double centre[3], radius = 0;
    for (int i = 0; i < 3; ++i) {
        centre[i] = (double(bounds[i]) + bounds[i + 3]) / 2;
        const double half = (double(bounds[i + 3]) - bounds[i]) / 2;
        radius += half * half;
    }
    // The floor keeps a point-sized box off a zero distance. The distance computed next is about
    // 2.83 r, so radius 1.732 puts the camera about 4.90 from the centre.
    radius = std::max(std::sqrt(radius), 1e-6);
    // The sphere touches the narrower side's field with a small margin.
    const double distance =
        1.05 * radius * std::sqrt(1 + kHalfFieldTangent * kHalfFieldTangent) / kHalfFieldTangent;

    Camera camera{};
    Matrix toCentre = Matrix::identity();
    toCentre.m[12] = float(-centre[0]);
    toCentre.m[13] = float(-centre[1]);
    toCentre.m[14] = float(-centre[2]);
    Matrix back = Matrix::identity();
    back.m[14] = float(-distance);
    const Matrix rotation = standardRotation(view);
    // The box centre moves to the origin, the rotation is applied, then everything is pushed
    // distance along -z.
    camera.view = multiply(multiply(toCentre, rotation), back);
    // The camera looks along its -z; in the world that is minus the third
    // column of the rotation.
    camera.forward = {-rotation.m[2], -rotation.m[6], -rotation.m[10]};

    // glFrustum depth reaches the near plane only at twice its distance
    // where depth is clipped to 0..1, so the near plane stays well in front.
    const double n = std::max((distance - radius) * 0.25, distance * 1e-4);
    // The far plane lies one radius beyond the sphere's far side.
    const double f = distance + 2 * radius;
    const double aspect = double(width) / double(std::max(height, 1u));
    double halfWidth = n * kHalfFieldTangent, halfHeight = halfWidth;
    // The tangent holds on the narrower side: 800 x 600 keeps halfHeight at 0.4 n and widens
    // halfWidth to about 0.533 n.
    if (aspect >= 1) {
        halfWidth *= aspect;
    } else {
        halfHeight /= aspect;
    }
    double left = -halfWidth, right = halfWidth, bottom = -halfHeight, top = halfHeight;
    // Rebuilds frustum and projection from the current window, so it must run again once the
    // window moves.
    auto project = [&] {
        camera.frustum = {left, right, bottom, top, n, f};
        Matrix& p = camera.projection;
        p = Matrix{};
        p.m[0] = float(2 * n / (right - left));
        p.m[5] = float(2 * n / (top - bottom));
        p.m[8] = float((right + left) / (right - left));
        p.m[9] = float((top + bottom) / (top - bottom));
        p.m[10] = float(-(f + n) / (f - n));
        p.m[11] = -1;
        p.m[14] = float(-2 * f * n / (f - n));
    };
    project();
    // The sphere leaves a box much room: move the window onto the box's
    // projection and narrow it until the box spans kFill of the image
    // across or down.
    const Matrix m = multiply(camera.view, camera.projection);
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    // Bits 0, 1 and 2 of c choose the maximum x, y and z, so c from 0 to 7 visits each corner
    // once.
    for (int c = 0; c < 8; ++c) {
        const double x = bounds[(c & 1) ? 3 : 0], y = bounds[(c & 2) ? 4 : 1],
                     z = bounds[(c & 4) ? 5 : 2];
        // Every corner lies within the sphere, and distance exceeds the radius, so w is positive.
        const double w = x * m.m[3] + y * m.m[7] + z * m.m[11] + m.m[15];
        const double ndc[2] = {(x * m.m[0] + y * m.m[4] + z * m.m[8] + m.m[12]) / w,
                               (x * m.m[1] + y * m.m[5] + z * m.m[9] + m.m[13]) / w};
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], ndc[a]);
            hi[a] = std::max(hi[a], ndc[a]);
        }
    }
    // This is the new window size as a share of the old. Example: spans of 1.2 across and 0.9 down
    // give 1.2 / 1.8, about 0.667.
    const double scale = std::max(hi[0] - lo[0], hi[1] - lo[1]) / (2 * kFill);
    if (scale > 1e-6) {
        // In the still symmetric window, normalised x is near-plane x over halfWidth. Multiplying
        // back therefore turns the projection's centre into near-plane units.
        const double cx = (lo[0] + hi[0]) / 2 * halfWidth, cy = (lo[1] + hi[1]) / 2 * halfHeight;
        left = cx - scale * halfWidth;
        right = cx + scale * halfWidth;
        bottom = cy - scale * halfHeight;
        top = cy + scale * halfHeight;
        project();
    }
    return camera;
}

std::array<double, 2> projectToPixel(const Camera& camera, double x, double y, double z,
                                     unsigned width, unsigned height) {
    const Matrix m = multiply(camera.view, camera.projection);
    const double cx = x * m.m[0] + y * m.m[4] + z * m.m[8] + m.m[12];
    const double cy = x * m.m[1] + y * m.m[5] + z * m.m[9] + m.m[13];
    const double w = x * m.m[3] + y * m.m[7] + z * m.m[11] + m.m[15];
    // Normalised -1..1 maps onto 0..width. y is flipped so that +1 lands on row 0, and (0, 0)
    // lands at the image centre.
    return {(cx / w + 1) / 2 * width, (1 - cy / w) / 2 * height};
}

}  // namespace korvala::tools
