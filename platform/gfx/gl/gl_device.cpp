// GlDevice: creation, capabilities, default state, reset, present and the
// video-memory figure.

#include "platform/gfx/gl/gl_device.h"

#include <cstring>
#include <string>

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_resources.h"

namespace korvala::platform::gfx {

using gl::GlSurface;

namespace {

// Creates and tears down the OpenGL device. create makes the host's context current, then
// initialize checks the version and records driver features in the caps. It then builds the back
// buffer with its depth-stencil renderbuffer and pushes the stored defaults into OpenGL.
// resetState and applyAllState run in that order here and in reset: applyAllState reads the stored
// state that resetState writes, then resets the per-draw caches so the next draw applies
// everything again. create, reset, present, beginScene and testCooperativeLevel first ask the host
// to make its context current and report D3DERR_DEVICELOST when it cannot. Allocated bytes are
// summed in the shared context, which availableVideoMemory falls back on.
bool hasExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e != nullptr && std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

// Memory-info extension tokens (values from the extension specifications).
constexpr GLenum kNvxCurrentAvailableVidmem = 0x9049;
constexpr GLenum kAtiTextureFreeMemory = 0x87FC;

}  // namespace

// fvfLayout_ is allocated once here. resetState overwrites its contents in place, so its address
// never changes and bindVertexArrays can compare it with arraysLayout_.
GlDevice::GlDevice(GlHost& host, const Options& options)
    : host_(host),
      options_(options),
      shared_(std::make_shared<gl::SharedContext>()),
      fvfLayout_(std::make_shared<gl::VertexLayout>()) {
    shared_->host = &host;
}

// OpenGL objects are deleted only when the context can be made current; otherwise they are left
// with the context. The shared flag below is cleared in either case.
GlDevice::~GlDevice() {
    if (host_.makeCurrent()) {
        backBuffer_.reset();
        renderTarget_.reset();
        if (depthStencil_ != 0)
            glDeleteRenderbuffers(1, &depthStencil_);
    }
    // Resources still held elsewhere must not touch a context the device no
    // longer vouches for.
    shared_->alive = false;
}

// out is emptied first, so on any failure the caller holds no device. A device whose initialize
// failed is destroyed on return, and its destructor drops the surfaces and any depth buffer it
// made.
HRESULT GlDevice::create(GlHost& host, const PresentParameters& parameters,
                         std::unique_ptr<GlDevice>& out, const Options& options) {
    out.reset();
    if (!host.makeCurrent())
        return D3DERR_DEVICELOST;
    std::unique_ptr<GlDevice> device(new GlDevice(host, options));
    const HRESULT hr = device->initialize(parameters);
    if (FAILED(hr))
        return hr;
    out = std::move(device);
    return S_OK;
}

HRESULT GlDevice::initialize(const PresentParameters& parameters) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Example: a 3.1 context is refused here, while 3.2 and every 4.x pass.
    if (major < 3 || (major == 3 && minor < 2))
        return D3DERR_NOTAVAILABLE;
    // Clip control counts as present from 4.5 on, or earlier with the extension; a 4.3 context
    // without the extension has none.
    const bool driverClipControl =
        (major > 4 || (major == 4 && minor >= 5)) || hasExtension("GL_ARB_clip_control");
    clipControl_ = driverClipControl && options_.clipControl;
    // When the driver could use clip control but the option is off, the context is set to OpenGL's
    // default convention explicitly, so depth stays -1..1 as the projection adjustment expects.
    if (driverClipControl && !clipControl_)
        glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    memoryInfoNvx_ = hasExtension("GL_NVX_gpu_memory_info");
    memoryInfoAti_ = hasExtension("GL_ATI_meminfo");

