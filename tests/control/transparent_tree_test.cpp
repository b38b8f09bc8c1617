// The tree overlay: brightness to transparency, highlight boxes, printing
// into the texture and the quad, on the recording device; and the control
// that owns it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <vector>

#include "control/transparent_tree_view.h"
#include "control_fixture.h"
#include "platform/gfx/recording_device.h"

namespace Nimbrel::test {
namespace {

using namespace korvala::platform::gfx;

// Packs the channels as 0x00RRGGBB with zero alpha, so treeAlpha's output compares to the input
// under the mask 0xFFFFFF.
std::uint32_t rgb(int r, int g, int b) {
    return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}
int alphaOf(std::uint32_t p) {
    return int(p >> 24);
}

// Alpha is 255 minus the channel mean rounded down: (10, 20, 31) sums to 61, the mean is 20 and
// the alpha is 235; (200, 201, 255) has mean 218 and alpha 37, while the exact key colour (200,
// 200, 255) gets 0.
TEST(TreeAlpha, BrightnessBecomesTransparency) {
    struct Row {
        const char* name;
        std::uint32_t printed;
        int alpha;
    };
    for (const Row& r : std::vector<Row>{
             {"black is opaque", rgb(0, 0, 0), 255},
             {"white vanishes", rgb(255, 255, 255), 0},
             {"grey 128 keeps half", rgb(128, 128, 128), 127},
             {"the mean of the channels, rounded down", rgb(10, 20, 31), 255 - 20},
             {"the key colour vanishes", rgb(200, 200, 255), 0},
             {"a near-key colour does not", rgb(200, 201, 255), 255 - 218},
         }) {
        SCOPED_TRACE(r.name);
        std::uint32_t out = 0;
        // One pixel, width 1 and height 1, with no selected rectangle.
        treeAlpha(&r.printed, &out, 1, 1, nullptr);
        EXPECT_EQ(alphaOf(out), r.alpha);
        // Only the alpha byte changes; the low 24 bits keep the printed colour.
        EXPECT_EQ(out & 0xFFFFFF, r.printed) << "the colour is kept";
    }
}

// On a white 6 x 4 field every pixel inside the selected rectangle becomes opaque, except the
// key-colour pixel at (2, 1), which still becomes fully transparent; pixels outside stay
// transparent.
TEST(TreeAlpha, TheSelectedTextIsOpaqueEvenWhereWhite) {
    const int w = 6, h = 4;
    std::vector<std::uint32_t> printed(w * h, rgb(255, 255, 255)), out(w * h);
    printed[1 * w + 2] = rgb(200, 200, 255);  // the key colour inside the rectangle
    const TreeRect selected{1, 1, 4, 3};
    treeAlpha(printed.data(), out.data(), w, h, &selected);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool inside = selected.contains(x, y) && !(x == 2 && y == 1);
            EXPECT_EQ(alphaOf(out[std::size_t(y * w + x)]), inside ? 255 : 0);
        }
    }
}

// A black column 100 high: rows 0 to 95 keep 255 and the alpha then falls by a fifth of 255 per
// row, giving 204, 153, 102 and 51 for rows 96 to 99.
TEST(TreeAlpha, TheLowestTwentiethFadesOut) {
    const int h = 100;
    std::vector<std::uint32_t> printed(h, 0), out(h);
    treeAlpha(printed.data(), out.data(), 1, h, nullptr);
    EXPECT_EQ(alphaOf(out[0]), 255);
    EXPECT_EQ(alphaOf(out[95]), 255);
    EXPECT_EQ(alphaOf(out[96]), 204);  // 255 x 0.8
    EXPECT_EQ(alphaOf(out[98]), 102);  // 255 x 0.4
    EXPECT_EQ(alphaOf(out[99]), 51);
    // The selected text stays opaque in the band.
    const TreeRect selected{0, 99, 1, 100};
    treeAlpha(printed.data(), out.data(), 1, h, &selected);
    EXPECT_EQ(alphaOf(out[99]), 255);
}

