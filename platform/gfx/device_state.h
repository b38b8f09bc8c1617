#pragma once
// Fixed-function state of the Device: render states, transforms, material,
// lights, user clip planes and the viewport. Every getter answers what the
// last setter stored (or the device default after creation and reset).

#include "platform/gfx/resources.h"

namespace korvala::platform::gfx {

class StateDevice {
public:
    virtual ~StateDevice() = default;

    virtual HRESULT setRenderState(RenderStateType state, DWORD value) = 0;
    virtual HRESULT getRenderState(RenderStateType state, DWORD& value) = 0;

    // Row-vector matrices; D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION,
    // D3DTS_TEXTURE0 (used with D3DTSS_TEXTURETRANSFORMFLAGS).
    virtual HRESULT setTransform(TransformStateType state, const Matrix& matrix) = 0;
    virtual HRESULT getTransform(TransformStateType state, Matrix& matrix) = 0;

    virtual HRESULT setMaterial(const Material& material) = 0;
    virtual HRESULT getMaterial(Material& material) = 0;

    // Lights 0..7; enabling a light never set gives a white directional light.
    virtual HRESULT setLight(DWORD index, const Light& light) = 0;
    virtual HRESULT getLight(DWORD index, Light& light) = 0;
    virtual HRESULT lightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT getLightEnable(DWORD index, BOOL& enable) = 0;

    // Plane (a, b, c, d) in world space: points with a·x + b·y + c·z + d >= 0
    // are kept. Enabled through D3DRS_CLIPPLANEENABLE bit `index`.
    virtual HRESULT setClipPlane(DWORD index, const float plane[4]) = 0;
    virtual HRESULT getClipPlane(DWORD index, float plane[4]) = 0;

    virtual HRESULT setViewport(const Viewport& viewport) = 0;
    virtual HRESULT getViewport(Viewport& viewport) = 0;
};

}  // namespace korvala::platform::gfx
