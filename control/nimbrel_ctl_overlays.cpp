// The control's own overlays in the frame, the enable/disable button's
// clicks and the loading progress on the window.
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "engine/engine_document.h"
#include "model/my_progress.h"

namespace Nimbrel {

using korvala::platform::S_OK;
using korvala::platform::SyncGuard;

namespace {

// Draws the control's own overlays over a viewport's frame, runs the statistics panel and its
// enable/disable button, and paints the loading progress straight onto the window. drawOverlays
// draws the statistics text before the panel and button, then the markup label and its leader
// line. The numbers come from integer properties of the engine, read under the render lock. The
// show methods change a flag only when it really changes, and then refresh the frame copies. The
// button shows only while both its own flag and the statistics flag are set.
constexpr int kLineDrawStatistics = 3633;

ScreenRect screenRect(const ViewportRect& r) {
    return ScreenRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace

void CNimbrelCtl::drawOverlays(CViewport& viewport) {
    if (state_ == kStateFailed || !device_)
        return;
    // The text first: a panel just opened shows its numbers at once.
    const ScreenRect rect = screenRect(viewport.currentRect);
    // While a snapshot is taken, the statistics, panel, border and name label are left out; the
    // markup label and its leader are still drawn.
    if (!snapshotting_) {
        drawStatistics();
        overlays_.drawPanelAndButton(*device_, statisticsShown_, enableButtonVisible());
        // Bit 1 of displayFlags_ hides the border and bit 2 hides the name label.
        if (!(displayFlags_ & 1))
            overlays_.drawViewportBorder(*device_, rect);
        if (!(displayFlags_ & 2) && backBuffer_)
            overlays_.drawNameLabel(*device_, rect, viewSettings_.viewportName);
    }
    std::optional<MarkupLabelBox> treeRows;
    // With no tree, or no rows, the label gets no box to keep clear of.
    if (const std::optional<TreeRect> rows = tree_ ? tree_->rowsRect() : std::nullopt)
        treeRows = MarkupLabelBox{rows->left, rows->top, rows->right, rows->bottom};
    overlays_.markupLabelOverlay().draw(*device_, rect, treeRows);
    overlays_.drawMarkupLeader(*device_, ScreenRect{0, 0, clientWidth_, clientHeight_}, rect);
}

void CNimbrelCtl::drawStatistics() {
    guarded("drawStatistics", kLineDrawStatistics, [&] {
        SyncGuard lock(renderLock_);
        // Checked only once the lock is held, so the device and back buffer can't change in
        // between.
        if (!statisticsShown_ || !device_ || !backBuffer_)
            return;
        StatisticsNumbers n;
        if (engine_) {
            // A property the engine fails to return shows as 0.
            auto query = [&](long index, long& value) {
                if (engine_->getIntPropertyValue(index, &value) != S_OK)
                    value = 0;
            };
            query(1, n.visibleComponents);
            query(4, n.totalComponents);
            query(2, n.visiblePolygons);
            query(5, n.totalPolygons);
            query(15, n.videoMemoryUsed);
            query(16, n.videoMemoryAvailable);
        }
        overlays_.drawStatistics(n, framesPerSecond_);
    });
}

HRESULT CNimbrelCtl::showStatistics(long show) {
    return automation("showStatistics", [&] {
        // Only 1 shows the panel; 0, -1 or any other value hides it.
        const bool shown = show == 1;
        if (shown != statisticsShown_) {
            statisticsShown_ = shown;
            refreshFrameCopies(true);
        }
        return S_OK;
    });
}

HRESULT CNimbrelCtl::showEnableButton(long show) {
    return automation("showEnableButton", [&] {
        long flags = 0;
        // When the engine's property 7 has bit 8 set, the button stays shown even for show = 0.
        const bool mustStay =
            engine_ && engine_->getIntPropertyValue(7, &flags) == S_OK && (flags & 8);
        const bool shown = mustStay || show == 1;
        if (shown != enableButtonShown_) {
            enableButtonShown_ = shown;
            refreshFrameCopies(true);
        }
        return S_OK;
    });
}

bool CNimbrelCtl::enableButtonVisible() const {
    return enableButtonShown_ && statisticsShown_;
}

bool CNimbrelCtl::enableButtonHitTest(int x, int y) const {
    return enableButtonVisible() && state_ != kStateFailed && enableButtonHit(x, y, clientHeight_);
}

bool CNimbrelCtl::clickEnableButton(int x, int y) {
    if (!enableButtonHitTest(x, y))
        return false;
    toggleEnableButton();
    return true;
}

void CNimbrelCtl::toggleEnableButton() {
    guarded("toggleEnableButton", -1, [&] {
        // The overlay flips its state and returns the new value, which the engine takes as
        // property 14.
        const long optimisationsOff = overlays_.toggleButton();
        if (engine_)
            engine_->setIntPropertyValue(14, &optimisationsOff);
        // A click during a frame is drawn by the frame being served.
        if (state_ == kStateRunning && frameDepth_ == 0)
            redraw_.request();
        restartIdleDelay();
    });
}

void CNimbrelCtl::showProgress(const nimbrel::MyProgress* progress) {
    // The end of loading needs no drawing: the first frame covers the bar.
    if (!progress)
        return;
    int width = clientWidth_, height = clientHeight_;
    // A cached size of zero or less, such as 0 x 0, is taken again from the window.
    if (width <= 0 || height <= 0)
        site_.clientSize(width, height);
    const ProgressDrawing drawing =
        progressDrawing(*progress, progressPlacement(width, height, clearColour_));
    site_.paintWindowText(drawing.caption);
    site_.fillWindowRect(drawing.bar);
}

}  // namespace Nimbrel