// A box of (2, 0) to (18, 30) leaves its top 4 rows and bottom 3 rows untouched, puts borders on
// row 4, row 26, column 2 and column 17, and fills the rest with the colour of its highlight class
// wherever the pixel was transparent.
TEST(TreeHighlightBoxes, ColoursByClassBehindTransparentPixelsOnly) {
    struct Row {
        int highlight;
        std::uint32_t inside;
    };
    for (const Row& r : std::vector<Row>{
             {kHighlightBold, 0xFFFFC8FF},
             {kHighlightSelected, 0xFFC8C8FF},
             {kHighlightMarkupNew, 0xC8E6B4B4},
             {kHighlightMarkupWorking, 0xC8FADC64},
             {kHighlightMarkupCompleted, 0xC8C8C8FF},
         }) {
        SCOPED_TRACE(r.highlight);
        const int w = 20, h = 100;
        std::vector<std::uint32_t> pixels(w * h, 0);
        // An opaque pixel inside the box, which painting must leave unchanged.
        pixels[10 * w + 10] = 0xFF000000;  // a text pixel inside the box
        paintHighlightBoxes(pixels.data(), w, h, {{{2, 0, 18, 30}, r.highlight}});
        auto at = [&](int x, int y) { return pixels[std::size_t(y * w + x)]; };
        EXPECT_EQ(at(5, 3), 0u) << "the top 4 rows stay free";
        EXPECT_EQ(at(5, 27), 0u) << "the bottom 3 rows stay free";
        EXPECT_EQ(at(1, 10), 0u);
        EXPECT_EQ(at(5, 4), 0xFF000000u) << "top border";
        EXPECT_EQ(at(5, 26), 0xFF000000u) << "bottom border";
        EXPECT_EQ(at(2, 10), 0xFF000000u) << "left border";
        EXPECT_EQ(at(17, 10), 0xFF000000u) << "right border";
        EXPECT_EQ(at(5, 10), r.inside);
        EXPECT_EQ(at(10, 10), 0xFF000000u) << "printed pixels are kept";
    }
    const int w = 4, h = 20;
    std::vector<std::uint32_t> none(w * h, 0);
    // A kHighlightNone box over the whole image paints nothing.
    paintHighlightBoxes(none.data(), w, h, {{{0, 0, 4, 20}, kHighlightNone}});
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](auto p) { return p == 0; }));
}

TEST(TreeHighlightBoxes, TheBottomBandFadesMarkupBoxesButNotBoldOrSelected) {
    // Comments in this test name the fade band as rows 191 to 199 for height 200.
    const int w = 10, h = 200;  // the band is rows 191..199
    struct Row {
        int highlight;
        int alphaAt194;
    };
    for (const Row& r : std::vector<Row>{{kHighlightMarkupNew, int(200 * 0.6)},
                                         {kHighlightMarkupCompleted, int(200 * 0.6)},
                                         {kHighlightBold, 255},
                                         {kHighlightSelected, 255}}) {
        SCOPED_TRACE(r.highlight);
        std::vector<std::uint32_t> pixels(w * h, 0);
        paintHighlightBoxes(pixels.data(), w, h, {{{0, 150, 10, 200}, r.highlight}});
        // At row 180, outside the band, markup boxes keep their fill alpha of 200 while bold and
        // selected boxes are opaque.
        EXPECT_EQ(alphaOf(pixels[std::size_t(180 * w + 5)]), r.alphaAt194 == 255 ? 255 : 200);
        // At row 194 markup boxes drop to 0.6 of 200, that is 120, while bold and selected boxes
        // stay at 255.
        EXPECT_EQ(alphaOf(pixels[std::size_t(194 * w + 5)]), r.alphaAt194);
    }
}

// --- the view on the recording device -----------------------------------------

class TreeViewTest : public ::testing::Test {
protected:
    // Records every device call, so tests read draw calls, render states and texture contents.
    RecordingDevice device;
    CTransparentTreeView view;

    // init prepares the view for a client of width x height, and layOutFeatureTree then sets its
    // area; 800 x 600 gives a tree 400 high, two thirds of the height.
    void make(int width, int height) {
        view.init(device, width, height);
        layOutFeatureTree(view, width, height);
    }
    // drawPrimitive calls since the last clearCalls; a drawn tree makes exactly one.
    std::size_t drawCalls() { return device.callsNamed("drawPrimitive").size(); }
    // The texture's pixel at (x, y) of the bitmap (top row first).
    std::uint32_t texel(Texture& texture, int x, int y) {
        LockedRect locked{};
        EXPECT_EQ(texture.lockRect(0, locked, nullptr, 0), korvala::platform::S_OK);
        // Texture rows run bottom-up, so bitmap row y is texture row textureHeight - 1 - y,
        // stepped by Pitch, which can differ from four times the width.
        const auto* row = static_cast<const std::uint8_t*>(locked.pBits) +
                          std::ptrdiff_t(view.textureHeight() - 1 - y) * locked.Pitch;
        std::uint32_t p = 0;
        // memcpy reads the 4 bytes without an aligned load, and the texture is unlocked before
        // returning.
        std::memcpy(&p, row + 4 * x, 4);
        texture.unlockRect(0);
        return p;
    }
};

