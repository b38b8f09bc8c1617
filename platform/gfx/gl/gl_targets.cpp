// GlDevice: the back buffer and render targets as framebuffer objects,
// stretch-copies between them and pixel read-back.

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/gl/gl_resources.h"

namespace korvala::platform::gfx {

using namespace gl;

namespace {

// True only for a non-empty rectangle lying within the surface, with a top-left origin and
// exclusive right and bottom: on a 640x480 surface {0,0,640,480} passes, while {0,0,641,480} and
// the zero-width {5,0,5,10} fail.
bool inside(const Rect& r, const GlSurface& s) {
    return r.x1 >= 0 && r.y1 >= 0 && r.x2 <= INT(s.width()) && r.y2 <= INT(s.height()) &&
           r.x1 < r.x2 && r.y1 < r.y2;
}

}  // namespace

// Builds a one-level RGBA8 colour texture with nearest filtering, attaches it to a new framebuffer
// object, clears it and wraps both names in a GlSurface; zero or over-cap sizes fail before any
// OpenGL call.
HRESULT GlDevice::makeSurface(UINT width, UINT height, Format format, DWORD usage,
                              std::shared_ptr<GlSurface>& out) {
    if (width == 0 || height == 0 || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight) {
        return D3DERR_INVALIDCALL;
    }
    GLuint color = 0, framebuffer = 0;
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    // Creating the texture replaced the bound texture, so the one applyTextureStage last bound is
    // restored, or 0 while texturing is off, keeping texturing_ and the real binding in step.
    glBindTexture(GL_TEXTURE_2D, texturing_ ? texture_ : 0);
    glGenFramebuffers(1, &framebuffer);
    // The new framebuffer stays bound for drawing through the clear below; the render target is
    // bound again only afterwards.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    // The size is 4 bytes per pixel, e.g. 256x128 gives 131072; if the framebuffer is incomplete
    // despite no GL error, the same byte count is subtracted from shared_->allocatedBytes before
    // D3DERR_NOTAVAILABLE is returned.
    HRESULT hr = checkAllocation(glGetError(), std::uint64_t(width) * height * 4);
    if (SUCCEEDED(hr) && status != GL_FRAMEBUFFER_COMPLETE) {
        shared_->allocatedBytes -= std::uint64_t(width) * height * 4;
        hr = D3DERR_NOTAVAILABLE;
    }
    // Both names are deleted on failure, and the render target is bound again because the
    // discarded framebuffer was left bound for drawing.
    if (FAILED(hr)) {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &color);
        if (renderTarget_)
            bindRenderTarget();
        return hr;
    }
    // A fresh surface holds black, as the rendering code may read it first.
    glClearColor(0, 0, 0, 0);
    // Scissor and colour mask would limit the clear, so both are opened to reach every pixel; the
    // mask is put back from render state straight after.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT);
    if (renderTarget_) {
        applyRenderState(D3DRS_COLORWRITEENABLE, rs(D3DRS_COLORWRITEENABLE));
        bindRenderTarget();
    }
    out = std::make_shared<GlSurface>(nextId(), shared_, framebuffer, color, width, height, format,
                                      usage);
    return S_OK;
}

// Binds the current render target for reading and drawing, attaching the device's depth-stencil
// renderbuffer only when the surface's attachedDepth differs from depthGeneration_, so each
// surface picks up a new depth buffer once rather than on every bind. renderTarget_ must be
// non-null.
void GlDevice::bindRenderTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, renderTarget_->framebuffer());
    if (renderTarget_->attachedDepth != depthGeneration_) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depthStencil_);
        renderTarget_->attachedDepth = depthGeneration_;
    }
}

HRESULT GlDevice::getBackBuffer(UINT swapChain, UINT index, BackBufferType /*type*/,
                                std::shared_ptr<Surface>& out) {
    // Only swap chain 0, back buffer 0 exists; any other index clears out and fails.
    if (swapChain != 0 || index != 0) {
        out.reset();
        return D3DERR_INVALIDCALL;
    }
    out = backBuffer_;
    return S_OK;
}

HRESULT GlDevice::createRenderTarget(UINT width, UINT height, Format format, DWORD /*multiSample*/,
                                     DWORD /*multiSampleQuality*/, BOOL /*lockable*/,
                                     std::shared_ptr<Surface>& out) {
    out.reset();
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    std::shared_ptr<GlSurface> surface;
    // The multisample and lockable arguments are not used: every render target is a single-sample
    // framebuffer texture.
    const HRESULT hr = makeSurface(width, height, format, D3DUSAGE_RENDERTARGET, surface);
    if (FAILED(hr))
        return hr;
    out = surface;
    return S_OK;
}

