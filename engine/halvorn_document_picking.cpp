// Picking and dynamic highlighting: the scene is drawn with every drawable
// coloured by its identifier and one pixel is read back. Event 32 selects
// the component under a click, 44 renders the two pick surfaces of a frame,
// 42 highlights the component under the cursor and 43 finds the marker
// point under it.

#include <vector>

#include "engine/culling/commands.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "platform/com/hresult_exception.h"
#include "platform/entry_point.h"
#include "rendering/passes.h"
#include "rendering/style_data.h"

namespace korvala::engine {

using namespace platform;
using gfx::INT;
using gfx::UINT;
using Rendering::Drawable;
using vrxkernel::ElementInstance;
using vrxkernel::Feature;

namespace {

constexpr std::uint32_t kHighlighted = Rendering::kHighlightedBit;

// Every style word of an instance: its own, its features' and its
// whole-part features'.
template <class Fn>
void forEachWordOf(ElementInstance& instance, Fn&& fn) {
    fn(static_cast<Rendering::StyleData&>(instance));
    for (auto& f : instance.features)
        fn(static_cast<Rendering::StyleData&>(*f));
    for (auto& f : instance.wholePartFeatures)
        fn(static_cast<Rendering::StyleData&>(*f));
}

std::uint32_t withMode(std::uint32_t word, std::uint32_t mode) {
    return (word & ~Rendering::kModeMask) | (mode & Rendering::kModeMask);
}

// Gives an instance and its parts a temporary mode and puts every word
// back as it was, whatever happens in between.
class TemporaryMode {
public:
    TemporaryMode(ElementInstance& instance, std::uint32_t mode) {
        forEachWordOf(instance, [&](Rendering::StyleData& d) {
            saved_.emplace_back(&d, d.styleWord());
            d.setStyleWord(withMode(d.styleWord(), mode));
        });
    }
    ~TemporaryMode() {
        for (auto& [drawable, word] : saved_)
            drawable->setStyleWord(withMode(drawable->styleWord(), word));
    }
    TemporaryMode(const TemporaryMode&) = delete;
    TemporaryMode& operator=(const TemporaryMode&) = delete;

private:
    std::vector<std::pair<Rendering::StyleData*, std::uint32_t>> saved_;
};

// Renders into `target` with the viewport of the back buffer, then makes
// the back buffer the target again with that viewport.
class TargetSwitch {
public:
    TargetSwitch(Device& device, gfx::Surface* target) : device_(device) {
        throwIfFailed(device_.getViewport(viewport_));
        throwIfFailed(device_.setRenderTarget(0, target));
        throwIfFailed(device_.setViewport(viewport_));
    }
    // Throws when the back buffer cannot be had back.
    void restore() {
        restored_ = true;
        std::shared_ptr<gfx::Surface> back;
        throwIfFailed(device_.getBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, back));
        throwIfFailed(device_.setRenderTarget(0, back.get()));
        throwIfFailed(device_.setViewport(viewport_));
    }
    ~TargetSwitch() {
        if (restored_)
            return;
        std::shared_ptr<gfx::Surface> back;
        if (SUCCEEDED(device_.getBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, back)) &&
            SUCCEEDED(device_.setRenderTarget(0, back.get()))) {
            device_.setViewport(viewport_);
        }
    }
    TargetSwitch(const TargetSwitch&) = delete;
    TargetSwitch& operator=(const TargetSwitch&) = delete;

private:
    Device& device_;
    gfx::Viewport viewport_{};
    bool restored_ = false;
};

// Keeps what the frame queued, whatever the picking draws in between: the
// frames of a motion draw those queues again without a pickup.
class QueueKeeper {
public:
    explicit QueueKeeper(Rendering::Renderer& renderer) : renderer_(renderer) {
        for (Rendering::Style* style : renderer_.styles())
            saved_.push_back(style->queue);
        saved_.push_back(renderer_.defaultStyle().queue);
    }
    ~QueueKeeper() {
        std::size_t n = 0;
        for (Rendering::Style* style : renderer_.styles())
            style->queue.swap(saved_[n++]);
        renderer_.defaultStyle().queue.swap(saved_[n]);
    }
    QueueKeeper(const QueueKeeper&) = delete;
    QueueKeeper& operator=(const QueueKeeper&) = delete;

private:
    Rendering::Renderer& renderer_;
    std::vector<std::vector<Drawable*>> saved_;
};