// 320 x 240 is the smallest area drawn; one pixel less in either dimension draws nothing, and
// drawable() agrees with the draw count.
TEST_F(TreeViewTest, TheQuadIsDrawnOnlyFor320By240AndMore) {
    struct Row {
        int width, height;  // of the tree's area
        bool drawn;
    };
    for (const Row& r : std::vector<Row>{
             {320, 240, true}, {319, 240, false}, {320, 239, false}, {800, 400, true}}) {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
        view.init(device, r.width, r.height);
        view.place(1, 5, 1 + r.width, 5 + r.height);
        view.resize(r.width, r.height);
        device.clearCalls();
        view.draw();
        EXPECT_EQ(drawCalls(), r.drawn ? 1u : 0u);
        EXPECT_EQ(view.drawable(), r.drawn);
    }
}

TEST_F(TreeViewTest, DrawingBlendsWithoutDepthAndRestoresTheStates) {
    make(800, 600);
    // A non-default cull mode set before drawing must survive the draw.
    device.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device.clearCalls();
    view.draw();
    ASSERT_EQ(drawCalls(), 1u);
    const auto draw = device.callsNamed("drawPrimitive").front();
    // One triangle list from vertex 0 with two triangles: the quad.
    EXPECT_EQ(draw.args, (std::vector<double>{double(D3DPT_TRIANGLELIST), 0, 2}));
    const auto streams = device.callsNamed("setStreamSource");
    ASSERT_FALSE(streams.empty());
    // The stride, the last argument of the final setStreamSource, must be 24 bytes.
    EXPECT_EQ(streams.back().args.back(), 24);
    DWORD value = 0;
    // After the draw, blending must be off and depth testing and depth writes on.
    device.getRenderState(D3DRS_ALPHABLENDENABLE, value);
    EXPECT_EQ(value, FALSE);
    device.getRenderState(D3DRS_ZENABLE, value);
    EXPECT_EQ(value, TRUE);
    device.getRenderState(D3DRS_ZWRITEENABLE, value);
    EXPECT_EQ(value, TRUE);
    device.getRenderState(D3DRS_CULLMODE, value);
    EXPECT_EQ(value, D3DCULL_CW);
    // While drawing: source alpha over the scene, no depth.
    bool sawBlend = false;
    // Walks the calls up to the draw; the last SRCBLEND set before it must be SRCALPHA.
    for (const auto& call : device.calls()) {
        if (call.name == "drawPrimitive")
            break;
        if (call.name == "setRenderState" && call.args[0] == double(D3DRS_SRCBLEND))
            sawBlend = call.args[1] == double(D3DBLEND_SRCALPHA);
    }
    EXPECT_TRUE(sawBlend);
}

TEST_F(TreeViewTest, AFailingAllocationLeavesNoTreeAndSaysSo) {
    for (unsigned n : {1u, 2u, 3u}) {
        SCOPED_TRACE(n);
        // A fresh view on each pass, so one failure cannot affect the next.
        CTransparentTreeView v;
        // For n = 1, 2 and 3 the device is set to fail allocation n, and each time init must throw
        // with exactly the message below.
        device.failAllocation(n);
        try {
            v.init(device, 800, 600);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Treeview allocation error! - TransparentTreeView::init");
        }
        // A view whose init threw is not ready, yet place, resize, refresh and draw remain
        // callable and draw nothing.
        EXPECT_FALSE(v.ready());
        v.place(1, 5, 801, 405);
        v.resize(800, 400);
        v.refresh();
        device.clearCalls();
        v.draw();
        EXPECT_EQ(drawCalls(), 0u);
    }
}

