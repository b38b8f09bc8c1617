// Behaviour of the OpenGL device beyond single frames: presenting to the
// host, losing the host's context, reset, render targets and copies, locks
// of buffers, textures and surfaces, pixel reads, indices and the
// video-memory figure.

#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "platform/gfx/gl/gl_api.h"

namespace korvala::test::gl {
namespace {

TEST_F(GlDeviceTest, RunsOnAThreeXCompatibilityContextWithDepthZeroToOne) {
    // The device must be running on a compatibility profile, since the test's devices use
    // fixed-function calls such as lighting and matrix modes.
    EXPECT_NE(context_->renderer().find("Compatibility"), std::string::npos)
        << context_->renderer();
    EXPECT_TRUE(device_->hasClipControl()) << "Mesa's software rasteriser has ARB_clip_control";
    Caps caps{};
    ASSERT_EQ(device().getDeviceCaps(caps), S_OK);
    EXPECT_EQ(caps.MaxUserClipPlanes, 6u);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    EXPECT_GE(caps.MaxPointSize, 20.0f) << "the point picking buffer draws 20-pixel points";
}

// Rect right and bottom are exclusive: (39, 19) lies inside {8, 4, 40, 20}, while (40, 19) and (8,
// 3) lie outside it. The same rectangle is used as both source and destination.
TEST_F(GlDeviceTest, PresentGivesTheHostTheRectangleOfTheBackBuffer) {
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0);
    const Rect rect{8, 4, 40, 20};
    ASSERT_EQ(device().present(&rect, &rect), S_OK);
    ASSERT_EQ(context_->presentedRects().size(), 1u);
    EXPECT_EQ(context_->presentedRects()[0], rect);
    EXPECT_EQ(context_->presentedPixel(8, 4), 0x112233u);
    EXPECT_EQ(context_->presentedPixel(39, 19), 0x112233u);
    EXPECT_EQ(context_->presentedPixel(40, 19), 0u) << "outside the rectangle nothing arrives";
    EXPECT_EQ(context_->presentedPixel(8, 3), 0u);

    // Presenting while an off-screen target is bound still shows the back
    // buffer, and drawing continues into the off-screen target afterwards.
    std::shared_ptr<Surface> target;
    // The target is cleared green while bound. The present that follows must still show the
    // earlier 0x112233 back buffer, and the red clear afterwards must land in the target.
    ASSERT_EQ(device().createRenderTarget(kSize, kSize, D3DFMT_X8R8G8B8, 0, 0, TRUE, target), S_OK);
    ASSERT_EQ(device().setRenderTarget(0, target.get()), S_OK);
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(device().present(nullptr, nullptr), S_OK);
    EXPECT_EQ(context_->presentedPixel(0, 0), 0x112233u);
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    D3DCOLOR rgb = 0;
    device().readPixel(target.get(), 1, 1, rgb);
    EXPECT_EQ(rgb, 0xFF0000u);
}

TEST_F(GlDeviceTest, TwoHeadlessContextsLiveSideBySide) {
    // Two controls, each with its own context: closing one leaves the other
    // drawing.
    auto second = EglHeadlessContext::create(16, 16);
    ASSERT_NE(second, nullptr);
    std::unique_ptr<GlDevice> other;
    // Each device is created on its own context; the second context is 16 by 16.
    ASSERT_EQ(GlDevice::create(*second, PresentParameters{}, other), S_OK);
    // Each frame finds its own context, whichever was current before.
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
    other->clear(0, nullptr, D3DCLEAR_TARGET, 0xFF654321, 1.0f, 0);
    std::shared_ptr<Surface> otherBack;
    other->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, otherBack);
    D3DCOLOR rgb = 0;
    // readPixel reports RGB without alpha.
    ASSERT_EQ(other->readPixel(otherBack.get(), 3, 3, rgb), S_OK);
    EXPECT_EQ(rgb, 0x654321u);
    EXPECT_EQ(pixel(3, 3), 0x123456u);
    std::shared_ptr<VertexBuffer> buffer;
    // Releasing the other device, then its context, then this buffer checks that a buffer can be
    // released after both of them are gone.
    ASSERT_EQ(other->createVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, buffer), S_OK);
    other.reset();
    second.reset();
    buffer.reset();  // outlives its device and context
    // The first device must keep drawing once the other context has been destroyed.
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    EXPECT_EQ(pixel(3, 3), 0x00FF00u);
}

