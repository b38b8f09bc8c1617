// Text drawn into images: where the ink lands for each alignment and line
// break, what the background keeps, clipping, and which installed font
// stands in for a family the machine does not have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/raster/text.h"

namespace korvala::platform::raster {
namespace {

// Tests for drawing text: each case fills a blank image with one colour, draws white text into it
// through Font::draw, and reduces the result to an Ink box of the pixels that changed. That box
// and its count are then checked against the text box, against Font::measure, or against a second
// drawing. Every test builds its own fonts and images, so the tests share no state and need no
// order.
constexpr std::uint32_t kBackground = 0x00000000;

// Pixels are stored row by row (the band copy below indexes y * width + x). The size is multiplied
// as size_t so that a large w * h does not wrap in 32 bits.
Image blank(std::uint32_t w, std::uint32_t h, std::uint32_t fill = kBackground) {
    Image image;
    image.width = w;
    image.height = h;
    image.pixels.assign(std::size_t(w) * h, fill);
    return image;
}

// The smallest rectangle holding every pixel that differs from `fill`.
struct Ink {
    // The bounds start past any real pixel so that the first inked pixel sets all four through min
    // and max. On an image with no ink they stay as they are, which is why empty() tests count and
    // not the bounds.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    int count = 0;
    bool empty() const { return count == 0; }
};

// Visits every pixel once. Any pixel unequal to fill counts as ink, including pixels only partly
// covered by an antialiased edge.
Ink inkOf(const Image& image, std::uint32_t fill = kBackground) {
    Ink ink;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (image.at(x, y) == fill)
                continue;
            ++ink.count;
            ink.left = std::min(ink.left, int(x));
            ink.right = std::max(ink.right, int(x));
            ink.top = std::min(ink.top, int(y));
            ink.bottom = std::max(ink.bottom, int(y));
        }
    }
    return ink;
}

// Draws in 0xFFFFFF on a fresh 320x160 image, so that ink can be told apart from the untouched
// background.
Image drawn(const Font& font, const std::string& text, TextRect box, std::uint32_t format,
            std::uint32_t w = 320, std::uint32_t h = 160) {
    Image image = blank(w, h);
    font.draw(PixelView::of(image), text, box, format, 0xFFFFFF);
    return image;
}

Font verdana(int height = 14, int weight = FW_NORMAL, bool antialiased = true) {
    return Font(FontDescription{"Verdana", height, weight, antialiased});
}

// A glyph's side bearing may leave up to three empty columns before the ink. The top may sit up to
// half the ascent lower, where glyphs have no ink at the very top. All ink must stay within the
// first line and within the measured width.
TEST(Text, LeftAlignedTextStartsAtTheBoxCornerAndStaysInsideIt) {
    const Font font = verdana();
    const TextRect box{10, 20, 300, 120};
    const Ink ink = inkOf(drawn(font, "Hello World", box, DT_LEFT));
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.left, 13);
    EXPECT_GE(ink.top, 20);
    EXPECT_LE(ink.top, 20 + font.ascent() / 2);
    EXPECT_LT(ink.bottom, 20 + font.lineHeight());
    const TextExtent extent = font.measure("Hello World");
    EXPECT_LE(ink.right, 10 + extent.width);
    EXPECT_GT(ink.right - ink.left, extent.width / 2);
}

// Right and centred lines are the left-aligned line moved across whole pixels.
TEST(Text, AlignmentMovesTheLineWithinTheBox) {
    const Font font = verdana();
    const TextRect box{10, 20, 300, 120};
    const std::string text = "Value 12.5";
    const int width = font.measure(text).width;
    const Image left = drawn(font, text, box, DT_LEFT);
    struct Case {
        const char* name;
        std::uint32_t format;
        int shift;
    };
    for (const Case& c : {Case{"right", DT_RIGHT, 300 - width - 10},
                          Case{"centre", DT_CENTER, (290 - width) / 2}}) {
        SCOPED_TRACE(c.name);
        const Image moved = drawn(font, text, box, c.format);
        const Ink ink = inkOf(moved);
        ASSERT_FALSE(ink.empty());
        if (c.format == DT_RIGHT) {
            EXPECT_LE(ink.right, 299);
            // The box's right edge of 300 is exclusive, so the last ink may fall on 299, less at
            // most three columns of bearing.
            EXPECT_GE(ink.right, 299 - 3);
        }
        for (std::uint32_t y = 0; y < left.height; ++y) {
            for (std::uint32_t x = 0; x < left.width; ++x) {
                // The expected pixel is the left-aligned drawing's pixel at x - shift, or
                // background where that lies off the image. Exact equality means the glyphs are
                // moved by whole pixels and not resampled.
                const int from = int(x) - c.shift;
                const std::uint32_t expected =
                    from >= 0 && from < int(left.width) ? left.at(std::uint32_t(from), y) : 0;
                ASSERT_EQ(moved.at(x, y), expected) << "at " << x << ", " << y;
            }
        }
    }
}

