// Picking and dynamic highlighting on the OpenGL device: the client document
// raises the events on a real engine document, the colour identifiers are
// drawn by Mesa's software rasteriser and read back pixel by pixel.
//
// The scene, seen from the top: two placements "A" (x 0..2) and "B"
// (x 3..5) of one plate of two square features side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "model/client_document.h"
#include "model/headless_control.h"
#include "platform/com/error_info.h"
#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_device.h"
#include "rendering/style_data.h"
#include "tools/render/camera.h"

namespace korvala::test {
namespace {

using namespace platform;
using namespace platform::gfx;
using engine::CHalvornDocument;
using vrxkernel::ElementInstance;

constexpr std::uint32_t kHighlighted = Rendering::kHighlightedBit;

class PickingTest : public ::testing::Test {
protected:
    static constexpr unsigned kWidth = 256, kHeight = 128;

    std::unique_ptr<EglHeadlessContext> context;
    std::unique_ptr<GlDevice> device;
    std::shared_ptr<CHalvornDocument> engine = std::make_shared<CHalvornDocument>();
    model::CClientDocument client{engine};
    model::HeadlessControl control;
    tools::Camera camera{};
    std::shared_ptr<Surface> idSurface, pointSurface;

    virtual GlDevice::Options options() { return {}; }

    void SetUp() override {
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::string error;
        context = EglHeadlessContext::create(kWidth, kHeight, &error);
        ASSERT_NE(context, nullptr) << error;
        PresentParameters parameters{};
        parameters.Windowed = TRUE;
        ASSERT_EQ(GlDevice::create(*context, parameters, device, options()), S_OK);
        ASSERT_EQ(client.initSyncObject(device.get(), &control), S_OK);
        client.createView("View1");
        client.activateView("View1");
        ASSERT_EQ(
            device->createRenderTarget(kWidth, kHeight, D3DFMT_A8R8G8B8, 0, 0, FALSE, idSurface),
            S_OK);
        ASSERT_EQ(
            device->createRenderTarget(kWidth, kHeight, D3DFMT_A8R8G8B8, 0, 0, FALSE, pointSurface),
            S_OK);
    }

    // A plate of two unit squares side by side, each its own feature, with
    // a different colour per feature so that features are drawn one by one.
    void addPlates() {
        const float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0};
        float n[24];
        for (int i = 0; i < 8; ++i) {
            n[i * 3] = 0;
            n[i * 3 + 1] = 0;
            n[i * 3 + 2] = 1;
        }
        const std::int32_t idx[] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
        const std::int32_t features[] = {6, 6};
        client.createNewPart("Plate", v, n, nullptr, 24, idx, 12, features, 2);
        place("Plate", "A", 0);
        place("Plate", "B", 3);
    }

    void place(const char* part, const char* id, double x) {
        const double at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
        double material[15] = {0.3, 0.3, 0.3, 0.7, 0.7, 0.7, 0, 0, 0, 0.5, 1.0, 0, 0, 0, 0};
        double featureMaterials[30] = {0, 0.3, 0.1, 0.1, 0.7, 0.2, 0.2, 0, 0, 0, 0.5, 1.0, 0, 0, 0,
                                       1, 0.1, 0.1, 0.3, 0.2, 0.2, 0.7, 0, 0, 0, 0.5, 1.0, 0, 0, 0};
        client.createNewComponent(part, id, "", at, material, 0, featureMaterials, 2, nullptr);
    }

    // Commits, fits the camera over `bounds` from the top and draws a frame.
    void start(std::array<float, 6> bounds = {0, 0, 0, 5, 1, 0}) {
        client.commitScene();
        camera = tools::fitCamera(bounds, tools::StandardView::Top, kWidth, kHeight);
        std::array<float, 6> frustum{};
        for (int i = 0; i < 6; ++i)
            frustum[i] = float(camera.frustum[i]);
        ASSERT_EQ(engine->setFloatPropertyValue(6, frustum.data()), S_OK);
        drawFrame();
    }

