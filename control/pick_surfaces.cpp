// The pick buffers of a frame: the engine draws every component in its
// colour identifier into the control's two tool surfaces, and hovering and
// point picking read them back until the view changes.
#include <cstring>

#include "control/nimbrel_ctl.h"
#include "engine/engine_document.h"
#include "engine/halvorn_sync_events.h"
#include "model/client_document.h"
#include "platform/com/hresult_names.h"
#include "platform/log.h"

namespace Nimbrel {

void CNimbrelCtl::renderPickBuffers() {
    korvala::platform::SyncGuard lock(renderLock_);
    if (state_ == kStateFailed || !engine_ || !client_ || !renderTargets_[2] || !renderTargets_[3])
        return;
    // The section view draws its planes into the same surfaces for its own
    // hover; a guest shows the host's view and picks nothing.
    if (sectionWidgetEnabled_ || coViewing(current_).isGuest())
        return;
    auto& pending = client_->syncObject()->pending;
    pending.highlightTargets = {renderTargets_[2].get(), renderTargets_[3].get()};
    const HRESULT hr = engine_->syncEvent(0, korvala::engine::PickBuffersRender);
    // Only now may the surfaces of the previous rendering go: the engine
    // dropped its reference to them above.
    lentPickSurfaces_ = {renderTargets_[2], renderTargets_[3]};
    pickBuffersStale_ = false;
    notePickCamera();
    if (korvala::platform::FAILED(hr))
        korvala::platform::trace("renderPickBuffers: the engine answered " +
                                 std::string(korvala::platform::hresultName(hr)));
}

void CNimbrelCtl::notePickCamera() {
    korvala::platform::gfx::Matrix m{};
    if (device_->getTransform(korvala::platform::gfx::D3DTS_VIEW, m) == korvala::platform::S_OK)
        std::memcpy(pickView_, m.m, sizeof m.m);
    if (device_->getTransform(korvala::platform::gfx::D3DTS_PROJECTION, m) ==
        korvala::platform::S_OK)
        std::memcpy(pickProjection_, m.m, sizeof m.m);
}

bool CNimbrelCtl::pickBuffersMatch(const CViewport& viewport) const {
    return std::memcmp(pickView_, viewport.lastView, sizeof pickView_) == 0 &&
           std::memcmp(pickProjection_, viewport.lastProjection, sizeof pickProjection_) == 0;
}

}  // namespace Nimbrel