// Ink of each line falls in its own band, one line height below the last.
TEST(Text, LinesBreakAtEachLineEnd) {
    const Font font = verdana();
    const int h = font.lineHeight();
    const TextRect box{5, 5, 300, 155};
    const std::string text = "Top\nMiddle\r\nBottom";
    EXPECT_EQ(font.measure(text).lines, 3);
    EXPECT_EQ(font.measure(text).height, 3 * h);
    const Image image = drawn(font, text, box, DT_LEFT);
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        Image band = blank(image.width, image.height);
        for (int y = 5 + line * h; y < 5 + (line + 1) * h; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x)
                band.pixels[std::size_t(y) * image.width + x] = image.at(x, std::uint32_t(y));
        }
        const Ink ink = inkOf(band);
        ASSERT_FALSE(ink.empty());
        EXPECT_LE(ink.left, 5 + 3);
    }
    // A third line break would put ink in a fourth band, so all ink must end above 5 + 3h.
    EXPECT_LT(inkOf(image).bottom, 5 + 3 * h);

    // One line when told so: the breaks vanish.
    const Image single = drawn(font, text, box, DT_SINGLELINE);
    EXPECT_LT(inkOf(single).bottom, 5 + h);
    // Both break forms, "\n" and "\r\n", add no width at all, so the single line measures exactly
    // like the words run together.
    EXPECT_EQ(font.measure(text, DT_SINGLELINE).lines, 1);
    EXPECT_EQ(font.measure(text, DT_SINGLELINE).width, font.measure("TopMiddleBottom").width);
}

TEST(Text, MissingFamiliesAreSubstitutedByInstalledFonts) {
    // The last family is made up on purpose. Every family must still resolve to a named font with
    // an existing file that draws ink.
    for (const char* family : {"Verdana", "Courier", "No Such Family 4711"}) {
        SCOPED_TRACE(family);
        const Font font(FontDescription{family, 13});
        EXPECT_FALSE(font.family().empty());
        EXPECT_TRUE(std::filesystem::exists(font.file())) << font.file();
        EXPECT_FALSE(inkOf(drawn(font, "Loading...", {0, 0, 320, 160}, DT_LEFT)).empty());
    }
    // The substitute keeps the family's kind: Courier's stand-in is monospaced.
    const Font courier(FontDescription{"Courier", 13});
    // Six narrow and six wide letters are equally wide only in a fixed-pitch font. Verdana's are
    // not, which the next check confirms.
    EXPECT_EQ(courier.measure("iiiiii").width, courier.measure("MMMMMM").width);
    const Font verdanaFont = verdana(13);
    EXPECT_LT(verdanaFont.measure("iiiiii").width, verdanaFont.measure("MMMMMM").width);
}

TEST(Text, StrokesBlendOverTheBackgroundWhichStaysUntouched) {
    const Font font = verdana(24);
    // The fill has alpha 0x80 and red, green and blue 0x20, 0x40 and 0x60. For a red of 144, the
    // coverage is a = (144 - 32) / 223, about 0.50, so green should be near 64 + 0.50 * 191 = 160
    // and alpha near 128 + 0.50 * 127 = 192.
    const std::uint32_t fill = 0x80204060;
    Image image = blank(200, 60, fill);
    font.draw(PixelView::of(image), "Wq", {0, 0, 200, 60}, DT_LEFT, 0xFFFFFF);
    int partial = 0, full = 0;
    for (std::uint32_t p : image.pixels) {
        if (p == fill)
            continue;
        const std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Every channel moved from the background towards white by the same coverage.
        const double a = (double(r) - 0x20) / (255 - 0x20);
        EXPECT_NEAR((double(g) - 0x40) / (255 - 0x40), a, 0.02);
        EXPECT_NEAR((double(b) - 0x60) / (255 - 0x60), a, 0.02);
        EXPECT_NEAR(double((p >> 24) & 0xFF), 0x80 + a * (255 - 0x80), 2.0);
        // Red reaches 255 only under full coverage, so these are the solid interiors of strokes.
        if (r == 255) {
            ++full;
        } else {
            ++partial;
        }
    }
    EXPECT_GT(full, 20);
    EXPECT_GT(partial, 10) << "antialiased strokes have soft edges";

    // Without antialiasing a pixel is either text or background.
    const Font hard = verdana(24, FW_NORMAL, false);
    Image mono = blank(200, 60);
    hard.draw(PixelView::of(mono), "Wq", {0, 0, 200, 60}, DT_LEFT, 0xFFFFFF);
    int ink = 0;
    for (std::uint32_t p : mono.pixels) {
        // Covered pixels become 0xFFFFFFFF, which is white with full alpha, even though the colour
        // passed to draw has no alpha byte.
        EXPECT_TRUE(p == 0 || p == 0xFFFFFFFF) << std::hex << p;
        ink += p != 0;
    }
    EXPECT_GT(ink, 20);
}

