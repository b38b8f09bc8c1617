#pragma once
// Render targets of the Device: the back buffer, off-screen targets,
// copying between them and reading pixels back.

#include <memory>
#include <vector>

#include "platform/gfx/resources.h"

namespace korvala::platform::gfx {

class TargetDevice {
public:
    virtual ~TargetDevice() = default;

    // The surface the frame is drawn into and presented from.
    virtual HRESULT getBackBuffer(UINT swapChain, UINT index, BackBufferType type,
                                  std::shared_ptr<Surface>& out) = 0;
    virtual HRESULT createRenderTarget(UINT width, UINT height, Format format, DWORD multiSample,
                                       DWORD multiSampleQuality, BOOL lockable,
                                       std::shared_ptr<Surface>& out) = 0;
    // Setting target 0 resets the viewport to the whole target.
    virtual HRESULT setRenderTarget(DWORD index, Surface* target) = 0;
    virtual HRESULT getRenderTarget(DWORD index, std::shared_ptr<Surface>& out) = 0;
    // Null rectangles mean the whole surface; filter D3DTEXF_NONE/POINT/LINEAR.
    virtual HRESULT stretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                                const Rect* destinationRect, DWORD filter) = 0;

    // One pixel as 0x00RRGGBB (alpha dropped); E_FAIL when the surface cannot
    // be read (null, lost device) and E_INVALIDARG outside the surface.
    virtual HRESULT readPixel(Surface* surface, UINT x, UINT y, D3DCOLOR& rgb) = 0;
    // A rectangle as rows of 0x00RRGGBB, top row first.
    virtual HRESULT readPixels(Surface* surface, const Rect& rect,
                               std::vector<D3DCOLOR>& pixels) = 0;
};

}  // namespace korvala::platform::gfx
