/*
 * Keeps the tree's items in a map from handle to node, with each node's ordered child list and a
 * separate list of roots. Display rows are never stored: visibleItems derives them on each call,
 * following expanded flags or, with a filter, the matches and their ancestors. The scroll position
 * is an index into those rows, clamped after removals, expansions and resizes. itemRect and
 * hitTest turn rows into pixels at kItemHeight each, offset by that position.
 */
#include "control/tree_model.h"

#include <algorithm>
#include <cctype>

namespace Nimbrel {

namespace {
// These empty objects let children and text return references for absent items.
const std::vector<TreeItem> kNoChildren;
const std::string kNoText;
}  // namespace

const TreeModel::Node* TreeModel::node(TreeItem item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

TreeModel::Node* TreeModel::node(TreeItem item) {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

TreeItem TreeModel::insert(TreeItem parent, const std::string& text, int image, TreeInsert where,
                           std::any data) {
    // The parent is checked before a handle is taken, so a failed insert uses up no handle.
    std::vector<TreeItem>* siblings = &roots_;
    if (parent != kNoTreeItem) {
        Node* p = node(parent);
        if (!p)
            return kNoTreeItem;
        siblings = &p->children;
    }
    const TreeItem item = next_++;
    Node n;
    n.text = text;
    n.image = image;
    n.parent = parent;
    n.data = std::move(data);
    items_.emplace(item, std::move(n));
    if (where == TreeInsert::First)
        siblings->insert(siblings->begin(), item);
    else
        siblings->push_back(item);
    return item;
}

bool TreeModel::remove(TreeItem item, const std::function<void(TreeItem)>& removed) {
    Node* n = node(item);
    if (!n)
        return false;
    // A copy is taken because each recursive removal erases the child from this list. Children go
    // first, so the callback sees them before their parent.
    const std::vector<TreeItem> children = n->children;
    for (TreeItem child : children)
        remove(child, removed);
    n = node(item);
    std::vector<TreeItem>& siblings = n->parent == kNoTreeItem ? roots_ : node(n->parent)->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), item));
    if (removed)
        removed(item);
    // Removing the caret item clears the selection, and the row count shrinks, so the scroll
    // position is clamped again.
    if (selected_ == item)
        selected_ = kNoTreeItem;
    items_.erase(item);
    clampScroll();
    return true;
}

void TreeModel::clear(const std::function<void(TreeItem)>& removed) {
    // remove edits roots_, so this loop runs over a copy.
    const std::vector<TreeItem> roots = roots_;
    for (TreeItem root : roots)
        remove(root, removed);
    scroll_ = 0;
}

TreeItem TreeModel::parent(TreeItem item) const {
    const Node* n = node(item);
    return n ? n->parent : kNoTreeItem;
}

const std::vector<TreeItem>& TreeModel::children(TreeItem item) const {
    if (item == kNoTreeItem)
        return roots_;
    const Node* n = node(item);
    return n ? n->children : kNoChildren;
}

TreeItem TreeModel::findChild(TreeItem parent, const std::string& text) const {
    for (TreeItem child : children(parent)) {
        if (node(child)->text == text)
            return child;
    }
    return kNoTreeItem;
}

TreeItem TreeModel::find(const std::function<bool(TreeItem)>& match) const {
    // Seeding and pushing in reverse makes the pops follow display order, a pre-order walk.
    // Collapsed items are searched too.
    std::vector<TreeItem> stack(roots_.rbegin(), roots_.rend());
    while (!stack.empty()) {
        const TreeItem item = stack.back();
        stack.pop_back();
        if (match(item))
            return item;
        const auto& c = node(item)->children;
        stack.insert(stack.end(), c.rbegin(), c.rend());
    }
    return kNoTreeItem;
}

int TreeModel::level(TreeItem item) const {
    // The walk ends at the root's parent, kNoTreeItem, which node never finds because handles
    // start at 1. Roots get level 0, and an absent item gets -1.
    int depth = -1;
    for (const Node* n = node(item); n; n = node(n->parent))
        ++depth;
    return depth;
}

const std::string& TreeModel::text(TreeItem item) const {
    const Node* n = node(item);
    return n ? n->text : kNoText;
}

void TreeModel::setText(TreeItem item, const std::string& text) {
    if (Node* n = node(item))
        n->text = text;
}

int TreeModel::image(TreeItem item) const {
    const Node* n = node(item);
    return n ? n->image : -1;
}

void TreeModel::setImage(TreeItem item, int image) {
    if (Node* n = node(item))
        n->image = image;
}

bool TreeModel::bold(TreeItem item) const {
    const Node* n = node(item);
    return n && n->bold;
}

void TreeModel::setBold(TreeItem item, bool bold) {
    if (Node* n = node(item))
        n->bold = bold;
}

std::any* TreeModel::data(TreeItem item) {
    Node* n = node(item);
    return n ? &n->data : nullptr;
}

const std::any* TreeModel::data(TreeItem item) const {
    const Node* n = node(item);
    return n ? &n->data : nullptr;
}

void TreeModel::select(TreeItem item) {
    selected_ = contains(item) ? item : kNoTreeItem;
}

bool TreeModel::expand(TreeItem item, TreeExpand how) {
    Node* n = node(item);
    if (!n || n->children.empty())
        return false;
    const bool was = n->expanded;
    // Toggle flips the flag, Expand sets it and Collapse clears it. The answer says whether the
    // flag changed.
    n->expanded = how == TreeExpand::Expand || (how == TreeExpand::Toggle && !n->expanded);
    // Collapsing a parent of the caret keeps the caret; the native control
    // moves it to the parent, which would change the selection silently.
    clampScroll();
    return was != n->expanded;
}

