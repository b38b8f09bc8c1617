#pragma once
// What the viewer control asks of the window that hosts it. The control is
// a plain object without a toolkit; everything a window does for it (size,
// repaint, the device's surface, posted messages, timers, mouse capture,
// cursors, menus, message boxes, the clipboard) goes through this site.
// The application implements it with its widget; tests with HeadlessSite.
//
// Every call comes from the user-interface thread, except postMessage, which
// any thread may call. Strings are UTF-8 and copied by whoever keeps them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/window_drawing.h"
#include "platform/com/hresult.h"
#include "platform/gfx/device.h"
#include "platform/raster/png_image.h"

namespace Nimbrel {

using korvala::platform::HRESULT;

// The data a posted message carries: a heap copy that the handler owns.
class PostedData {
public:
    virtual ~PostedData() = default;
};

// One entry of a context menu; an entry with a submenu opens it, a command
// of 0 is a separator.
struct MenuItem {
    int command = 0;
    std::string text;
    bool checked = false;
    std::vector<MenuItem> submenu;
    bool grayed = false;
};

// How the site reaches the control: timer ticks, posted messages and paints
// arrive here, always on the user-interface thread.
class ISiteClient {
public:
    virtual ~ISiteClient() = default;
    virtual void onTimer(unsigned id) = 0;
    virtual void onPostedMessage(unsigned message, std::unique_ptr<PostedData> data) = 0;
    virtual void onPaint() = 0;
};

class IControlSite {
public:
    virtual ~IControlSite() = default;

    // The control to deliver to; null detaches it (then nothing is delivered).
    virtual void attach(ISiteClient* client) = 0;

    // --- window ---
    // False when the window cannot be drawn on (it has no surface yet).
    virtual bool hasWindow() = 0;
    virtual void clientSize(int& width, int& height) = 0;
    // Asks for a paint later.
    virtual void invalidate() = 0;
    // Bits per pixel of the display the window is on.
    virtual int displayBitsPerPixel() = 0;
    virtual void screenFromClient(int& x, int& y) = 0;
    // Text straight on the window, outside any frame (the failure notice):
    // the top-left corner of the text at (x, y), cell height in pixels.
    virtual void drawWindowText(int x, int y, int height, std::uint32_t rgb,
                                const std::string& fontFamily, const std::string& text) = 0;
    // The same with the whole font (weight, antialiasing) and, for an opaque
    // text, the background behind it. By default the plain call above.
    virtual void paintWindowText(const WindowText& text) {
        drawWindowText(text.x, text.y, text.font.cellHeight, text.rgb, text.font.family, text.text);
    }
    // A filled rectangle on the window (the loading bar); a site whose window
    // cannot be drawn on ignores it.
    virtual void fillWindowRect(const WindowFill&) {}

    // --- graphics ---
    // Whether a graphics system is there at all (checked once per process).
    virtual bool graphicsAvailable() = 0;
    // A device on this window with the given behaviour flags
    // (D3DCREATE_*); present() of the device shows frames on the window.
    virtual HRESULT createDevice(korvala::platform::gfx::DWORD behaviourFlags,
                                 korvala::platform::gfx::PresentParameters& parameters,
                                 std::unique_ptr<korvala::platform::gfx::Device>& out) = 0;

    // --- messages and timers ---
    // Delivers message with data to the client later, on the user-interface
    // thread. Safe from any thread. False when the window is gone (the data
    // is dropped then).
    virtual bool postMessage(unsigned message, std::unique_ptr<PostedData> data) = 0;
    // A periodic timer; setting an id again restarts it with the new interval.
    virtual bool setTimer(unsigned id, unsigned intervalMs) = 0;
    virtual void killTimer(unsigned id) = 0;
    // The high-resolution counter and its frequency (0: none).
    virtual std::int64_t performanceCounter() = 0;
    virtual std::int64_t performanceFrequency() = 0;

    // --- mouse ---
    virtual void setCapture() = 0;
    virtual void releaseCapture() = 0;
    virtual bool hasCapture() = 0;
    virtual void setCursor(int cursor) = 0;
    // One hover report after the mouse rests (or leaves).
    virtual void requestHover() = 0;

    // --- user ---
    // Shows the menu at a client point; answers the chosen command, 0 for none.
    virtual int trackPopupMenu(const std::vector<MenuItem>& menu, int x, int y) = 0;
    // Answers the button pressed (IDOK, IDYES, ...).
    virtual int messageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // Lets the user pick a colour, starting from rgb (0xRRGGBB); false when
    // the choice was cancelled (rgb is left alone then).
    virtual bool chooseColour(std::uint32_t& rgb) {
        (void)rgb;
        return false;
    }
    virtual bool setClipboardImage(const korvala::platform::raster::Image& image) = 0;
    virtual std::string userName() = 0;
};

}  // namespace Nimbrel
