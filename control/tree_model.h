#pragma once
// The items of the feature tree, without any toolkit: text, image, bold and
// selected state, expansion, a vertical scroll position counted in rows, and
// data attached to each item. The overlay prints it and hit-tests against
// it; everything runs on the user-interface thread.
//
// Items are named by handles; 0 is "no item" (and the parent of roots).
// Handles are never reused while the model lives, so a stale handle simply
// finds nothing.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Nimbrel {

using TreeItem = std::uint32_t;
inline constexpr TreeItem kNoTreeItem = 0;

enum class TreeInsert { First, Last };
enum class TreeExpand { Collapse, Expand, Toggle };

// Where a point of the tree's client area lies.
struct TreeHit {
    TreeItem item = kNoTreeItem;
    enum class Part { Nowhere, Indent, Button, Image, Label, Right } part = Part::Nowhere;
};

// Pixels of the tree's client area; right and bottom exclusive.
struct TreeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const TreeRect&, const TreeRect&) = default;
};

class TreeModel {
public:
    static constexpr int kItemHeight = 30;
    static constexpr int kIndent = 20;
    static constexpr int kImageSize = 32;

    // --- items ---
    // Inserts under parent (kNoTreeItem: a root); answers the new handle, or
    // kNoTreeItem when the parent does not exist.
    TreeItem insert(TreeItem parent, const std::string& text, int image,
                    TreeInsert where = TreeInsert::Last, std::any data = {});
    // Removes the item and everything under it; the callback sees every
    // removed item first (children before parents). False when absent.
    bool remove(TreeItem item, const std::function<void(TreeItem)>& removed = {});
    void clear(const std::function<void(TreeItem)>& removed = {});
    bool contains(TreeItem item) const { return items_.count(item) != 0; }
    std::size_t size() const { return items_.size(); }

    TreeItem parent(TreeItem item) const;
    const std::vector<TreeItem>& children(TreeItem item) const;  // kNoTreeItem: the roots
    TreeItem firstRoot() const { return roots_.empty() ? kNoTreeItem : roots_.front(); }
    // The first child of parent (kNoTreeItem: the first root) with this text.
    TreeItem findChild(TreeItem parent, const std::string& text) const;
    // Depth first, in display order: the first item for which match is true.
    TreeItem find(const std::function<bool(TreeItem)>& match) const;
    int level(TreeItem item) const;

    const std::string& text(TreeItem item) const;
    void setText(TreeItem item, const std::string& text);
    int image(TreeItem item) const;
    void setImage(TreeItem item, int image);
    bool bold(TreeItem item) const;
    void setBold(TreeItem item, bool bold);
    std::any* data(TreeItem item);
    const std::any* data(TreeItem item) const;
    template <class T>
    T* dataAs(TreeItem item) {
        std::any* d = data(item);
        return d ? std::any_cast<T>(d) : nullptr;
    }

    // --- state ---
    // The caret item; kNoTreeItem clears it. Selecting an item does not
    // expand its parents (ensureVisible does).
    void select(TreeItem item);
    TreeItem selected() const { return selected_; }
    bool isSelected(TreeItem item) const { return item != kNoTreeItem && item == selected_; }
    // False when the item is absent or has no children to show.
    bool expand(TreeItem item, TreeExpand how);
    bool isExpanded(TreeItem item) const;
    // Collapses every item and scrolls to the top.
    void collapseAll();
    // Expands the item's ancestors and scrolls the least to bring it into view.
    void ensureVisible(TreeItem item);

    // --- finding ---
    // With a filter, only the items whose text holds it (any letter case)
    // are shown, with their ancestors, opened down to them; empty shows
    // the tree as it was. Scrolls to the top.
    void setFilter(const std::string& text);
    const std::string& filter() const { return filter_; }
    bool matchesFilter(TreeItem item) const;

    // --- rows and scrolling ---
    // Items whose ancestors are all expanded, in display order.
    std::vector<TreeItem> visibleItems() const;
    std::size_t visibleCount() const;
    // The client height decides how many whole rows fit in a page.
    void setClientSize(int width, int height);
    int clientWidth() const { return width_; }
    int clientHeight() const { return height_; }
    int pageRows() const;
    // The scroll position is the index of the first shown row, 0..maximum;
    // the range is 0..visibleCount - 1 with a page of pageRows(), so the
    // maximum position is visibleCount - pageRows() (never below 0).
    int scrollPosition() const { return scroll_; }
    int scrollMaximum() const;
    bool hasVerticalScrollBar() const { return int(visibleCount()) > pageRows(); }
    // Clamped to 0..maximum; answers whether the position changed.
    bool scrollTo(int position);
    bool scrollBy(int rows) { return scrollTo(scroll_ + rows); }

    // The row's rectangle of an item shown in the client area; false for an
    // item that is scrolled out, hidden in a collapsed parent or absent.
    bool itemRect(TreeItem item, TreeRect& rect) const;
    // Where the item's label starts (after the indent, button and image).
    int labelLeft(TreeItem item) const;
    // leftMargin: pixels kept free on the left of every row (the scroll bar).
    void setLeftMargin(int pixels) { leftMargin_ = pixels; }
    int leftMargin() const { return leftMargin_; }
    TreeHit hitTest(int x, int y, int labelWidth = -1) const;

private:
    struct Node {
        std::string text;
        int image = 0;
        bool bold = false;
        bool expanded = false;
        TreeItem parent = kNoTreeItem;
        std::vector<TreeItem> children;
        std::any data;
    };
    const Node* node(TreeItem item) const;
    Node* node(TreeItem item);
    void appendVisible(const std::vector<TreeItem>& items, std::vector<TreeItem>& out) const;
    // Answers whether any of items or their descendants matched.
    bool appendFiltered(const std::vector<TreeItem>& items, std::vector<TreeItem>& out) const;
    void clampScroll();

    std::map<TreeItem, Node> items_;
    std::vector<TreeItem> roots_;
    TreeItem next_ = 1;
    TreeItem selected_ = kNoTreeItem;
    int scroll_ = 0;
    int width_ = 0, height_ = 0;
    int leftMargin_ = 0;
    std::string filter_;  // lower case
};

}  // namespace Nimbrel
