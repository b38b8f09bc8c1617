/*
 * Runs one viewport's draw cycle. drawModel times a call to draw and reports any failure. draw
 * refuses an empty scene, applies the display mode, and lets drawModelState_ choose between pickup
 * (cull and queue) and render (draw the queues with given matrices). drawModelFresh and
 * beginDynamicDraw steer that state. pickup and render read the document's scene, renderer, device
 * and settings on each call, and leave statistics in public fields that the document's integer
 * properties report.
 */
#include "engine/halvorn_view.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "engine/console.h"
#include "engine/engine_document.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/entry_point.h"
#include "rendering/style_data.h"

namespace korvala::engine {

using namespace platform;

namespace {

constexpr const char* kEmptySceneText =
    "IHalvornDocument::drawModel: Scene is empty or it's not ready.";

}  // namespace

CHalvornView::CHalvornView(CHalvornDocument& document, int slot)
    : document_(document), slot_(slot) {
    // Outside a motion every draw picks up and renders.
    drawModelState_.drawState = 3;
}

CHalvornView::~CHalvornView() = default;

HRESULT CHalvornView::drawModel(long displayMode) {
    auto started = std::chrono::steady_clock::now();
    HRESULT hr = S_OK;
    // A failure carrying an HRESULT keeps its code; any other failure is reported as E_FAIL.
    auto failure = catchFailure([&] { draw(displayMode); });
    if (failure) {
        if (failure->kind == CaughtFailure::Kind::HResult) {
            hr = reportError(failure->code, entryPointText("CHalvornView::drawModel", *failure));
        } else {
            hr = reportError(E_FAIL, entryPointText("CHalvornView::drawModel", *failure));
        }
    }
    // The time is taken after any error report, so a failed draw also updates drawMilliseconds.
    drawMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return hr;
}

HRESULT CHalvornView::drawModelFresh(long displayMode) {
    // State 0 makes this draw pick up and cache. The state is set to 1 afterwards whatever the
    // result, so later drawModel calls draw the cached queues.
    drawModelState_.drawState = 0;
    HRESULT hr = drawModel(displayMode);
    drawModelState_.drawState = 1;
    return hr;
}

HRESULT CHalvornView::beginDynamicDraw(long) {
    vrxkernel::Scene* scene = document_.scene();
    // Dynamic drawing needs a nonzero dynamic threshold and a non-empty scene. Unlike drawModel, a
    // failure here returns E_FAIL without any error text.
    bool dynamic = document_.dynamicThreshold() != 0 && scene && scene->orderCount > 1;
    auto failure = catchFailure([&] {
        drawModelState_.beginDynamicDraw(dynamic, currentMatrices().viewport,
                                         [&](const Matrices& m) { pickup(m); });
    });
    return failure ? E_FAIL : S_OK;
}

void CHalvornView::draw(long displayMode) {
    vrxkernel::Scene* scene = document_.scene();
    if (!scene || scene->orderCount <= 1)
        throw std::runtime_error(kEmptySceneText);
    // When the kernel's edges variable is 0, display mode 0 is forced.
    if (vrxkernel::edgesVariable().value() == 0)
        displayMode = 0;
    displayMode_ = displayMode;
    // Style words change only when the mode does: a bulk edit walks every word.
    if (displayMode != appliedDisplayMode_) {
        Rendering::applyDisplayMode(displayMode);
        appliedDisplayMode_ = displayMode;
        // The queues keep every drawable under the style it had when it was
        // picked up: cached queues would go on drawing the previous mode.
        if (drawModelState_.drawState == 1)
            pickup(drawModelState_.cached);
    }
    // drawModelState_ decides from drawState and the matrices whether to pick up, render, or both.
    drawModelState_.draw(
        currentMatrices(), [&](const Matrices& m) { pickup(m); },
        [&](const Matrices& m) { render(m); });
}

CHalvornView::Matrices CHalvornView::currentMatrices() {
    Matrices current;
    Device* device = document_.device();
    // With no device, default-constructed matrices are returned.
    if (!device)
        return current;
    gfx::Matrix m{};
    // Each matrix is copied only if its read succeeds; otherwise it keeps its default rather than
    // the other matrix's values left in m.
    if (SUCCEEDED(device->getTransform(gfx::D3DTS_VIEW, m)))
        std::copy(m.m, m.m + 16, current.modelView.begin());
    if (SUCCEEDED(device->getTransform(gfx::D3DTS_PROJECTION, m)))
        std::copy(m.m, m.m + 16, current.projection.begin());
    gfx::Viewport viewport{};
    // The result is not checked; a failed read leaves the zero-initialised viewport.
    device->getViewport(viewport);
    current.viewport = {static_cast<int>(viewport.X), static_cast<int>(viewport.Y),
                        static_cast<int>(viewport.Width), static_cast<int>(viewport.Height)};
    return current;
}

void CHalvornView::pickup(const Matrices& matrices) {
    vrxkernel::Scene& scene = *document_.scene();
    Rendering::Renderer& renderer = document_.renderer();
    // A new RenderPickup is made whenever the scene pointer changes, so culling state never
    // carries across scenes.
    if (!pickup_ || pickupScene_ != &scene) {
        pickup_ = std::make_unique<vrxkernel::RenderPickup>(scene, renderer);
        pickupScene_ = &scene;
    }
    vrxkernel::PickupSettings settings;
    settings.perspective = document_.perspective();
    settings.frustumParameters = frustumParameters;
    settings.threshold = document_.contributionThreshold();
    settings.occlusion = static_cast<int>(document_.occlusionSwitch());
    settings.dynamicThreshold = static_cast<int>(document_.dynamicThreshold());
    settings.optimisationsOff = static_cast<int>(document_.optimisationsOff());
    // The culling state of instances is per view slot: draw this view's slot.
    vrxkernel::setCurrentViewportSlot(slot_);
    pickup_->pickup(static_cast<int>(displayMode_), matrices.modelView.data(),
                    matrices.projection.data(), matrices.viewport.data(), settings,
                    drawModelState_.drawState);
    renderer.queueOverlays();

    long instances = 0, polygons = 0;
    // An instance counts only if it is visible this frame, not occluded, and shown in this view's
    // slot.
    for (vrxkernel::ElementInstance* instance : scene.order()) {
        if (!instance->visibleThisFrame() || instance->occluded() ||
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

// Draws what the last pickup queued with the matrices it is given; the
// device's own matrices are put back afterwards.
void CHalvornView::render(const Matrices& matrices) {
    Rendering::Renderer& renderer = document_.renderer();
    Device* device = document_.device();
    if (!device || !renderer.device())
        return;
    gfx::Matrix savedView{}, savedProjection{}, m{};
    // The device's matrices are saved so that they are unchanged once the queued draw has used the
    // given ones.
    device->getTransform(gfx::D3DTS_VIEW, savedView);
    device->getTransform(gfx::D3DTS_PROJECTION, savedProjection);
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(matrices.modelView[static_cast<std::size_t>(i)]);
    device->setTransform(gfx::D3DTS_VIEW, m);
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(matrices.projection[static_cast<std::size_t>(i)]);
    device->setTransform(gfx::D3DTS_PROJECTION, m);
    renderer.renderAll();
    if (pickup_)
        pickup_->copyStatistics();
    device->setTransform(gfx::D3DTS_VIEW, savedView);
    device->setTransform(gfx::D3DTS_PROJECTION, savedProjection);
    // Without a device, the method returns early, so the statistics keep their previous values.
    batches = renderer.batchCount;
}

}  // namespace korvala::engine
