/*
 * Runs the GUI test script against the main window one timer tick at a time. advance is called
 * from the smoke report's timer and runs steps in order until one is not yet done. That step is
 * polled again on later ticks, and its start time, frame count and settle counters are kept in the
 * object and reset when it completes. A step still not done after 60 seconds ends the script with
 * a timeout line. Results are appended to the smoke report's file.
 */
#include "app/smoke_script.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <cmath>

#include "app/control_host.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/session_ui.h"
#include "control/nimbrel_ctl.h"

namespace korvala::app {

namespace {

constexpr qint64 kStepTimeoutMs = 60000;
// Ticks without a new frame before a picture counts as settled.
constexpr int kSettledTicks = 10;

qint64 now() {
    // Started on the first call only, so times count from then; callers use only differences
    // between them.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void appendLine(const QString& path, QString line) {
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

// The model-view numbers and then the zoom, the 17 values sameCamera expects. Nine significant
// digits keep a float close enough when read back.
QString cameraLine(const Nimbrel::CViewport& v) {
    QStringList parts;
    for (float f : v.modelView)
        parts << QString::number(double(f), 'g', 9);
    parts << QString::number(v.zoom, 'g', 12);
    return QStringLiteral("camera: ") + parts.join(QLatin1Char(' '));
}

std::vector<double> cameraNumbers(const QString& line) {
    std::vector<double> out;
    // Everything after the first colon is taken, so "camera: ..." and "last camera: ..." parse the
    // same way.
    const QString body = line.section(QLatin1Char(':'), 1).trimmed();
    for (const QString& part : body.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.push_back(part.toDouble());
    return out;
}

bool sameCamera(const std::vector<double>& a, const std::vector<double>& b) {
    // Only full 17-value lines are compared, so an empty or cut-off file never matches.
    if (a.size() != 17 || a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The tolerance is relative for large values and absolute below magnitude 1. For example,
        // a=500 allows 0.05, and a=0.2 allows 0.0001.
        if (std::abs(a[i] - b[i]) > 1e-4 * std::max(1.0, std::abs(a[i])))
            return false;
    }
    return true;
}

void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons held) {
    // Sent synchronously to the host widget with local and global positions, as a real mouse event
    // would arrive.
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

SmokeScript::SmokeScript(const QString& scriptPath, const QString& reportPath)
    : reportPath_(reportPath) {
    QFile file(scriptPath);
    // An unreadable script gives no steps, so advance returns true at once and the window is
    // reported right away.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QString step = line.trimmed();
            // Lines are trimmed, and blank lines and "#" comments are dropped.
            if (!step.isEmpty() && !step.startsWith(QLatin1Char('#')))
                steps_ << step;
        }
    }
}

void SmokeScript::report(const QString& line) {
    appendLine(reportPath_, line);
}

bool SmokeScript::advance(CMainFrame& frame) {
    while (next_ < steps_.size()) {
        // The step's clock starts at its first attempt, not when the script started.
        if (stepStarted_ < 0)
            stepStarted_ = now();
        const QString& line = steps_[next_];
        if (!step(frame, line)) {
            // Not done within the timeout: return false so the step is polled again on the next
            // tick.
            if (now() - stepStarted_ < kStepTimeoutMs)
                return false;
            report(QStringLiteral("timeout: ") + line);
            // What the view showed instead.
            if (!frame.view()->viewportList().empty())
                report(QStringLiteral("last ") + cameraLine(*frame.view()->viewportList().front()));
            // Skipping all remaining steps ends the script; advance then returns true and the
            // window is reported.
            next_ = int(steps_.size());
            break;
        }
        ++next_;
        // The per-step counters are reset so the next step starts its own waiting and settling
        // from scratch.
        stepStarted_ = -1;
        stableTicks_ = 0;
        lastFrames_ = -1;
    }
    return true;
}

bool SmokeScript::step(CMainFrame& frame, const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    // rest keeps inner spaces, so "press Open File" matches a button that reads "Open File".
    const QString rest = line.section(QLatin1Char(' '), 1).trimmed();
    CZENTAROView* view = frame.view();
    CControlHost* host = view->controlHost();
    Nimbrel::CNimbrelCtl* control = view->activeControl();

    if (verb == QLatin1String("frame") || verb == QLatin1String("settle")) {
        // A failed control ends the whole script at once, with the control's title in the report,
        // instead of waiting for the timeout.
        if (control && control->state() == Nimbrel::kStateFailed) {
            report(QStringLiteral("failed: ") + QString::fromStdString(control->notificationTitle()));
            next_ = int(steps_.size());
            return true;
        }
        if (!control || !host || control->state() != Nimbrel::kStateRunning ||
            host->presentedFrames() == 0 || control->animationRunning())
            return false;
        // The view after loading moves to its home placement: settled once
        // no frame has come for a while.
        if (host->presentedFrames() != lastFrames_) {
            lastFrames_ = host->presentedFrames();
            stableTicks_ = 0;
            return false;
        }
        // Done after kSettledTicks ticks in a row with the same frame count.
        return ++stableTicks_ >= kSettledTicks;
    }
    if (verb == QLatin1String("command")) {
        // An unknown command ID keeps the step waiting until it times out.
        QAction* action = frame.action(words.value(1).toInt());
        if (!action)
            return false;
        // The frame count is noted so a later screenshot waits for a frame drawn after this
        // command.
        framesAtCommand_ = host ? host->presentedFrames() : 0;
        // From the event loop: a command may run a modal dialog.
        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        return true;
    }
    if (verb == QLatin1String("enabled")) {
        // Co-viewing reports its mode changes a moment after they happen.
        const QAction* action = frame.action(words.value(1).toInt());
        const int wanted = words.value(2).toInt();
        // isEnabled as 0 or 1 is compared with the wanted number, so any other wanted value never
        // matches and the step times out.
        if (!action || int(action->isEnabled()) != wanted)
            return false;
        report(QStringLiteral("enabled %1: %2").arg(words.value(1)).arg(wanted));
        return true;
    }
    if (verb == QLatin1String("wait-mode"))
        return frame.session() && frame.session()->firstViewportMode() == words.value(1).toInt();
    if (verb == QLatin1String("press")) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Only shown dialogs are searched. The first visible, enabled button whose text
            // matches exactly is clicked through the event loop, since the click may open a modal
            // dialog.
            if (!w->isVisible() || !qobject_cast<QDialog*>(w))
                continue;
            for (QPushButton* b : w->findChildren<QPushButton*>()) {
                if (b->isVisible() && b->isEnabled() && b->text() == rest) {
                    QMetaObject::invokeMethod(b, &QPushButton::click, Qt::QueuedConnection);
                    return true;
                }
            }
        }
        return false;
    }
    if (verb == QLatin1String("drag")) {
        if (!host || words.size() < 5)
            return false;
        const QPoint from(words[1].toInt(), words[2].toInt()), to(words[3].toInt(), words[4].toInt());
        framesAtCommand_ = host->presentedFrames();
        mouse(host, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        constexpr int kSteps = 8;
        // Eight moves with the left button held. For example, from (0,0) to (80,40) the moves pass
        // (10,5), (20,10) and so on up to (80,40).
        for (int i = 1; i <= kSteps; ++i)
            mouse(host, QEvent::MouseMove, from + (to - from) * i / kSteps, Qt::NoButton,
                  Qt::LeftButton);
        mouse(host, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        return true;
    }
    if (verb == QLatin1String("screenshot")) {
        // Waits for at least one frame after the count taken at the last command or drag, and for
        // any animation to end.
        if (!host || host->presentedFrames() <= framesAtCommand_ ||
            (control && control->animationRunning())) {
            return false;
        }
        // Settled: no new frame for a while.
        if (host->presentedFrames() != lastFrames_) {
            lastFrames_ = host->presentedFrames();
            stableTicks_ = 0;
            return false;
        }
        if (++stableTicks_ < kSettledTicks)
            return false;
        view->grab().save(rest, "PNG");
        return true;
    }
    if (verb == QLatin1String("camera")) {
        if (view->viewportList().empty())
            return false;
        const QString camera = cameraLine(*view->viewportList().front());
        report(camera);
        // Without PATH only the report gets the line. With PATH the file is overwritten, so
        // another process's wait-camera can read it.
        if (!rest.isEmpty()) {
            QFile file(rest);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                file.write((camera + QLatin1Char('\n')).toUtf8());
        }
        return true;
    }
    if (verb == QLatin1String("wait-camera")) {
        QFile file(rest);
        // A missing file keeps the step waiting, so another process can write it later.
        if (view->viewportList().empty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        const auto wanted = cameraNumbers(QString::fromUtf8(file.readAll()).trimmed());
        return sameCamera(wanted, cameraNumbers(cameraLine(*view->viewportList().front())));
    }
    if (verb == QLatin1String("wait-report")) {
        QFile file(reportPath_);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        // The whole report is read again on each tick, so lines added since the last tick are
        // found.
        for (const QString& reported : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (reported.startsWith(rest))
                return true;
        return false;
    }
    if (verb == QLatin1String("touch")) {
        QFile file(rest);
        // Append mode creates a missing file and leaves an existing one unchanged. A file that
        // cannot be opened keeps the step waiting.
        return file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    if (verb == QLatin1String("wait-file"))
        return QFile::exists(rest);

    // Unknown verbs are reported and skipped; the script goes on.
    report(QStringLiteral("unknown step: ") + line);
    return true;
}

}  // namespace korvala::app
