/*
 * Lays out, paints and draws the open markup's label and the column of its replies as textured
 * quads over a viewport. layoutMarkupLabel places the boxes, keeping them inside the viewport and
 * off the feature tree's rows. markupLabelImage paints one box with its header and text into an
 * image. CMarkupLabelOverlay holds the content given to setContent; each draw works out the layout
 * again, rebuilds the textures and quads only when the content changed or a box moved, and records
 * the boxes it drew for hitTest. release drops the device objects, and the next draw builds them
 * again.
 */
#include "control/markup_label_overlay.h"

#include <algorithm>

#include "control/control_overlays.h"
#include "platform/raster/text.h"
#include "rendering/overlay.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
namespace raster = korvala::platform::raster;

namespace {

constexpr int kPadding = 6;

// 0xAARRGGBB; the fill lets a little of the scene through so the label
// reads as floating over it.
constexpr std::uint32_t kMarkupFill = 0xEBFFF8DCu;
constexpr std::uint32_t kMarkupBorder = 0xFFFFC125u;
constexpr std::uint32_t kReplyFill = 0xEBE8F0FFu;
constexpr std::uint32_t kReplyBorder = 0xFF7890B4u;
constexpr std::uint32_t kHeaderColour = 0x5A5A5A;
constexpr std::uint32_t kTextColour = 0x000000;

// Edges from a corner and a size: right is left plus width, and bottom is top plus height.
MarkupLabelBox boxAt(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
}

// The comparisons are strict, so boxes that only share an edge, such as a.right == b.left == 100,
// do not overlap.
bool overlaps(const MarkupLabelBox& a, const MarkupLabelBox& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// Scales a client point into coordinates centred on the viewport and measured in its shorter side.
// For a viewport from 0,0 to 800,600, s = 600 and the centre is (400, 300), so (700, 300) gives u
// = 0.5, v = 0. An empty or inverted viewport gives (0, 0) instead of dividing by zero or by a
// negative size.
void markupLabelPosition(const ScreenRect& viewport, double x, double y, double& u, double& v) {
    const int w = viewport.right - viewport.left, h = viewport.bottom - viewport.top;
    const int s = std::min(w, h);
    if (s <= 0) {
        u = v = 0;
        return;
    }
    const int cx = viewport.left + w / 2, cy = viewport.top + h / 2;
    u = (x - cx) / s;
    v = (y - cy) / s;
}

MarkupLabelLayout layoutMarkupLabel(const MarkupLabelContent& content, const ScreenRect& viewport,
                                    const std::optional<MarkupLabelBox>& treeRows) {
    MarkupLabelLayout layout;
    // With viewport.right at 800 and a width of 200, a left of 750 becomes 600. The outer max wins
    // when the box is wider than the viewport.
    const auto inside = [&](int left, int top, int width, int height) {
        // Moved in from the right and bottom first, so that a viewport too
        // small for the box keeps its top-left corner in view.
        left = std::max(std::min(left, viewport.right - width), viewport.left);
        top = std::max(std::min(top, viewport.bottom - height), viewport.top);
        return boxAt(left, top, width, height);
    };
    // Off the tree's rows: beside them or below them, whichever moves the
    // box less and still keeps it inside; where neither does, it stays.
    const auto offTree = [&](MarkupLabelBox box) {
        if (!treeRows || !overlaps(box, *treeRows))
            return box;
        const int width = box.right - box.left, height = box.bottom - box.top;
        // right and down are how far the box would move to clear the rows sideways or downwards.
        // On a tie it goes right.
        const int right = treeRows->right - box.left, down = treeRows->bottom - box.top;
        const bool rightFits = treeRows->right + width <= viewport.right;
        const bool downFits = treeRows->bottom + height <= viewport.bottom;
        if (rightFits && (!downFits || right <= down))
            return boxAt(treeRows->right, box.top, width, height);
        if (downFits)
            return boxAt(box.left, treeRows->bottom, width, height);
        return box;
    };
    const ScreenPoint q = markupLeaderEnd(viewport, content.u, content.v);
    // The markup's box starts at the leader's end, is pulled into the viewport, and is then moved
    // off the tree's rows. offTree does not clamp again; it moves the box only where the fit tests
    // against the right or bottom edge pass.
    layout.markup = offTree(inside(int(q.x), int(q.y), kMarkupBoxWidth, kMarkupBoxHeight));

    // The replies' column beside the tree's rows, or else starting below
    // them, with room for fewer then.
    int columnLeft = std::max(viewport.right - kReplyRightOffset, viewport.left);
    int columnTop = viewport.top + kReplyTop;
    // The test spans the whole column down to the viewport's bottom, so tree rows anywhere below
    // the column's top count as overlapping.
    if (treeRows && overlaps(MarkupLabelBox{columnLeft, columnTop, columnLeft + kReplyBoxWidth,
                                            viewport.bottom},
                             *treeRows)) {
        if (treeRows->right + kReplyBoxWidth <= viewport.right)
            columnLeft = treeRows->right;
        else
            columnTop = std::max(columnTop, treeRows->bottom);
    }
    const int room = viewport.bottom - columnTop - kReplyBottomMargin;
    // fit is at least one even when room is zero or negative, so the newest reply always gets a
    // row. Only the newest replies are kept: with 7 replies and a fit of 5, firstReply is 2, and
    // replies 2 to 6 take rows 0 to 4.
    const std::size_t fit = std::size_t(std::max(1, room / kReplySpacing));
    const std::size_t count = content.replies.size();
    layout.firstReply = count > fit ? count - fit : 0;
    for (std::size_t i = layout.firstReply; i < count; ++i) {
        const int row = int(i - layout.firstReply);
        layout.replies.push_back(
            inside(columnLeft, columnTop + row * kReplySpacing, kReplyBoxWidth, kReplyBoxHeight));
    }
    return layout;
}

raster::Image markupLabelImage(const MarkupLabelLine& line, int width, int height, bool reply,
                               const raster::Font* header, const raster::Font* body) {
    raster::Image image;
    // The image is at least one pixel each way, so the border writes below stay within the buffer.
    image.width = std::uint32_t(std::max(width, 1));
    image.height = std::uint32_t(std::max(height, 1));
    image.pixels.assign(std::size_t(image.width) * image.height, reply ? kReplyFill : kMarkupFill);
    const std::uint32_t border = reply ? kReplyBorder : kMarkupBorder;
    // Draws a one-pixel border over the fill on all four edges.
    for (std::uint32_t x = 0; x < image.width; ++x) {
        image.pixels[x] = border;
        image.pixels[std::size_t(image.height - 1) * image.width + x] = border;
    }
    for (std::uint32_t y = 0; y < image.height; ++y) {
        image.pixels[std::size_t(y) * image.width] = border;
        image.pixels[std::size_t(y) * image.width + image.width - 1] = border;
    }
    const raster::PixelView view = raster::PixelView::of(image);
    // The text area is inset by kPadding on the left and right, starts 4 pixels down, and stops 2
    // pixels above the bottom.
    const int right = int(image.width) - kPadding, bottom = int(image.height) - 2;
    int y = 4;
    if (header) {
        const raster::TextExtent extent = header->draw(
            view, line.header, {kPadding, y, right, bottom}, raster::DT_LEFT, kHeaderColour);
        // The body starts 4 pixels below the header's measured height.
        y += extent.height + 4;
    }
    // The body is skipped when the header has used up the room. A null font skips its text, so a
    // failed font load still leaves a bordered box.
    if (body && y < bottom)
        body->draw(view, line.text, {kPadding, y, right, bottom}, raster::DT_LEFT, kTextColour);
    return image;
}

CMarkupLabelOverlay::CMarkupLabelOverlay() = default;
CMarkupLabelOverlay::~CMarkupLabelOverlay() = default;

bool CMarkupLabelOverlay::setContent(std::optional<MarkupLabelContent> content) {
    // Unchanged content answers false and keeps the built textures. A change marks them for
    // rebuilding, and clearing the content empties drawn_ at once, so hitTest answers false before
    // the next frame is drawn.
    if (content == content_)
        return false;
    content_ = std::move(content);
    dirty_ = true;
    if (!content_)
        drawn_.clear();
    return true;
}

void CMarkupLabelOverlay::createFonts() {
    // Fonts are tried once. After a failure the labels are drawn without text for the rest of the
    // overlay's life, release included.
    if (fontsTried_)
        return;
    fontsTried_ = true;
    try {
        headerFont_ = std::make_unique<raster::Font>(
            raster::FontDescription{"Verdana", 11, raster::FW_SEMIBOLD, true});
        bodyFont_ = std::make_unique<raster::Font>(
            raster::FontDescription{"Verdana", 13, raster::FW_NORMAL, true});
    } catch (const std::exception&) {
        // Boxes without writing rather than no label: its place still shows.
        headerFont_.reset();
        bodyFont_.reset();
    }
}

bool CMarkupLabelOverlay::build(Device& device, const MarkupLabelLayout& layout) {
    // dirty_ stays set until every box is built, so a partial build is never taken as current.
    boxes_.clear();
    dirty_ = true;
    // The vertex declaration is made once and kept across builds; release drops it.
    if (!declaration_ && FAILED(createOverlayDeclaration(device, declaration_))) {
        declaration_.reset();
        return false;
    }
    createFonts();
    auto add = [&](const MarkupLabelBox& rect, const MarkupLabelLine& line, bool reply) {
        Box box;
        box.rect = rect;
        const raster::Image image =
            markupLabelImage(line, rect.right - rect.left, rect.bottom - rect.top, reply,
                             headerFont_.get(), bodyFont_.get());
        if (FAILED(createOverlayTexture(device, image, box.texture)))
            return false;
        Rendering::OverlayVertex vertices[6];
        Rendering::overlayQuad(
            {double(rect.left), double(rect.top), double(rect.right), double(rect.bottom)}, 1.0f,
            vertices);
        if (FAILED(createOverlayQuad(device, vertices, box.quad)))
            return false;
        boxes_.push_back(std::move(box));
        return true;
    };
    // content_ must be set here, which draw checks before calling. Reply i of the layout shows
    // content reply firstReply + i.
    if (!add(layout.markup, content_->markup, false))
        return false;
    for (std::size_t i = 0; i < layout.replies.size(); ++i) {
        if (!add(layout.replies[i], content_->replies[layout.firstReply + i], true))
            return false;
    }
    dirty_ = false;
    return true;
}

void CMarkupLabelOverlay::draw(Device& device, const ScreenRect& viewport,
                               const std::optional<MarkupLabelBox>& treeRows) {
    // drawn_ is refilled each frame, so hitTest answers for what this frame showed.
    drawn_.clear();
    if (!content_)
        return;
    // The layout is worked out every frame, because the viewport and the tree's rows can change
    // while the content stays the same.
    const MarkupLabelLayout layout = layoutMarkupLabel(*content_, viewport, treeRows);
    std::vector<MarkupLabelBox> rects{layout.markup};
    rects.insert(rects.end(), layout.replies.begin(), layout.replies.end());
    // Rebuild only when dirty, or when any box's rectangle differs from the cached one.
    bool same = !dirty_ && rects.size() == boxes_.size();
    for (std::size_t i = 0; same && i < rects.size(); ++i)
        same = rects[i] == boxes_[i].rect;
    // A failed build is tried again by the next frame.
    if (!same && !build(device, layout)) {
        boxes_.clear();
        return;
    }
    Rendering::overlayStates(device);
    // Each box is one textured quad: two triangles from its six vertices.
    for (const Box& box : boxes_) {
        device.setStreamSource(0, box.quad.get(), 0, sizeof(Rendering::OverlayVertex));
        device.setVertexDeclaration(declaration_.get());
        device.setTexture(0, box.texture.get());
        device.drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        drawn_.push_back(box.rect);
    }
    Rendering::endOverlayStates(device);
}

// Tests against the boxes of the last drawn frame, not against the current layout.
bool CMarkupLabelOverlay::hitTest(int x, int y) const {
    return std::any_of(drawn_.begin(), drawn_.end(),
                       [&](const MarkupLabelBox& box) { return box.contains(x, y); });
}

// The device objects go, and dirty_ forces a rebuild at the next draw. The content and the fonts
// stay.
void CMarkupLabelOverlay::release() {
    boxes_.clear();
    drawn_.clear();
    declaration_.reset();
    dirty_ = true;
}

}  // namespace Nimbrel
