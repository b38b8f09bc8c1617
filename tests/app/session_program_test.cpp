// The korvala program on the sample model, on an X server the test starts,
// against the real service and session server: the four-viewport layout in
// hidden lines, and two programs in one co-viewing session where the guest
// follows the host's drag. The programs run scripted steps
// (KORVALA_SMOKE_SCRIPT) and report what they saw.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/coviewing/loopback.h"
#include "tests/platform/scratch.h"
#include "tests/service/service_fixture.h"
#include "tests/app/image_checks.h"

namespace {

using korvala::test::changedPixels;
using korvala::test::ChildProcess;
using korvala::test::modelPixels;
using korvala::test::ScratchFolder;
using korvala::test::ServiceProcess;
using korvala::test::SessionServerProcess;

QString q(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Xvfb on a display it picks itself; unix socket only.
class XServer {
public:
    XServer() {
        const QString binary = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (binary.isEmpty())
            return;
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{binary.toStdString(), "-displayfd", "1", "-nolisten", "tcp",
                                     "-screen", "0", "1280x1024x24"},
            true);
        if (!process_->firstLine().empty())
            display_ = ":" + QString::fromStdString(process_->firstLine()).trimmed();
    }
    bool available() const { return !display_.isEmpty(); }
    const QString& display() const { return display_; }

private:
    std::unique_ptr<ChildProcess> process_;
    QString display_;
};

class SessionProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (!x_.available())
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        ASSERT_TRUE(service_.running());
        QProcess mkmodel;
        mkmodel.start(QStringLiteral(KORVALA_MKMODEL), {QStringLiteral("--sample"), q(step_)});
        ASSERT_TRUE(mkmodel.waitForFinished(60000));
        ASSERT_EQ(mkmodel.exitCode(), 0) << mkmodel.readAllStandardError().toStdString();
    }

    // One program with its own folders, running the script's lines.
    struct Program {
        std::filesystem::path folder;
        std::unique_ptr<QProcess> process;
    };
    Program start(const std::string& name, const QStringList& script) {
        Program p;
        p.folder = scratch_.path() / name;
        std::filesystem::create_directories(p.folder / "machine");
        std::ofstream(p.folder / "machine" / "Korvala.conf")
            << "[Parser]\nPath=" << KORVALA_PARSER
            << "\n[Service]\nHost=127.0.0.1\nPort=" << service_.port() << "\n";
        std::ofstream(p.folder / "script") << script.join('\n').toStdString() << "\n";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x_.display());
        env.insert("XDG_CONFIG_HOME", q(p.folder / "config"));
        env.insert("KORVALA_MACHINE_CONFIG_DIR", q(p.folder / "machine"));
        env.insert("KORVALA_DATA_HOME", q(p.folder / "data"));
        env.insert("KORVALA_SMOKE_REPORT", q(p.folder / "report"));
        env.insert("KORVALA_SMOKE_SCRIPT", q(p.folder / "script"));
        env.insert("KORVALA_OFFLINE", "0");
        // Each program is signed in, with an account of its own.
        env.insert("KORVALA_TOKEN",
                   QString::fromStdString(service_.tokenFor(name + "@example.com")));
        // Loopback needs no proxy.
        env.insert("no_proxy", "127.0.0.1,localhost");
        p.process = std::make_unique<QProcess>();
        p.process->setProcessEnvironment(env);
        p.process->start(QStringLiteral(KORVALA_PROGRAM), {"-D", "-Q", q(step_)});
        return p;
    }

    // Waits for the end; the report's lines.
    QStringList finish(Program& p) {
        EXPECT_TRUE(p.process->waitForFinished(240000));
        EXPECT_EQ(p.process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.process->exitCode(), 0) << p.process->readAllStandardError().toStdString();
        return QString::fromStdString(korvala::test::readFile(p.folder / "report"))
            .split('\n', Qt::SkipEmptyParts);
    }

    QString file(const std::string& name) const { return q(scratch_.path() / name); }

    ScratchFolder scratch_;
    XServer x_;
    SessionServerProcess server_;
    ServiceProcess service_{{"--session-server", "127.0.0.1:" + std::to_string(server_.port())}};
    std::filesystem::path step_ = scratch_.path() / "sample.step";
};

// The middle of each of the four viewports, where the model is shown and
// no label, tree or button is.
std::vector<QRect> quadrantMiddles(const QImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<QRect> out;
    for (const QRect& q :
         {QRect(0, 0, w / 2, h / 2), QRect(w / 2, 0, w - w / 2, h / 2),
          QRect(w / 2, h / 2, w - w / 2, h - h / 2), QRect(0, h / 2, w / 2, h - h / 2)})
        out.push_back(
            QRect(q.x() + q.width() / 4, q.y() + q.height() / 4, q.width() / 2, q.height() / 2));
    return out;
}

