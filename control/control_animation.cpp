/*
 * Carries out the control's animations one step at a time. Each component fade makes every listed
 * viewport the client's active view before stepping that viewport's components, so the client
 * calls reach the right view. For steps k < n each fade sets an interpolated opacity; step n
 * commits the final state into the entry's h0 and, except for the fade-out, increments refreshes.
 * The slerp animation hands each step to the orientation object and activates each viewport it
 * visits.
 */
#include "control/control_animation.h"

#include "control/viewport_camera.h"
#include "model/client_document.h"

namespace Nimbrel {

void CComponentFade::step(const std::vector<CViewport*>& viewports, int n, int k) {
    for (CViewport* viewport : viewports) {
        client_.activateView(viewport->name.c_str());
        for (ComponentEntry* entry : viewport->animationComponents)
            stepComponent(*entry, n, k);
    }
}

void CComponentFade::opacity(ComponentEntry& entry, double value) {
    client_.setComponentTransparency(entry.id.c_str(), value);
}

void CComponentFade::deselected(ComponentEntry& entry) {
    client_.deselectComponent(entry.id.c_str());
}

void CComponentFade::shown(ComponentEntry& entry) {
    client_.showComponent(entry.id.c_str());
}

void CComponentFade::hidden(ComponentEntry& entry) {
    client_.hideComponent(entry.id.c_str());
}

void CComponentFade::beginTransparencyFade(ComponentEntry& entry) {
    deselected(entry);
    if (entry.h0 == 0)
        shown(entry);
}

void CFadeOutAndHide::stepComponent(ComponentEntry& entry, int n, int k) {
    if (k < n) {
        // Fades linearly from h0 to 0; for example, h0 = 1 and n = 4 give 0.75 at k = 1. At k = n
        // the component is hidden and h0 becomes 0.
        opacity(entry, entry.h0 * double(n - k) / n);
        return;
    }
    hidden(entry);
    entry.h0 = 0;
}

void CFadeInAndShow::stepComponent(ComponentEntry& entry, int n, int k) {
    if (k < n) {
        // Step 1 also deselects and shows the component. The opacity then moves from h0 toward h1:
        // h0 = 0, h1 = 0.8, n = 4 and k = 2 give 0.4.
        if (k == 1) {
            deselected(entry);
            shown(entry);
        }
        opacity(entry, entry.h0 + (entry.h1 - entry.h0) * k / n);
        return;
    }
    entry.h0 = entry.h1;
    ++entry.refreshes;
    shown(entry);
    opacity(entry, entry.h1);
}

void CFadeToTransparent::stepComponent(ComponentEntry& entry, int n, int k) {
    if (k < n) {
        // Step 1 only prepares the component and sets no opacity. Later steps move toward 0.5: h0
        // = 1, n = 4 and k = 2 give 1 − 0.5·0.5 = 0.75.
        if (k == 1)
            beginTransparencyFade(entry);
        else
            opacity(entry, entry.h0 - (double(k) / n) * (entry.h0 - kOpacity));
        return;
    }
    entry.h0 = kOpacity;
    ++entry.refreshes;
    opacity(entry, kOpacity);
}

void CFadeToOpaque::stepComponent(ComponentEntry& entry, int n, int k) {
    if (k < n) {
        if (k == 1)
            beginTransparencyFade(entry);
        else
            opacity(entry, entry.h0 * double(n - k) / n + entry.h1 * double(k) / n);
        return;
    }
    entry.h0 = entry.h1;
    ++entry.refreshes;
    shown(entry);
    opacity(entry, entry.h1);
}

CSlerpAnimation::CSlerpAnimation(std::unique_ptr<CSlerpToOrientation> slerp,
                                 korvala::model::CClientDocument* client)
    : slerp_(std::move(slerp)), client_(client) {}

CSlerpAnimation::~CSlerpAnimation() = default;

void CSlerpAnimation::step(const std::vector<CViewport*>& viewports, int n, int k) {
    // Without an orientation object each step does nothing. Without a client document the
    // viewports are stepped without being activated.
    if (!slerp_)
        return;
    slerp_->step(viewports, n, k, [this](CViewport& viewport) {
        if (client_)
            client_->activateView(viewport.name.c_str());
    });
}

}  // namespace Nimbrel
