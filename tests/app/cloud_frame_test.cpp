// The window against the real service on loopback: a cloud model titled and
// downloaded, a STEP file uploaded after sign-in through the upload dialog,
// and the korvala program on an X server drawing a model of the service.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineProfile>
#include <functional>
#include <memory>

#include "app/cloud_ui.h"
#include "app/commands.h"
#include "app/control_host.h"
#include "app/main_frame.h"
#include "app/model_view.h"
#include "app/simple_browser.h"
#include "cloud/fingerprint.h"
#include "cloud/markups.h"
#include "control/transparent_tree_view.h"
#include "control/viewport.h"
#include "cloud/model_cache.h"
#include "cloud/sender.h"
#include "cloud/service_client.h"
#include "control/nimbrel_ctl.h"
#include "model/halvorn_stream_bridge.h"
#include "tests/app/image_checks.h"
#include "tests/app/xvfb_program.h"
#include "tests/coviewing/loopback.h"
#include "tests/platform/scratch.h"
#include "tests/service/service_fixture.h"
#include "tests/app/no_launcher.h"
#include "tests/app/qt_test_application.h"

using namespace korvala::app;
namespace fs = std::filesystem;

using korvala::test::NoLauncher;

namespace {

[[maybe_unused]] testing::Environment* const cloudApplication =
    testing::AddGlobalTestEnvironment(new korvala::test::QtTestApplication(
        "cloud_tests", korvala::test::QtTestApplication::Web::Engine));

bool waitFor(const std::function<bool()>& done, int timeoutMs = 120000) {
    return korvala::test::processUntil(done, timeoutMs);
}

// The sample machine as STEP, written once for all tests.
const fs::path& sampleStep() {
    static korvala::test::ScratchFolder folder;
    static const fs::path path = [] {
        const fs::path p = folder.path() / "sample.step";
        QProcess mkmodel;
        mkmodel.start(QStringLiteral(KORVALA_MKMODEL),
                      {QStringLiteral("--sample"), QString::fromStdString(p.string())});
        mkmodel.waitForFinished(120000);
        return p;
    }();
    return path;
}

// korvala-upload, signed in as the owner: the model's identifier once the
// service has converted it.
long long uploadToService(korvala::test::ServiceProcess& service, const fs::path& file) {
    QProcess upload;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVALA_TOKEN"),
               QString::fromStdString(service.tokenFor("owner@example.com")));
    upload.setProcessEnvironment(env);
    upload.start(QStringLiteral(KORVALA_UPLOAD),
                 {QStringLiteral("--service"), QStringLiteral("127.0.0.1:%1").arg(service.port()),
                  QString::fromStdString(file.string())});
    if (!upload.waitForFinished(180000) || upload.exitCode() != 0)
        return 0;
    return upload.readAllStandardOutput().trimmed().toLongLong();
}

// Message boxes are answered at once and their texts kept.
class MessageCatcher {
public:
    MessageCatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = dynamic_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        timer_.start(20);
    }
    QStringList texts;

private:
    QTimer timer_;
};

class CloudFrameTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(sampleStep()));
        service = std::make_unique<korvala::test::ServiceProcess>(serviceArguments());
        korvala::model::setServiceEndpoint({"127.0.0.1", service->port()});
        // Nobody is signed in until a test signs in.
        korvala::model::setServiceCredential({});
        state.host = "127.0.0.1";
        state.port = service->port();
        settings.setValue(keys::kWelcomeTutorialShown, QStringLiteral("Yes"));
    }
    ~CloudFrameTest() override {
        if (frame)
            delete frame->view()->browser();  // the page goes before its profile
    }

    void makeFrame() {
        frame = std::make_unique<CMainFrame>(state, settings, launcher);
        frame->view()->browserProfile = profile.get();
        frame->resize(900, 700);
        frame->show();
    }
    QString address() const {
        SimpleBrowser* b = frame->view()->browser();
        return b ? b->url().toString() : QString();
    }
    // Registers an account on the sign-in page the dashboard leads to.
    void signIn(const QString& email) {
        ASSERT_TRUE(waitFor([&] {
            return frame->view()->browser() && address().contains("/KorvalaServices/Login.aspx") &&
                   !frame->view()->browser()->page()->isLoading();
        })) << address().toStdString();
        frame->view()->browser()->page()->runJavaScript(
            QStringLiteral("document.getElementsByName('Email')[0].value = '%1';"
                           "document.getElementsByName('Password')[0].value = 'correct horse';"
                           "document.querySelector('button[value=Register]').click();")
                .arg(email));
    }
    // The viewer holds the owner's session, as after the sign-in page.
    void signedInAsOwner() {
        korvala::model::setServiceCredential(korvala::cloud::sessionCookieCredential(
            service->tokenFor(korvala::test::ServiceProcess::kOwner)));
    }
    std::string modelOfControl() const {
        std::string id;
        if (frame->view()->activeControl())
            frame->view()->activeControl()->get_ModelID(&id);
        return id;
    }

    korvala::test::ScratchFolder scratch;
    korvala::test::ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    virtual std::vector<std::string> serviceArguments() const {
        return {"--parser", KORVALA_PARSER};
    }
    std::unique_ptr<korvala::test::ServiceProcess> service;
    Settings settings{scratch.path() / "user", scratch.path() / "machine"};
    NoLauncher launcher;
    StartupState state;
    std::unique_ptr<QWebEngineProfile> profile = std::make_unique<QWebEngineProfile>();
    std::unique_ptr<CMainFrame> frame;
};

