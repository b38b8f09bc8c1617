// RecordingDevice: state setters and getters (render, transform, material,
// lights, clip planes, viewport, textures, stages, samplers, streams).

#include "platform/gfx/recording_device.h"

namespace korvala::platform::gfx {
namespace {

// Builds the arguments for a transform call: the state code first, then the 16 matrix floats
// widened to double in storage order, 17 values in all.
std::vector<double> matrixArgs(double state, const Matrix& m) {
    std::vector<double> args{state};
    for (float v : m.m)
        args.push_back(v);
    return args;
}

// Appends the channels in r, g, b, a order. The recorded argument layouts of setMaterial and
// setLight follow from this order.
void pushColor(std::vector<double>& args, const ColorValue& c) {
    args.insert(args.end(), {c.r, c.g, c.b, c.a});
}

}  // namespace

// Every setter and getter records the call before anything else, so the log holds rejected calls
// as well as accepted ones. Render states are stored by type without checking the value, and a
// later set of the same type replaces it.
HRESULT RecordingDevice::setRenderState(RenderStateType state, DWORD value) {
    record("setRenderState", {double(state), double(value)});
    renderStates_[state] = value;
    return S_OK;
}

// Getters record only the keys they were asked for, not the value they hand back.
HRESULT RecordingDevice::getRenderState(RenderStateType state, DWORD& value) {
    record("getRenderState", {double(state)});
    value = renderState(state);
    return S_OK;
}

HRESULT RecordingDevice::setTransform(TransformStateType state, const Matrix& matrix) {
    record("setTransform", matrixArgs(state, matrix));
    transforms_[state] = matrix;
    return S_OK;
}

HRESULT RecordingDevice::getTransform(TransformStateType state, Matrix& matrix) {
    record("getTransform", {double(state)});
    matrix = transform(state);
    return S_OK;
}

// Recorded as 17 values: diffuse, ambient, specular and emissive with four each, then power last.
HRESULT RecordingDevice::setMaterial(const Material& material) {
    std::vector<double> args;
    pushColor(args, material.Diffuse);
    pushColor(args, material.Ambient);
    pushColor(args, material.Specular);
    pushColor(args, material.Emissive);
    args.push_back(material.Power);
    record("setMaterial", std::move(args));
    material_ = material;
    return S_OK;
}

HRESULT RecordingDevice::getMaterial(Material& material) {
    record("getMaterial", {});
    material = material_;
    return S_OK;
}

// The record holds index, type, three colours, position, direction, range and the three
// attenuation factors. Falloff, Theta and Phi are stored but not recorded, and the call is
// recorded even when the index is then rejected.
HRESULT RecordingDevice::setLight(DWORD index, const Light& light) {
    std::vector<double> args{double(index), double(light.Type)};
    pushColor(args, light.Diffuse);
    pushColor(args, light.Specular);
    pushColor(args, light.Ambient);
    args.insert(args.end(), {light.Position.x, light.Position.y, light.Position.z,
                             light.Direction.x, light.Direction.y, light.Direction.z, light.Range,
                             light.Attenuation0, light.Attenuation1, light.Attenuation2});
    record("setLight", std::move(args));
    // The index must be below caps_.MaxActiveLights. With 8, indices 0 to 7 are accepted and 8
    // fails without touching lights_.
    if (index >= caps_.MaxActiveLights)
        return D3DERR_INVALIDCALL;
    lights_[index] = light;
    return S_OK;
}

// Only lights stored by setLight or created by lightEnable are found. Any other index, in range or
// not, gives D3DERR_INVALIDCALL.
HRESULT RecordingDevice::getLight(DWORD index, Light& light) {
    record("getLight", {double(index)});
    auto it = lights_.find(index);
    if (it == lights_.end())
        return D3DERR_INVALIDCALL;
    light = it->second;
    return S_OK;
}

HRESULT RecordingDevice::lightEnable(DWORD index, BOOL enable) {
    record("lightEnable", {double(index), double(enable)});
    if (index >= caps_.MaxActiveLights)
        return D3DERR_INVALIDCALL;
    // Enabling an index with no stored light creates a default directional light with white
    // diffuse, alpha 0, pointing along +z. An existing light is kept as it is. Disabling leaves
    // the light in lights_, so getLight still finds it.
    if (enable) {
        if (!lights_.count(index)) {
            Light white{};
            white.Type = D3DLIGHT_DIRECTIONAL;
            white.Diffuse = {1, 1, 1, 0};
            white.Direction = {0, 0, 1};
            lights_[index] = white;
        }
        enabledLights_.insert(index);
    } else {
        enabledLights_.erase(index);
    }
    return S_OK;
}

// Succeeds for any index, with no range check.
HRESULT RecordingDevice::getLightEnable(DWORD index, BOOL& enable) {
    record("getLightEnable", {double(index)});
    enable = lightEnabled(index) ? TRUE : FALSE;
    return S_OK;
}

HRESULT RecordingDevice::setClipPlane(DWORD index, const float plane[4]) {
    record("setClipPlane", {double(index), plane[0], plane[1], plane[2], plane[3]});
    // Uses the same kind of bound as lights, against MaxUserClipPlanes. getClipPlane checks it
    // too, so an out-of-range index never reaches clipPlane().
    if (index >= caps_.MaxUserClipPlanes)
        return D3DERR_INVALIDCALL;
    clipPlanes_[index] = {plane[0], plane[1], plane[2], plane[3]};
    return S_OK;
}

HRESULT RecordingDevice::getClipPlane(DWORD index, float plane[4]) {
    record("getClipPlane", {double(index)});
    if (index >= caps_.MaxUserClipPlanes)
        return D3DERR_INVALIDCALL;
    const auto p = clipPlane(index);
    for (int i = 0; i < 4; ++i)
        plane[i] = p[i];
    return S_OK;
}

HRESULT RecordingDevice::setViewport(const Viewport& viewport) {
    record("setViewport", {double(viewport.X), double(viewport.Y), double(viewport.Width),
                           double(viewport.Height), viewport.MinZ, viewport.MaxZ});
    // The depth range must satisfy 0 <= MinZ <= MaxZ <= 1, so MinZ 0.5 with MaxZ 0.2 is rejected
    // and MinZ = MaxZ = 1 is accepted. X, Y, Width and Height are not checked.
    if (viewport.MinZ < 0.0f || viewport.MaxZ > 1.0f || viewport.MinZ > viewport.MaxZ) {
        return D3DERR_INVALIDCALL;
    }
    viewport_ = viewport;
    return S_OK;
}

HRESULT RecordingDevice::getViewport(Viewport& viewport) {
    record("getViewport", {});
    viewport = viewport_;
    return S_OK;
}

HRESULT RecordingDevice::setTexture(DWORD stage, Texture* texture) {
    // A null texture is recorded and stored as id 0, which no resource carries. Only the id is
    // kept, never the pointer.
    record("setTexture", {double(stage), double(texture ? texture->id() : 0)});
    textures_[stage] = texture ? texture->id() : 0;
    return S_OK;
}

HRESULT RecordingDevice::setTextureStageState(DWORD stage, TextureStageStateType type,
                                              DWORD value) {
    record("setTextureStageState", {double(stage), double(type), double(value)});
    // Stage states are keyed by the (stage, type) pair, so each stage keeps its own value per
    // type. Sampler states below work the same way.
    stageStates_[{stage, type}] = value;
    return S_OK;
}

HRESULT RecordingDevice::getTextureStageState(DWORD stage, TextureStageStateType type,
                                              DWORD& value) {
    record("getTextureStageState", {double(stage), double(type)});
    value = textureStageState(stage, type);
    return S_OK;
}

HRESULT RecordingDevice::setSamplerState(DWORD sampler, SamplerStateType type, DWORD value) {
    record("setSamplerState", {double(sampler), double(type), double(value)});
    samplerStates_[{sampler, type}] = value;
    return S_OK;
}

HRESULT RecordingDevice::getSamplerState(DWORD sampler, SamplerStateType type, DWORD& value) {
    record("getSamplerState", {double(sampler), double(type)});
    value = samplerState(sampler, type);
    return S_OK;
}

HRESULT RecordingDevice::setStreamSource(UINT stream, VertexBuffer* buffer, UINT offsetInBytes,
                                         UINT stride) {
    record("setStreamSource", {double(stream), double(buffer ? buffer->id() : 0),
                               double(offsetInBytes), double(stride)});
    // Only the stream index is checked, against MaxStreams. Offset and stride are stored as given,
    // and a null buffer binds id 0.
    if (stream >= caps_.MaxStreams)
        return D3DERR_INVALIDCALL;
    streams_[stream] = StreamBinding{buffer ? buffer->id() : 0, offsetInBytes, stride};
    return S_OK;
}

HRESULT RecordingDevice::setIndices(IndexBuffer* indices) {
    record("setIndices", {double(indices ? indices->id() : 0)});
    indices_ = indices ? indices->id() : 0;
    return S_OK;
}

HRESULT RecordingDevice::setFVF(DWORD fvf) {
    record("setFVF", {double(fvf)});
    // FVF and vertex declaration exclude each other: setting one zeroes the other, so after either
    // call at most one of fvf_ and declaration_ is non-zero.
    fvf_ = fvf;
    declaration_ = 0;
    return S_OK;
}

HRESULT RecordingDevice::getFVF(DWORD& fvf) {
    record("getFVF", {});
    fvf = fvf_;
    return S_OK;
}

HRESULT RecordingDevice::setVertexDeclaration(VertexDeclaration* declaration) {
    record("setVertexDeclaration", {double(declaration ? declaration->id() : 0)});
    declaration_ = declaration ? declaration->id() : 0;
    fvf_ = 0;
    return S_OK;
}

}  // namespace korvala::platform::gfx
