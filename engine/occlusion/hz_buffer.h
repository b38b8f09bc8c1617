#pragma once
// The software depth buffer that occlusion culling tests boxes against and
// rasterises large occluders into: 256 x 256 integer depths, one for the
// whole process, used by the viewer control's thread only.

#include <array>
#include <cstdint>
#include <memory>

namespace occserver {

inline constexpr int kRasterSize = 256;
inline constexpr std::int32_t kEmptyDepth = 2147483647;

// x0, y0, x1, y1 (inclusive cells), nearest depth, farthest depth.
struct Rectangle {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int nearest = 0, farthest = 0;
};

template <typename T>
class VisibilityQuery {
public:
    virtual ~VisibilityQuery() = default;
    // True when some covered cell is farther than the rectangle's nearest
    // depth, i.e. the box may be seen there.
    virtual bool query(const Rectangle& r, const T* depth) const;
};

// The same answers, four cells per comparison.
template <typename T>
class VisibilityQuerySSE : public VisibilityQuery<T> {
public:
    bool query(const Rectangle& r, const T* depth) const override;
};

class HZBuffer {
public:
    // The process's buffer; the first call detects the processor, picks the
    // query and measures the rasterisation budget.
    static HZBuffer& instance();

    explicit HZBuffer(bool useSse);

    void clear();
    bool query(const Rectangle& r) const { return query_->query(r, depth_.get()); }
    std::int32_t* depth() { return depth_.get(); }
    const std::int32_t* depth() const { return depth_.get(); }
    std::int32_t& cell(int x, int y) { return depth_[y * kRasterSize + x]; }
    bool usesSse() const { return useSse_; }

    // Rasterises the calibration mesh 100 times and sets the per-frame
    // triangle budget from the time it took; clears the buffer afterwards.
    void measureRasterPerformance();

    int pixelsWritten = 0;
    int trianglesRasterised = 0;
    int budget = 0;

private:
    bool useSse_;
    std::unique_ptr<VisibilityQuery<int>> query_;
    struct AlignedDelete {
        void operator()(std::int32_t* p) const;
    };
    std::unique_ptr<std::int32_t[], AlignedDelete> depth_;
};

// Budget from the measured time of the calibration run: floor((1/t) / 5),
// with a rate of 1,500 when t is 0.
int budgetFromSeconds(double seconds);

}  // namespace occserver