// A cloud model: titled from getModelGUID, its session is the model's GUID,
// its stream is downloaded into the cache and drawn.
TEST_F(CloudFrameTest, CloudModelIsTitledDownloadedAndDrawn) {
    const long long id = uploadToService(*service, sampleStep());
    ASSERT_GT(id, 0);
    const auto answer =
        service->invoke("getModelGUID", korvala::test::body({{"ModelID", std::to_string(id)}}));
    ASSERT_EQ(answer.size(), 1u);

    state.modelId = std::to_string(id);
    state.modelKnown = true;
    signedInAsOwner();
    makeFrame();
    // The sign-in page is there: the view opens the model.
    ASSERT_TRUE(waitFor([&] { return frame->view()->activeControl() != nullptr; }));
    EXPECT_EQ(modelOfControl(), state.modelId);
    EXPECT_EQ(frame->view()->titleText(), QStringLiteral("sample.step [%1]").arg(id));
    EXPECT_EQ(frame->windowTitle(), frame->view()->titleText());
    EXPECT_EQ(frame->view()->sessionGuid(), "{" + answer[0].at("ModelGUID") + "}");

    ASSERT_TRUE(waitFor([&] {
        return frame->view()->controlHost()->presentedFrames() > 0 &&
               frame->view()->activeControl()->state() == Nimbrel::kStateRunning;
    }));
    const fs::path cached = korvala::model::modelCachePath(state.modelId);
    ASSERT_TRUE(fs::exists(cached));
    EXPECT_EQ(fs::file_size(cached),
              fs::file_size(service->dataFolder() / "models" / state.modelId))
        << "the whole stream is in the cache";
    EXPECT_GT(korvala::test::modelPixels(frame->view()->controlHost()->lastFrame()), 1000);

    // The service had no preview: the loaded view becomes it.
    std::string preview;
    ASSERT_TRUE(waitFor(
        [&] {
            auto urls = service->invoke("getModelScreenshotURL",
                                        korvala::test::body({{"ModelID", state.modelId}}));
            preview = urls.empty() ? std::string() : urls[0]["ScreenshotURL"];
            return !preview.empty();
        },
        30000));
    const std::size_t path = preview.find("/KorvalaServices/");
    ASSERT_NE(path, std::string::npos) << preview;
    const auto picture = service->get(preview.substr(path));
    EXPECT_EQ(picture.status, 200);
    ASSERT_GT(picture.body.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(picture.body[0]), 0xFF);  // a JPEG
    EXPECT_EQ(static_cast<unsigned char>(picture.body[1]), 0xD8);
}

// A model the service does not have: the user is told, the window keeps
// the default session and nothing is cached.
TEST_F(CloudFrameTest, UnknownCloudModelIsReportedAndLeavesNoCacheFile) {
    MessageCatcher messages;
    state.modelId = "4711";
    state.modelKnown = true;
    signedInAsOwner();
    makeFrame();
    ASSERT_TRUE(waitFor([&] { return frame->view()->activeControl() != nullptr; }));
    EXPECT_FALSE(messages.texts.isEmpty());
    EXPECT_EQ(frame->view()->sessionGuid(), kDefaultSessionGuid);
    waitFor([&] { return frame->view()->controlHost()->presentedFrames() > 0; }, 30000);
    EXPECT_FALSE(fs::exists(korvala::model::modelCachePath("4711")));
    // Told once: neither its markups nor its preview picture are asked for.
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(messages.texts.size(), 1) << messages.texts.join('|').toStdString();
}

