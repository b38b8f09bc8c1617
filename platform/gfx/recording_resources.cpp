// Buffers, declarations, textures and render targets of the RecordingDevice.

#include <algorithm>
#include <cstring>

#include "platform/gfx/recording_device.h"
#include "platform/gfx/recording_resources.h"

namespace korvala::platform::gfx {
namespace recording {

// Gives the in-memory resources their lock rules and implements the RecordingDevice calls that
// create, bind, copy and read them. Every create method follows one order: it clears `out`,
// validates the arguments, asks allocate() (where simulated failures come from), then takes an id
// from nextId and registers a weak reference with track, and finally records the call with the new
// id, or 0 on failure. setRenderTarget relies on that weak list to recover an owning pointer from
// a raw Surface*. stretchRect, readPixel and readPixels work directly on the Image words, and the
// pixel reads drop the alpha byte.
HRESULT ByteStore::lock(UINT offset, UINT size, void** data) {
    if (data == nullptr)
        return D3DERR_INVALIDCALL;
    // The end is summed in 64 bits so offset + size cannot wrap; e.g. a 16-byte store rejects
    // offset 12 with size 8 (end 20), while size 0 locks nothing at any offset up to the length.
    const std::uint64_t end = std::uint64_t(offset) + (size == 0 ? 0 : size);
    if (offset > bytes_.size() || end > bytes_.size())
        return D3DERR_INVALIDCALL;
    *data = bytes_.data() + offset;
    // ByteStore locks may nest; each successful lock must be matched by one unlock.
    ++locks_;
    return S_OK;
}

HRESULT ByteStore::unlock() {
    // An unlock with no lock outstanding is rejected, which keeps the count from going negative.
    if (locks_ == 0)
        return D3DERR_INVALIDCALL;
    --locks_;
    return S_OK;
}

HRESULT Image::lock(LockedRect& locked, const Rect* rect) {
    // A null rect locks the whole image.
    Rect r = rect ? *rect : Rect{0, 0, std::int32_t(width_), std::int32_t(height_)};
    // Rejects rects outside the image, empty or inverted rects, and any lock while another is
    // held: an Image allows one lock at a time.
    if (r.x1 < 0 || r.y1 < 0 || r.x2 > std::int32_t(width_) || r.y2 > std::int32_t(height_) ||
        r.x1 >= r.x2 || r.y1 >= r.y2 || locks_ != 0) {
        return D3DERR_INVALIDCALL;
    }
    // The pitch is always the full row in bytes, even for a sub-rect; e.g. on a 64-wide image,
    // rect (8,2) points pBits at word 2*64+8=136 with pitch 256.
    locked.Pitch = INT(width_ * 4);
    locked.pBits = &at(UINT(r.x1), UINT(r.y1));
    ++locks_;
    return S_OK;
}

HRESULT Image::unlock() {
    if (locks_ == 0)
        return D3DERR_INVALIDCALL;
    --locks_;
    return S_OK;
}

TextureImpl::TextureImpl(std::uint64_t id, UINT width, UINT height, UINT levels, DWORD usage,
                         Format format, Pool pool)
    : Texture(id), usage_(usage), format_(format), pool_(pool) {
    // Each level halves both sides, never below 1, until the requested count or 1x1; levels 0
    // means the full chain, e.g. 8x2 gives 8x2, 4x1, 2x1, 1x1, and asking for more levels than
    // that stops at 1x1.
    UINT w = width;
    UINT h = height;
    for (;;) {
        levels_.emplace_back(w, h);
        if ((levels != 0 && levels_.size() == levels) || (w == 1 && h == 1))
            break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
}

HRESULT TextureImpl::getLevelDesc(UINT level, SurfaceDesc& desc) const {
    // A level index past the built chain is rejected.
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    desc = SurfaceDesc{format_, usage_, pool_, levels_[level].width(), levels_[level].height()};
    return S_OK;
}

HRESULT TextureImpl::lockRect(UINT level, LockedRect& locked, const Rect* rect, DWORD) {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    // Each level has its own lock count, so different levels may be locked at once.
    return levels_[level].lock(locked, rect);
}

HRESULT TextureImpl::unlockRect(UINT level) {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    return levels_[level].unlock();
}

}  // namespace recording

using namespace recording;

HRESULT RecordingDevice::createVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                                            std::shared_ptr<VertexBuffer>& out) {
    // Cleared first so a failed call leaves `out` null and records id 0.
    out.reset();
    // An invalid length returns at once and never reaches allocate().
    HRESULT hr = length == 0 ? D3DERR_INVALIDCALL : allocate();
    if (SUCCEEDED(hr))
        out = track(std::make_shared<VertexBufferImpl>(nextId(), length, usage, fvf, pool));
    record("createVertexBuffer",
           {double(length), double(usage), double(fvf), double(pool), double(out ? out->id() : 0)});
    return hr;
}

HRESULT RecordingDevice::createIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                                           std::shared_ptr<IndexBuffer>& out) {
    out.reset();
    HRESULT hr = S_OK;
    // Only 16- and 32-bit index formats are accepted.
    if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) {
        hr = D3DERR_INVALIDCALL;
    } else {
        hr = allocate();
    }
    if (SUCCEEDED(hr))
        out = track(std::make_shared<IndexBufferImpl>(nextId(), length, usage, format, pool));
    record("createIndexBuffer", {double(length), double(usage), double(format), double(pool),
                                 double(out ? out->id() : 0)});
    return hr;
}

