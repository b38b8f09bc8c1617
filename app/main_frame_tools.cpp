// The Tools panel's toggles and the snapshot, on the active control.

#include <QAction>

#include "app/main_frame.h"
#include "app/model_view.h"
#include "control/inspection_tools.h"
#include "control/measurement_tool.h"
#include "control/nimbrel_ctl.h"
#include "control/section_tool.h"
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