// Add Markup on a cloud model: one viewport, the label's text asked for,
// the markup stored with the signed-in account and listed in the tree.
TEST_F(CloudFrameTest, AddMarkupStoresTheCommentWithTheAccountAndListsIt) {
    const long long id = uploadToService(*service, sampleStep());
    ASSERT_GT(id, 0);
    state.modelId = std::to_string(id);
    state.modelKnown = true;
    signedInAsOwner();
    makeFrame();
    ASSERT_TRUE(waitFor([&] {
        return frame->view()->activeControl() &&
               frame->view()->activeControl()->state() == Nimbrel::kStateRunning;
    }));
    // The account as the sign-in page reports it.
    frame->view()->accountFound(QStringLiteral("Account: owner@example.com"),
                                QStringLiteral("owner@example.com"), false);
    frame->view()->layoutViewports(2);
    // Written in the turntable navigation, which the markup keeps as mode 4.
    frame->action(cmd::kTurntable)->trigger();

    QString asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* input = dynamic_cast<QInputDialog*>(w); input && input->isVisible()) {
                asked = input->labelText();
                input->setTextValue(QStringLiteral("The bearing cover is loose"));
                input->accept();
            }
        }
    });
    answer.start(10);
    QAction* addMarkup = frame->action(cmd::kAddMarkup);
    ASSERT_TRUE(addMarkup->isEnabled());
    addMarkup->trigger();
    EXPECT_TRUE(frame->frameState().markup);
    EXPECT_EQ(frame->statusText(), QStringLiteral("Creating new comment..."));
    int shown = 0;
    for (Nimbrel::CViewport* v : frame->view()->viewportList())
        shown += v->visible ? 1 : 0;
    EXPECT_EQ(shown, 1);

    ASSERT_TRUE(waitFor([&] { return frame->markups()->markups().size() == 1; }, 60000));
    // The label's header: the user and the time it was begun.
    EXPECT_TRUE(asked.contains(QStringLiteral("\nAt "))) << asked.toStdString();
    EXPECT_FALSE(frame->frameState().markup);
    EXPECT_EQ(frame->statusText(), QStringLiteral("Ready"));

    auto stored = service->invoke("getAnnotations",
                                  korvala::test::body({{"ModelID", state.modelId}, {"Type", "1"}}));
    ASSERT_EQ(stored.size(), 1u);
    // One line, as typed: no line feed of its own.
    EXPECT_EQ(stored[0]["Text"], "The bearing cover is loose");
    EXPECT_EQ(stored[0]["Author"], "owner@example.com");
    EXPECT_EQ(stored[0]["ProjectionMode"], "4");
    const auto& tree = frame->view()->activeControl()->treeView()->model();
    const auto root = tree.findChild(Nimbrel::kNoTreeItem, korvala::cloud::kMarkupsRoot);
    ASSERT_NE(root, Nimbrel::kNoTreeItem);
    EXPECT_EQ(tree.children(root).size(), 1u);
}

// Watches the upload dialog while it runs modally.
struct DialogWatch {
    QStringList titles;
    bool sawStatus = false;
    bool sawMarquee = false;
    QString cancelText;
    // Pressed once the title matches.
    QString pressOn;
    QTimer timer;

    DialogWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = dynamic_cast<UploadDialog*>(w);
                if (!d || !d->isVisible())
                    continue;
                if (titles.isEmpty() || titles.back() != d->windowTitle())
                    titles << d->windowTitle();
                sawStatus |= d->statusLabel()->isVisible() && d->processingBar()->isVisible();
                sawMarquee |= d->uploadBar()->maximum() == 0;
                cancelText = d->cancelButton()->text();
                if (!pressOn.isEmpty() && d->windowTitle().startsWith(pressOn))
                    d->cancelButton()->click();
            }
        });
        timer.start(5);
    }
};

// Signed in with a STEP file pending: the file is uploaded with the dialog,
// converted by the service, opened as the new cloud model and remembered in
// the local cache.
TEST_F(CloudFrameTest, PendingFileIsUploadedAfterSignInAndOpened) {
    state.sourceFile = sampleStep().string();
    state.fingerprint = *korvala::cloud::computeFingerprint(sampleStep());
    DialogWatch watch;
    makeFrame();
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("ada@example.com")));
    ASSERT_TRUE(waitFor([&] { return frame->view()->activeControl() != nullptr; }));

    EXPECT_EQ(watch.titles, (QStringList{"Copying sample.step to Korvala...",
                                         "Processing sample.step in Korvala..."}));
    EXPECT_TRUE(watch.sawStatus);
    EXPECT_TRUE(watch.sawMarquee);
    EXPECT_EQ(watch.cancelText, QStringLiteral("Don't wait"));
    ASSERT_TRUE(state.modelKnown);
    EXPECT_EQ(modelOfControl(), state.modelId);
    EXPECT_EQ(frame->view()->titleText(),
              QStringLiteral("sample.step [%1]").arg(QString::fromStdString(state.modelId)));
    EXPECT_EQ(frame->accountText(), QStringLiteral("Account: ada@example.com"));
    EXPECT_FALSE(frame->view()->dashboardVisible());

    korvala::cloud::ModelCache cache(korvala::cloud::ModelCache::defaultFolder(), nullptr);
    ASSERT_TRUE(cache.load());
    EXPECT_EQ(cache.entries().at(state.fingerprint), std::stoll(state.modelId));
    ASSERT_TRUE(
        waitFor([&] { return frame->view()->activeControl()->state() == Nimbrel::kStateRunning; }));
}

