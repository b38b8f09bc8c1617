/*
 * Stands in for a real window so that a control can run with no display, no message loop and no
 * wall clock. Test code drives the clock with advance(), which fires due timers through the
 * attached client's onTimer, and drives messages with pump(), which delivers the posted queue and
 * then any queued paint. The site records what the control asked of it in public vectors and
 * counters, and answers dialogs and menus from scripted deques. Its device is either a
 * RecordingDevice carrying the site's caps or a GlDevice on the EGL context the constructor
 * opened.
 */
#include "control/headless_site.h"

#include <cstdlib>

#include "platform/gfx/gl/gl_device.h"

namespace Nimbrel {

namespace gfx = korvala::platform::gfx;
using korvala::platform::S_OK;

HeadlessSite::HeadlessSite(DeviceKind kind, int width, int height)
    : kind_(kind), width_(width), height_(height) {
    // A default-built RecordingDevice supplies the starting caps, and tests may then change them
    // before any device is created.
    gfx::RecordingDevice defaults;
    defaults.getDeviceCaps(caps);
    // The last argument of setenv is 0, so a value already in the environment wins over these
    // defaults.
    if (kind_ == DeviceKind::OpenGl) {
        // Mesa's software rasteriser, whatever the machine has.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // If the context cannot be created, context_ stays null, ready() reports false and
        // createDevice answers D3DERR_NOTAVAILABLE.
        context_ =
            gfx::EglHeadlessContext::create(gfx::UINT(width), gfx::UINT(height), &contextError_);
    }
}

HeadlessSite::~HeadlessSite() = default;

void HeadlessSite::clientSize(int& width, int& height) {
    // The hook runs before the size is read, so a hook that calls resize() changes the answer this
    // very call gives.
    if (clientSizeHook)
        clientSizeHook();
    width = width_;
    height = height_;
}

void HeadlessSite::screenFromClient(int& x, int& y) {
    // The window stands at (100, 50) on its screen.
    x += 100;
    y += 50;
}

void HeadlessSite::drawWindowText(int x, int y, int height, std::uint32_t rgb,
                                  const std::string& font, const std::string& text) {
    texts.push_back({x, y, height, rgb, font, text});
}

HRESULT HeadlessSite::createDevice(gfx::DWORD behaviourFlags, gfx::PresentParameters& parameters,
                                   std::unique_ptr<gfx::Device>& out) {
    // The flags are recorded before any failure check, so the list also holds the attempts that
    // failed.
    deviceFlagsTried.push_back(behaviourFlags);
    if (deviceFailure)
        return deviceFailure;
    const bool hardware = behaviourFlags & (gfx::D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                            gfx::D3DCREATE_MIXED_VERTEXPROCESSING);
    // Hardware or mixed vertex processing is refused when the caps lack hardware transform and
    // lighting, and the control can then retry with other flags.
    if (hardware && !(caps.DevCaps & gfx::D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return korvala::platform::D3DERR_NOTAVAILABLE;
    // A back buffer dimension of 0 means the client size; for example, a width of 0 on an
    // 800-pixel site gives 800.
    const gfx::UINT w = parameters.BackBufferWidth ? parameters.BackBufferWidth : gfx::UINT(width_);
    const gfx::UINT h =
        parameters.BackBufferHeight ? parameters.BackBufferHeight : gfx::UINT(height_);
    if (kind_ == DeviceKind::Recording) {
        auto device = std::make_unique<gfx::RecordingDevice>(w, h);
        device->caps() = caps;
        if (failAllocation)
            device->failAllocation(failAllocation);
        // This pointer does not own the device; out owns it, and the pointer is kept only for
        // inspection.
        recording_ = device.get();
        out = std::move(device);
        return S_OK;
    }
    if (!context_)
        return korvala::platform::D3DERR_NOTAVAILABLE;
    std::unique_ptr<gfx::GlDevice> device;
    const HRESULT hr = gfx::GlDevice::create(*context_, parameters, device);
    if (hr == S_OK)
        out = std::move(device);
    return hr;
}

bool HeadlessSite::postMessage(unsigned message, std::unique_ptr<PostedData> data) {
    std::lock_guard lock(queueMutex_);
    postedMessages.push_back(message);
    queue_.emplace_back(message, std::move(data));
    return true;
}

bool HeadlessSite::setTimer(unsigned id, unsigned intervalMs) {
    timersStarted.emplace_back(id, intervalMs);
    // Setting a timer again under the same id restarts it: it is next due one interval from now.
    timers_[id] = Timer{intervalMs, nowMs_ + intervalMs};
    return true;
}

void HeadlessSite::killTimer(unsigned id) {
    timersKilled.push_back(id);
    timers_.erase(id);
}

unsigned HeadlessSite::timerInterval(unsigned id) const {
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.interval;
}

int HeadlessSite::trackPopupMenu(const std::vector<MenuItem>& menu, int, int) {
    menusShown.push_back(menu);
    if (menuAnswers.empty())
        return 0;
    const int answer = menuAnswers.front();
    menuAnswers.pop_front();
    return answer;
}

bool HeadlessSite::chooseColour(std::uint32_t& rgb) {
    colourDialogs.push_back(rgb);
    if (colourAnswers.empty())
        return false;
    rgb = colourAnswers.front();
    colourAnswers.pop_front();
    return true;
}

int HeadlessSite::messageBox(const std::string& text, const std::string&, unsigned) {
    messageBoxes.push_back(text);
    if (messageBoxAnswers.empty())
        return 1;
    const int answer = messageBoxAnswers.front();
    messageBoxAnswers.pop_front();
    return answer;
}

bool HeadlessSite::setClipboardImage(const korvala::platform::raster::Image& image) {
    clipboard.push_back(image);
    return true;
}

void HeadlessSite::advance(unsigned ms) {
    // Example: a timer set at time 0 with interval 30, then advance(100), fires at 30, 60 and 90;
    // its next due time, 120, lies past 100, so the loop stops and the clock ends at 100.
    const unsigned end = nowMs_ + ms;
    for (;;) {
        // The earliest timer due by the end; the handler may start or stop
        // timers, so look again after each tick.
        unsigned id = 0, due = end + 1;
        for (const auto& [timerId, timer] : timers_) {
            // The comparison is strict over a map ordered by id, so when two timers are due at
            // once the one with the lower id fires first.
            if (timer.due < due) {
                due = timer.due;
                id = timerId;
            }
        }
        if (due > end)
            break;
        nowMs_ = due;
        Timer& timer = timers_[id];
        // The next due time is set before the handler runs, so a handler that restarts or kills
        // this timer has the last word. An interval of 0 steps by 1 ms so that the loop still
        // ends.
        timer.due = due + (timer.interval ? timer.interval : 1);
        if (client_)
            client_->onTimer(id);
    }
    nowMs_ = end;
}

int HeadlessSite::pump() {
    int delivered = 0;
    // A paint that keeps invalidating would never let the pump end; a
    // window would go on painting, a test stops after this many.
    constexpr int kMostPaints = 64;
    for (int paints = 0;;) {
        std::pair<unsigned, std::unique_ptr<PostedData>> next;
        bool got = false;
        {
            // The lock covers only the queue, so a client handler may call postMessage, even from
            // another thread, while the pump is delivering.
            std::lock_guard lock(queueMutex_);
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
                got = true;
            }
        }
        if (got) {
            ++delivered;
            if (client_)
                client_->onPostedMessage(next.first, std::move(next.second));
            continue;
        }
        // Posted messages always come before a paint. At most kMostPaints paints run per pump, and
        // a paint left queued at that point stays queued for the next pump.
        if (!paintQueued_ || paints == kMostPaints)
            break;
        // The flag is cleared before painting, so an invalidation made during the paint queues one
        // more.
        paintQueued_ = false;
        ++paints;
        paint();
    }
    return delivered;
}

void HeadlessSite::paint() {
    if (client_)
        client_->onPaint();
}

void HeadlessSite::resize(int width, int height) {
    width_ = width;
    height_ = height;
    // Resizing the EGL context keeps the GL surface the same size as the client area that
    // createDevice uses as its default.
    if (context_)
        context_->resize(gfx::UINT(width), gfx::UINT(height));
}

}  // namespace Nimbrel
