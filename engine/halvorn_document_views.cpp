// Views: creation, removal and activation (events 45 to 47), and the draw
// entries that forward to the current view.
#include <stdexcept>

#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"

namespace korvala::engine {

using namespace platform;

namespace {

// Set while any engine document draws: a draw that arrives meanwhile (from
// a message handled inside the frame) returns at once.
bool g_drawing = false;

struct DrawingGuard {
    DrawingGuard() { g_drawing = true; }
    ~DrawingGuard() { g_drawing = false; }
    DrawingGuard(const DrawingGuard&) = delete;
    DrawingGuard& operator=(const DrawingGuard&) = delete;
};

}  // namespace

void CHalvornDocument::createView(long handle) {
    std::string id = pullId(handle, ViewItem);
    int slot = 0;
    for (int s = 0; s < 10; ++s) {
        if (slotFree_[static_cast<std::size_t>(s)]) {
            slot = s;
            slotFree_[static_cast<std::size_t>(s)] = 0;
            vrxkernel::setViewportSlotInUse(s, true);
            break;
        }
    }
    auto view = std::make_unique<CHalvornView>(*this, slot);
    auto it = views_.find(id);
    if (it != views_.end()) {
        // A view created again under its id replaces the old one, whose slot
        // is given back.
        if (currentView_ == it->second.get())
            currentView_ = view.get();
        int old = it->second->slot();
        if (old != slot && old >= 0 && old < 10) {
            slotFree_[static_cast<std::size_t>(old)] = 1;
            vrxkernel::setViewportSlotInUse(old, false);
        }
        it->second = std::move(view);
    } else {
        views_.emplace(id, std::move(view));
    }
}

void CHalvornDocument::removeView(long handle) {
    std::string id = pullId(handle, ViewItem);
    auto it = views_.find(id);
    if (it == views_.end())
        throw HResultException(E_INVALIDARG, "View " + id + " was not found!");
    int slot = it->second->slot();
    // Only the view that owns a slot gives it back: views created past the
    // tenth share slot 0 without owning it.
    bool shared = false;
    for (const auto& [otherId, other] : views_) {
        if (otherId != id && other->slot() == slot)
            shared = true;
    }
    if (!shared && slot >= 0 && slot < 10) {
        slotFree_[static_cast<std::size_t>(slot)] = 1;
        vrxkernel::setViewportSlotInUse(slot, false);
    }
    if (currentView_ == it->second.get())
        currentView_ = nullptr;
    views_.erase(it);
}

void CHalvornDocument::activateView(long handle) {
    std::string id = pullId(handle, ViewItem);
    auto it = views_.find(id);
    if (it == views_.end())
        throw HResultException(E_INVALIDARG, "View " + id + " was not found!");
    publish();
    currentView_ = it->second.get();
    if (currentView_->slot() < 10)
        vrxkernel::setCurrentViewportSlot(currentView_->slot());
}

HRESULT CHalvornDocument::drawModel(long displayMode) {
    if (g_drawing)
        return S_OK;
    DrawingGuard guard;
    return entry("CHalvornDocument::drawModel", "drawModel", [&]() -> HRESULT {
        if (!currentView_)
            throw std::runtime_error("IHalvornDocument::drawModel: no view is active.");
        publish();
        return currentView_->drawModel(displayMode);
    });
}

HRESULT CHalvornDocument::drawModelFresh(long displayMode) {
    if (g_drawing)
        return S_OK;
    DrawingGuard guard;
    return entry("CHalvornDocument::drawModelFresh", "drawModelFresh", [&]() -> HRESULT {
        if (!currentView_)
            throw std::runtime_error("IHalvornDocument::drawModel: no view is active.");
        publish();
        return currentView_->drawModelFresh(displayMode);
    });
}

HRESULT CHalvornDocument::beginDynamicDraw(long displayMode) {
    if (g_drawing)
        return S_OK;
    DrawingGuard guard;
    return entry("CHalvornDocument::beginDynamicDraw", "beginDynamicDraw", [&]() -> HRESULT {
        if (!currentView_)
            throw std::runtime_error("IHalvornDocument::drawModel: no view is active.");
        publish();
        return currentView_->beginDynamicDraw(displayMode);
    });
}

}  // namespace korvala::engine
