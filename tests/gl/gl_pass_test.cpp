// The renderer's passes on the OpenGL device: every pass family leaves the
// same device state on GlDevice as on RecordingDevice, the edges and box
// passes draw the images they should, and the colour-identifier buffer
// reads back the owner under a pixel.

#include <gtest/gtest.h>

#include "tests/rendering/fake_drawable.h"
#include "gl_fixture.h"
#include "image_check.h"
#include "platform/gfx/recording_device.h"
#include "rendering/renderer.h"
#include "state_table.h"

namespace korvala::test::gl {
namespace {

using Rendering::DeviceResources;
using Rendering::DrawableBuffers;
using Rendering::MaterialRecord;
using Rendering::PointVertex;
using Rendering::Renderer;
using Rendering::fakes::FakeDrawable;

// A unit cube as the engine hands it to the renderer: an owner with its
// buffers and one part covering every triangle, plus the unit box the box
// pass draws, all created on the given device.
struct CubeScene {
    std::shared_ptr<VertexBuffer> vertices, boxVertices;
    std::shared_ptr<IndexBuffer> indices, edges, boxIndices;
    std::shared_ptr<VertexDeclaration> boxDeclaration;
    std::shared_ptr<Texture> texture;
    DeviceResources resources;
    FakeDrawable owner;
    FakeDrawable part;

    // Each device gets its own CubeScene because every buffer, declaration and texture is created
    // on the device passed in. Elements 12 to 14 of the owner's world matrix take the translation,
    // so `centre` moves the whole cube.
    explicit CubeScene(Device& d, Vec3 centre = {0, 0, 0}) {
        const Mesh mesh = boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
        // The triangle vertices stay in their ModelVertex layout. The index list is 32-bit and
        // goes through fill32.
        fill(d, vertices, mesh.vertices.data(), UINT(mesh.vertices.size() * sizeof(ModelVertex)));
        fill32(d, indices, mesh.indices);
        // The edge list is narrowed to 16-bit indices. A unit cube's vertex count fits easily in
        // that range.
        std::vector<std::uint16_t> edgeIndices;
        for (auto i : boxEdgeIndices())
            edgeIndices.push_back(std::uint16_t(i));
        fill16(d, edges, edgeIndices);
        std::vector<float> box;
        // The box vertices keep six floats each, position then normal. This matches the
        // declaration below, with the normal at byte offset 12 after three position floats.
        for (const auto& v : mesh.vertices)
            box.insert(box.end(), {v.x, v.y, v.z, v.nx, v.ny, v.nz});
        fill(d, boxVertices, box.data(), UINT(box.size() * sizeof(float)));
        // The box reuses the cube's triangles, narrowed to 16-bit indices.
        std::vector<std::uint16_t> boxIndexList(mesh.indices.begin(), mesh.indices.end());
        fill16(d, boxIndices, boxIndexList);
        const VertexElement elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}};
        d.createVertexDeclaration(elements, boxDeclaration);
        // This is a 4x4 A8R8G8B8 texture in the managed pool. Its texels are never written, so it
        // only exercises the textured state path.
        d.createTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture);
        // DeviceResources holds raw pointers into the shared_ptrs above. The scene must therefore
        // outlive every renderer attached with `&resources`.
        resources.boxVertexBuffer = boxVertices.get();
        resources.boxIndexBuffer = boxIndices.get();
        resources.boxDeclaration = boxDeclaration.get();

