// The frame: device set-up that survives resets, the frame sequence,
// presentation with lost-device handling and the frame copies.
#include <cmath>
#include <cstring>

#include "control/inspection_tools.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"
#include "engine/engine_document.h"
#include "model/client_document.h"
#include "platform/math/glu.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::D3DERR_DEVICELOST;
using korvala::platform::FAILED;
using korvala::platform::S_OK;
using korvala::platform::SUCCEEDED;
using korvala::platform::SyncGuard;

namespace {

constexpr UINT kBackgroundStride = 20;
// How far the frame's lights stand from the scene's centre, in scene sizes
// (the scene's diagonal): far enough that their light falls on the model
// nearly as parallel light, within the lights' range of 4 scene sizes.
constexpr float kLightDistance = 3.0f;

// The scene size lights and ranges scale with; 1 for an empty scene.
float usableSize(float sceneSize) {
    return std::isfinite(sceneSize) && sceneSize > 0 ? sceneSize : 1.0f;
}

struct BackgroundVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
static_assert(sizeof(BackgroundVertex) == kBackgroundStride);

Rect rectOf(const ViewportRect& r) {
    return Rect{r.left, r.top, r.right, r.bottom};
}

// The first failure of a sequence of device calls.
struct FirstFailure {
    HRESULT hr = S_OK;
    FirstFailure& operator<<(HRESULT next) {
        if (SUCCEEDED(hr) && FAILED(next))
            hr = next;
        return *this;
    }
};

}  // namespace

HRESULT CNimbrelCtl::setupLights() {
    SyncGuard lock(renderLock_);
    FirstFailure f;
    f << device_->setRenderState(D3DRS_LIGHTING, TRUE);
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Ambient = {0.1f, 0.1f, 0.1f, 1};
    light.Direction = {0, 0, -1};
    f << device_->setLight(0, light);
    light.Direction = {0, 0, 1};
    f << device_->setLight(1, light);
    f << device_->lightEnable(0, TRUE);
    f << device_->lightEnable(1, TRUE);
    return f.hr;
}

HRESULT CNimbrelCtl::setupBackground() {
    SyncGuard lock(renderLock_);
    const VertexElement elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    };
    HRESULT hr = device_->createVertexDeclaration(elements, backgroundDeclaration_);
    if (FAILED(hr))
        return hr;
    hr = device_->createVertexBuffer(6 * kBackgroundStride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                     backgroundVertices_);
    if (FAILED(hr))
        return hr;
    return fillBackground();
}

HRESULT CNimbrelCtl::fillBackground() {
    if (!backgroundVertices_)
        return S_OK;
    const float w = float(clientWidth_), h = float(clientHeight_);
    const D3DCOLOR top = gradientTop(), bottom = gradientBottom();
    const BackgroundVertex vertices[6] = {
        {0, 0, 1, 1, top}, {0, h, 1, 1, bottom}, {w, h, 1, 1, bottom},
        {w, 0, 1, 1, top}, {0, 0, 1, 1, top},    {w, h, 1, 1, bottom},
    };
    void* data = nullptr;
    const HRESULT hr = backgroundVertices_->lock(0, sizeof(vertices), &data, 0);
    if (FAILED(hr))
        return hr;
    std::memcpy(data, vertices, sizeof(vertices));
    return backgroundVertices_->unlock();
}

