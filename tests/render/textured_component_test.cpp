// The texture and sky-box operations of the client document on the OpenGL
// device: a textured component draws in its texture's colour, the sky box's
// faces in theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_document.h"
#include "model/client_document.h"
#include "model/client_import.h"
#include "model/headless_control.h"
#include "platform/com/error_info.h"
#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_device.h"
#include "tools/render/camera.h"

namespace korvala::test {
namespace {

using namespace platform;
using namespace platform::gfx;

// Each test gets a fresh headless GL context, device and client document; SetUp binds the client
// to the device and gives it one active view before any test body runs.
class ClientTextureTest : public ::testing::Test {
protected:
    // Back-buffer size in pixels; the viewports, the camera fit and the pixel projections below
    // all use it, so every sampled point falls inside the image.
    static constexpr unsigned kWidth = 96, kHeight = 48;
    std::unique_ptr<EglHeadlessContext> context;
    std::unique_ptr<GlDevice> device;
    std::shared_ptr<engine::CHalvornDocument> engine = std::make_shared<engine::CHalvornDocument>();
    // Members are initialised in declaration order, so engine, declared just above, already exists
    // when the client is built from it; moving this line above engine would hand the client an
    // unconstructed pointer.
    model::CClientDocument client{engine};
    model::HeadlessControl control;