// "Don't wait" while the service converts: back to the dashboard without a
// model; the service goes on, and the same file later finds its model.
TEST_F(CloudFrameTest, DontWaitReturnsToTheDashboardWhileTheServiceConverts) {
    state.sourceFile = sampleStep().string();
    DialogWatch watch;
    watch.pressOn = QStringLiteral("Processing ");
    makeFrame();
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("bo@example.com")));
    ASSERT_TRUE(waitFor([&] { return !watch.titles.isEmpty() && state.sourceFile.empty(); }));
    EXPECT_EQ(watch.titles.back(), QStringLiteral("Processing sample.step in Korvala..."));
    EXPECT_EQ(frame->view()->activeControl(), nullptr);
    EXPECT_TRUE(state.modelId.empty());
    ASSERT_TRUE(waitFor([&] {
        return frame->view()->dashboardVisible() &&
               address().contains("/KorvalaServices/Dashboard.aspx");
    })) << address().toStdString();

    // On the session the browser's sign-in left to the program.
    korvala::cloud::Sender sender(korvala::cloud::processConnection(nullptr));
    long long found = 0;
    ASSERT_TRUE(waitFor([&] {
        found = sender.findModel(sampleStep(), {}, "bo@example.com");
        return found > 0;
    }));
}

// A service that refuses the upload: its reason is shown, no model opens and
// the dashboard comes back without asking again.
class RefusingServiceTest : public CloudFrameTest {
protected:
    std::vector<std::string> serviceArguments() const override {
        return {"--parser", KORVALA_PARSER, "--max-upload", "2000"};
    }
};

TEST_F(RefusingServiceTest, RefusedUploadIsReportedAndTheDashboardComesBack) {
    MessageCatcher messages;
    state.sourceFile = sampleStep().string();
    makeFrame();
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("cy@example.com")));
    ASSERT_TRUE(waitFor([&] { return state.sourceFile.empty(); }));
    ASSERT_EQ(messages.texts.size(), 1) << messages.texts.join('|').toStdString();
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("2000")))
        << messages.texts[0].toStdString();
    EXPECT_EQ(frame->view()->activeControl(), nullptr);
    EXPECT_FALSE(state.modelKnown);
    ASSERT_TRUE(waitFor([&] {
        return frame->view()->dashboardVisible() &&
               address().contains("/KorvalaServices/Dashboard.aspx") &&
               !frame->view()->browser()->page()->isLoading();
    }));
    // The account is read again from the dashboard; nothing is uploaded again.
    QApplication::processEvents(QEventLoop::AllEvents, 500);
    EXPECT_EQ(messages.texts.size(), 1);
}

// The program itself on an X server, against a service and a session
// server started here: a model of the service is drawn in the first frame
// and the window reads "Ready".
TEST(CloudProgramTest, CloudModelIsDrawnOnAnXServerAndTheWindowIsReady) {
    if (!korvala::test::XvfbProgram::available())
        GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    korvala::test::ScratchFolder scratch;
    korvala::test::SessionServerProcess sessions;
    korvala::test::ServiceProcess service{{"--parser", KORVALA_PARSER, "--session-server",
                                           "127.0.0.1:" + std::to_string(sessions.port())}};
    const long long id = uploadToService(service, sampleStep());
    ASSERT_GT(id, 0);

    korvala::test::XvfbProgram program(QStringLiteral(KORVALA_PROGRAM), scratch.path());
    program.useService(service.port());
    program.env.insert("KORVALA_OFFLINE", "0");
    // A script signed in and hands its session over.
    program.env.insert(
        "KORVALA_TOKEN",
        QString::fromStdString(service.tokenFor(korvala::test::ServiceProcess::kOwner)));
    const korvala::test::ProgramRun run =
        program.run({"-D", QStringLiteral("korvala://%1").arg(id)});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.report, QStringList{"window: Ready"}) << run.errors.toStdString();

    const QImage shot(program.screenshotPath());
    ASSERT_FALSE(shot.isNull());
    const long area = long(shot.width()) * shot.height();
    EXPECT_GT(korvala::test::modelPixels(shot), area / 50);
    EXPECT_TRUE(
        fs::exists(program.dataFolder() / "Halvorn" / "Korvala" / "Models" / std::to_string(id)));
}

}  // namespace