// A click draws identifiers of its own over the picking table, which the
// pick surfaces of the frame still refer to: hovering after a click must
// find what those surfaces show.
class PickingTableKeeper {
public:
    explicit PickingTableKeeper(Rendering::Renderer& renderer) : renderer_(renderer) {
        saved_.resize(renderer_.pickingTableSize());
        for (std::size_t n = 0; n < saved_.size(); ++n)
            saved_[n] = renderer_.pickedOwner(std::uint32_t(n));
    }
    ~PickingTableKeeper() {
        for (std::size_t n = 0; n < saved_.size(); ++n)
            renderer_.setPickedOwner(std::uint32_t(n), saved_[n]);
    }
    PickingTableKeeper(const PickingTableKeeper&) = delete;
    PickingTableKeeper& operator=(const PickingTableKeeper&) = delete;

private:
    Rendering::Renderer& renderer_;
    std::vector<Drawable*> saved_;
};

// The surfaces come from the control as opaque pointers.
gfx::Surface* surfaceOf(const void* object) {
    return static_cast<gfx::Surface*>(const_cast<void*>(object));
}

}  // namespace

bool CHalvornDocument::pickingEvent(long handle, long code, HRESULT& result) {
    if (code != ViewportPickSelection && code != DynamicHighlight &&
        code != DynamicPointHighlight && code != PickBuffersRender) {
        return false;
    }
    QueueKeeper keep(renderer_);
    switch (code) {
        case ViewportPickSelection:
            result = pickSelection(handle);
            return true;
        case DynamicHighlight:
            result = highlightComponentAt(handle);
            return true;
        case DynamicPointHighlight:
            result = highlightPointAt(handle);
            return true;
        case PickBuffersRender:
            result = renderPickBuffers(handle);
            return true;
        default:
            return false;
    }
}

// The colour-identifier surface's pixel under (x, y), for events 42 and 43:
// E_FAIL when the surface cannot be read, S_FALSE outside the viewport or on
// another failed read (the event then changes nothing), else S_OK.
HRESULT CHalvornDocument::readIdentifierPixel(long handle, long x, long y, gfx::D3DCOLOR& rgb) {
    const void* first = nullptr;
    const void* second = nullptr;
    throwIfFailed(sync_->getPendingObject(handle, 0, &first, &second));
    const HRESULT read = device_->readPixel(surfaceOf(first), UINT(x), UINT(y), rgb);
    if (read == E_FAIL)
        return E_FAIL;
    return insideViewport(x, y) && SUCCEEDED(read) ? S_OK : S_FALSE;
}

bool CHalvornDocument::insideViewport(long x, long y) const {
    gfx::Viewport v{};
    if (!device_ || FAILED(device_->getViewport(v)))
        return false;
    const long left = long(v.X), top = long(v.Y);
    return left < x && x < left + long(v.Width) && top < y && y < top + long(v.Height);
}

bool CHalvornDocument::sectionViewShown() const {
    return currentView_ && currentView_->sectionView;
}

bool CHalvornDocument::anySectionWord() const {
    for (const auto& [id, instance] : scene_->instances) {
        if (instance->styleWord() & Rendering::kSectionBit)
            return true;
        for (const auto& f : instance->features) {
            if (f->styleWord() & Rendering::kSectionBit)
                return true;
        }
    }
    return false;
}