// A window host that paints with OpenGL itself when it shows a frame, as a
// toolkit's widget does, leaving its own state behind.
class PaintingHost final : public GlHost {
public:
    explicit PaintingHost(EglHeadlessContext& context) : context_(context) {}
    bool makeCurrent() override { return context_.makeCurrent(); }
    void clientSize(UINT& width, UINT& height) override { context_.clientSize(width, height); }
    // After delegating to the context, the host leaves the GL state changed: framebuffer 0,
    // buffers unbound, the vertex array off, depth and lighting off, red writes masked, projection
    // reset, the matrix mode left on GL_TEXTURE and a 1 by 1 viewport. The device has to restore
    // whatever its next frame depends on.
    bool present(unsigned framebuffer, UINT width, UINT height, const Rect& source,
                 const Rect& destination) override {
        const bool shown = context_.present(framebuffer, width, height, source, destination);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_TEXTURE);
        glViewport(0, 0, 1, 1);
        return shown;
    }

private:
    EglHeadlessContext& context_;
};

TEST_F(GlDeviceTest, HostDrawingInPresentDoesNotDisturbTheNextFrame) {
    PaintingHost host(*context_);
    // The old device on this context is destroyed before the new one is created on the host that
    // wraps the same context.
    device_.reset();
    ASSERT_EQ(GlDevice::create(host, PresentParameters{}, device_), S_OK);
    auto buffers = upload(boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).vertices,
                          boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).indices);
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rgba(1, 1, 1);
    light.Direction = {-0.5f, -0.8f, -0.6f};
    device().setLight(0, light);
    device().lightEnable(0, TRUE);
    Material m{};
    m.Diffuse = rgba(0.2f, 0.5f, 0.9f);
    device().setMaterial(m);
    device().setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    setCamera();
    // Each frame clears, draws the lit cube with 24 vertices and 12 triangles, and returns the
    // back buffer's pixels.
    auto frame = [&] {
        device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device().beginScene();
        bind(buffers);
        device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
        device().endScene();
        return snapshot().pixels;
    };
    const auto first = frame();
    ASSERT_EQ(device().present(nullptr, nullptr), S_OK);
    // The frame after present must match the first frame pixel for pixel. Any host state that
    // leaked through, such as the red mask, depth off or the 1 by 1 viewport, would change it.
    EXPECT_EQ(frame(), first);
    // first is indexed row-major with kSize pixels per row; alpha is dropped before comparing with
    // the presented RGB.
    EXPECT_EQ(context_->presentedPixel(32, 32), first[32 * kSize + 32] & 0xFFFFFFu);
    device_.reset();  // before its host goes
}

TEST_F(GlDeviceTest, LostHostContextMakesTheDeviceLostUntilItReturns) {
    // While the context is lost, the cooperative-level test, present and reset all report device
    // lost. Once it returns, reset must succeed before present works again.
    context_->loseContext(true);
    EXPECT_EQ(device().testCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device().present(nullptr, nullptr), D3DERR_DEVICELOST);
    PresentParameters parameters{};
    EXPECT_EQ(device().reset(parameters), D3DERR_DEVICELOST);
    context_->loseContext(false);
    EXPECT_EQ(device().testCooperativeLevel(), S_OK);
    EXPECT_EQ(device().reset(parameters), S_OK);
    EXPECT_EQ(device().present(nullptr, nullptr), S_OK);
}

TEST_F(GlDeviceTest, ResetResizesTheBackBufferAndKeepsResources) {
    auto buffers = upload(boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).vertices,
                          boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).indices);
    PresentParameters parameters{};
    parameters.BackBufferWidth = 40;
    parameters.BackBufferHeight = 24;
    // The viewport follows the new back buffer size, with depth range 0..1.
    ASSERT_EQ(device().reset(parameters), S_OK);
    std::shared_ptr<Surface> back;
    ASSERT_EQ(device().getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back), S_OK);
    SurfaceDesc desc{};
    back->getDesc(desc);
    EXPECT_EQ(desc.Width, 40u);
    EXPECT_EQ(desc.Height, 24u);
    Viewport viewport{};
    device().getViewport(viewport);
    EXPECT_EQ(viewport, (Viewport{0, 0, 40, 24, 0.0f, 1.0f}));

    // The buffers made before the reset still draw: an unlit white cube.
    device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    setCamera();
    device().setRenderState(D3DRS_LIGHTING, FALSE);
    bind(buffers);
    // Lighting is off, so the cube centred in the 40 by 24 buffer covers (20, 12) in white and
    // leaves the corner black.
    EXPECT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), S_OK);
    D3DCOLOR rgb = 0;
    device().readPixel(back.get(), 20, 12, rgb);
    EXPECT_EQ(rgb, 0xFFFFFFu);
    device().readPixel(back.get(), 0, 0, rgb);
    EXPECT_EQ(rgb, 0u);
    EXPECT_EQ(device().readPixel(back.get(), 40, 0, rgb), E_INVALIDARG) << "the old width is gone";
}

