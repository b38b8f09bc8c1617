// The headless site's own behaviour, which every control test leans on:
// the manual clock, the message queue across threads, scripted answers.
#include <gtest/gtest.h>

#include <thread>

#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

// Records each callback as one string, so a test compares the whole sequence at once. A timer
// entry carries the site's clock at the moment it fired, e.g. "30:2" is timer 2 at 30 ms. `site`
// must be set before any timer fires, because onTimer dereferences it.
struct Recorder : ISiteClient {
    HeadlessSite* site = nullptr;
    std::vector<std::string> events;
    // Runs after the tick has been recorded, so a handler that stops or starts timers finds its
    // own tick already in `events`.
    std::function<void(unsigned)> onTick;
    void onTimer(unsigned id) override {
        events.push_back(std::to_string(site->nowMs()) + ":" + std::to_string(id));
        if (onTick)
            onTick(id);
    }
    // The data arrives by unique_ptr and is dropped when the call returns, which is how Counted's
    // live count falls back to zero after the pump.
    void onPostedMessage(unsigned message, std::unique_ptr<PostedData>) override {
        events.push_back("message " + std::to_string(message));
    }
    void onPaint() override { events.push_back("paint"); }
};

TEST(HeadlessSiteTest, TimersFireInTimeOrderAndRepeat) {
    HeadlessSite site;
    Recorder recorder;
    recorder.site = &site;
    site.attach(&recorder);
    site.setTimer(1, 40);
    site.setTimer(2, 30);
    // Timer 2 (every 30 ms) fires at 30, 60 and 90, and timer 1 (every 40 ms) at 40 and 80. Merged
    // in time order that gives the expected list; the tick at exactly 90 is included, so advance
    // runs its end time inclusively.
    site.advance(90);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"30:2", "40:1", "60:2", "80:1", "90:2"}));
    EXPECT_EQ(site.nowMs(), 90u);
}

TEST(HeadlessSiteTest, AHandlerMayStopAndStartTimers) {
    HeadlessSite site;
    Recorder recorder;
    recorder.site = &site;
    // When timer 0 fires at 100, the handler kills it and starts timer 1 with a 10 ms period
    // counted from 100. Within 125 ms timer 1 fires at 110 and 120, and timer 0 never fires again.
    recorder.onTick = [&](unsigned id) {
        if (id == 0) {
            site.killTimer(0);
            site.setTimer(1, 10);
        }
    };
    site.attach(&recorder);
    site.setTimer(0, 100);
    site.advance(125);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"100:0", "110:1", "120:1"}));
    EXPECT_FALSE(site.timerActive(0));
}

// Counts live instances through a class-wide inline static, so the test can see whether the site
// or the receiver still holds each posted object.
struct Counted : PostedData {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() override { --alive; }
};

TEST(HeadlessSiteTest, MessagesPostedFromAnyThreadArriveOnPump) {
    HeadlessSite site;
    Recorder recorder;
    recorder.site = &site;
    site.attach(&recorder);
    // The posts come from another thread, which is joined before anything is checked, so all four
    // messages are queued by the time pump runs.
    std::thread poster([&] {
        for (unsigned m = 1034; m < 1038; ++m)
            site.postMessage(m, std::make_unique<Counted>());
    });
    poster.join();
    // Nothing is delivered before pump, and the queue keeps all four objects alive meanwhile.
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(Counted::alive, 4);
    // pump returns the number of messages delivered; 1034 to 1037 gives four, delivered in the
    // order they were posted.
    EXPECT_EQ(site.pump(), 4);
    EXPECT_EQ(recorder.events.front(), "message 1034");
    EXPECT_EQ(recorder.events.back(), "message 1037");
    // The receiver owned each copy and let it go.
    EXPECT_EQ(Counted::alive, 0);
}

// As a window does: invalidations before a pump make one paint, after the
// messages waiting, and a paint that invalidates again is painted again.
TEST(HeadlessSiteTest, InvalidationsPaintOnceAtThePumpAfterTheMessages) {
    HeadlessSite site;
    Recorder recorder;
    recorder.site = &site;
    site.attach(&recorder);
    site.invalidate();
    site.invalidate();
    // A message may carry no data at all.
    site.postMessage(7, nullptr);
    EXPECT_TRUE(recorder.events.empty()) << "nothing before the pump";
    // Two invalidations and one message: pump returns 1 because it counts messages only, and the
    // single paint comes after the message. `invalidations` counts the calls, not the paints.
    EXPECT_EQ(site.pump(), 1);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"message 7", "paint"}));
    EXPECT_EQ(site.invalidations, 2);
    recorder.events.clear();
    EXPECT_EQ(site.pump(), 0);
    EXPECT_TRUE(recorder.events.empty()) << "no invalidation, no paint";

    // Invalidates again from inside onPaint while `more` is positive. The post-decrement triggers
    // at 2 and at 1 but not at 0, so one pump yields three paints to the newly attached client.
    struct Repainter : Recorder {
        int more = 2;
        void onPaint() override {
            Recorder::onPaint();
            if (more-- > 0)
                site->invalidate();
        }
    } repainter;
    repainter.site = &site;
    site.attach(&repainter);
    site.invalidate();
    site.pump();
    EXPECT_EQ(repainter.events, (std::vector<std::string>(3, "paint")));
    EXPECT_FALSE(site.paintQueued());
}

TEST(HeadlessSiteTest, MenusAndMessageBoxesTakeScriptedAnswers) {
    HeadlessSite site;
    // Answers are consumed in order. Once a list is empty, a menu returns 0 and a message box
    // returns 1, as the second call of each shows.
    site.menuAnswers = {342};
    site.messageBoxAnswers = {7};
    const std::vector<MenuItem> menu{{342, "Hidden", false, {}}};
    EXPECT_EQ(site.trackPopupMenu(menu, 5, 5), 342);
    EXPECT_EQ(site.trackPopupMenu(menu, 5, 5), 0);  // dismissed
    EXPECT_EQ(site.messageBox("Sure?", "Korvala", 4), 7);
    EXPECT_EQ(site.messageBox("Sure?", "Korvala", 0), 1);
    // Both menus are recorded, including the one that was dismissed.
    EXPECT_EQ(site.menusShown.size(), 2u);
}

TEST_F(ControlTest, PostedMessagesReachTheirHandlerWithTheirData) {
    create();
    struct Frame : PostedData {
        std::string line;
    };
    std::vector<std::string> lines;
    // The handler casts to Frame, so it relies on every message 1036 carrying a Frame or nothing;
    // here only Frames reach it.
    control->setMessageHandler(1036, [&](std::unique_ptr<PostedData> data) {
        lines.push_back(static_cast<Frame&>(*data).line);
    });
    auto frame = std::make_unique<Frame>();
    frame->line = "camera 1 2 3";
    // The Frame is moved into the queue from the worker thread; `frame` is empty afterwards.
    std::thread worker([&] { site.postMessage(1036, std::move(frame)); });
    worker.join();
    // No handler is registered for 1099: pump still counts it, so it returns 2, but nothing
    // reaches `lines`.
    site.postMessage(1099, std::make_unique<Frame>());  // nobody's: dropped
    EXPECT_EQ(site.pump(), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"camera 1 2 3"}));

    // A handler that throws fails the control instead of escaping.
    control->setMessageHandler(
        1036, [](std::unique_ptr<PostedData>) { throw std::runtime_error("bad frame"); });
    // With null data and a handler that throws, the exception's message ends up as the failed
    // control's detail.
    site.postMessage(1036, nullptr);
    site.pump();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationDetail(), "bad frame");
}

}  // namespace
}  // namespace Nimbrel::test
