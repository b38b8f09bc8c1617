// The control's camera: the transforms of each frame, the navigation applied
// in it, the home placement after a load, the timers that move the camera
// (idle rotation, first-person motion, view animation) and the animated
// standard and home views.
#include <algorithm>

#include "control/navigation.h"
#include "control/inspection_tools.h"
#include "control/nimbrel_ctl.h"
#include "engine/engine_document.h"
#include "model/client_document.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::E_POINTER;
using korvala::platform::S_FALSE;
using korvala::platform::S_OK;
using korvala::platform::SyncGuard;

namespace {

constexpr int kAnimationSteps = 10;

}  // namespace

int trackingCursor(int32_t action, int32_t mode) {
    if (mode == kProjectionFlyThrough)
        return kCursorFly;
    if (mode == kProjectionWalkThrough)
        return kCursorWalk;
    switch (action) {
        case kActionRotate:
        case kActionTurntable:
        case kActionRotateAlternative:
            return kCursorRotate;
        case kActionZoom:
            return kCursorZoom;
        case kActionPan:
            return kCursorPan;
        case kActionMeasure:
            return kCursorMeasure;
        default:
            return kCursorTrack;
    }
}

Matrix CNimbrelCtl::perspectiveMatrix(float l, float r, float b, float t, float n, float f) {
    return perspectiveOffCenter(l, r, b, t, n, f);
}

Matrix CNimbrelCtl::viewRotation(const CViewport& viewport) const {
    const Matrix view = viewTransform(viewport, projectionMode_);
    Matrix m = Matrix::identity();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m.m[row * 4 + col] = view.m[row * 4 + col];
    return m;
}

void CNimbrelCtl::applyCamera(CViewport& viewport) {
    applyNavigation(viewport, viewSettings_, projectionMode_, navigation_.motion);
    setCameraTransforms(viewport);
}

void CNimbrelCtl::setCameraTransforms(CViewport& viewport) {
    const ViewportProjection projection =
        viewportProjection(viewport, viewSettings_, projectionMode_);
    device_->setTransform(D3DTS_PROJECTION, projection.matrix);
    if (engine_) {
        engine_->setFloatPropertyValue(6, projection.frustum.data());
        const long kind = projection.kind;
        engine_->setIntPropertyValue(8, &kind);
    }
    device_->setTransform(D3DTS_WORLD, Matrix::identity());
    device_->setTransform(D3DTS_VIEW, viewTransform(viewport, projectionMode_));
}

void CNimbrelCtl::applyViewSettings(CViewport& viewport) {
    viewSettings_.viewportName = viewport.name;
}

void CNimbrelCtl::homeViewports() {
    for (auto& [name, viewport] : viewports_)
        homeViewport(*viewport);
}

void CNimbrelCtl::homeViewport(CViewport& viewport) {
    // The model faces the camera, centred, 10 S away.
    for (int i = 0; i < 3; ++i)
        viewport.pivot[i] = viewSettings_.sceneCentre[i];
    viewport.panX = viewport.panY = 0;
    viewport.dollyZ = -10 * viewSettings_.sceneSize;
    cameramath::toFloats(cameramath::identity(), viewport.modelView);
    cameramath::toFloats(cameramath::identity(), viewport.modelViewBackup);
    viewport.zoom = viewport.previousZoom = 1.0;
    deriveFixedAxisAngles(viewport);
}

void CNimbrelCtl::placeNewViewport(CViewport& viewport) {
    const bool first = !modelDrawn_;
    modelDrawn_ = viewport.modelDrawn = true;
    if (first || isFirstPersonMode(projectionMode_))
        return;
    // Only the untouched load placement: a camera set by the host, a script
    // or a co-viewing host stays as it is.
    const float* m = viewport.modelView;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (!std::equal(m, m + 16, identity))
        return;
    homeViewport(viewport);
    cameramath::toFloats(targetOrientation(kHomeViewAngles), viewport.modelView);
    // As the end of the home view's animation leaves it.
    setFixedAxis(viewport, 0, 0, -1);
}

void CNimbrelCtl::idleRotationStep(CViewport& viewport) {
    setIdleRotation(viewport);
}

void CNimbrelCtl::interactionUpdate() {
    // First-person motion goes on while a button is held, without moves.
    if (current_ && isFirstPersonMode(projectionMode_) && current_->operation != kOpNone)
        redraw_.request();
}

