#pragma once
// Text drawn into 32-bit images: fonts found through fontconfig (a family
// that is not installed, such as "Verdana" or "Courier", gets the closest
// installed one) and rasterised by FreeType. Used for text annotations and
// the viewer's overlays (statistics, labels, notifications).
//
// Text is UTF-8; a byte that does not start a valid sequence stands for the
// Latin-1 character of its value, so legacy 8-bit text still shows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/raster/png_image.h"

namespace korvala::platform::raster {

// Layout flags of DrawText, with the values the viewer stores.
inline constexpr std::uint32_t DT_LEFT = 0x0;
inline constexpr std::uint32_t DT_CENTER = 0x1;
inline constexpr std::uint32_t DT_RIGHT = 0x2;
inline constexpr std::uint32_t DT_VCENTER = 0x4;  // single-line only
inline constexpr std::uint32_t DT_BOTTOM = 0x8;   // single-line only
inline constexpr std::uint32_t DT_SINGLELINE = 0x20;
inline constexpr std::uint32_t DT_NOCLIP = 0x100;

// Font weights (100..900).
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;

struct FontDescription {
    std::string family;   // empty: the system's default sans-serif
    int cellHeight = 12;  // character (em) height in pixels, 1..2048
    int weight = FW_NORMAL;
    bool antialiased = true;
};

// Pixels to draw into: 0xAARRGGBB words, `stride` words from one row to the
// next. Borrowed; the owner keeps the memory alive while drawing.
struct PixelView {
    std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    static PixelView of(Image& image) {
        return {image.pixels.data(), image.width, image.height, image.width};
    }
};

// Layout rectangle in pixels; right and bottom are exclusive.
struct TextRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct TextExtent {
    int width = 0;   // widest line
    int height = 0;  // lines x line height
    int lines = 0;
};

// No font could be found or opened.
class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One font at one size. A Font may be used by one thread at a time;
// separate Fonts may be used on separate threads.
class Font {
public:
    // Finds the best installed match and opens it; throws FontError when
    // there is none or the height is out of range.
    explicit Font(const FontDescription& description);
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontDescription& description() const;
    // The family and file fontconfig chose (a substitute for a missing family).
    const std::string& family() const;
    const std::filesystem::path& file() const;

    // Pixels above and below the baseline; a line advances by their sum.
    int ascent() const;
    int descent() const;
    int lineHeight() const;

    // The size the text takes, lines broken as `draw` breaks them.
    TextExtent measure(std::string_view text, std::uint32_t format = DT_LEFT) const;

    // Draws `text` in `color` (0x00RRGGBB) over what `target` holds (the
    // background shows between the strokes), laid out in `box`: lines break
    // at "\n", "\r\n" and "\r" unless DT_SINGLELINE; lines start at the box's
    // left edge, or end at its right edge (DT_RIGHT), or are centred
    // (DT_CENTER); the first line's top is the box's top. Nothing is drawn
    // outside the box (unless DT_NOCLIP) or outside the target. Each drawn
    // pixel becomes color x coverage + old x (1 - coverage), its alpha
    // coverage + old alpha x (1 - coverage). Text at a point (x, y): the box
    // {x, y, x, y} with DT_NOCLIP.
    TextExtent draw(const PixelView& target, std::string_view text, const TextRect& box,
                    std::uint32_t format, std::uint32_t color) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvala::platform::raster
