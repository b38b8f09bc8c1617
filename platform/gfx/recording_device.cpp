// RecordingDevice: call log, simulated failures, caps and lifecycle.

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/gfx/recording_device.h"
#include "platform/gfx/recording_resources.h"
#include "platform/number_text.h"

namespace korvala::platform::gfx {

// Whole values below 1e15 in magnitude print as integers and others through %g, so args {3, 0.5}
// give "name(3, 0.5)".
std::string RecordedCall::text() const {
    std::ostringstream out;
    out << name << '(';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0)
            out << ", ";
        const double v = args[i];
        if (std::floor(v) == v && std::fabs(v) < 1e15) {
            out << static_cast<long long>(v);
        } else {
            out << formatText("%g", v);
        }
    }
    out << ')';
    return out.str();
}

// Caps are fixed values; the back buffer is created and tracked before resetState, which reads its
// size for the viewport.
RecordingDevice::RecordingDevice(UINT backBufferWidth, UINT backBufferHeight) {
    caps_.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps_.MaxVertexIndex = 0xFFFFFF;
    caps_.MaxPrimitiveCount = 0xFFFFFF;
    caps_.MaxUserClipPlanes = 6;
    caps_.MaxActiveLights = 8;
    caps_.MaxStreams = 16;
    caps_.MaxTextureWidth = 8192;
    caps_.MaxTextureHeight = 8192;
    caps_.MaxPointSize = 64.0f;
    backBuffer_ = track(std::make_shared<recording::SurfaceImpl>(
        nextId(), backBufferWidth, backBufferHeight, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
        D3DPOOL_DEFAULT));
    resetState();
}

RecordingDevice::~RecordingDevice() = default;

void RecordingDevice::record(std::string name, std::vector<double> args,
                             std::vector<std::uint8_t> data) {
    // Each call is appended in order, with its arguments and any data bytes.
    calls_.push_back(RecordedCall{std::move(name), std::move(args), std::move(data)});
}

std::vector<std::string> RecordingDevice::callNames() const {
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const auto& call : calls_)
        names.push_back(call.name);
    return names;
}

// Returns copies in call order, data bytes included.
std::vector<RecordedCall> RecordingDevice::callsNamed(const std::string& name) const {
    std::vector<RecordedCall> result;
    for (const auto& call : calls_) {
        if (call.name == name)
            result.push_back(call);
    }
    return result;
}

std::size_t RecordingDevice::countOf(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const RecordedCall& c) { return c.name == name; }));
}

// The counter advances on every call, failing or not, so scheduled positions stay aligned; a
// non-zero failAll_ fails every allocation ahead of the schedule, and a scheduled failure is used
// once.
HRESULT RecordingDevice::allocate() {
    const std::uint64_t n = ++allocations_;
    if (failAll_ != 0)
        return failAll_;
    auto it = failingAllocations_.find(n);
    if (it == failingAllocations_.end())
        return S_OK;
    const HRESULT hr = it->second;
    failingAllocations_.erase(it);
    return hr;
}

// n counts from the next allocation: n=1 fails the next, n=2 the one after; n=0 is ignored, and
// scheduling the same position twice keeps the later result.
void RecordingDevice::failAllocation(unsigned n, HRESULT result) {
    if (n == 0)
        return;
    failingAllocations_[allocations_ + n] = result;
}

std::size_t RecordingDevice::liveResourceCount() const {
    // The back buffer belongs to the device itself and is not counted.
    std::size_t live = 0;
    // Only entries whose objects still exist are counted; expired weak pointers are skipped.
    for (const auto& weak : resources_) {
        auto resource = weak.lock();
        if (resource && resource != backBuffer_)
            ++live;
    }
    return live;
}

// Returns every piece of device state to its starting values, with the back buffer as sole render
// target and a viewport covering it.
void RecordingDevice::resetState() {
    renderTargets_.clear();
    renderTargets_[0] = backBuffer_;
    SurfaceDesc desc{};
    backBuffer_->getDesc(desc);
    viewport_ = Viewport{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};

    // The full starting table; states left out read 0 through renderState, and the point size is
    // kept as the bit pattern of 1.0f.
    renderStates_ = {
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
        {D3DRS_ALPHABLENDENABLE, FALSE},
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
        {D3DRS_NORMALIZENORMALS, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_CLIPPLANEENABLE, 0},
        {D3DRS_POINTSIZE, floatBits(1.0f)},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    };
    transforms_.clear();
    material_ = Material{};
    lights_.clear();
    enabledLights_.clear();
    clipPlanes_.clear();
    textures_.clear();
    stageStates_.clear();
    samplerStates_.clear();
    streams_.clear();
    fvf_ = 0;
    declaration_ = 0;
    indices_ = 0;
    inScene_ = false;
}

HRESULT RecordingDevice::getDeviceCaps(Caps& caps) {
    record("getDeviceCaps", {});
    caps = caps_;
    return S_OK;
}

void RecordingDevice::loseDevice(bool resettable) {
    // A test hook: marks the device lost and whether a reset may recover it.
    lost_ = true;
    resettable_ = resettable;
}