void CNimbrelCtl::endNavigation() {
    if (site_.hasCapture()) {
        site_.releaseCapture();
        site_.setCursor(measurementActive_ ? kCursorMeasure : kCursorIdle);
    }
    for (auto& [name, viewport] : viewports_) {
        resetDeltas(*viewport, viewport->lastX, viewport->lastY, kProjectionPerspective);
        viewport->operation = kOpNone;
    }
    navigation_.motion = FirstPersonMotion{};
}

// --- view animation ------------------------------------------------------------

void CNimbrelCtl::stopAnimation() {
    navigation_.animation.reset();
    navigation_.animationViewports.clear();
    navigation_.animationStep = 0;
    stopTimer(kTimerAnimation);
}

void CNimbrelCtl::animationStep() {
    auto& nav = navigation_;
    if (!nav.animation) {
        // The timer drives the tools' fades when no view change runs.
        tools_->animationTick();
        return;
    }
    ++nav.animationStep;
    nav.animation->step(nav.animationViewports, kAnimationSteps, nav.animationStep,
                        [&](CViewport& viewport) {
                            if (client_)
                                client_->activateView(viewport.name.c_str());
                        });
    const bool last = nav.animationStep >= kAnimationSteps;
    if (last)
        stopAnimation();
    redrawAllViewports();
}

void CNimbrelCtl::finishAtOnce() {
    for (unsigned id = 0; id < 6; ++id)
        stopTimer(id);
    if (current_)
        resetDeltas(*current_, current_->lastX, current_->lastY, projectionMode_);
    auto& nav = navigation_;
    if (nav.animation && !nav.animationViewports.empty()) {
        nav.animation->step(nav.animationViewports, kAnimationSteps, 1);
        nav.animation->step(nav.animationViewports, kAnimationSteps, kAnimationSteps);
    }
    stopAnimation();
    tools_->finishAtOnce();
}

HRESULT CNimbrelCtl::startViewChange(OrientationAngles angles) {
    SyncGuard lock(renderLock_);
    if (state_ == kStateFailed)
        return S_FALSE;
    std::vector<CViewport*> all;
    for (auto& [name, viewport] : viewports_)
        all.push_back(viewport.get());
    auto animation =
        Nimbrel::beginViewChange(all, viewSettings_, projectionMode_, angles, &navigation_.motion);
    if (!animation) {
        // Walk-through: the view is there at once, in every viewport.
        redrawAllViewports();
        return S_OK;
    }
    // A new view change replaces a running one from where that left off;
    // a running fade ends first, as the two share the animation timer.
    stopAnimation();
    if (tools_->animationRunning())
        tools_->finishAtOnce();
    navigation_.animation = std::move(animation);
    for (CViewport* viewport : all) {
        if (viewport->visible)
            navigation_.animationViewports.push_back(viewport);
    }
    startTimer(kTimerAnimation);
    return S_OK;
}

HRESULT CNimbrelCtl::setStandardView(long type) {
    return automation("setStandardView", [&] {
        const auto angles = standardViewAngles(std::int32_t(type));
        return angles ? startViewChange(*angles) : S_OK;
    });
}

HRESULT CNimbrelCtl::resetToHomeView() {
    return automation("resetToHomeView", [&] { return startViewChange(kHomeViewAngles); });
}

HRESULT CNimbrelCtl::resetNavigationView() {
    return automation("resetNavigationView", [&] {
        switch (projectionMode_) {
            case kProjectionWalkThrough:
                return startViewChange(kWalkResetAngles);
            case kProjectionFlyThrough:
                return startViewChange(kFlyResetAngles);
            default:
                // Back from a first-person mode: the orbit camera starts
                // again from the home view.
                return startViewChange(kHomeViewAngles);
        }
    });
}

// --- key tables ----------------------------------------------------------------

void CNimbrelCtl::installMouseButtonLogic(std::shared_ptr<MouseButtonLogic> logic) {
    if (!logic)
        return;
    navigation_.host = std::move(logic);
    navigation_.remembered = navigation_.host.get();
    // A label placed or written keeps its own keys; the new table is the
    // one they give way to.
    if (keysBeforeLabel_) {
        keysBeforeLabel_ = navigation_.host.get();
        return;
    }
    if (writing_.active) {
        writing_.keysBefore = navigation_.host.get();
        return;
    }
    navigation_.current = navigation_.host.get();
}

void CNimbrelCtl::useMouseButtonLogic(MouseButtonLogic* logic) {
    navigation_.current = logic ? logic : navigation_.remembered;
}

}  // namespace Nimbrel