void CNimbrelCtl::drawBackground() {
    if (!backgroundVertices_ || !backgroundDeclaration_)
        return;
    device_->setRenderState(D3DRS_LIGHTING, FALSE);
    device_->setRenderState(D3DRS_ZENABLE, FALSE);
    device_->setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device_->setTexture(0, nullptr);
    device_->setStreamSource(0, backgroundVertices_.get(), 0, kBackgroundStride);
    device_->setVertexDeclaration(backgroundDeclaration_.get());
    device_->drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    device_->setRenderState(D3DRS_LIGHTING, TRUE);
    device_->setRenderState(D3DRS_ZENABLE, TRUE);
    device_->setRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

void CNimbrelCtl::setFrameLights(const CViewport& viewport) {
    device_->setRenderState(D3DRS_COLORVERTEX, FALSE);
    device_->setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    device_->setRenderState(D3DRS_AMBIENT, 0);
    for (DWORD i = 0; i < 8; ++i)
        device_->lightEnable(i, FALSE);
    // Two point lights on the viewer's side of the scene, a few scene sizes
    // from its centre: one above and left of the line of sight, the other
    // below and right of it. Placed in eye space and taken back into the
    // world through the view rotation, they turn with the camera, so any
    // model is lit from where it is seen, and faces turned different ways
    // take different shades.
    const Matrix r = viewRotation(viewport);
    const float size = usableSize(viewSettings_.sceneSize);
    const float* centre = viewSettings_.sceneCentre;
    auto placed = [&](float x, float y, float z) {
        Vector3 w{r.m[0] * x + r.m[1] * y + r.m[2] * z, r.m[4] * x + r.m[5] * y + r.m[6] * z,
                  r.m[8] * x + r.m[9] * y + r.m[10] * z};
        const float length = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
        const float d = length > 0 ? kLightDistance * size / length : 0.0f;
        return Vector3{centre[0] + w.x * d, centre[1] + w.y * d, centre[2] + w.z * d};
    };
    Light light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {0.75f, 0.75f, 0.75f, 1};
    light.Specular = {0.75f, 0.75f, 0.75f, 1};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1};
    light.Position = placed(-1, 1, 1);
    light.Direction = {0, 0, 1};
    light.Range = 4 * size;
    light.Attenuation0 = 1;
    device_->setLight(0, light);
    light.Position = placed(1, -1, 1);
    device_->setLight(1, light);
    device_->lightEnable(0, TRUE);
    device_->lightEnable(1, TRUE);
}

void CNimbrelCtl::drawSkyBox(const CViewport& viewport) {
    if (!client_ || !client_->hasSkyBox())
        return;
    Viewport vp{};
    if (FAILED(device_->getViewport(vp)) || vp.Height == 0)
        return;
    Matrix projection{}, view{}, world{};
    if (FAILED(device_->getTransform(D3DTS_PROJECTION, projection)) ||
        FAILED(device_->getTransform(D3DTS_VIEW, view)) ||
        FAILED(device_->getTransform(D3DTS_WORLD, world)))
        return;
    const float a = float(vp.Width) / float(vp.Height);
    auto restore = [&] {
        device_->setTransform(D3DTS_PROJECTION, projection);
        device_->setTransform(D3DTS_VIEW, view);
        device_->setTransform(D3DTS_WORLD, world);
        device_->setRenderState(D3DRS_LIGHTING, TRUE);
        device_->setRenderState(D3DRS_ZENABLE, TRUE);
        device_->setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    };
    auto run = [&]() -> HRESULT {
        FirstFailure f;
        f << device_->setTransform(D3DTS_PROJECTION,
                                   perspectiveMatrix(-0.6f * a, 0.6f * a, -0.6f, 0.6f, 1, 100));
        if (FAILED(f.hr))
            return f.hr;
        f << device_->setTransform(D3DTS_VIEW, viewRotation(viewport));
        if (FAILED(f.hr))
            return f.hr;
        f << device_->setTransform(D3DTS_WORLD, Matrix::identity());
        f << device_->setRenderState(D3DRS_LIGHTING, FALSE);
        f << device_->setRenderState(D3DRS_ZENABLE, FALSE);
        f << device_->setRenderState(D3DRS_ZWRITEENABLE, FALSE);
        if (FAILED(f.hr))
            return f.hr;
        f << device_->setStreamSource(0, client_->skyBoxVertexBuffer(), 0, 20);
        f << device_->setVertexDeclaration(client_->skyBoxDeclaration());
        for (int i = 0; i < 6 && SUCCEEDED(f.hr); ++i) {
            f << device_->setTexture(0, client_->skyBoxTexture(i));
            f << device_->drawPrimitive(D3DPT_TRIANGLELIST, UINT(6 * i), 2);
        }
        return f.hr;
    };
    run();
    restore();
}

// --- the frame ---------------------------------------------------------------

void CNimbrelCtl::draw(bool present) {
    ++frameDepth_;
    guarded("draw", kLineDraw, [&] { drawFrame(present); });
    --frameDepth_;
    if (frameDepth_ == 0 && redrawAfterFrame_) {
        redrawAfterFrame_ = false;
        site_.invalidate();
    }
}

