#pragma once
// The co-viewing side of the main frame: the session commands (Host
// Session, Disconnect, Test Session), the host and join dialogs drawn from
// the toolkit-free dialog records, and the set-up of co-viewing on a newly
// opened control.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/view_rules.h"
#include "coviewing/coviewing_viewport.h"
#include "coviewing/session_commands.h"
#include "coviewing/session_dialogs.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QGroupBox;
class QTimer;

namespace korvala::app {

class CZENTAROView;

// Shows messages of the co-viewing layer, which may come from its worker
// threads: those are shown later on the user-interface thread.
class CoViewingMessageBox final : public Nimbrel::IMessageBox {
public:
    explicit CoViewingMessageBox(QWidget* parent) : parent_(parent) {}
    void showMessage(const std::string& text, const std::string& caption) override;

private:
    QWidget* parent_;
};

// The service's startSession call for the co-viewing report task.
class ServiceSessionReporter final : public Nimbrel::ISessionReporter {
public:
    void post(const std::string& path, const std::string& body) override;
};

// Co-viewing on a control that was just created: its viewports share one
// co-viewing state, carried by the first, which enters mode 4 (idle, connected to the
// session server) with the session GUID, or 3 (no connection) when offline
// or when no session server is known. A server that cannot be reached
// leaves it in 3. Answers the first viewport's mode.
struct CoViewingSetup {
    std::string sessionGuid;  // braced or not
    std::string userName;     // the signed-in account; empty: the system's user
    bool offline = false;
    Nimbrel::IMessageBox* messages = nullptr;
    Nimbrel::ISessionReporter* reporter = nullptr;
};
int attachCoViewing(Nimbrel::CNimbrelCtl& control,
                    const std::vector<Nimbrel::CViewport*>& viewports, const CoViewingSetup& setup);

// The session server from the service's getSettings, once per process
// (online only). False when the service gave no usable address.
bool loadSessionServerSettings();

// The co-viewing state of a control's first viewport; null when none.
Nimbrel::CoViewingViewport* firstCoViewing(const std::vector<Nimbrel::CViewport*>& viewports);

// "Hosting Co-Viewing Session": draws a HostSessionDialog record.
class HostSessionDialogWidget final : public QDialog {
public:
    // session: what the others must have open to join (the model's title);
    // shown above the status when not empty.
    HostSessionDialogWidget(Nimbrel::ModeRequest request, int modeAtOpen, QWidget* parent,
                            const QString& session = {});
    Nimbrel::HostSessionDialog& record() { return record_; }
    // Shows the record's state; closes when the record is closed.
    void render();
    // Opens the record (HostCandidate) and runs the dialog modally.
    int run();
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    QListWidget* clientList() const { return clients_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* sessionLabel() const { return session_; }

protected:
    void reject() override;

private:
    void showMessages();

    Nimbrel::HostSessionDialog record_;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QGroupBox* clientsGroup_ = nullptr;
    QListWidget* clients_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* session_ = nullptr;
    QTimer* connectedTimer_ = nullptr;
    bool closing_ = false;
};

// The join dialog (invitation, hand-over request, session ended): one per
// frame, not modal, drawn from its JoinSessionDialog record.
class JoinSessionDialogWidget final : public QDialog {
public:
    JoinSessionDialogWidget(Nimbrel::ModeRequest request, std::function<void()> sectionOff,
                            QWidget* parent);
    Nimbrel::JoinSessionDialog& record() { return record_; }
    void render();
    // Runs before "Join" requests GuestCandidate.
    std::function<void()> beforeJoin;
    QPushButton* firstButton() const { return first_; }
    QPushButton* secondButton() const { return second_; }
    QLabel* promptLabel() const { return prompt_; }

protected:
    void reject() override;

private:
    void showMessages();

    Nimbrel::JoinSessionDialog record_;
    QLabel* prompt_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* second_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* closeTimer_ = nullptr;
    unsigned timerFor_ = 0;
};

// The frame's session commands and dialogs.
class SessionUi final : public Nimbrel::ISessionCommandHost {
public:
    // view and parent must outlive this object.
    SessionUi(CZENTAROView& view, QWidget* parent);
    ~SessionUi() override;

    void hostSession() { Nimbrel::hostSessionCommand(*this); }
    void disconnect() { Nimbrel::disconnectCommand(*this); }
    void testSession() { Nimbrel::testSessionCommand(*this); }
    // A control notification on the user-interface thread: the session
    // dialogs follow events 8 to 18.
    void onNotification(const NotificationEvent& event);

    // Runs after every mode this object requested (the commands follow).
    std::function<void()> modeRequested;

    HostSessionDialogWidget* hostDialog() const { return hostDialog_; }
    JoinSessionDialogWidget* joinDialog() const { return joinDialog_; }

    // --- ISessionCommandHost ---
    // 3 (no connection) while no control or no co-viewing exists.
    int firstViewportMode() override;
    void requestMode(int mode, const std::string& label) override;
    bool askYesNo(const std::string& text, const std::string& caption) override;
    void showMessage(const std::string& text, const std::string& caption) override;
    void switchToOneViewport() override;
    void closeMarkupLabel() override;
    void endMarkupPlacing() override;
    void showHostDialog(int mode, const std::string& label) override;
    void useOrbitNavigation() override;
    void location(std::string& first, std::string& second) override;

private:
    CZENTAROView& view_;
    QWidget* parent_;
    std::string label_;
    HostSessionDialogWidget* hostDialog_ = nullptr;
    JoinSessionDialogWidget* joinDialog_ = nullptr;
};

}  // namespace korvala::app