        owner.world = Rendering::fakes::identityWorld();
        (*owner.world)[12] = centre.x;
        (*owner.world)[13] = centre.y;
        (*owner.world)[14] = centre.z;
        owner.buffers =
            DrawableBuffers{vertices.get(), indices.get(), edges.get(), nullptr, nullptr};
        owner.vertexBytes = UINT(mesh.vertices.size() * 12);
        // 24 is two indices for each of the cube's 12 edges.
        owner.edgeIndexCount = 24;
        owner.depthBiasScale = 1.0;
        owner.material = MaterialRecord{};
        owner.material->material.Diffuse = rgba(0.2f, 0.5f, 0.9f);
        owner.material->material.Ambient = rgba(0.2f, 0.5f, 0.9f);
        // The box record scales the unit box by 0.6 on each axis.
        // BoundingBoxPassScalesTheUnitBoxByTheRecord relies on the resulting half extent of 0.3.
        owner.box = std::vector<float>{0.6f, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0, 1};
        owner.highlightFlag = 1;
        owner.markers = {{0.5f, 0.5f, 0.5f, 0xFF00FF00}};
        owner.points = {{-0.5f, 0.5f, 0.5f, 0xFF010000}};
        // The part draws every index of the shared buffers under its owner's world matrix. It
        // shares the owner's material and uses an identity texture matrix.
        part.owner = &owner;
        part.indexCount = UINT(mesh.indices.size());
        part.startIndex = 0;
        part.material = owner.material;
        part.textures = {texture.get()};
        part.textureMatrix = std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    }

    // The buffer is created write-only in the managed pool, locked whole (offset 0, size 0),
    // filled with `bytes` bytes from `data`, then unlocked.
    static void fill(Device& d, std::shared_ptr<VertexBuffer>& vb, const void* data, UINT bytes) {
        d.createVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, vb);
        void* p = nullptr;
        vb->lock(0, 0, &p, 0);
        std::memcpy(p, data, bytes);
        vb->unlock();
    }
    // The byte count comes from sizeof(T). The caller must pass the `format` whose index width
    // matches T, as fill16 and fill32 do.
    template <class T>
    static void fillIndices(Device& d, std::shared_ptr<IndexBuffer>& ib, const std::vector<T>& v,
                            Format format) {
        const UINT bytes = UINT(v.size() * sizeof(T));
        d.createIndexBuffer(bytes, D3DUSAGE_WRITEONLY, format, D3DPOOL_MANAGED, ib);
        void* p = nullptr;
        ib->lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), bytes);
        ib->unlock();
    }
    static void fill16(Device& d, std::shared_ptr<IndexBuffer>& ib,
                       const std::vector<std::uint16_t>& v) {
        fillIndices(d, ib, v, D3DFMT_INDEX16);
    }
    static void fill32(Device& d, std::shared_ptr<IndexBuffer>& ib,
                       const std::vector<std::uint32_t>& v) {
        fillIndices(d, ib, v, D3DFMT_INDEX32);
    }
};

// The device as the control leaves it before the engine draws: culling of
// clockwise faces, two white directional lights, the camera.
void controlSetUp(Device& d, const Matrix& view, const Matrix& projection) {
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = light.Specular = rgba(1, 1, 1);
    light.Ambient = rgba(0.1f, 0.1f, 0.1f);
    light.Direction = {-0.5f, -0.8f, -0.6f};
    d.setLight(0, light);
    light.Direction = {0.5f, 0.8f, 0.6f};
    d.setLight(1, light);
    d.lightEnable(0, TRUE);
    d.lightEnable(1, TRUE);
    d.setRenderState(D3DRS_AMBIENT, 0);
    d.setTransform(D3DTS_VIEW, view);
    d.setTransform(D3DTS_PROJECTION, projection);
    // The clear colour's RGB part, 0x303848, is the background value the tests compare pixels
    // against.
    d.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF303848, 1.0f, 0);
}

// All queues are emptied first, so the frame draws only `drawable` in the style at `slot`.
void renderSlot(Renderer& renderer, std::uint32_t slot, Rendering::Drawable& drawable) {
    renderer.clearQueues();
    renderer.styleAt(slot).queue.push_back(&drawable);
    renderer.renderAll();
}

class GlPassTest : public GlDeviceTest {
public:
    void SetUp() override {
        GlDeviceTest::SetUp();
        // If the base fixture failed fatally, for example with no usable GL device, camera and
        // state setup are skipped.
        if (HasFatalFailure())
            return;
        setCamera();
        controlSetUp(device(), view_, projection_);
    }

