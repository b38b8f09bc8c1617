#pragma once
// A headless OpenGL context: EGL on Mesa's surfaceless platform, with no
// window and no display server (llvmpipe where there is no GPU). It is the
// GlHost of tests and of the command-line renderer; presented rectangles
// land in an image in memory that the caller can read.

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gl_host.h"

namespace korvala::platform::gfx {

class EglHeadlessContext final : public GlHost {
public:
    // Opens the surfaceless display and creates an OpenGL 3.x compatibility
    // context, current on the calling thread on return. `width` x `height` is
    // the client size reported to the device. Null on failure, with the reason
    // in `error` (when given).
    static std::unique_ptr<EglHeadlessContext> create(UINT width, UINT height,
                                                      std::string* error = nullptr);
    ~EglHeadlessContext() override;
    EglHeadlessContext(const EglHeadlessContext&) = delete;
    EglHeadlessContext& operator=(const EglHeadlessContext&) = delete;

    bool makeCurrent() override;
    void clientSize(UINT& width, UINT& height) override;
    bool present(unsigned framebuffer, UINT width, UINT height, const Rect& source,
                 const Rect& destination) override;

    // Changes the client size (the window was resized); the presented image
    // is cleared to black.
    void resize(UINT width, UINT height);
    // What present() delivered so far: 0x00RRGGBB, top row first.
    const std::vector<D3DCOLOR>& presentedImage() const { return presented_; }
    D3DCOLOR presentedPixel(UINT x, UINT y) const {
        return presented_[std::size_t(y) * width_ + x];
    }
    // Destination rectangles of every present() in order.
    const std::vector<Rect>& presentedRects() const { return rects_; }
    // Renderer and version strings of the context ("llvmpipe ...", "4.5 ...").
    std::string renderer() const;

    // Tests: the host loses its context, as a window that was torn down.
    void loseContext(bool lost) { lost_ = lost; }

private:
    struct Egl;
    EglHeadlessContext(std::unique_ptr<Egl> egl, UINT width, UINT height);

    std::unique_ptr<Egl> egl_;
    UINT width_;
    UINT height_;
    bool lost_ = false;
    std::vector<D3DCOLOR> presented_;
    std::vector<Rect> rects_;
};

}  // namespace korvala::platform::gfx