    // Display mode 1 shows feature edges (style bit 0x200), 0 does not.
    // The draw entry is drawModel unless another one is given.
    void drawFrame(long displayMode = 1,
                   HRESULT (CHalvornDocument::*draw)(long) = &CHalvornDocument::drawModel) {
        device->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device->setRenderState(D3DRS_ZENABLE, TRUE);
        device->setViewport({0, 0, kWidth, kHeight, 0.0f, 1.0f});
        device->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
        device->beginScene();
        device->setRenderState(D3DRS_LIGHTING, TRUE);
        Light light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = camera.forward;
        device->setLight(0, light);
        device->lightEnable(0, TRUE);
        device->setTransform(D3DTS_WORLD, Matrix::identity());
        device->setTransform(D3DTS_VIEW, camera.view);
        device->setTransform(D3DTS_PROJECTION, camera.projection);
        ASSERT_EQ(((*engine).*draw)(displayMode), S_OK) << errorInfo();
        device->endScene();
    }

    std::array<long, 2> at(double x, double y) const {
        const auto p = tools::projectToPixel(camera, x, y, 0, kWidth, kHeight);
        return {long(std::floor(p[0])), long(std::floor(p[1]))};
    }

    model::PendingChange& pending() { return client.syncObject()->pending; }

    // Event 44 with the two surfaces of this fixture.
    HRESULT renderPickBuffers() {
        pending().highlightTargets = {idSurface.get(), pointSurface.get()};
        return engine->syncEvent(0, engine::PickBuffersRender);
    }

    // Event 42 with a given pick mode.
    HRESULT hover(std::array<long, 2> p, long mode) {
        pending().pickMode = mode;
        pending().x = p[0];
        pending().y = p[1];
        pending().highlightTargets[0] = idSurface.get();
        return engine->syncEvent(0, engine::DynamicHighlight);
    }

    ElementInstance& instance(const char* id) { return *engine->scene()->findInstance(id); }

    std::vector<std::string> selectedIds() {
        long count = -1;
        EXPECT_EQ(engine->getSelectedCount(&count), S_OK);
        std::vector<std::string> ids(static_cast<std::size_t>(std::max(count, 0L)));
        if (count > 0) {
            EXPECT_EQ(engine->getSelectedIds(count, ids.data()), S_OK);
        }
        return ids;
    }

    std::string highlightedId() {
        std::string id;
        return engine->getHighlightedId(&id) == S_OK ? id : "(none)";
    }

    // Every style word of the scene that carries the highlight bit.
    int highlightedWords() {
        int n = 0;
        for (auto& [id, i] : engine->scene()->instances) {
            n += (i->styleWord() & kHighlighted) != 0;
            for (auto& f : i->features)
                n += (f->styleWord() & kHighlighted) != 0;
            for (auto& f : i->wholePartFeatures)
                n += (f->styleWord() & kHighlighted) != 0;
        }
        return n;
    }

    std::vector<D3DCOLOR> backBuffer() {
        std::shared_ptr<Surface> back;
        device->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
        std::vector<D3DCOLOR> pixels;
        EXPECT_EQ(device->readPixels(back.get(), Rect{0, 0, INT(kWidth), INT(kHeight)}, pixels),
                  S_OK);
        return pixels;
    }

    // Marker-green pixels within 3 pixels of where a world point lands.
    int greenNear(double x, double y) {
        const auto pixels = backBuffer();
        const auto m = at(x, y);
        int green = 0;
        for (long yy = std::max(m[1] - 3, 0L); yy <= std::min(m[1] + 3, long(kHeight) - 1); ++yy)
            for (long xx = std::max(m[0] - 3, 0L); xx <= std::min(m[0] + 3, long(kWidth) - 1);
                 ++xx) {
                const D3DCOLOR c = pixels[std::size_t(yy) * kWidth + std::size_t(xx)];
                green += ((c >> 8) & 0xFF) > 200 && ((c >> 16) & 0xFF) < 60 && (c & 0xFF) < 60;
            }
        return green;
    }

