#pragma once
// The Device on OpenGL 3.x compatibility profile: the fixed-function
// operations of the rendering code mapped onto OpenGL's fixed pipeline.
//
// - Matrices load unchanged with glLoadMatrixf (row-vector row-major is
//   column-vector column-major); clip-space depth is 0..1 through
//   glClipControl where the driver has it, so projections are used as
//   computed.
// - Clockwise front faces; lights and user clip planes are given in world
//   space and set with the view matrix as modelview.
// - Pre-transformed vertices draw with an orthographic projection over the
//   viewport; their depth is used as given (clamped, never clipped), points
//   and lines on pixel centres at integer coordinates.
// - The back buffer and render targets are framebuffer objects sharing one
//   depth-stencil buffer (24/8) of the back buffer's size; present() hands
//   a rectangle of the back buffer to the host.
// - A texture stage without a texture passes the diffuse colour and alpha
//   through.
//
// Not mapped, as the rendering code does not rely on them: the range of
// point and spot lights (lights reach every vertex), texture stages after
// the first, the reciprocal w of pre-transformed vertices, fog, specular
// vertex colours as a material source.
//
// State getters answer what the setters stored, with the same defaults as
// RecordingDevice; OpenGL state follows, partly when the next draw needs it.
// The device makes the host's context current where a frame or a piece of
// work starts (clear, beginScene, resource creation and upload, render
// targets, copies, reads, present, reset); state calls and draws in between
// expect it still to be. Every call happens on the thread that owns it.

#include <array>
#include <map>
#include <memory>
#include <set>

#include "platform/gfx/device.h"
#include "platform/gfx/gl_host.h"

namespace korvala::platform::gfx {

namespace gl {
struct SharedContext;
struct VertexLayout;
class GlSurface;
}  // namespace gl

class GlDevice final : public Device {
public:
    struct Options {
        // Free video memory reported when the driver has no memory-info
        // extension: this budget less what the device has allocated.
        std::uint64_t videoMemoryBudget = 256ull << 20;
        // Use glClipControl where the driver has it. Off, depth 0..1 is mapped
        // onto OpenGL's -1..1 in the projection, as on drivers without it.
        bool clipControl = true;
        // The largest vertex index reported in the caps. At 0xFFFF or below
        // the geometry code splits large parts into separately buffered
        // parts, as it does on cards limited to 16-bit indices.
        std::uint32_t maxVertexIndex = 0xFFFFFF;
    };

    // Creates the device on the host's context (made current here) with a
    // back buffer of the parameters' size (the host's client size where they
    // give 0). D3DERR_NOTAVAILABLE when the context lacks OpenGL 3.2 or
    // framebuffer objects; D3DERR_DEVICELOST when the host has no context.
    static HRESULT create(GlHost& host, const PresentParameters& parameters,
                          std::unique_ptr<GlDevice>& out, const Options& options);
    static HRESULT create(GlHost& host, const PresentParameters& parameters,
                          std::unique_ptr<GlDevice>& out) {
        return create(host, parameters, out, Options{});
    }
    ~GlDevice() override;

    // --- Device ---------------------------------------------------------------
    HRESULT createVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                               std::shared_ptr<VertexBuffer>& out) override;
    HRESULT createIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                              std::shared_ptr<IndexBuffer>& out) override;
    HRESULT createVertexDeclaration(std::span<const VertexElement> elements,
                                    std::shared_ptr<VertexDeclaration>& out) override;
    HRESULT setStreamSource(UINT stream, VertexBuffer* buffer, UINT offsetInBytes,
                            UINT stride) override;
    HRESULT setIndices(IndexBuffer* indices) override;
    HRESULT setFVF(DWORD fvf) override;
    HRESULT getFVF(DWORD& fvf) override;
    HRESULT setVertexDeclaration(VertexDeclaration* declaration) override;

    HRESULT createTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format,
                          Pool pool, std::shared_ptr<Texture>& out) override;
    HRESULT setTexture(DWORD stage, Texture* texture) override;
    HRESULT setTextureStageState(DWORD stage, TextureStageStateType type, DWORD value) override;
    HRESULT getTextureStageState(DWORD stage, TextureStageStateType type, DWORD& value) override;
    HRESULT setSamplerState(DWORD sampler, SamplerStateType type, DWORD value) override;
    HRESULT getSamplerState(DWORD sampler, SamplerStateType type, DWORD& value) override;

    HRESULT setRenderState(RenderStateType state, DWORD value) override;
    HRESULT getRenderState(RenderStateType state, DWORD& value) override;
    HRESULT setTransform(TransformStateType state, const Matrix& matrix) override;
    HRESULT getTransform(TransformStateType state, Matrix& matrix) override;
    HRESULT setMaterial(const Material& material) override;
    HRESULT getMaterial(Material& material) override;
    HRESULT setLight(DWORD index, const Light& light) override;
    HRESULT getLight(DWORD index, Light& light) override;
    HRESULT lightEnable(DWORD index, BOOL enable) override;
    HRESULT getLightEnable(DWORD index, BOOL& enable) override;
    HRESULT setClipPlane(DWORD index, const float plane[4]) override;
    HRESULT getClipPlane(DWORD index, float plane[4]) override;
    HRESULT setViewport(const Viewport& viewport) override;
    HRESULT getViewport(Viewport& viewport) override;

    HRESULT beginScene() override;
    HRESULT endScene() override;
    HRESULT clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT drawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) override;
    HRESULT drawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;
    HRESULT drawPrimitiveUP(PrimitiveType type, UINT primitiveCount, const void* vertices,
                            UINT stride) override;

    HRESULT getBackBuffer(UINT swapChain, UINT index, BackBufferType type,
                          std::shared_ptr<Surface>& out) override;
    HRESULT createRenderTarget(UINT width, UINT height, Format format, DWORD multiSample,
                               DWORD multiSampleQuality, BOOL lockable,
                               std::shared_ptr<Surface>& out) override;
    HRESULT setRenderTarget(DWORD index, Surface* target) override;
    HRESULT getRenderTarget(DWORD index, std::shared_ptr<Surface>& out) override;
    HRESULT stretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                        const Rect* destinationRect, DWORD filter) override;
    HRESULT readPixel(Surface* surface, UINT x, UINT y, D3DCOLOR& rgb) override;
    HRESULT readPixels(Surface* surface, const Rect& rect, std::vector<D3DCOLOR>& pixels) override;

    HRESULT getDeviceCaps(Caps& caps) override;
    HRESULT testCooperativeLevel() override;
    HRESULT reset(PresentParameters& parameters) override;
    HRESULT present(const Rect* sourceRect, const Rect* destinationRect) override;
    std::uint64_t availableVideoMemory() override;

    // Whether clip-space depth 0..1 comes from glClipControl (otherwise the
    // projection is adjusted on upload).
    bool hasClipControl() const { return clipControl_; }