void CNimbrelCtl::drawFrame(bool present) {
    SyncGuard lock(renderLock_);
    if (!device_)
        return;
    if (state_ == kStateFailed) {
        // A failed control draws no scene; a reset left pending is still
        // tried, so that the device is ready when a resize revives it.
        if (resetPending_)
            resetDevice();
        return;
    }
    if (!sizeKnown_)
        resize();
    CViewport* viewport = current_;
    if (!viewport || state_ == kStateFailed)
        return;
    frameStart_ = site_.performanceCounter();

    device_->testCooperativeLevel();
    const ViewportRect& r = viewport->currentRect;
    device_->setViewport(Viewport{DWORD(std::max(r.left, 0)), DWORD(std::max(r.top, 0)),
                                  DWORD(std::max(r.width(), 0)), DWORD(std::max(r.height(), 0)),
                                  0.0f, 1.0f});
    if (resetPending_) {
        const HRESULT hr = resetDevice();
        if (FAILED(hr)) {
            failDeviceReset(hr);
            return;
        }
    }

    ICoViewingViewport& coViewing = this->coViewing(viewport);
    bool presented = false;
    if (present && site_.hasCapture() && !(coViewing.followsHost() && redraw_.state() == 3)) {
        // While dragging, the last frame is shown before the next is drawn.
        presentFrame();
        presented = true;
        if (state_ == kStateFailed)
            return;
    }

    if (!viewport->modelDrawn && engine_ && state_ == kStateRunning)
        placeNewViewport(*viewport);
    device_->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clearColour_, 1.0f, 0);
    device_->beginScene();
    if (!skyBox_ && !plainBackground_ && displayType_ != 2)
        drawBackground();
    setFrameLights(*viewport);
    applyCamera(*viewport);
    applyFixedProjection();
    if (skyBox_ && !plainBackground_ && displayType_ != 2)
        drawSkyBox(*viewport);
    // Tools and the feature tree update here before the scene is drawn.
    placeSelectionMarker(*viewport);

    if (engine_) {
        if (redraw_.state() == 0) {
            if (coViewing.framesFrom(*viewport))
                coViewing.startDynamicSequence();
            engine_->drawModelFresh(displayType_);
            engine_->drawModel(displayType_);
            // The engine's sequence ends with this frame: every later frame
            // (a paint, a tool, a fade, an animation step, a drag) picks up
            // the scene as it is then, with that frame's own camera.
            engine_->beginDynamicDraw(displayType_);
        } else {
            engine_->drawModel(displayType_);
        }
        // The part under the pointer keeps its highlight in every frame.
        engine_->drawDynamicHighlight();
    }

    // The overlays (section widget, statistics, border, name label, markup
    // leader) draw with the camera's transforms set again.
    setCameraTransforms(*viewport);
    applyFixedProjection();
    tools_->drawOverlays(*viewport);
    drawOverlays(*viewport);
    if (tree_ && featureTreeShown_ && !snapshotting_)
        tree_->draw();
    device_->endScene();
    // The pick buffers of a new view; their passes open scenes of their own.
    if (redraw_.state() == 0 || pickBuffersStale_)
        renderPickBuffers();

    if (present && !presented)
        presentFrame();
    if (state_ == kStateFailed)
        return;
    if (coViewing.framesFrom(*viewport))
        coViewing.offerFrame();

    Matrix m{};
    if (device_->getTransform(D3DTS_PROJECTION, m) == S_OK)
        std::memcpy(viewport->lastProjection, m.m, sizeof m.m);
    if (device_->getTransform(D3DTS_VIEW, m) == S_OK)
        std::memcpy(viewport->lastView, m.m, sizeof m.m);

    frameTicks_[std::size_t(frameCount_ % kMeasuredFrames)] =
        std::max<std::int64_t>(site_.performanceCounter() - frameStart_, 0);
    ++frameCount_;
    const int measured = std::min(frameCount_, kMeasuredFrames);
    std::int64_t ticks = 0;
    for (int i = 0; i < measured; ++i)
        ticks += frameTicks_[std::size_t(i)];
    if (ticks > 0)
        framesPerSecond_ = measured * double(frequency_) / double(ticks);
}

