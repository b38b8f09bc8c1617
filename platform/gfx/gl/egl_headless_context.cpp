// Headless EGL context on Mesa's surfaceless platform.

#include "platform/gfx/gl/egl_headless_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <mutex>

#include "platform/gfx/gl/gl_api.h"
#include "platform/number_text.h"

namespace korvala::platform::gfx {

namespace {

// The surfaceless display is one per process and EGL does not count its
// initialisations: it is terminated when the last context on it goes.
std::mutex displayLock;
// Contexts that initialised the display, guarded by displayLock; create raises it and ~Egl lowers
// it.
int displayUsers = 0;

}  // namespace

// Owns the display and context handles. Its destructor undoes whatever create got as far as, so
// each early failure return in create cleans up by dropping this object.
struct EglHeadlessContext::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // Set only once eglInitialize succeeded and displayUsers was raised, so an earlier failure
    // leaves the count alone.
    bool counted = false;

    ~Egl() {
        if (display == EGL_NO_DISPLAY)
            return;
        if (context != EGL_NO_CONTEXT) {
            // A context current on this thread is detached before it is destroyed.
            if (eglGetCurrentContext() == context) {
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
        if (!counted)
            return;
        std::lock_guard<std::mutex> guard(displayLock);
        // Two contexts created and one destroyed leave displayUsers at 1 and the display open for
        // the other.
        if (--displayUsers == 0)
            eglTerminate(display);
    }
};

namespace {

bool hasExtension(const char* list, const char* name) {
    if (list == nullptr)
        return false;
    // Padding the list and the name with spaces makes this a whole-word match, so a name such as
    // "EGL_KHR_no_config" does not match "EGL_KHR_no_config_context".
    const std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

}  // namespace

std::unique_ptr<EglHeadlessContext> EglHeadlessContext::create(UINT width, UINT height,
                                                               std::string* error) {
    // Appends the pending EGL error as four hex digits. Once egl exists, returning through here
    // also destroys it.
    auto fail = [&](const std::string& why) -> std::unique_ptr<EglHeadlessContext> {
        if (error)
            *error = why + formatText(" (EGL error 0x%04X)", unsigned(eglGetError()));
        return nullptr;
    };
    // The client extensions are queried on EGL_NO_DISPLAY. A null answer counts as missing through
    // hasExtension.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        return fail("EGL has no surfaceless platform");
    }
    // An extension entry point, looked up at run time.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
        return fail("eglGetPlatformDisplayEXT is missing");

    auto egl = std::make_unique<Egl>();
    egl->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (egl->display == EGL_NO_DISPLAY)
        return fail("no surfaceless EGL display");
    EGLint major = 0, minor = 0;
    {
        std::lock_guard<std::mutex> guard(displayLock);
        // On failure the display is reset to EGL_NO_DISPLAY, so ~Egl skips all teardown.
        if (!eglInitialize(egl->display, &major, &minor)) {
            egl->display = EGL_NO_DISPLAY;
            return fail("eglInitialize failed");
        }
        ++displayUsers;
        egl->counted = true;
    }
    // No EGLConfig is chosen and no surface is made, so both extensions are needed: the context is
    // created with EGL_NO_CONFIG_KHR and made current with EGL_NO_SURFACE.
    const char* displayExtensions = eglQueryString(egl->display, EGL_EXTENSIONS);
    if (!hasExtension(displayExtensions, "EGL_KHR_surfaceless_context") ||
        !hasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
        return fail("EGL display cannot make a context without a surface");
    }
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("EGL has no desktop OpenGL");

    // The highest 3.x compatibility context the driver gives; 3.2 brings base
    // vertices and the first-vertex convention that the device relies on.
    for (EGLint minorVersion : {3, 2}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minorVersion,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
        // Tries 3.3, then 3.2, stopping at the first success; if both fail, the context stays
        // EGL_NO_CONTEXT.
        egl->context =
            eglCreateContext(egl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (egl->context != EGL_NO_CONTEXT)
            break;
    }
    if (egl->context == EGL_NO_CONTEXT) {
        return fail("no OpenGL 3.2 compatibility context");
    }
    // From here on, GL calls on this thread go to this context, which renderer() depends on.
    if (!eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context)) {
        return fail("eglMakeCurrent failed");
    }
    return std::unique_ptr<EglHeadlessContext>(
        new EglHeadlessContext(std::move(egl), width, height));
}

EglHeadlessContext::EglHeadlessContext(std::unique_ptr<Egl> egl, UINT width, UINT height)
    : egl_(std::move(egl)),
      width_(width),
      height_(height),
      presented_(std::size_t(width) * height, 0) {}

EglHeadlessContext::~EglHeadlessContext() = default;

bool EglHeadlessContext::makeCurrent() {
    if (lost_)
        return false;
    // Skips eglMakeCurrent when the context is already current on this thread.
    if (eglGetCurrentContext() == egl_->context)
        return true;
    return eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_->context) == EGL_TRUE;
}

void EglHeadlessContext::clientSize(UINT& width, UINT& height) {
    width = width_;
    height = height_;
}

// Only the stored size and the image change; the context has no surface to resize.
void EglHeadlessContext::resize(UINT width, UINT height) {
    width_ = width;
    height_ = height;
    presented_.assign(std::size_t(width) * height, 0);
}

bool EglHeadlessContext::present(unsigned framebuffer, UINT width, UINT height, const Rect& source,
                                 const Rect& destination) {
    if (lost_)
        return false;
    // Each call made while not lost records its destination, even when nothing is copied below.
    rects_.push_back(destination);
    const INT sw = source.x2 - source.x1, sh = source.y2 - source.y1;
    const INT dw = destination.x2 - destination.x1, dh = destination.y2 - destination.y1;
    // Empty or inverted rectangles copy nothing but still count as a successful present.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return true;
    // A source outside the framebuffer copies nothing; the destination, in contrast, is clipped to
    // the client area below.
    if (source.x1 < 0 || source.y1 < 0 || source.x2 > INT(width) || source.y2 > INT(height)) {
        return true;
    }
    // Read the source rectangle (bottom row first) and place it, nearest
    // sample, where the destination lies inside the client area.
    std::vector<std::uint32_t> pixels(std::size_t(sw) * sh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // With 4-byte pixels and row length 0, rows are packed exactly sw pixels apart.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // GL rows count from the bottom, so height 480 and source rows 0..100 read GL rows 380 upward.
    glReadPixels(source.x1, INT(height) - source.y2, sw, sh, GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels.data());
    for (INT y = std::max(0, destination.y1); y < std::min(destination.y2, INT(height_)); ++y) {
        const INT sy = (y - destination.y1) * sh / dh;
        for (INT x = std::max(0, destination.x1); x < std::min(destination.x2, INT(width_)); ++x) {
            // Nearest sampling by integer scaling: a destination 200 wide over a source 100 wide
            // maps offsets 0 and 1 both to column 0.
            const INT sx = (x - destination.x1) * sw / dw;
            // sh - 1 - sy turns the bottom-first rows back to top-first; the mask drops alpha.
            presented_[std::size_t(y) * width_ + x] =
                pixels[std::size_t(sh - 1 - sy) * sw + sx] & 0x00FFFFFFu;
        }
    }
    return true;
}

// Needs this context current on the calling thread; a null GL string shows as "?".
std::string EglHeadlessContext::renderer() const {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(name ? name : "?") + " / " + (version ? version : "?");
}

}  // namespace korvala::platform::gfx
