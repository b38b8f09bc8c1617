#pragma once
// Buffer operations of the Device: creating vertex and index buffers and
// vertex declarations, and binding them for drawing.

#include <memory>
#include <span>

#include "platform/gfx/resources.h"

namespace korvala::platform::gfx {

class BufferDevice {
public:
    virtual ~BufferDevice() = default;

    // length in bytes; usage D3DUSAGE_* bits (D3DUSAGE_SOFTWAREPROCESSING on
    // devices without hardware transform and lighting); fvf may be 0.
    // On failure `out` is left empty and the HRESULT says why
    // (D3DERR_OUTOFVIDEOMEMORY, E_OUTOFMEMORY, D3DERR_INVALIDCALL).
    virtual HRESULT createVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                                       std::shared_ptr<VertexBuffer>& out) = 0;
    // format D3DFMT_INDEX16 or D3DFMT_INDEX32.
    virtual HRESULT createIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                                      std::shared_ptr<IndexBuffer>& out) = 0;
    virtual HRESULT createVertexDeclaration(std::span<const VertexElement> elements,
                                            std::shared_ptr<VertexDeclaration>& out) = 0;

    // buffer may be null (unbinds). stride in bytes.
    virtual HRESULT setStreamSource(UINT stream, VertexBuffer* buffer, UINT offsetInBytes,
                                    UINT stride) = 0;
    virtual HRESULT setIndices(IndexBuffer* indices) = 0;
    // Setting a format clears the declaration and the other way round.
    virtual HRESULT setFVF(DWORD fvf) = 0;
    virtual HRESULT getFVF(DWORD& fvf) = 0;
    virtual HRESULT setVertexDeclaration(VertexDeclaration* declaration) = 0;
};

}  // namespace korvala::platform::gfx
