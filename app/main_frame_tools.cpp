// The Tools panel's toggles and the snapshot, on the active control.

#include <QAction>
#include <QSlider>

#include "app/main_frame.h"
#include "app/model_view.h"
#include "control/inspection_tools.h"
#include "control/measurement_tool.h"
#include "control/nimbrel_ctl.h"
#include "control/section_tool.h"
#include "engine/engine_document.h"
#include "control/viewport.h"

namespace korvala::app {

namespace {

constexpr int kCoViewingHost = 2;

}  // namespace

void CMainFrame::wireToolCommands() {
    connect(action(cmd::kShowStatistics), &QAction::triggered, this, [this] {
        Nimbrel::CNimbrelCtl* control = view_->activeControl();
        if (!control)
            return;
        // The control starts with its panel shown: its state decides.
        const bool show = !control->statisticsShown();
        if (korvala::platform::SUCCEEDED(control->showStatistics(show ? 1 : 0)))
            notifications_.state().statistics = show;
        updateCommandStates();
    });
    // Only what the user does moves the setting: the slider's return to its
    // start position on the control's word is not a choice of the user's.
    connect(slider_, &QSlider::actionTriggered, this, [this](int) {
        Nimbrel::CNimbrelCtl* control = view_->activeControl();
        if (!control || !control->engine())
            return;
        float threshold = float(slider_->sliderPosition());
        control->engine()->setFloatPropertyValue(8, &threshold);
        control->redraw().request();
    });
    connect(action(cmd::kTakeSnapshot), &QAction::triggered, this, [this] {
        if (Nimbrel::CNimbrelCtl* control = view_->activeControl())
            control->snapshot();
    });
    connect(action(cmd::kMeasure), &QAction::triggered, this, [this] {
        Nimbrel::CNimbrelCtl* control = view_->activeControl();
        if (!control)
            return;
        const bool on = !control->tools().measurement().on;
        if (korvala::platform::SUCCEEDED(control->enableMeasurement(on ? 1 : 0)))
            notifications_.state().measuring = on;
        updateCommandStates();
    });
    connect(action(cmd::kSectionView), &QAction::triggered, this, [this] {
        Nimbrel::CNimbrelCtl* control = view_->activeControl();
        if (!control)
            return;
        FrameState& state = notifications_.state();
        if (control->tools().section().on) {
            if (korvala::platform::SUCCEEDED(control->disableSectionView()))
                state.section = false;
        } else {
            // A host keeps its layout: the guests follow its viewports.
            const Nimbrel::CViewport* first = control->viewport("View1");
            if (!first || first->connectionMode != kCoViewingHost)
                view_->layoutViewports(1);
            if (korvala::platform::SUCCEEDED(control->enableSectionView()))
                state.section = true;
        }
        updateCommandStates();
    });
}

}  // namespace korvala::app
