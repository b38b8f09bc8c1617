#pragma once
// What the client document needs from the graphics device: textures for
// material extensions, the sky box's resources and light 0 around picking.
// The control implements it over its device; tests record the calls.

#include <cstdint>
#include <memory>

#include "engine/halvorn_document.h"

namespace korvala::model {

class ClientDevice {
public:
    virtual ~ClientDevice() = default;

    // The device as the engine document receives it.
    virtual engine::HalvornDevice* engineDevice() = 0;
    // A managed A8R8G8B8 texture width x height with a full mip chain whose
    // top level is filled from texels (4 bytes per texel: blue, green, red,
    // alpha; rows back to back).
    virtual HRESULT createTexture(long width, long height, const std::uint8_t* texels,
                                  std::shared_ptr<engine::HalvornResource>* texture) = 0;
    // A vertex buffer of vertexCount vertices of 5 floats (x, y, z, u, v) and
    // the matching declaration (position at offset 0, texture coordinate 0 at 12).
    virtual HRESULT createSkyBoxGeometry(const float* vertices, int vertexCount,
                                         std::shared_ptr<engine::HalvornResource>* vertexBuffer,
                                         std::shared_ptr<engine::HalvornResource>* declaration) = 0;
    virtual HRESULT setLightEnabled(int index, bool enabled) = 0;
};

}  // namespace korvala::model
