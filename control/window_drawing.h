#pragma once
// Drawings straight on the window, outside any frame: the failure notice,
// "Loading..." and the loading progress bar. The control decides what goes
// where; the site paints it (renderWindowText and fillWindowPixels paint
// into pixels for sites that keep the window as an image).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/raster/text.h"

namespace nimbrel {
class MyProgress;
}

namespace Nimbrel {

// One line of text whose top-left corner is (x, y), in rgb (0xRRGGBB); an
// opaque text fills its cell with background first.
struct WindowText {
    int x = 0, y = 0;
    korvala::platform::raster::FontDescription font;
    std::uint32_t rgb = 0;
    bool opaque = false;
    std::uint32_t background = 0;
    std::string text;
};

// A filled rectangle, right and bottom exclusive.
struct WindowFill {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::uint32_t rgb = 0;
};

// The failed control's notice: "System Notification:" (24 pixels high) and
// the two notification lines (18), the second split at its line breaks.
std::vector<WindowText> failureNotification(const std::string& title, const std::string& detail);

// "Loading..." with its top-left corner at (x, y).
WindowText loadingText(int x, int y);

// Where the loading bar goes in a client area, and the colour behind it.
struct ProgressPlacement {
    int left = 0, top = 0, bottom = 0;
    std::uint32_t background = 0;  // 0xRRGGBB
};
// The bar centred horizontally, a little below the middle of the client.
ProgressPlacement progressPlacement(int clientWidth, int clientHeight, std::uint32_t background);

// The caption ("%s (%d%%)") 20 pixels above the bar, and the bar as wide as
// the progress last measured it.
struct ProgressDrawing {
    WindowText caption;
    WindowFill bar;
};
ProgressDrawing progressDrawing(const nimbrel::MyProgress& progress,
                                const ProgressPlacement& placement);

// Paint into pixels (clipped to them).
void renderWindowText(const korvala::platform::raster::PixelView& target, const WindowText& text);
void fillWindowPixels(const korvala::platform::raster::PixelView& target, const WindowFill& fill);

}  // namespace Nimbrel
