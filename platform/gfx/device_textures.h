#pragma once
// Texture operations of the Device: creation, binding to a stage, and the
// stage and sampler states.

#include <memory>

#include "platform/gfx/resources.h"

namespace korvala::platform::gfx {

class TextureDevice {
public:
    virtual ~TextureDevice() = default;

    // levels 0 makes a full chain down to 1x1 (only level 0 is ever filled by
    // the viewer). 32-bit formats only (D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8).
    virtual HRESULT createTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format,
                                  Pool pool, std::shared_ptr<Texture>& out) = 0;
    // texture may be null (stage without texture).
    virtual HRESULT setTexture(DWORD stage, Texture* texture) = 0;
    virtual HRESULT setTextureStageState(DWORD stage, TextureStageStateType type, DWORD value) = 0;
    virtual HRESULT getTextureStageState(DWORD stage, TextureStageStateType type, DWORD& value) = 0;
    virtual HRESULT setSamplerState(DWORD sampler, SamplerStateType type, DWORD value) = 0;
    virtual HRESULT getSamplerState(DWORD sampler, SamplerStateType type, DWORD& value) = 0;
};

}  // namespace korvala::platform::gfx