    static int redPixels(const std::vector<D3DCOLOR>& pixels) {
        int n = 0;
        for (D3DCOLOR c : pixels)
            n += ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60;
        return n;
    }
};

// --- selection by click (event 32) ---------------------------------------------

TEST_F(PickingTest, AClickSelectsTheComponentAndMarksTheFeatureUnderTheCursor) {
    addPlates();
    start();
    struct Case {
        const char* name;
        double x, y;
        const char* component;
        std::size_t feature;
    };
    const Case cases[] = {
        {"A, right square", 1.5, 0.5, "A", 1},
        {"B, left square", 3.5, 0.5, "B", 0},
        {"A, left square", 0.5, 0.5, "A", 0},
        {"B, right square", 4.6, 0.3, "B", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = at(c.x, c.y);
        client.pickViewport(p[0], p[1]);
        EXPECT_EQ(selectedIds(), std::vector<std::string>{c.component});
        ElementInstance& hit = instance(c.component);
        EXPECT_TRUE(hit.pickSelected);
        for (std::size_t f = 0; f < hit.features.size(); ++f) {
            EXPECT_EQ((hit.features[f]->styleWord() & kHighlighted) != 0, f == c.feature)
                << "feature " << f;
        }
        // Only that feature, in the whole scene (the other placement shares the part).
        EXPECT_EQ(highlightedWords(), 1);
        // The pick left its modes behind nowhere, and the next frame still draws.
        for (auto& [id, i] : engine->scene()->instances)
            EXPECT_EQ(i->styleWord() & Rendering::kModeMask, 0u) << id;
        drawFrame();
    }
}

TEST_F(PickingTest, AClickOnTheBackgroundEmptiesTheSelection) {
    addPlates();
    start();
    client.selectComponent("B");  // by event, every word of B marked
    const auto a = at(0.5, 0.5);
    client.pickViewport(a[0], a[1]);
    ASSERT_EQ(selectedIds(), std::vector<std::string>{"A"});
    client.selectComponent("B");
    ASSERT_EQ(selectedIds(), (std::vector<std::string>{"A", "B"}));
    ASSERT_GT(highlightedWords(), 1);

    const auto gap = at(2.5, 0.5);
    client.pickViewport(gap[0], gap[1]);
    EXPECT_TRUE(selectedIds().empty());
    EXPECT_EQ(highlightedWords(), 0);
    EXPECT_FALSE(instance("A").pickSelected);
    EXPECT_FALSE(instance("B").selected);
}

TEST_F(PickingTest, AClickOutsideTheViewportKeepsTheSelection) {
    addPlates();
    start();
    const auto a = at(1.5, 0.5);
    client.pickViewport(a[0], a[1]);
    ASSERT_EQ(selectedIds(), std::vector<std::string>{"A"});
    const int words = highlightedWords();
    // The viewport test is strict on every side.
    const std::array<long, 2> outside[] = {
        {-4, a[1]}, {0, a[1]}, {long(kWidth), a[1]}, {a[0], 0}, {a[0], long(kHeight) + 7}};
    for (const auto& p : outside) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        client.pickViewport(p[0], p[1]);
        EXPECT_EQ(selectedIds(), std::vector<std::string>{"A"});
        EXPECT_EQ(highlightedWords(), words);
    }
    // A smaller viewport moves the test with it: B lies outside this one.
    device->setViewport({0, 0, kWidth / 2, kHeight, 0.0f, 1.0f});
    const auto b = at(4.5, 0.5);
    ASSERT_GT(b[0], long(kWidth / 2));
    client.pickViewport(b[0], b[1]);
    EXPECT_EQ(selectedIds(), std::vector<std::string>{"A"});
}

// --- dynamic highlight (event 42) ---------------------------------------------

TEST_F(PickingTest, HoveringReportsEnterStayMoveLeaveAndBackground) {
    addPlates();
    start();
    ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();
    EXPECT_EQ(redPixels(backBuffer()), 0);
    struct Step {
        const char* name;
        double x, y;
        HRESULT result;
        const char* lastHit;
        bool red;  // highlight edges on screen afterwards
    };
    const Step steps[] = {
        {"enter A", 0.5, 0.5, 3, "A", true},
        {"stay on A", 1.5, 0.6, 1, "A", true},
        {"move to B", 3.5, 0.5, 2, "B", true},
        // Edges are shown: leaving draws B's edges black again.
        {"leave to the background", 2.5, 0.5, 4, "(none)", false},
        {"background again", 2.5, 0.2, 0, "(none)", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(hover(at(s.x, s.y), 0), s.result) << errorInfo();
        EXPECT_EQ(highlightedId(), s.lastHit);
        EXPECT_EQ(redPixels(backBuffer()) > 0, s.red);
    }
}

// Taking a highlight away draws black edges over the red ones, which only
// makes sense where edges are shown; otherwise the red stays until the next
// frame.
TEST_F(PickingTest, AHighlightIsTakenAwayOnlyWhereEdgesAreShown) {
    addPlates();
    start();
    struct Case {
        const char* name;
        long displayMode;
        bool redLeftOnA;
    };
    const Case cases[] = {{"edges shown", 1, false}, {"shaded only", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawFrame(c.displayMode);
        ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();
        ASSERT_EQ(redPixels(backBuffer()), 0);
        ASSERT_EQ(hover(at(0.5, 0.5), 0), 3);
        ASSERT_GT(redPixels(backBuffer()), 0);
        ASSERT_EQ(hover(at(3.5, 0.5), 0), 2);
        const auto pixels = backBuffer();
        const auto p = at(0.0, 0.5);
        int redNearA = 0;
        for (long y = p[1] - 3; y <= p[1] + 3; ++y)
            for (long x = std::max(p[0] - 3, 0L); x <= p[0] + 3; ++x)
                redNearA += redPixels({pixels[std::size_t(y) * kWidth + std::size_t(x)]});
        EXPECT_EQ(redNearA > 0, c.redLeftOnA) << "A's left edge";
        const auto q = at(3.0, 0.5);
        int redNearB = 0;
        for (long y = q[1] - 3; y <= q[1] + 3; ++y)
            for (long x = q[0] - 3; x <= q[0] + 3; ++x)
                redNearB += redPixels({pixels[std::size_t(y) * kWidth + std::size_t(x)]});
        EXPECT_GT(redNearB, 0) << "B's left edge";
    }
}

TEST_F(PickingTest, ProbingDrawsNothingAndAdoptingTakesTheLastHit) {
    addPlates();
    start();
    ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();
    ASSERT_EQ(hover(at(0.5, 0.5), 0), 3);
    // Probe B: reported as a move, but nothing is drawn and A stays highlighted.
    auto before = backBuffer();
    EXPECT_EQ(hover(at(3.5, 0.5), 1), 2);
    EXPECT_EQ(highlightedId(), "B");
    EXPECT_EQ(backBuffer(), before);
    EXPECT_EQ(hover(at(0.5, 0.5), 0), 1) << "A is still the highlighted one";

    // Probe B again, then adopt: B becomes the highlighted one without drawing.
    EXPECT_EQ(hover(at(3.5, 0.5), 1), 2);
    before = backBuffer();
    EXPECT_EQ(hover({0, 0}, 2), S_OK);
    EXPECT_EQ(backBuffer(), before);
    EXPECT_EQ(hover(at(3.6, 0.4), 0), 1) << "B was adopted";

    // Probing the background while B is highlighted reports the leave but
    // keeps B.
    EXPECT_EQ(hover(at(2.5, 0.5), 1), 4);
    EXPECT_EQ(highlightedId(), "(none)");
    EXPECT_EQ(hover(at(3.5, 0.5), 0), 1);
}

// A click draws the picked component's features with identifiers of their
// own; the hover that follows still reads the pick surfaces of the frame.
TEST_F(PickingTest, AClickBetweenHoversLeavesTheirIdentifiersAlone) {
    addPlates();
    start();
    ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();
    struct Case {
        const char* hovered;
        double hx;
        const char* clicked;
        double cx;
    };
    const Case cases[] = {{"A", 0.5, "B", 3.5}, {"B", 3.5, "A", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("hover ") + c.hovered + ", click " + c.clicked);
        ASSERT_TRUE(SUCCEEDED(hover(at(c.hx, 0.5), 0)));
        ASSERT_EQ(highlightedId(), c.hovered);
        const auto p = at(c.cx, 0.5);
        client.pickViewport(p[0], p[1]);
        ASSERT_EQ(selectedIds(), std::vector<std::string>{c.clicked});
        EXPECT_EQ(hover(at(c.hx + 0.2, 0.6), 0), 1);
        EXPECT_EQ(highlightedId(), c.hovered);
    }
}

// The frames of a motion draw what the first of them queued; picking must
// leave those queues as it found them.
TEST_F(PickingTest, AMotionStillDrawsTheSceneAfterEveryPickingEvent) {
    addPlates();
    start();
    const auto b = at(4.5, 0.5);
    auto drawsB = [&] {
        const D3DCOLOR c = backBuffer()[std::size_t(b[1]) * kWidth + std::size_t(b[0])];
        return (c & 0xFFFFFF) != 0;
    };
    // The first frame of a motion picks up; the next ones draw its queues.
    drawFrame(1, &CHalvornDocument::drawModelFresh);
    drawFrame();
    ASSERT_EQ(engine->currentView()->drawState(), 1);
    ASSERT_TRUE(drawsB());
    const auto a = at(0.5, 0.5);
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"pick buffers", [&] { ASSERT_EQ(renderPickBuffers(), S_OK); }},
        {"hover", [&] { ASSERT_EQ(hover(a, 0), 3); }},
        {"point",
         [&] { ASSERT_TRUE(SUCCEEDED(client.highlightPoint(a[0], a[1], idSurface.get()))); }},
        {"click", [&] { client.pickViewport(a[0], a[1]); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        drawFrame();
        ASSERT_EQ(engine->currentView()->drawState(), 1) << "still in the motion";
        EXPECT_TRUE(drawsB());
    }
}

TEST_F(PickingTest, ASurfaceThatCannotBeReadFailsAndChangesNothing) {
    addPlates();
    start();
    ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();
    ASSERT_EQ(hover(at(0.5, 0.5), 0), 3);
    const auto b = at(3.5, 0.5);
    pending().pickMode = 0;
    pending().x = b[0];
    pending().y = b[1];
    pending().highlightTargets[0] = nullptr;
    EXPECT_EQ(engine->syncEvent(0, engine::DynamicHighlight), E_FAIL);
    EXPECT_EQ(highlightedId(), "A");
    EXPECT_EQ(client.highlightPoint(b[0], b[1], nullptr), E_FAIL);
    EXPECT_EQ(hover(at(0.5, 0.5), 0), 1) << "A is still highlighted";
}

// --- point highlight (event 43) -----------------------------------------------

TEST_F(PickingTest, PointsAreFoundOnTheHoveredComponent) {
    addPlates();
    start();
    ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();
    double x = 0, y = 0, z = 0;
    EXPECT_EQ(engine->getPickedPoint(&x, &y, &z), S_FALSE) << "before any point highlight";

    // Just inside A's corner (0, 0): the point found there is the corner.
    const auto p = at(0.07, 0.07);
    EXPECT_EQ(client.highlightPoint(p[0], p[1], idSurface.get()), S_OK)
        << "first time on A: S_OK even with a point found";
    ASSERT_EQ(engine->getPickedPoint(&x, &y, &z), S_OK);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 0, 1e-6);
    EXPECT_NEAR(z, 0, 1e-6);

    // A second point on the same drawable answers 1; B's corner (4, 1) lies
    // at world (4, 1) through B's placement.
    const auto q = at(0.93, 0.93);
    EXPECT_EQ(client.highlightPoint(q[0], q[1], idSurface.get()), 1);
    ASSERT_EQ(engine->getPickedPoint(&x, &y, &z), S_OK);
    EXPECT_NEAR(x, 1, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);
    // The marker shows there: green, in front of everything.
    EXPECT_GT(greenNear(1, 1), 0);

    // The same point again changes nothing.
    EXPECT_EQ(client.highlightPoint(q[0], q[1], idSurface.get()), S_OK);

    // Another drawable: seen for the first time, S_OK again.
    const auto r = at(3.93, 0.93);
    EXPECT_EQ(client.highlightPoint(r[0], r[1], idSurface.get()), S_OK);
    ASSERT_EQ(engine->getPickedPoint(&x, &y, &z), S_OK);
    EXPECT_NEAR(x, 4, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);
    EXPECT_GT(greenNear(4, 1), 0);

    // The marker of a second point on B lands on B, even when the last thing
    // drawn was A's highlight.
    ASSERT_EQ(hover(at(0.5, 0.5), 0), 3);
    const auto s4 = at(3.93, 0.07);
    EXPECT_EQ(client.highlightPoint(s4[0], s4[1], idSurface.get()), 1);
    ASSERT_EQ(engine->getPickedPoint(&x, &y, &z), S_OK);
    EXPECT_NEAR(x, 4, 1e-6);
    EXPECT_NEAR(y, 0, 1e-6);
    EXPECT_GT(greenNear(4, 0), 0);
    EXPECT_EQ(greenNear(1, 0), 0);

    // Far from every point of B, and on the background: nothing to report.
    const auto middle = at(3.5, 0.5);
    EXPECT_EQ(client.highlightPoint(middle[0], middle[1], idSurface.get()), S_OK);
    EXPECT_EQ(engine->getPickedPoint(&x, &y, &z), S_FALSE);
    EXPECT_EQ(client.highlightPoint(r[0], r[1], idSurface.get()), 1);
    const auto gap = at(2.5, 0.5);
    EXPECT_EQ(client.highlightPoint(gap[0], gap[1], idSurface.get()), S_OK);
    EXPECT_EQ(engine->getPickedPoint(&x, &y, &z), S_FALSE);

    // New pick buffers forget the point.
    EXPECT_EQ(client.highlightPoint(r[0], r[1], idSurface.get()), S_OK);
    ASSERT_EQ(engine->getPickedPoint(&x, &y, &z), S_OK);
    ASSERT_EQ(renderPickBuffers(), S_OK);
    EXPECT_EQ(engine->getPickedPoint(&x, &y, &z), S_FALSE);
}

TEST_F(PickingTest, APointThatTheSectionRemovesIsRefused) {
    addPlates();
    start();
    // The section keeps x below 0.5: normal (-1, 0, 0) through (0.5, 0, 0).
    pending().planeId = "Plane";
    ASSERT_EQ(engine->syncEvent(0, engine::UserClipPlaneCreated), S_OK) << errorInfo();
    const double plane[6] = {-1, 0, 0, 0.5, 0, 0};
    const double box[6] = {0, 0, 0, 5, 1, 0};
    client.changeClipPlane("Plane", plane, box);
    ASSERT_EQ(engine->syncEvent(0, engine::SectionViewEnabled), S_OK) << errorInfo();
    drawFrame();
    ASSERT_EQ(renderPickBuffers(), S_OK) << errorInfo();

    struct Case {
        const char* name;
        double cornerX, cornerY;
        double dx, dy;  // towards the inside of the square
        bool kept;
        HRESULT result;
    };
    const Case cases[] = {
        {"A's corner (0, 0) is kept", 0, 0, 0.07, 0.07, true, S_OK},
        {"A's corner (1, 1) is cut away", 1, 1, -0.07, -0.07, false, S_OK},
        // The cut-away corner left nothing under the cursor, so A is new again.
        {"A's corner (0, 1) is kept", 0, 1, 0.07, -0.07, true, S_OK},
        {"A's corner (0, 0) again, on the same drawable", 0, 0, 0.07, 0.07, true, 1},
        {"B's corner (4, 1) is cut away", 4, 1, -0.07, -0.07, false, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = at(c.cornerX + c.dx, c.cornerY + c.dy);
        EXPECT_EQ(client.highlightPoint(p[0], p[1], idSurface.get()), c.result);
        double x = 0, y = 0, z = 0;
        const HRESULT hr = engine->getPickedPoint(&x, &y, &z);
        EXPECT_EQ(hr, c.kept ? S_OK : S_FALSE);
        if (hr == S_OK) {
            EXPECT_NEAR(x, c.cornerX, 1e-6);
            EXPECT_NEAR(y, c.cornerY, 1e-6);
        }
    }

    // Selection and hovering work on what the section keeps.
    const auto kept = at(0.25, 0.5);
    client.pickViewport(kept[0], kept[1]);
    EXPECT_EQ(selectedIds(), std::vector<std::string>{"A"});
    EXPECT_NE(instance("A").features[0]->styleWord() & kHighlighted, 0u);
    EXPECT_EQ(hover(kept, 0), 3);
    EXPECT_EQ(highlightedId(), "A");
}

// --- parts too large for one buffer set ---------------------------------------

class LargePartPickingTest : public PickingTest {
protected:
    // A card that indexes 16 bits only: large parts are split into
    // separately buffered parts.
    GlDevice::Options options() override {
        GlDevice::Options o;
        o.maxVertexIndex = 0xFFFF;
        return o;
    }
};

TEST_F(LargePartPickingTest, APartDrawnInSeparateBuffersIsMarkedButNotSelected) {
    // A 257 x 256 grid over the unit square: more vertices than 16 bits index.
    constexpr int kColumns = 257, kRows = 256;
    std::vector<float> v, n;
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kColumns; ++i) {
            v.insert(v.end(), {float(i) / (kColumns - 1), float(j) / (kRows - 1), 0});
            n.insert(n.end(), {0, 0, 1});
        }
    // Four bands of rows, each a feature small enough for one 16-bit group.
    std::vector<std::int32_t> idx, features;
    for (int j = 0; j + 1 < kRows; ++j) {
        if (j % 64 == 0)
            features.push_back(0);
        for (int i = 0; i + 1 < kColumns; ++i) {
            const std::int32_t a = j * kColumns + i, b = a + 1, c = a + kColumns, d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
            features.back() += 6;
        }
    }
    client.createNewPart("Grid", v.data(), n.data(), nullptr, long(v.size()), idx.data(),
                         long(idx.size()), features.data(), long(features.size()));
    const double origin[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double material[15] = {0.3, 0.3, 0.3, 0.7, 0.7, 0.7, 0, 0, 0, 0.5, 1.0, 0, 0, 0, 0};
    client.createNewComponent("Grid", "G", "", origin, material, 0, nullptr, 0, nullptr);
    start({0, 0, 0, 1, 1, 0});
    std::uint32_t virtualParts = 0;
    ASSERT_EQ(instance("G").getVirtualPartCount(virtualParts), Rendering::kDone);
    ASSERT_GT(virtualParts, 0u);

    const auto p = at(0.5, 0.5);
    client.pickViewport(p[0], p[1]);
    EXPECT_NE(instance("G").styleWord() & kHighlighted, 0u);
    for (auto& f : instance("G").features)
        EXPECT_NE(f->styleWord() & kHighlighted, 0u);
    long count = -1;
    EXPECT_EQ(engine->getSelectedCount(&count), S_OK);
    EXPECT_EQ(count, 0);

    // The background lets it go again.
    const auto outsideGrid = at(1.2, 0.5);
    client.pickViewport(outsideGrid[0], outsideGrid[1]);
    EXPECT_EQ(highlightedWords(), 0);
}

}  // namespace
}  // namespace korvala::test