    // These initial values stand if a query writes nothing.
    GLint maxLights = 8, maxPlanes = 6, maxTexture = 2048;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    glGetIntegerv(GL_MAX_CLIP_PLANES, &maxPlanes);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    GLfloat pointSizes[2] = {1, 1};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, pointSizes);
    caps_.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps_.MaxVertexIndex = options_.maxVertexIndex;
    caps_.MaxPrimitiveCount = 0xFFFFFF;
    // Six planes and eight lights: what the rendering code was written for,
    // whatever more the driver offers.
    caps_.MaxUserClipPlanes = DWORD(std::min(maxPlanes, 6));
    // Example: a driver reporting 8 planes and 16 lights is reported as 6 and 8. These are the
    // counts that applyAllState switches off.
    caps_.MaxActiveLights = DWORD(std::min(maxLights, 8));
    caps_.MaxStreams = DWORD(streams_.size());
    caps_.MaxTextureWidth = DWORD(maxTexture);
    caps_.MaxTextureHeight = DWORD(maxTexture);
    // Only the upper end of the aliased point size range is used.
    caps_.MaxPointSize = pointSizes[1];

    UINT width = parameters.BackBufferWidth, height = parameters.BackBufferHeight;
    // Each zero dimension separately takes the host's client size. If either is still zero, no
    // back buffer can be made and the call fails.
    if (width == 0 || height == 0) {
        UINT w = 0, h = 0;
        host_.clientSize(w, h);
        if (width == 0)
            width = w;
        if (height == 0)
            height = h;
    }
    if (width == 0 || height == 0)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = createBackBuffer(width, height);
    if (FAILED(hr))
        return hr;
    resetState();
    applyAllState();
    return S_OK;
}

// The new depth-stencil buffer is made and checked before the old one is deleted. A failure
// therefore leaves the previous depth buffer, back buffer and byte count in place, and the new
// surface is simply dropped.
HRESULT GlDevice::createBackBuffer(UINT width, UINT height) {
    std::shared_ptr<GlSurface> surface;
    HRESULT hr = makeSurface(width, height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, surface);
    if (FAILED(hr))
        return hr;
    GLuint depth = 0;
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // glGetError must come straight after the allocation. The buffer takes 4 bytes per pixel
    // (24-bit depth plus 8-bit stencil), so 800 by 600 adds 1,920,000 bytes.
    hr = checkAllocation(glGetError(), std::uint64_t(width) * height * 4);
    if (FAILED(hr)) {
        glDeleteRenderbuffers(1, &depth);
        return hr;
    }
    if (depthStencil_ != 0) {
        glDeleteRenderbuffers(1, &depthStencil_);
        // The old buffer's bytes are capped at the running total, so the count cannot wrap below
        // zero.
        shared_->allocatedBytes -= std::min<std::uint64_t>(
            shared_->allocatedBytes, std::uint64_t(depthWidth_) * depthHeight_ * 4);
    }
    depthStencil_ = depth;
    ++depthGeneration_;
    depthWidth_ = width;
    depthHeight_ = height;
    backBuffer_ = surface;
    renderTarget_ = surface;
    return S_OK;
}

// Bytes are counted only on success. Any error other than out-of-memory becomes
// D3DERR_INVALIDCALL.
HRESULT GlDevice::checkAllocation(unsigned error, std::uint64_t bytes) {
    if (error == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    if (error != GL_NO_ERROR)
        return D3DERR_INVALIDCALL;
    shared_->allocatedBytes += bytes;
    return S_OK;
}

// Needs backBuffer_ set, as the render target and viewport are taken from it.
void GlDevice::resetState() {
    renderTarget_ = backBuffer_;
    viewport_ = Viewport{0, 0, backBuffer_->width(), backBuffer_->height(), 0.0f, 1.0f};
    const std::pair<RenderStateType, DWORD> defaults[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_FILLMODE, 3},
        {D3DRS_SHADEMODE, 2},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
        {D3DRS_STENCILREF, 0},
        {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_AMBIENT, 0},
        {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_LOCALVIEWER, TRUE},
        {D3DRS_NORMALIZENORMALS, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_CLIPPLANEENABLE, 0},
        {D3DRS_POINTSIZE, floatBits(1.0f)},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_SLOPESCALEDEPTHBIAS, 0},
        {D3DRS_DEPTHBIAS, 0},
    };
    // Every render state missing from the list above reads as 0 after a reset.
    renderStates_.fill(0);
    otherRenderStates_.clear();
    for (const auto& [state, value] : defaults)
        renderStates_[state] = value;
    world_ = view_ = projection_ = Matrix::identity();
    transforms_.clear();
    material_ = Material{};
    lights_.clear();
    enabledLights_.clear();
    clipPlanes_.clear();
    stageStates_.clear();
    samplerStates_.clear();
    streams_ = {};
    fvf_ = 0;
    *fvfLayout_ = gl::VertexLayout{};
    declarationLayout_.reset();
    indexBuffer_ = 0;
    indexSize_ = 0;
    texture_ = 0;
    inScene_ = false;
}

