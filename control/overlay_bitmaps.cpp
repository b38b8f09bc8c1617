#include "control/overlay_bitmaps.h"

#include <algorithm>
#include <cmath>

namespace Nimbrel {

namespace {

raster::Image blank(std::uint32_t w, std::uint32_t h) {
    raster::Image image;
    image.width = w;
    image.height = h;
    image.pixels.assign(std::size_t(w) * h, 0);
    return image;
}

// Inside a rectangle with rounded corners of radius r (pixel centres).
bool insideRounded(int x, int y, int left, int top, int right, int bottom, int r) {
    if (x < left || x >= right || y < top || y >= bottom)
        return false;
    const double px = x + 0.5, py = y + 0.5;
    const double cx = std::clamp(px, double(left + r), double(right - r));
    const double cy = std::clamp(py, double(top + r), double(bottom - r));
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= double(r) * r;
}

void fillRounded(raster::Image& image, int left, int top, int right, int bottom, int r,
                 std::uint32_t argb) {
    for (int y = 0; y < int(image.height); ++y) {
        for (int x = 0; x < int(image.width); ++x) {
            if (insideRounded(x, y, left, top, right, bottom, r))
                image.pixels[std::size_t(y) * image.width + std::size_t(x)] = argb;
        }
    }
}

// A framed panel: a one-pixel light rim around a dark face.
void panel(raster::Image& image, int left, int top, int right, int bottom, int r, std::uint32_t rim,
           std::uint32_t face) {
    fillRounded(image, left, top, right, bottom, r, rim);
    fillRounded(image, left + 1, top + 1, right - 1, bottom - 1, std::max(r - 1, 0), face);
}

}  // namespace

void alphaFromColour(raster::Image& image) {
    for (std::uint32_t& p : image.pixels) {
        const unsigned sum = (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF);
        p = (p & 0x00FFFFFFu) | (std::min(255u, sum) << 24);
    }
}

// Panel faces bright enough in sum to be opaque (alpha is the sum of the
// channels) and dark enough for white text: over the white field of hidden
// lines a see-through dark face turns pale and the text fades into it.
constexpr std::uint32_t kPanelFace = 0xFF2840A0u;

raster::Image statisticsBackgroundBitmap() {
    raster::Image image = blank(256, 256);
    panel(image, 2, 142, 254, 254, 8, 0xFF5A7AA8u, kPanelFace);
    return image;
}

raster::Image nameLabelBackgroundBitmap() {
    raster::Image image = blank(64, 64);
    panel(image, 4, 6, 62, 26, 5, 0xFF5A7AA8u, kPanelFace);
    return image;
}

raster::Image enableButtonBitmap(bool disabled, const raster::Font* font) {
    raster::Image image = blank(kEnableButtonWidth, kEnableButtonHeight);
    const std::uint32_t face = disabled ? 0xD0502020u : 0xD0184830u;
    const std::uint32_t rim = disabled ? 0xFFB06060u : 0xFF60B080u;
    panel(image, 0, 0, kEnableButtonWidth, kEnableButtonHeight, 8, rim, face);
    // The switch: its knob right when optimisations are on, left when off.
    const int trackLeft = 10, trackTop = 12, trackRight = 42, trackBottom = 28;
    fillRounded(image, trackLeft, trackTop, trackRight, trackBottom, 8, 0xFF303030u);
    const int knob = disabled ? trackLeft : trackRight - 16;
    fillRounded(image, knob, trackTop, knob + 16, trackBottom, 8,
                disabled ? 0xFFC0C0C0u : 0xFF70E0A0u);
    if (font) {
        const char* text = disabled ? "Optimisations off" : "Optimisations on";
        const int top = (kEnableButtonHeight - font->lineHeight()) / 2;
        font->draw(raster::PixelView::of(image), text,
                   {50, top, kEnableButtonWidth - 4, kEnableButtonHeight}, raster::DT_LEFT,
                   0xFFFFFF);
    }
    return image;
}

}  // namespace Nimbrel
