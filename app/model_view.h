#pragma once
// CZENTAROView: the one view of the main frame. Two children fill it: the
// dashboard browser, shown first, and the viewer control once a model is
// opened. Until one of them covers it, it draws "Loading..." (or the notice
// that the renderer could not start).

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/view_rules.h"

class QWebEngineProfile;

namespace Nimbrel {
class CNimbrelCtl;
class CHV_MouseButtonLogic;
class CViewport;
}  // namespace Nimbrel

namespace korvala::app {

class BrowserEvents;
class CControlHost;
class CoViewingMessageBox;
class ServiceSessionReporter;
class SimpleBrowser;

// What the service's getModelGUID tells about a cloud model.
struct CloudModelInfo {
    std::string friendlyName;
    std::string modelGuid;  // without braces
};

class CZENTAROView : public QWidget {
public:
    static constexpr const char* kLoadingText = "Loading...";
    static constexpr int kNavigateBrowser = 1025;
    static constexpr int kReloadDashboard = 1027;
    static constexpr int kOpenModel = 1032;

    // The process's two mouse-button tables, bound as the view needs them.
    static Nimbrel::CHV_MouseButtonLogic& orbitLogic();
    static Nimbrel::CHV_MouseButtonLogic& turntableLogic();

    // state, settings and launcher must outlive the view.
    CZENTAROView(const StartupState& state, Settings& settings, ProcessLauncher& launcher,
                 QWidget* parent = nullptr);
    ~CZENTAROView() override;

    // Posts one of the messages above to the view; handled from the event loop.
    void post(int message);
    void handle(int message);

    // --- what the frame plugs in ---
    // A control notification; the frame answers what is left for the view.
    std::function<NotificationEffect(const NotificationEvent&)> notify;
    // A command chosen from the component menu.
    std::function<void(int command)> runCommand;
    // The account's e-mail address was read from a page (the account pane
    // and, when a file waits for upload, message 1029 to the frame).
    std::function<void(const QString& accountPane, const QString& email, bool uploadPendingFile)>
        accountFound;
    // The browser or the control came or went (command states follow).
    std::function<void()> changed;
    // The active control showed a frame.
    std::function<void()> framePresented;
    // The active control is about to be replaced by a new one.
    std::function<void()> controlGoing;
    // getModelGUID of the cloud client; until it is plugged in a cloud model
    // opens under its bare identifier and the default session.
    std::function<std::optional<CloudModelInfo>(const std::string& modelId)> modelLookup;
    // The browser's profile; null for the application's own. Tests use a
    // private one.
    QWebEngineProfile* browserProfile = nullptr;

    // --- state ---
    Nimbrel::CNimbrelCtl* activeControl() const { return control_.get(); }
    CControlHost* controlHost() const { return host_; }
    SimpleBrowser* browser() const { return browser_; }
    BrowserEvents* browserEvents() const { return events_.get(); }
    const std::vector<Nimbrel::CViewport*>& viewportList() const { return viewports_; }
    const QString& titleText() const { return title_; }
    const std::string& sessionGuid() const { return sessionGuid_; }
    // The model asked for or opened: its identifier on the service.
    const std::string& modelId() const { return state_.modelId; }
    MouseLogic controlMouseLogic() const { return mouseLogic_; }
    bool rendererFailed() const { return rendererFailed_; }
    bool dashboardVisible() const;
    const std::string& accountEmail() const { return accountEmail_; }

    // A notification of the active control.
    void onControlNotification(const NotificationEvent& event);
    // Gives the active control the orbit or the turntable table.
    void setMouseLogic(MouseLogic logic);
    // Shows "View1".."View{count}" (1 to 4) in their parts of the client
    // area, hides the others and makes "View1" the active viewport.
    void layoutViewports(int count);

    // The steps of the messages, callable directly.
    void navigateBrowser();
    void reloadDashboard();
    bool openModel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ensureBrowser();
    void pageComplete(const QString& address, const std::optional<QString>& emailField);
    void showComponentMenu(int x, int y);
    // The active control's first viewport leaves its co-viewing session.
    void leaveSession();

    const StartupState& state_;
    Settings& settings_;
    ProcessLauncher& launcher_;
    SimpleBrowser* browser_ = nullptr;
    std::unique_ptr<BrowserEvents> events_;
    // The control goes before its host: it lets go of the device through it.
    CControlHost* host_ = nullptr;
    std::unique_ptr<Nimbrel::CNimbrelCtl> control_;
    std::vector<Nimbrel::CViewport*> viewports_;
    QString title_;
    std::string sessionGuid_{kDefaultSessionGuid};
    std::string accountEmail_;
    MouseLogic mouseLogic_ = MouseLogic::Orbit;
    bool firstPaint_ = true;
    bool rendererFailed_ = false;
    // Used by the controls' co-viewing states; they go with the control.
    std::unique_ptr<CoViewingMessageBox> coViewingMessages_;
    std::unique_ptr<ServiceSessionReporter> sessionReporter_;
};

}  // namespace korvala::app
