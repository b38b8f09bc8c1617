// The engine's float and integer properties.
#include <algorithm>
#include <cmath>

#include "engine/console.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "rendering/geometry/video_memory.h"

namespace korvala::engine {

using namespace platform;

namespace {

// The console's running flag; no front end here sets it.
constexpr long kConsoleRunningBit = 8;
// Because this is false, case 7 of getIntPropertyValue always clears bit 8 from the stored flags.
constexpr bool kConsoleRunning = false;

}  // namespace

// The buffer must hold three floats for kinds 0 to 5, six for kind 6 and one for kind 8. Kind 7,
// the scene box, can only be read, so setting it returns E_INVALIDARG.
HRESULT CHalvornDocument::setFloatPropertyValue(long kind, const float* values) {
    return entry("CHalvornDocument::setFloatPropertyValue", "setFloatPropertyValue",
                 [&]() -> HRESULT {
                     if (!values)
                         return E_POINTER;
                     switch (kind) {
                         case 0:
                         case 1:
                         case 2:
                         case 3:
                         case 4:
                             // The kind indexes colours_ directly. Only red, green and blue come
                             // from the caller; the fourth component is always written as 1.0.
                             colours_[static_cast<std::size_t>(kind)] = {values[0], values[1],
                                                                         values[2], 1.0f};
                             return S_OK;
                         case 5:
                             vector_ = {values[0], values[1], values[2]};
                             return S_OK;
                         case 6:
                             // With no current view, the six values are dropped and the call still
                             // returns S_OK.
                             if (currentView_) {
                                 for (int i = 0; i < 6; ++i)
                                     currentView_->frustumParameters[static_cast<std::size_t>(i)] =
                                         values[i];
                             }
                             return S_OK;
                         case 8:
                             // An undefined threshold would make every comparison of culling false.
                             if (std::isnan(values[0]))
                                 return E_INVALIDARG;
                             // The threshold is clamped into 1 to 100, so 0.5 is stored as 1 and
                             // 250 as 100.
                             threshold_ = std::clamp(values[0], 1.0f, 100.0f);
                             return S_OK;
                         default:
                             return E_INVALIDARG;
                     }
                 });
}

// The caller's buffer must hold three floats for kinds 0 to 5, six for kinds 6 and 7, and one for
// kind 8.
HRESULT CHalvornDocument::getFloatPropertyValue(long kind, float* values) {
    return entry(
        "CHalvornDocument::getFloatPropertyValue", "getFloatPropertyValue", [&]() -> HRESULT {
            if (!values)
                return E_POINTER;
            switch (kind) {
                case 0:
                case 1:
                case 2:
                case 3:
                case 4: {
                    const auto& c = colours_[static_cast<std::size_t>(kind)];
                    // Only the three colour components are returned; the fourth is never returned.
                    std::copy_n(c.begin(), 3, values);
                    return S_OK;
                }
                case 5:
                    std::copy(vector_.begin(), vector_.end(), values);
                    return S_OK;
                case 6:
                    for (int i = 0; i < 6; ++i) {
                        values[i] =
                            currentView_
                                ? static_cast<float>(
                                      currentView_->frustumParameters[static_cast<std::size_t>(i)])
                                : 0.0f;
                    }
                    return S_OK;
                case 7: {
                    // With no scene, a default-constructed box is returned. The output is min x,
                    // y, z followed by max x, y, z: when a is 0, min[0] goes to values[0] and
                    // max[0] goes to values[3].
                    vrxkernel::BoxD box = scene_ ? scene_->sceneBox : vrxkernel::BoxD();
                    for (int a = 0; a < 3; ++a) {
                        values[a] = static_cast<float>(box.min[static_cast<std::size_t>(a)]);
                        values[a + 3] = static_cast<float>(box.max[static_cast<std::size_t>(a)]);
                    }
                    return S_OK;
                }
                case 8:
                    values[0] = threshold_;
                    return S_OK;
                default:
                    return E_INVALIDARG;
            }
        });
}

HRESULT CHalvornDocument::getIntPropertyValue(long kind, long* value) {
    return entry("CHalvornDocument::getIntPropertyValue", "getIntPropertyValue", [&]() -> HRESULT {
        if (!value)
            return E_POINTER;
        // One entry of the scene's order is not counted, matching draw(), which treats orderCount
        // <= 1 as an empty scene. For example, an orderCount of 5 reports 4 instances, and no
        // scene reports 0.
        const long instances = scene_ ? scene_->orderCount - 1 : 0;
        switch (kind) {
            case 0:
                *value = currentView_ ? static_cast<long>(currentView_->drawMilliseconds) : 0;
                return S_OK;
            case 1:
                *value = currentView_ ? std::min(currentView_->visibleInstances, instances) : 0;
                return S_OK;
            case 2:
                *value = currentView_ ? currentView_->visiblePolygons : 0;
                return S_OK;
            case 3:
                *value = currentView_ ? currentView_->batches : 0;
                return S_OK;
            case 4:
                *value = instances;
                return S_OK;
            case 5:
                *value = scene_ ? static_cast<long>(scene_->totalTriangles) : 0;
                return S_OK;
            case 6:
                *value = counter_;
                return S_OK;
            case 7:
                *value = kConsoleRunning ? (flags_ | kConsoleRunningBit)
                                         : (flags_ & ~kConsoleRunningBit);
                return S_OK;
            case 8:
                *value = perspective_;
                return S_OK;
            case 9:
            case 10:
            case 11:
                // "Test 109" has no leading digits before or after a point.
                *value = 0;
                return S_OK;
            case 12:
                *value = vrxkernel::occVariable().value() == 0 ? 0 : occlusionSwitch_;
                return S_OK;
            case 13:
                *value = dynamicThreshold_;
                return S_OK;
            case 14:
                *value = vrxkernel::optimVariable().value() == 0 ? 1 : optimisationsOff_;
                return S_OK;
            case 15:
                // Whole megabytes, rounded up: a small model's buffers are
                // not "0MB".
                *value = static_cast<long>((displayServer::videoMemoryUsed() + (1u << 20) - 1) >>
                                           20);
                return S_OK;
            case 16:
                *value = scene_ ? static_cast<long>(scene_->videoMemoryBudget >> 20) : 0;
                return S_OK;
            default:
                return E_INVALIDARG;
        }
    });
}

// The read-only statistics (kinds 0 to 6, 15 and 16) and kind 11 return E_INVALIDARG here.
HRESULT CHalvornDocument::setIntPropertyValue(long kind, const long* value) {
    return entry("CHalvornDocument::setIntPropertyValue", "setIntPropertyValue", [&]() -> HRESULT {
        if (!value)
            return E_POINTER;
        switch (kind) {
            case 7:
                // The value is stored whole, but reads clear bit 8, so setting 8 and reading back
                // gives 0.
                flags_ = *value;
                return S_OK;
            case 8:
                // Any nonzero value is normalised to 1, so -3 is stored as 1.
                perspective_ = *value != 0 ? 1 : 0;
                return S_OK;
            case 9:
            case 10:
                return S_OK;
            case 12:
                // These three switches are stored unchecked; pickup casts each of them to int.
                occlusionSwitch_ = *value;
                return S_OK;
            case 13:
                dynamicThreshold_ = *value;
                return S_OK;
            case 14:
                optimisationsOff_ = *value;
                return S_OK;
            default:
                return E_INVALIDARG;
        }
    });
}

}  // namespace korvala::engine
