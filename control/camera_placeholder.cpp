// Stand-ins for the camera and navigation steps of the frame, enough to draw
// a loaded model from the front: the orbit projection, the view transform
// about the pivot and a home placement without animation. The camera code
// replaces this file.
#include "control/inspection_tools.h"
#include "control/nimbrel_ctl.h"
#include "engine/engine_document.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;

// Builds the perspective projection from the frustum bounds. With w = -z (m[11]), eye-space z = -n
// maps to depth 0 and z = -f maps to depth 1, because z·f/(n−f) + n·f/(n−f) divided by -z gives 0
// and 1 there.
Matrix CNimbrelCtl::perspectiveMatrix(float l, float r, float b, float t, float n, float f) {
    Matrix m{};
    m.m[0] = 2 * n / (r - l);
    m.m[5] = 2 * n / (t - b);
    m.m[8] = (r + l) / (r - l);
    m.m[9] = (t + b) / (t - b);
    m.m[10] = f / (n - f);
    m.m[11] = -1;
    m.m[14] = n * f / (n - f);
    return m;
}

// Keeps only the upper-left 3×3 of the viewport's model-view, dropping its translation.
Matrix CNimbrelCtl::viewRotation(const CViewport& viewport) const {
    Matrix m = Matrix::identity();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m.m[row * 4 + col] = viewport.modelView[row * 4 + col];
    return m;
}

void CNimbrelCtl::applyCamera(CViewport& viewport) {
    // Width and height are clamped to 1 so that an empty rectangle cannot divide by zero. The
    // longer side gets the aspect factor: for 800×600, fx = 1.333 and fy = 1, and perspective
    // halves both.
    const float w = float(std::max(viewport.currentRect.width(), 1));
    const float h = float(std::max(viewport.currentRect.height(), 1));
    const bool perspective = projectionMode_ != 1;
    float fx = w > h ? w / h : 1, fy = w > h ? 1 : h / w;
    if (perspective) {
        fx /= 2;
        fy /= 2;
    }
    const float s = viewSettings_.sceneSize, dz = viewport.dollyZ;
    const float e = perspective ? s : s / 2;
    // The clip planes follow the dolly. With the home dollyZ of -10·s and s = 2, perspective gives
    // n = 18 and f = 22; orthographic uses n = 0 and extent s/2. A zoom of 0 or below counts as 1
    // and divides every extent.
    const float n = perspective ? -s - dz : 0, f = s - dz;
    const float zoom = float(viewport.zoom > 0 ? viewport.zoom : 1);
    const float l = -e * fx / zoom, r = e * fx / zoom, b = -e * fy / zoom, t = e * fy / zoom;
    Matrix projection{};
    if (perspective) {
        projection = perspectiveMatrix(l, r, b, t, n, f);
    } else {
        projection.m[0] = 2 / (r - l);
        projection.m[5] = 2 / (t - b);
        // These orthographic depth terms map z = -n to 0 and z = -f to 1, the same depth range as
        // the perspective case.
        projection.m[10] = 1 / (n - f);
        projection.m[12] = (l + r) / (l - r);
        projection.m[13] = (t + b) / (b - t);
        projection.m[14] = n / (n - f);
        projection.m[15] = 1;
    }
    device_->setTransform(D3DTS_PROJECTION, projection);
    if (engine_) {
        // The engine receives the same six frustum values and a flag that is 1 for perspective and
        // 0 for orthographic.
        const float frustum[6] = {l, r, b, t, n, f};
        engine_->setFloatPropertyValue(6, frustum);
        const long kind = perspective ? 1 : 0;
        engine_->setIntPropertyValue(8, &kind);
    }
    // The view is a translation by the negative pivot combined with the viewport's model-view, so
    // rotation happens about the pivot; the world transform stays identity.
    Matrix pivot = Matrix::identity();
    pivot.m[12] = float(-viewport.pivot[0]);
    pivot.m[13] = float(-viewport.pivot[1]);
    pivot.m[14] = float(-viewport.pivot[2]);
    Matrix modelView{};
    std::copy(std::begin(viewport.modelView), std::end(viewport.modelView), modelView.m);
    device_->setTransform(D3DTS_WORLD, Matrix::identity());
    device_->setTransform(D3DTS_VIEW, multiply(pivot, modelView));
}

void CNimbrelCtl::applyViewSettings(CViewport& viewport) {
    viewSettings_.viewportName = viewport.name;
}

// Puts each viewport at home: pivot on the scene centre, no rotation, dollied back ten scene sizes
// (the translation also written into modelView[14]), and zoom 1.
void CNimbrelCtl::homeViewports() {
    for (auto& [name, viewport] : viewports_) {
        for (int i = 0; i < 3; ++i)
            viewport->pivot[i] = viewSettings_.centre[std::size_t(i)];
        viewport->dollyZ = -10 * viewSettings_.sceneSize;
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::copy(std::begin(identity), std::end(identity), viewport->modelView);
        viewport->modelView[14] = viewport->dollyZ;
        viewport->zoom = 1.0;
    }
}

// Only stores fixed drag deltas with zero pan and rotation increments and sets the navigation
// mode; no camera transform is changed here.
void CNimbrelCtl::idleRotationStep(CViewport& viewport) {
    viewport.dx = 6.0;
    viewport.dy = 2.0;
    viewport.px = 0;
    viewport.py = 0;
    viewport.rotationIncrement[0] = viewport.rotationIncrement[1] = viewport.rotationIncrement[2] =
        0;
    viewport.panIncrement = 0;
    viewport.navigationMode = 2;
}

// These navigation hooks do nothing; only animationStep has an effect, passing the tick on to the
// tools.
void CNimbrelCtl::interactionUpdate() {}
void CNimbrelCtl::animationStep() {
    tools_->animationTick();
}
void CNimbrelCtl::endNavigation() {}
void CNimbrelCtl::resetNavigationView() {}

}  // namespace Nimbrel