private:
    GlDevice(GlHost& host, const Options& options);
    HRESULT initialize(const PresentParameters& parameters);
    HRESULT createBackBuffer(UINT width, UINT height);
    HRESULT makeSurface(UINT width, UINT height, Format format, DWORD usage,
                        std::shared_ptr<gl::GlSurface>& out);
    void resetState();
    void applyAllState();
    void applyRenderState(RenderStateType state, DWORD value);
    void applyViewport();
    void bindRenderTarget();
    DWORD rs(RenderStateType state) const;
    std::uint64_t nextId() { return ++lastId_; }
    HRESULT checkAllocation(unsigned glError, std::uint64_t bytes);

    // Brings OpenGL state in line for a draw with the bound vertex layout;
    // false when nothing can be drawn (no layout, no position).
    bool prepareDraw(PrimitiveType type, const gl::VertexLayout*& layout);
    bool bindVertexArrays(const gl::VertexLayout& layout, const void* userVertices,
                          UINT userStride);
    void applyMatrices(const gl::VertexLayout& layout, PrimitiveType type);
    void applyLightsAndPlanes();
    void applyMaterial();
    void applyTextureStage();

    GlHost& host_;
    Options options_;
    std::shared_ptr<gl::SharedContext> shared_;
    std::uint64_t lastId_ = 0;
    bool clipControl_ = false;
    bool memoryInfoNvx_ = false;
    bool memoryInfoAti_ = false;
    Caps caps_{};

    std::shared_ptr<gl::GlSurface> backBuffer_;
    std::shared_ptr<gl::GlSurface> renderTarget_;
    unsigned depthStencil_ = 0;
    std::uint64_t depthGeneration_ = 0;
    UINT depthWidth_ = 0;
    UINT depthHeight_ = 0;

    // Stored state, as the getters answer it.
    // Render states by number (all below 256); passes read several per draw.
    static constexpr DWORD kRenderStateCount = 256;
    std::array<DWORD, kRenderStateCount> renderStates_{};
    std::map<DWORD, DWORD> otherRenderStates_;
    // World, view and projection read at every draw; the rest by number.
    Matrix world_ = Matrix::identity();
    Matrix view_ = Matrix::identity();
    Matrix projection_ = Matrix::identity();
    std::map<DWORD, Matrix> transforms_;
    Material material_{};
    std::map<DWORD, Light> lights_;
    std::set<DWORD> enabledLights_;
    std::map<DWORD, std::array<float, 4>> clipPlanes_;
    Viewport viewport_{};
    std::map<std::pair<DWORD, DWORD>, DWORD> stageStates_;
    std::map<std::pair<DWORD, DWORD>, DWORD> samplerStates_;
    DWORD fvf_ = 0;
    bool inScene_ = false;

    // Bindings, kept by OpenGL name so that a resource released while bound
    // leaves nothing dangling.
    struct Stream {
        unsigned buffer = 0;
        UINT offset = 0;
        UINT stride = 0;
    };
    std::array<Stream, 16> streams_{};
    std::shared_ptr<gl::VertexLayout> declarationLayout_;
    std::shared_ptr<gl::VertexLayout> fvfLayout_;
    unsigned indexBuffer_ = 0;
    UINT indexSize_ = 0;
    unsigned texture_ = 0;

    // What OpenGL holds now, to skip work between draws.
    enum Dirty : unsigned {
        kMatrices = 1u << 0,
        kLights = 1u << 1,
        kPlanes = 1u << 2,
        kMaterial = 1u << 3,
        kTextureStage = 1u << 4,
        kSampler = 1u << 5,
        kArrays = 1u << 6,
        kProjection = 1u << 7,
        kAll = 0xFFFFFFFFu,
    };
    unsigned dirty_ = kAll;
    int matrixMode_ = -1;  // 0 transformed, 1 pre-transformed triangles, 2 pre-transformed lines
    bool colorMaterial_ = false;
    Material appliedMaterial_{};
    bool appliedMaterialValid_ = false;
    bool lightingOn_ = false;
    bool texturing_ = false;
    bool depthRangeOverridden_ = false;
    const gl::VertexLayout* arraysLayout_ = nullptr;
    static constexpr unsigned kNoBuffer = ~0u;
    unsigned boundIndices_ = kNoBuffer;
    // Buffer releases seen when the bindings were last checked.
    std::uint64_t releasesSeenByArrays_ = 0;
    std::uint64_t releasesSeenByIndices_ = ~0ull;
};

}  // namespace korvala::platform::gfx
