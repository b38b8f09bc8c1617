#pragma once
// CTransparentTreeView: the feature tree floating over the 3D view. The tree
// (a TreeModel) is printed into an off-screen bitmap whenever it or its
// scroll position changes; the bitmap's brightness becomes its transparency
// (white vanishes, dark text stays), highlighted items get coloured boxes,
// and the result is copied into one texture that every frame draws as a
// single quad over the scene. CCustomScrollBar is its scroll bar.
//
// The categories of items (the model's nodes and components, the viewports,
// "Markups", "Co-viewers") are filled through the add* operations, each
// item carrying its entry as data.
//
// User-interface thread only; drawing and refreshing take the device the
// control owns, under the control's rendering lock.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/custom_scroll_bar.h"
#include "control/tree_images.h"
#include "control/tree_model.h"
#include "platform/gfx/device.h"

namespace korvala::platform::raster {
class Font;
}

namespace Nimbrel {

namespace gfx = korvala::platform::gfx;

// Data attached to the items of each category.
struct TreeComponentEntry {
    std::string id;
    double opacity = 1;          // h0: current, 0 while hidden
    double originalOpacity = 1;  // h1: the material's
};
struct TreeViewportEntry {
    std::string name;
};
struct TreeMarkupEntry {
    std::string id;
    int status = 0;  // 0 new, 1 working, 2 completed
};
struct TreeCoViewerEntry {
    std::string key;  // identity text followed by the connection number
    long mode = 0;
};

// What refresh does with the scroll position.
struct TreeScrollRequest {
    enum class Kind { None, Position, End, LineUp, LineDown, PageUp, PageDown } kind = Kind::None;
    int position = 0;
};

// Highlight classes of the boxes painted behind items.
enum TreeHighlight : int {
    kHighlightNone = 0,
    kHighlightBold = 1,
    kHighlightSelected = 2,
    kHighlightMarkupNew = 3,
    kHighlightMarkupWorking = 4,
    kHighlightMarkupCompleted = 5,
};
struct TreeHighlightBox {
    TreeRect rect;  // the item's label area in the bitmap
    int highlight = kHighlightNone;
};

// Turns printed pixels (0x..RRGGBB, width x height, top row first) into
// overlay pixels with alpha: 255 - (r + g + b) / 3, faded out over the
// lowest 5 % of the rows, 255 inside the selected item's text rectangle
// (when given), and 0 for the tree's key colour (red 200, green 200,
// blue 255).
void treeAlpha(const std::uint32_t* printed, std::uint32_t* out, int width, int height,
               const TreeRect* selectedText);
// alpha in row y (counted from the top) of a bitmap `height` rows high:
// unchanged above the lowest 5 %, fading to 0 towards the bottom.
int treeFade(int alpha, int y, int height);
// Paints the boxes behind highlighted items where `pixels` are fully
// transparent: black opaque border, the class's colour inside.
void paintHighlightBoxes(std::uint32_t* pixels, int width, int height,
                         const std::vector<TreeHighlightBox>& boxes);

class CTransparentTreeView {
public:
    static constexpr const char* kInitError =
        "Treeview allocation error! - TransparentTreeView::init";
    static constexpr int kMinimumWidth = 320;
    static constexpr int kMinimumHeight = 240;
    static constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 30;

    CTransparentTreeView();
    ~CTransparentTreeView();
    CTransparentTreeView(const CTransparentTreeView&) = delete;
    CTransparentTreeView& operator=(const CTransparentTreeView&) = delete;

    // Creates the texture (the control's client size, A8R8G8B8, managed),
    // the quad and its declaration, and the fonts; again after a device
    // reset (items stay). On any failure everything is released, the view is
    // not ready and std::runtime_error(kInitError) is thrown.
    void init(gfx::Device& device, int textureWidth, int textureHeight);
    bool ready() const { return ready_; }
    int textureWidth() const { return textureWidth_; }
    int textureHeight() const { return textureHeight_; }
    gfx::Texture* texture() const { return texture_.get(); }

    // The bitmap's size (the tree's client size): reallocates the pixel
    // buffers and clears the texture. False (and nothing is drawn until a
    // size that fits) when width x height exceeds 2^30 pixels.
    bool resize(int width, int height);
    // The tree's area in the control window; the quad's top-left corner.
    void place(int left, int top, int right, int bottom);
    const TreeRect& area() const { return area_; }
    // Prints the tree into the texture.
    void refresh(TreeScrollRequest request = {});
    // The quad over the scene, when ready and the area is at least 320 x 240.
    void draw();
    bool drawable() const;
    // Removes every item and releases the device resources.
    void clear();