TEST_F(GlDeviceTest, ResetWithoutASizeTakesTheHostsClientSize) {
    context_->resize(32, 48);
    PresentParameters parameters{};
    // With width and height left at 0, reset takes the client size from the host. (31, 47) is the
    // last pixel of the resulting 32 by 48 buffer.
    ASSERT_EQ(device().reset(parameters), S_OK);
    std::shared_ptr<Surface> back;
    device().getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
    SurfaceDesc desc{};
    back->getDesc(desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 48u);
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0);
    ASSERT_EQ(device().present(nullptr, nullptr), S_OK);
    EXPECT_EQ(context_->presentedPixel(31, 47), 0x808080u);
}

TEST_F(GlDeviceTest, RenderTargetsStretchCopiesAndPixelReads) {
    std::shared_ptr<Surface> target, back;
    // Binding the new 16 by 16 target resets the viewport to its full size, and getRenderTarget
    // returns the same shared surface.
    ASSERT_EQ(device().createRenderTarget(16, 16, D3DFMT_X8R8G8B8, 0, 0, TRUE, target), S_OK);
    device().getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
    ASSERT_EQ(device().setRenderTarget(0, target.get()), S_OK);
    Viewport viewport{};
    device().getViewport(viewport);
    EXPECT_EQ(viewport, (Viewport{0, 0, 16, 16, 0.0f, 1.0f})) << "a new target resets the viewport";
    std::shared_ptr<Surface> bound;
    device().getRenderTarget(0, bound);
    EXPECT_EQ(bound, target);

    // Left half red, right half blue; then twice its size into the back buffer.
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    const Rect right{8, 0, 16, 16};
    device().clear(1, &right, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    ASSERT_EQ(device().setRenderTarget(0, back.get()), S_OK);
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The destination is 32 by 32, so each source pixel becomes 2 by 2. On row 30, x = 10..25 come
    // from source columns 0..7 (red) and x = 26..41 from columns 8..15 (blue). Reading x = 9..42
    // gives 34 values: row[0] is x = 9, to the left of the copy, and row[33] is x = 42, past its
    // exclusive right edge.
    const Rect destination{10, 20, 42, 52};
    ASSERT_EQ(device().stretchRect(target.get(), nullptr, back.get(), &destination, D3DTEXF_NONE),
              S_OK);
    std::vector<D3DCOLOR> row;
    ASSERT_EQ(device().readPixels(back.get(), Rect{9, 30, 43, 31}, row), S_OK);
    ASSERT_EQ(row.size(), 34u);
    EXPECT_EQ(row[0], 0u);
    EXPECT_EQ(row[1], 0xFF0000u);
    EXPECT_EQ(row[16], 0xFF0000u);
    EXPECT_EQ(row[17], 0x0000FFu);
    EXPECT_EQ(row[32], 0x0000FFu);
    EXPECT_EQ(row[33], 0u);
    D3DCOLOR rgb = 0;
    device().readPixel(back.get(), 20, 19, rgb);
    EXPECT_EQ(rgb, 0u) << "above the copy";
    device().readPixel(back.get(), 20, 20, rgb);
    EXPECT_EQ(rgb, 0xFF0000u) << "top row of the copy";

    // Right edge 17 goes past the 16-wide source, so the call is refused. A null surface fails
    // with E_FAIL, and x = 16 equals the width, which gives E_INVALIDARG.
    const Rect outside{0, 0, 17, 16};
    EXPECT_EQ(device().stretchRect(target.get(), &outside, back.get(), nullptr, D3DTEXF_NONE),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device().readPixel(nullptr, 0, 0, rgb), E_FAIL);
    EXPECT_EQ(device().readPixel(target.get(), 16, 0, rgb), E_INVALIDARG);
}

TEST_F(GlDeviceTest, ClearRectanglesAreClippedToTheViewport) {
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device().setViewport(Viewport{10, 10, 20, 20, 0.0f, 1.0f});
    // The viewport covers 10..29 in both axes. The first rect is clipped to 10..14 and the second
    // to 25..29, which gives the expected pixels at 9, 10, 14, 15, 29 and 30.
    const Rect rects[2] = {{0, 0, 15, 15}, {25, 25, 64, 64}};
    ASSERT_EQ(device().clear(2, rects, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), S_OK);
    EXPECT_EQ(pixel(9, 9), 0u);
    EXPECT_EQ(pixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(pixel(14, 14), 0xFFFFFFu);
    EXPECT_EQ(pixel(15, 15), 0u);
    EXPECT_EQ(pixel(29, 29), 0xFFFFFFu);
    EXPECT_EQ(pixel(30, 30), 0u);
    // A colour write mask of 0 does not stop a clear.
    device().setRenderState(D3DRS_COLORWRITEENABLE, 0);
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    EXPECT_EQ(pixel(20, 20), 0x00FF00u);
    DWORD mask = 1;
    device().getRenderState(D3DRS_COLORWRITEENABLE, mask);
    EXPECT_EQ(mask, 0u);
}

TEST_F(GlDeviceTest, BufferLocksUploadTheLockedRangeOnly) {
    // Two screen-space quads in one buffer; relocking only the second quad's
    // vertices changes only its colour.
    std::vector<ScreenVertex> quads;
    // Each quad is 6 vertices, two triangles spanning the full height, so the buffer holds 12
    // vertices.
    auto add = [&](float x1, float x2, D3DCOLOR c) {
        for (auto [x, y] :
             {std::pair{x1, 0.0f}, {x1, 64.0f}, {x2, 64.0f}, {x2, 64.0f}, {x2, 0.0f}, {x1, 0.0f}}) {
            quads.push_back({x, y, 0, 1, c});
        }
    };
    add(0, 32, 0xFFFF0000);
    add(32, 64, 0xFFFF0000);
    const UINT bytes = UINT(quads.size() * sizeof(ScreenVertex));
    std::shared_ptr<VertexBuffer> vb;
    ASSERT_EQ(device().createVertexBuffer(bytes, 0, kScreenFvf, D3DPOOL_MANAGED, vb), S_OK);
    void* data = nullptr;
    // Offset 0 with size 0 locks the whole buffer, which is why the full copy of bytes fits into
    // it.
    ASSERT_EQ(vb->lock(0, 0, &data, 0), S_OK);
    EXPECT_EQ(vb->lock(0, 0, &data, 0), D3DERR_INVALIDCALL) << "already locked";
    std::memcpy(data, quads.data(), bytes);
    ASSERT_EQ(vb->unlock(), S_OK);
    EXPECT_EQ(vb->unlock(), D3DERR_INVALIDCALL) << "nothing locked";
    // The range starts 4 bytes before the end and asks for 8, so it crosses the end and is
    // refused.
    EXPECT_EQ(vb->lock(bytes - 4, 8, &data, 0), D3DERR_INVALIDCALL) << "past the end";

    const UINT half = bytes / 2;
    // Offset half with size half covers exactly vertices 6..11, the second quad, so only that quad
    // is recoloured green.
    ASSERT_EQ(vb->lock(half, half, &data, 0), S_OK);
    auto* second = static_cast<ScreenVertex*>(data);
    for (int i = 0; i < 6; ++i)
        second[i].color = 0xFF00FF00;
    ASSERT_EQ(vb->unlock(), S_OK);

    // The quads wind counterclockwise on screen, which the default culls.
    device().setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device().setRenderState(D3DRS_ZENABLE, FALSE);
    device().setStreamSource(0, vb.get(), 0, sizeof(ScreenVertex));
    device().setFVF(kScreenFvf);
    ASSERT_EQ(device().drawPrimitive(D3DPT_TRIANGLELIST, 0, 4), S_OK);
    EXPECT_EQ(pixel(10, 30), 0xFF0000u);
    EXPECT_EQ(pixel(50, 30), 0x00FF00u);

    // The stream offset moves the start: from the second quad on, twice.
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Starting the stream at half makes vertex 0 of the draw the second quad's first vertex. Two
    // triangles then cover only the right quad, and the left side stays black.
    device().setStreamSource(0, vb.get(), half, sizeof(ScreenVertex));
    ASSERT_EQ(device().drawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
    EXPECT_EQ(pixel(10, 30), 0u);
    EXPECT_EQ(pixel(50, 30), 0x00FF00u);
}

TEST_F(GlDeviceTest, SixteenAndThirtyTwoBitIndicesWithBaseVertexAndStartIndex) {
    // Three quads side by side in one buffer; the draw picks the middle one
    // through the base vertex and the last index pair through the start.
    std::vector<ModelVertex> vertices;
    for (int q = 0; q < 3; ++q) {
        // Each quad spans a third of NDC x from -1 to 1, with 4 vertices per quad.
        const float x1 = -1.0f + float(q) * 2.0f / 3.0f, x2 = x1 + 2.0f / 3.0f;
        for (auto [x, y] : {std::pair{x1, -1.0f}, {x2, -1.0f}, {x2, 1.0f}, {x1, 1.0f}}) {
            vertices.push_back({x, y, 0, 0, 0, 1, 0, 0});
        }
    }
    const std::vector<std::uint32_t> indices = {0, 0, 0, 0, 1, 2, 0, 2, 3};
    for (Format format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
        SCOPED_TRACE(format == D3DFMT_INDEX16 ? "16-bit" : "32-bit");
        auto buffers = upload(vertices, indices, format);
        device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device().setRenderState(D3DRS_LIGHTING, FALSE);
        device().setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        bind(buffers);
        // Start index 3 reads indices 0, 1, 2, 0, 2, 3. Base vertex 4 shifts them to vertices
        // 4..7, the middle quad, so only the centre of the target turns white.
        ASSERT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 3, 2), S_OK);
        EXPECT_EQ(pixel(5, 32), 0u);
        EXPECT_EQ(pixel(32, 32), 0xFFFFFFu);
        EXPECT_EQ(pixel(58, 32), 0u);
    }
}

TEST_F(GlDeviceTest, TextureSubRectangleLockUpdatesOnlyThatPart) {
    std::shared_ptr<Texture> texture;
    // A level count of 0 requests the full chain, which for 2 by 2 is two levels.
    ASSERT_EQ(device().createTexture(2, 2, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, texture), S_OK);
    EXPECT_EQ(texture->levelCount(), 2u) << "2x2 and 1x1";
    LockedRect locked{};
    ASSERT_EQ(texture->lockRect(0, locked, nullptr, 0), S_OK);
    for (int y = 0; y < 2; ++y) {
        // Pitch is in bytes, so each row is reached through a byte pointer before being read as
        // 32-bit texels.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                     y * locked.Pitch);
        row[0] = row[1] = 0x000000FF;  // blue; the X8 byte is ignored
    }
    ASSERT_EQ(texture->unlockRect(0), S_OK);
    const Rect corner{1, 1, 2, 2};
    // With a sub-rectangle, pBits points at texel (1, 1) itself. A right edge of 3 goes past the
    // 2-texel width and is refused.
    ASSERT_EQ(texture->lockRect(0, locked, &corner, 0), S_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = 0x00FFFF00;
    ASSERT_EQ(texture->unlockRect(0), S_OK);
    const Rect outside{1, 1, 3, 2};
    EXPECT_EQ(texture->lockRect(0, locked, &outside, 0), D3DERR_INVALIDCALL);

    // Screen-space quad with texture coordinates over the whole target.
    struct TexturedVertex {
        float x, y, z, rhw, u, v;
    };
    const TexturedVertex quad[6] = {{0, 0, 0, 1, 0, 0},   {0, 64, 0, 1, 0, 1}, {64, 64, 0, 1, 1, 1},
                                    {64, 64, 0, 1, 1, 1}, {64, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 0, 0}};
    device().setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device().setTexture(0, texture.get());
    device().setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device().setFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    ASSERT_EQ(device().drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TexturedVertex)), S_OK);
    EXPECT_EQ(pixel(10, 10), 0x0000FFu);
    EXPECT_EQ(pixel(50, 10), 0x0000FFu);
    EXPECT_EQ(pixel(10, 50), 0x0000FFu);
    // Texture coordinates 0..1 span the whole target, so the bottom-right quarter shows the texel
    // at (1, 1).
    EXPECT_EQ(pixel(50, 50), 0xFFFF00u) << "the texel written through the second lock";
}

