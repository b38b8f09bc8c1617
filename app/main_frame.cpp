/*
 * The main window: it makes one QAction per command and assembles the ribbon, the model view with
 * the parts panel beside it, and the status bar. Each action is connected to a view, tool, session
 * or window operation. The view's notify callback sends control notifications through
 * onNotification and the session UI. updateCommandStates recomputes every action's enabled and
 * checked state from a CommandContext and the notification state. View commands become ControlStep
 * lists that runControlSteps applies to the active control. Opening a file or the dashboard starts
 * a new process through the launcher, leaving this window's model in place.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>

#include "app/about_box.h"
#include "app/control_input.h"
#include "app/help_page.h"
#include "app/model_view.h"
#include "app/mouse_status_dialog.h"
#include "app/ribbon_row.h"
#include "app/parts_panel.h"
#include "app/recent_files.h"
#include "app/session_ui.h"
#include "control/key_bindings.h"
#include "control/nimbrel_ctl.h"

namespace korvala::app {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Patterns in both letter cases: file names on this system are case sensitive.
QString bothCases(const QString& patterns) {
    // For example, "*.stp *.step" becomes "*.stp *.STP *.step *.STEP".
    QStringList out;
    for (const QString& p : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << p << p.toUpper();
    return out.join(QLatin1Char(' '));
}

QString openFilter() {
    const std::pair<const char*, const char*> filters[] = {
        {"Supported Files", "*.stp *.step *.igs *.iges *.dwg *.dxf *.hsf *.exe"},
        {"3D STEP Files", "*.stp *.step"},
        {"3D IGES Files", "*.igs *.iges"},
        {"3D DWG/DXF Files", "*.dwg *.dxf"},
        {"HOOPS 3D Files", "*.hsf"},
        {"Zentaro EXE Files", "*.exe"},
    };
    QStringList out;
    for (const auto& [name, patterns] : filters)
        out << QStringLiteral("%1 (%2)").arg(QLatin1String(name),
                                             bothCases(QLatin1String(patterns)));
    // QFileDialog separates the filters of one string with ";;".
    return out.join(QStringLiteral(";;"));
}

// The commands this frame hands to the control; the other view and tool
// commands stay disabled until something answers them.
bool wiredToControl(int id) {
    switch (id) {
        case cmd::kShaded:
        case cmd::kShadedWithEdges:
        case cmd::kHiddenLinesRemoved:
        case cmd::kPerspectiveOrbit:
        case cmd::kOrthogonalOrbit:
        case cmd::kTurntable:
        case cmd::kFly:
        case cmd::kWalk:
        case cmd::kFitAll:
        case cmd::kViewports:
        case cmd::kStandardViews:
        case cmd::kHostSession:
        case cmd::kDisconnect:
        case cmd::kTestSession:
        case cmd::kAddMarkup:
        case cmd::kShowStatistics:
        case cmd::kTakeSnapshot:
        case cmd::kSaveSnapshotAs:
        case cmd::kMeasure:
        case cmd::kSectionView:
        case cmd::kPerformanceSlider:
            return true;
        default:
            // Besides the listed ids, the four layout commands from kOneViewport and the
            // kStandardViewCount view commands from kTopView count as wired.
            return (id >= cmd::kOneViewport && id < cmd::kOneViewport + 4) ||
                   (id >= cmd::kTopView && id < cmd::kTopView + cmd::kStandardViewCount);
    }
}

// The panels of the Home tab in the order they collapse into drop-down
// menus on a narrow window: co-viewing first, the tools, used most, last.
constexpr std::string_view kCollapseOrder[] = {"Co-Viewing", "Projection", "Display Type",
                                               "Korvala", "Tools"};

// Window colours of the Office 2007 colour styles; the older looks keep the
// toolkit's own palette.
QColor styleColour(int id) {
    // Any other id gives an invalid colour, which applyVisualStyle reads as keeping the
    // application palette.
    switch (id) {
        case 215:
            return QColor(0xC4, 0xD8, 0xED);
        case 216:
            return QColor(0x53, 0x53, 0x53);
        case 217:
            return QColor(0xD9, 0xDD, 0xE3);
        case 218:
            return QColor(0xCF, 0xE6, 0xE6);
        default:
            return {};
    }
}

}  // namespace

CMainFrame::CMainFrame(StartupState& startup, Settings& settings, ProcessLauncher& launcher)
    : startup_(startup), settings_(settings), launcher_(launcher) {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(qstr(kCaption));

    // Every command gets its action before anything is connected; action returns null for an id
    // without one.
    for (const Command& c : commands())
        makeAction(c.id);
    connect(action(cmd::kFileOpen), &QAction::triggered, this, [this] { openFile(); });
    connect(action(cmd::kExit), &QAction::triggered, this, &QWidget::close);
    connect(action(cmd::kDashboard), &QAction::triggered, this, [this] { showDashboard(); });
    connect(action(cmd::kMouseStatus), &QAction::triggered, this, [this] {
        // The dialogs are modal and live only for the exec call.
        MouseStatusDialog dialog(settings_, this);
        dialog.exec();
    });
    connect(action(cmd::kAbout), &QAction::triggered, this, [this] {
        AboutBox box(
            installedVersionText(settings_.subKeys(Scope::Machine, keys::kInstalledVersions)),
            this);
        box.exec();
    });
    connect(action(cmd::kMouseAndKeys), &QAction::triggered, this, [this] {
        MouseAndKeysDialog page(this);
        page.exec();
    });
    // Runs after the actions exist, since it sets shortcuts on them.
    bindWindowKeys();
    // A local model file shown in this window is one the user opened.
    if (const std::string* file = startup_.commandLine.firstPlain();
        file && isStepOrIgesFile(*file) && QFileInfo::exists(QString::fromStdString(*file)))
        RecentFiles(settings_).add(QString::fromStdString(*file));

    auto* styles = new QActionGroup(this);
    // The group is exclusive, so checking one style unchecks the others.
    for (int id = cmd::kStyleFirst; id <= cmd::kStyleLast; ++id) {
        QAction* a = action(id);
        a->setCheckable(true);
        styles->addAction(a);
        connect(a, &QAction::triggered, this, [this, id] { applyVisualStyle(id, true); });
    }

    buildRibbon();
    // buildRibbon has already set slider_ by now, so onNotification can reset the slider.
    view_ = new CZENTAROView(startup_, settings_, launcher_, this);
    session_ = std::make_unique<SessionUi>(*view_, this);
    // The frame handles each event first, then the session UI; the frame's effect is what the view
    // gets back.
    view_->notify = [this](const NotificationEvent& event) {
        const NotificationEffect effect = onNotification(event);
        session_->onNotification(event);
        // From 5 on the events change the frame's state or who drives the
        // view; the hover's status texts (2) come too often to follow.
        if (event.code >= 5)
            updateCommandStates();
        return effect;
    };
    session_->modeRequested = [this] { updateCommandStates(); };
    connect(action(cmd::kHostSession), &QAction::triggered, this, [this] {
        session_->hostSession();
        updateCommandStates();
    });
    connect(action(cmd::kDisconnect), &QAction::triggered, this, [this] {
        session_->disconnect();
        updateCommandStates();
    });
    connect(action(cmd::kTestSession), &QAction::triggered, this, [this] {
        session_->testSession();
        updateCommandStates();
    });
    // Lets the view trigger any frame action by id; an id without an action is ignored.
    view_->runCommand = [this](int id) {
        if (QAction* a = action(id))
            a->trigger();
    };
    view_->changed = [this] { updateCommandStates(); };
    wireViewCommands();
    wireToolCommands();
    wireCloud();
    QWidget* centre = new QWidget(this);
    auto* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ribbon_);
    // The panel asks for the active control through this callback each time, so it follows
    // whichever control is active.
    parts_ = new PartsPanel([this] { return view_->activeControl(); }, centre);
    auto* beside = new QHBoxLayout;
    beside->setSpacing(0);
    beside->addWidget(view_, 1);
    beside->addWidget(parts_);
    layout->addLayout(beside, 1);
    // The parts panel is refreshed on every frame the view presents.
    view_->framePresented = [this] { parts_->refresh(); };
    setCentralWidget(centre);
    buildStatusBar();

    // A stored look outside the style range falls back to the blue one; store is false, so the
    // fallback is not written back.
    const int stored =
        settings_.intValue(keys::kApplicationLook).value_or(cmd::kStyleOffice2007Blue);
    applyVisualStyle(stored >= cmd::kStyleFirst && stored <= cmd::kStyleLast
                         ? stored
                         : cmd::kStyleOffice2007Blue,
                     false);
    updateCommandStates();
    // Wide enough that every panel shows whole at first; narrower, they
    // collapse.
    resize(std::max(1024, sizeHint().width()), 720);
}

QAction* CMainFrame::makeAction(int id) {
    const Command* c = findCommand(id);
    // An id without a command still gets an action, with empty text, in the map.
    auto* a = new QAction(c ? qstr(c->text) : QString(), this);
    a->setData(id);
    if (c && !c->tooltip.empty()) {
        a->setToolTip(qstr(c->tooltip));
        a->setStatusTip(qstr(c->tooltip));
    }
    // A second call for the same id replaces the map entry.
    actions_[id] = a;
    return a;
}

QAction* CMainFrame::action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::buildRibbon() {
    ribbon_ = new QTabWidget(this);
    ribbon_->setObjectName(QStringLiteral("ribbon"));
    ribbon_->setDocumentMode(true);
    ribbon_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The application button: open and exit.
    auto* appButton = new QToolButton(ribbon_);
    appButton->setText(qstr(kCaption));
    appButton->setPopupMode(QToolButton::InstantPopup);
    auto* appMenu = new QMenu(appButton);
    appButton->setMenu(appMenu);
    // The menu is rebuilt each time it opens, so the recent files are current.
    connect(appMenu, &QMenu::aboutToShow, this, [this, appMenu] {
        appMenu->clear();
        appMenu->addAction(action(cmd::kFileOpen));
        fillRecentFiles(appMenu);
        appMenu->addSeparator();
        appMenu->addAction(action(cmd::kMouseStatus));
        appMenu->addSeparator();
        appMenu->addAction(action(cmd::kExit));
    });
    ribbon_->setCornerWidget(appButton, Qt::TopLeftCorner);

    // The style menu and the about button stand on the tab row.
    auto* corner = new QWidget(ribbon_);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 0, 0);
    auto* styleButton = new QToolButton(corner);
    styleButton->setObjectName(QStringLiteral("styleButton"));
    styleButton->setText(qstr(kStyleButton));
    styleButton->setToolTip(qstr(kStyleTooltipTitle));
    styleButton->setPopupMode(QToolButton::InstantPopup);
    auto* styleMenu = new QMenu(styleButton);
    // Entries run from kStyleOffice2007Blue to kStyleLast.
    for (int id = cmd::kStyleOffice2007Blue; id <= cmd::kStyleLast; ++id)
        styleMenu->addAction(action(id));
    styleButton->setMenu(styleMenu);
    auto* aboutButton = new QToolButton(corner);
    aboutButton->setObjectName(QStringLiteral("helpButton"));
    aboutButton->setText(QStringLiteral("?"));
    aboutButton->setPopupMode(QToolButton::InstantPopup);
    auto* helpMenu = new QMenu(aboutButton);
    helpMenu->addAction(action(cmd::kMouseAndKeys));
    helpMenu->addAction(action(cmd::kAbout));
    aboutButton->setMenu(helpMenu);
    cornerLayout->addWidget(styleButton);
    cornerLayout->addWidget(aboutButton);
    ribbon_->setCornerWidget(corner, Qt::TopRightCorner);

    // The layouts and standard views of their menu buttons.
    const auto addChoices = [this](QMenu* menu, int id) {
        // Viewports offer the four layouts from kOneViewport; standard views offer
        // kStandardViewCount views from kTopView.
        const int first = id == cmd::kViewports ? cmd::kOneViewport : cmd::kTopView;
        const int count = id == cmd::kViewports ? 4 : cmd::kStandardViewCount;
        for (int i = 0; i < count; ++i)
            menu->addAction(action(first + i));
    };
    auto* home = new RibbonRow(ribbon_);
    for (const Panel& panel : homePanels()) {
        auto* box = new QGroupBox(qstr(panel.title), home);
        // Small ribbon buttons: three to a column.
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(4, 2, 4, 2);
        grid->setSpacing(2);
        // The same commands as one drop-down, for when the row is narrow. A
        // slider is no menu entry: its panel stays whole.
        QToolButton* collapsed = nullptr;
        QMenu* collapsedMenu = nullptr;
        // A panel holding the slider gets no drop-down, and addPanel receives a null button for
        // it.
        if (std::find(panel.commands.begin(), panel.commands.end(), cmd::kPerformanceSlider) ==
            panel.commands.end()) {
            collapsed = new QToolButton(home);
            collapsed->setText(qstr(panel.title));
            collapsed->setToolButtonStyle(Qt::ToolButtonTextOnly);
            collapsed->setAutoRaise(true);
            collapsed->setPopupMode(QToolButton::InstantPopup);
            collapsedMenu = new QMenu(collapsed);
            collapsed->setMenu(collapsedMenu);
        }
        int slot = 0;
        for (int id : panel.commands) {
            // The slider fills a whole column of three slots: a spacer label, the slider and its
            // caption.
            if (id == cmd::kPerformanceSlider) {
                slider_ = new QSlider(Qt::Horizontal, box);
                slider_->setObjectName(QStringLiteral("performanceSlider"));
                slider_->setRange(0, 100);
                slider_->setValue(kPerformanceInitial);
                slider_->setFixedWidth(kPerformanceSliderWidth);
                slider_->setToolTip(action(id)->toolTip());
                grid->addWidget(new QLabel(QStringLiteral(" "), box), 0, 0);
                grid->addWidget(slider_, 1, 0);
                grid->addWidget(new QLabel(qstr(kPerformanceLabel), box), 2, 0);
                slot += 3;
                continue;
            }
            auto* button = new QToolButton(box);
            button->setDefaultAction(action(id));
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setAutoRaise(true);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            if (id == cmd::kViewports || id == cmd::kStandardViews) {
                auto* menu = new QMenu(button);
                addChoices(menu, id);
                button->setMenu(menu);
                button->setPopupMode(QToolButton::InstantPopup);
                if (collapsedMenu) {
                    // In the drop-down, a menu button's choices become a sub-menu titled with its
                    // command's text.
                    QMenu* sub = collapsedMenu->addMenu(action(id)->text());
                    addChoices(sub, id);
                }
            } else if (collapsedMenu) {
                collapsedMenu->addAction(action(id));
            }
            // Buttons fill columns top to bottom, three to a column: slot 4 goes to row 1 of
            // column 1.
            grid->addWidget(button, slot % 3, slot / 3);
            ++slot;
        }
        home->addPanel(box, collapsed);
    }
    std::vector<int> order;
    // order holds the indexes of the panels, in collapse order; a title with no matching panel is
    // skipped.
    for (std::string_view title : kCollapseOrder) {
        const auto panels = homePanels();
        const auto it = std::find_if(panels.begin(), panels.end(),
                                     [&](const Panel& p) { return p.title == title; });
        if (it != panels.end())
            order.push_back(int(it - panels.begin()));
    }
    home->setCollapseOrder(std::move(order));
    ribbon_->addTab(home, qstr(kHomeCategory));
}

void CMainFrame::buildStatusBar() {
    // Offline starts show the offline texts in both panes.
    status_ = new QLabel(qstr(startup_.offline ? kStatusReadyOffline : kStatusReady), this);
    status_->setObjectName(QStringLiteral("statusPane"));
    status_->setToolTip(qstr(kStatusTooltip));
    account_ = new QLabel(qstr(startup_.offline ? kAccountOffline : kAccountInitial), this);
    account_->setObjectName(QStringLiteral("accountPane"));
    account_->setToolTip(qstr(kAccountTooltip));
    statusBar()->addWidget(status_, 1);
    statusBar()->addPermanentWidget(account_);
}

QString CMainFrame::statusText() const {
    return status_->text();
}

QString CMainFrame::accountText() const {
    return account_->text();
}

void CMainFrame::setStatusText(const QString& text) {
    status_->setText(text);
}

void CMainFrame::setAccountText(const QString& text) {
    account_->setText(text);
}

NotificationEffect CMainFrame::onNotification(const NotificationEvent& event) {
    const NotificationEffect effect = notifications_.handle(event);
    if (effect.statusText)
        status_->setText(effect.statusText->empty() && event.code == 23
                             ? qstr(startup_.offline ? kStatusReadyOffline : kStatusReady)
                             : QString::fromStdString(*effect.statusText));
    if (effect.widenStatusPaneBy > 0)
        status_->setMinimumWidth(status_->sizeHint().width() + effect.widenStatusPaneBy);
    if (effect.resetPerformanceSlider && slider_)
        slider_->setValue(kPerformanceReset);
    // The end of co-viewing tells the view's modes as the session left them.
    if (event.code == 14) {
        // For code 14, the projection and display type come from the event's y and z, overwriting
        // what the handler left.
        notifications_.state().projectionMode = notificationInt(event.y);
        notifications_.state().displayType = notificationInt(event.z);
    }
    return effect;
}

void CMainFrame::wireViewCommands() {
    for (int id :
         {cmd::kShaded, cmd::kShadedWithEdges, cmd::kHiddenLinesRemoved, cmd::kPerspectiveOrbit,
          cmd::kOrthogonalOrbit, cmd::kTurntable, cmd::kFly, cmd::kWalk}) {
        connect(action(id), &QAction::triggered, this, [this, id] {
            // Without an active control the command does nothing, and the states are not
            // recomputed.
            if (!view_->activeControl())
                return;
            // viewCommand turns the current state and the command into the control calls to make.
            runControlSteps(viewCommand(notifications_.state(), id));
            updateCommandStates();
        });
    }
    connect(action(cmd::kFitAll), &QAction::triggered, this, [this] {
        if (view_->activeControl())
            runControlSteps(fitAllCommand(notifications_.state()));
    });
    for (int i = 0; i < 4; ++i)
        connect(action(cmd::kOneViewport + i), &QAction::triggered, this,
                [this, i] { view_->layoutViewports(i + 1); });
    for (int i = 0; i < cmd::kStandardViewCount; ++i)
        connect(action(cmd::kTopView + i), &QAction::triggered, this, [this, i] {
            if (Nimbrel::CNimbrelCtl* control = view_->activeControl())
                control->setStandardView(i);
        });
}

void CMainFrame::runControlSteps(const std::vector<ControlStep>& steps) {
    Nimbrel::CNimbrelCtl* control = view_->activeControl();
    if (!control)
        return;
    for (const ControlStep& step : steps) {
        switch (step.call) {
            case ControlCall::MeasurementOff:
                control->enableMeasurement(0);
                break;
            case ControlCall::OrbitLogic:
                view_->setMouseLogic(MouseLogic::Orbit);
                break;
            case ControlCall::TurntableLogic:
                view_->setMouseLogic(MouseLogic::Turntable);
                break;
            case ControlCall::ProjectionMode:
                control->setProjectionMode(step.value);
                break;
            case ControlCall::TurntableHomeView:
            // Both steps end in the home view.
            case ControlCall::FitAll:
                // The home view shows the whole model.
                control->resetToHomeView();
                break;
            case ControlCall::DisplayType:
                control->setDisplayType(step.value);
                break;
        }
    }
}

void CMainFrame::updateCommandStates() {
    if (parts_)
        parts_->refresh();
    // The view commands run on the active control; the other tool commands
    // wait for their handlers; the dashboard command follows the browser.
    CommandContext context;
    // Without a view, the context keeps its default values.
    if (view_) {
        context.browserExists = view_->browser() != nullptr;
        context.dashboardVisible = view_->dashboardVisible();
        context.controlExists = view_->activeControl() != nullptr;
        const int mode = session_ ? session_->firstViewportMode() : Nimbrel::kModeNoConnection;
        context.firstViewportIsGuest = mode == Nimbrel::kModeGuest;
        context.inSession = mode == Nimbrel::kModeGuest || mode == Nimbrel::kModeHost;
    }
    if (QAction* dashboard = action(cmd::kDashboard)) {
        const QString verb =
            context.dashboardVisible ? QStringLiteral("Reload") : QStringLiteral("Open");
        // The "%s" of the text and tooltip becomes the verb: Reload while the dashboard shows,
        // otherwise Open.
        dashboard->setText(qstr(kDashboardText).replace(QLatin1String("%s"), verb));
        dashboard->setToolTip(qstr(kDashboardTooltip).replace(QLatin1String("%s"), verb));
        dashboard->setStatusTip(dashboard->toolTip());
    }
    for (const Command& c : commands()) {
        QAction* a = action(c.id);
        // A command that needs the control is enabled only when it is also wired to the control.
        a->setEnabled(commandEnabled(c.id, context) &&
                      (c.needs != Needs::Control || wiredToControl(c.id)));
        // Only commands that have a checked state become checkable; the others keep what they had.
        if (const auto checked = commandChecked(c.id, notifications_.state())) {
            a->setCheckable(true);
            a->setChecked(*checked);
        }
    }
    if (slider_)
        slider_->setEnabled(action(cmd::kPerformanceSlider)->isEnabled());
}

void CMainFrame::applyVisualStyle(int id, bool store) {
    if (id < cmd::kStyleFirst || id > cmd::kStyleLast)
        return;
    // The wait cursor shows while the palette changes and is restored at the end of this method.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    visualStyle_ = id;
    action(id)->setChecked(true);
    const QColor colour = styleColour(id);
    // QPalette(colour, colour) builds a palette from one button and window colour; an invalid
    // colour uses the application's palette.
    QPalette palette = colour.isValid() ? QPalette(colour, colour) : QApplication::palette();
    // Dark colours, with lightness below 128, get white text so it stays readable.
    if (colour.isValid() && colour.lightness() < 128) {
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(role, Qt::white);
    }
    setPalette(palette);
    if (store)
        settings_.setValue(keys::kApplicationLook, QString::number(id));
    update();
    QApplication::restoreOverrideCursor();
}

void CMainFrame::showDashboard() {
    if (view_->dashboardVisible()) {
        // A dashboard already showing is reloaded instead of being opened again.
        view_->post(CZENTAROView::kReloadDashboard);
        return;
    }
    // The model stays in this window; the dashboard comes up in a new one.
    launcher_.startDetached(QApplication::applicationFilePath(),
                            {QStringLiteral("-") + QLatin1Char(kSwitchSkipInstallCheck)});
}

void CMainFrame::openFile() {
    QFileDialog dialog(this, qstr(kOpenDialogTitle), QString(), openFilter());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("STP"));
    // A cancelled dialog or an empty selection opens nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    openInNewProcess(dialog.selectedFiles().front());
}

void CMainFrame::openInNewProcess(const QString& path) {
    // Each file opens in a process of its own; this window keeps its model.
    launcher_.startDetached(QApplication::applicationFilePath(), {path});
}

namespace {

// The frame's command for a window key of the key table; 0 for the view's keys.
int windowCommand(Nimbrel::KeyCommand command) {
    switch (command) {
        case Nimbrel::KeyCommand::OpenFile:
            return cmd::kFileOpen;
        case Nimbrel::KeyCommand::Quit:
            return cmd::kExit;
        case Nimbrel::KeyCommand::MouseAndKeys:
            return cmd::kMouseAndKeys;
        default:
            return 0;
    }
}

}  // namespace

void CMainFrame::bindWindowKeys() {
    for (const Nimbrel::KeyBinding& key : Nimbrel::keyBindings()) {
        // Only keys that windowCommand maps to a command (non-zero) get shortcuts here.
        if (const int id = windowCommand(key.command)) {
            QAction* a = action(id);
            // PortableText reads the table's key names, such as "Ctrl+O", in their English form.
            a->setShortcut(QKeySequence(qstr(key.keys), QKeySequence::PortableText));
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a);
        }
    }
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
    // A key the focused widget left alone while the window is not the active
    // one (no shortcut runs then): the window's keys still reach their commands.
    const Nimbrel::KeyBinding* key =
        event->isAutoRepeat()
            ? nullptr
            : Nimbrel::findKeyBinding(virtualKeyOf(event->key()),
                                      event->modifiers().testFlag(Qt::ControlModifier));
    // Auto-repeats find no binding, so a held key triggers its command once; a key with no window
    // command or a disabled action goes on to the base class.
    QAction* a = key ? action(windowCommand(key->command)) : nullptr;
    if (!a || !a->isEnabled())
        return QMainWindow::keyPressEvent(event);
    a->trigger();
}

void CMainFrame::fillRecentFiles(QMenu* menu) {
    const QStringList files = RecentFiles(settings_).files();
    if (files.isEmpty())
        return;
    menu->addSeparator();
    int n = 0;
    for (const QString& file : files) {
        const QFileInfo info(file);
        // Entries are numbered from 1, each number a mnemonic; the full path goes in the tooltip.
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(++n).arg(info.fileName()));
        a->setToolTip(file);
        a->setStatusTip(file);
        // A file moved or deleted since stays in the list, but cannot be chosen.
        a->setEnabled(info.isFile());
        // The lambda keeps the full path, not the displayed file name.
        connect(a, &QAction::triggered, this, [this, file] { openInNewProcess(file); });
    }
}

}  // namespace korvala::app
