#include "engine/halvorn_view.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "engine/console.h"
#include "engine/culling/render_pickup.h"
#include "rendering/style_data.h"
#include "engine/engine_document.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/entry_point.h"

namespace korvala::engine {

using namespace platform;

namespace {

constexpr const char* kEmptySceneText =
    "IHalvornDocument::drawModel: Scene is empty or it's not ready.";

// Word by word, as a moved camera shows in any bit of a matrix.
bool sameWords(const std::array<float, 16>& a, const std::array<float, 16>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(float) * 16) == 0;
}

}  // namespace

CHalvornView::CHalvornView(CHalvornDocument& document, int slot)
    : document_(document), slot_(slot) {}

CHalvornView::~CHalvornView() = default;

HRESULT CHalvornView::drawModel(long displayMode) {
    auto started = std::chrono::steady_clock::now();
    HRESULT hr = S_OK;
    auto failure = catchFailure([&] { draw(displayMode); });
    if (failure) {
        if (failure->kind == CaughtFailure::Kind::HResult) {
            hr = reportError(failure->code, entryPointText("CHalvornView::drawModel", *failure));
        } else {
            hr = reportError(E_FAIL, entryPointText("CHalvornView::drawModel", *failure));
        }
    }
    drawMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return hr;
}

HRESULT CHalvornView::drawModelFresh(long displayMode) {
    drawState = 0;
    HRESULT hr = drawModel(displayMode);
    drawState = 1;
    return hr;
}

HRESULT CHalvornView::beginDynamicDraw(long) {
    drawState = 2;
    if (document_.dynamicThreshold() != 0 && document_.scene() &&
        document_.scene()->orderCount > 1) {
        return catchFailure([&] { pickup(); }) ? E_FAIL : S_OK;
    }
    return S_OK;
}

void CHalvornView::draw(long displayMode) {
    vrxkernel::Scene* scene = document_.scene();
    if (!scene || scene->orderCount <= 1)
        throw std::runtime_error(kEmptySceneText);
    if (vrxkernel::edgesVariable().value() == 0)
        displayMode = 0;
    displayMode_ = displayMode;
    // Style words change only when the mode does: a bulk edit walks every word.
    if (displayMode != appliedDisplayMode_) {
        Rendering::applyDisplayMode(displayMode);
        appliedDisplayMode_ = displayMode;
    }

    std::array<float, 16> modelView{}, projection{};
    gfx::Viewport viewport{};
    readMatrices(modelView, projection, viewport);
    auto cache = [&] {
        cachedModelView = modelView;
        cachedProjection = projection;
        cachedViewport = viewport;
    };
    switch (drawState) {
        case 0:
            pickup();
            cache();
            drawState = 1;
            break;
        case 1:
            render();
            if (!sameWords(modelView, cachedModelView) ||
                !sameWords(projection, cachedProjection)) {
                pickup();
                cache();
            }
            break;
        case 2:
            render();
            drawState = 3;
            break;
        default:
            pickup();
            cache();
            render();
            break;
    }
}

void CHalvornView::readMatrices(std::array<float, 16>& modelView, std::array<float, 16>& projection,
                                gfx::Viewport& viewport) {
    Device* device = document_.device();
    if (!device)
        return;
    gfx::Matrix m{};
    if (SUCCEEDED(device->getTransform(gfx::D3DTS_VIEW, m)))
        std::memcpy(modelView.data(), m.m, sizeof m.m);
    if (SUCCEEDED(device->getTransform(gfx::D3DTS_PROJECTION, m)))
        std::memcpy(projection.data(), m.m, sizeof m.m);
    device->getViewport(viewport);
}

void CHalvornView::pickup() {
    vrxkernel::Scene& scene = *document_.scene();
    Rendering::Renderer& renderer = document_.renderer();
    if (!pickup_ || pickupScene_ != &scene) {
        pickup_ = std::make_unique<vrxkernel::RenderPickup>(scene, renderer);
        pickupScene_ = &scene;
    }
    std::array<float, 16> modelView{}, projection{};
    gfx::Viewport viewport{};
    readMatrices(modelView, projection, viewport);
    double mv[16], pr[16];
    for (int i = 0; i < 16; ++i) {
        mv[i] = modelView[static_cast<std::size_t>(i)];
        pr[i] = projection[static_cast<std::size_t>(i)];
    }
    const int vp[4] = {static_cast<int>(viewport.X), static_cast<int>(viewport.Y),
                       static_cast<int>(viewport.Width), static_cast<int>(viewport.Height)};
    vrxkernel::PickupSettings settings;
    settings.perspective = document_.perspective();
    settings.frustumParameters = frustumParameters;
    settings.threshold = document_.contributionThreshold();
    settings.occlusion = static_cast<int>(document_.occlusionSwitch());
    settings.dynamicThreshold = static_cast<int>(document_.dynamicThreshold());
    settings.optimisationsOff = static_cast<int>(document_.optimisationsOff());
    // The culling state of instances is per view slot: draw this view's slot.
    vrxkernel::setCurrentViewportSlot(slot_);
    pickup_->pickup(static_cast<int>(displayMode_), mv, pr, vp, settings, drawState);
    renderer.queueOverlays();

    long instances = 0, polygons = 0;
    for (vrxkernel::ElementInstance* instance : scene.order()) {
        if (!instance->visibleThisFrame || instance->occluded ||
            !instance->shownInSlot[static_cast<std::size_t>(slot_)]) {
            continue;
        }
        ++instances;
        polygons += static_cast<long>(instance->triangleCount());
    }
    visibleInstances = instances;
    visiblePolygons = polygons;
    frameNumber = pickup_->frameNumber;
}

// Draws what the last pickup queued with the matrices it was made with.
void CHalvornView::render() {
    Rendering::Renderer& renderer = document_.renderer();
    Device* device = document_.device();
    if (!device || !renderer.device())
        return;
    gfx::Matrix savedView{}, savedProjection{}, m{};
    device->getTransform(gfx::D3DTS_VIEW, savedView);
    device->getTransform(gfx::D3DTS_PROJECTION, savedProjection);
    std::memcpy(m.m, cachedModelView.data(), sizeof m.m);
    device->setTransform(gfx::D3DTS_VIEW, m);
    std::memcpy(m.m, cachedProjection.data(), sizeof m.m);
    device->setTransform(gfx::D3DTS_PROJECTION, m);
    renderer.renderAll();
    if (pickup_)
        pickup_->copyStatistics();
    device->setTransform(gfx::D3DTS_VIEW, savedView);
    device->setTransform(gfx::D3DTS_PROJECTION, savedProjection);
    batches = renderer.batchCount;
}

}  // namespace korvala::engine
