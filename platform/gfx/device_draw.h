#pragma once
// Drawing operations of the Device: scenes, clearing and the draw calls.

#include "platform/gfx/resources.h"

namespace korvala::platform::gfx {

class DrawDevice {
public:
    virtual ~DrawDevice() = default;

    virtual HRESULT beginScene() = 0;
    virtual HRESULT endScene() = 0;

    // rects null (count 0) clears the whole viewport; otherwise each rectangle
    // clipped to the viewport. flags D3DCLEAR_*; color ARGB.
    virtual HRESULT clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;

    // From the bound stream 0 (format or declaration).
    virtual HRESULT drawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) = 0;
    // From the bound stream 0 and index buffer.
    virtual HRESULT drawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex,
                                         UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                         UINT primitiveCount) = 0;
    // From caller memory, borrowed for the call; unbinds stream 0.
    virtual HRESULT drawPrimitiveUP(PrimitiveType type, UINT primitiveCount, const void* vertices,
                                    UINT stride) = 0;
};

// Number of vertices that `count` primitives of `type` use.
UINT primitiveVertexCount(PrimitiveType type, UINT count);

}  // namespace korvala::platform::gfx