TEST_F(TreeViewTest, BuffersBeyondTwoToTheThirtyPixelsAreRefused) {
    make(800, 600);
    // 65536 * 16385 = 2^30 + 65536 pixels, past the limit, so resize returns false and drawing
    // stops until an acceptable size is set.
    EXPECT_FALSE(view.resize(1 << 16, (1 << 14) + 1));
    device.clearCalls();
    view.draw();
    EXPECT_EQ(drawCalls(), 0u);
    EXPECT_TRUE(view.resize(800, 400));
    view.draw();
    EXPECT_EQ(drawCalls(), 1u);
}

TEST_F(TreeViewTest, ItemsPrintAsDarkTextOnATransparentGround) {
    make(800, 600);
    // The model's name becomes the root, and components with an empty parent go directly under it.
    const TreeItem root = view.setModelName("pump");
    view.addComponent("Housing", "", 1, 1);
    view.addComponent("Impeller", "", 1, 1);
    view.model().expand(root, TreeExpand::Expand);
    view.refresh();
    const auto& px = view.pixels();
    const int w = view.bitmapWidth();
    // Counts pixels with alpha above 128 in a bitmap rectangle, read from row-major pixels of
    // width w.
    auto opaqueIn = [&](const TreeRect& r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += alphaOf(px[std::size_t(y * w + x)]) > 128;
        return n;
    };
    // Rows are kItemHeight apart from the bitmap's top while the tree is unscrolled; each row's
    // label needs more than 20 opaque pixels in a 60 x 30 patch.
    for (int row = 0; row < 3; ++row) {
        const int top = row * TreeModel::kItemHeight;
        const int left = view.model().labelLeft(view.model().visibleItems()[std::size_t(row)]);
        EXPECT_GT(opaqueIn({left, top, left + 60, top + 30}), 20) << "text of row " << row;
    }
    // Below the rows and right of the text, the scene shows through.
    EXPECT_EQ(opaqueIn({0, 4 * TreeModel::kItemHeight, w, view.bitmapHeight()}), 0);
    // Nothing is opaque from x = 400 rightwards over the three rows, so no row's text reaches that
    // far.
    EXPECT_EQ(opaqueIn({400, 0, w, 3 * TreeModel::kItemHeight}), 0);
    // The texture holds the same pixels, bottom row first.
    ASSERT_NE(view.texture(), nullptr);
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{60, 10}, std::pair{100, 45}, std::pair{5, 399}}) {
        // Samples include (5, 399), the last row of the 400-high bitmap, which is the texture's
        // first row.
        EXPECT_EQ(texel(*view.texture(), x, y), px[std::size_t(y * w + x)]) << x << "," << y;
    }
}

TEST_F(TreeViewTest, TheSelectedItemsTextAreaIsOpaque) {
    make(800, 600);
    const TreeItem root = view.setModelName("pump");
    const TreeItem housing = view.addComponent("Housing", "", 1, 1);
    view.model().expand(root, TreeExpand::Expand);
    view.model().select(housing);
    view.refresh();
    ASSERT_TRUE(view.selectedTextRect().has_value());
    // Housing is the second row, so its text rectangle must lie within the band from kItemHeight
    // to 2 * kItemHeight.
    const TreeRect r = *view.selectedTextRect();
    EXPECT_GE(r.top, TreeModel::kItemHeight);
    EXPECT_LE(r.bottom, 2 * TreeModel::kItemHeight);
    EXPECT_GT(r.width(), 30);
    const int w = view.bitmapWidth();
    // Every pixel in the rectangle must be opaque, gaps between letters included.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            ASSERT_EQ(alphaOf(view.pixels()[std::size_t(y * w + x)]), 255) << x << "," << y;
    // The selected-item box frames it where the ground is transparent.
    EXPECT_EQ(view.pixels()[std::size_t((TreeModel::kItemHeight + 4) * w + r.left)], 0xFF000000u);
    // Deselected, the same area is see-through around the letters.
    view.model().select(kNoTreeItem);
    view.refresh();
    EXPECT_FALSE(view.selectedTextRect().has_value());
    // A pixel near the right edge of the old rectangle and one row below its top is transparent
    // once the item is deselected.
    EXPECT_EQ(alphaOf(view.pixels()[std::size_t((r.top + 1) * w + r.right - 2)]), 0);
}

