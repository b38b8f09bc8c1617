// RecordingDevice: scenes, clearing and draw calls.

#include <algorithm>
#include <cstring>

#include "platform/gfx/recording_device.h"
#include "platform/gfx/recording_resources.h"

namespace korvala::platform::gfx {

// Records each scene, clear and draw call before validating it, so a rejected call still shows up
// in the log with its arguments. beginScene and endScene flip inScene_ and refuse a nested begin
// or an unmatched end. clear writes its colour into the in-memory image of render target 0, only
// when the target flag is set, clipped to the viewport and the image. The draw calls only check
// their arguments and touch no pixels; the user-pointer draw also keeps a copy of its vertex bytes
// and drops the stream 0 binding.
HRESULT RecordingDevice::beginScene() {
    record("beginScene", {});
    if (inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = true;
    return S_OK;
}

HRESULT RecordingDevice::endScene() {
    record("endScene", {});
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = false;
    return S_OK;
}

HRESULT RecordingDevice::clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                               DWORD stencil) {
    std::vector<double> args{double(count)};
    for (DWORD i = 0; rects != nullptr && i < count; ++i) {
        args.insert(args.end(), {double(rects[i].x1), double(rects[i].y1), double(rects[i].x2),
                                 double(rects[i].y2)});
    }
    args.insert(args.end(), {double(flags), double(color), z, double(stencil)});
    record("clear", std::move(args));
    // Validated only after recording: a nonzero count needs rects and a zero count needs none.
    if ((count == 0) != (rects == nullptr))
        return D3DERR_INVALIDCALL;

    if ((flags & D3DCLEAR_TARGET) == 0)
        return S_OK;
    // Only target 0 is cleared; with nothing bound there, or a surface this device did not make,
    // the call succeeds without writing.
    auto target = renderTargets_.count(0) ? renderTargets_[0] : nullptr;
    auto* surface = dynamic_cast<recording::SurfaceImpl*>(target.get());
    if (surface == nullptr)
        return S_OK;
    recording::Image& image = surface->image();
    // The viewport becomes a half-open rectangle, e.g. X=10, Width=100 gives x1=10, x2=110.
    const Rect view{INT(viewport_.X), INT(viewport_.Y), INT(viewport_.X + viewport_.Width),
                    INT(viewport_.Y + viewport_.Height)};
    auto fill = [&](Rect r) {
        // Each rect is clipped to the viewport and the image: on an 800-wide image with viewport
        // 0..800, x from -5 to 900 becomes 0 to 800; a rect that ends up empty skips both loops.
        r.x1 = std::max({r.x1, view.x1, 0});
        r.y1 = std::max({r.y1, view.y1, 0});
        r.x2 = std::min({r.x2, view.x2, INT(image.width())});
        r.y2 = std::min({r.y2, view.y2, INT(image.height())});
        for (INT y = r.y1; y < r.y2; ++y) {
            for (INT x = r.x1; x < r.x2; ++x)
                image.at(UINT(x), UINT(y)) = color;
        }
    };
    // With no rects the whole viewport is filled.
    if (count == 0) {
        fill(view);
    } else {
        for (DWORD i = 0; i < count; ++i)
            fill(rects[i]);
    }
    return S_OK;
}

HRESULT RecordingDevice::drawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) {
    record("drawPrimitive", {double(type), double(startVertex), double(primitiveCount)});
    return primitiveCount == 0 ? D3DERR_INVALIDCALL : S_OK;
}

HRESULT RecordingDevice::drawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex,
                                              UINT minVertexIndex, UINT numVertices,
                                              UINT startIndex, UINT primitiveCount) {
    record("drawIndexedPrimitive",
           {double(type), double(baseVertexIndex), double(minVertexIndex), double(numVertices),
            double(startIndex), double(primitiveCount)});
    // An indexed draw needs an index buffer bound through setIndices (a nonzero id).
    if (primitiveCount == 0 || indices_ == 0)
        return D3DERR_INVALIDCALL;
    return S_OK;
}

HRESULT RecordingDevice::drawPrimitiveUP(PrimitiveType type, UINT primitiveCount,
                                         const void* vertices, UINT stride) {
    // The byte count is the vertex count primitiveVertexCount gives for the type and primitive
    // count, times the stride; the copy is made before validation, so a null pointer records
    // zeroed bytes.
    const std::size_t bytes = std::size_t(primitiveVertexCount(type, primitiveCount)) * stride;
    std::vector<std::uint8_t> data(bytes);
    if (vertices != nullptr && bytes != 0)
        std::memcpy(data.data(), vertices, bytes);
    record("drawPrimitiveUP", {double(type), double(primitiveCount), double(stride)},
           std::move(data));
    // Stream 0 is unbound even when the call then fails.
    streams_.erase(0);
    if (vertices == nullptr || primitiveCount == 0)
        return D3DERR_INVALIDCALL;
    return S_OK;
}

}  // namespace korvala::platform::gfx