void GlDevice::applyAllState() {
    // Fixed conventions of the device, set once per context state.
    glFrontFace(GL_CW);
    if (clipControl_)
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_FOG);
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Eight lights and six planes are switched off, the most the caps admit.
    for (DWORD i = 0; i < 8; ++i)
        glDisable(GL_LIGHT0 + i);
    for (DWORD i = 0; i < 6; ++i)
        glDisable(GL_CLIP_PLANE0 + i);
    // All 256 render state slots are pushed, including those left at 0.
    for (DWORD state = 0; state < kRenderStateCount; ++state) {
        applyRenderState(RenderStateType(state), renderStates_[state]);
    }
    bindRenderTarget();
    applyViewport();
    // The caches below are set either to what was just forced in OpenGL or to values no draw
    // matches, so the next draw sets everything again. The ~0 for index releases makes the first
    // indexed draw check its buffer.
    colorMaterial_ = false;
    lightingOn_ = false;
    texturing_ = false;
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    matrixMode_ = -1;
    arraysLayout_ = nullptr;
    boundIndices_ = kNoBuffer;
    appliedMaterialValid_ = false;
    releasesSeenByIndices_ = ~0ull;
    dirty_ = kAll;
}

HRESULT GlDevice::getDeviceCaps(Caps& caps) {
    caps = caps_;
    return S_OK;
}

// The device counts as lost exactly when the host cannot make its context current.
HRESULT GlDevice::testCooperativeLevel() {
    return host_.makeCurrent() ? S_OK : D3DERR_DEVICELOST;
}

HRESULT GlDevice::reset(PresentParameters& parameters) {
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    UINT width = parameters.BackBufferWidth, height = parameters.BackBufferHeight;
    // A zero dimension takes the host's client size, or the current back buffer's size where that
    // is zero too. Unlike initialize, a zero size does not make reset fail.
    if (width == 0 || height == 0) {
        UINT w = 0, h = 0;
        host_.clientSize(w, h);
        if (width == 0)
            width = w ? w : backBuffer_->width();
        if (height == 0)
            height = h ? h : backBuffer_->height();
    }
    const HRESULT hr = createBackBuffer(width, height);
    if (FAILED(hr))
        return hr;
    resetState();
    applyAllState();
    return S_OK;
}

HRESULT GlDevice::present(const Rect* sourceRect, const Rect* destinationRect) {
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    // Example: an 800 by 600 back buffer with no rectangles presents {0,0,800,600} onto
    // {0,0,800,600}. A source given alone is also used as the destination.
    const Rect whole{0, 0, INT(backBuffer_->width()), INT(backBuffer_->height())};
    const Rect source = sourceRect ? *sourceRect : whole;
    const Rect destination = destinationRect ? *destinationRect : source;
    const bool shown = host_.present(backBuffer_->framebuffer(), backBuffer_->width(),
                                     backBuffer_->height(), source, destination);
    // The host may have drawn with OpenGL itself (a toolkit painting its
    // window): everything the device relies on is set again.
    applyAllState();
    // State is applied again even when the host failed to show the frame.
    return shown ? S_OK : D3DERR_DEVICELOST;
}

// Driver figures are in kilobytes and are scaled by 1024, and NVX wins when both extensions exist.
// The array has room for four values, but only the first is read. Without either extension, a 256
// MiB budget with 300 MiB allocated yields 0 rather than wrapping.
std::uint64_t GlDevice::availableVideoMemory() {
    GLint kilobytes[4] = {0, 0, 0, 0};
    if (memoryInfoNvx_) {
        glGetIntegerv(kNvxCurrentAvailableVidmem, kilobytes);
        return std::uint64_t(kilobytes[0]) * 1024;
    }
    if (memoryInfoAti_) {
        glGetIntegerv(kAtiTextureFreeMemory, kilobytes);
        return std::uint64_t(kilobytes[0]) * 1024;
    }
    const std::uint64_t used = shared_->allocatedBytes;
    return used >= options_.videoMemoryBudget ? 0 : options_.videoMemoryBudget - used;
}

HRESULT GlDevice::beginScene() {
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    // A nested beginScene fails. endScene needs no current context and only clears the flag.
    if (inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = true;
    return S_OK;
}

HRESULT GlDevice::endScene() {
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = false;
    return S_OK;
}

}  // namespace korvala::platform::gfx
