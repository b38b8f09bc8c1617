// The feature tree's items: expansion, scrolling, insertion, removal and
// where a point of the client area falls.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "control/tree_model.h"

namespace Nimbrel::test {
namespace {

// A (A1..A5; A3 holds A31, A32), B (B1), C; three rows fit the client area.
struct Fixture {
    // Each Fixture builds its own model, so no case sees expansion, scrolling or removal left
    // behind by another case.
    TreeModel tree;
    // Maps each name to the handle insert returned; at() throws on an unknown name, so a mistyped
    // name in a case fails at once instead of yielding a made-up handle.
    std::map<std::string, TreeItem> items;

    Fixture() {
        // Three rows tall: the three collapsed roots just fit with no scroll bar, while A expanded
        // gives eight rows and so a largest scroll position of 8 - 3 = 5.
        tree.setClientSize(200, 3 * TreeModel::kItemHeight);
        add("A", "");
        for (const char* name : {"A1", "A2", "A3", "A4", "A5"})
            add(name, "A");
        add("A31", "A3");
        add("A32", "A3");
        add("B", "");
        add("B1", "B");
        add("C", "");
    }
    void add(const std::string& name, const std::string& parent) {
        // An empty parent name inserts a root; any other parent must already be in items, which is
        // why every parent is added before its children.
        items[name] = tree.insert(parent.empty() ? kNoTreeItem : items.at(parent), name, 1);
    }
    TreeItem operator[](const std::string& name) const { return items.at(name); }
    // Lists every row that expansion exposes, including rows scrolled out of view, as the case
    // scrolled to 5 still expects all eight names.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (TreeItem item : tree.visibleItems())
            out.push_back(tree.text(item));
        return out;
    }
};

using Strings = std::vector<std::string>;

// One row of the table: the action applied to a fresh fixture, then the expected rows, scroll
// position and scroll-bar state.
struct Case {
    const char* name;
    std::function<void(Fixture&)> act;
    Strings visible;
    int scroll;
    bool scrollBar;
};

TEST(TreeModel, ExpandCollapseAndScroll) {
    // In the ensureVisible case A32 is row 5 of ten; the least scroll that shows it makes it the
    // last of three rows, 5 - 3 + 1 = 3.
    const std::vector<Case> cases = {
        {"fresh tree shows its roots", [](Fixture&) {}, {"A", "B", "C"}, 0, false},
        {"expanding a root shows its children in order",
         [](Fixture& f) { f.tree.expand(f["A"], TreeExpand::Expand); },
         {"A", "A1", "A2", "A3", "A4", "A5", "B", "C"},
         0,
         true},
        {"an expanded child of a collapsed parent stays hidden",
         [](Fixture& f) { f.tree.expand(f["A3"], TreeExpand::Expand); },
         {"A", "B", "C"},
         0,
         false},
        {"nested expansion shows grandchildren under their parent",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             f.tree.expand(f["A3"], TreeExpand::Expand);
         },
         {"A", "A1", "A2", "A3", "A31", "A32", "A4", "A5", "B", "C"},
         0,
         true},
        {"scrolling past the end stops at the last full page",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             // 100 clamps to 5: eight rows less the three that fit.
             f.tree.scrollTo(100);
         },
         {"A", "A1", "A2", "A3", "A4", "A5", "B", "C"},
         5,
         true},
        {"scrolling before the start stops at 0",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             f.tree.scrollTo(2);
             // 2 - 7 = -5, clamped up to 0.
             f.tree.scrollBy(-7);
         },
         {"A", "A1", "A2", "A3", "A4", "A5", "B", "C"},
         0,
         true},
        {"collapsing pulls the scroll position back into range",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             f.tree.scrollTo(5);
             // Three rows remain and all fit, so position 5 falls back to 0 and the scroll bar
             // goes.
             f.tree.expand(f["A"], TreeExpand::Collapse);
         },
         {"A", "B", "C"},
         0,
         false},
        {"toggling twice restores the rows",
         [](Fixture& f) {
             f.tree.expand(f["B"], TreeExpand::Toggle);
             f.tree.expand(f["B"], TreeExpand::Toggle);
         },
         {"A", "B", "C"},
         0,
         false},
        {"collapseAll folds every level and scrolls to the top",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             f.tree.expand(f["A3"], TreeExpand::Expand);
             f.tree.scrollTo(4);
             // collapseAll also folds A3, so re-expanding A alone leaves A31 and A32 hidden, and
             // the position set to 4 is back at 0.
             f.tree.collapseAll();
             f.tree.expand(f["A"], TreeExpand::Expand);
         },
         {"A", "A1", "A2", "A3", "A4", "A5", "B", "C"},
         0,
         true},
        {"ensureVisible expands the ancestors and scrolls the least",
         [](Fixture& f) { f.tree.ensureVisible(f["A32"]); },
         {"A", "A1", "A2", "A3", "A31", "A32", "A4", "A5", "B", "C"},
         3,
         true},
        {"an item inserted as first child comes before its siblings",
         [](Fixture& f) {
             // TreeInsert::First puts B0 ahead of the existing B1; the fixture's inserts without
             // that argument keep their call order, A1 to A5.
             f.tree.insert(f["B"], "B0", 1, TreeInsert::First);
             f.tree.expand(f["B"], TreeExpand::Expand);
         },
         {"A", "B", "B0", "B1", "C"},
         0,
         true},
        {"removing an expanded subtree takes its rows and clamps the scroll",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             f.tree.scrollTo(5);
             // Removing A drops it with its five visible children, leaving B and C, and position 5
             // clamps to 0.
             f.tree.remove(f["A"]);
         },
         {"B", "C"},
         0,
         false},
        {"a taller client area holds more rows",
         [](Fixture& f) {
             f.tree.expand(f["A"], TreeExpand::Expand);
             f.tree.scrollTo(5);
             // All eight rows now fit, so the position returns to 0 and the scroll bar goes,
             // though nothing was collapsed.
             f.tree.setClientSize(200, 8 * TreeModel::kItemHeight + 29);
         },
         {"A", "A1", "A2", "A3", "A4", "A5", "B", "C"},
         0,
         false},
    };
    // A new Fixture per case keeps each action independent; SCOPED_TRACE names the failing case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.act(f);
        EXPECT_EQ(f.shown(), c.visible);
        EXPECT_EQ(f.tree.scrollPosition(), c.scroll);
        EXPECT_EQ(f.tree.hasVerticalScrollBar(), c.scrollBar);
    }
}

