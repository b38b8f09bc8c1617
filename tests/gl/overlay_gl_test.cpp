// HUD elements and text annotations on the OpenGL device: real pixels read
// back from frames drawn by the renderer's overlay styles, with the engine's
// own HUD and text-annotation elements queued as the engine queues them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene.h"
#include "gl_fixture.h"
#include "platform/raster/text.h"
#include "rendering/overlay.h"
#include "rendering/renderer.h"

namespace korvala::test::gl {
namespace {

using Rendering::OverlayRect;

// Colours are held with a zero top byte; the clear and hudTexture add alpha where needed, and
// read-back pixels are compared with these values as they stand.
constexpr D3DCOLOR kBackground = 0x00336699;
constexpr D3DCOLOR kTop = 0x0000FF00;     // the HUD texture's last rows
constexpr D3DCOLOR kBottom = 0x00FF0000;  // its first rows

class OverlayGlTest : public ::testing::Test {
protected:
    // A device with a back buffer of the given size, in place of any before.
    void open(UINT width, UINT height) {
        // A test that opens several sizes in turn drops the previous attachment, elements and
        // device here before creating the next.
        close();
        useSoftwareRasteriser();
        std::string error;
        context_ = EglHeadlessContext::create(64, 64, &error);
        ASSERT_NE(context_, nullptr) << error;
        PresentParameters parameters{};
        parameters.Windowed = TRUE;
        parameters.BackBufferWidth = width;
        parameters.BackBufferHeight = height;
        ASSERT_EQ(GlDevice::create(*context_, parameters, device_), S_OK);
        width_ = width;
        height_ = height;
        // Screen vertices for the HUD quads: a pretransformed float4 position and two texture
        // coordinates at offset 16; the renderer finds this declaration through
        // resources_.hudDeclaration.
        const VertexElement elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
            {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
        ASSERT_EQ(device_->createVertexDeclaration(elements, declaration_), S_OK);
        resources_.hudDeclaration = declaration_.get();
        renderer_.attachDevice(device_.get(), &resources_);
        // The control's state when the engine draws: depth test on, clockwise
        // faces culled (the quads' triangles run counterclockwise on screen).
        device_->setRenderState(D3DRS_ZENABLE, TRUE);
        device_->setRenderState(D3DRS_LIGHTING, TRUE);
        device_->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    }

    // Elements and resources go before their device, the device before its host.
    void close() {
        // The renderer is detached first so it holds no pointer to what is released below, and the
        // id maps, which hold raw pointers into huds_ and texts_, are cleared before those vectors
        // free the elements.
        renderer_.attachDevice(nullptr, nullptr);
        resources_.hudElements.clear();
        resources_.textAnnotations.clear();
        huds_.clear();
        texts_.clear();
        declaration_.reset();
        device_.reset();
        context_.reset();
    }
    void TearDown() override { close(); }

    // An opaque texture whose first half of rows is kBottom and second kTop;
    // `transparentLeft` makes its left half fully transparent.
    std::shared_ptr<Texture> hudTexture(UINT w, UINT h, bool transparentLeft = false) {
        std::shared_ptr<Texture> texture;
        EXPECT_EQ(device_->createTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture),
                  S_OK);
        LockedRect locked{};
        EXPECT_EQ(texture->lockRect(0, locked, nullptr, 0), S_OK);
        // Rows are written through Pitch, which may exceed w × 4 bytes; with h = 32 rows 0–15 get
        // kBottom and 16–31 kTop, and with w = 64 and transparentLeft columns 0–31 get alpha 0.
        for (UINT y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                         std::ptrdiff_t(y) * locked.Pitch);
            for (UINT x = 0; x < w; ++x) {
                const std::uint32_t alpha = transparentLeft && x < w / 2 ? 0u : 0xFF000000u;
                row[x] = alpha | (y < h / 2 ? kBottom : kTop);
            }
        }
        texture->unlockRect(0);
        return texture;
    }

    // Matrix slots 0–4 carry width, height, x, y and the anchor, also stored in the anchor field.
    // huds_ owns the element, so the returned reference stays valid as the vector grows; reusing
    // an id replaces only the map entry.
    vrxkernel::HudElement& addHud(const std::string& id, long anchor, double w, double h, double x,
                                  double y, std::shared_ptr<Texture> texture) {
        auto element = std::make_unique<vrxkernel::HudElement>();
        element->matrix[0] = w;
        element->matrix[1] = h;
        element->matrix[2] = x;
        element->matrix[3] = y;
        element->matrix[4] = double(anchor);
        element->anchor = anchor;
        element->texture = std::move(texture);
        resources_.hudElements[id] = element.get();
        huds_.push_back(std::move(element));
        return *huds_.back();
    }

