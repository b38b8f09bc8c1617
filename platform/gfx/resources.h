#pragma once
// Device resources: vertex and index buffers, vertex declarations, textures
// and surfaces. Created by the Device (see device_buffers.h,
// device_textures.h, device_targets.h) and owned through std::shared_ptr:
// copies of the pointer are the extra references of the design (index
// buffers shared between levels of detail, textures held by materials).
//
// The device never keeps a bound resource alive: a pass binds raw pointers
// for the length of a draw, the owners of the shared_ptr keep them.
// All operations run on the thread that owns the device.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/gfx/constants.h"
#include "platform/gfx/types.h"

namespace korvala::platform::gfx {

class Resource {
public:
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Unique among the resources of one device, never 0 (0 stands for "none"
    // in recorded calls).
    std::uint64_t id() const { return id_; }

protected:
    explicit Resource(std::uint64_t id) : id_(id) {}

private:
    std::uint64_t id_;
};

class VertexBuffer : public Resource {
public:
    virtual UINT length() const = 0;
    virtual DWORD usage() const = 0;
    virtual DWORD fvf() const = 0;
    virtual Pool pool() const = 0;
    // Gives write access to bytes [offset, offset + size); size 0 means up to
    // the end. D3DERR_INVALIDCALL when the range lies outside the buffer.
    virtual HRESULT lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT unlock() = 0;

protected:
    using Resource::Resource;
};

class IndexBuffer : public Resource {
public:
    virtual UINT length() const = 0;
    virtual DWORD usage() const = 0;
    virtual Format format() const = 0;  // D3DFMT_INDEX16 or D3DFMT_INDEX32
    virtual Pool pool() const = 0;
    virtual HRESULT lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT unlock() = 0;

protected:
    using Resource::Resource;
};

class VertexDeclaration : public Resource {
public:
    virtual UINT elementCount() const = 0;
    virtual const VertexElement* elements() const = 0;

protected:
    using Resource::Resource;
};

// A 2-D image the device can render into or copy from: the back buffer,
// render targets, and the levels of textures.
class Surface : public Resource {
public:
    virtual HRESULT getDesc(SurfaceDesc& desc) const = 0;
    // Locks the whole surface (rect null) or a part of it; 32-bit formats only.
    virtual HRESULT lockRect(LockedRect& locked, const Rect* rect, DWORD flags) = 0;
    virtual HRESULT unlockRect() = 0;

protected:
    using Resource::Resource;
};

class Texture : public Resource {
public:
    virtual UINT levelCount() const = 0;
    virtual HRESULT getLevelDesc(UINT level, SurfaceDesc& desc) const = 0;
    virtual HRESULT lockRect(UINT level, LockedRect& locked, const Rect* rect, DWORD flags) = 0;
    virtual HRESULT unlockRect(UINT level) = 0;

protected:
    using Resource::Resource;
};

}  // namespace korvala::platform::gfx