TEST(TreeModel, ExpandingALeafOrAMissingItemChangesNothing) {
    Fixture f;
    // expand returns true only when the state changes: a leaf, a handle never issued and an
    // already expanded item all give false.
    EXPECT_FALSE(f.tree.expand(f["C"], TreeExpand::Expand));
    EXPECT_FALSE(f.tree.isExpanded(f["C"]));
    EXPECT_FALSE(f.tree.expand(12345, TreeExpand::Expand));
    EXPECT_TRUE(f.tree.expand(f["B"], TreeExpand::Expand));
    EXPECT_FALSE(f.tree.expand(f["B"], TreeExpand::Expand));  // already expanded
}

TEST(TreeModel, RemovingTheCaretsSubtreeClearsTheCaretAndReportsEveryItem) {
    Fixture f;
    // The caret sits two levels inside A3's subtree, so removing A3 must reach it.
    f.tree.select(f["A31"]);
    ASSERT_EQ(f.tree.selected(), f["A31"]);
    std::vector<std::string> removed;
    // The callback can still read each removed item's text, and it sees the children before their
    // parent.
    EXPECT_TRUE(f.tree.remove(f["A3"], [&](TreeItem i) { removed.push_back(f.tree.text(i)); }));
    EXPECT_EQ(removed, (Strings{"A31", "A32", "A3"}));
    EXPECT_EQ(f.tree.selected(), kNoTreeItem);
    EXPECT_FALSE(f.tree.contains(f["A32"]));
    EXPECT_EQ(f.tree.children(f["A"]).size(), 4u);
    // A stale handle finds nothing and is not reused.
    EXPECT_FALSE(f.tree.remove(f["A3"]));
    // Removed handles are not recycled: a new item gets a handle other than A3's, so that old
    // handle still names nothing and select ignores it.
    EXPECT_NE(f.tree.insert(kNoTreeItem, "D", 0), f["A3"]);
    f.tree.select(f["A3"]);
    EXPECT_EQ(f.tree.selected(), kNoTreeItem);
}

TEST(TreeModel, InsertingUnderAMissingParentIsRefused) {
    TreeModel tree;
    // The empty tree has no item 99, so insert returns kNoTreeItem and adds nothing.
    EXPECT_EQ(tree.insert(99, "orphan", 0), kNoTreeItem);
    EXPECT_EQ(tree.size(), 0u);
}