    // Draws `slot` for a cube scene on both devices and compares the state
    // they are left with.
    void expectSameState(std::uint32_t slot) {
        // The recording device gets the same size and the same control setup as the GL device. Any
        // difference in the final state tables then comes from the pass alone.
        RecordingDevice recording(kSize, kSize);
        controlSetUp(recording, view_, projection_);
        CubeScene recordingScene(recording), glScene(device());
        Renderer recordingRenderer, glRenderer;
        // Both renderers go through identical steps in the same order. The casts to Device* give
        // both tuples one type so the braced list can deduce.
        for (auto [r, d, s] :
             {std::tuple{&recordingRenderer, static_cast<Device*>(&recording), &recordingScene},
              std::tuple{&glRenderer, static_cast<Device*>(&device()), &glScene}}) {
            r->modelSize = 1.7;
            r->attachDevice(d, &s->resources);
            r->deviceAttached();
            renderSlot(*r, slot, s->part);
        }
        const auto expected = stateTable(recording);
        const auto actual = stateTable(device());
        // Sizes are asserted first, so the loop below never indexes past the shorter table.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(actual[i], expected[i]);
    }
};

struct SlotCase {
    const char* family;
    std::uint32_t slot;
    // PrintTo prints only the family name, so failing parameters are readable.
    friend void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.family; }
};

class GlPassStateTest : public GlPassTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(GlPassStateTest, LeavesTheStateOfTheRecordingDevice) {
    expectSameState(GetParam().slot);
}

// Each case pairs a family name with the style slot that selects it. The name lambda turns the
// family into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Families, GlPassStateTest,
    ::testing::Values(
        SlotCase{"opaque", 0x100}, SlotCase{"opaque_edges", 0x300}, SlotCase{"transparent", 0x500},
        SlotCase{"textured", 0x900}, SlotCase{"textured_transparent_edges", 0xF00},
        SlotCase{"double_sided_edges", 0x1300}, SlotCase{"highlighted", 0x2200},
        SlotCase{"box", 0x5}, SlotCase{"picking", 0x4}, SlotCase{"point_picking", 0x6},
        SlotCase{"dynamic_highlight", 0x9}, SlotCase{"markers", 0x7}, SlotCase{"sectioned", 0x4380},
        SlotCase{"environment_mapped", 0x4300}, SlotCase{"transparent_environment_mapped", 0x4600},
        SlotCase{"sphere_mapped", 0x10300}, SlotCase{"transparent_sphere_mapped", 0x10700},
        SlotCase{"bump_mapped_double_sided", 0x9200},
        SlotCase{"dynamic_highlight_preprocess", 0x8}),
    [](const auto& info) { return std::string(info.param.family); });

TEST_F(GlPassTest, ShadedWithFeatureEdgesThroughThePasses) {
    CubeScene scene(device());
    Renderer renderer;
    renderer.modelSize = 1.7;
    renderer.attachDevice(&device(), &scene.resources);
    renderer.deviceAttached();
    device().beginScene();
    renderSlot(renderer, 0x300, scene.part);
    device().endScene();
    // The cube's 36 indices make 12 triangles.
    EXPECT_EQ(renderer.triangleCount, 12);
    // Each sample point lies on the edge between the top and front faces. A 3x3 neighbourhood
    // whose darkest pixel has every channel below 8 tolerates a one-pixel shift in where the edge
    // rasterises.
    for (float x : {-0.3f, 0.0f, 0.3f}) {
        const auto p = project({x, 0.5f, 0.5f});
        int darkest = 255;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const D3DCOLOR c = pixel(p[0] + dx, p[1] + dy);
                darkest = std::min(darkest, std::max({red(c), green(c), blue(c)}));
            }
        }
        EXPECT_LT(darkest, 8) << "edge between top and front at x = " << x;
    }
    // The front face: lit by light 0 only (light 1 shines on the back).
    const auto front = project({0.1f, 0.0f, 0.5f});
    // The front normal is (0, 0, 1). Light 0 travels along (-0.5, -0.8, -0.6), so its cosine is
    // 0.6 / sqrt(1.25), about 0.537. Light 1 gives -0.537, which adds nothing. The expected red is
    // then 0.2 * (0.2 + 0.537), about 0.147.
    const float lambert = 0.6f / std::sqrt(0.25f + 0.64f + 0.36f);
    const float ambient = 0.2f;  // both lights' ambient
    EXPECT_TRUE(near(
        pixel(front[0], front[1]),
        rgbOf(0.2f * (ambient + lambert), 0.5f * (ambient + lambert), 0.9f * (ambient + lambert)),
        3));
    // Beyond the spot checks, the whole frame must match the stored reference within the given
    // tolerance.
    EXPECT_TRUE(matchesReference("pass_shaded_edges", snapshot(), Tolerance{2, 4}));
}

