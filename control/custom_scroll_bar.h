#pragma once
// The feature tree's vertical scroll bar: a range, a page and a position
// like the tree's own, a place in the control window, and the arrows, track
// and thumb it paints over the tree's overlay pixels. Input arrives in the
// control window's coordinates.

#include <cstdint>

#include "control/tree_model.h"

namespace Nimbrel {

class CCustomScrollBar {
public:
    static constexpr int kLeft = 10;
    static constexpr int kTop = 30;
    static constexpr int kWidth = 20;
    static constexpr int kArrowHeight = 20;
    static constexpr int kMinimumThumb = 10;

    // What a press asks the tree to do.
    enum class Action { None, LineUp, LineDown, PageUp, PageDown, Track };

    void show(bool shown) { shown_ = shown; }
    bool shown() const { return shown_; }
    // Where it lies in the control window.
    void move(int left, int top, int width, int height);
    const TreeRect& rect() const { return rect_; }
    // Range minimum..maximum with a page of `page` rows; the position is
    // clamped to minimum..maximum - page + 1 (the tree's maximum position).
    void setRange(int minimum, int maximum, int page);
    void setPosition(int position);
    int position() const { return position_; }
    int maximum() const { return maximum_; }
    int page() const { return page_; }
    int lastPosition() const;

    bool contains(int x, int y) const { return shown_ && rect_.contains(x, y); }
    // A press on the bar: an arrow or the track beside the thumb scrolls, the
    // thumb starts dragging (then Track with the position under the cursor).
    Action press(int x, int y);
    // While dragging the thumb: the position the cursor's row puts it at.
    bool dragging() const { return dragging_; }
    int drag(int y);
    void release() { dragging_ = false; }

    // The thumb's rows in the control window (top inclusive, bottom exclusive).
    void thumb(int& top, int& bottom) const;
    // Paints the bar opaque into ARGB pixels whose top-left corner lies at
    // (originX, originY) of the control window; clipped to the pixels.
    void paint(std::uint32_t* pixels, int width, int height, int originX, int originY) const;

private:
    int trackLength() const;

    bool shown_ = false;
    TreeRect rect_{kLeft, kTop, kLeft + kWidth, kTop};
    int minimum_ = 0, maximum_ = 0, page_ = 1, position_ = 0;
    bool dragging_ = false;
    int dragOffset_ = 0;
};

}  // namespace Nimbrel