TEST_F(TreeViewTest, ManyRowsShowTheScrollBarAndTheWheelScrolls) {
    // 41 rows, the root and 40 parts, need more than the visible ones, so the scroll bar appears.
    make(800, 600);  // the tree is 400 high: 13 rows
    const TreeItem root = view.setModelName("big");
    for (int i = 0; i < 40; ++i)
        view.addComponent("part" + std::to_string(i), "", 1, 1);
    view.model().expand(root, TreeExpand::Expand);
    view.refresh();
    ASSERT_TRUE(view.scrollBar().shown());
    // The bar's rectangle in window coordinates, and its last position matches the model's scroll
    // maximum.
    EXPECT_EQ(view.scrollBar().rect(), (TreeRect{10, 30, 30, 400}));
    EXPECT_EQ(view.scrollBar().lastPosition(), view.model().scrollMaximum());
    // The bar is painted opaque into the overlay, at (10, 30) of the window.
    const int w = view.bitmapWidth();
    // A point 50 rows below the bar's top at its middle column x = 20, moved into the bitmap by
    // subtracting the area origin (1, 5).
    EXPECT_EQ(alphaOf(view.pixels()[std::size_t((30 - 5 + 50) * w + (20 - 1))]), 255);
    // Rows keep clear of it.
    EXPECT_GE(view.model().labelLeft(root), 30);
    // A wheel step over an item scrolls three rows, over empty ground it is the view's.
    const int rowY = 5 + 15;
    // At the first row's middle (window y 20) a wheel delta of -120 scrolls down three rows, and
    // +120 scrolls back to 0; over empty ground at (700, 620) the tree declines the wheel.
    EXPECT_TRUE(view.onWheel(100, rowY, -120));
    EXPECT_EQ(view.model().scrollPosition(), 3);
    EXPECT_EQ(view.scrollBar().position(), 3);
    EXPECT_TRUE(view.onWheel(100, rowY, 120));
    EXPECT_EQ(view.model().scrollPosition(), 0);
    EXPECT_FALSE(view.onWheel(700, rowY + 600, -120));
    // The arrows and the track.
    EXPECT_TRUE(view.onLeftPress(20, 395));  // down arrow
    // A press at (20, 395), near the bar's bottom at 400, moves down one row.
    EXPECT_EQ(view.model().scrollPosition(), 1);
    // A press on the track below the thumb moves down one page of rows.
    EXPECT_TRUE(view.onLeftPress(20, 300));  // the track below the thumb: a page
    EXPECT_EQ(view.model().scrollPosition(), 1 + view.model().pageRows());
    // End reaches the maximum, and Position sets the row directly.
    view.onVScroll({TreeScrollRequest::Kind::End});
    EXPECT_EQ(view.model().scrollPosition(), view.model().scrollMaximum());
    view.onVScroll({TreeScrollRequest::Kind::Position, 2});
    EXPECT_EQ(view.model().scrollPosition(), 2);
    // Dragging the thumb to the bottom reaches the last position.
    int top = 0, bottom = 0;
    // Reads the thumb's extent; pressing one pixel below its top and dragging far below the bar
    // must end at the maximum.
    view.scrollBar().thumb(top, bottom);
    ASSERT_TRUE(view.onLeftPress(20, top + 1));
    EXPECT_TRUE(view.onMouseMove(20, 1000));
    EXPECT_TRUE(view.onLeftRelease(20, 1000));
    EXPECT_EQ(view.model().scrollPosition(), view.model().scrollMaximum());
    // A second release with no drag in progress is not taken by the tree.
    EXPECT_FALSE(view.onLeftRelease(20, 1000));
    // A co-viewing guest never gets the bar.
    view.setCoViewingGuest(true);
    // After refresh a co-viewing guest's tree hides the bar despite the many rows.
    view.refresh();
    EXPECT_FALSE(view.scrollBar().shown());
}