TEST_F(GlPassTest, BoundingBoxPassScalesTheUnitBoxByTheRecord) {
    CubeScene scene(device());
    Renderer renderer;
    renderer.attachDevice(&device(), &scene.resources);
    renderer.deviceAttached();
    device().beginScene();
    // The owner itself is queued, not its part, since slot 0x5 draws the owner's box record.
    renderSlot(renderer, 0x5, scene.owner);
    device().endScene();
    // The unit box scaled by 0.6 (half extents 0.3): right of the scaled
    // box's outline, but inside where the unscaled box would reach, nothing.
    auto rightmost = [&](float h) {
        int x = -1000;
        for (float cx : {-h, h}) {
            for (float cy : {-h, h}) {
                for (float cz : {-h, h})
                    x = std::max(x, project({cx, cy, cz})[0]);
            }
        }
        return x;
    };
    const auto centre = project({0, 0, 0});
    // There must be pixels between the two outlines, otherwise the background check below would
    // prove nothing.
    ASSERT_LT(rightmost(0.3f) + 2, rightmost(0.5f));
    EXPECT_EQ(pixel(rightmost(0.3f) + 2, centre[1]), 0x303848u);
    EXPECT_NE(pixel(centre[0], centre[1]), 0x303848u);
    // The variable starts at 1, so a getter that writes nothing fails the check.
    DWORD normalize = 1;
    device().getRenderState(D3DRS_NORMALIZENORMALS, normalize);
    EXPECT_EQ(normalize, FALSE) << "the pass restores the saved state";
    EXPECT_TRUE(matchesReference("pass_bounding_box", snapshot(), Tolerance{2, 2}));
}

TEST_F(GlPassTest, ColourIdentifiersReadBackTheOwnerUnderThePixel) {
    // Two cubes sit side by side at x = -0.6 and x = +0.6. Only the left scene's resources are
    // attached, and both parts go into the single picking slot 0x4.
    CubeScene left(device(), {-0.6f, 0, 0}), right(device(), {0.6f, 0, 0});
    Renderer renderer;
    renderer.attachDevice(&device(), &left.resources);
    renderer.deviceAttached();
    renderer.clearQueues();
    renderer.styleAt(0x4).queue = {&left.part, &right.part};
    renderer.renderAll();

    const auto leftCentre = project({-0.6f, 0, 0.5f});
    const auto rightCentre = project({0.6f, 0, 0.5f});
    // The pixel as 0x00RRGGBB gives the identifier n = R | G << 8 | B << 16.
    auto identifier = [&](std::array<int, 2> p) {
        const D3DCOLOR c = pixel(p[0], p[1]);
        return std::uint32_t(red(c)) | std::uint32_t(green(c)) << 8 | std::uint32_t(blue(c)) << 16;
    };
    // pickedOwner turns the identifier read at each cube's front centre back into that cube's
    // owner.
    EXPECT_EQ(renderer.pickedOwner(identifier(leftCentre)), &left.owner);
    EXPECT_EQ(renderer.pickedOwner(identifier(rightCentre)), &right.owner);
    // Pixel (1, 1) is far from both cubes and must read identifier 0.
    EXPECT_EQ(identifier({1, 1}), 0u) << "background";
}

}  // namespace
}  // namespace korvala::test::gl