HRESULT RecordingDevice::createVertexDeclaration(std::span<const VertexElement> elements,
                                                 std::shared_ptr<VertexDeclaration>& out) {
    out.reset();
    HRESULT hr = elements.empty() ? D3DERR_INVALIDCALL : allocate();
    if (SUCCEEDED(hr)) {
        out = track(std::make_shared<VertexDeclarationImpl>(
            nextId(), std::vector<VertexElement>(elements.begin(), elements.end())));
    }
    record("createVertexDeclaration", {double(elements.size()), double(out ? out->id() : 0)});
    return hr;
}

HRESULT RecordingDevice::createTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                       Format format, Pool pool, std::shared_ptr<Texture>& out) {
    out.reset();
    HRESULT hr = S_OK;
    // Only the two 32-bit formats are accepted, matching the 4-byte words of Image.
    if (width == 0 || height == 0 || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)) {
        hr = D3DERR_INVALIDCALL;
    } else {
        hr = allocate();
    }
    if (SUCCEEDED(hr)) {
        out = track(
            std::make_shared<TextureImpl>(nextId(), width, height, levels, usage, format, pool));
    }
    record("createTexture", {double(width), double(height), double(levels), double(usage),
                             double(format), double(pool), double(out ? out->id() : 0)});
    return hr;
}

