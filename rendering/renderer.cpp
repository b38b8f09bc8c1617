/*
 * Routes drawables to styles by their style word and renders queued styles in ring order.
 * styleIndex folds a word into a table slot; every slot starts at a default style with a NullPass
 * until registerStyle replaces it. submit queues a drawable, or each part for part-expanding
 * styles, on the style its own word selects. renderAll zeroes the counters and renders only ring
 * styles with queued work, so queues must be cleared between frames.
 */
#include "rendering/renderer.h"

#include <stdexcept>

#include "rendering/passes.h"
#include "rendering/style_data.h"

namespace Rendering {

using namespace korvala::platform::gfx;

// Checks run in order: inactive combinations win over plain hidden lines, which win over every
// mode in the switch; HUD and text keep only their mode bits.
std::uint32_t Renderer::styleIndex(std::uint32_t word) {
    // Only bits 0-17 carry meaning; stray higher bits must not index past
    // the table.
    word &= kSlotCount - 1;
    const std::uint32_t m = word & kModeMask;
    if (m == kModeHud || m == kModeTextAnnotation)
        return m;
    const bool inactive = (word & kInactiveBit) != 0;
    if ((word & kHiddenLinesBit) && inactive)
        return kInactiveBit | kHiddenLinesBit | m;
    if (m == kModeColorBuffer && inactive)
        return kInactiveBit | kModeColorBuffer;
    if (m == kModeBox && inactive) {
        return (word & kSectionBit) ? (kInactiveBit | 0x85) : (kInactiveBit | kModeBox);
    }
    if (word & kHiddenLinesBit)
        return kHiddenLinesBit | m;
    switch (m) {
        case kModeColorBuffer:
        case kModePointColorBuffer:
        case kModeMarkerPoints:
        case kModeSectionColorBuffer:
        case kModeSectionPointColorBuffer:
            return m;
        case kModeBox: {
            // Section boxes share slot 0x85, and a highlighted box adds the highlight bit to
            // either slot; other flags are dropped.
            std::uint32_t slot = (word & kSectionBit) ? 0x85 : kModeBox;
            if (word & kHighlightedBit)
                slot += kHighlightedBit;
            return slot;
        }
        case kModeHighlightPreprocess:
        case kModeDynamicHighlight:
        case kModeSectionDynamicHighlight:
            return m;
        default:
            // Unlisted modes keep all masked bits, so each flag mix reaches its own slot, default
            // unless registered.
            return word;
    }
}

Renderer::Renderer() : table_(kSlotCount, nullptr), pickingTable_(kInitialPickingEntries, nullptr) {
    defaultStyle_ = std::make_unique<Style>(true);
    defaultStyle_->addPass(std::make_unique<NullPass>(*this));
    for (auto& slot : table_)
        slot = defaultStyle_.get();
    buildStyleTable();
}

Renderer::~Renderer() {
    // Only ring styles release device objects; the default style's NullPass is not visited.
    for (Style* style : styleRing_) {
        for (Pass* pass : style->passes())
            pass->releaseDeviceObjects();
    }
}

Style* Renderer::addStyle(bool expandParts) {
    if (styleRing_.size() == kMaxStyles)
        throw std::logic_error("Renderer: style ring is full");
    ownedStyles_.push_back(std::make_unique<Style>(expandParts));
    // ownedStyles_ keeps each style alive; the ring's creation order is renderAll's order.
    styleRing_.push_back(ownedStyles_.back().get());
    return styleRing_.back();
}

void Renderer::registerStyle(Style* style, std::uint32_t slot) {
    // at() throws std::out_of_range rather than writing past the table.
    table_.at(slot) = style;
}

void Renderer::attachDevice(Device* device, DeviceResources* resources) {
    device_ = device;
    resources_ = resources;
}

void Renderer::deviceAttached() {
    for (Style* style : styleRing_) {
        for (Pass* pass : style->passes())
            pass->onDeviceAttached();
    }
}

void Renderer::clearQueues() {
    for (Style* style : styleRing_)
        style->queue.clear();
    // Unregistered words land here; without emptying it the queue would grow
    // by those drawables every frame.
    defaultStyle_->queue.clear();
}

void Renderer::submit(Drawable* drawable) {
    if (drawable == nullptr)
        return;
    Style& style = styleAt(styleIndex(drawable->styleWord()));
    if (!style.expandParts) {
        style.queue.push_back(drawable);
        return;
    }
    std::span<Drawable* const> parts;
    // If parts cannot be fetched nothing is queued; each part follows its own word, not the
    // parent's.
    if (drawable->getParts(parts, false) != kDone)
        return;
    for (Drawable* part : parts) {
        if (part == nullptr)
            continue;
        styleAt(styleIndex(part->styleWord())).queue.push_back(part);
    }
}

void Renderer::renderAll() {
    batchCount = 0;
    triangleCount = 0;
    for (Style* style : styleRing_) {
        if (!style->queue.empty())
            style->render();
    }
}

void Renderer::drawAlone(Drawable& drawable, std::uint32_t mode) {
    const std::uint32_t saved = drawable.styleWord();
    // Only mode bits are swapped and restored, even on exception; other bits changed while
    // rendering are kept.
    drawable.setStyleWord((saved & ~kModeMask) | (mode & kModeMask));
    clearQueues();
    submit(&drawable);
    try {
        renderAll();
    } catch (...) {
        drawable.setStyleWord((drawable.styleWord() & ~kModeMask) | (saved & kModeMask));
        throw;
    }
    drawable.setStyleWord((drawable.styleWord() & ~kModeMask) | (saved & kModeMask));
}

void Renderer::saveRenderState(int which) {
    static constexpr RenderStateType kStates[3] = {D3DRS_CLIPPING, D3DRS_NORMALIZENORMALS,
                                                   D3DRS_CULLMODE};
    // 0, 1 and 2 pick clipping, normal normalisation and cull mode; other indices or no device do
    // nothing.
    if (which < 0 || which > 2 || device_ == nullptr)
        return;
    device_->getRenderState(kStates[which], savedStates_[which]);
}

void Renderer::restoreRenderState(int which) {
    static constexpr RenderStateType kStates[3] = {D3DRS_CLIPPING, D3DRS_NORMALIZENORMALS,
                                                   D3DRS_CULLMODE};
    if (which < 0 || which > 2 || device_ == nullptr)
        return;
    device_->setRenderState(kStates[which], savedStates_[which]);
}

Drawable* Renderer::pickedOwner(std::uint32_t identifier) const {
    return identifier < pickingTable_.size() ? pickingTable_[identifier] : nullptr;
}

void Renderer::setPickedOwner(std::uint32_t identifier, Drawable* owner) {
    if (identifier >= pickingTable_.size()) {
        // With 256 entries, identifier 300 grows the table to 512 and identifier 1000 to 1001; new
        // entries are null.
        pickingTable_.resize(std::max<std::size_t>(pickingTable_.size() * 2, identifier + 1),
                             nullptr);
    }
    pickingTable_[identifier] = owner;
}

Direct3dRenderer& Direct3dRenderer::instance() {
    static Direct3dRenderer renderer;
    return renderer;
}

void Direct3dRenderer::queueOverlays() {
    Style& text = styleAt(kModeTextAnnotation);
    // Both queues are emptied even without resources, so stale overlays never carry over.
    text.queue.clear();
    Style& hud = styleAt(kModeHud);
    hud.queue.clear();
    if (resources() == nullptr)
        return;
    for (const auto& [key, element] : resources()->textAnnotations) {
        if (element != nullptr)
            text.queue.push_back(element);
    }
    for (const auto& [key, element] : resources()->hudElements) {
        if (element != nullptr)
            hud.queue.push_back(element);
    }
}

}  // namespace Rendering