TEST(Text, HeavierWeightsDrawMoreInk) {
    const TextRect box{0, 0, 320, 160};
    const int normal = inkOf(drawn(verdana(18, FW_NORMAL), "Statistics", box, DT_LEFT)).count;
    const int bold = inkOf(drawn(verdana(18, FW_BOLD), "Statistics", box, DT_LEFT)).count;
    // Bold must add more than a tenth: for 1000 normal pixels, bold needs over 1100.
    EXPECT_GT(bold, normal + normal / 10);
}

TEST(Text, NothingIsDrawnOutsideTheBoxOrTheImage) {
    const Font font = verdana(20);
    // The right and bottom edges are exclusive, so ink may reach x 69 and y 24 at most.
    const TextRect box{40, 10, 70, 25};
    const Ink clipped = inkOf(drawn(font, "Clipped text\nsecond line", box, DT_LEFT));
    ASSERT_FALSE(clipped.empty());
    EXPECT_GE(clipped.left, 40);
    EXPECT_LE(clipped.right, 69);
    EXPECT_GE(clipped.top, 10);
    EXPECT_LE(clipped.bottom, 24);
    // DT_NOCLIP lets the text run past the box.
    const Ink free = inkOf(drawn(font, "Clipped text\nsecond line", box, DT_NOCLIP));
    EXPECT_GT(free.right, 69);
    EXPECT_GT(free.bottom, 24);
    // Boxes partly or wholly outside the image draw what falls inside.
    Image small = blank(16, 16);
    // The four boxes are: one partly off the top left, one reaching past the bottom right, one
    // wholly outside, and one whose right and bottom lie before its left and top. Each is drawn
    // both clipped and unclipped into the 16x16 image, and the partial boxes must leave some ink.
    for (TextRect outside : {TextRect{-30, -12, 40, 40}, TextRect{10, 10, 400, 400},
                             TextRect{-500, -500, -400, -400}, TextRect{20, 20, 10, 10}}) {
        font.draw(PixelView::of(small), "Wide text", outside, DT_RIGHT, 0xFFFFFF);
        font.draw(PixelView::of(small), "Wide text", outside, DT_NOCLIP, 0xFFFFFF);
    }
    EXPECT_FALSE(inkOf(small).empty());
}

// Legacy 8-bit text: a byte that is not UTF-8 is its Latin-1 character.
TEST(Text, BytesThatAreNotUtf8AreLatin1) {
    const Font font = verdana();
    // 0xE9 alone is taken as the Latin-1 letter, which UTF-8 spells C3 A9, so both strings must
    // measure the same.
    EXPECT_EQ(font.measure("\xE9t\xE9").width, font.measure("\xC3\xA9t\xC3\xA9").width);
    EXPECT_GT(font.measure("\xE9t\xE9").width, font.measure("t").width);
    // A cut-off sequence at the end neither reads past the text nor vanishes.
    EXPECT_GT(font.measure("a\xE2\x82").width, font.measure("a").width);
}

TEST(Text, UnusableHeightsAreRefused) {
    // A zero height, a negative height and an oversized height must each throw FontError rather
    // than yield a font.
    for (int h : {0, -12, 5000})
        EXPECT_THROW(Font(FontDescription{"Verdana", h}), FontError) << h;
}

}  // namespace
}  // namespace korvala::platform::raster
