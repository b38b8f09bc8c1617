// Mouse input: the key tables turn buttons into actions, the navigation
// code records the camera's deltas, and each handler draws its frame at once.
// Input does nothing unless the control is running.
#include "control/inspection_tools.h"
#include "control/key_bindings.h"
#include "control/navigation.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "engine/engine_document.h"
#include "model/client_document.h"

namespace Nimbrel {

using korvala::platform::S_OK;
using korvala::platform::SyncGuard;

CViewport* CNimbrelCtl::viewportAt(int x, int y) const {
    for (const auto& [name, viewport] : viewports_) {
        if (viewport->visible && viewport->currentRect.contains(x, y))
            return viewport.get();
    }
    return nullptr;
}

void CNimbrelCtl::activateViewport(CViewport& viewport) {
    // makeCurrent names the viewport to the client document, which raises
    // ViewActivated for it.
    makeCurrent(viewport);
}

void CNimbrelCtl::startTracking(std::int32_t /*button*/, std::int32_t action, int x, int y) {
    site_.setCapture();
    site_.setCursor(trackingCursor(action, projectionMode_));
    site_.requestHover();
    if (current_)
        coViewing(current_).motionStarted();
    redraw_.setState(2);
    redraw_.request();
    if (current_)
        resetDeltas(*current_, x, y, projectionMode_);
}

void CNimbrelCtl::onButtonDown(std::int32_t button, std::int32_t key, int x, int y) {
    if (state_ != kStateRunning)
        return;
    guarded("OnButtonDown", -1, [&] {
        if (button != kKeyMiddle) {
            if (CViewport* under = viewportAt(x, y))
                activateViewport(*under);
        }
        // A guest shows the host's view; its own navigation does nothing.
        if (!current_ || coViewing(current_).isGuest())
            return;
        // A press off the label being written ends the writing (as an edit
        // box loses its focus), and goes on with the keys from before; the
        // corner buttons take their click even over the label.
        if (writing_.active && (!overlays_.markupLabelOverlay().hitTest(x, y) ||
                                markupCornerButton(x, y, clientWidth_) != MarkupCornerButton::None))
            endMarkupWriting();
        navigation_.pressX = x;
        navigation_.pressY = y;
        pressOnTree_ = false;
        if (button == kKeyLeft && pressOnMarkupLabel(x, y))
            return;
        // The keys of an open label know no tree; the tree still takes its
        // clicks, so that another markup can be opened from it.
        if (button == kKeyLeft && navigation_.current == &navigation_.builtIn.annotation && tree_ &&
            tree_->onLeftPress(x, y)) {
            pressOnTree_ = true;
            openMarkupAt(x, y);
            redraw_.request();
            return;
        }
        const PressResult result =
            onPress(*current_, *navigation_.current, button, key, projectionMode_);
        navigation_.action = result.action;
        if (result.finishAnimation)
            finishAtOnce();
        switch (result.command) {
            case PressCommand::Nothing:
                return;
            case PressCommand::CaptureOnly:
                current_->lastX = x;
                current_->lastY = y;
                site_.setCapture();
                return;
            case PressCommand::HudButtonOrTracking:
                // A press on the enable/disable button toggles it; elsewhere
                // it tracks.
                if (clickEnableButton(x, y))
                    return;
                startTracking(button, result.action, x, y);
                return;
            case PressCommand::SectionPlaneThenTree:
                // A press on the plane under the cursor picks it up and drags it.
                if (tools_->sectionPress(x, y)) {
                    startTracking(button, result.action, x, y);
                    return;
                }
                [[fallthrough]];
            case PressCommand::TreeThenTracking:
                // A press on the tree overlay is the tree's.
                if (tree_ && tree_->onLeftPress(x, y)) {
                    pressOnTree_ = true;
                    openMarkupAt(x, y);
                    redraw_.request();
                    return;
                }
                startTracking(button, result.action, x, y);
                return;
            case PressCommand::MeasureOrTracking:
                if (measurementActive_) {
                    // With Shift a face for the angle; nothing picked: the
                    // press shows the hover preview instead.
                    if (key & kKeyShift)
                        tools_->facePress(x, y);
                    else
                        tools_->measurementPress(x, y);
                    return;
                }
                [[fallthrough]];
            case PressCommand::StartTracking:
                startTracking(button, result.action, x, y);
                return;
        }
    });
}

void CNimbrelCtl::onMouseMove(std::int32_t key, int x, int y) {
    if (state_ != kStateRunning)
        return;
    guarded("OnMouseMove", -1, [&] {
        // A guest's pointer moves are not processed at all.
        if (current_ && coViewing(current_).isGuest())
            return;
        if (tree_ && tree_->onMouseMove(x, y)) {  // dragging the tree's scroll thumb
            redraw_.request();
            return;
        }
        const bool captured = site_.hasCapture();
        if (!captured) {
            CViewport* under = viewportAt(x, y);
            if (under && under != current_)
                activateViewport(*under);
        }
        if (!current_)
            return;
        if (!captured)
            coViewing(current_).pointerMoved(x, y);
        // A held section plane moves instead of the camera.
        if (captured && tools_->section().dragging) {
            const int dx = int(x - current_->lastX), dy = int(y - current_->lastY);
            if (tools_->sectionDrag(dx, dy))
                redraw_.request();
            resetDeltas(*current_, x, y, projectionMode_);
            return;
        }
        if (captured && tools_->measurement().dragging) {
            tools_->measurementMove(x, y);
            resetDeltas(*current_, x, y, projectionMode_);
            return;
        }
        const MoveResult result =
            onMove(*current_, *navigation_.current, key, x, y, projectionMode_, captured);
        navigation_.action = result.action;
        if (result.command == MoveCommand::DrawFrame)
            redraw_.request();
        else if (result.command == MoveCommand::Hover && !(tree_ && tree_->hitTest(x, y)))
            tools_->hoverAt(x, y);
        resetDeltas(*current_, x, y, projectionMode_);
    });
}

void CNimbrelCtl::onButtonUp(std::int32_t button, std::int32_t key, int x, int y) {
    if (state_ != kStateRunning)
        return;
    guarded("OnButtonUp", -1, [&] {
        if (current_ && coViewing(current_).isGuest()) {
            if (button == kKeyLeft)
                coViewing(current_).guestLeftButtonUp(x, y);
            return;
        }
        if (tree_ && tree_->onLeftRelease(x, y))
            return;
        if (!current_)
            return;
        // The measurement's release lets the mouse go itself; its drag
        // still ends with the final frame shown.
        const bool captured = site_.hasCapture();
        const ReleaseResult result =
            onRelease(*current_, *navigation_.current, button, key, x, y, navigation_.pressX,
                      navigation_.pressY, projectionMode_);
        switch (result.command) {
            case ReleaseCommand::HostMenu:
                askHostForMenu(x, y);
                break;
            case ReleaseCommand::MeasureSecondPoint:
                if (measurementActive_)
                    tools_->measurementRelease(x, y);
                break;
            case ReleaseCommand::PickSurfacePoint:
                tools_->pointPickAt(x, y);
                break;
            default:
                break;
        }
        if (result.endOfDrag)
            tools_->sectionRelease();
        if (result.endOfDrag && captured)
            endDrag(button, x, y);
        // The open label's keys have no menu; a right click still shows the
        // markup's, or beside it the control's.
        if (result.click && button == kKeyRight &&
            navigation_.current == &navigation_.builtIn.annotation) {
            showControlMenu(x, y);
            return;
        }
        if (result.click && button == kKeyLeft && !pressOnTree_ &&
            !(tree_ && tree_->hitTest(x, y)) && !overlays_.markupLabelOverlay().hitTest(x, y) &&
            !(markupLabel() && markupCornerButton(x, y, clientWidth_) != MarkupCornerButton::None))
            lastViewClick_ = std::array<double, 2>{double(x), double(y)};
        switch (result.clickCommand) {
            case ClickCommand::Select:
                // A click on a tree entry selects in the tree, not in the scene;
                // the press may have unfolded it under the pointer.
                if (!pressOnTree_ && !(tree_ && tree_->hitTest(x, y)))
                    selectAt(x, y);
                break;
            case ClickCommand::ControlMenu:
                showControlMenu(x, y);
                break;
            case ClickCommand::MarkupCorner:
                if (markupLabel() && markupCommands_) {
                    const MarkupCornerButton corner = markupCornerButton(x, y, clientWidth_);
                    if (corner != MarkupCornerButton::None)
                        markupCommands_->markupCornerButton(corner == MarkupCornerButton::Submit);
                }
                break;
            default:
                break;
        }
    });
}

void CNimbrelCtl::endDrag(std::int32_t /*button*/, int x, int y) {
    site_.releaseCapture();
    site_.setCursor(measurementActive_ ? kCursorMeasure : kCursorIdle);
    if (current_) {
        resetDeltas(*current_, x, y, projectionMode_);
        coViewing(current_).motionEnded();
    }
    // The frame of the new view primes the pickup again, then shows.
    drawFreshFrame();
    restartIdleDelay();
    stopTimer(kTimerInteraction);
    startTimer(kTimerInteraction);
}

void CNimbrelCtl::drawFreshFrame() {
    SyncGuard lock(renderLock_);
    redraw_.setState(0);
    redraw_.request();
    if (state_ == kStateRunning && device_)
        presentFrame();
}

void CNimbrelCtl::onDoubleClick(std::int32_t button, std::int32_t /*key*/, int x, int y) {
    // Only the left and the middle button double-click.
    if (state_ != kStateRunning || measurementActive_ ||
        (button != kKeyLeft && button != kKeyMiddle))
        return;
    guarded("OnDoubleClick", -1, [&] {
        if (!current_ || coViewing(current_).isGuest())
            return;
        // On a markup's tree entry it opens the markup, whose view brings
        // its own rotate centre.
        if (button == kKeyLeft && openMarkupAt(x, y))
            return;
        // The surface point under the cursor becomes the rotate centre;
        // without one the model centre does.
        double point[3] = {viewSettings_.sceneCentre[0], viewSettings_.sceneCentre[1],
                           viewSettings_.sceneCentre[2]};
        if (client_ && engine_ && !(tree_ && tree_->hitTest(x, y))) {
            double picked[3];
            bool hit = false;
            // A pick that cannot run leaves the model centre.
            (void)korvala::platform::catchFailure([&] {
                hit = client_->highlightPoint(x, y, renderTargets_[2].get()) == 1 &&
                      engine_->getPickedPoint(&picked[0], &picked[1], &picked[2]) == S_OK;
            });
            if (hit)
                std::copy(std::begin(picked), std::end(picked), point);
        }
        setPivot(*current_, point[0], point[1], point[2]);
        coViewing(current_).rotationCentreChanged(point[0], point[1], point[2]);
        tools_->clearSelection();
        if (tree_)
            tree_->collapse();
        redraw_.request();
    });
}

void CNimbrelCtl::onMouseWheel(int delta, std::int32_t /*key*/, int /*x*/, int /*y*/) {
    if (state_ != kStateRunning || measurementActive_)
        return;
    guarded("OnMouseWheel", -1, [&] {
        restartIdleDelay();
        if (!current_ || delta == 0 || coViewing(current_).isGuest())
            return;
        if (wheelStep(*current_, viewSettings_.sceneSize, projectionMode_, delta > 0)) {
            if (tree_ && redraw_.state() != 1)
                tree_->collapse();
            redraw_.request();
        }
    });
}

void CNimbrelCtl::onMouseHover(std::int32_t /*key*/, int x, int y) {
    if (state_ != kStateRunning || site_.hasCapture())
        return;
    guarded("OnMouseHover", -1, [&] {
        if (!(tree_ && tree_->hitTest(x, y)))
            tools_->hoverAt(x, y);
    });
}

void CNimbrelCtl::selectAt(int x, int y) {
    tools_->selectAt(x, y);
}

void CNimbrelCtl::showControlMenu(int x, int y) {
    if (showMarkupMenu(x, y))
        return;
    // While the model is cut, the menu is the section tool's.
    if (tools_->section().on) {
        tools_->showSectionMenu(x, y);
        return;
    }
    // The menu acts on the tree entry or the component under the pointer
    // (none over the background), not on what was selected before.
    const TreeItem entry = tree_ ? tree_->selectForMenu(x, y) : kNoTreeItem;
    if (entry == kNoTreeItem) {
        tools_->setTreeSelection(tools_->componentAt(x, y));
    } else {
        const auto* component = tree_->model().dataAs<TreeComponentEntry>(entry);
        tools_->setTreeSelection(component ? component->id : std::string());
    }
    tools_->showComponentMenu(x, y);
}

void CNimbrelCtl::askHostForMenu(int x, int y) {
    if (!notificationSink_)
        return;
    int sx = x, sy = y;
    site_.screenFromClient(sx, sy);
    notificationSink_(
        ControlNotification{0, client_ ? client_->highlightedId() : std::string(), sx, sy, 0});
}

// --- keys ----------------------------------------------------------------------

bool CNimbrelCtl::runViewKey(unsigned virtualKey, bool ctrl) {
    const KeyBinding* binding = findKeyBinding(virtualKey, ctrl);
    if (!binding || !isViewKey(binding->command) || state_ != kStateRunning)
        return false;
    bool ran = false;
    guarded("OnKeyDown", -1, [&] {
        // A guest's view follows its host.
        if (!current_ || coViewing(current_).isGuest())
            return;
        switch (binding->command) {
            case KeyCommand::LeaveTool:
                ran = leaveTool();
                break;
            case KeyCommand::FitAll:
                ran = resetToHomeView() == S_OK;
                break;
            case KeyCommand::StandardView:
                ran = setStandardView(binding->value) == S_OK;
                break;
            default:
                break;
        }
    });
    return ran;
}

bool CNimbrelCtl::leaveTool() {
    if (markupLabel() && commentTool_) {
        // A new markup is given up; a stored one's label closes.
        commentTool_(*current_, markupLabel()->annotationId == 0 ? 2 : 3);
        return true;
    }
    // The host follows the tools through the notifications it knows from
    // co-viewing: measurement off (22), section view off (19).
    if (measurementActive_) {
        tools_->setMeasurement(false);
        notify(22, std::string());
        return true;
    }
    if (sectionWidgetEnabled_) {
        tools_->disableSection();
        notify(19, std::string());
        return true;
    }
    return tools_->dropSelection();
}

}  // namespace Nimbrel
