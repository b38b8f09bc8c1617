#pragma once
// The graphics device the renderer and the viewer control draw through: the
// fixed-function operations of the design's Direct3D 9 device, split by
// resource kind. Implementations: RecordingDevice (tests) and GlDevice.
//
// Results are HRESULTs; passes do not examine them, resource creation and
// the control's set-up do. One thread at a time (the control's rendering
// lock) uses a device.

#include <cstdint>

#include "platform/gfx/device_buffers.h"
#include "platform/gfx/device_draw.h"
#include "platform/gfx/device_state.h"
#include "platform/gfx/device_targets.h"
#include "platform/gfx/device_textures.h"

namespace korvala::platform::gfx {

class Device : public BufferDevice,
               public TextureDevice,
               public StateDevice,
               public DrawDevice,
               public TargetDevice {
public:
    ~Device() override = default;

    virtual HRESULT getDeviceCaps(Caps& caps) = 0;

    // S_OK; D3DERR_DEVICELOST while the device cannot be used;
    // D3DERR_DEVICENOTRESET when it is lost but a reset would now succeed.
    virtual HRESULT testCooperativeLevel() = 0;
    // Recreates the back buffer with the given size; all state returns to
    // the defaults. Managed and system-memory resources survive.
    virtual HRESULT reset(PresentParameters& parameters) = 0;
    // Shows a rectangle of the back buffer (null: all of it) on the host's
    // surface. D3DERR_DEVICELOST when the device was lost.
    virtual HRESULT present(const Rect* sourceRect, const Rect* destinationRect) = 0;

    // Free video memory in bytes (the driver's figure, or a configured budget).
    virtual std::uint64_t availableVideoMemory() = 0;
};

}  // namespace korvala::platform::gfx