// The tree is placed at (1, 5), so window coordinates carry that offset, and rows are 30 high if
// the first row's middle is at 5 + 15.
TEST_F(TreeViewTest, ClicksExpandSelectAndPassEmptyGroundThrough) {
    make(800, 600);
    const TreeItem root = view.setModelName("pump");
    const TreeItem housing = view.addComponent("Housing", "", 1, 1);
    std::vector<TreeItem> selections;
    view.selectionChanged = [&](TreeItem i) { selections.push_back(i); };
    const int y0 = 5 + 15;  // first row, in window coordinates
    // The button of the root expands it.
    ASSERT_TRUE(view.hitTest(1 + 10, y0));
    // A press on the root's button expands it, and the tree takes the press.
    EXPECT_TRUE(view.onLeftPress(1 + 10, y0));
    EXPECT_TRUE(view.model().isExpanded(root));
    // A click on a label selects and notifies once.
    const int labelX = 1 + view.model().labelLeft(housing) + 5;
    EXPECT_TRUE(view.onLeftPress(labelX, y0 + 30));
    // Two presses on the same label select it, but selectionChanged fires only once.
    EXPECT_TRUE(view.onLeftPress(labelX, y0 + 30));
    EXPECT_EQ(view.model().selected(), housing);
    EXPECT_EQ(selections, std::vector<TreeItem>{housing});
    // Right of the text and below the rows belongs to the 3D view.
    EXPECT_FALSE(view.hitTest(700, y0));
    // Presses right of the text or below the rows are refused, leaving them to the 3D view.
    EXPECT_FALSE(view.onLeftPress(700, y0));
    EXPECT_FALSE(view.hitTest(labelX, y0 + 300));
    // A leaf has no button to press.
    EXPECT_FALSE(view.hitTest(1 + view.model().level(housing) * 20 + 10, y0 + 30));
    // collapse closes the root again, and toggleFirstRoot reopens it.
    view.collapse();
    EXPECT_FALSE(view.model().isExpanded(root));
    view.toggleFirstRoot();
    EXPECT_TRUE(view.model().isExpanded(root));
}

TEST_F(TreeViewTest, CategoriesKeepTheirEntries) {
    make(800, 600);
    const TreeItem root = view.setModelName("pump");
    const TreeItem node = view.addComponent("Assembly", "", 1, 1);
    const TreeItem glass = view.addComponent("Glass", "Assembly", 0.4, 0.4);
    // An unknown parent name puts the component directly under the root.
    const TreeItem stray = view.addComponent("Stray", "no such parent", 1, 1);
    EXPECT_EQ(view.model().parent(node), root);
    EXPECT_EQ(view.model().parent(glass), node);
    EXPECT_EQ(view.model().parent(stray), root);
    // A component becomes kImageAssembly once another component is added under it.
    EXPECT_EQ(view.model().image(node), kImageAssembly);  // it has children now
    EXPECT_EQ(view.model().image(glass), kImageComponent);
    auto* entry = view.model().dataAs<TreeComponentEntry>(glass);
    ASSERT_NE(entry, nullptr);
    // The 0.4 given when Glass was created is kept as originalOpacity.
    EXPECT_EQ(entry->originalOpacity, 0.4);
    entry->opacity = 0;
    // refreshComponent recomputes the image from the entry's current opacity: 0 gives the hidden
    // image, 0.2 the transparent one.
    view.refreshComponent(glass);
    EXPECT_EQ(view.model().image(glass), kImageHiddenComponent);
    entry->opacity = 0.2;
    view.refreshComponent(glass);
    EXPECT_EQ(view.model().image(glass), kImageTransparentComponent);

    const TreeItem v1 = view.addViewport("View1");
    // Adding a viewport name that already exists returns the existing item.
    EXPECT_EQ(view.addViewport("View1"), v1);
    view.setCurrentViewport("View1");
    EXPECT_TRUE(view.model().bold(v1));

    // A markup added with status 1 goes under the "Markups" root with the working image;
    // setMarkupStatus(2) gives the completed image and stores the status in the entry.
    const TreeItem m = view.addMarkup("m-1", "ann: \"Check the seal\" at today", 1);
    EXPECT_EQ(view.model().text(view.model().parent(m)), "Markups");
    EXPECT_EQ(view.model().image(m), kImageMarkupWorking);
    view.setMarkupStatus(m, 2);
    EXPECT_EQ(view.model().image(m), kImageMarkupCompleted);
    EXPECT_EQ(view.model().dataAs<TreeMarkupEntry>(m)->status, 2);
    EXPECT_EQ(view.markupsRoot(), view.model().parent(m));
    // A completed markup's row gets its box behind the label.
    view.model().ensureVisible(m);
    view.refresh();
    TreeRect row;
    ASSERT_TRUE(view.model().itemRect(m, row));
    const int w = view.bitmapWidth();
    // 4 pixels left of the label and 10 below the row top lies inside the completed markup's box,
    // filled with the same colour as in the highlight-box test.
    const int boxX = view.model().labelLeft(m) - 4, boxY = row.top + 10;
    EXPECT_EQ(view.pixels()[std::size_t(boxY * w + boxX)], 0xC8C8C8FFu);

    const TreeItem me = view.addCoViewer("ann3", "ann (me)", 2);
    const TreeItem bob = view.addCoViewer("bob4", "bob", 1);
    // A repeated co-viewer id returns the existing item, and the "Co-viewers" root is shown
    // expanded.
    EXPECT_EQ(view.addCoViewer("bob4", "bob", 1), bob);
    EXPECT_TRUE(view.model().isExpanded(view.coViewersRoot()));
    EXPECT_EQ(view.model().text(view.model().parent(me)), "Co-viewers");
    // Removal succeeds only once per id, and clearCoViewers removes the rest.
    EXPECT_TRUE(view.removeCoViewer("bob4"));
    EXPECT_FALSE(view.removeCoViewer("bob4"));
    EXPECT_EQ(view.coViewer("ann3"), me);
    view.clearCoViewers();
    EXPECT_EQ(view.coViewer("ann3"), kNoTreeItem);

    // Roots in order: the model first, then the viewports, markups and co-viewers.
    std::vector<std::string> roots;
    // children of kNoTreeItem lists the top-level roots in display order.
    for (TreeItem r : view.model().children(kNoTreeItem))
        roots.push_back(view.model().text(r));
    EXPECT_EQ(roots, (std::vector<std::string>{"pump", "View1", "Markups", "Co-viewers"}));

    // After clear, the model is empty, component lookups return kNoTreeItem and the view is no
    // longer ready.
    view.clear();
    EXPECT_EQ(view.model().size(), 0u);
    EXPECT_EQ(view.component("Glass"), kNoTreeItem);
    EXPECT_FALSE(view.ready());
}

