#pragma once
// A Device that draws nothing: it records every call with its arguments,
// keeps the state the calls set so that tests can ask for it, holds buffer,
// texture and surface contents in memory (clear, stretch-copy and pixel
// reads work on them), and can simulate the device's failures: missing
// caps, a failing allocation, a lost device, a failing reset.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace korvala::platform::gfx {

// One recorded call. Resources appear as their id (0 for null); matrices,
// materials, lights, viewports and rectangles as their numbers in field
// order; a user-pointer draw keeps a copy of its vertex bytes in `data`.
struct RecordedCall {
    std::string name;
    std::vector<double> args;
    std::vector<std::uint8_t> data;

    // "name(a, b, ...)" with integral numbers written as integers.
    std::string text() const;
    friend bool operator==(const RecordedCall& a, const RecordedCall& b) {
        return a.name == b.name && a.args == b.args;
    }
    friend std::ostream& operator<<(std::ostream& out, const RecordedCall& call) {
        return out << call.text();
    }
};

struct StreamBinding {
    std::uint64_t buffer = 0;
    UINT offset = 0;
    UINT stride = 0;
    friend bool operator==(const StreamBinding&, const StreamBinding&) = default;
};

class RecordingDevice final : public Device {
public:
    explicit RecordingDevice(UINT backBufferWidth = 800, UINT backBufferHeight = 600);
    ~RecordingDevice() override;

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

    // --- Recorded calls -------------------------------------------------------
    const std::vector<RecordedCall>& calls() const { return calls_; }
    std::vector<std::string> callNames() const;
    std::vector<RecordedCall> callsNamed(const std::string& name) const;
    std::size_t countOf(const std::string& name) const;
    void clearCalls() { calls_.clear(); }

    // --- Current state --------------------------------------------------------
    DWORD renderState(RenderStateType state) const;
    Matrix transform(TransformStateType state) const;
    const Material& material() const { return material_; }
    Light light(DWORD index) const;
    bool lightEnabled(DWORD index) const { return enabledLights_.count(index) != 0; }
    std::vector<float> clipPlane(DWORD index) const;
    const Viewport& viewport() const { return viewport_; }
    std::uint64_t texture(DWORD stage) const;
    DWORD textureStageState(DWORD stage, TextureStageStateType type) const;
    DWORD samplerState(DWORD sampler, SamplerStateType type) const;
    DWORD fvf() const { return fvf_; }
    std::uint64_t vertexDeclaration() const { return declaration_; }
    StreamBinding streamSource(UINT stream) const;
    std::uint64_t indices() const { return indices_; }
    std::uint64_t renderTarget(DWORD index) const;
    bool inScene() const { return inScene_; }
    const std::shared_ptr<Surface>& backBuffer() const { return backBuffer_; }

    // --- Simulation -----------------------------------------------------------
    // Capabilities answered by getDeviceCaps; by default hardware transform and
    // lighting and 32-bit indices (MaxVertexIndex 0xFFFFFF).
    Caps& caps() { return caps_; }
    void setAvailableVideoMemory(std::uint64_t bytes) { videoMemory_ = bytes; }
    // Makes the n-th allocation from now fail (1 = the next one) with `result`.
    // Allocations are creations of buffers, declarations, textures and render
    // targets.
    void failAllocation(unsigned n, HRESULT result = D3DERR_OUTOFVIDEOMEMORY);
    // Every allocation from now fails (0 turns it off).
    void failAllAllocations(HRESULT result) { failAll_ = result; }
    std::uint64_t allocationCount() const { return allocations_; }
    // Resources created by this device and still referenced somewhere.
    std::size_t liveResourceCount() const;
    // The device becomes lost: testCooperativeLevel and present answer
    // D3DERR_DEVICELOST (D3DERR_DEVICENOTRESET once `resettable`), reset
    // fails until it is resettable.
    void loseDevice(bool resettable = true);
    bool lost() const { return lost_; }
    // The next reset fails with `result` (the device stays as it was).
    void failNextReset(HRESULT result) { resetFailure_ = result; }
    // Writes one ARGB pixel of a surface made by this device (tests stage
    // colour identifiers this way).
    static void setPixel(Surface& surface, UINT x, UINT y, D3DCOLOR argb);

private:
    std::uint64_t nextId() { return ++lastId_; }
    HRESULT allocate();
    void record(std::string name, std::vector<double> args, std::vector<std::uint8_t> data = {});
    void resetState();
    template <class T>
    std::shared_ptr<T> track(std::shared_ptr<T> resource) {
        resources_.push_back(resource);
        return resource;
    }

    std::vector<RecordedCall> calls_;
    std::vector<std::weak_ptr<Resource>> resources_;
    std::uint64_t lastId_ = 0;
    std::uint64_t allocations_ = 0;
    std::map<std::uint64_t, HRESULT> failingAllocations_;
    HRESULT failAll_ = 0;
    HRESULT resetFailure_ = 0;
    bool lost_ = false;
    bool resettable_ = true;
    std::uint64_t videoMemory_ = 256ull << 20;
    Caps caps_{};

    std::shared_ptr<Surface> backBuffer_;
    std::map<DWORD, std::shared_ptr<Surface>> renderTargets_;
    std::map<DWORD, DWORD> renderStates_;
    std::map<DWORD, Matrix> transforms_;
    Material material_{};
    std::map<DWORD, Light> lights_;
    std::set<DWORD> enabledLights_;
    std::map<DWORD, std::vector<float>> clipPlanes_;
    Viewport viewport_{};
    std::map<DWORD, std::uint64_t> textures_;
    std::map<std::pair<DWORD, DWORD>, DWORD> stageStates_;
    std::map<std::pair<DWORD, DWORD>, DWORD> samplerStates_;
    std::map<UINT, StreamBinding> streams_;
    DWORD fvf_ = 0;
    std::uint64_t declaration_ = 0;
    std::uint64_t indices_ = 0;
    bool inScene_ = false;
};

}  // namespace korvala::platform::gfx
