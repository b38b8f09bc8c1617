#include "app/journey_probe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>
#include <QWebEnginePage>

#include "app/control_host.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/simple_browser.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"

namespace korvala::app {

namespace {

QString rectText(const QWidget* w, QRect local) {
    const QPoint origin = w->mapToGlobal(local.topLeft());
    return QStringLiteral("%1 %2 %3 %4")
        .arg(origin.x())
        .arg(origin.y())
        .arg(local.width())
        .arg(local.height());
}

// Menu and button texts carry mnemonics ("&Open"); the probe gives them as read.
QString plain(QString text) {
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

void describeFrame(CMainFrame& frame, QStringList& lines) {
    CZENTAROView* view = frame.view();
    const CControlHost* host = view ? view->controlHost() : nullptr;
    lines << QStringLiteral("frames %1").arg(host ? host->presentedFrames() : 0);
    const Nimbrel::CNimbrelCtl* control = view ? view->activeControl() : nullptr;
    lines << QStringLiteral("control %1").arg(control ? int(control->state()) : -1);
    const SimpleBrowser* browser = view ? view->browser() : nullptr;
    if (host && host->isVisible())
        lines << QStringLiteral("view ") + rectText(host, host->rect());
    else if (browser && browser->isVisible())
        lines << QStringLiteral("view ") + rectText(browser, browser->rect());
    lines << QStringLiteral("status ") + plain(frame.statusText());
    lines << QStringLiteral("account ") + plain(frame.accountText());
    if (browser && browser->isVisible() && !browser->page()->isLoading())
        lines << QStringLiteral("page ") + browser->url().toString();
    // The feature tree's rows, from where their labels start.
    const Nimbrel::CTransparentTreeView* tree = control ? control->treeView() : nullptr;
    if (!host || !tree || !tree->drawable())
        return;
    const Nimbrel::TreeModel& model = tree->model();
    for (const Nimbrel::TreeItem item : model.visibleItems()) {
        Nimbrel::TreeRect row;
        if (!model.itemRect(item, row))
            continue;
        const int left = tree->area().left + model.labelLeft(item);
        const QRect local(left, tree->area().top + row.top, tree->area().left + row.right - left,
                          row.height());
        lines << QStringLiteral("tree %1 1 %2 %3")
                     .arg(rectText(host, local))
                     .arg(int(model.isSelected(item)))
                     .arg(plain(QString::fromStdString(model.text(item))));
    }
}

void describeButtons(QWidget& top, QStringList& lines) {
    for (QAbstractButton* b : top.findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty())
            continue;
        lines << QStringLiteral("button %1 %2 %3 %4")
                     .arg(rectText(b, b->rect()))
                     .arg(int(b->isEnabled()))
                     .arg(int(b->isChecked()))
                     .arg(plain(b->text()));
    }
}

void describeMenu(QMenu& menu, QStringList& lines) {
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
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
    const QString path = qEnvironmentVariable("KORVALA_JOURNEY_PROBE");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(qApp);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, [path, last] {
        QStringList lines;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* frame = dynamic_cast<CMainFrame*>(w)) {
                describeFrame(*frame, lines);
                describeButtons(*frame, lines);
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
            }
        }
        const QString text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (text == *last)
            return;
        // Written aside and renamed, so the test never reads half a file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return;
        file.write(text.toUtf8());
        if (file.commit())
            *last = text;
    });
    timer->start(25);
}

}  // namespace korvala::app
