/*
 * Checks the identifier table behind StyleData. Each live object owns a slot and reads and writes
 * the style word in it. A slot freed on destruction is handed out again with a cleared word. The
 * table grows past kInitialTableSize when more objects are alive than it holds. The static
 * setStyleBits, clearStyleBits and applyDisplayMode edit every live word at once. All tests share
 * that one static table, so counts are compared against values read at the start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "rendering/style_data.h"

namespace Rendering {
namespace {

TEST(StyleDataTest, LiveDrawablesNeverShareAWord) {
    // Two scenes alive at once, the first partly torn down while the second
    // is built: every live drawable keeps its own word.
    auto first = std::make_unique<StyleData[]>(100);
    for (int i = 0; i < 100; ++i)
        first[i].setStyleWord(0x100);
    std::vector<std::unique_ptr<StyleData>> second;
    for (int i = 0; i < 50; ++i)
        second.push_back(std::make_unique<StyleData>());
    std::set<std::uint32_t> ids;
    // 100 + 50 live objects must yield 150 distinct identifiers.
    for (int i = 0; i < 100; ++i)
        ids.insert(first[i].identifier());
    for (const auto& d : second)
        ids.insert(d->identifier());
    EXPECT_EQ(ids.size(), 150u);

    // Writing the second batch's words must leave every word of the first batch at 0x100.
    for (const auto& d : second)
        d->setStyleWord(0x2100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(first[i].styleWord(), 0x100u);
}

TEST(StyleDataTest, ReusedIdentifierStartsWithAClearWord) {
    std::uint32_t id;
    {
        StyleData old;
        old.setStyleWord(0x2300);
        id = old.identifier();
    }
    StyleData fresh;
    // The slot freed by old is handed out again, and its 0x2300 must not carry over into fresh.
    EXPECT_EQ(fresh.identifier(), id);
    EXPECT_EQ(fresh.styleWord(), 0u);
}

TEST(StyleDataTest, LongSessionOfShortLivedLabelsStaysWithinTheTable) {
    // Every remote-pointer update makes a new label and drops the old one.
    const std::uint32_t before = StyleData::identifierCount();
    // Each loop object is destroyed before the next is made, so its slot is reused and the count
    // grows by at most one.
    for (int i = 0; i < 1500000; ++i) {
        StyleData label;
        label.setStyleWord(0x2);
    }
    EXPECT_LE(StyleData::identifierCount(), before + 1);
    EXPECT_GE(StyleData::tableSize(), StyleData::identifierCount());
}

TEST(StyleDataTest, MoreLiveDrawablesThanTheFirstTableHoldGrowIt) {
    const std::uint32_t n = StyleData::kInitialTableSize + 10;
    auto many = std::make_unique<StyleData[]>(n);
    // Constructing the n objects alone has grown the table.
    EXPECT_GT(StyleData::tableSize(), StyleData::kInitialTableSize);
    many[n - 1].setStyleWord(0x1300);
    many[0].setStyleWord(0x100);
    EXPECT_EQ(many[n - 1].styleWord(), 0x1300u);
    EXPECT_EQ(many[0].styleWord(), 0x100u);
    StyleData::setStyleBits(0x200);
    EXPECT_EQ(many[n - 1].styleWord(), 0x1300u | 0x200u) << "bulk edits reach grown words";
}

TEST(StyleDataTest, BulkEditsResetTheModeButKeepHudElements) {
    StyleData hud, picked, geometry;
    hud.setStyleWord(0x1);
    picked.setStyleWord(0x4 | 0x100);
    geometry.setStyleWord(0x1100);

    // 0x1 gains 0x40 and becomes 0x41, 0x1100 becomes 0x1140, and 0x104 loses its low 4 as well as
    // gaining 0x40.
    StyleData::setStyleBits(0x40);
    EXPECT_EQ(hud.styleWord(), 0x41u);
    EXPECT_EQ(picked.styleWord(), 0x140u) << "mode 4 goes back to 0";
    EXPECT_EQ(geometry.styleWord(), 0x1140u);

    StyleData::clearStyleBits(0x40);
    EXPECT_EQ(hud.styleWord(), 0x1u);
    EXPECT_EQ(geometry.styleWord(), 0x1100u);
}

TEST(StyleDataTest, DisplayModesMapOntoEdgeAndHiddenLineBits) {
    StyleData d;
    struct Step {
        long mode;
        std::uint32_t word;
    };
    d.setStyleWord(0x100);
    // From 0x100: mode 1 adds 0x200, mode 2 adds 0x40 and keeps the 0x200 from mode 1, mode 0
    // drops both, mode 2 from 0x100 adds only 0x40, and the unknown mode 7 changes nothing.
    const Step steps[] = {{1, 0x300}, {2, 0x340}, {1, 0x300}, {0, 0x100},
                          {2, 0x140}, {0, 0x100}, {7, 0x100}};
    for (const auto& step : steps) {
        // applyDisplayMode takes no object, so it can only reach d through the shared table.
        applyDisplayMode(step.mode);
        EXPECT_EQ(d.styleWord(), step.word) << "display mode " << step.mode;
    }
}

}  // namespace
}  // namespace Rendering