HRESULT RecordingDevice::testCooperativeLevel() {
    record("testCooperativeLevel", {});
    if (!lost_)
        return S_OK;
    // Lost but resettable reports D3DERR_DEVICENOTRESET; lost and not resettable,
    // D3DERR_DEVICELOST.
    return resettable_ ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
}

HRESULT RecordingDevice::reset(PresentParameters& parameters) {
    // Recorded before any check, so failed resets still appear in the log.
    record("reset", {double(parameters.BackBufferWidth), double(parameters.BackBufferHeight)});
    // A scheduled reset failure wins over the lost check and is used only once.
    if (resetFailure_ != 0) {
        const HRESULT hr = resetFailure_;
        resetFailure_ = 0;
        return hr;
    }
    if (lost_ && !resettable_)
        return D3DERR_DEVICELOST;
    SurfaceDesc desc{};
    backBuffer_->getDesc(desc);
    // Zero width or height keeps the current back-buffer size.
    const UINT width = parameters.BackBufferWidth ? parameters.BackBufferWidth : desc.Width;
    const UINT height = parameters.BackBufferHeight ? parameters.BackBufferHeight : desc.Height;
    // Always a new surface with a new id, so renderTarget(0) reports a different id after every
    // successful reset.
    backBuffer_ = track(std::make_shared<recording::SurfaceImpl>(
        nextId(), width, height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
    lost_ = false;
    resetState();
    return S_OK;
}

HRESULT RecordingDevice::present(const Rect* sourceRect, const Rect* destinationRect) {
    auto rectArgs = [](std::vector<double>& args, const Rect* r) {
        if (r) {
            args.insert(args.end(), {double(r->x1), double(r->y1), double(r->x2), double(r->y2)});
        } else {
            // A null rectangle is logged as four -1 values, keeping each present call at eight
            // arguments.
            args.insert(args.end(), {-1, -1, -1, -1});
        }
    };
    std::vector<double> args;
    rectArgs(args, sourceRect);
    rectArgs(args, destinationRect);
    record("present", std::move(args));
    // The call is logged even while lost.
    return lost_ ? D3DERR_DEVICELOST : S_OK;
}

std::uint64_t RecordingDevice::availableVideoMemory() {
    record("availableVideoMemory", {});
    return videoMemory_;
}

// --- State queries for tests -------------------------------------------------

DWORD RecordingDevice::renderState(RenderStateType state) const {
    // Render states never set read 0.
    auto it = renderStates_.find(state);
    return it == renderStates_.end() ? 0 : it->second;
}

Matrix RecordingDevice::transform(TransformStateType state) const {
    auto it = transforms_.find(state);
    // Unset transforms read as identity.
    return it == transforms_.end() ? Matrix::identity() : it->second;
}

Light RecordingDevice::light(DWORD index) const {
    auto it = lights_.find(index);
    return it == lights_.end() ? Light{} : it->second;
}

std::vector<float> RecordingDevice::clipPlane(DWORD index) const {
    auto it = clipPlanes_.find(index);
    // An unset clip plane reads as four zeros.
    return it == clipPlanes_.end() ? std::vector<float>{0, 0, 0, 0} : it->second;
}

std::uint64_t RecordingDevice::texture(DWORD stage) const {
    auto it = textures_.find(stage);
    return it == textures_.end() ? 0 : it->second;
}

DWORD RecordingDevice::textureStageState(DWORD stage, TextureStageStateType type) const {
    auto it = stageStates_.find({stage, type});
    // Unset values follow the same defaults as GlDevice::getTextureStageState.
    if (it != stageStates_.end())
        return it->second;
    switch (type) {
        case D3DTSS_COLOROP:
            return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        case D3DTSS_ALPHAOP:
            return stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        case D3DTSS_COLORARG1:
        case D3DTSS_ALPHAARG1:
            return D3DTA_TEXTURE;
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG2:
            return D3DTA_CURRENT;
        case D3DTSS_TEXCOORDINDEX:
            return stage;
        default:
            return 0;
    }
}

DWORD RecordingDevice::samplerState(DWORD sampler, SamplerStateType type) const {
    auto it = samplerStates_.find({sampler, type});
    // Unset values follow the same defaults as GlDevice::getSamplerState.
    if (it != samplerStates_.end())
        return it->second;
    switch (type) {
        case D3DSAMP_ADDRESSU:
        case D3DSAMP_ADDRESSV:
            return 1;  // wrap
        case D3DSAMP_MAGFILTER:
        case D3DSAMP_MINFILTER:
            return D3DTEXF_POINT;
        default:
            return D3DTEXF_NONE;
    }
}

StreamBinding RecordingDevice::streamSource(UINT stream) const {
    auto it = streams_.find(stream);
    // An unset stream reads as a default-constructed binding.
    return it == streams_.end() ? StreamBinding{} : it->second;
}

std::uint64_t RecordingDevice::renderTarget(DWORD index) const {
    auto it = renderTargets_.find(index);
    // A missing or null target reads as id 0.
    return it == renderTargets_.end() || !it->second ? 0 : it->second->id();
}

}  // namespace korvala::platform::gfx