void CHalvornDocument::clearPickViewport() {
    gfx::Viewport v{};
    throwIfFailed(device_->getViewport(v));
    const gfx::Rect rect{INT(v.X), INT(v.Y), INT(v.X + v.Width), INT(v.Y + v.Height)};
    device_->clear(1, &rect, gfx::D3DCLEAR_TARGET | gfx::D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
}

void CHalvornDocument::submitScene(std::uint32_t mode) {
    vrxkernel::Scene& scene = *scene_;
    // The pickup alone, over what the last frame's culling left visible.
    vrxkernel::PickupChain(scene, renderer_).forEachShown([&](ElementInstance& instance) {
        TemporaryMode temporary(instance, mode);
        renderer_.submit(&instance);
    });
}

void CHalvornDocument::drawInMode(Drawable& drawable, std::uint32_t mode) {
    renderer_.drawAlone(drawable, mode);
}

ElementInstance* CHalvornDocument::instanceOfIdentifier(std::uint32_t identifier) const {
    if (identifier == 0)
        return nullptr;
    Drawable* owner = renderer_.pickedOwner(identifier);
    if (!owner)
        return nullptr;
    // The table keeps entries of earlier renders, whose drawables may be gone:
    // only a live instance of this scene counts, and it is compared, not read.
    for (const auto& [id, instance] : scene_->instances) {
        if (static_cast<Drawable*>(instance) == owner)
            return instance;
    }
    return nullptr;
}

std::uint32_t CHalvornDocument::readIdentifier(gfx::Surface* surface, long x, long y) {
    gfx::D3DCOLOR rgb = 0;
    throwIfFailed(device_->readPixel(surface, UINT(x), UINT(y), rgb));
    return Rendering::ColorBufferPass::identifierOfPixel(rgb);
}

std::uint32_t CHalvornDocument::readBackBuffer(long x, long y) {
    std::shared_ptr<gfx::Surface> back;
    throwIfFailed(device_->getBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, back));
    return readIdentifier(back.get(), x, y);
}

// --- 32: selection by click ---------------------------------------------------

HRESULT CHalvornDocument::pickSelection(long handle) {
    long x = 0, y = 0;
    sync_->getPickPoint(handle, &x, &y);  // answers the pick mode, unused here
    if (!insideViewport(x, y))
        return S_OK;
    publish();
    PickingTableKeeper keepTable(renderer_);
    const std::uint32_t mode =
        anySectionWord() ? Rendering::kModeSectionColorBuffer : Rendering::kModeColorBuffer;

    clearPickViewport();
    renderer_.clearQueues();
    submitScene(mode);
    renderer_.renderAll();
    ElementInstance* hit = instanceOfIdentifier(readBackBuffer(x, y));

    // Whatever was selected, by event or by an earlier pick, is let go.
    for (auto& [id, instance] : selected_) {
        instance->selected = 0;
        if (instance->pickSelected) {
            for (auto& f : instance->features)
                f->setStyleWord(f->styleWord() & ~kHighlighted);
            updateWholePart(*instance);
            instance->pickSelected = 0;
        }
        scene_->selectionChanged(*instance);
    }
    selected_.clear();
    for (auto& [id, instance] : scene_->instances) {
        forEachWordOf(*instance, [](Rendering::StyleData& d) {
            d.setStyleWord(d.styleWord() & ~kHighlighted);
        });
    }

    if (hit) {
        std::uint32_t virtualParts = 0;
        if (hit->getVirtualPartCount(virtualParts) == Rendering::kDone && virtualParts != 0) {
            // Its separately buffered parts carry no features to tell apart.
            hit->setStyleWord(hit->styleWord() | kHighlighted);
            for (auto& f : hit->features)
                f->setStyleWord(f->styleWord() | kHighlighted);
        } else {
            if (Feature* feature = featureAt(*hit, mode, x, y))
                feature->setStyleWord(feature->styleWord() | kHighlighted);
            selected_[hit->id] = hit;
            hit->pickSelected = 1;
            scene_->selectionChanged(*hit);
        }
        updateWholePart(*hit);
    }
    return S_OK;
}

