/*
 * Checks the renderer's style table in three ways. styleIndex is compared against named words and
 * their expected slots. The renderer's styles are compared one by one against kStyles, a second
 * transcription that expectedStyles parses. Every slot that transcription does not list must hold
 * the default style. expectedStyles maps pass abbreviations through kPassNames to the strings
 * Pass::name() returns, and styleAt results are compared by address, so a slot must hold the very
 * object found in styles(), not an equal copy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "rendering/renderer.h"
#include "rendering/style_data.h"

namespace Rendering {
namespace {

// One styleIndex expectation; name is passed to SCOPED_TRACE so a failing row identifies itself in
// the output.
struct IndexCase {
    const char* name;
    std::uint32_t word;
    std::uint32_t slot;
};

// Words are bit sets: going by the row names, 0x40 marks hidden lines, 0x20000 inactive, 0x80 a
// section and 0x2000 a highlight, while the low bits pick a mode. Some modes keep only chosen
// bits: 0x40|0x1F00|0x4000 collapses to 0x40, picking drops material bits so 0x4|0x1F00 gives 0x4,
// and 0x80000|0x100 loses its high bit to give 0x100.
TEST(StyleIndexTest, MapsWordsToSlots) {
    const IndexCase cases[] = {
        {"hud keeps slot 1 whatever else is set", 0x1 | 0x40 | 0x2000 | 0x20000, 0x1},
        {"text annotation", 0x2 | 0x100, 0x2},
        {"hidden lines on an inactive buffer", 0x40 | 0x20000 | 0x100, 0x20040},
        {"hidden lines on an inactive box", 0x40 | 0x20000 | 0x5, 0x20045},
        {"picking an inactive buffer", 0x4 | 0x20000 | 0x100, 0x20004},
        {"inactive box", 0x5 | 0x20000, 0x20005},
        {"inactive box under a section", 0x5 | 0x80 | 0x20000, 0x20085},
        {"hidden lines collapse material bits", 0x40 | 0x1F00 | 0x4000, 0x40},
        {"hidden lines keep the mode", 0x40 | 0x4 | 0x100, 0x44},
        {"picking ignores material bits", 0x4 | 0x1F00, 0x4},
        {"point picking", 0x6 | 0x100, 0x6},
        {"marker points", 0x7 | 0x2000, 0x7},
        {"section picking", 0xA | 0x80, 0xA},
        {"section point picking", 0xC, 0xC},
        {"box", 0x5 | 0x100, 0x5},
        {"box under a section", 0x5 | 0x80, 0x85},
        {"highlighted box", 0x5 | 0x2000, 0x2005},
        {"highlighted box under a section", 0x5 | 0x80 | 0x2000, 0x2085},
        {"highlight preprocess", 0x8 | 0x300, 0x8},
        {"dynamic highlight", 0x9 | 0x2000, 0x9},
        {"section dynamic highlight", 0xB | 0x80, 0xB},
        {"geometry uses the whole word", 0x1300, 0x1300},
        {"inactive geometry keeps its bit", 0x12100, 0x12100},
        {"mode 3 uses the whole word", 0x103, 0x103},
        {"mode 13 uses the whole word", 0x10D, 0x10D},
        {"bits above 17 never index past the table", 0x80000 | 0x100, 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so every row is checked even after one of them fails.
        EXPECT_EQ(Renderer::styleIndex(c.word), c.slot);
    }
}

// The table as written in the design, kept in a form of its own so that
// the renderer's table is checked against a second transcription.
constexpr const char* kStyles = R"(
9200 9300 9B00 | y | DSPre Bump Edges DSPost
9000 9100 9900 | y | DSPre Bump DSPost
8200 8300 8B00 | y | Bump Edges
8000 8100 8900 | y | Bump
5200 5300 | y | DSPre Cube Edges DSPost
5000 5100 | y | DSPre Cube DSPost
4200 4300 | y | Cube Edges
4000 4100 | y | Cube
10100 | y | Sphere
10300 | y | Sphere Edges
10500 11500 | y | TSphere
10700 11700 | y | TSphere Edges
11100 | y | DSPre Sphere DSPost
11300 | y | DSPre Sphere Edges DSPost
85 | n | SVF Box SVS Box SVT Box SVP
5780 | y | SVDF DSPre Transp Edges SVDS Transp DSPost SVDP
5580 | y | SVDF DSPre Transp SVDS Transp DSPost SVDP
5380 | y | SVDF DSPre Opaque Edges SVDS Opaque DSPost SVDP
5180 | y | SVDF DSPre Opaque SVDS Opaque DSPost SVDP
4780 | y | SVF Transp SVS Transp SVT Transp Edges SVP
4580 | y | SVF Transp SVS Transp SVT Transp SVP
4380 | y | SVF Opaque SVS Opaque SVT Opaque Edges SVP
4180 | y | SVF Opaque SVS Opaque SVT Opaque SVP
9780 | y | SVDF DSPre Transp Edges SVDS Transp DSPost SVDP
9580 | y | SVDF DSPre Transp SVDS Transp DSPost SVDP
9380 9B80 | y | SVDF DSPre Opaque Edges SVDS Opaque DSPost SVDP
9180 9980 | y | SVDF DSPre Opaque SVDS Opaque DSPost SVDP
8780 | y | SVF Transp SVS Transp SVT Transp Edges SVP
8580 | y | SVF Transp SVS Transp SVT Transp SVP
8380 | y | SVF Opaque SVS Opaque SVT Opaque Edges SVP
8180 | y | SVF Opaque SVS Opaque SVT Opaque SVP
1F80 | y | SVDF DSPre TexTr Edges SVDS Transp DSPost SVDP
1D80 | y | SVDF DSPre TexTr SVDS Transp DSPost SVDP
1780 | y | SVDF DSPre Transp Edges SVDS Transp DSPost SVDP
1580 | y | SVDF DSPre Transp SVDS Transp DSPost SVDP
1B80 | y | SVDF DSPre TexOp Edges SVDS Opaque DSPost SVDP
1980 | y | SVDF DSPre TexOp SVDS Opaque DSPost SVDP
1380 | y | SVDF DSPre Opaque Edges SVDS Opaque DSPost SVDP
1180 | y | SVDF DSPre Opaque SVDS Opaque DSPost SVDP
B80 | y | SVF Opaque SVS Opaque SVT TexOp Edges SVP
980 | y | SVF Opaque SVS Opaque SVT TexOp SVP
380 | y | SVF Opaque SVS Opaque SVT Opaque Edges SVP
180 | y | SVF Opaque SVS Opaque SVT Opaque SVP
F80 | y | SVF Transp SVS Transp SVT TexTr Edges SVP
D80 | y | SVF Transp SVS Transp SVT TexTr SVP
780 | y | SVF Transp SVS Transp SVT Transp Edges SVP
580 | y | SVF Transp SVS Transp SVT Transp SVP
S2000 2005 | y | HL
S2200 | y | HL Edges
S3000 | y | DSPre HL DSPost
S3200 | y | DSPre HL Edges DSPost
S2080 2085 | y | SVF HL SVS HL SVT HL SVP
S2280 | y | SVF HL SVS HL SVT HL Edges SVP
S3080 | y | SVDF DSPre HL SVDS HL DSPost SVDP
S3280 | y | SVDF DSPre HL Edges SVDS HL DSPost SVDP
100 | y | Opaque
5 | n | Box
900 | y | TexOp
300 | y | Opaque Edges
B00 | y | TexOp Edges
1100 | y | DSPre Opaque DSPost
1300 | y | DSPre Opaque DSPost Edges
1900 | y | DSPre TexOp DSPost
1B00 | y | DSPre TexOp DSPost Edges
40 | y | HLRPre HLRPost Edges
4600 4700 | y | TCube Edges
4400 4500 | y | TCube
5600 5700 | y | DSPre TCube Edges DSPost
5400 5500 | y | DSPre TCube DSPost
500 | y | Transp
1500 | y | DSPre Transp DSPost
700 | y | Transp Edges
1700 | y | DSPre Transp DSPost
D00 | y | TexTr
1D00 | y | DSPre TexTr DSPost
F00 | y | TexTr Edges
1F00 | y | DSPre TexTr DSPost
1 | n | Hud
2 | n | Text
4 | y | CB
A | y | SVFC CB SVP
6 | n | PCB
C | n | SVFC PCB SVP
8 | n | DHPre
9 | n | DH
B | n | SVFC DH SVP
7 | n | Point
)";

// Keys are the abbreviations used in kStyles; a word missing here makes expectedStyles throw
// std::out_of_range from at(), failing whichever test called it.
const std::map<std::string, std::string> kPassNames = {
    {"DSPre", "FixedPipelineDoubleSidedPrePass"},
    {"DSPost", "FixedPipelineDoubleSidedPostPass"},
    {"Bump", "BumpMapPass"},
    {"Edges", "FixedPipelineEdgesPass"},
    {"Cube", "CubeMapPass"},
    {"TCube", "TransparentCubeMapPass"},
    {"Sphere", "SphereMapPass"},
    {"TSphere", "TransparentSphereMapPass"},
    {"SVF", "SectionViewFirstPrePass"},
    {"SVS", "SectionViewSecondPrePass"},
    {"SVT", "SectionViewThirdPrePass"},
    {"SVP", "SectionViewPostPass"},
    {"SVDF", "SectionViewDSFirstPrePass"},
    {"SVDS", "SectionViewDSSecondPrePass"},
    {"SVDP", "SectionViewDSPostPass"},
    {"SVFC", "SectionViewFirstColorBufferPrePass"},
    {"Opaque", "FixedPipelineOpaquePass"},
    {"Transp", "FixedPipelineTransparentPass"},
    {"TexOp", "FixedPipelineTexturedOpaquePass"},
    {"TexTr", "FixedPipelineTexturedTransparentPass"},
    {"HL", "FixedPipelineHighlightedPass"},
    {"Box", "FixedPipelineBoxPass"},
    {"HLRPre", "HiddenLinesRemovedPrePass"},
    {"HLRPost", "HiddenLinesRemovedPostPass"},
    {"Hud", "HudElementPass"},
    {"Text", "TextAnnotationPass"},
    {"CB", "ColorBufferPass"},
    {"PCB", "PointColorBufferPass"},
    {"DHPre", "DynamicHighlightPreprocessPass"},
    {"DH", "DynamicHighlightPass"},
    {"Point", "FixedPipelinePointPass"},
};

// One kStyles line: every slot that must resolve to the style, whether its parts expand, and its
// pass names in the order Style::passes() must yield them.
struct ExpectedStyle {
    std::vector<std::uint32_t> slots;
    bool expand;
    std::vector<std::string> passes;
};

// Splits on runs of whitespace, so leading, trailing and repeated spaces give no empty words; " y
// " yields just {"y"}.
std::vector<std::string> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Parses kStyles in the order written, which the first table test takes as the renderer's creation
// order. Each line has three fields cut at its first two '|' characters: hexadecimal slots, y or n
// for expandParts, then pass abbreviations.
std::vector<ExpectedStyle> expectedStyles() {
    std::vector<ExpectedStyle> styles;
    std::istringstream lines(kStyles);
    for (std::string line; std::getline(lines, line);) {
        // The raw string opens with a newline, so the first line read is empty and must be
        // skipped.
        if (line.empty())
            continue;
        const auto bar1 = line.find('|');
        // Searching from bar1 + 1 finds the second bar rather than the first one again.
        const auto bar2 = line.find('|', bar1 + 1);
        ExpectedStyle style;
        for (const auto& slot : split(line.substr(0, bar1))) {
            // An S prefix stands for 32 slots, one per subset of the five bits. For S2000 they run
            // from 0x2000 up to 0x2000|0x100|0x400|0x800|0x4000|0x8000 = 0xEF00.
            if (slot[0] == 'S') {
                // The base plus any subset of 0x100, 0x400, 0x800, 0x4000, 0x8000.
                const std::uint32_t base = std::stoul(slot.substr(1), nullptr, 16);
                for (std::uint32_t a : {0u, 0x100u})
                    for (std::uint32_t b : {0u, 0x400u})
                        for (std::uint32_t c : {0u, 0x800u})
                            for (std::uint32_t d : {0u, 0x4000u})
                                for (std::uint32_t e : {0u, 0x8000u})
                                    style.slots.push_back(base | a | b | c | d | e);
            } else {
                // std::stoul with base 16 throws on a word that is not hexadecimal, so a typo in
                // kStyles fails the test instead of adding a wrong slot.
                style.slots.push_back(std::stoul(slot, nullptr, 16));
            }
        }
        // at(0) throws if the middle field is blank; any word other than y counts as false.
        style.expand = split(line.substr(bar1 + 1, bar2 - bar1 - 1)).at(0) == "y";
        for (const auto& pass : split(line.substr(bar2 + 1)))
            style.passes.push_back(kPassNames.at(pass));
        styles.push_back(style);
    }
    return styles;
}

// Collects pass names in the order passes() returns them, to compare with ExpectedStyle::passes.
std::vector<std::string> passNames(const Style& style) {
    std::vector<std::string> names;
    for (Pass* pass : style.passes())
        names.emplace_back(pass->name());
    return names;
}

// Each test gets its own Renderer, so no test sees another's state.
class StyleTableTest : public ::testing::Test {
protected:
    Renderer renderer;
};

TEST_F(StyleTableTest, EightySevenStylesInCreationOrderWithTheirSlotsAndPasses) {
    const auto expected = expectedStyles();
    // Both counts are asserted before the loop so indexing renderer.styles() cannot run past its
    // end.
    ASSERT_EQ(expected.size(), 87u);
    ASSERT_EQ(renderer.styles().size(), 87u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("style #" + std::to_string(i + 1));
        // The i-th created style must match the i-th line of kStyles, so reordering either side
        // breaks this test.
        const Style& style = *renderer.styles()[i];
        EXPECT_EQ(passNames(style), expected[i].passes);
        EXPECT_EQ(style.expandParts, expected[i].expand);
        for (std::uint32_t slot : expected[i].slots) {
            EXPECT_EQ(&renderer.styleAt(slot), &style) << std::hex << "slot 0x" << slot;
        }
    }
}

// Slots from S lines go into listed as well, so all 32 expansions of each are excluded from the
// default check.
TEST_F(StyleTableTest, EveryOtherSlotDrawsNothingButTheNullPass) {
    std::set<std::uint32_t> listed;
    for (const auto& style : expectedStyles())
        listed.insert(style.slots.begin(), style.slots.end());
    // The default style draws nothing but a single pass named NullPass.
    EXPECT_EQ(passNames(renderer.defaultStyle()), std::vector<std::string>{"NullPass"});
    std::size_t unlisted = 0;
    for (std::uint32_t slot = 0; slot < Renderer::kSlotCount; ++slot) {
        if (listed.count(slot))
            continue;
        ++unlisted;
        // ASSERT stops at the first wrong slot, giving one message instead of one per slot of the
        // whole table.
        ASSERT_EQ(&renderer.styleAt(slot), &renderer.defaultStyle())
            << std::hex << "slot 0x" << slot;
    }
    // Counts agree only if every listed slot is below kSlotCount; a listed slot at or past it
    // makes listed.size() larger than the number the loop skipped.
    EXPECT_EQ(unlisted, Renderer::kSlotCount - listed.size());
}

// Each word indexes a slot no kStyles line lists; 0x12100, for instance, keeps its whole value as
// slot 0x12100 per the index test, and no line names that slot.
TEST_F(StyleTableTest, UnregisteredWordsFallToTheDefaultStyle) {
    for (std::uint32_t word : {0x200u, 0x12100u, 0x20100u, 0x20000u | 0x1300u, 0x10000u | 0x2100u,
                               0x40u | 0x5u | 0x100u}) {
        EXPECT_EQ(&renderer.styleAt(Renderer::styleIndex(word)), &renderer.defaultStyle())
            << std::hex << "word 0x" << word;
    }
    // Highlighted boxes are drawn by the highlighted styles.
    EXPECT_EQ(passNames(renderer.styleAt(Renderer::styleIndex(0x5 | 0x2000))),
              std::vector<std::string>{"FixedPipelineHighlightedPass"});
    // Index 51 is the 52nd line of kStyles, the S2080 2085 line, and 0x5|0x80|0x2000 indexes slot
    // 0x2085.
    EXPECT_EQ(&renderer.styleAt(Renderer::styleIndex(0x5 | 0x80 | 0x2000)), renderer.styles()[51]);
}

}  // namespace
}  // namespace Rendering
