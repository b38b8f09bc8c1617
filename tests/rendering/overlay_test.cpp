// HUD placement and the text-annotation pass on the recording device: where
// each anchor puts an element, which elements are skipped, and what the
// pass leaves in an annotation's two textures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "fake_drawable.h"
#include "platform/gfx/recording_device.h"
#include "rendering/overlay.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {
namespace {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

// One HUD case: a size of w by h, the offsets x and y, the anchor, and the rectangle expected in a
// 1024 x 768 back buffer.
struct AnchorCase {
    const char* name;
    long anchor;
    double w, h, x, y;
    OverlayRect expected;
};

TEST(HudRectangle, EachAnchorPlacesTheElementInTheBackBuffer) {
    // Top-right: left = 1024 + (-74) = 950 and right = 950 + 64 = 1014. Centre: left = (1024 - 64)
    // / 2 = 480 and top = (768 - 32) / 2 = 368. With 63 x 31 the corner would be 480.5, 368.5 and
    // is rounded down to 480, 368, so the far edge becomes 543, 399.
    const AnchorCase cases[] = {
        {"top-left", 0, 64, 32, 10, 20, {10, 20, 74, 52}},
        {"top-right counts x from the right edge", 1, 64, 32, -74, 20, {950, 20, 1014, 52}},
        {"bottom-left ignores x and y", 2, 64, 32, 500, 500, {0, 736, 64, 768}},
        {"bottom-right ignores x and y", 3, 64, 32, 500, 500, {960, 736, 1024, 768}},
        {"centre", 4, 64, 32, 0, 0, {480, 368, 544, 400}},
        {"centre moved by x and y", 4, 64, 32, -30, 12, {450, 380, 514, 412}},
        {"centre of an odd size rounds its corner down", 4, 63, 31, 0, 0, {480, 368, 543, 399}},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The placement is laid out as 16 values: width, height, x, y and the anchor first, then
        // the rest of an identity-like block; the anchor is also passed as its own argument.
        const double placement[16] = {c.w, c.h, c.x, c.y, double(c.anchor), 0, 0, 0, 0, 0, 1, 0,
                                      0,   0,   0,   1};
        OverlayRect rect;
        ASSERT_TRUE(hudRectangle(c.anchor, placement, 1024, 768, rect));
        EXPECT_EQ(rect, c.expected);
    }
}

TEST(HudRectangle, UnknownAnchorsAndBrokenPlacementsAreRefused) {
    const double good[4] = {64, 32, 0, 0};
    OverlayRect rect;
    // Anchors outside 0 to 4 are refused.
    for (long anchor : {-1L, 5L, 1000L})
        EXPECT_FALSE(hudRectangle(anchor, good, 1024, 768, rect)) << anchor;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row puts one NaN or infinity in a different slot, and every row must be refused.
    const double bad[][4] = {{nan, 32, 0, 0}, {64, inf, 0, 0}, {64, 32, -inf, 0}, {64, 32, 0, nan}};
    for (const auto& p : bad)
        EXPECT_FALSE(hudRectangle(0, p, 1024, 768, rect));
    // A null placement is refused as well; the test does not look at rect after any refusal.
    EXPECT_FALSE(hudRectangle(0, nullptr, 1024, 768, rect));
}

// Quads put v = 1 at the top: overlay textures are stored bottom row first.
TEST(OverlayQuad, TwoTrianglesWithTheTopEdgeAtVOne) {
    OverlayVertex v[6];
    overlayQuad({10, 20, 74, 52}, -1.0f, v);
    // Each row is x, y, z, rhw, u, v. The triangles are (10,20), (10,52), (74,52) and (74,52),
    // (74,20), (10,20); the given z goes into every vertex and rhw is 1.
    const float expected[6][6] = {{10, 20, -1, 1, 0, 1}, {10, 52, -1, 1, 0, 0},
                                  {74, 52, -1, 1, 1, 0}, {74, 52, -1, 1, 1, 0},
                                  {74, 20, -1, 1, 1, 1}, {10, 20, -1, 1, 0, 1}};
    for (int i = 0; i < 6; ++i) {
        const float got[6] = {v[i].x, v[i].y, v[i].z, v[i].rhw, v[i].u, v[i].v};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(got[k], expected[i][k]) << "vertex " << i << " field " << k;
    }
}

TEST(OverlayCopy, RowsTurnUpsideDownAndAlphaIsTheMeanOfTheColour) {
    // Three rows of two pixels, with padding at the end of each row.
    std::uint32_t source[3][3] = {{0x00FFFFFF, 0x00102030, 0xDEAD},
                                  {0x00030303, 0x00000000, 0xDEAD},
                                  {0x00FF0000, 0x00010203, 0xDEAD}};
    std::uint32_t destination[3][4] = {};
    // The source pitch is 12 bytes (two pixels and one padding word) and the destination pitch is
    // 16 bytes, so rows must be stepped by pitch, not by width.
    const LockedRect s{12, source};
    const LockedRect d{16, destination};
    // Copies 2 pixels across 3 rows: source row 2 lands in destination row 0, and source row 0 in
    // destination row 2.
    copyUpsideDownWithLuminanceAlpha(s, d, 2, 3);
    EXPECT_EQ(destination[0][0], 0x55FF0000u);  // (0 + 0 + 255) / 3 = 85
    // For 0x010203 the alpha is (1 + 2 + 3) / 3 = 2.
    EXPECT_EQ(destination[0][1], 0x02010203u);
    EXPECT_EQ(destination[1][0], 0x03030303u);
    EXPECT_EQ(destination[1][1], 0x00000000u);
    EXPECT_EQ(destination[2][0], 0xFFFFFFFFu);
    // For 0x102030 the alpha is (0x10 + 0x20 + 0x30) / 3 = 96 / 3 = 32 = 0x20.
    EXPECT_EQ(destination[2][1], 0x20102030u);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(destination[r][2], 0u) << "nothing written past the width";
}

class OverlayPassTest : public ::testing::Test {
protected:
    // The device's 1024 x 768 back buffer is the screen that HUD rectangles are placed in.
    OverlayPassTest() : device(1024, 768) {
        renderer.attachDevice(&device, &resources);
        // A pre-transformed position of four floats followed by one pair of texture coordinates,
        // 24 bytes per vertex, matching the six floats of OverlayVertex.
        const VertexElement elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
            {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
        device.createVertexDeclaration(elements, declaration);
        // The renderer's resources only hold the raw pointer; the fixture's shared_ptr keeps the
        // declaration alive.
        resources.hudDeclaration = declaration.get();
        device.createTexture(64, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture);
    }

    RecordingDevice device;
    DeviceResources resources;
    Renderer renderer;
    std::shared_ptr<VertexDeclaration> declaration;
    std::shared_ptr<Texture> texture;
};

// A HUD element as the engine makes it, with each answer optional.
struct FakeHud : fakes::FakeDrawable {
    // FakeHud adds only the screen anchor, and an unset anchor answers not provided like the other
    // fields.
    std::optional<long> anchor;
    Status getScreenAnchor(long& a) override {
        if (!anchor)
            return kNotProvided;
        a = *anchor;
        return kDone;
    }
};

TEST_F(OverlayPassTest, HudElementsWithoutTextureAnchorOrPlacementAreSkipped) {
    auto complete = [&] {
        FakeHud e;
        // As a placement this is 64 x 32 at offsets 0, 0 with 3 in the anchor slot; anchor 3 puts
        // the element in the bottom-right corner, from (960, 736) to (1024, 768).
        e.world = std::vector<double>{64, 32, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        e.anchor = 3;
        e.textures = {texture.get()};
        return e;
    };
    FakeHud whole = complete();
    FakeHud noTexture = complete();
    noTexture.textures.clear();
    FakeHud noAnchor = complete();
    noAnchor.anchor.reset();
    FakeHud noPlacement = complete();
    noPlacement.world.reset();
    FakeHud strangeAnchor = complete();
    strangeAnchor.anchor = 9;
    // The one complete element sits among four broken ones, so a single draw shows that each
    // broken element was skipped without stopping the rest of the queue.
    renderer.styleAt(1).queue = {&noTexture, &noAnchor, &whole, &noPlacement, &strangeAnchor};
    renderer.renderAll();
    const auto draws = device.callsNamed("drawPrimitiveUP");
    ASSERT_EQ(draws.size(), 1u);
    OverlayVertex v[6];
    // The draw's user-pointer data must hold exactly six OverlayVertex records.
    ASSERT_EQ(draws[0].data.size(), sizeof v);
    std::memcpy(v, draws[0].data.data(), sizeof v);
    EXPECT_EQ(v[0].x, 960.0f);
    EXPECT_EQ(v[0].y, 736.0f);
    // v[2] is the far corner of the first triangle.
    EXPECT_EQ(v[2].x, 1024.0f);
    EXPECT_EQ(v[2].y, 768.0f);
    EXPECT_EQ(v[0].z, -1.0f);
    // Depth and blending are back as the 3D styles expect them.
    EXPECT_EQ(device.renderState(D3DRS_ZENABLE), DWORD(TRUE));
    EXPECT_EQ(device.renderState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    EXPECT_EQ(device.renderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
}

// A text annotation with its resources given by the test.
struct FakeText : fakes::FakeDrawable {
    std::string text;
    TextFont font{"Verdana", 14, 400, true};
    std::uint32_t format = 0;
    std::vector<Resource*> objects;
    // FakeText answers kDone for every query, even with empty text or an empty resource list.
    Status getText(std::string& t) override {
        t = text;
        return kDone;
    }
    Status getFont(const TextFont*& f) override {
        f = &font;
        return kDone;
    }
    Status getTextFormat(std::uint32_t& f) override {
        f = format;
        return kDone;
    }
    // Hands out a span over objects, so a test changes the answer by editing that vector.
    Status getDeviceResources(std::span<Resource* const>& r) override {
        r = objects;
        return kDone;
    }
};

TEST_F(OverlayPassTest, TextAnnotationWithoutItsFourResourcesIsARangeError) {
    std::vector<std::shared_ptr<Resource>> owned;
    // The annotation's corner is (10, 20); the four resources are used below as the drawn-text
    // texture, the shown texture, the quad's vertex buffer and its declaration.
    ASSERT_EQ(createTextAnnotationResources(device, 10, 20, owned), S_OK);
    ASSERT_EQ(owned.size(), 4u);
    TextAnnotationPass pass(renderer);
    FakeText annotation;
    annotation.text = "Label";
    // Zero, one, two and three resources must each throw out_of_range.
    for (std::size_t n = 0; n < 4; ++n) {
        annotation.objects.clear();
        for (std::size_t i = 0; i < n; ++i)
            annotation.objects.push_back(owned[i].get());
        EXPECT_THROW(pass.draw(annotation), std::out_of_range) << n << " resources";
    }
    fakes::FakeDrawable plain;  // answers no resources at all
    EXPECT_THROW(pass.draw(plain), std::out_of_range);
    // Resources in the wrong order are refused before anything is written.
    annotation.objects = {owned[2].get(), owned[1].get(), owned[0].get(), owned[3].get()};
    EXPECT_THROW(pass.draw(annotation), std::invalid_argument);
    EXPECT_EQ(device.countOf("drawPrimitive"), 0u);
}

// Reads mip level 0 of a texture through a read-only lock into a tightly packed array of width x
// height 32-bit pixels, and unlocks it before returning.
std::vector<std::uint32_t> pixelsOf(Texture& texture) {
    LockedRect locked{};
    EXPECT_EQ(texture.lockRect(0, locked, nullptr, D3DLOCK_READONLY), S_OK);
    std::vector<std::uint32_t> pixels(kTextAnnotationWidth * kTextAnnotationHeight);
    for (UINT r = 0; r < kTextAnnotationHeight; ++r) {
        // The pitch can be wider than a row of pixels, so each row is copied from its own pitch
        // offset.
        std::memcpy(
            &pixels[r * kTextAnnotationWidth],
            static_cast<const std::uint8_t*>(locked.pBits) + std::ptrdiff_t(r) * locked.Pitch,
            kTextAnnotationWidth * 4);
    }
    texture.unlockRect(0);
    return pixels;
}

TEST_F(OverlayPassTest, TextIsDrawnAtTheTopAndCopiedUpsideDownWithLuminanceAlpha) {
    std::vector<std::shared_ptr<Resource>> owned;
    ASSERT_EQ(createTextAnnotationResources(device, 10, 20, owned), S_OK);
    FakeText annotation;
    // A long two-line text is drawn first, so any ink it leaves would be found below row 20 or
    // right of column 30.
    annotation.text = "Old text that is long\nand has two lines";
    for (const auto& r : owned)
        annotation.objects.push_back(r.get());
    TextAnnotationPass pass(renderer);
    pass.draw(annotation);
    // Every frame starts from a cleared surface: nothing of the old text stays.
    annotation.text = "Hi";
    pass.draw(annotation);

    // owned[0] holds the text as it was drawn and owned[1] the copy that is shown; the reference
    // casts throw std::bad_cast if either holds another type.
    auto& surface = dynamic_cast<Texture&>(*owned[0]);
    auto& drawing = dynamic_cast<Texture&>(*owned[1]);
    const auto text = pixelsOf(surface);
    const auto shown = pixelsOf(drawing);
    int ink = 0, lowest = -1, rightmost = -1;
    for (UINT r = 0; r < kTextAnnotationHeight; ++r) {
        for (UINT x = 0; x < kTextAnnotationWidth; ++x) {
            // Only the colour of the drawn text is compared; its alpha byte is masked off.
            const std::uint32_t p = text[r * kTextAnnotationWidth + x] & 0xFFFFFF;
            // Row r of the drawn text has to appear in row height - 1 - r of the shown texture.
            const std::uint32_t q =
                shown[(kTextAnnotationHeight - 1 - r) * kTextAnnotationWidth + x];
            ASSERT_EQ(q & 0xFFFFFF, p) << x << ", " << r;
            // For example, 0x303030 gives an alpha of (48 + 48 + 48) / 3 = 48.
            const std::uint32_t mean = ((p & 0xFF) + ((p >> 8) & 0xFF) + (p >> 16)) / 3;
            ASSERT_EQ(q >> 24, mean) << x << ", " << r;
            if (p != 0) {
                ++ink;
                lowest = std::max(lowest, int(r));
                rightmost = std::max(rightmost, int(x));
            }
        }
    }
    // A single short "Hi" leaves ink only near the top-left corner.
    EXPECT_GT(ink, 20);
    EXPECT_LT(lowest, 20) << "one short line at the top";
    EXPECT_LT(rightmost, 30);

    // The quad: 512 x 256 from the annotation's corner at depth 1.
    EXPECT_EQ(device.streamSource(0).buffer, owned[2]->id());
    EXPECT_EQ(device.streamSource(0).stride, 24u);
    EXPECT_EQ(device.vertexDeclaration(), owned[3]->id());
    OverlayVertex v[6];
    void* data = nullptr;
    auto& quad = dynamic_cast<VertexBuffer&>(*owned[2]);
    ASSERT_EQ(quad.lock(0, 0, &data, D3DLOCK_READONLY), S_OK);
    std::memcpy(v, data, sizeof v);
    quad.unlock();
    // The far corner (522, 276) lies 512 and 256 beyond the corner (10, 20), and its z is 1, where
    // HUD quads use -1.
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[0].y, 20.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    EXPECT_EQ(v[2].x, 522.0f);
    EXPECT_EQ(v[2].y, 276.0f);
    EXPECT_EQ(v[2].z, 1.0f);
    EXPECT_EQ(device.renderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(device.renderState(D3DRS_ZENABLE), DWORD(TRUE));
}

}  // namespace
}  // namespace Rendering
