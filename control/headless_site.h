#pragma once
// A site without a window, for tests and tools: the clock only moves when
// advance() is called (timers fire then, in due order), posted messages wait
// in a queue until pump(), menus and message boxes take scripted answers,
// and the device is a RecordingDevice or a GlDevice on a headless EGL
// context. Everything the control asked for is kept for inspection.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/site.h"
#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/recording_device.h"

namespace Nimbrel {

class HeadlessSite final : public IControlSite {
public:
    enum class DeviceKind { Recording, OpenGl };

    // An OpenGl site opens its EGL context here; check ready().
    explicit HeadlessSite(DeviceKind kind = DeviceKind::Recording, int width = 800,
                          int height = 600);
    ~HeadlessSite() override;

    bool ready() const { return kind_ == DeviceKind::Recording || context_ != nullptr; }
    const std::string& contextError() const { return contextError_; }

    // --- IControlSite ---
    void attach(ISiteClient* client) override { client_ = client; }
    bool hasWindow() override { return windowed; }
    void clientSize(int& width, int& height) override;
    // As a window does: the paint comes later, from pump(), one for any
    // number of invalidations before it.
    void invalidate() override {
        ++invalidations;
        paintQueued_ = true;
    }
    int displayBitsPerPixel() override { return bitsPerPixel; }
    void screenFromClient(int& x, int& y) override;
    void drawWindowText(int x, int y, int height, std::uint32_t rgb, const std::string& font,
                        const std::string& text) override;
    void fillWindowRect(const WindowFill& fill) override { fills.push_back(fill); }
    bool graphicsAvailable() override { return graphics; }
    HRESULT createDevice(korvala::platform::gfx::DWORD behaviourFlags,
                         korvala::platform::gfx::PresentParameters& parameters,
                         std::unique_ptr<korvala::platform::gfx::Device>& out) override;
    bool postMessage(unsigned message, std::unique_ptr<PostedData> data) override;
    bool setTimer(unsigned id, unsigned intervalMs) override;
    void killTimer(unsigned id) override;
    std::int64_t performanceCounter() override { return std::int64_t(nowMs_) * 1000; }
    std::int64_t performanceFrequency() override { return counterFrequency; }
    void setCapture() override { capture = true; }
    void releaseCapture() override { capture = false; }
    bool hasCapture() override { return capture; }
    void setCursor(int cursor) override { cursors.push_back(cursor); }
    void requestHover() override { ++hoverRequests; }
    int trackPopupMenu(const std::vector<MenuItem>& menu, int x, int y) override;
    int messageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    bool chooseColour(std::uint32_t& rgb) override;
    bool setClipboardImage(const korvala::platform::raster::Image& image) override;
    std::string userName() override { return user; }

    // --- driving ---
    // Moves the clock on; every timer that falls due on the way fires (a
    // timer due several times fires that often), in order of time.
    void advance(unsigned ms);
    // Delivers the posted messages, including those posted while pumping,
    // then the paint an invalidation queued; answers how many messages were
    // delivered (paints not counted).
    int pump();
    bool paintQueued() const { return paintQueued_; }
    // A paint, as the window system would send it.
    void paint();
    // Changes the client size (the window was resized).
    void resize(int width, int height);

    // --- what the control did ---
    struct Text {
        int x, y, height;
        std::uint32_t rgb;
        std::string font, text;
    };
    std::vector<Text> texts;
    std::vector<WindowFill> fills;
    std::vector<korvala::platform::gfx::DWORD> deviceFlagsTried;
    std::vector<unsigned> postedMessages;                      // every message posted, in order
    std::vector<std::pair<unsigned, unsigned>> timersStarted;  // id, interval
    std::vector<unsigned> timersKilled;
    std::vector<int> cursors;
    std::vector<std::vector<MenuItem>> menusShown;
    std::vector<std::string> messageBoxes;
    std::vector<korvala::platform::raster::Image> clipboard;
    int invalidations = 0;
    int hoverRequests = 0;
    bool capture = false;

    // --- settings and scripted answers ---
    bool windowed = true;
    bool graphics = true;
    int bitsPerPixel = 32;
    std::int64_t counterFrequency = 1'000'000;
    std::string user = "tester";
    // Caps of recording devices; the hardware and mixed vertex processing
    // flags fail unless DevCaps has hardware transform and lighting.
    korvala::platform::gfx::Caps caps{};
    // Every device creation fails with this when set.
    HRESULT deviceFailure = 0;
    // A new recording device fails its n-th allocation (0: none).
    unsigned failAllocation = 0;
    // Runs at the start of clientSize; tests make the host fail there.
    std::function<void()> clientSizeHook;
    std::deque<int> menuAnswers;        // 0 when empty
    std::deque<int> messageBoxAnswers;  // IDOK (1) when empty
    // Colours the user picks, in order; cancelled when empty. Each dialog
    // shown records the colour it started from.
    std::deque<std::uint32_t> colourAnswers;
    std::vector<std::uint32_t> colourDialogs;

    unsigned nowMs() const { return nowMs_; }
    bool timerActive(unsigned id) const { return timers_.count(id) != 0; }
    unsigned timerInterval(unsigned id) const;
    // The device the control was given (null before; recording sites only).
    korvala::platform::gfx::RecordingDevice* recordingDevice() const { return recording_; }
    korvala::platform::gfx::EglHeadlessContext* context() const { return context_.get(); }

private:
    struct Timer {
        unsigned interval;
        unsigned due;
    };
    DeviceKind kind_;
    int width_, height_;
    ISiteClient* client_ = nullptr;
    std::unique_ptr<korvala::platform::gfx::EglHeadlessContext> context_;
    std::string contextError_;
    korvala::platform::gfx::RecordingDevice* recording_ = nullptr;
    unsigned nowMs_ = 0;
    std::map<unsigned, Timer> timers_;
    bool paintQueued_ = false;
    std::mutex queueMutex_;
    std::deque<std::pair<unsigned, std::unique_ptr<PostedData>>> queue_;
};

}  // namespace Nimbrel
