/*
 * Builds and paints what is drawn straight on the window. failureNotification and loadingText
 * produce WindowText records, and progressPlacement places the bar in the client area.
 * progressDrawing turns a MyProgress and that placement into a caption and a bar. The records hold
 * only position, font and colour; renderWindowText and fillWindowPixels paint them into a
 * PixelView, clipping each fill to the target.
 */
#include "control/window_drawing.h"

#include <algorithm>

#include "model/my_progress.h"

namespace Nimbrel {

namespace raster = korvala::platform::raster;

namespace {

constexpr std::uint32_t kNoticeColour = 0x242424;    // RGB(36, 36, 36)
constexpr std::uint32_t kLoadingColour = 0x646464;   // RGB(100, 100, 100)
constexpr std::uint32_t kProgressColour = 0xC8C8C8;  // RGB(200, 200, 200)
constexpr std::uint32_t kLightGrey = 0xC0C0C0;       // the light-grey stock brush

WindowText line(int x, int y, int height, int weight, std::uint32_t rgb, std::string text) {
    WindowText t;
    t.x = x;
    t.y = y;
    t.font = raster::FontDescription{"Verdana", height, weight, true};
    t.rgb = rgb;
    t.text = std::move(text);
    return t;
}

}  // namespace

std::vector<WindowText> failureNotification(const std::string& title, const std::string& detail) {
    // Line a of height h: a single line at 10 + 2ah, a multi-line text from
    // 10 + ah + h on, h further for each following line.
    std::vector<WindowText> lines;
    lines.push_back(line(10, 10, 24, raster::FW_NORMAL, kNoticeColour, "System Notification:"));
    lines.push_back(line(10, 10 + 2 * 1 * 18, 18, raster::FW_NORMAL, kNoticeColour, title));
    // The detail starts at 64 (10 + 36 + 18). For detail "a\nb" the loop pushes "a" at 64 and "b"
    // at 82; an empty detail still yields one empty line at 64, and a trailing line break yields
    // an empty last line.
    int y = 10 + 2 * 18 + 18;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = detail.find('\n', start);
        lines.push_back(
            line(10, y, 18, raster::FW_NORMAL, kNoticeColour, detail.substr(start, end - start)));
        // With end at npos, substr(start, npos - start) takes the rest of the string, so the last
        // piece is pushed before the loop stops.
        if (end == std::string::npos)
            break;
        start = end + 1;
        y += 18;
    }
    return lines;
}

WindowText loadingText(int x, int y) {
    return line(x, y, 24, raster::FW_NORMAL, kLoadingColour, "Loading...");
}

ProgressPlacement progressPlacement(int clientWidth, int clientHeight, std::uint32_t background) {
    ProgressPlacement p;
    // A client narrower than the bar pins it to the left edge rather than giving it a negative x.
    p.left = std::max(0, (clientWidth - nimbrel::MyProgress::kBarWidth) / 2);
    // The floor of 20 keeps the caption, drawn 20 above top, at y >= 0; a 600-pixel-high client
    // gives top 310 and bottom 318.
    p.top = std::max(20, clientHeight / 2 + 10);
    p.bottom = p.top + 8;
    p.background = background & 0xFFFFFF;
    return p;
}

ProgressDrawing progressDrawing(const nimbrel::MyProgress& progress,
                                const ProgressPlacement& placement) {
    ProgressDrawing d;
    // The caption is opaque so each repaint covers the previous, possibly longer, text with the
    // background.
    d.caption = line(placement.left, placement.top - 20, 13, raster::FW_SEMIBOLD, kProgressColour,
                     progress.text());
    d.caption.opaque = true;
    d.caption.background = placement.background;
    const int width = std::max(progress.barWidth(), 0);
    // The bar reaches one row above top and one below bottom: top 310 and bottom 318 cover rows
    // 309 to 318, ten rows. A width clamped to 0 gives left equal to right, which paints nothing.
    d.bar = WindowFill{placement.left, placement.top - 1, placement.left + width,
                       placement.bottom + 1, kLightGrey};
    return d;
}

void fillWindowPixels(const raster::PixelView& target, const WindowFill& fill) {
    // Each edge is clamped to the target, so a fill partly or wholly outside paints only the
    // overlap or nothing.
    const int left = std::max(fill.left, 0), top = std::max(fill.top, 0);
    const int right = std::min(fill.right, int(target.width));
    const int bottom = std::min(fill.bottom, int(target.height));
    // Each pixel gets 0xFF in its top byte above the colour; stride is counted in pixels.
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x)
            target.pixels[std::size_t(y) * target.stride + std::size_t(x)] = 0xFF000000u | fill.rgb;
    }
}

void renderWindowText(const raster::PixelView& target, const WindowText& text) {
    const raster::Font font(text.font);
    if (text.opaque) {
        // The measured extent is filled first so the glyphs land on the background.
        const raster::TextExtent extent = font.measure(text.text);
        fillWindowPixels(target, WindowFill{text.x, text.y, text.x + extent.width,
                                            text.y + extent.height, text.background});
    }
    // The rectangle is empty and only anchors the text at (x, y); DT_NOCLIP keeps the drawing from
    // being confined to it.
    font.draw(target, text.text, {text.x, text.y, text.x, text.y}, raster::DT_NOCLIP, text.rgb);
}

}  // namespace Nimbrel
