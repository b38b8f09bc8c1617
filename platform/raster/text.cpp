// Text into images through fontconfig and FreeType.

#include "platform/raster/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace korvala::platform::raster {

namespace {

// Upper bound the constructor accepts for the requested cell height.
constexpr int kMaxCellHeight = 2048;

// Fontconfig's configuration is process-wide; one lookup at a time.
std::mutex& fontconfigMutex() {
    // A function-local static is constructed once, and that construction is thread-safe.
    static std::mutex m;
    return m;
}

// Result of one fontconfig lookup: the font file, the face index inside that file, the family
// actually chosen, and whether fontconfig asks for synthetic bolding.
struct Match {
    std::filesystem::path file;
    int index = 0;
    std::string family;
    bool embolden = false;
};

// Builds a query pattern, lets fontconfig apply its configuration and default substitutions, then
// reads file, family, index and embolden out of the best match. The lock is held for the whole
// lookup.
Match findFont(const FontDescription& d) {
    std::lock_guard lock(fontconfigMutex());
    if (!FcInit())
        throw FontError("fontconfig cannot be initialised");
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        throw FontError("out of memory");
    // An empty family becomes the generic name "sans-serif", which fontconfig's configuration
    // resolves. Error messages still quote d.family as given.
    const std::string family = d.family.empty() ? std::string("sans-serif") : d.family;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Weights are on the OpenType scale (400 normal, 700 bold). They are clamped to 1..1000 and
    // then converted to fontconfig's own scale.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(d.weight, 1, 1000)));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(d.cellHeight));
    FcPatternAddBool(pattern, FC_ANTIALIAS, d.antialiased ? FcTrue : FcFalse);
    // Both substitution steps must run before FcFontMatch, which expects a fully substituted
    // pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found)
        throw FontError("no font installed for \"" + d.family + "\"");
    // The strings read below point into `found`, so they are copied into Match before `found` is
    // destroyed.
    Match match;
    FcChar8* text = nullptr;
    if (FcPatternGetString(found, FC_FILE, 0, &text) == FcResultMatch && text)
        match.file = reinterpret_cast<const char*>(text);
    if (FcPatternGetString(found, FC_FAMILY, 0, &text) == FcResultMatch && text)
        match.family = reinterpret_cast<const char*>(text);
    // The index stays 0 when the match has none.
    FcPatternGetInteger(found, FC_INDEX, 0, &match.index);
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
        match.embolden = embolden == FcTrue;
    FcPatternDestroy(found);
    if (match.file.empty())
        throw FontError("no font file for \"" + d.family + "\"");
    return match;
}

// 26.6 fixed point to whole pixels.
int ceilPixels(FT_Pos v) {
    // Rounds up. For example 640 (10.0 px) gives 10, and 641 gives (641 + 63) >> 6 = 11.
    return int((v + 63) >> 6);
}

// A rendered glyph cached per code point. Coverage is one byte per pixel, whatever bitmap format
// FreeType produced.
struct Glyph {
    std::vector<std::uint8_t> coverage;  // rows x width, 0..255
    int width = 0;
    int rows = 0;
    int left = 0;  // from the pen to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top edge
    // Horizontal advance in 26.6 units. It is kept unrounded so that fractional advances add up
    // along a line.
    FT_Pos advance = 0;
};

// Next code point of UTF-8 text; a stray byte is its Latin-1 character.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    // Precondition: i < text.size(). Example: the bytes C3 A9 give (0x03 << 6) | 0x29 = U+00E9 and
    // advance i by 2. Leads C0 and C1, overlong forms, surrogates and values above 0x10FFFF fall
    // to the one-byte fallback at the end.
    const auto b0 = static_cast<unsigned char>(text[i]);
    auto continuation = [&](std::size_t k) {
        // Checks the bounds as well, so a sequence cut off at the end of the text falls back to
        // single bytes.
        return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t k) {
        return char32_t(static_cast<unsigned char>(text[i + k]) & 0x3F);
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(1)) {
        const char32_t c = (char32_t(b0 & 0x1F) << 6) | at(1);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && continuation(1) && continuation(2)) {
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        const char32_t c = (char32_t(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    ++i;
    return b0;
}

// The lines of a text as code points; control characters other than line
// breaks are dropped.
std::vector<std::u32string> splitLines(std::string_view text, bool singleLine) {
    // Starts with one empty line, so empty text still counts as one line of width 0. A trailing
    // break adds an empty line: "a\n" gives 2 lines.
    std::vector<std::u32string> lines(1);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        if (c == U'\r' || c == U'\n') {
            // In single-line mode, break characters are dropped without a space: "a\nb" becomes
            // "ab".
            if (singleLine)
                continue;
            // "\r\n" counts as one break. The raw byte can be tested because '\n' is ASCII.
            if (c == U'\r' && i < text.size() && text[i] == '\n')
                ++i;
            lines.emplace_back();
            continue;
        }
        // Tab and the other C0 controls, and DEL, are dropped. Code points 0x80..0x9F are kept.
        if (c < 0x20 || c == 0x7F)
            continue;
        lines.back().push_back(c);
    }
    return lines;
}

}  // namespace

// Each Font owns its own FT_Library and face, so no FreeType object is shared between Fonts.
// Ascent and descent are whole pixels. The glyph cache is filled lazily.
struct Font::Impl {
    FontDescription description;
    Match match;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int ascent = 0;
    int descent = 0;
    std::unordered_map<char32_t, Glyph> glyphs;