Feature* CHalvornDocument::featureAt(ElementInstance& instance, std::uint32_t mode, long x,
                                     long y) {
    // Full detail, each feature on its own, so that identifier k is the k-th
    // feature drawn.
    const int savedLevel = instance.resolutionLevel();
    instance.setResolutionLevel(1);
    std::vector<Feature*> drawn;
    try {
        TemporaryMode temporary(instance, mode);
        renderer_.clearQueues();
        Rendering::Style& style = renderer_.styleAt(Rendering::Renderer::styleIndex(mode));
        for (auto& f : instance.features) {
            std::uint32_t start = 0;
            style.queue.push_back(f.get());
            if (f->getStartIndex(start) == Rendering::kDone)
                drawn.push_back(f.get());
        }
        renderer_.renderAll();
    } catch (...) {
        instance.setResolutionLevel(savedLevel);
        throw;
    }
    instance.setResolutionLevel(savedLevel);
    const std::uint32_t k = readBackBuffer(x, y);
    return k >= 1 && k <= drawn.size() ? drawn[k - 1] : nullptr;
}

// --- 44: the pick surfaces of a frame -----------------------------------------

HRESULT CHalvornDocument::renderPickBuffers(long handle) {
    const void* first = nullptr;
    const void* second = nullptr;
    throwIfFailed(sync_->getPendingObject(handle, 0, &first, &second));
    publish();
    TargetSwitch target(*device_, surfaceOf(first));
    highlight.pointPickSurface = second;
    clearPickViewport();
    const std::uint32_t mode =
        sectionViewShown() ? Rendering::kModeSectionColorBuffer : Rendering::kModeColorBuffer;
    for (std::uint32_t m : {mode, Rendering::kModeHighlightPreprocess}) {
        renderer_.clearQueues();
        submitScene(m);
        renderer_.renderAll();
    }
    target.restore();
    highlight.pointHighlight = nullptr;
    highlight.highlighted = nullptr;
    highlight.lastHit = nullptr;
    return S_OK;
}

// --- 42: the component under the cursor ---------------------------------------

void CHalvornDocument::drawHighlight(Drawable& drawable, long flag) {
    if (auto* instance = dynamic_cast<ElementInstance*>(&drawable))
        instance->highlightFlag = flag;
    drawInMode(drawable, sectionViewShown() ? Rendering::kModeSectionDynamicHighlight
                                            : Rendering::kModeDynamicHighlight);
}

HRESULT CHalvornDocument::highlightComponentAt(long handle) {
    long x = 0, y = 0;
    const long pickMode = sync_->getPickPoint(handle, &x, &y);
    if (pickMode == 2) {
        highlight.highlighted = highlight.lastHit;
        return S_OK;
    }
    if (FAILED(device_->testCooperativeLevel()))
        return E_FAIL;
    gfx::D3DCOLOR rgb = 0;
    const HRESULT read = readIdentifierPixel(handle, x, y, rgb);
    if (read != S_OK)
        return read == E_FAIL ? E_FAIL : S_OK;
    publish();
    const bool updating = pickMode == 0;
    Drawable* hit = instanceOfIdentifier(Rendering::ColorBufferPass::identifierOfPixel(rgb));
    Drawable*& highlighted = highlight.highlighted;
    HRESULT result = 0;
    if (hit && hit == highlighted) {
        if (updating)
            drawHighlight(*hit, 0);
        highlight.lastHit = hit;
        result = 1;
    } else if (hit) {
        result = highlighted ? 2 : 3;
        if (highlighted && updating && (highlighted->styleWord() & Rendering::kEdgesBit))
            drawHighlight(*highlighted, 1);
        if (updating) {
            drawHighlight(*hit, 0);
            highlighted = hit;
        }
        highlight.lastHit = hit;
    } else if (highlighted) {
        highlight.lastPoint = -1;
        if (updating) {
            if (highlighted->styleWord() & Rendering::kEdgesBit)
                drawHighlight(*highlighted, 1);
            highlighted = nullptr;
        }
        highlight.lastHit = nullptr;
        result = 4;
    }
    return result;
}

