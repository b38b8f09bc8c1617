/*
 * Keeps a vertical scroll bar's range, page and position, and maps between them and pixels.
 * setRange and setPosition clamp the position to minimum..lastPosition. thumb places the thumb in
 * the track from those values and the bar's rectangle. press sorts a click by region and, on the
 * thumb, records a grab offset that drag uses to turn cursor rows back into a position. paint
 * fills the bar into a pixel buffer, clipped to it.
 */
#include "control/custom_scroll_bar.h"

#include <algorithm>

namespace Nimbrel {

namespace {
// Each colour has full alpha, so paint covers the pixels beneath it opaquely.
constexpr std::uint32_t kTrack = 0xFFE4E4EC;
constexpr std::uint32_t kArrow = 0xFFC8C8D4;
constexpr std::uint32_t kThumb = 0xFF8C8CA0;
constexpr std::uint32_t kEdge = 0xFF303040;
}  // namespace

void CCustomScrollBar::move(int left, int top, int width, int height) {
    // Negative sizes become zero, so the rectangle never turns inside out.
    rect_ = {left, top, left + std::max(width, 0), top + std::max(height, 0)};
}

void CCustomScrollBar::setRange(int minimum, int maximum, int page) {
    minimum_ = minimum;
    // With maximum at least minimum and page at least 1, the span in thumb is always at least 1.
    maximum_ = std::max(maximum, minimum);
    page_ = std::max(page, 1);
    // Re-clamps the kept position to the new range.
    setPosition(position_);
}

int CCustomScrollBar::lastPosition() const {
    // Range 0..99 with page 20 gives 80, the last full page; a page longer than the range gives
    // minimum.
    return std::max(maximum_ - page_ + 1, minimum_);
}

void CCustomScrollBar::setPosition(int position) {
    position_ = std::clamp(position, minimum_, lastPosition());
}

int CCustomScrollBar::trackLength() const {
    return std::max(rect_.height() - 2 * kArrowHeight, 0);
}

void CCustomScrollBar::thumb(int& top, int& bottom) const {
    const int track = trackLength();
    const int span = maximum_ - minimum_ + 1;
    // Height 140 gives track 100; range 0..99, page 20 gives length 20, travel 80, steps 80, so
    // position 40 puts the thumb 40 pixels down the track.
    int length = span > 0 ? track * std::min(page_, span) / span : track;
    length = std::min(std::max(length, kMinimumThumb), track);
    const int travel = track - length;
    const int steps = lastPosition() - minimum_;
    const int offset = steps > 0 ? travel * (position_ - minimum_) / steps : 0;
    top = rect_.top + kArrowHeight + offset;
    bottom = top + length;
}

CCustomScrollBar::Action CCustomScrollBar::press(int x, int y) {
    if (!contains(x, y))
        return Action::None;
    // Arrows are tested before the thumb, so they take the bar's end rows.
    if (y < rect_.top + kArrowHeight)
        return Action::LineUp;
    if (y >= rect_.bottom - kArrowHeight)
        return Action::LineDown;
    int top = 0, bottom = 0;
    thumb(top, bottom);
    if (y < top)
        return Action::PageUp;
    if (y >= bottom)
        return Action::PageDown;
    dragging_ = true;
    // Keeping where the thumb was grabbed lets drag move it with the cursor without a jump.
    dragOffset_ = y - top;
    return Action::Track;
}

int CCustomScrollBar::drag(int y) {
    int top = 0, bottom = 0;
    thumb(top, bottom);
    const int travel = trackLength() - (bottom - top);
    const int steps = lastPosition() - minimum_;
    // A thumb filling the track, or a single position, leaves nothing to drag.
    if (travel <= 0 || steps <= 0)
        return position_;
    const int offset = y - dragOffset_ - (rect_.top + kArrowHeight);
    // Rounded to the nearest row.
    const int position = minimum_ + (offset * steps + travel / 2) / travel;
    // Offset 41, steps 80 and travel 80 give (3280 + 40) / 80 = 41; cursors past the track are
    // clamped here.
    setPosition(position);
    return position_;
}

void CCustomScrollBar::paint(std::uint32_t* pixels, int width, int height, int originX,
                             int originY) const {
    if (!shown_ || rect_.height() <= 0)
        return;
    auto fill = [&](int l, int t, int r, int b, std::uint32_t colour) {
        // Shifts into buffer coordinates and clips to it.
        l = std::max(l - originX, 0);
        r = std::min(r - originX, width);
        t = std::max(t - originY, 0);
        b = std::min(b - originY, height);
        if (l >= r)
            return;
        for (int y = t; y < b; ++y)
            std::fill(pixels + std::ptrdiff_t(y) * width + l,
                      pixels + std::ptrdiff_t(y) * width + r, colour);
    };
    const TreeRect& r = rect_;
    fill(r.left, r.top, r.right, r.bottom, kEdge);
    fill(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, kTrack);
    fill(r.left + 1, r.top + 1, r.right - 1, r.top + kArrowHeight - 1, kArrow);
    fill(r.left + 1, r.bottom - kArrowHeight + 1, r.right - 1, r.bottom - 1, kArrow);
    // Arrow heads: rows of growing width pointing up and down.
    const int cx = (r.left + r.right) / 2;
    // Row i is 2i + 1 pixels wide around cx, making five-row triangles seven rows in from each
    // end.
    for (int i = 0; i < 5; ++i) {
        fill(cx - i, r.top + 7 + i, cx + i + 1, r.top + 8 + i, kEdge);
        fill(cx - i, r.bottom - 8 - i, cx + i + 1, r.bottom - 7 - i, kEdge);
    }
    int top = 0, bottom = 0;
    thumb(top, bottom);
    if (bottom > top) {
        fill(r.left + 2, top, r.right - 2, bottom, kEdge);
        fill(r.left + 3, top + 1, r.right - 3, bottom - 1, kThumb);
    }
}

}  // namespace Nimbrel