    ~Impl() {
        // The face is released before the library that created it.
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }

    // A load or render failure still caches a Glyph, one with no pixels, so the failure is not
    // retried and the character draws nothing. Returned references stay valid as the map grows,
    // because unordered_map never moves its nodes.
    const Glyph& glyph(char32_t c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end())
            return it->second;
        Glyph g;
        const FT_Int32 target =
            description.antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
        if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT | target) == 0) {
            FT_GlyphSlot slot = face->glyph;
            // Bolding is applied before the advance is read, so the advance includes the widening.
            if (match.embolden)
                FT_GlyphSlot_Embolden(slot);
            g.advance = slot->advance.x;
            const FT_Render_Mode mode =
                description.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
            if (FT_Render_Glyph(slot, mode) == 0) {
                const FT_Bitmap& b = slot->bitmap;
                g.width = int(b.width);
                g.rows = int(b.rows);
                g.left = slot->bitmap_left;
                g.top = slot->bitmap_top;
                g.coverage.resize(std::size_t(g.width) * std::size_t(g.rows));
                for (int y = 0; y < g.rows; ++y) {
                    // Pitch may be negative for bottom-up bitmaps; ptrdiff_t keeps the offset
                    // signed.
                    const unsigned char* row = b.buffer + std::ptrdiff_t(y) * b.pitch;
                    for (int x = 0; x < g.width; ++x) {
                        std::uint8_t v = 0;
                        if (b.pixel_mode == FT_PIXEL_MODE_MONO) {
                            // One bit per pixel, most significant bit first. For x = 10: byte 1,
                            // mask 0x80 >> 2 = 0x20.
                            v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                        } else if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
                            // Scales the grey levels to 0..255. For example, with 16 levels the
                            // value 15 gives 255. max(1, ...) avoids a division by zero. Other
                            // pixel modes leave coverage at 0.
                            v = std::uint8_t(b.num_grays == 256
                                                 ? row[x]
                                                 : row[x] * 255 / std::max(1, b.num_grays - 1));
                        }
                        g.coverage[std::size_t(y) * std::size_t(g.width) + std::size_t(x)] = v;
                    }
                }
            }
        }
        return glyphs.emplace(c, std::move(g)).first->second;
    }

    // Sums unrounded 26.6 advances, with no kerning. Callers round the total up with ceilPixels.
    FT_Pos lineWidth(const std::u32string& line) {
        FT_Pos w = 0;
        for (char32_t c : line)
            w += glyph(c).advance;
        return w;
    }
};

Font::Font(const FontDescription& description) : impl_(std::make_unique<Impl>()) {
    // The range is checked before any fontconfig or FreeType work.
    if (description.cellHeight < 1 || description.cellHeight > kMaxCellHeight)
        throw FontError("font height out of range: " + std::to_string(description.cellHeight));
    impl_->description = description;
    impl_->match = findFont(description);
    if (FT_Init_FreeType(&impl_->library) != 0)
        throw FontError("FreeType cannot be initialised");
    if (FT_New_Face(impl_->library, impl_->match.file.c_str(), impl_->match.index, &impl_->face) !=
        0) {
        // Cleared so that ~Impl does not pass an unopened face to FT_Done_Face. When the
        // constructor throws, impl_ is still destroyed, which frees the library.
        impl_->face = nullptr;
        throw FontError("cannot open font file " + impl_->match.file.string());
    }
    FT_Face face = impl_->face;
    // A width of 0 makes FreeType use the height for both dimensions.
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(description.cellHeight)) != 0) {
        // Bitmap-only faces: the nearest strike.
        if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0)
            throw FontError("font " + impl_->match.file.string() + " has no usable size");
    }
    // The ascender is 26.6 and is rounded up. The descender is negative below the baseline, hence
    // the negation.
    impl_->ascent = ceilPixels(face->size->metrics.ascender);
    impl_->descent = ceilPixels(-face->size->metrics.descender);
    // Faces reporting zero metrics get the whole cell above the baseline, so lineHeight is
    // cellHeight instead of 0.
    if (impl_->ascent + impl_->descent <= 0)
        impl_->ascent = description.cellHeight;
}

Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

const FontDescription& Font::description() const {
    return impl_->description;
}
const std::string& Font::family() const {
    return impl_->match.family;
}
const std::filesystem::path& Font::file() const {
    return impl_->match.file;
}
int Font::ascent() const {
    return impl_->ascent;
}
int Font::descent() const {
    return impl_->descent;
}
int Font::lineHeight() const {
    return impl_->ascent + impl_->descent;
}