TEST_F(GlDeviceTest, SurfaceLockReadsTopRowFirstAndUnlockWritesBack) {
    std::shared_ptr<Surface> target;
    ASSERT_EQ(device().createRenderTarget(8, 8, D3DFMT_X8R8G8B8, 0, 0, TRUE, target), S_OK);
    device().setRenderTarget(0, target.get());
    const Rect top{0, 0, 8, 1};
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device().clear(1, &top, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    LockedRect locked{};
    ASSERT_EQ(target->lockRect(locked, nullptr, 0), S_OK);
    // The test reads rows 8 pixels apart, so pixels[8] is the first texel of the second row from
    // the top.
    auto* pixels = static_cast<std::uint32_t*>(locked.pBits);
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(pixels[8] & 0xFFFFFF, 0u);
    // Bottom-right pixel. Unlock must write it back to the target, where readPixel then finds it.
    pixels[7 * 8 + 7] = 0xFFFF0000;
    ASSERT_EQ(target->unlockRect(), S_OK);
    D3DCOLOR rgb = 0;
    device().readPixel(target.get(), 7, 7, rgb);
    EXPECT_EQ(rgb, 0xFF0000u);
}

TEST_F(GlDeviceTest, VideoMemoryBudgetShrinksWithAllocationsAndRecovers) {
    const std::uint64_t before = device().availableVideoMemory();
    EXPECT_GT(before, 0u);
    std::shared_ptr<Texture> texture;
    ASSERT_EQ(device().createTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture),
              S_OK);
    std::shared_ptr<VertexBuffer> vb;
    ASSERT_EQ(device().createVertexBuffer(1 << 16, 0, 0, D3DPOOL_MANAGED, vb), S_OK);
    // The texture has 1 level of 256 by 256 at 4 bytes per texel, 262144 bytes, plus 65536 for the
    // buffer, so 327680 bytes are taken from the figure. Both are returned on release.
    EXPECT_EQ(device().availableVideoMemory(), before - 256 * 256 * 4 - (1 << 16));
    texture.reset();
    vb.reset();
    EXPECT_EQ(device().availableVideoMemory(), before);
}

