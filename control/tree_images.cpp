/*
 * Draws the feature tree's item images in code, each on a 32 x 32 canvas of 0xAARRGGBB pixels that
 * starts fully transparent. Canvas clips every pixel it writes, so shapes may run past the edge
 * without harm. Each image function paints its fills first and its kOutline strokes over them.
 * makeImages fills the array in TreeImage order, and treeImages builds it only once.
 */
#include "control/tree_images.h"

#include <cmath>
#include <cstdint>

namespace Nimbrel {

namespace {

using korvala::platform::raster::Image;

constexpr int kSize = 32;
constexpr std::uint32_t kOutline = 0xFF202040;

struct Canvas {
    Image image;
    Canvas() {
        image.width = image.height = kSize;
        image.pixels.assign(kSize * kSize, 0);
    }
    // Pixels outside the canvas are dropped. That lets line's doubled pixel and the person's body
    // spill over the edge.
    void put(int x, int y, std::uint32_t c) {
        if (x >= 0 && y >= 0 && x < kSize && y < kSize)
            image.pixels[std::size_t(y) * kSize + std::size_t(x)] = c;
    }
    // Right and bottom are exclusive: fill(7, 9, 25, 27) covers 18 x 18 pixels.
    void fill(int l, int t, int r, int b, std::uint32_t c) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                put(x, y, c);
    }
    // Every `dash` pixels a gap of the same length; 0 draws a solid frame.
    void frame(int l, int t, int r, int b, std::uint32_t c, int dash = 0) {
        // The dash count starts at each edge's own corner, so corners are always drawn. With dash
        // 2, offsets 0 and 1 are drawn, 2 and 3 are skipped, 4 and 5 are drawn, and so on.
        auto on = [&](int i) { return dash == 0 || (i / dash) % 2 == 0; };
        for (int x = l; x < r; ++x) {
            if (on(x - l)) {
                put(x, t, c);
                put(x, b - 1, c);
            }
        }
        for (int y = t; y < b; ++y) {
            if (on(y - t)) {
                put(l, y, c);
                put(r - 1, y, c);
            }
        }
    }
    void disc(double cx, double cy, double radius, std::uint32_t c) {
        // Pixel centres (x + 0.5) are measured against the radius, so a disc at a fractional
        // centre stays symmetric.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius)
                    put(x, y, c);
    }
    void line(int x0, int y0, int x1, int y1, std::uint32_t c) {
        // Stepping by the larger of the two spans leaves no gaps. A zero-length line puts one
        // point, because t stays 0.
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; ++i) {
            const double t = n ? double(i) / n : 0.0;
            put(int(std::lround(x0 + (x1 - x0) * t)), int(std::lround(y0 + (y1 - y0) * t)), c);
            // Every point is doubled one pixel to the right, giving strokes two pixels wide.
            put(int(std::lround(x0 + (x1 - x0) * t)) + 1, int(std::lround(y0 + (y1 - y0) * t)), c);
        }
    }
};

Image box(std::uint32_t fill, int dash = 0) {
    Canvas c;
    // A zero fill leaves the inside transparent, as for the hidden component with its dashed
    // frame.
    if (fill)
        c.fill(7, 9, 25, 27, fill);
    c.frame(7, 9, 25, 27, kOutline, dash);
    // The top and side faces make it read as a solid.
    c.line(7, 9, 12, 4, kOutline);
    c.line(25, 9, 29, 4, kOutline);
    c.line(12, 4, 29, 4, kOutline);
    c.line(29, 4, 29, 22, kOutline);
    c.line(25, 26, 29, 22, kOutline);
    return c.image;
}

Image assembly() {
    Canvas c;
    c.fill(4, 4, 16, 14, 0xFF6A8CC8);
    c.frame(4, 4, 16, 14, kOutline);
    c.fill(16, 12, 28, 22, 0xFF8FB0E0);
    c.frame(16, 12, 28, 22, kOutline);
    c.fill(6, 18, 18, 28, 0xFF4F6FA8);
    c.frame(6, 18, 18, 28, kOutline);
    return c.image;
}

Image viewport() {
    Canvas c;
    c.fill(3, 5, 29, 23, 0xFF9FC6E8);
    c.frame(3, 5, 29, 23, kOutline);
    c.frame(4, 6, 28, 22, kOutline);
    c.fill(14, 23, 18, 27, kOutline);
    c.fill(9, 27, 23, 29, kOutline);
    return c.image;
}

Image bubble(std::uint32_t fill, bool tick) {
    Canvas c;
    c.fill(3, 4, 29, 21, fill);
    c.frame(3, 4, 29, 21, kOutline);
    for (int i = 0; i < 6; ++i)
        c.fill(8, 21 + i, 14 - i, 22 + i, fill);
    c.line(8, 21, 8, 27, kOutline);
    c.line(8, 27, 14, 21, kOutline);
    if (tick) {
        c.line(9, 12, 13, 16, kOutline);
        c.line(13, 16, 22, 7, kOutline);
    } else {
        c.fill(7, 9, 25, 10, kOutline);
        c.fill(7, 13, 21, 14, kOutline);
    }
    return c.image;
}

// The canvas comes in by rvalue so that a second figure can be drawn over an earlier one on the
// same image.
Image person(double cx, std::uint32_t fill, Canvas&& c = Canvas()) {
    // The outline disc of radius 5.5 under a fill of radius 4.5 leaves a ring about one pixel wide
    // around the head.
    c.disc(cx, 10, 5.5, kOutline);
    c.disc(cx, 10, 4.5, fill);
    for (int y = 17; y < 29; ++y) {
        // The half-width grows 0.5 per row from 4 at row 17 to 9.5 at row 28, giving a widening
        // body. Its top row and edge columns take the outline.
        const double half = 4 + (y - 17) * 0.5;
        for (int x = int(cx - half); x <= int(cx + half); ++x)
            c.put(x, y, (y == 17 || x == int(cx - half) || x == int(cx + half)) ? kOutline : fill);
    }
    return c.image;
}

std::array<Image, kTreeImageCount> makeImages() {
    std::array<Image, kTreeImageCount> images;
    images[kImageAssembly] = assembly();
    images[kImageComponent] = box(0xFFB8B8C0);
    images[kImageHiddenComponent] = box(0, 2);
    images[kImageTransparentComponent] = box(0x60B8B8C0);
    images[kImageViewport] = viewport();
    images[kImageMarkups] = bubble(0xFFFFF2A8, false);
    // The figure at x 11 is drawn first, and the figure at x 22 is painted over it where they
    // overlap.
    Canvas second;
    second.image = person(11, 0xFF8FB0E0);
    images[kImageCoViewers] = person(22, 0xFFE0B08F, std::move(second));
    images[kImageCoViewer] = person(16, 0xFFE0B08F);
    images[kImageMarkupNew] = bubble(0xFFFF9090, false);
    images[kImageMarkupWorking] = bubble(0xFFFFD060, false);
    images[kImageMarkupCompleted] = bubble(0xFF90E090, true);
    return images;
}

}  // namespace

const std::array<Image, kTreeImageCount>& treeImages() {
    // The function-local static is built on the first call and reused after that.
    static const std::array<Image, kTreeImageCount> images = makeImages();
    return images;
}

}  // namespace Nimbrel