// --- the control ----------------------------------------------------------------

TEST_F(ControlTest, TheLoadedModelFillsTheTree) {
    run();
    CTransparentTreeView* tree = control->treeView();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->ready());
    TreeModel& m = tree->model();
    // Unless the host gives a name, the root shows the control's displayName.
    EXPECT_EQ(m.text(tree->modelRoot()), control->displayName());
    const TreeItem box = tree->component("Box");
    ASSERT_NE(box, kNoTreeItem);
    EXPECT_EQ(m.text(m.parent(box)), "Assembly");
    ASSERT_NE(m.dataAs<TreeComponentEntry>(box), nullptr);
    EXPECT_EQ(m.dataAs<TreeComponentEntry>(box)->originalOpacity, 1.0);
    // The viewport made before the window is listed too.
    EXPECT_NE(m.find([&](TreeItem i) { return m.text(i) == control->currentViewport()->name; }),
              kNoTreeItem);
    // The tree's area in window coordinates for this fixture: 800 wide, 400 high, at (1, 5).
    EXPECT_EQ(tree->area(), (TreeRect{1, 5, 801, 405}));
}

// The host knows the model by a name (the service's, the file's): the root
// shows it, not the identifier "7".
TEST_F(ControlTest, TheRootTakesTheHostsNameForTheModel) {
    // Set before run so the name is in place when the model loads and the tree is filled.
    control->setModelDisplayName("Pump housing");
    run();
    const CTransparentTreeView& tree = *control->treeView();
    EXPECT_EQ(tree.model().text(tree.modelRoot()), "Pump housing");
    EXPECT_EQ(control->displayName(), "Pump housing");
}

// How often the tree's texture was bound.
std::size_t treeQuadsIn(RecordingDevice& device, CTransparentTreeView& tree) {
    std::size_t n = 0;
    for (const auto& call : device.callsNamed("setTexture"))
        n += call.args.size() >= 2 && call.args[1] == double(tree.texture()->id());
    return n;
}

// A full frame binds the tree's texture exactly once.
TEST_F(ControlTest, EveryFrameDrawsTheTreeOnce) {
    run();
    device().clearCalls();
    control->draw(true);
    EXPECT_EQ(treeQuadsIn(device(), *control->treeView()), 1u);
}

