/*
 * Keeps a line-per-fact description of the visible windows in the file named by
 * KORVALA_JOURNEY_PROBE, and gives each launched window a probe file of its own.
 * installJourneyProbeIfRequested starts a 25 ms timer whose handler walks the visible top-level
 * widgets. It sends each main frame, open menu or dialog to the describe helpers, which append
 * lines to a shared list. The joined text is written only when it differs from the last text
 * committed. JourneyProcessLauncher counts the records in FILE.launches to name each child's
 * probe, and appends the child's record once it has started.
 */
#include "app/journey_probe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>
#include <QWebEnginePage>

#include "app/control_host.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/parts_panel.h"
#include "app/session_ui.h"
#include "app/simple_browser.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "coviewing/coviewing_viewport.h"

namespace korvala::app {

namespace {

QString rectText(const QWidget* w, QRect local) {
    // Only the top-left corner is mapped to screen coordinates; width and height stay as given.
    const QPoint origin = w->mapToGlobal(local.topLeft());
    return QStringLiteral("%1 %2 %3 %4")
        .arg(origin.x())
        .arg(origin.y())
        .arg(local.width())
        .arg(local.height());
}

// Menu and button texts carry mnemonics ("&Open"); the probe gives them as read.
QString plain(QString text) {
    // Every ampersand is removed and every line break becomes a space, so each entry stays on one
    // line of the probe.
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The feature tree's rows, from where their labels start.
void describeTreeRows(const QWidget& host, const Nimbrel::CTransparentTreeView& tree,
                      QStringList& lines) {
    // Only visible items are listed, and an item whose rectangle the model cannot give is skipped.
    const Nimbrel::TreeModel& model = tree.model();
    for (const Nimbrel::TreeItem item : model.visibleItems()) {
        Nimbrel::TreeRect row;
        if (!model.itemRect(item, row))
            continue;
        // Both edges are offsets into the tree's area. For area left 10, labelLeft 30 and
        // row.right 200, left is 40 and the width is 10 + 200 - 40 = 170.
        const int left = tree.area().left + model.labelLeft(item);
        const QRect local(left, tree.area().top + row.top, tree.area().left + row.right - left,
                          row.height());
        lines << QStringLiteral("tree %1 1 %2 %3")
                     .arg(rectText(&host, local))
                     .arg(int(model.isSelected(item)))
                     .arg(plain(QString::fromStdString(model.text(item))));
    }
}

void describeFrame(CMainFrame& frame, QStringList& lines) {
    CZENTAROView* view = frame.view();
    // Each step tolerates a missing view, host or control: frames then reads 0 and control -1.
    const CControlHost* host = view ? view->controlHost() : nullptr;
    lines << QStringLiteral("frames %1").arg(host ? host->presentedFrames() : 0);
    const Nimbrel::CNimbrelCtl* control = view ? view->activeControl() : nullptr;
    lines << QStringLiteral("control %1").arg(control ? int(control->state()) : -1);
    lines << QStringLiteral("window %1 ").arg(frame.winId()) + rectText(&frame, frame.rect());
    const SimpleBrowser* browser = view ? view->browser() : nullptr;
    // The host's rectangle wins; the browser's is used only while the host is hidden.
    if (host && host->isVisible())
        lines << QStringLiteral("view ") + rectText(host, host->rect());
    else if (browser && browser->isVisible())
        lines << QStringLiteral("view ") + rectText(browser, browser->rect());
    lines << QStringLiteral("status ") + plain(frame.statusText());
    // treeroot appears only when the tree has a first root.
    if (const Nimbrel::CTransparentTreeView* tree = control ? control->treeView() : nullptr) {
        const Nimbrel::TreeModel& model = tree->model();
        if (model.firstRoot() != Nimbrel::kNoTreeItem)
            lines << QStringLiteral("treeroot ") +
                         QString::fromStdString(model.text(model.firstRoot()));
    }
    if (view && !view->modelId().empty())
        lines << QStringLiteral("model ") + QString::fromStdString(view->modelId());
    if (const Nimbrel::CViewport* current = control ? control->currentViewport() : nullptr)
        lines << QStringLiteral("viewport ") + QString::fromStdString(current->name);
    // Only the first co-viewing session of the view's viewport list is described.
    if (const auto* session = view ? firstCoViewing(view->viewportList()) : nullptr) {
        lines << QStringLiteral("coviewing %1").arg(session->connectionMode());
        for (const std::string& shown : session->messages())
            lines << QStringLiteral("shown ") + QString::fromStdString(shown);
        for (const Nimbrel::CoViewerEntry& e : session->coViewers().entries)
            lines << QStringLiteral("coviewer %1 ").arg(e.mode) + QString::fromStdString(e.label);
    }
    lines << QStringLiteral("active %1").arg(int(frame.isActiveWindow()));
    lines << QStringLiteral("account ") + plain(frame.accountText());
    // The page address is given only once the page has finished loading.
    if (browser && browser->isVisible() && !browser->page()->isLoading())
        lines << QStringLiteral("page ") + browser->url().toString();
    const Nimbrel::CTransparentTreeView* rows = control ? control->treeView() : nullptr;
    // Tree rows are listed only while the tree view reports that it is drawable.
    if (host && rows && rows->drawable())
        describeTreeRows(*host, *rows, lines);
}

// Each text of the ribbon with the width its widget has and needs.
void describeRibbonTexts(CMainFrame& frame, QStringList& lines) {
    if (!frame.ribbon())
        return;
    const auto line = [&](QWidget* w, const QString& text) {
        // Hidden widgets and texts that are blank after trimming give no line.
        if (!w->isVisible() || text.trimmed().isEmpty())
            return;
        // The size hint's width next to the text's own advance lets a test see whether a ribbon
        // text is cut off.
        lines << QStringLiteral("text %1 %2 %3 %4")
                     .arg(rectText(w, w->rect()))
                     .arg(w->sizeHint().width())
                     .arg(w->fontMetrics().horizontalAdvance(text))
                     .arg(plain(text));
    };
    // Ribbon buttons appear here and also as button lines from describeButtons, which runs over
    // the whole frame.
    for (QAbstractButton* b : frame.ribbon()->findChildren<QAbstractButton*>())
        line(b, b->text());
    for (QLabel* l : frame.ribbon()->findChildren<QLabel*>())
        line(l, l->text());
}

void describeButtons(QWidget& top, QStringList& lines) {
    for (QAbstractButton* b : top.findChildren<QAbstractButton*>()) {
        // Buttons without text, such as those showing only an icon, are skipped.
        if (!b->isVisible() || b->text().isEmpty())
            continue;
        lines << QStringLiteral("button %1 %2 %3 %4")
                     .arg(rectText(b, b->rect()))
                     .arg(int(b->isEnabled()))
                     .arg(int(b->isChecked()))
                     .arg(plain(b->text()));
    }
}

void describeFields(QWidget& top, QStringList& lines) {
    for (QLineEdit* e : top.findChildren<QLineEdit*>()) {
        // Unlike the other texts, a field's text is given as typed, without plain.
        if (!e->isVisible())
            continue;
        lines << QStringLiteral("field %1 %2 %3 %4")
                     .arg(rectText(e, e->rect()))
                     .arg(int(e->isEnabled()))
                     .arg(int(e->hasFocus()))
                     .arg(e->text());
    }
}

// The parts panel's lines.
void describeParts(CMainFrame& frame, QStringList& lines) {
    if (PartsPanel* panel = frame.partsPanel(); panel && panel->isVisible()) {
        for (const QString& line : panel->lines())
            lines << QStringLiteral("property ") + line;
    }
}

void describeMenu(QMenu& menu, QStringList& lines) {
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        // An action the menu gives no area for is left out.
        const QRect r = menu.actionGeometry(a);
        if (r.isEmpty())
            continue;
        lines << QStringLiteral("item %1 %2 %3 %4")
                     .arg(rectText(&menu, r))
                     .arg(int(a->isEnabled()))
                     .arg(int(a->isChecked()))
                     .arg(plain(a->text()));
    }
}

}  // namespace

void installJourneyProbeIfRequested() {
    // With the variable unset or empty, no timer is made and nothing is written.
    const QString path = qEnvironmentVariable("KORVALA_JOURNEY_PROBE");
    if (path.isEmpty())
        return;
    // Parented to the application object, the timer lives as long as the application does.
    auto* timer = new QTimer(qApp);
    // Shared by the lambda's copies; it holds the last text committed to the file.
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, [path, last] {
        QStringList lines;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            // Only frames, menus and dialogs are described; any other top-level widget adds
            // nothing.
            if (auto* frame = dynamic_cast<CMainFrame*>(w)) {
                describeFrame(*frame, lines);
                describeButtons(*frame, lines);
                describeRibbonTexts(*frame, lines);
                describeFields(*frame, lines);
                describeParts(*frame, lines);
            } else if (auto* menu = dynamic_cast<QMenu*>(w)) {
                describeMenu(*menu, lines);
            } else if (auto* dialog = dynamic_cast<QDialog*>(w)) {
                lines << QStringLiteral("dialog ") + plain(dialog->windowTitle());
                // A message box's text, its line breaks kept as "\n".
                if (auto* box = dynamic_cast<QMessageBox*>(dialog))
                    lines << QStringLiteral("message ") +
                                 QString(box->text())
                                     .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
                describeButtons(*dialog, lines);
                describeFields(*dialog, lines);
                // A message box's labels are skipped because its text is already on the message
                // line.
                if (!dynamic_cast<QMessageBox*>(dialog))
                    for (QLabel* label : dialog->findChildren<QLabel*>())
                        if (label->isVisibleTo(dialog) && !label->text().isEmpty())
                            lines << QStringLiteral("label ") + plain(label->text());
            }
        }
        const QString text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        // Unchanged text is not written again, so the file changes only when the screen does.
        if (text == *last)
            return;
        // Written aside and renamed, so the test never reads half a file.
        QSaveFile file(path);
        // When the file cannot be opened, this tick writes nothing; last keeps its old value, so
        // the next tick tries again.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return;
        file.write(text.toUtf8());
        // last moves on only after the rename succeeds; a failed commit is retried on the next
        // change check.
        if (file.commit())
            *last = text;
    });
    // The screen is checked every 25 ms.
    timer->start(25);
}