bool TreeModel::isExpanded(TreeItem item) const {
    const Node* n = node(item);
    // While a filter is set, the filtered view opens every item down to its matches. So "expanded"
    // means some descendant is shown, whatever the flag says.
    if (n && !filter_.empty()) {
        std::vector<TreeItem> below;
        return appendFiltered(n->children, below);
    }
    return n && n->expanded;
}

void TreeModel::collapseAll() {
    for (auto& [item, n] : items_)
        n.expanded = false;
    scroll_ = 0;
}

void TreeModel::ensureVisible(TreeItem item) {
    if (!contains(item))
        return;
    for (TreeItem p = parent(item); p != kNoTreeItem; p = parent(p))
        node(p)->expanded = !node(p)->children.empty();
    const auto rows = visibleItems();
    const int row = int(std::find(rows.begin(), rows.end(), item) - rows.begin());
    const int page = std::max(pageRows(), 1);
    if (row < scroll_)
        scrollTo(row);
    else if (row >= scroll_ + page)
        scrollTo(row - page + 1);
}

void TreeModel::appendVisible(const std::vector<TreeItem>& items,
                              std::vector<TreeItem>& out) const {
    for (TreeItem item : items) {
        out.push_back(item);
        const Node* n = node(item);
        if (n->expanded)
            appendVisible(n->children, out);
    }
}

bool TreeModel::appendFiltered(const std::vector<TreeItem>& items,
                               std::vector<TreeItem>& out) const {
    bool any = false;
    for (TreeItem item : items) {
        std::vector<TreeItem> below;
        const bool opened = appendFiltered(node(item)->children, below);
        if (!opened && !matchesFilter(item))
            continue;
        out.push_back(item);
        out.insert(out.end(), below.begin(), below.end());
        any = true;
    }
    return any;
}

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void TreeModel::setFilter(const std::string& text) {
    filter_ = lowerCase(text);
    scroll_ = 0;
}

bool TreeModel::matchesFilter(TreeItem item) const {
    const Node* n = node(item);
    // An empty filter matches every existing item.
    return n && (filter_.empty() || lowerCase(n->text).find(filter_) != std::string::npos);
}

std::vector<TreeItem> TreeModel::visibleItems() const {
    std::vector<TreeItem> out;
    if (filter_.empty())
        appendVisible(roots_, out);
    else
        appendFiltered(roots_, out);
    return out;
}

std::size_t TreeModel::visibleCount() const {
    return visibleItems().size();
}

void TreeModel::setClientSize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    clampScroll();
}

int TreeModel::pageRows() const {
    // Only whole rows count: a height of 95 gives 3 rows.
    return height_ / kItemHeight;
}

int TreeModel::scrollMaximum() const {
    // Example: 12 visible rows with a page of 3 give a maximum of 9.
    return std::max(int(visibleCount()) - pageRows(), 0);
}

bool TreeModel::scrollTo(int position) {
    const int clamped = std::clamp(position, 0, scrollMaximum());
    const bool changed = clamped != scroll_;
    scroll_ = clamped;
    return changed;
}

void TreeModel::clampScroll() {
    scroll_ = std::clamp(scroll_, 0, scrollMaximum());
}

bool TreeModel::itemRect(TreeItem item, TreeRect& rect) const {
    if (!contains(item))
        return false;
    const auto rows = visibleItems();
    const auto it = std::find(rows.begin(), rows.end(), item);
    if (it == rows.end())
        return false;
    // Example: the row at index 7 with scroll 5 has top 60. A row cut off at the bottom still
    // counts while its top is above the height.
    const int top = (int(it - rows.begin()) - scroll_) * kItemHeight;
    if (top < 0 || top >= height_)
        return false;
    rect = {0, top, width_, top + kItemHeight};
    return true;
}

int TreeModel::labelLeft(TreeItem item) const {
    // Margin, plus 20 per level, plus 20 for the button, plus the 32-pixel image and a 2-pixel
    // gap: a root with no margin starts its label at 54.
    return leftMargin_ + std::max(level(item), 0) * kIndent + kIndent + kImageSize + 2;
}

TreeHit TreeModel::hitTest(int x, int y, int labelWidth) const {
    TreeHit hit;
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return hit;
    const auto rows = visibleItems();
    // The row under y is y / 30 plus the scroll position.
    const std::size_t row = std::size_t(y / kItemHeight + scroll_);
    if (row >= rows.size())
        return hit;
    hit.item = rows[row];
    // Example for a root with no margin: x 10 is the Button, x 30 the Image and x 60 the Label. A
    // negative labelWidth puts everything to the right in the Label.
    const int start = leftMargin_ + level(hit.item) * kIndent;
    const int label = labelLeft(hit.item);
    if (x < start)
        hit.part = TreeHit::Part::Indent;
    else if (x < start + kIndent)
        hit.part = TreeHit::Part::Button;
    else if (x < label)
        hit.part = TreeHit::Part::Image;
    else if (labelWidth < 0 || x < label + labelWidth)
        hit.part = TreeHit::Part::Label;
    else
        hit.part = TreeHit::Part::Right;
    return hit;
}

}  // namespace Nimbrel
