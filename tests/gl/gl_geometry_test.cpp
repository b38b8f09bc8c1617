// A part's buffer set built by the geometry buffers on the OpenGL device
// and drawn by the renderer's passes: the buffers the viewer really makes,
// in real pixels.

#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "image_check.h"
#include "rendering/geometry/vbo.h"
#include "rendering/renderer.h"
#include "tests/rendering/fake_drawable.h"

namespace korvala::test::gl {
namespace {

using Rendering::fakes::FakeDrawable;

class GlGeometryTest : public GlDeviceTest {};

// Each case begins with no clear and no open scene: GlDeviceTest::SetUp only creates the headless
// context and the device, so the test clears, sets culling and begins the scene itself.
TEST_F(GlGeometryTest, CubeTessellationDrawsShadedWithItsFeatureEdges) {
    // A unit cube as a tessellation: one feature per face, six indices each.
    const Mesh mesh = boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    // The VBO takes flat arrays of three floats per vertex, so the positions and normals of the
    // interleaved ModelVertex records are copied apart.
    std::vector<float> positions, normals;
    for (const auto& v : mesh.vertices) {
        positions.insert(positions.end(), {v.x, v.y, v.z});
        normals.insert(normals.end(), {v.nx, v.ny, v.nz});
    }
    // Six counts of six: boxMesh writes each face as two triangles over its own four vertices, so
    // feature f covers indices 6f to 6f + 5.
    const std::vector<std::uint32_t> features(6, 6);
    displayServer::VBO vbo(device());
    vbo.setData(positions.data(), normals.data(), nullptr, mesh.indices.data(),
                std::uint32_t(mesh.vertices.size()), std::uint32_t(mesh.indices.size()),
                features.data(), 6, 1.7);
    ASSERT_EQ(vbo.virtualPartCount(), 0u) << "small enough for one buffer set";
    ASSERT_GE(vbo.edgeCount, 12u) << "every face outline";

    // The instance carries the buffer set, the world matrix and the edge data; the six face
    // drawables below point back to it as owner and add only their index range and material.
    FakeDrawable instance;
    instance.world = Rendering::fakes::identityWorld();
    instance.buffers = vbo.drawableBuffers(1);
    instance.vertexBytes = vbo.positionBytes;
    // Two indices per edge line, so twelve face outlines need at least 24.
    instance.edgeIndexCount = vbo.edgeCount * 2;
    instance.depthBiasScale = 1.0;
    instance.material = Rendering::MaterialRecord{};
    instance.material->material.Diffuse = rgba(0.9f, 0.6f, 0.2f);
    instance.material->material.Ambient = rgba(0.9f, 0.6f, 0.2f);
    std::vector<FakeDrawable> faces(6);
    for (std::uint32_t f = 0; f < 6; ++f) {
        faces[f].owner = &instance;
        faces[f].indexCount = 6;
        // Faces start where the buffer's first level begins, six indices apart, matching the
        // feature counts given to setData.
        faces[f].startIndex = vbo.levelStartIndex[0] + 6 * f;
        faces[f].material = instance.material;
    }

    // Clockwise culling matches boxMesh's winding: faces are counterclockwise seen from outside,
    // so only the three faces turned towards the camera are drawn.
    device().setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rgba(1, 1, 1);
    light.Direction = {-0.5f, -0.8f, -0.6f};
    device().setLight(0, light);
    device().lightEnable(0, TRUE);
    setCamera();
    device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF303848, 1.0f, 0);

    Rendering::DeviceResources resources;
    Rendering::Renderer renderer;
    renderer.modelSize = 1.7;
    renderer.attachDevice(&device(), &resources);
    renderer.deviceAttached();
    renderer.clearQueues();
    for (auto& face : faces)
        renderer.styleAt(0x300).queue.push_back(&face);
    device().beginScene();
    renderer.renderAll();
    device().endScene();
    // Six faces of two triangles each.
    EXPECT_EQ(renderer.triangleCount, 12);

    // Faces lit through their own normals, the edge between top and front
    // black.
    const Vec3 l = normalize({0.5f, 0.8f, 0.6f});
    // The light shines along (-0.5, -0.8, -0.6), so a face of outward normal +z gets l.z, +y gets
    // l.y and +x gets l.x; for example l.y = 0.8 / sqrt(1.25) ≈ 0.716, giving about (0.644, 0.429,
    // 0.143).
    for (auto [point, lambert] : {std::pair{Vec3{0.1f, 0.0f, 0.5f}, l.z},
                                  {Vec3{0.0f, 0.5f, 0.1f}, l.y},
                                  {Vec3{0.5f, 0.1f, 0.0f}, l.x}}) {
        const auto p = project(point);
        EXPECT_TRUE(
            near(pixel(p[0], p[1]), rgbOf(0.9f * lambert, 0.6f * lambert, 0.2f * lambert), 3))
            << "face at " << point.x << ", " << point.y << ", " << point.z;
    }
    // The top-front edge runs along y = z = 0.5; a rasterised line may land one pixel off its
    // projected point, so the darkest of the 3 x 3 pixels around it is taken.
    const auto edge = project({0.0f, 0.5f, 0.5f});
    int darkest = 255;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const D3DCOLOR c = pixel(edge[0] + dx, edge[1] + dy);
            darkest = std::min(darkest, std::max({red(c), green(c), blue(c)}));
        }
    }
    EXPECT_LT(darkest, 8);
    // The whole frame is also compared with the stored reference image named geometry_cube.
    EXPECT_TRUE(matchesReference("geometry_cube", snapshot(), Tolerance{2, 4}));
}

}  // namespace
}  // namespace korvala::test::gl