bool JourneyProcessLauncher::startDetached(const QString& program, const QStringList& args) {
    const QString probe = qEnvironmentVariable("KORVALA_JOURNEY_PROBE");
    // Without the variable, the launch is the system launcher's, with no probe and no record.
    if (probe.isEmpty())
        return system_.startDetached(program, args);
    QFile launches(probe + QStringLiteral(".launches"));
    int n = 0;
    if (launches.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // n is the number of launches recorded so far, so the first child writes FILE.launched0; a
        // missing file gives 0.
        n = int(launches.readAll().count('\n'));
        launches.close();
    }
    // The new window writes a probe of its own beside this one's.
    const QString own = probe + QStringLiteral(".launched%1").arg(n);
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    // The child gets the environment from windowEnvironment, with the probe variable replaced by
    // its own file.
    QProcessEnvironment env = windowEnvironment();
    env.insert(QStringLiteral("KORVALA_JOURNEY_PROBE"), own);
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    // A failed start returns false and adds no record.
    if (!process.startDetached(&pid))
        return false;
    // The record "PID PROBE ARGS" is appended only after the child has started.
    if (launches.open(QIODevice::Append | QIODevice::Text))
        launches.write(
            QStringLiteral("%1 %2 %3\n").arg(pid).arg(own, args.join(QLatin1Char(' '))).toUtf8());
    return true;
}

}  // namespace korvala::app