    // The position goes in matrix slots 12 and 13. With withResources false the element is
    // registered without the resources createTextAnnotationResources would make.
    vrxkernel::TextAnnotationElement& addText(const std::string& id, const std::string& text,
                                              double x, double y, int height, std::uint32_t format,
                                              bool withResources = true) {
        auto element = std::make_unique<vrxkernel::TextAnnotationElement>();
        element->matrix[12] = x;
        element->matrix[13] = y;
        element->text = text;
        element->font = Rendering::TextFont{"Verdana", height, 400, true};
        element->format = format;
        if (withResources) {
            EXPECT_EQ(Rendering::createTextAnnotationResources(*device_, x, y, element->resources),
                      S_OK);
        }
        resources_.textAnnotations[id] = element.get();
        texts_.push_back(std::move(element));
        return *texts_.back();
    }

    // One frame: the target cleared with its depth at the nearest value, so
    // that only drawing without depth test shows, then the overlays.
    void frame() {
        ASSERT_EQ(device_->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                 0xFF000000 | kBackground, 0.0f, 0),
                  S_OK);
        device_->beginScene();
        renderer_.queueOverlays();
        renderer_.renderAll();
        device_->endScene();
        std::shared_ptr<Surface> back;
        // The whole back buffer is read into pixels_ row by row, width_ pixels per row, the layout
        // at() indexes.
        ASSERT_EQ(device_->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back), S_OK);
        ASSERT_EQ(device_->readPixels(back.get(), Rect{0, 0, INT(width_), INT(height_)}, pixels_),
                  S_OK);
    }

    // On a failure the frame and the expected one go to the temporary folder.
    void keepImages(const std::string& name, const std::vector<D3DCOLOR>& expected) const {
        // Images go to TMPDIR when set and non-empty, else /tmp, as overlay_NAME_actual.png and
        // overlay_NAME_expected.png, with the top byte forced to 0xFF; each file written is
        // reported through ADD_FAILURE.
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path folder = tmp && *tmp ? tmp : "/tmp";
        for (const auto& [suffix, pixels] :
             {std::pair{"actual", &pixels_}, std::pair{"expected", &expected}}) {
            raster::Image image;
            image.width = width_;
            image.height = height_;
            for (D3DCOLOR p : *pixels)
                image.pixels.push_back(p | 0xFF000000u);
            const auto file = folder / ("overlay_" + name + "_" + suffix + ".png");
            if (raster::writePng(file, image))
                ADD_FAILURE() << "written " << file;
        }
    }

    D3DCOLOR at(int x, int y) const { return pixels_[std::size_t(y) * width_ + std::size_t(x)]; }

    // Every pixel of the frame is the background outside `rect` and not the
    // background inside it.
    void expectCovers(const OverlayRect& rect) {
        // Right and bottom edges are exclusive: {960, 736, 1024, 768} covers 64 × 32 pixels. Every
        // wrong pixel is counted, but only the first five are reported.
        int wrong = 0;
        for (UINT y = 0; y < height_; ++y) {
            for (UINT x = 0; x < width_; ++x) {
                const bool inside =
                    x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                if (inside == (at(int(x), int(y)) == kBackground) && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << " is 0x" << std::hex
                                  << at(int(x), int(y)) << (inside ? " inside" : " outside");
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<EglHeadlessContext> context_;
    std::unique_ptr<GlDevice> device_;
    std::shared_ptr<VertexDeclaration> declaration_;
    Rendering::DeviceResources resources_;
    Rendering::Direct3dRenderer renderer_;
    std::vector<std::unique_ptr<vrxkernel::HudElement>> huds_;
    std::vector<std::unique_ptr<vrxkernel::TextAnnotationElement>> texts_;
    std::vector<D3DCOLOR> pixels_;
    UINT width_ = 0, height_ = 0;
};

struct SizeCase {
    UINT width, height;
    bool shown;
};

TEST_F(OverlayGlTest, SmallBackBuffersShowNoHudElement) {
    // A side of 300 hides every HUD element, even with the other side at 600; at 301 × 301 they
    // show.
    for (const SizeCase& c : {SizeCase{300, 600, false}, SizeCase{600, 300, false},
                              SizeCase{300, 300, false}, SizeCase{301, 301, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        open(c.width, c.height);
        addHud("a", 0, 32, 32, 10, 10, hudTexture(32, 32));
        addHud("b", 3, 40, 20, 0, 0, hudTexture(40, 20));
        frame();
        if (c.shown) {
            // Element "a" spans rows 10–41, so row 12 shows the texture's last rows (kTop) and row
            // 40 its first (kBottom); "b", anchored bottom-right, ends in the frame's last pixel
            // with its top-left at (width − 40, height − 20).
            EXPECT_EQ(at(20, 12), kTop);
            EXPECT_EQ(at(20, 40), kBottom);
            EXPECT_EQ(at(int(c.width) - 1, int(c.height) - 1), kBottom);
            EXPECT_EQ(at(int(c.width) - 40, int(c.height) - 20), kTop);
        } else {
            EXPECT_TRUE(std::all_of(pixels_.begin(), pixels_.end(),
                                    [](D3DCOLOR p) { return p == kBackground; }));
        }
    }
}

// Overlay textures are stored bottom row first: the first rows show at the
// bottom edge.
TEST_F(OverlayGlTest, BottomRightElementCoversTheCornerExactly) {
    open(1024, 768);
    addHud("corner", 3, 64, 32, 123, 456, hudTexture(64, 32));
    frame();
    // The offsets 123 and 456 do not move a bottom-right element: 1024 − 64 = 960 and 768 − 32 =
    // 736. Rows 736–751 are the texture's rows 16–31 (kTop), rows 752–767 its rows 0–15.
    expectCovers({960, 736, 1024, 768});
    EXPECT_EQ(at(960, 736), kTop);
    EXPECT_EQ(at(1023, 751), kTop);
    EXPECT_EQ(at(960, 752), kBottom);
    EXPECT_EQ(at(1023, 767), kBottom);
}

struct AnchorCase {
    const char* name;
    long anchor;
    double w, h, x, y;
    OverlayRect covered;
};

TEST_F(OverlayGlTest, EveryAnchorDrawsWhereItsRectangleLies) {
    open(1024, 768);
    // The rectangles follow these rules: top-right puts the left edge at width + x (1024 − 130 =
    // 894); bottom-left ignores x and y (768 − 50 = 718); centre starts at (1024 − 100) / 2 = 462,
    // (768 − 50) / 2 = 359 and adds the offsets (400, 400); the partly outside case is clipped to
    // columns 0–40 and rows 740–768.
    const AnchorCase cases[] = {
        {"top-left", 0, 100, 50, 30, 40, {30, 40, 130, 90}},
        {"top-right", 1, 100, 50, -130, 40, {894, 40, 994, 90}},
        {"bottom-left", 2, 100, 50, 30, 40, {0, 718, 100, 768}},
        {"centre", 4, 100, 50, 0, 0, {462, 359, 562, 409}},
        {"centre, moved", 4, 100, 50, -62, 41, {400, 400, 500, 450}},
        {"partly outside the window", 0, 100, 50, -60, 740, {0, 740, 40, 768}},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's element leaves both the owner and the map, so each frame holds one
        // element.
        huds_.clear();
        resources_.hudElements.clear();
        addHud("e", c.anchor, c.w, c.h, c.x, c.y, hudTexture(UINT(c.w), UINT(c.h)));
        frame();
        expectCovers(c.covered);
    }
    // An anchor outside 0-4 draws nothing.
    huds_.clear();
    resources_.hudElements.clear();
    addHud("e", 5, 100, 50, 30, 40, hudTexture(100, 50));
    frame();
    expectCovers({0, 0, 0, 0});
}

TEST_F(OverlayGlTest, TransparentTexelsLeaveTheFrameAsItWas) {
    open(640, 480);
    // The 64-wide element at x = 100 has its left half transparent, so only columns 132–163 of
    // rows 100–131 change.
    addHud("half", 0, 64, 32, 100, 100, hudTexture(64, 32, true));
    frame();
    expectCovers({132, 100, 164, 132});
}

// The frame expected from an annotation: its text drawn white on black by
// the raster layer, each pixel blended over the background by its mean.
std::vector<D3DCOLOR> expectedFrame(UINT width, UINT height, const std::string& text, int x, int y,
                                    int cellHeight, std::uint32_t format) {
    raster::Image gdi;
    gdi.width = Rendering::kTextAnnotationWidth;
    gdi.height = Rendering::kTextAnnotationHeight;
    gdi.pixels.assign(std::size_t(gdi.width) * gdi.height, 0);
    const raster::Font font(raster::FontDescription{"Verdana", cellHeight});
    font.draw(raster::PixelView::of(gdi), text, {0, 0, int(gdi.width), int(gdi.height)}, format,
              0xFFFFFF);
    std::vector<D3DCOLOR> frame(std::size_t(width) * height, kBackground);
    for (UINT r = 0; r < gdi.height; ++r) {
        for (UINT c = 0; c < gdi.width; ++c) {
            const std::uint32_t p = gdi.at(c, r);
            // Alpha is the mean of the three channels and the colour the grey itself: a grey of
            // 128 over a background channel of 51 gives (51 × 127 + 128 × 128 + 127) / 255 = 90.
            // Pixels outside the frame are skipped.
            const std::uint32_t a = ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) / 3;
            const int fx = x + int(c), fy = y + int(r);
            if (fx < 0 || fy < 0 || fx >= int(width) || fy >= int(height))
                continue;
            // The texel's colour is the drawn grey itself, blended by its alpha.
            auto mix = [&](int shift) {
                const std::uint32_t bg = (kBackground >> shift) & 0xFF;
                const std::uint32_t fg = (p >> shift) & 0xFF;
                return ((bg * (255 - a) + fg * a + 127) / 255) << shift;
            };
            frame[std::size_t(fy) * width + std::size_t(fx)] = mix(16) | mix(8) | mix(0);
        }
    }
    return frame;
}

struct TextCase {
    const char* name;
    std::string text;
    int x, y, height;
    std::uint32_t format;
};

TEST_F(OverlayGlTest, TextAnnotationShowsWhiteTextOverTheFrameAtItsPosition) {
    open(640, 480);
    const TextCase cases[] = {
        {"annotation", "Hello, annotation", 40, 60, 14, 0},
        {"value label, right-aligned", "12.5 mm\n3 parts", 90, 200, 12, 2},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        texts_.clear();
        resources_.textAnnotations.clear();
        addText("t", c.text, c.x, c.y, c.height, c.format);
        frame();
        const auto expected = expectedFrame(640, 480, c.text, c.x, c.y, c.height, c.format);
        // left starts far right and right at −1, so the first inked pixel sets both; near allows 3
        // per channel against the expected frame, and white counts pixels within 8 of pure white.
        int ink = 0, white = 0, wrong = 0, left = 1 << 30, right = -1;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const D3DCOLOR got = at(x, y), want = expected[std::size_t(y) * 640 + x];
                if (!near(got, want, 3) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": "
                                  << near(got, want, 3).message();
                if (got != kBackground) {
                    ++ink;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
                white += near(got, 0xFFFFFF, 8) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
        if (wrong != 0)
            keepImages(c.format == 2 ? "label" : "annotation", expected);
        EXPECT_GT(ink, 50);
        EXPECT_GT(white, 10) << "the strokes' cores are white";
        // For the right-aligned label the rightmost ink must lie within 4 pixels left of c.x +
        // 511; otherwise the leftmost ink lies within 4 pixels right of c.x.
        if (c.format == 2) {
            EXPECT_LE(right, c.x + 511);
            EXPECT_GE(right, c.x + 511 - 4);
        } else {
            EXPECT_GE(left, c.x);
            EXPECT_LE(left, c.x + 4);
        }
    }
}

TEST_F(OverlayGlTest, AnnotationWithoutResourcesCostsOnlyItself) {
    open(640, 480);
    // The element without resources is registered beside a working one; the frame must match the
    // one expected from "Shown" alone, so it neither draws nor stops the other.
    addText("a-broken", "Not shown", 300, 300, 14, 0, false);
    addText("b-good", "Shown", 20, 20, 14, 0);
    frame();
    const auto expected = expectedFrame(640, 480, "Shown", 20, 20, 14, 0);
    int wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        wrong += near(pixels_[i], expected[i], 3) ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace korvala::test::gl
