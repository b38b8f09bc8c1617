// The Tools panel's toggles and the snapshot, on the active control.

#include <QAction>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QSlider>
#include <QStandardPaths>
#include <cstring>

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

// The connection mode a first viewport reports while it hosts a co-viewing session; turning on the
// section view then leaves the viewport layout untouched.
constexpr int kCoViewingHost = 2;

}  // namespace

// The suggestion keeps the model's name up to its last dot: /models/bracket.v2.step gives
// /models/bracket.v2.png, while a non-STEP/IGES first argument or none falls through to the
// pictures folder.
QString CMainFrame::suggestedSnapshotPath() const {
    // Beside the model's file when it came from one, else in the pictures folder.
    const std::string* file = startup_.commandLine.firstPlain();
    if (file && isStepOrIgesFile(*file)) {
        const QFileInfo model(QString::fromStdString(*file));
        return model.absoluteDir().filePath(model.completeBaseName() + QStringLiteral(".png"));
    }
    // writableLocation can return an empty string when no pictures folder is known, so the home
    // folder takes its place.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("Snapshot.png"));
}

// Does nothing when no control is active, when the capture fails, or when the picture has zero
// width or fewer pixels than width times height.
void CMainFrame::saveSnapshotAs() {
    Nimbrel::CNimbrelCtl* control = view_->activeControl();
    if (!control)
        return;
    // The picture of the view as it is now, before a dialog covers it.
    korvala::platform::raster::Image picture;
    if (control->snapshotPicture(picture) != korvala::platform::S_OK || picture.width == 0 ||
        picture.pixels.size() < std::size_t(picture.width) * picture.height)
        return;
    // Rows are copied one at a time through scanLine, width * 4 bytes each, the size of one
    // Format_RGB32 row.
    QImage image(int(picture.width), int(picture.height), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), picture.pixels.data() + std::size_t(y) * picture.width,
                    std::size_t(picture.width) * 4);

    const QString suggested = suggestedSnapshotPath();
    // A chooser set in chooseSnapshotFile_ replaces the file dialog; an empty result from either
    // means the user cancelled.
    QString path = chooseSnapshotFile_
                       ? chooseSnapshotFile_(suggested)
                       : QFileDialog::getSaveFileName(
                             this, QStringLiteral("Save Snapshot As"), suggested,
                             QStringLiteral("PNG Image (*.png);;JPEG Image (*.jpg *.jpeg)"));
    if (path.isEmpty())
        return;
    // An unknown or missing suffix gets ".png" added: "shot.bmp" is saved as "shot.bmp.png" in
    // PNG, while "Shot.JPG" keeps its name and is saved as JPEG at quality 95; -1 leaves PNG at
    // Qt's default.
    QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("jpg") &&
        suffix != QLatin1String("jpeg")) {
        path += QStringLiteral(".png");
        suffix = QStringLiteral("png");
    }
    const bool jpeg = suffix != QLatin1String("png");
    // On failure the user sees a warning and the status text stays as it was.
    if (!image.save(path, jpeg ? "JPEG" : "PNG", jpeg ? 95 : -1)) {
        QMessageBox::warning(this, QStringLiteral("Korvala"),
                             QStringLiteral("The snapshot could not be saved to %1.").arg(path));
        return;
    }
    setStatusText(QStringLiteral("Snapshot saved to %1.").arg(path));
}

// Each handler looks up the active control when it is triggered, so it acts on whichever model is
// shown then and does nothing before one is open.
void CMainFrame::wireToolCommands() {
    connect(action(cmd::kShowStatistics), &QAction::triggered, this, [this] {
        Nimbrel::CNimbrelCtl* control = view_->activeControl();
        if (!control)
            return;
        // The control starts with its panel shown: its state decides.
        const bool show = !control->statisticsShown();
        // The frame state changes only if the control accepted the call, while the command states
        // are refreshed either way.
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
        // The status text appears only on an exact S_OK, not on other success codes.
        if (Nimbrel::CNimbrelCtl* control = view_->activeControl())
            if (control->snapshot() == korvala::platform::S_OK)
                setStatusText(QStringLiteral("Snapshot copied to the clipboard."));
    });
    connect(action(cmd::kSaveSnapshotAs), &QAction::triggered, this, [this] { saveSnapshotAs(); });
    connect(action(cmd::kMeasure), &QAction::triggered, this, [this] {
        Nimbrel::CNimbrelCtl* control = view_->activeControl();
        if (!control)
            return;
        // The toggle reads the measurement tool's own flag rather than the frame state, so both
        // agree after a failed call.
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
        // Turning the section view off leaves the viewport layout as the section view had it.
        if (control->tools().section().on) {
            if (korvala::platform::SUCCEEDED(control->disableSectionView()))
                state.section = false;
        } else {
            // A host keeps its layout: the guests follow its viewports.
            Nimbrel::CViewport* first = control->viewport("View1");
            // With no "View1", or a first viewport that is not hosting, the view falls back to a
            // single viewport before the section view starts.
            if (!first || control->coViewing(first).connectionMode() != kCoViewingHost)
                view_->layoutViewports(1);
            if (korvala::platform::SUCCEEDED(control->enableSectionView()))
                state.section = true;
        }
        updateCommandStates();
    });
}

}  // namespace korvala::app
