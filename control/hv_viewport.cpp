/*
 * Provides the scripting handle for one viewport of a CNimbrelCtl. Every method passes its work as
 * a lambda to run(), which holds the control's render lock while the work runs and turns any
 * exception into E_FAIL with a named error report. Most camera methods pass straight on to free
 * functions of the viewport camera code, together with the control's current projection mode, and
 * return what those functions return. setRectangle also records the rectangle as fractions of the
 * client area. setShown and enableCommentTool call back into the control.
 */
#include "control/hv_viewport.h"

#include "control/nimbrel_ctl.h"
#include "control/viewport_camera.h"
#include "platform/entry_point.h"
#include "platform/log.h"

namespace Nimbrel {

using korvala::platform::CaughtFailure;
using korvala::platform::E_FAIL;
using korvala::platform::E_INVALIDARG;
using korvala::platform::E_POINTER;
using korvala::platform::S_OK;
using korvala::platform::SyncGuard;

namespace {

// Gives the kind word that run() appends to its error text, with anything unlisted reported as an
// unknown exception.
const char* kindName(CaughtFailure::Kind kind) {
    switch (kind) {
        case CaughtFailure::Kind::Standard:
            return "std::exception";
        case CaughtFailure::Kind::Translated:
            return "se_translator::exception";
        case CaughtFailure::Kind::HResult:
            return "HResultException";
        default:
            return "unknown exception";
    }
}

}  // namespace

template <class Body>
HRESULT CHV_ViewPort::run(const char* name, Body&& body) {
    // hr is captured by reference and set inside the guarded lambda; when an exception escaped,
    // its value is dropped and E_FAIL is returned instead.
    HRESULT hr = S_OK;
    auto failure = korvala::platform::catchFailure([&] {
        SyncGuard lock(control_.renderLock_);
        hr = body();
    });
    if (!failure)
        return hr;
    // The report text is the trace prefix, then the method name, then "(): " and the exception
    // kind.
    std::string text(korvala::platform::kTracePrefix);
    text += name;
    text += "(): ";
    text += kindName(failure->kind);
    return korvala::platform::reportError(E_FAIL, std::move(text));
}

HRESULT CHV_ViewPort::getName(std::string* name) {
    return run("getName", [&] {
        if (!name)
            return E_POINTER;
        *name = viewport_.name;
        return S_OK;
    });
}

HRESULT CHV_ViewPort::setRectangle(std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height) {
    return run("setRectangle", [&] {
        // A zero width or height is accepted; only negative sizes are refused, and the viewport is
        // then left unchanged.
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        // The rectangle runs from (x, y) to (x + width, y + height); its
        // right and bottom fractions are those of its far edges, so that a
        // resize keeps it where it was, wherever it starts.
        const ViewportRect rect{x, y, x + width, y + height};
        // The old current rectangle becomes previousRect before the requested and current
        // rectangles are both replaced.
        viewport_.previousRect = viewport_.currentRect;
        viewport_.requestedRect = rect;
        viewport_.currentRect = rect;
        // If the control has not yet recorded a client size, the site is asked for one. Example:
        // an 800 by 600 client with x 200, y 150, width 400 and height 300 gives left 0.25, right
        // 0.75, top 0.25 and bottom 0.75. A dimension that is still zero leaves its two fractions
        // unchanged.
        int w = control_.clientWidth_, h = control_.clientHeight_;
        if (w <= 0 || h <= 0)
            control_.site_.clientSize(w, h);
        if (w > 0) {
            viewport_.fractionLeft = double(rect.left) / w;
            viewport_.fractionRight = double(rect.right) / w;
        }
        if (h > 0) {
            viewport_.fractionTop = double(rect.top) / h;
            viewport_.fractionBottom = double(rect.bottom) / h;
        }
        return S_OK;
    });
}

HRESULT CHV_ViewPort::rotateAboutAxis(double x, double y, double z, double angle) {
    return run("rotateAboutAxis", [&] {
        return Nimbrel::rotateAboutAxis(viewport_, control_.projectionMode_, x, y, z, angle);
    });
}

HRESULT CHV_ViewPort::setFixedAxis(double x, double y, double z) {
    return run("setFixedAxis", [&] { return Nimbrel::setFixedAxis(viewport_, x, y, z); });
}

HRESULT CHV_ViewPort::rotate(double x, double y, double z) {
    return run("rotate", [&] { return flyRotate(viewport_, control_.projectionMode_, x, y, z); });
}

HRESULT CHV_ViewPort::setPosition(double x, double y, double z) {
    return run("setPosition",
               [&] { return flySetPosition(viewport_, control_.projectionMode_, x, y, z); });
}

HRESULT CHV_ViewPort::getPosition(double* x, double* y, double* z) {
    return run("getPosition",
               [&] { return flyGetPosition(viewport_, control_.projectionMode_, x, y, z); });
}

HRESULT CHV_ViewPort::setPivot(double x, double y, double z) {
    return run("setPivot", [&] { return Nimbrel::setPivot(viewport_, x, y, z); });
}

HRESULT CHV_ViewPort::setZoom(double zoom) {
    return run("setZoom",
               [&] { return Nimbrel::setZoom(viewport_, control_.projectionMode_, zoom); });
}

HRESULT CHV_ViewPort::getZoom(double* zoom) {
    return run("getZoom",
               [&] { return Nimbrel::getZoom(viewport_, control_.projectionMode_, zoom); });
}

HRESULT CHV_ViewPort::setOffsets(double panX, double panY, double dollyZ) {
    return run("setOffsets", [&] {
        return Nimbrel::setOffsets(viewport_, control_.projectionMode_, panX, panY, dollyZ);
    });
}

HRESULT CHV_ViewPort::getOffsets(double* panX, double* panY, double* dollyZ) {
    return run("getOffsets", [&] {
        return Nimbrel::getOffsets(viewport_, control_.projectionMode_, panX, panY, dollyZ);
    });
}

HRESULT CHV_ViewPort::getModelViewMatrix(double* matrix) {
    return run("getModelViewMatrix",
               [&] { return Nimbrel::getModelViewMatrix(viewport_, matrix); });
}

HRESULT CHV_ViewPort::setModelViewMatrix(const double* matrix) {
    return run("setModelViewMatrix",
               [&] { return Nimbrel::setModelViewMatrix(viewport_, matrix); });
}

HRESULT CHV_ViewPort::setShown(std::int16_t shown) {
    return run("setShown", [&] {
        // The control's viewport menu is rebuilt at once, so the per-viewport entries follow the
        // new flag.
        viewport_.shown = shown;
        control_.rebuildViewportMenu();
        return S_OK;
    });
}

HRESULT CHV_ViewPort::enableCommentTool(std::int32_t code, const std::string&) {
    return run("enableCommentTool", [&] {
        // Only the low 16 bits of the code are passed on. Without a comment tool installed, the
        // call does nothing and still answers S_OK.
        if (control_.commentTool_)
            control_.commentTool_(viewport_, int(code & 0xFFFF));
        return S_OK;
    });
}

std::shared_ptr<CHV_ViewPort> CNimbrelCtl::viewportInterface(CViewport& viewport) {
    // A new handle is made on every call; it holds references to the control and the viewport, so
    // it must not be used after either of them is destroyed.
    return std::make_shared<CHV_ViewPort>(*this, viewport);
}

}  // namespace Nimbrel