void CHalvornDocument::drawDynamicHighlight() {
    if (!highlight.highlighted || !device_)
        return;
    // A part hidden since it was highlighted shows no edges.
    Drawable* drawable = highlight.highlighted;
    if (auto* feature = dynamic_cast<Feature*>(drawable))
        drawable = feature->instance;
    if (auto* instance = dynamic_cast<ElementInstance*>(drawable)) {
        const int slot = vrxkernel::currentViewportSlot();
        if (slot >= 0 && std::size_t(slot) < instance->shownInSlot.size() &&
            !instance->shownInSlot[std::size_t(slot)])
            return;
    }
    QueueKeeper keep(renderer_);
    // A frame without the highlight is still a frame.
    (void)catchFailure([&] { drawHighlight(*highlight.highlighted, 0); });
}

std::string CHalvornDocument::componentAt(const void* identifierSurface, long x, long y) {
    if (!device_ || !identifierSurface || !insideViewport(x, y))
        return {};
    gfx::D3DCOLOR rgb = 0;
    if (FAILED(device_->readPixel(surfaceOf(identifierSurface), UINT(x), UINT(y), rgb)))
        return {};
    const ElementInstance* hit =
        instanceOfIdentifier(Rendering::ColorBufferPass::identifierOfPixel(rgb));
    return hit ? hit->id : std::string();
}

// --- 43: the marker point under the cursor ------------------------------------

HRESULT CHalvornDocument::highlightPointAt(long handle) {
    long x = 0, y = 0;
    sync_->getPickPoint(handle, &x, &y);
    gfx::D3DCOLOR rgb = 0;
    const HRESULT read = readIdentifierPixel(handle, x, y, rgb);
    if (read != S_OK)
        return read == E_FAIL ? E_FAIL : S_OK;
    publish();
    ElementInstance* hit = instanceOfIdentifier(Rendering::ColorBufferPass::identifierOfPixel(rgb));
    if (!hit) {
        highlight.pointHighlight = nullptr;
        // No point is under the cursor: none may be reported.
        highlight.lastPoint = -1;
        return S_OK;
    }
    hit->highlightFlag = 0;
    const bool known = highlight.pointHighlight == hit;
    if (!known) {
        highlight.pointHighlight = hit;
        TargetSwitch target(*device_, surfaceOf(highlight.pointPickSurface));
        drawInMode(*hit, sectionViewShown() ? Rendering::kModeSectionPointColorBuffer
                                            : Rendering::kModePointColorBuffer);
        target.restore();
    }
    const long point = long(readIdentifier(surfaceOf(highlight.pointPickSurface), x, y));
    if (point == 0) {
        highlight.lastPoint = -1;
        return S_OK;
    }
    // Marker k = 1 is the entry after the offset: the point found is the one
    // shown and reported.
    hit->lineVertexOffset = std::uint32_t(point - 1);
    if (sectionViewShown() && removedBySection(*hit)) {
        highlight.lastPoint = -1;
        return S_OK;
    }
    drawInMode(*hit, Rendering::kModeMarkerPoints);
    HRESULT result = S_OK;
    if (point != highlight.lastPoint) {
        highlight.lastPoint = point;
        result = known ? 1 : S_OK;
    }
    return result;
}

bool CHalvornDocument::markerPoint(ElementInstance& instance, double p[3]) {
    const Rendering::PointVertex* points = nullptr;
    std::uint32_t count = 0;
    if (instance.getMarkerPoints(1, points, count) != Rendering::kDone || !points || count == 0)
        return false;
    const auto& w = instance.worldMatrix;
    const Rendering::PointVertex& v = points[0];
    p[0] = v.x * w[0] + v.y * w[4] + v.z * w[8] + w[12];
    p[1] = v.x * w[1] + v.y * w[5] + v.z * w[9] + w[13];
    p[2] = v.x * w[2] + v.y * w[6] + v.z * w[10] + w[14];
    return true;
}

bool CHalvornDocument::removedBySection(ElementInstance& instance) {
    const auto& planes = clipPlanes();
    if (planes.empty())
        return false;
    double p[3];
    if (!markerPoint(instance, p))
        return false;
    const Rendering::SectionPlane& plane = planes.begin()->second;
    double side = 0;
    for (std::size_t a = 0; a < 3; ++a)
        side += (p[a] - plane.point[a]) * plane.normal[a];
    return side < 0;
}

}  // namespace korvala::engine
