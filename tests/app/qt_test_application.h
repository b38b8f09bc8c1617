#pragma once
// The one Qt application object of a test program, and an event loop run
// until a condition holds.

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace korvala::test {

// Widgets on Qt's offscreen platform. The name becomes the application's
// name, which keeps the web engine's profile folders of test programs apart.
class QtTestApplication : public testing::Environment {
public:
    enum class Web { None, Engine };

    explicit QtTestApplication(const char* name, Web web = Web::None) : web_(web) {
        std::strncpy(name_, name, sizeof name_ - 1);
    }

    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (web_ == Web::Engine) {
            qputenv("QT_QUICK_BACKEND", "software");
            // Chromium's sandbox cannot start as root or inside containers.
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    Web web_;
    int argc_ = 1;
    char name_[32] = {};
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Runs the event loop until done, for at most ms milliseconds.
inline bool processUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace korvala::test