TEST_F(ControlTest, TheTreeFollowsResizesAndComesBackAfterAReset) {
    run();
    CTransparentTreeView& tree = *control->treeView();
    const auto before = tree.texture()->id();
    const std::size_t items = tree.model().size();
    // The area becomes 600 x 300, two thirds of 450 high, while the texture is rebuilt at the full
    // 600 x 450 client size with a new id; the items survive.
    site.resize(600, 450);
    control->onSize();
    ASSERT_EQ(control->state(), kStateRunning);
    EXPECT_EQ(tree.area(), (TreeRect{1, 5, 601, 305}));
    EXPECT_EQ(tree.bitmapHeight(), 300);
    // The texture was made again, at the new client size; the items stayed.
    ASSERT_TRUE(tree.ready());
    EXPECT_NE(tree.texture()->id(), before);
    EXPECT_EQ(tree.textureWidth(), 600);
    EXPECT_EQ(tree.textureHeight(), 450);
    EXPECT_EQ(tree.model().size(), items);
    device().clearCalls();
    control->draw(true);
    EXPECT_EQ(treeQuadsIn(device(), tree), 1u);
    // Shrunk under 320 x 240 (the tree is two thirds of the height) it goes.
    site.resize(500, 330);
    control->onSize();
    device().clearCalls();
    control->draw(true);
    EXPECT_EQ(treeQuadsIn(device(), tree), 0u);
}

TEST_F(ControlTest, TheMouseReachesTheTreeBeforeTheView) {
    run();
    CTransparentTreeView& tree = *control->treeView();
    const TreeItem root = tree.modelRoot();
    ASSERT_FALSE(tree.model().isExpanded(root));
    // The root's button, in the first row: the tree expands, no drag starts.
    control->onButtonDown(kKeyLeft, kKeyLeft, 1 + 10, 5 + 15);
    // A press on the root's button expands the tree and does not capture the mouse, so no drag
    // starts.
    EXPECT_TRUE(tree.model().isExpanded(root));
    EXPECT_FALSE(site.capture);
    control->onButtonUp(kKeyLeft, 0, 1 + 10, 5 + 15);
    // Elsewhere the press is the view's.
    control->onButtonDown(kKeyLeft, kKeyLeft, 400, 300);
    // A press elsewhere captures the mouse for the view.
    EXPECT_TRUE(site.capture);
    control->onButtonUp(kKeyLeft, 0, 400, 300);
    // A wheel step zooms and folds the tree up again.
    control->redraw().setState(3);
    // With redraw state 3, a wheel step over the view collapses the expanded root.
    control->onMouseWheel(120, 0, 400, 300);
    EXPECT_FALSE(tree.model().isExpanded(root));
}

class SmallControlTest : public ControlTest {
protected:
    // A 400 x 300 client on the recording device gives a tree area of 400 x 200, too low for the
    // 240 minimum.
    SmallControlTest() : ControlTest(HeadlessSite::DeviceKind::Recording, 400, 300) {}
};

TEST_F(SmallControlTest, ATreeUnder320By240IsNotDrawn) {
    run();  // the tree: 400 x 200
    ASSERT_NE(control->treeView(), nullptr);
    // Below the minimum the tree is still built and ready; only drawable() is false, so the frame
    // binds its texture zero times.
    EXPECT_TRUE(control->treeView()->ready());
    EXPECT_FALSE(control->treeView()->drawable());
    device().clearCalls();
    control->draw(true);
    EXPECT_EQ(treeQuadsIn(device(), *control->treeView()), 0u);
}

}  // namespace
}  // namespace Nimbrel::test

namespace Nimbrel::test {
namespace {

// A tree narrower than where its scroll bar sits still prints (the bar and
// the rows are clipped away).
TEST(TreeViewEdges, ANarrowTreeWithAScrollBarPrints) {
    RecordingDevice device;
    CTransparentTreeView view;
    // Only 8 wide, narrower than where the scroll bar starts; init, refresh and the bar must cope,
    // and the pixels are 8 x 400, two thirds of the height.
    view.init(device, 8, 600);
    layOutFeatureTree(view, 8, 600);
    const TreeItem root = view.setModelName("narrow");
    for (int i = 0; i < 30; ++i)
        view.addComponent("p" + std::to_string(i), "", 1, 1);
    view.model().expand(root, TreeExpand::Expand);
    view.refresh();
    EXPECT_TRUE(view.scrollBar().shown());
    EXPECT_EQ(view.pixels().size(), 8u * 400u);
}

}  // namespace
}  // namespace Nimbrel::test