HRESULT RecordingDevice::createRenderTarget(UINT width, UINT height, Format format,
                                            DWORD multiSample, DWORD multiSampleQuality,
                                            BOOL lockable, std::shared_ptr<Surface>& out) {
    out.reset();
    // The multisample and lockable arguments are only recorded; the image is 32-bit words whatever
    // the format.
    HRESULT hr = width == 0 || height == 0 ? D3DERR_INVALIDCALL : allocate();
    if (SUCCEEDED(hr)) {
        out = track(std::make_shared<SurfaceImpl>(nextId(), width, height, format,
                                                  D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
    }
    record("createRenderTarget",
           {double(width), double(height), double(format), double(multiSample),
            double(multiSampleQuality), double(lockable), double(out ? out->id() : 0)});
    return hr;
}

HRESULT RecordingDevice::getBackBuffer(UINT swapChain, UINT index, BackBufferType type,
                                       std::shared_ptr<Surface>& out) {
    record("getBackBuffer", {double(swapChain), double(index), double(type)});
    // Only swap chain 0, back buffer 0 exists; the type argument is only recorded.
    if (swapChain != 0 || index != 0) {
        out.reset();
        return D3DERR_INVALIDCALL;
    }
    out = backBuffer_;
    return S_OK;
}

HRESULT RecordingDevice::setRenderTarget(DWORD index, Surface* target) {
    record("setRenderTarget", {double(index), double(target ? target->id() : 0)});
    // Target 0 cannot be unbound; other indices unbind with null.
    if (index == 0 && target == nullptr)
        return D3DERR_INVALIDCALL;
    // Surfaces not made by this device are rejected.
    auto* surface = dynamic_cast<SurfaceImpl*>(target);
    if (target != nullptr && surface == nullptr)
        return D3DERR_INVALIDCALL;
    if (target == nullptr) {
        renderTargets_.erase(index);
        return S_OK;
    }
    // Keep the target alive while bound, as the design's device holds a
    // reference to its render targets.
    std::shared_ptr<Surface> held;
    // An owning pointer is found by matching the raw pointer against the back buffer or the live
    // tracked resources; expired entries lock to null and never match, so a surface with no owner
    // left is rejected.
    if (target == backBuffer_.get()) {
        held = backBuffer_;
    } else {
        for (auto& weak : resources_) {
            auto resource = weak.lock();
            if (resource.get() == static_cast<Resource*>(target)) {
                held = std::static_pointer_cast<Surface>(resource);
                break;
            }
        }
    }
    if (!held)
        return D3DERR_INVALIDCALL;
    renderTargets_[index] = held;
    // Binding target 0 resets the viewport to the whole surface, e.g. a 640x480 target gives 0, 0,
    // 640, 480 with depth 0 to 1.
    if (index == 0) {
        SurfaceDesc desc{};
        held->getDesc(desc);
        viewport_ = Viewport{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    }
    return S_OK;
}

HRESULT RecordingDevice::getRenderTarget(DWORD index, std::shared_ptr<Surface>& out) {
    record("getRenderTarget", {double(index)});
    auto it = renderTargets_.find(index);
    if (it == renderTargets_.end()) {
        out.reset();
        // An unbound index answers D3DERR_NOTFOUND and a null `out`.
        return D3DERR_NOTFOUND;
    }
    out = it->second;
    return S_OK;
}

HRESULT RecordingDevice::stretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                                     const Rect* destinationRect, DWORD filter) {
    // A null rect is recorded as four -1 values so it stays distinct from any real rect.
    auto rectArgs = [](const Rect* r) {
        return r ? std::vector<double>{double(r->x1), double(r->y1), double(r->x2), double(r->y2)}
                 : std::vector<double>{-1, -1, -1, -1};
    };
    std::vector<double> args{double(source ? source->id() : 0)};
    for (double v : rectArgs(sourceRect))
        args.push_back(v);
    args.push_back(double(destination ? destination->id() : 0));
    for (double v : rectArgs(destinationRect))
        args.push_back(v);
    args.push_back(double(filter));
    record("stretchRect", std::move(args));

    // Both surfaces must come from this device; this is checked only after recording.
    auto* from = dynamic_cast<SurfaceImpl*>(source);
    auto* to = dynamic_cast<SurfaceImpl*>(destination);
    if (from == nullptr || to == nullptr)
        return D3DERR_INVALIDCALL;
    Image& a = from->image();
    Image& b = to->image();
    // A null rect stands for the whole surface.
    const Rect s = sourceRect ? *sourceRect : Rect{0, 0, INT(a.width()), INT(a.height())};
    const Rect d = destinationRect ? *destinationRect : Rect{0, 0, INT(b.width()), INT(b.height())};
    // A rect passes only if it is non-empty and lies within the image.
    auto inside = [](const Rect& r, const Image& img) {
        return r.x1 >= 0 && r.y1 >= 0 && r.x2 <= INT(img.width()) && r.y2 <= INT(img.height()) &&
               r.x1 < r.x2 && r.y1 < r.y2;
    };
    if (!inside(s, a) || !inside(d, b))
        return D3DERR_INVALIDCALL;
    // Nearest sampling whatever the filter: enough for copies of equal size.
    const INT sw = s.x2 - s.x1, sh = s.y2 - s.y1, dw = d.x2 - d.x1, dh = d.y2 - d.y1;
    // Source pixels are gathered before any write, so a copy within one surface reads them before
    // they can be overwritten.
    std::vector<std::uint32_t> copy;
    copy.reserve(std::size_t(dw) * dh);
    for (INT y = 0; y < dh; ++y) {
        for (INT x = 0; x < dw; ++x) {
            // The source pixel is scaled by integer division: sw=4, dw=2 reads x 0 and 2; sw=2,
            // dw=4 reads 0, 0, 1, 1.
            copy.push_back(a.at(UINT(s.x1 + x * sw / dw), UINT(s.y1 + y * sh / dh)));
        }
    }
    std::size_t i = 0;
    for (INT y = 0; y < dh; ++y) {
        for (INT x = 0; x < dw; ++x)
            b.at(UINT(d.x1 + x), UINT(d.y1 + y)) = copy[i++];
    }
    return S_OK;
}

HRESULT RecordingDevice::readPixel(Surface* surface, UINT x, UINT y, D3DCOLOR& rgb) {
    record("readPixel", {double(surface ? surface->id() : 0), double(x), double(y)});
    auto* impl = dynamic_cast<SurfaceImpl*>(surface);
    // A foreign surface or a lost device gives E_FAIL, checked before the coordinates.
    if (impl == nullptr || lost_)
        return E_FAIL;
    if (x >= impl->image().width() || y >= impl->image().height())
        return E_INVALIDARG;
    // The alpha byte is dropped, e.g. 0x80FF0000 reads as 0x00FF0000.
    rgb = impl->image().at(x, y) & 0x00FFFFFFu;
    return S_OK;
}

HRESULT RecordingDevice::readPixels(Surface* surface, const Rect& rect,
                                    std::vector<D3DCOLOR>& pixels) {
    record("readPixels", {double(surface ? surface->id() : 0), double(rect.x1), double(rect.y1),
                          double(rect.x2), double(rect.y2)});
    auto* impl = dynamic_cast<SurfaceImpl*>(surface);
    if (impl == nullptr || lost_)
        return E_FAIL;
    Image& img = impl->image();
    // Unlike stretchRect, an empty rect (x1 == x2) is allowed and yields an empty vector with
    // S_OK.
    if (rect.x1 < 0 || rect.y1 < 0 || rect.x2 > INT(img.width()) || rect.y2 > INT(img.height()) ||
        rect.x1 > rect.x2 || rect.y1 > rect.y2) {
        return E_INVALIDARG;
    }
    // The output is replaced, not appended to, and filled row by row, top to bottom.
    pixels.clear();
    for (INT y = rect.y1; y < rect.y2; ++y) {
        for (INT x = rect.x1; x < rect.x2; ++x)
            pixels.push_back(img.at(UINT(x), UINT(y)) & 0x00FFFFFFu);
    }
    return S_OK;
}

void RecordingDevice::setPixel(Surface& surface, UINT x, UINT y, D3DCOLOR argb) {
    // The reference cast throws std::bad_cast for a surface of another type.
    auto& impl = dynamic_cast<SurfaceImpl&>(surface);
    impl.image().at(x, y) = argb;
}

}  // namespace korvala::platform::gfx
