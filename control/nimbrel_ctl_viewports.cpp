// The control's viewports: creation and naming, the current viewport, the
// control-wide display type and projection mode.
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "model/client_document.h"

namespace Nimbrel {

using korvala::platform::E_FAIL;
using korvala::platform::E_POINTER;
using korvala::platform::FAILED;
using korvala::platform::S_OK;
using korvala::platform::SyncGuard;

namespace {

// Numbers for "View%d", shared by every control of the process.
int& viewportCounter() {
    // Starts at 1 on the first call. It lives in a function-local static, so every control in the
    // process draws names from this one counter.
    static int counter = 1;
    return counter;
}

}  // namespace

// Exact-name lookup; an unknown name gives null. The map keeps ownership of the viewport.
CViewport* CNimbrelCtl::viewport(const std::string& name) const {
    auto it = viewports_.find(name);
    return it == viewports_.end() ? nullptr : it->second.get();
}

// Falls back to noCoViewing_ for a null viewport or one without co-viewing, so callers such as
// coViewing(current_) can call on the result without a null check.
ICoViewingViewport& CNimbrelCtl::coViewing(CViewport* viewport) {
    if (viewport && viewport->coViewing)
        return *viewport->coViewing;
    return noCoViewing_;
}

// current_ is set before the client document activates the view by name and before the view
// settings are applied.
void CNimbrelCtl::makeCurrent(CViewport& viewport) {
    current_ = &viewport;
    if (client_)
        client_->activateView(viewport.name.c_str());
    applyViewSettings(viewport);
}

// Refused with E_FAIL once the control has failed or already holds kMaxViewports; otherwise the
// body runs inside automation.
HRESULT CNimbrelCtl::createViewport(long left, long top, long right, long bottom, CViewport** out) {
    if (state_ == kStateFailed || viewports_.size() >= kMaxViewports)
        return korvala::platform::reportError(E_FAIL, "createViewport");
    return automation("createViewport", [&] {
        // A control with no viewports restarts the shared counter, so its first viewport is View1.
        if (viewports_.empty())
            viewportCounter() = 1;
        // Another control may have moved the shared counter back onto a
        // number this control already uses.
        std::string name;
        int number = 0;
        // Example: this control holds View1 and View2, and another control has reset the counter
        // to 1. The loop tries 1 and 2, which are taken, then takes View3 and leaves the counter
        // at 4.
        do {
            number = viewportCounter()++;
            name = "View" + std::to_string(number);
        } while (viewports_.count(name));

        auto viewport = std::make_unique<CViewport>();
        viewport->name = name;
        viewport->number = number;
        viewport->owner = this;
        applyViewSettings(*viewport);
        // A viewport added to a loaded model starts at the home placement.
        if (state_ == kStateRunning)
            homeViewport(*viewport);
        // The rectangle is kept both as the one asked for and as the current one.
        const ViewportRect rect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
        viewport->requestedRect = rect;
        viewport->currentRect = rect;
        // Cached client sizes are used when positive; otherwise the site is asked for them.
        int width = clientWidth_, height = clientHeight_;
        if (width <= 0 || height <= 0)
            site_.clientSize(width, height);
        // A window without a size yet keeps fractions of 0 rather than
        // dividing by nothing.
        if (width > 0) {
            // Fractions of the client area, e.g. left 100 in a width of 400 gives 0.25.
            viewport->fractionLeft = double(left) / width;
            viewport->fractionRight = double(right) / width;
        }
        if (height > 0) {
            viewport->fractionTop = double(top) / height;
            viewport->fractionBottom = double(bottom) / height;
        }
        // The pointer stays valid after the move, because moving the unique_ptr does not move the
        // viewport it owns.
        CViewport* created = viewport.get();
        viewports_.emplace(name, std::move(viewport));
        if (tree_) {
            tree_->addViewport(name);
            tree_->refresh();
        }
        if (client_)
            client_->createView(name.c_str());
        // The first viewport created becomes current.
        if (!current_)
            makeCurrent(*created);
        rebuildViewportMenu();
        // Code 4 tells the host that a viewport was added.
        notifyHost(4, name);
        // out is optional; the viewport is created either way.
        if (out)
            *out = created;
        return S_OK;
    });
}

// Each shown viewport gets command base + number in every range, e.g. number 3 gives 10003, 10103,
// 20003 and 20103. Entries are grouped by range.
void CNimbrelCtl::rebuildViewportMenu() {
    // One entry per shown viewport in each of the four command ranges.
    viewportMenu_.clear();
    for (int base : {10000, 10100, 20000, 20100}) {
        for (const auto& [name, viewport] : viewports_) {
            if (viewport->shown)
                viewportMenu_.push_back(MenuItem{base + viewport->number, name, false, {}});
        }
    }
}

// Holds renderLock_ and does nothing unless the control is running. Only viewports whose visible
// is exactly 1 are drawn, and the current one goes last.
void CNimbrelCtl::redrawAllViewports() {
    SyncGuard lock(renderLock_);
    if (state_ != kStateRunning)
        return;
    CViewport* previous = current_;
    std::vector<CViewport*> order;
    for (auto& [name, viewport] : viewports_) {
        if (viewport->visible == 1 && viewport.get() != previous)
            order.push_back(viewport.get());
    }
    // A hidden current viewport is not drawn over the others, but stays current.
    if (previous && previous->visible == 1)
        order.push_back(previous);
    // A fresh pickup (state 0) belongs to the viewport drawn last: the pick
    // buffers it renders are read against the current viewport.
    const bool fresh = redraw_.state() == 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const bool last = i + 1 == order.size();
        makeCurrent(*order[i]);
        if (fresh)
            redraw_.setState(last ? 0 : 1);
        redraw_.request();
        // A fresh frame is drawn without being shown.
        if (fresh && last && state_ == kStateRunning && device_)
            presentFrame();
    }
    // When the current viewport was hidden, the loop moved current_ elsewhere, so it is made
    // current again here.
    if (previous && current_ != previous)
        makeCurrent(*previous);
}

