#pragma once
// CMainFrame: the top-level window. A Home tab with the command panels, the
// model view in the middle and a status bar with the status and account
// panes. Commands whose backend is not present yet (the viewer control, the
// dashboard browser) stay disabled.

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/startup.h"
#include "app/view_rules.h"

class QAction;
class QKeyEvent;
class QMenu;
class QLabel;
class QSlider;
class QTabWidget;

namespace korvala::cloud {
class Markups;
}

namespace korvala::app {

class CZENTAROView;
class PartsPanel;
class SessionUi;

class CMainFrame : public QMainWindow {
public:
    // settings and launcher must outlive the frame.
    CMainFrame(StartupState& startup, Settings& settings, ProcessLauncher& launcher);
    ~CMainFrame() override;

    QAction* action(int id) const;
    QString statusText() const;
    QString accountText() const;
    void setStatusText(const QString& text);
    void setAccountText(const QString& text);
    CZENTAROView* view() const { return view_; }
    QTabWidget* ribbon() const { return ribbon_; }
    PartsPanel* partsPanel() const { return parts_; }
    QSlider* performanceSlider() const { return slider_; }
    SessionUi* session() const { return session_.get(); }

    // A control notification: the frame's own part (state, status pane,
    // performance slider) is done here; the rest is returned for the view,
    // the control and the session dialogs.
    NotificationEffect onNotification(const NotificationEvent& event);
    const FrameState& frameState() const { return notifications_.state(); }

    // Re-evaluates which commands may run.
    void updateCommandStates();
    // Visual styles 210-218; stored as "ApplicationLook".
    void applyVisualStyle(int id, bool store);

    // Message 1029: the account is known; the file kept at start-up is found
    // on the service or uploaded, then opened, else the dashboard comes back.
    void uploadPendingFile(const std::string& email);
    // Add Markup: placing on begins a label in the first viewport and asks
    // for its text; placing off sends it.
    void toggleMarkup();
    // The markups of the shown cloud model; null while none is shown.
    cloud::Markups* markups() const;

    // Asks where Save Snapshot As writes, given the suggested path; empty
    // when the user cancels. A file dialog unless replaced.
    using SnapshotFileChooser = std::function<QString(const QString& suggested)>;
    void setSnapshotFileChooser(SnapshotFileChooser chooser) {
        chooseSnapshotFile_ = std::move(chooser);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* makeAction(int id);
    void buildRibbon();
    void buildStatusBar();
    void openFile();
    // The file opens in its own process; this one keeps its model.
    void openInNewProcess(const QString& path);
    // The window's keys of the key table on their commands.
    void bindWindowKeys();
    // The Korvala menu's recent files, as they are now.
    void fillRecentFiles(QMenu* menu);
    // The commands that turn the active control's view.
    void wireViewCommands();
    // Statistics, snapshot, measurement and section view.
    void wireToolCommands();
    void runControlSteps(const std::vector<ControlStep>& steps);
    // Reloads the visible dashboard, else opens one in a new process.
    void showDashboard();
    // The cloud client: model lookup, upload of a pending file, markups.
    void wireCloud();
    // Markups follow the active control: made for each new one, released
    // before it goes.
    void attachMarkups();
    void releaseMarkups();
    void askMarkupText();
    // The service's preview picture of a cloud model, made from the first
    // view of it when the service has none.
    void publishPreviewOnceLoaded();

    // Save Snapshot As: the picture into the file the user picks.
    void saveSnapshotAs();
    QString suggestedSnapshotPath() const;

    SnapshotFileChooser chooseSnapshotFile_;
    StartupState& startup_;
    Settings& settings_;
    ProcessLauncher& launcher_;
    std::map<int, QAction*> actions_;
    QTabWidget* ribbon_ = nullptr;
    PartsPanel* parts_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* account_ = nullptr;
    CZENTAROView* view_ = nullptr;
    int visualStyle_ = cmd::kStyleOffice2007Blue;
    NotificationDispatch notifications_;
    bool uploading_ = false;
    struct CloudMarkups;
    // Shared: its deleter is made where the type is complete.
    std::shared_ptr<CloudMarkups> markups_;
    std::unique_ptr<SessionUi> session_;
};

}  // namespace korvala::app
