// The open markup's label on the OpenGL device (Mesa's software rasteriser,
// headless): its writing shows where the boxes put it, the boxes hide the
// scene under them, the leader line runs to the label, and everything
// else of the frame is left exactly as the scene drew it.
#include <gtest/gtest.h>

#include <vector>

#include "control/markup_label_overlay.h"
#include "control_fixture.h"

namespace Nimbrel::test {
namespace {

constexpr int kWidth = 800, kHeight = 600;

int luminance(unsigned c) {
    return int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
}

class MarkupLabelGlTest : public ControlTest {
protected:
    MarkupLabelGlTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    void SetUp() override {
        ASSERT_TRUE(site.ready()) << site.contextError();
        run("HIDEENABLEDISABLEBUTTON");
        // No border and no name label: only the scene and the markup.
        ASSERT_EQ(control->setDisplayFlags(3), korvala::platform::S_OK);
    }
    std::vector<unsigned> frame() {
        control->redraw().setState(1);
        control->redraw().request();
        return site.context()->presentedImage();
    }
    static unsigned at(const std::vector<unsigned>& image, int x, int y) {
        return image[std::size_t(y) * kWidth + std::size_t(x)] & 0xFFFFFF;
    }
    // Pixels of the box's interior (relative rows and columns) darker than `below`.
    static int darker(const std::vector<unsigned>& image, const MarkupLabelBox& box, int x0, int x1,
                      int y0, int y1, int below) {
        int n = 0;
        for (int y = box.top + y0; y < box.top + y1; ++y)
            for (int x = box.left + x0; x < box.left + x1; ++x)
                n += luminance(at(image, x, y)) < below;
        return n;
    }
};

TEST_F(MarkupLabelGlTest, TheLabelsWritingShowsInItsBoxesAndTheSceneElsewhere) {
    const std::vector<unsigned> scene = frame();
    // Lower left: centre (400, 300), s 600, so the label's corner is at
    // (400 - 0.6 * 600, 300 + 0.25 * 600) = (40, 450).
    const MarkupLabelContent content{5,
                                     -0.6,
                                     0.25,
                                     {"Ada\nAt Sunday, December 13, 2026 06:30:00", "MMMM"},
                                     {{"Bo\nAt Monday", "WWWW"}, {"Cy\nAt Tuesday", "HHHH"}}};
    const MarkupLabelLayout layout = layoutMarkupLabel(content, ScreenRect{0, 0, kWidth, kHeight});
    ASSERT_EQ(layout.markup, (MarkupLabelBox{40, 450, 340, 560}));
    ASSERT_EQ(layout.replies.size(), 2u);
    ASSERT_EQ(layout.replies[1], (MarkupLabelBox{258, 222, 778, 307}));
    control->showMarkupLabel(content);
    const std::vector<unsigned> shown = frame();

    // The header in grey above the text in black, both from the box's left
    // padding; the text is short, so the rest of its rows stay plain.
    const MarkupLabelBox& m = layout.markup;
    EXPECT_GT(darker(shown, m, 6, 290, 4, 32, 170), 40);
    EXPECT_GT(darker(shown, m, 6, 80, 34, 60, 80), 20);
    EXPECT_EQ(darker(shown, m, 120, 290, 34, 104, 170), 0);
    EXPECT_EQ(darker(shown, m, 1, 6, 4, 109, 170), 0);  // below the leader's end point
    // The box's fill covers the dark bottom of the background; its border is gold.
    const unsigned fill = at(shown, m.left + 250, m.top + 90);
    EXPECT_GT(int(fill >> 16 & 0xFF), 230) << std::hex << fill;
    EXPECT_GT(int(fill & 0xFF), 180) << std::hex << fill;
    EXPECT_LT(luminance(at(scene, m.left + 250, m.top + 90)), 150);
    const unsigned border = at(shown, m.left, m.top + 50);
    EXPECT_GT(int(border >> 16 & 0xFF), 240) << std::hex << border;
    EXPECT_LT(int(border & 0xFF), 80) << std::hex << border;

    // Each reply writes its own text in its own box.
    for (const MarkupLabelBox& r : layout.replies) {
        EXPECT_GT(darker(shown, r, 6, 80, 34, 60, 80), 20) << r.top;
        EXPECT_EQ(darker(shown, r, 150, 510, 34, 80, 170), 0) << r.top;
    }

    // The leader runs from (165, 126) to the label's corner: gold halfway.
    bool gold = false;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const unsigned c = at(shown, 102 + dx, 288 + dy);
            gold = gold || ((c >> 16 & 0xFF) > 230 && (c >> 8 & 0xFF) > 170 && (c & 0xFF) < 90);
        }
    }
    EXPECT_TRUE(gold);

    // Away from the boxes and the leader the frame is the scene's, pixel
    // for pixel, the model included.
    std::size_t changed = 0, compared = 0;
    for (int y = 320; y < kHeight; ++y) {
        for (int x = 350; x < kWidth; ++x) {
            changed += at(shown, x, y) != at(scene, x, y);
            ++compared;
        }
    }
    EXPECT_EQ(changed, 0u) << "of " << compared;
    EXPECT_NE(at(scene, 400, 330), at(scene, 790, 590));  // the model is in there

    // Closed, the label goes and the scene comes back whole.
    control->showMarkupLabel(std::nullopt);
    EXPECT_EQ(frame(), scene);
}

}  // namespace
}  // namespace Nimbrel::test