    TreeModel& model() { return model_; }
    const TreeModel& model() const { return model_; }
    CCustomScrollBar& scrollBar() { return scrollBar_; }
    // A co-viewing guest never sees the scroll bar.
    void setCoViewingGuest(bool guest) { guest_ = guest; }
    // The overlay pixels of the last refresh (ARGB, top row first).
    const std::vector<std::uint32_t>& pixels() const { return overlay_; }
    int bitmapWidth() const { return width_; }
    int bitmapHeight() const { return height_; }
    // The selected item's text rectangle at the last refresh, if shown.
    const std::optional<TreeRect>& selectedTextRect() const { return selectedText_; }

    // --- categories ---
    // The model's root item, named after the model; created on first use.
    TreeItem setModelName(const std::string& name);
    TreeItem modelRoot() const { return modelRoot_; }
    // name under parent (a node or component added before; empty or unknown:
    // the model root). A component keeps its opacity pair; the first item of
    // a name is the one later lookups find.
    TreeItem addComponent(const std::string& name, const std::string& parent, double opacity,
                          double originalOpacity);
    TreeItem component(const std::string& name) const;
    // The image follows the opacity pair: hidden, transparent or plain.
    void refreshComponent(TreeItem item);
    TreeItem addViewport(const std::string& name);
    void removeViewport(const std::string& name);
    // The current viewport shows bold.
    void setCurrentViewport(const std::string& name);
    TreeItem markupsRoot();
    TreeItem addMarkup(const std::string& id, const std::string& label, int status);
    void setMarkupStatus(TreeItem item, int status);
    // The root "Co-viewers" (expanded when created) and its entries by key.
    TreeItem coViewersRoot();
    TreeItem addCoViewer(const std::string& key, const std::string& label, long mode);
    TreeItem coViewer(const std::string& key) const;
    bool removeCoViewer(const std::string& key);
    void clearCoViewers();

    // --- input, in the control window's coordinates ---
    // Whether the point lies on something of the tree (an item's button,
    // image or label, or the scroll bar) while the tree is drawn.
    bool hitTest(int x, int y) const;
    // What the shown rows cover (the scroll bar's margin to the widest
    // label, the first row to the last); no value while nothing is drawn.
    std::optional<TreeRect> rowsRect() const;
    // Each answers whether the tree took the input (the caller then leaves
    // the 3D view alone) and refreshes the texture when something changed.
    bool onLeftPress(int x, int y);
    bool onMouseMove(int x, int y);
    bool onLeftRelease(int x, int y);
    // A right click on an entry makes it the selected one first (as a left
    // click would), so that the menu that follows acts on it. Answers the
    // entry, kNoTreeItem when the click is not on one.
    TreeItem selectForMenu(int x, int y);
    // delta: positive away from the user; three rows per step.
    bool onWheel(int x, int y, int delta);
    // The tree's vertical scroll messages.
    void onVScroll(TreeScrollRequest request);
    // Collapses every item (the overlay shrinks to its roots) and refreshes.
    void collapse();
    // Expands the first root when collapsed, collapses it otherwise.
    void toggleFirstRoot();

    // The caret item changed by a click (the tree's notification).
    std::function<void(TreeItem)> selectionChanged;

private:
    void releaseResources();
    void printTree(std::vector<TreeHighlightBox>& boxes);
    void updateScrollBar(const TreeScrollRequest& request);
    void uploadTexture();
    int labelWidth(TreeItem item) const;
    int highlightOf(TreeItem item) const;
    TreeItem addUnder(TreeItem parent, const std::string& text, int image, TreeInsert where,
                      std::any data);

    TreeModel model_;
    CCustomScrollBar scrollBar_;
    gfx::Device* device_ = nullptr;
    std::shared_ptr<gfx::Texture> texture_;
    std::shared_ptr<gfx::VertexBuffer> quad_;
    std::shared_ptr<gfx::VertexDeclaration> declaration_;
    std::unique_ptr<korvala::platform::raster::Font> font_, boldFont_;
    bool ready_ = false;
    bool sized_ = false;
    bool guest_ = false;
    int textureWidth_ = 0, textureHeight_ = 0;
    int width_ = 0, height_ = 0;
    TreeRect area_;
    std::vector<std::uint32_t> printed_, overlay_;
    std::optional<TreeRect> selectedText_;

    TreeItem modelRoot_ = kNoTreeItem;
    TreeItem markupsRoot_ = kNoTreeItem;
    TreeItem coViewersRoot_ = kNoTreeItem;
    std::map<std::string, TreeItem> components_;
    std::map<std::string, TreeItem> viewports_;
    std::map<std::string, TreeItem> coViewers_;
};

// The control's use of the tree. initFeatureTree creates (or, after a device
// reset, recreates) the device resources; a failure is traced and leaves the
// tree not ready, and the control goes on without it. layOutFeatureTree puts
// the tree at (1, 5) with the client width and two thirds of the client
// height and prints it again.
bool initFeatureTree(CTransparentTreeView& tree, gfx::Device& device, int clientWidth,
                     int clientHeight);
void layOutFeatureTree(CTransparentTreeView& tree, int clientWidth, int clientHeight);

}  // namespace Nimbrel
