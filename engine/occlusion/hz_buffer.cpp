/*
 * Keeps a process-wide software depth raster of kRasterSize by kRasterSize 32-bit cells, used for
 * occlusion tests. A query scans a screen rectangle for any cell deeper than the rectangle's
 * nearest depth; the SSE variant does the same four cells at a time. On first use, the instance
 * times 100 rasterisations of a small test mesh to set a budget, then clears the raster and its
 * counters.
 */
#include "engine/occlusion/hz_buffer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "engine/occlusion/processor_info.h"
#include "engine/occlusion/raster_context.h"
#include "platform/clock.h"

namespace occserver {

template <typename T>
bool VisibilityQuery<T>::query(const Rectangle& r, const T* depth) const {
    for (int y = r.y0; y <= r.y1; ++y) {
        const T* row = depth + y * kRasterSize;
        for (int x = r.x0; x <= r.x1; ++x) {
            // Bounds are inclusive, and the first deeper cell ends the scan as visible. Only when
            // every cell is at or nearer than r.nearest is the rectangle hidden.
            if (row[x] > r.nearest)
                return true;
        }
    }
    return false;
}

template <>
bool VisibilityQuerySSE<int>::query(const Rectangle& r, const int* depth) const {
    const __m128i nearest = _mm_set1_epi32(r.nearest);
    for (int y = r.y0; y <= r.y1; ++y) {
        const int* row = depth + y * kRasterSize;
        int x = r.x0;
        // Scalar steps run until x is a multiple of 4. For x0 = 5, cells 5 to 7 are scalar, then 8
        // to 11 are one vector load.
        for (; x <= r.x1 && (x & 3) != 0; ++x) {
            if (row[x] > r.nearest)
                return true;
        }
        // Rows start on 16-byte boundaries, so aligned loads from here on.
        for (; x + 3 <= r.x1; x += 4) {
            __m128i cells = _mm_load_si128(reinterpret_cast<const __m128i*>(row + x));
            // Signed 32-bit compares; the mask is nonzero if any of the four lanes is deeper than
            // nearest.
            if (_mm_movemask_epi8(_mm_cmpgt_epi32(cells, nearest)) != 0)
                return true;
        }
        for (; x <= r.x1; ++x) {
            if (row[x] > r.nearest)
                return true;
        }
    }
    return false;
}

template class VisibilityQuery<int>;
template class VisibilityQuerySSE<int>;

// The delete uses the same 16-byte alignment as the allocation in the constructor.
void HZBuffer::AlignedDelete::operator()(std::int32_t* p) const {
    ::operator delete[](p, std::align_val_t(16));
}

HZBuffer::HZBuffer(bool useSse)
    : useSse_(useSse),
      query_(useSse ? std::unique_ptr<VisibilityQuery<int>>(new VisibilityQuerySSE<int>())
                    : std::make_unique<VisibilityQuery<int>>()),
      depth_(static_cast<std::int32_t*>(::operator new[](
          sizeof(std::int32_t) * kRasterSize * kRasterSize, std::align_val_t(16)))) {
    clear();
}

void HZBuffer::clear() {
    std::fill_n(depth_.get(), kRasterSize * kRasterSize, kEmptyDepth);
}

HZBuffer& HZBuffer::instance() {
    // A function-local static is initialised once, even under concurrent first calls. The buffer
    // is never deleted.
    static HZBuffer* buffer = [] {
        auto* b = new HZBuffer(processorInfo().sse);
        b->measureRasterPerformance();
        return b;
    }();
    return *buffer;
}

int budgetFromSeconds(double seconds) {
    // For example, 0.02 s gives a rate of 50 and a budget of 10. Zero or negative seconds give
    // 1500 / 5 = 300.
    double rate = seconds > 0 ? 1.0 / seconds : 1500.0;
    return static_cast<int>(rate / 5);
}

void HZBuffer::measureRasterPerformance() {
    const double modelView[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -0.1, 0, -1, 1, -1, -1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    RasterContext context(modelView, identity, false);
    context.setViewport(0, 0, 256, 256);
    context.setDepthRange(0, 100000);
    const float model[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, -1, 1};
    context.setModelMatrix(model);

    const float positions[] = {0.5f, 1, 0.5f, 0, 1, 0.7f, 0, 0, 0.9f, 0.5f, 0, 0, 1, 0.5f, 2};
    const std::uint16_t indices[] = {0, 1, 2, 2, 3, 0, 0, 3, 4};
    float normals[9];
    // Each triangle's face normal is the normalised cross product of two edges; a degenerate
    // triangle gets a zero normal.
    for (int t = 0; t < 3; ++t) {
        const float* a = positions + 3 * indices[3 * t];
        const float* b = positions + 3 * indices[3 * t + 1];
        const float* c = positions + 3 * indices[3 * t + 2];
        float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                      u[0] * v[1] - u[1] * v[0]};
        float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k)
            normals[3 * t + k] = l > 0 ? n[k] / l : 0;
    }
    float scratch[15];
    OccluderMesh mesh{positions, 5, indices, normals, 3, scratch};

    budget = 1 << 30;  // the calibration itself must not be refused
    korvala::platform::Stopwatch watch;
    for (int i = 0; i < 100; ++i)
        context.rasterise(mesh, true, *this);
    double seconds = watch.elapsedSeconds();
    budget = budgetFromSeconds(seconds);
    // The timing runs leave depth and counts behind, so both are reset before the first real
    // frame.
    clear();
    pixelsWritten = 0;
    trianglesRasterised = 0;
}

}  // namespace occserver
