// GlDevice: vertex and index buffers, vertex declarations, stream binding.

#include <vector>

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/gl/gl_resources.h"

namespace korvala::platform::gfx {

using namespace gl;

namespace {

// Creates a buffer object filled with zeros; GL_NO_ERROR or the error.
GLenum makeBuffer(UINT length, DWORD usage, GLuint& name) {
    // Uses GL_COPY_WRITE_BUFFER, so creation leaves the GL_ARRAY_BUFFER and element bindings
    // untouched.
    glGenBuffers(1, &name);
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    // Zero-filled initial contents; a length of 100 uploads 100 zero bytes.
    const std::vector<std::uint8_t> zeros(length, 0);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(length), zeros.data(),
                 (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // The check covers all the calls above; a failed buffer is deleted and name returned as 0.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        glDeleteBuffers(1, &name);
        name = 0;
    }
    return error;
}

}  // namespace

HRESULT GlDevice::createVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                                     std::shared_ptr<VertexBuffer>& out) {
    // Emptied first, so every failure return leaves out empty.
    out.reset();
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    // The context check comes first, so a lost device reports D3DERR_DEVICELOST even for length 0.
    if (length == 0)
        return D3DERR_INVALIDCALL;
    GLuint name = 0;
    // The GL error and the length go through checkAllocation; a failed HRESULT returns with out
    // still empty.
    const HRESULT hr = checkAllocation(makeBuffer(length, usage, name), length);
    if (FAILED(hr))
        return hr;
    // Each buffer gets a fresh nextId() and shares shared_, whose bufferReleases setIndices reads.
    out = std::make_shared<GlVertexBuffer>(nextId(), shared_, name, length, usage, fvf, pool);
    return S_OK;
}

HRESULT GlDevice::createIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                                    std::shared_ptr<IndexBuffer>& out) {
    out.reset();
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    // setIndices later derives 2 or 4 bytes per index from this format.
    if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) {
        return D3DERR_INVALIDCALL;
    }
    GLuint name = 0;
    const HRESULT hr = checkAllocation(makeBuffer(length, usage, name), length);
    if (FAILED(hr))
        return hr;
    out = std::make_shared<GlIndexBuffer>(nextId(), shared_, name, length, usage, format, pool);
    return S_OK;
}

HRESULT GlDevice::createVertexDeclaration(std::span<const VertexElement> elements,
                                          std::shared_ptr<VertexDeclaration>& out) {
    out.reset();
    VertexLayout layout;
    // Makes no GL call, so it needs no current context.
    if (elements.empty() ||
        !layoutFromDeclaration(elements.data(), UINT(elements.size()), layout)) {
        return D3DERR_INVALIDCALL;
    }
    // The elements are copied, so the caller's span may go away after the call.
    out = std::make_shared<GlVertexDeclaration>(
        nextId(), std::vector<VertexElement>(elements.begin(), elements.end()), layout);
    return S_OK;
}

HRESULT GlDevice::setStreamSource(UINT stream, VertexBuffer* buffer, UINT offsetInBytes,
                                  UINT stride) {
    if (stream >= streams_.size())
        return D3DERR_INVALIDCALL;
    // A non-null buffer of another type is refused; null binds buffer name 0.
    auto* gl = dynamic_cast<GlVertexBuffer*>(buffer);
    if (buffer != nullptr && gl == nullptr)
        return D3DERR_INVALIDCALL;
    const Stream binding{gl ? gl->name() : 0u, offsetInBytes, stride};
    Stream& current = streams_[stream];
    // An identical rebinding leaves dirty_ unchanged, so repeated calls do not mark kArrays.
    if (current.buffer != binding.buffer || current.offset != binding.offset ||
        current.stride != binding.stride) {
        current = binding;
        dirty_ |= kArrays;
    }
    return S_OK;
}

HRESULT GlDevice::setIndices(IndexBuffer* indices) {
    auto* gl = dynamic_cast<GlIndexBuffer*>(indices);
    if (indices != nullptr && gl == nullptr)
        return D3DERR_INVALIDCALL;
    indexBuffer_ = gl ? gl->name() : 0u;
    // INDEX16 gives 2 bytes per index, INDEX32 gives 4, and no buffer gives 0.
    indexSize_ = gl ? (gl->format() == D3DFMT_INDEX16 ? 2u : 4u) : 0u;
    // Records the release count at bind time; with no buffer it holds ~0ull, the largest 64-bit
    // value.
    releasesSeenByIndices_ = gl ? shared_->bufferReleases : ~0ull;
    return S_OK;
}

HRESULT GlDevice::setFVF(DWORD fvf) {
    // Passes set the same format for every drawable: keep the arrays then.
    if (fvf == fvf_ && !declarationLayout_ && fvf != 0)
        return S_OK;
    fvf_ = fvf;
    *fvfLayout_ = layoutFromFvf(fvf);
    declarationLayout_.reset();
    // The early return needs a nonzero format, so setFVF(0) twice marks kArrays both times.
    dirty_ |= kArrays;
    return S_OK;
}

HRESULT GlDevice::getFVF(DWORD& fvf) {
    fvf = fvf_;
    return S_OK;
}

HRESULT GlDevice::setVertexDeclaration(VertexDeclaration* declaration) {
    auto* gl = dynamic_cast<GlVertexDeclaration*>(declaration);
    if (declaration != nullptr && gl == nullptr)
        return D3DERR_INVALIDCALL;
    // A copy of the layout: the declaration may be released while bound.
    declarationLayout_ = gl ? std::make_shared<VertexLayout>(gl->layout()) : nullptr;
    // The format and its layout are cleared here; with a null declaration, no layout remains
    // bound.
    fvf_ = 0;
    *fvfLayout_ = VertexLayout{};
    dirty_ |= kArrays;
    return S_OK;
}

}  // namespace korvala::platform::gfx