void CNimbrelCtl::placeSelectionMarker(const CViewport& viewport) {
    const auto& anchor = tools_->markerAnchor();
    if (!engine_ || !tools_->markerShown() || !anchor)
        return;
    Matrix view{}, projection{};
    if (device_->getTransform(D3DTS_VIEW, view) != S_OK ||
        device_->getTransform(D3DTS_PROJECTION, projection) != S_OK)
        return;
    const ViewportRect& r = viewport.currentRect;
    const auto w =
        projectToWindow(view.m, projection.m, r, (*anchor)[0], (*anchor)[1], (*anchor)[2]);
    if (!w)
        return;
    const double x = (*w)[0], y = (*w)[1];
    const double half = CInspectionTools::kMarkerSize / 2.0;
    // Out of the picture while a snapshot is drawn; the next frame puts it back.
    const double away = snapshotting_ ? -100000.0 : 0.0;
    engine_->moveHudElement(hudElementId(0), away + r.left + x - half,
                            away + r.top + (r.height() - y) - half);
}

void CNimbrelCtl::applyFixedProjection() {
    if (!fixedProjection_)
        return;
    device_->setTransform(D3DTS_PROJECTION, fixedProjection_->matrix);
    if (engine_) {
        engine_->setFloatPropertyValue(6, fixedProjection_->frustum.data());
        const long kind = fixedProjection_->perspective ? 1 : 0;
        engine_->setIntPropertyValue(8, &kind);
    }
}

void CNimbrelCtl::presentFrame() {
    if (!current_)
        return;
    const Rect rect = rectOf(current_->currentRect);
    const HRESULT hr = device_->present(&rect, &rect);
    if (hr == D3DERR_DEVICELOST) {
        const HRESULT reset = resetDevice();
        if (FAILED(reset))
            failDeviceReset(reset);
    }
}

HRESULT CNimbrelCtl::resetDevice() {
    SyncGuard lock(renderLock_);
    if (!device_)
        return korvala::platform::E_FAIL;
    backBuffer_.reset();
    for (auto& target : renderTargets_)
        target.reset();
    tools_->pickSurfacesLost();
    HRESULT hr = device_->reset(parameters_);
    if (FAILED(hr)) {
        resetPending_ = true;
        return hr;
    }
    resetPending_ = false;
    auto steps = {
        std::function<HRESULT()>(
            [&] { return device_->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer_); }),
        std::function<HRESULT()>(
            [&] { return device_->setRenderState(D3DRS_CULLMODE, D3DCULL_CW); }),
        std::function<HRESULT()>([&] { return device_->setRenderState(D3DRS_ZENABLE, TRUE); }),
        std::function<HRESULT()>(
            [&] { return device_->setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); }),
        std::function<HRESULT()>(
            [&] { return device_->setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR); }),
        std::function<HRESULT()>([&] { return fillBackground(); }),
        // The panel's resources are made anew; a panel the user opened stays
        // open through a resize, unless its resources cannot be had.
        std::function<HRESULT()>([&] {
            const bool shown = statisticsShown_;
            statisticsShown_ = false;
            const HRESULT made = overlays_.setupStatistics(*device_, clientHeight_);
            statisticsShown_ = shown && SUCCEEDED(made);
            return made;
        }),
        std::function<HRESULT()>([&] {
            pickBuffersStale_ = true;
            return createRenderTargets();
        }),
        std::function<HRESULT()>([&] { return setupLights(); }),
        std::function<HRESULT()>([&] {
            Matrix view = Matrix::identity();
            view.m[14] = -2 * viewSettings_.sceneSize;
            return device_->setTransform(D3DTS_VIEW, view);
        }),
    };
    for (const auto& step : steps) {
        hr = step();
        if (FAILED(hr))
            return hr;
    }
    if (tree_)
        initFeatureTree(*tree_, *device_, clientWidth_, clientHeight_);
    if (!sectionWidgetEnabled_ && displayType_ != 2 && state_ == kStateRunning) {
        // Inside a frame the frame in progress is followed by a paint
        // instead of drawing from within itself.
        if (frameDepth_ > 0)
            redrawAfterFrame_ = true;
        else
            redraw_.request();
    }
    return S_OK;
}

void CNimbrelCtl::refreshFrameCopies(bool redrawFirst) {
    SyncGuard lock(renderLock_);
    if (state_ != kStateRunning || !device_ || !current_)
        return;
    if (redrawFirst)
        redraw_.request();
    if (!backBuffer_)
        return;
    const Rect rect = rectOf(current_->currentRect);
    device_->stretchRect(backBuffer_.get(), &rect, renderTargets_[0].get(), &rect, D3DTEXF_NONE);
    device_->stretchRect(backBuffer_.get(), &rect, renderTargets_[1].get(), &rect, D3DTEXF_NONE);
}

}  // namespace Nimbrel