HRESULT GlDevice::setRenderTarget(DWORD index, Surface* target) {
    // Slots other than 0 can only be cleared; passing null there succeeds without changing
    // anything.
    if (index != 0)
        return target == nullptr ? S_OK : D3DERR_INVALIDCALL;
    auto* surface = dynamic_cast<GlSurface*>(target);
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    // Held while bound, as a device holds its render targets.
    renderTarget_ = surface->shared_from_this();
    bindRenderTarget();
    // Binding a target resets the viewport to the whole surface with depth range 0 to 1.
    viewport_ = Viewport{0, 0, surface->width(), surface->height(), 0.0f, 1.0f};
    applyViewport();
    return S_OK;
}

HRESULT GlDevice::getRenderTarget(DWORD index, std::shared_ptr<Surface>& out) {
    if (index != 0) {
        out.reset();
        return D3DERR_NOTFOUND;
    }
    out = renderTarget_;
    return S_OK;
}

HRESULT GlDevice::stretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                              const Rect* destinationRect, DWORD filter) {
    auto* from = dynamic_cast<GlSurface*>(source);
    auto* to = dynamic_cast<GlSurface*>(destination);
    if (from == nullptr || to == nullptr)
        return D3DERR_INVALIDCALL;
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    // A null rectangle stands for the whole surface.
    const Rect s = sourceRect ? *sourceRect : Rect{0, 0, INT(from->width()), INT(from->height())};
    const Rect d =
        destinationRect ? *destinationRect : Rect{0, 0, INT(to->width()), INT(to->height())};
    if (!inside(s, *from) || !inside(d, *to))
        return D3DERR_INVALIDCALL;
    // Rectangles count rows from the top and OpenGL from the bottom, so y flips: with source
    // height 480, rows 0..100 become GL rows 380..480.
    const INT sh = INT(from->height()), dh = INT(to->height());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from->framebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to->framebuffer());
    glBlitFramebuffer(s.x1, sh - s.y2, s.x2, sh - s.y1, d.x1, dh - d.y2, d.x2, dh - d.y1,
                      GL_COLOR_BUFFER_BIT, filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    // The blit left the read and draw bindings on the two surfaces; binding the render target
    // restores both before the error check.
    bindRenderTarget();
    return glGetError() == GL_NO_ERROR ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT GlDevice::readPixel(Surface* surface, UINT x, UINT y, D3DCOLOR& rgb) {
    auto* s = dynamic_cast<GlSurface*>(surface);
    if (s == nullptr || !host_.makeCurrent())
        return E_FAIL;
    if (x >= s->width() || y >= s->height())
        return E_INVALIDARG;
    std::uint32_t pixel = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s->framebuffer());
    // Row length 0 packs rows tightly to the requested width, whatever value an earlier call left.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Top-left row y is GL row height-1-y, so y=0 reads the last GL row.
    glReadPixels(GLint(x), GLint(s->height() - 1 - y), 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, renderTarget_->framebuffer());
    // The mask clears the top byte, so the result carries colour with zero alpha.
    rgb = pixel & 0x00FFFFFFu;
    return S_OK;
}

HRESULT GlDevice::readPixels(Surface* surface, const Rect& rect, std::vector<D3DCOLOR>& pixels) {
    auto* s = dynamic_cast<GlSurface*>(surface);
    if (s == nullptr || !host_.makeCurrent())
        return E_FAIL;
    // Unlike inside(), an empty rectangle such as x1 == x2 is accepted here.
    if (rect.x1 < 0 || rect.y1 < 0 || rect.x2 > INT(s->width()) || rect.y2 > INT(s->height()) ||
        rect.x1 > rect.x2 || rect.y1 > rect.y2) {
        return E_INVALIDARG;
    }
    const INT w = rect.x2 - rect.x1, h = rect.y2 - rect.y1;
    // The output is sized before the empty check, so an empty rectangle returns an empty vector
    // and S_OK without touching OpenGL.
    pixels.assign(std::size_t(w) * h, 0);
    if (w == 0 || h == 0)
        return S_OK;
    std::vector<std::uint32_t> rows(pixels.size());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s->framebuffer());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Reading starts at GL row height-y2, the rectangle's bottom edge, so the rows arrive bottom
    // first.
    glReadPixels(rect.x1, INT(s->height()) - rect.y2, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, renderTarget_->framebuffer());
    for (INT y = 0; y < h; ++y) {
        for (INT x = 0; x < w; ++x) {
            // Rows are reversed into top-first order: with h=3, output row 0 takes buffer row 2.
            pixels[std::size_t(y) * w + x] = rows[std::size_t(h - 1 - y) * w + x] & 0x00FFFFFFu;
        }
    }
    return S_OK;
}

}  // namespace korvala::platform::gfx