TextExtent Font::measure(std::string_view text, std::uint32_t format) const {
    // Uses the same splitting and rounding as draw, so measured and drawn extents match. Height
    // comes from line count, not from glyph bitmaps reaching past ascent or descent.
    const auto lines = splitLines(text, (format & DT_SINGLELINE) != 0);
    TextExtent extent;
    extent.lines = int(lines.size());
    extent.height = extent.lines * lineHeight();
    for (const auto& line : lines)
        extent.width = std::max(extent.width, ceilPixels(impl_->lineWidth(line)));
    return extent;
}

TextExtent Font::draw(const PixelView& target, std::string_view text, const TextRect& box,
                      std::uint32_t format, std::uint32_t color) const {
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    const auto lines = splitLines(text, singleLine);
    TextExtent extent;
    extent.lines = int(lines.size());
    extent.height = extent.lines * lineHeight();

    // Clip rectangle: the target, and the box unless told otherwise.
    long long clipLeft = 0, clipTop = 0;
    // A null target gives an empty clip. Nothing is drawn, but the extent is still computed and
    // glyphs are still cached.
    long long clipRight = target.pixels ? target.width : 0;
    long long clipBottom = target.pixels ? target.height : 0;
    if (!(format & DT_NOCLIP)) {
        // Working in long long lets int box coordinates and unsigned target sizes be mixed without
        // overflow.
        clipLeft = std::max<long long>(clipLeft, box.left);
        clipTop = std::max<long long>(clipTop, box.top);
        clipRight = std::min<long long>(clipRight, box.right);
        clipBottom = std::min<long long>(clipBottom, box.bottom);
    }

    // Multi-line text always starts at box.top; DT_VCENTER and DT_BOTTOM apply only with
    // DT_SINGLELINE.
    long long top = box.top;
    if (singleLine && (format & DT_BOTTOM)) {
        top = (long long)box.bottom - lineHeight();
    } else if (singleLine && (format & DT_VCENTER)) {
        // Example: top 10, bottom 40, line height 14 gives 10 + (30 - 14) / 2 = 18.
        top = box.top + ((long long)box.bottom - box.top - lineHeight()) / 2;
    }

    // The top byte of color is ignored; text alpha comes from coverage alone.
    const std::uint32_t cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto& line = lines[n];
        const int width = ceilPixels(impl_->lineWidth(line));
        extent.width = std::max(extent.width, width);
        long long x0 = box.left;
        if (format & DT_RIGHT) {
            x0 = (long long)box.right - width;
        } else if (format & DT_CENTER) {
            // Example: left 0, right 100, width 31 gives x0 = 34.
            x0 = box.left + ((long long)box.right - box.left - width) / 2;
        }
        // Line n's top is n line heights below `top`; its baseline is ascent further down.
        const long long baseline = top + (long long)n * lineHeight() + ascent();
        FT_Pos pen = 0;
        for (char32_t c : line) {
            const Glyph& g = impl_->glyph(c);
            // The pen is rounded to the nearest pixel at each glyph, so fractions carry over.
            // Advances of 6.5 px (416) place glyphs at 0, 7 and 13.
            const long long gx = x0 + ((pen + 32) >> 6) + g.left;
            const long long gy = baseline - g.top;
            pen += g.advance;
            // The pen still advances when the clip is empty, so the loop keeps walking the line.
            if (clipLeft >= clipRight || clipTop >= clipBottom)
                continue;
            // Intersects the glyph bitmap with the clip; an empty intersection skips both loops.
            const long long xa = std::max(gx, clipLeft), xb = std::min(gx + g.width, clipRight);
            const long long ya = std::max(gy, clipTop), yb = std::min(gy + g.rows, clipBottom);
            for (long long y = ya; y < yb; ++y) {
                const std::uint8_t* src =
                    g.coverage.data() + std::size_t(y - gy) * std::size_t(g.width);
                // Stride is counted in words, not bytes.
                std::uint32_t* row = target.pixels + std::size_t(y) * target.stride;
                for (long long x = xa; x < xb; ++x) {
                    const std::uint32_t a = src[x - gx];
                    if (a == 0)
                        continue;
                    std::uint32_t& p = row[x];
                    const std::uint32_t inv = 255 - a;
                    auto mix = [&](std::uint32_t fg, int shift) {
                        const std::uint32_t bg = (p >> shift) & 0xFF;
                        // Adding 127 before dividing by 255 rounds to nearest. For example fg 255,
                        // bg 0, a 128 gives 32767 / 255 = 128.
                        return ((fg * a + bg * inv + 127) / 255) << shift;
                    };
                    // Over-compositing of alpha: an opaque background stays opaque, since 128 +
                    // (255 x 127 + 127) / 255 = 255.
                    const std::uint32_t alpha = a + (((p >> 24) & 0xFF) * inv + 127) / 255;
                    p = (alpha << 24) | mix(cr, 16) | mix(cg, 8) | mix(cb, 0);
                }
            }
        }
    }
    return extent;
}

}  // namespace korvala::platform::raster