TEST_F(SessionProgramTest, FourViewportsShowTheModelShadedAndInHiddenLines) {
    const QString shaded = file("shaded.png"), hidden = file("hidden.png");
    Program p = start("one", {"frame", "command 32819", "screenshot " + shaded, "command 32773",
                              "screenshot " + hidden});
    EXPECT_EQ(finish(p), QStringList{"window: Ready"});

    const QImage a(shaded), b(hidden);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.width(), 400);
    ASSERT_GT(a.height(), 300);
    for (const QRect& r : quadrantMiddles(a)) {
        SCOPED_TRACE(std::to_string(r.x()) + "," + std::to_string(r.y()));
        const long area = long(r.width()) * r.height();
        // The sample part fills the middle of every viewport: shaded on the
        // light gradient, and in hidden lines as dark lines on paper, no
        // longer the shaded picture.
        EXPECT_GT(modelPixels(a, r), area / 5);
        long light = 0, dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const int grey = qGray(b.pixel(x, y));
                light += grey > 200;
                dark += grey < 100;
            }
        }
        EXPECT_GT(light, area * 3 / 4);
        EXPECT_GT(dark, area / 200);
        EXPECT_GT(changedPixels(a, b, r), area / 5);
    }
}

std::vector<double> cameraOf(const QStringList& report, int which) {
    int seen = 0;
    for (const QString& line : report) {
        if (!line.startsWith(QStringLiteral("camera: ")))
            continue;
        if (seen++ != which)
            continue;
        std::vector<double> out;
        for (const QString& n : line.mid(8).split(' ', Qt::SkipEmptyParts))
            out.push_back(n.toDouble());
        return out;
    }
    return {};
}

bool sameCamera(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != 17 || b.size() != 17)
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-4 * std::max(1.0, std::abs(a[i])))
            return false;
    return true;
}

// The guest is invited by the host's dialog, joins, loses the view
// commands, and its first viewport shows the host's camera after a drag.
TEST_F(SessionProgramTest, GuestJoinsTheHostsSessionAndFollowsItsDrag) {
    const QString guestIdle = file("guest-idle"), guestFollows = file("guest-follows"),
                  hostCamera = file("host-camera"), guestDone = file("guest-done"),
                  guestShot = file("guest.png");
    Program guest =
        start("guest", {"frame", "wait-mode 4", "touch " + guestIdle, "press Join", "wait-mode 1",
                        "enabled 32772 0", "enabled 32827 1",
                        // Joining returns the view to its start first.
                        "settle", "touch " + guestFollows, "wait-camera " + hostCamera, "camera",
                        "screenshot " + guestShot,
                        // A guest leaves and drives its view again.
                        "command 32827", "wait-mode 4", "enabled 32772 1", "touch " + guestDone});
    Program host =
        start("host", {"frame", "wait-mode 4", "wait-file " + guestIdle, "command 32804",
                       "press Start Session", "wait-mode 2",
                       // Hosting starts from the view's start.
                       "settle", "wait-file " + guestFollows, "camera", "drag 100 400 220 460",
                       "camera " + hostCamera, "enabled 32772 1", "wait-file " + guestDone,
                       // Host Session again asks before ending the session
                       // (the report answers no), Disconnect ends it.
                       "command 32804", "wait-report message: This will terminate", "command 32827",
                       "wait-mode 4"});
    const QStringList hostReport = finish(host);
    const QStringList guestReport = finish(guest);

    ASSERT_FALSE(hostReport.isEmpty());
    EXPECT_EQ(hostReport.back(), QStringLiteral("window: Ready"))
        << hostReport.join('\n').toStdString();
    EXPECT_TRUE(hostReport.contains(QStringLiteral("enabled 32772: 1")));
    EXPECT_TRUE(hostReport.contains(QStringLiteral(
        "message: This will terminate the whole co-viewing session.\\nAre you sure you want to "
        "do that?")))
        << hostReport.join('\n').toStdString();
    ASSERT_FALSE(guestReport.isEmpty());
    EXPECT_TRUE(guestReport.back().startsWith(QStringLiteral("window: ")))
        << guestReport.join('\n').toStdString();
    // A guest's view commands are disabled; it can still leave the session.
    EXPECT_TRUE(guestReport.contains(QStringLiteral("enabled 32772: 0")))
        << guestReport.join('\n').toStdString();
    EXPECT_TRUE(guestReport.contains(QStringLiteral("enabled 32827: 1")));
    EXPECT_EQ(guestReport.count(QStringLiteral("enabled 32772: 1")), 1);
    for (const QString& line : hostReport + guestReport)
        EXPECT_FALSE(line.startsWith(QStringLiteral("timeout: "))) << line.toStdString();

    const auto before = cameraOf(hostReport, 0), after = cameraOf(hostReport, 1);
    ASSERT_EQ(before.size(), 17u) << hostReport.join('\n').toStdString();
    ASSERT_EQ(after.size(), 17u);
    EXPECT_FALSE(sameCamera(before, after)) << "the drag did not turn the host's view";
    const auto followed = cameraOf(guestReport, 0);
    EXPECT_TRUE(sameCamera(after, followed)) << guestReport.join('\n').toStdString() << "\nhost:\n"
                                             << hostReport.join('\n').toStdString();

    // Becoming host reported the session, with the guest counted, to the
    // service.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((service_.dataFolder() / "korvala.sqlite").c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT guid, user_count FROM session_reports", -1, &s, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                 "d7da7300-1f88-4d7f-93f3-32202e291e62");
    EXPECT_EQ(sqlite3_column_int(s, 1), 2);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);

    // The guest draws the model it follows.
    const QImage shot(guestShot);
    ASSERT_FALSE(shot.isNull());
    const QRect inner = shot.rect().adjusted(6, 6, -6, -6);
    EXPECT_GT(modelPixels(shot, inner), long(inner.width()) * inner.height() / 50);
}

}  // namespace