TEST_F(GlDeviceTest, ResourcesMayOutliveTheDevice) {
    std::shared_ptr<VertexBuffer> vb;
    std::shared_ptr<Texture> texture;
    ASSERT_EQ(device().createVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, vb), S_OK);
    ASSERT_EQ(device().createTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), S_OK);
    device().setTexture(0, texture.get());
    // The device goes while the texture is still bound to it. Locking and unlocking the buffer
    // afterwards must still succeed.
    device_.reset();
    void* data = nullptr;
    ASSERT_EQ(vb->lock(0, 0, &data, 0), S_OK);
    EXPECT_EQ(vb->unlock(), S_OK) << "nothing to upload to, and no crash";
    vb.reset();
    texture.reset();
}

TEST_F(GlDeviceTest, ReleasingABoundResourceLeavesNothingDangling) {
    auto buffers = upload(boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).vertices,
                          boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).indices);
    bind(buffers);
    std::shared_ptr<VertexDeclaration> declaration;
    // The declaration reads only a 3-float position from stream 0, at offset 0.
    const VertexElement elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}};
    ASSERT_EQ(device().createVertexDeclaration(elements, declaration), S_OK);
    device().setVertexDeclaration(declaration.get());
    setCamera();
    ASSERT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), S_OK);
    // The vertices go while the arrays set up for them are still current.
    buffers.vertices.reset();
    EXPECT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12),
              D3DERR_INVALIDCALL);
    // Assigning an empty Buffers releases the index buffer as well, and the declaration goes after
    // it.
    buffers = Buffers{};
    declaration.reset();
    // Drawing from buffers that are gone is refused instead of reading
    // through a stale binding.
    EXPECT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device().drawPrimitive(D3DPT_TRIANGLELIST, 0, 12), D3DERR_INVALIDCALL);
    // Refused draws must leave the device usable, not lost.
    EXPECT_EQ(device().testCooperativeLevel(), S_OK);
}

}  // namespace
}  // namespace korvala::test::gl