    void SetUp() override {
        // These variables ask EGL and Mesa for a surfaceless, software-only llvmpipe context, and
        // removing DISPLAY and WAYLAND_DISPLAY keeps a display server out of the choice; all of
        // this must happen before create reads the environment.
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::string error;
        context = EglHeadlessContext::create(kWidth, kHeight, &error);
        // A failed ASSERT in SetUp ends the setup, and the message filled in by create is printed
        // with the failure.
        ASSERT_NE(context, nullptr) << error;
        PresentParameters parameters{};
        parameters.Windowed = TRUE;
        ASSERT_EQ(GlDevice::create(*context, parameters, device), S_OK);
        ASSERT_EQ(client.initSyncObject(device.get(), &control), S_OK);
        client.createView("View1");
        client.activateView("View1");
    }
};

TEST_F(ClientTextureTest, ATexturedComponentDrawsInTheTexturesColour) {
    // A 4 x 4 texture of one red; pixels come blue, green, red as in a
    // device-independent bitmap.
    std::vector<std::uint8_t> red(4 * 4 * 3);
    // Stepping by 3 visits the first byte of each pixel, so i + 2 is its red byte; blue and green
    // stay 0 from the vector's zero fill.
    for (std::size_t i = 0; i < red.size(); i += 3)
        red[i + 2] = 230;
    client.createNewTexture("Red", red.data(), 4, 4);
    ASSERT_EQ(client.textureCount(), 1u);

    // A unit square facing +z, with texture coordinates.
    const float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // The four vertices are (0,0), (1,0), (0,1) and (1,1) in the z = 0 plane, all with normal +z;
    // the indices 0,1,2 and 1,3,2 form two triangles, and the single feature covers all six
    // indices.
    const float n[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 1, 1, 1, 0, 0, 1, 0};
    const std::int32_t idx[] = {0, 1, 2, 1, 3, 2};
    const std::int32_t features[] = {6};
    client.createNewPart("P", v, n, uv, 12, idx, 6, features, 1);
    const double plainAt[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The translation sits in elements 12 to 14, so the textured copy spans x from 2 to 3 while
    // the plain one, drawn with the identity, spans x from 0 to 1; both use part P.
    const double redAt[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
    double material[15] = {0.3, 0.3, 0.3, 0.8, 0.8, 0.8, 0, 0, 0, 0.5, 1.0, 0, 0, 0, 0};
    double redMaterial[15] = {0.3, 0.3, 0.3, 0.8, 0.8, 0.8, 0, 0, 0, 0.5, 1.0, 0, 0, 0, 0};
    // Texture parameters: sine of the angle at 4, scale at 10.
    const double textureParameters[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    client.createNewComponent("P", "Plain", "", plainAt, material, 0, nullptr, 0, nullptr);
    // Only this component names a texture and passes texture parameters; the plain one gives an
    // empty texture name and nullptr.
    client.createNewComponent("P", "Textured", "Red", redAt, redMaterial, 0, nullptr, 0,
                              textureParameters);
    client.commitScene();

    // The fitted box from (0,0,0) to (3,1,0) contains both squares, so the samples at (0.5, 0.5)
    // and (2.5, 0.5) below land on the centres of the plain and the textured square.
    const tools::Camera camera =
        tools::fitCamera({0, 0, 0, 3, 1, 0}, tools::StandardView::Top, kWidth, kHeight);
    device->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->setRenderState(D3DRS_ZENABLE, TRUE);
    device->setViewport({0, 0, kWidth, kHeight, 0.0f, 1.0f});
    device->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
    device->beginScene();
    device->setRenderState(D3DRS_LIGHTING, TRUE);
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Ambient = {0.1f, 0.1f, 0.1f, 1};
    // The light travels along the camera's forward axis, so it strikes the +z faces seen from the
    // top head-on.
    light.Direction = camera.forward;
    device->setLight(0, light);
    device->lightEnable(0, TRUE);
    device->setTransform(D3DTS_WORLD, Matrix::identity());
    device->setTransform(D3DTS_VIEW, camera.view);
    device->setTransform(D3DTS_PROJECTION, camera.projection);
    // If drawing model 0 fails, errorInfo supplies the message that is printed with the failure.
    ASSERT_EQ(engine->drawModel(0), S_OK) << platform::errorInfo();
    device->endScene();
    ASSERT_EQ(device->present(nullptr, nullptr), S_OK);

    // Projects a point in the z = 0 plane to a pixel and reads that pixel from the presented
    // image; the pixel coordinates are truncated to unsigned.
    auto at = [this, &camera](double x, double y) {
        const auto p = tools::projectToPixel(camera, x, y, 0, kWidth, kHeight);
        return context->presentedPixel(unsigned(p[0]), unsigned(p[1]));
    };
    const D3DCOLOR plain = at(0.5, 0.5), textured = at(2.5, 0.5);
    // Colours are packed as 0xAARRGGBB, so shifting by 16 gives red, shifting by 8 gives green,
    // and the low byte is blue.
    const int pr = int(plain >> 16 & 0xFF), pg = int(plain >> 8 & 0xFF);
    const int tr = int(textured >> 16 & 0xFF), tg = int(textured >> 8 & 0xFF),
              tb = int(textured & 0xFF);
    // The plain square is a lit grey, the textured one the texture's red.
    EXPECT_GT(pr, 100) << std::hex << plain;
    EXPECT_NEAR(pr, pg, 8) << std::hex << plain;
    // The texture's red of 230 can come out darker after lighting, so the test asks only for more
    // than 120 red, with green and blue both under 30.
    EXPECT_GT(tr, 120) << std::hex << textured;
    EXPECT_LT(tg, 30) << std::hex << textured;
    EXPECT_LT(tb, 30) << std::hex << textured;
}

// Drawn the way the control draws it: lighting and depth off, the view's
// rotation without its translation, one texture per face of six vertices.
TEST_F(ClientTextureTest, TheSkyBoxFacesDrawInTheirColours) {
    // Faces +x, -x, +y, -y, +z, -z; pixels come red, green, blue.
    const std::uint8_t colours[6][3] = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},
                                        {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};
    // Each face is 2 x 2 pixels, so its colour triple is appended four times; faces owns the bytes
    // that pointers refers into and outlives the createSkyBox call.
    std::vector<std::vector<std::uint8_t>> faces(6);
    const std::uint8_t* pointers[6];
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < 4; ++i)
            faces[f].insert(faces[f].end(), colours[f], colours[f] + 3);
        pointers[f] = faces[f].data();
    }
    client.createSkyBox(2, 2, pointers);
    ASSERT_TRUE(client.hasSkyBox());

    struct Case {
        tools::StandardView view;
        int face;  // the face straight ahead
    };
    // Each standard view looks straight at one face; for example Top sees face 5, which the colour
    // list names as -z.
    const Case cases[] = {{tools::StandardView::Top, 5},
                          {tools::StandardView::Front, 2},
                          {tools::StandardView::Right, 1},
                          {tools::StandardView::Bottom, 4}};
    for (const Case& c : cases) {
        device->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device->setViewport({0, 0, kWidth, kHeight, 0.0f, 1.0f});
        device->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
        device->beginScene();
        // A symmetric perspective with near 1 and far 100 whose near plane is 1.2 high and 1.2
        // times the aspect ratio (96 / 48 = 2) wide; it has the same form as frustum() with zero
        // off-centre terms.
        const double a = double(kWidth) / kHeight, n = 1, f = 100;
        Matrix projection{};
        projection.m[0] = float(2 * n / (1.2 * a));
        projection.m[5] = float(2 * n / 1.2);
        projection.m[10] = float(-(f + n) / (f - n));
        projection.m[11] = -1;
        projection.m[14] = float(-2 * f * n / (f - n));
        device->setTransform(D3DTS_PROJECTION, projection);
        // Only the standard rotation goes into the view, with no translation, so the box stays
        // centred on the eye.
        device->setTransform(D3DTS_VIEW, tools::standardRotation(c.view));
        device->setTransform(D3DTS_WORLD, Matrix::identity());
        device->setRenderState(D3DRS_LIGHTING, FALSE);
        // With depth testing and depth writing off, no face is rejected by depth, and the faces
        // are painted in the order they are submitted.
        device->setRenderState(D3DRS_ZENABLE, FALSE);
        device->setRenderState(D3DRS_ZWRITEENABLE, FALSE);
        // Sky-box vertices are 20 bytes apart in the client's vertex buffer.
        device->setStreamSource(0, client.skyBoxVertexBuffer(), 0, 20);
        device->setVertexDeclaration(client.skyBoxDeclaration());
        for (int face = 0; face < 6; ++face) {
            device->setTexture(0, client.skyBoxTexture(face));
            // The two triangles of face f start at vertex 6 * f, and each face is drawn with its
            // own texture bound.
            ASSERT_EQ(device->drawPrimitive(D3DPT_TRIANGLELIST, UINT(6 * face), 2), S_OK);
        }
        device->endScene();
        ASSERT_EQ(device->present(nullptr, nullptr), S_OK);
        const D3DCOLOR centre = context->presentedPixel(kWidth / 2, kHeight / 2);
        const auto* rgb = colours[c.face];
        // Each channel must come within 4 of the colour of the face ahead; on failure the face
        // index and the pixel are printed.
        EXPECT_NEAR(int(centre >> 16 & 0xFF), rgb[0], 4) << c.face << std::hex << " " << centre;
        EXPECT_NEAR(int(centre >> 8 & 0xFF), rgb[1], 4) << c.face << std::hex << " " << centre;
        EXPECT_NEAR(int(centre & 0xFF), rgb[2], 4) << c.face << std::hex << " " << centre;
    }
}

}  // namespace
}  // namespace korvala::test