TEST(TreeModel, DataStaysWithItsItem) {
    TreeModel tree;
    struct Entry {
        double h0, h1;
    };
    // The Entry is kept with item a; dataAs returns a pointer into that stored value, so the write
    // below is seen by the later read.
    const TreeItem a = tree.insert(kNoTreeItem, "a", 0, TreeInsert::Last, Entry{0.5, 1.0});
    const TreeItem b = tree.insert(kNoTreeItem, "b", 0);
    ASSERT_NE(tree.dataAs<Entry>(a), nullptr);
    tree.dataAs<Entry>(a)->h0 = 0;
    EXPECT_EQ(tree.dataAs<Entry>(a)->h0, 0);
    // An item inserted without data, or a handle that names no item, gives nullptr rather than a
    // typed pointer.
    EXPECT_EQ(tree.dataAs<Entry>(b), nullptr);
    EXPECT_EQ(tree.dataAs<Entry>(4711), nullptr);
}

TEST(TreeModel, HitTestFindsRowAndPart) {
    Fixture f;
    f.tree.expand(f["A"], TreeExpand::Expand);
    f.tree.expand(f["A3"], TreeExpand::Expand);
    f.tree.setClientSize(300, 4 * TreeModel::kItemHeight);
    // With A and A3 expanded there are ten rows; a four-row area scrolled by 2 shows rows 2 to 5,
    // so y counts from A2's top.
    f.tree.scrollTo(2);  // rows: A2, A3, A31, A32
    const int h = TreeModel::kItemHeight, in = TreeModel::kIndent;
    struct Row {
        int x, y;
        const char* item;
        TreeHit::Part part;
    };
    using P = TreeHit::Part;
    const int label1 = f.tree.labelLeft(f["A3"]);
    // x walks across one row: inside the first indent is Indent, then for the depth-one A3 come
    // the button, the image and the label; A31 sits one indent deeper, so an x inside A3's label
    // lands on A31's image.
    for (const Row& r : std::vector<Row>{
             {5, 1, "A2", P::Indent},
             {in + 3, h + 15, "A3", P::Button},
             {2 * in + 3, h + 15, "A3", P::Image},
             {label1 + 1, h + 15, "A3", P::Label},
             {label1 + 10, 2 * h + 2, "A31", P::Image},  // one level deeper
             {299, 4 * h - 1, "A32", P::Label},
         }) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        const TreeHit hit = f.tree.hitTest(r.x, r.y);
        EXPECT_EQ(f.tree.text(hit.item), r.item);
        EXPECT_EQ(hit.part, r.part);
    }
    // A label of 30 pixels leaves the rest of the row free.
    EXPECT_EQ(f.tree.hitTest(label1 + 40, h + 15, 30).part, TreeHit::Part::Right);
    // y = 4h is the first pixel below the four rows.
    EXPECT_EQ(f.tree.hitTest(5, 4 * h).item, kNoTreeItem);  // below the client area
    EXPECT_EQ(f.tree.hitTest(-1, 5).item, kNoTreeItem);
    // Past the last row.
    f.tree.expand(f["A"], TreeExpand::Collapse);
    // Collapsing A leaves three rows with the scroll back at 0, so the fourth row of the area is
    // empty while the third holds C.
    EXPECT_EQ(f.tree.hitTest(100, 3 * h + 5).item, kNoTreeItem);
    EXPECT_EQ(f.tree.text(f.tree.hitTest(100, 2 * h + 5).item), "C");
}

TEST(TreeModel, ItemRectOnlyForShownRows) {
    Fixture f;
    f.tree.expand(f["A"], TreeExpand::Expand);
    f.tree.scrollTo(2);
    TreeRect r;
    // Scrolled by 2, A2 is the top row; the rectangle spans the full 200-pixel client width.
    ASSERT_TRUE(f.tree.itemRect(f["A2"], r));
    EXPECT_EQ(r, (TreeRect{0, 0, 200, TreeModel::kItemHeight}));
    ASSERT_TRUE(f.tree.itemRect(f["A4"], r));
    EXPECT_EQ(r.top, 2 * TreeModel::kItemHeight);
    EXPECT_FALSE(f.tree.itemRect(f["A1"], r));   // scrolled out above
    EXPECT_FALSE(f.tree.itemRect(f["A5"], r));   // below the client area
    EXPECT_FALSE(f.tree.itemRect(f["A31"], r));  // in a collapsed parent
}

}  // namespace
}  // namespace Nimbrel::test