HRESULT CNimbrelCtl::setDisplayType(long type) {
    return automation("setDisplayType", [&] {
        // A type outside 0..2 is ignored but still answers S_OK.
        if (type < 0 || type > 2)
            return S_OK;
        displayType_ = std::int32_t(type);
        // Every viewport shows the new type, not only the current one.
        redrawAllViewports();
        refreshFrameCopies(false);
        // Frame copies are refreshed only after the redraw, and co-viewing learns the new type
        // last.
        coViewing(current_).displayTypeChanged(displayType_);
        return S_OK;
    });
}

HRESULT CNimbrelCtl::getDisplayType(long* type) {
    if (!type)
        return E_POINTER;
    *type = displayType_;
    return S_OK;
}

HRESULT CNimbrelCtl::setProjectionMode(long mode) {
    return automation("setProjectionMode", [&] {
        // Any navigation in progress is ended before the mode changes.
        endNavigation();
        // Entering or leaving mode 2 or 3 resets the navigation view and starts the interaction
        // timer instead of redrawing. Any other change redraws every viewport. The mode is not
        // range-checked.
        const bool firstPerson = [](long m) { return m == 2 || m == 3; }(mode);
        const bool wasFirstPerson = projectionMode_ == 2 || projectionMode_ == 3;
        projectionMode_ = std::int32_t(mode);
        if (firstPerson || wasFirstPerson) {
            resetNavigationView();
            startTimer(kTimerInteraction);
        } else {
            redrawAllViewports();
            refreshFrameCopies(false);
        }
        coViewing(current_).projectionModeChanged(projectionMode_);
        return S_OK;
    });
}

HRESULT CNimbrelCtl::getProjectionMode(long* mode) {
    if (!mode)
        return E_POINTER;
    *mode = projectionMode_;
    return S_OK;
}

HRESULT CNimbrelCtl::snapshot() {
    return automation("snapshot", [&] {
        // The image is local and thrown away; only the effects of snapshotImage remain.
        korvala::platform::raster::Image image;
        return snapshotImage(true, image);
    });
}

HRESULT CNimbrelCtl::snapshotPicture(korvala::platform::raster::Image& image) {
    return automation("snapshotPicture", [&] { return snapshotImage(true, image, false); });
}

// Under renderLock_, statistics are hidden and the plain background is set to clipboardMode. Every
// shown viewport is drawn, the back buffer is read over the whole client area, and the pixels are
// returned opaque.
HRESULT CNimbrelCtl::snapshotImage(bool clipboardMode, korvala::platform::raster::Image& image,
                                   bool toClipboard) {
    using namespace korvala::platform::gfx;
    SyncGuard lock(renderLock_);
    if (state_ == kStateFailed || !device_)
        return korvala::platform::S_FALSE;
    // Saved so both flags can be restored once the draws are done.
    const bool statistics = statisticsShown_, plain = plainBackground_;
    statisticsShown_ = false;
    plainBackground_ = clipboardMode;
    snapshotting_ = true;
    CViewport* previous = current_;
    for (auto& [name, viewport] : viewports_) {
        if (!viewport->shown)
            continue;
        makeCurrent(*viewport);
        draw(false);
    }
    // The current viewport is drawn again, last, so that it stays current and its drawing is the
    // most recent one.
    if (previous) {
        makeCurrent(*previous);
        draw(false);
    }
    // The measurement tool redraws its own drawing here.
    statisticsShown_ = statistics;
    plainBackground_ = plain;
    snapshotting_ = false;
    // Checked again after the draws; in each of these cases the result is S_FALSE and image is not
    // written.
    if (state_ == kStateFailed || !backBuffer_ || clientWidth_ <= 0 || clientHeight_ <= 0)
        return korvala::platform::S_FALSE;

    std::vector<D3DCOLOR> pixels;
    if (FAILED(device_->readPixels(backBuffer_.get(), Rect{0, 0, clientWidth_, clientHeight_},
                                   pixels)))
        return korvala::platform::S_FALSE;
    image.width = std::uint32_t(clientWidth_);
    image.height = std::uint32_t(clientHeight_);
    image.pixels.resize(pixels.size());
    // Alpha is forced to opaque, e.g. 0x00336699 becomes 0xFF336699.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        image.pixels[i] = 0xFF000000u | pixels[i];
    if (toClipboard)
        site_.setClipboardImage(image);
    // A normal redraw is requested unless the measurement tool is active.
    if (!measurementActive_)
        redraw_.request();
    return S_OK;
}

}  // namespace Nimbrel
