// Image tests of the OpenGL device on Mesa's software rasteriser: each case
// draws a small scene through the Device interface the way the rendering
// code does, checks a few pixels whose value follows from the scene, and
// compares the frame with its stored reference image.

#include <gtest/gtest.h>

#include <functional>

#include "gl_fixture.h"
#include "image_check.h"

namespace korvala::test::gl {
namespace {

// Clear colour of every image case; pixel() returns 0x00RRGGBB, so checks compare against the
// colour without its alpha byte.
constexpr D3DCOLOR kBackground = 0xFF303848;
constexpr D3DCOLOR kBackgroundRgb = kBackground & 0xFFFFFF;

// Every case starts from cleared colour, depth and stencil buffers, clockwise culling and an open
// scene; the caller must end the scene before taking the snapshot.
class GlImageTest : public GlDeviceTest {
public:
    void SetUp() override {
        GlDeviceTest::SetUp();
        // If the base SetUp failed fatally, device_ may be empty and device() would dereference
        // it, so set-up stops here.
        if (HasFatalFailure())
            return;
        device().setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                       kBackground, 1.0f, 0);
        device().beginScene();
    }

    // One white directional light and the cube's material; what a face of
    // normal n shows follows from the fixed-function lighting equation.
    void lightCube() {
        // Stored so litFace computes the Lambert term from the same normalised direction the
        // device lights with.
        lightDirection_ = normalize({-0.5f, -0.8f, -0.6f});
        Light light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = rgba(1, 1, 1);
        light.Specular = rgba(1, 1, 1);
        light.Ambient = rgba(0.1f, 0.1f, 0.1f);
        light.Direction = {lightDirection_.x, lightDirection_.y, lightDirection_.z};
        device().setLight(0, light);
        device().lightEnable(0, TRUE);
        device().setRenderState(D3DRS_AMBIENT, 0xFF202020);
        Material m{};
        m.Diffuse = rgba(0.2f, 0.5f, 0.9f);
        m.Ambient = rgba(0.2f, 0.5f, 0.9f);
        // Specular is off by default: this highlight must not show.
        m.Specular = rgba(1, 1, 1);
        m.Power = 8;
        device().setMaterial(m);
    }

    // Expected colour with specular off: (global ambient 0x20 / 255 plus the light's ambient 0.1)
    // times the material ambient, plus the Lambert term times the material diffuse; both material
    // colours are equal, so they factor out. For normal (0, 1, 0): lambert = 0.8 / sqrt(1.25) ≈
    // 0.716, ambient ≈ 0.225, blue 0.9 × 0.941 ≈ 0.847, channel 216.
    D3DCOLOR litFace(Vec3 normal) {
        const float lambert = std::max(0.0f, -dot(normal, lightDirection_));
        const float ambient = 0x20 / 255.0f + 0.1f;
        return rgbOf(0.2f * (ambient + lambert), 0.5f * (ambient + lambert),
                     0.9f * (ambient + lambert));
    }

    void drawCube() {
        // cube_ keeps the shared pointers alive, so the raw pointers bind hands to the device stay
        // valid until the fixture is destroyed.
        cube_ = upload(boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).vertices,
                       boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).indices);
        bind(cube_);
        // 24 vertices, four per face, and 12 triangles.
        EXPECT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), S_OK);
    }

    void expectFace(Vec3 point, Vec3 normal) {
        const auto p = project(point);
        EXPECT_TRUE(near(pixel(p[0], p[1]), litFace(normal), 3))
            << "face of normal (" << normal.x << ", " << normal.y << ", " << normal.z << ") at "
            << p[0] << ", " << p[1];
    }

    // Darkest pixel within one pixel of (x, y): lines may land one pixel off
    // the projected point.
    int darkestAround(int x, int y) {
        int darkest = 255;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const D3DCOLOR c = pixel(x + dx, y + dy);
                darkest = std::min(darkest, std::max({red(c), green(c), blue(c)}));
            }
        }
        return darkest;
    }

    // True when any pixel of the 3 x 3 block around (x, y) is within 2 per channel of expected,
    // for thin lines or points that may miss the projected pixel by one.
    bool anyAround(int x, int y, D3DCOLOR expected) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (near(pixel(x + dx, y + dy), expected, 2))
                    return true;
            }
        }
        return false;
    }

    // Two triangles over pre-transformed screen coordinates with rhw 1; pixels whose centres fall
    // inside are covered, so a quad from 16 to 48 fills columns 16 to 47.
    void drawScreenQuad(float x1, float y1, float x2, float y2, D3DCOLOR color, float z = 0.0f) {
        const ScreenVertex v[6] = {{x1, y1, z, 1, color}, {x1, y2, z, 1, color},
                                   {x2, y2, z, 1, color}, {x2, y2, z, 1, color},
                                   {x2, y1, z, 1, color}, {x1, y1, z, 1, color}};
        device().setFVF(kScreenFvf);
        EXPECT_EQ(device().drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ScreenVertex)), S_OK);
    }

    Vec3 lightDirection_{0, 0, -1};
    Buffers cube_;
};

// --- Scenes ------------------------------------------------------------------

void litCube(GlImageTest& t) {
    t.setCamera();
    t.lightCube();
    t.drawCube();
    t.expectFace({0.5f, 0.1f, 0.0f}, {1, 0, 0});
    t.expectFace({0.0f, 0.5f, 0.1f}, {0, 1, 0});
    t.expectFace({0.1f, 0.0f, 0.5f}, {0, 0, 1});
    // The top-left pixel lies outside the cube's projection, so the clear still shows there.
    EXPECT_EQ(t.pixel(1, 1), kBackgroundRgb);
}

void cubeWithEdges(GlImageTest& t) {
    litCube(t);
    // The edges pass: black lines pulled towards the viewer by narrowing the
    // viewport's depth range.
    Viewport saved{};
    t.device().getViewport(saved);
    Viewport working = saved;
    // A shift of 0.0002: MinZ 0 stays 0 through the clamp and MaxZ becomes 0.9998, so each line's
    // window depth ends slightly nearer than the faces drawn under the full range.
    const float shift = 20 * 0.00001f;
    working.MinZ = std::max(0.0f, saved.MinZ - shift);
    working.MaxZ = saved.MaxZ - shift;
    t.device().setViewport(working);
    // A white global ambient with an all-black material makes every lighting term zero, so the
    // lines come out black whatever their normals.
    t.device().setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    Material black{};
    black.Diffuse = black.Ambient = black.Specular = black.Emissive = rgba(0, 0, 0);
    t.device().setMaterial(black);
    // The same 24 vertices with 16-bit line indices from boxEdgeIndices: 24 indices make the 12
    // lines.
    auto edges = t.upload(boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).vertices,
                          boxEdgeIndices(), D3DFMT_INDEX16);
    t.bind(edges);
    EXPECT_EQ(t.device().drawIndexedPrimitive(D3DPT_LINELIST, 0, 0, 24, 0, 12), S_OK);
    // The full depth range is restored before project() reads the viewport and before any later
    // draw.
    t.device().setViewport(saved);
    // Along the edge between the top and the front face, every sample is
    // black: without the offset the faces would win half of them.
    for (float x : {-0.3f, -0.15f, 0.0f, 0.15f, 0.3f}) {
        const auto p = t.project({x, 0.5f, 0.5f});
        EXPECT_LT(t.darkestAround(p[0], p[1]), 8) << "edge at x = " << x;
    }
    // The front face next to the edge still shows its lit colour, so the lines did not spread over
    // it.
    t.expectFace({0.1f, 0.0f, 0.5f}, {0, 0, 1});
}

void transparentOverOpaque(GlImageTest& t) {
    t.setCamera({0, 0, 3});
    // No lights: the emissive colour is the colour, the diffuse alpha the
    // opacity.
    Material red{};
    red.Diffuse = rgba(0, 0, 0, 1);
    red.Emissive = rgba(1, 0, 0);
    t.device().setMaterial(red);
    // The red box spans z -0.6 to -0.2, behind the blue one at 0 to 0.4; seen along z they overlap
    // only over x and y in -0.2 to 0.2.
    auto back = t.upload(boxMesh({-0.6f, -0.6f, -0.6f}, {0.2f, 0.2f, -0.2f}).vertices,
                         boxMesh({-0.6f, -0.6f, -0.6f}, {0.2f, 0.2f, -0.2f}).indices);
    t.bind(back);
    t.device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);

    // The transparent pass: no texture, blending on, alpha from "the texture"
    // of a stage that has none, so the material's alpha.
    t.device().setTexture(0, nullptr);
    // Over-blending: result = alpha × source + (1 - alpha) × destination.
    t.device().setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    t.device().setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    t.device().setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    t.device().setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    t.device().setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    t.device().setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Material blue{};
    blue.Diffuse = rgba(0, 0, 0, 0.5f);
    blue.Emissive = rgba(0, 0, 1);
    t.device().setMaterial(blue);
    auto front = t.upload(boxMesh({-0.2f, -0.2f, 0.0f}, {0.6f, 0.6f, 0.4f}).vertices,
                          boxMesh({-0.2f, -0.2f, 0.0f}, {0.6f, 0.6f, 0.4f}).indices);
    t.bind(front);
    t.device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
    t.device().setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

    auto both = t.project({0.0f, 0.0f, 0.4f});
    // Blue at alpha 0.5 over full red gives (0.5, 0, 0.5).
    EXPECT_TRUE(near(t.pixel(both[0], both[1]), rgbOf(0.5f, 0, 0.5f), 2)) << "blue over red";
    auto onlyFront = t.project({0.5f, 0.5f, 0.4f});
    // Over the background 0x303848 each channel is half the background plus half of blue: red 0x30
    // / 510, green 0x38 / 510, blue 0.5 + 0x48 / 510.
    EXPECT_TRUE(near(t.pixel(onlyFront[0], onlyFront[1]),
                     rgbOf(0x30 / 510.0f, 0x38 / 510.0f, 0.5f + 0x48 / 510.0f), 2))
        << "blue over the background";
    // From the eye at z = 3 the ray to this corner crosses z = 0.4 at x ≈ -0.41, outside the blue
    // box, so red shows unblended.
    auto onlyBack = t.project({-0.5f, -0.5f, -0.2f});
    EXPECT_EQ(t.pixel(onlyBack[0], onlyBack[1]), 0xFF0000u) << "red alone";
}

void texturedQuad(GlImageTest& t) {
    t.setCamera({0, 0, 3});
    // 4 x 4 texels: red, green on top; blue, yellow below.
    std::shared_ptr<Texture> texture;
    ASSERT_EQ(t.device().createTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture),
              S_OK);
    LockedRect locked{};
    ASSERT_EQ(texture->lockRect(0, locked, nullptr, 0), S_OK);
    // Rows are Pitch bytes apart, which may exceed 16 bytes, so each row pointer is taken from the
    // byte base.
    for (int y = 0; y < 4; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                     y * locked.Pitch);
        for (int x = 0; x < 4; ++x) {
            // Top two rows red then green, bottom two blue then yellow, in A8R8G8B8.
            row[x] = y < 2 ? (x < 2 ? 0xFFFF0000 : 0xFF00FF00) : (x < 2 ? 0xFF0000FF : 0xFFFFFF00);
        }
    }
    ASSERT_EQ(texture->unlockRect(0), S_OK);

    // Quad over [-1, 1]^2 at z = 0, u running 0 to 1 left to right, v 0 at the top.
    const std::vector<ModelVertex> quad = {{-1, 1, 0, 0, 0, 1, 0, 0},
                                           {-1, -1, 0, 0, 0, 1, 0, 1},
                                           {1, -1, 0, 0, 0, 1, 1, 1},
                                           {1, 1, 0, 0, 0, 1, 1, 0}};
    auto buffers = t.upload(quad, {0, 1, 2, 0, 2, 3}, D3DFMT_INDEX16);
    // The textured pass: lit white, texture modulated, and a texture matrix
    // u' = 0.5 u + 0.5 that shows only the right half of the texture.
    t.device().setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    Material white{};
    white.Diffuse = white.Ambient = rgba(1, 1, 1);
    t.device().setMaterial(white);
    Matrix half = Matrix::identity();
    half.m[0] = 0.5f;
    // For two-component coordinates the matrix's third row acts as the translation, so m[8] = 0.5
    // adds 0.5 to u: at u = 0.1, u' = 0.55, the third texel column, green in the top rows.
    half.m[8] = 0.5f;
    t.device().setTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    t.device().setTransform(D3DTS_TEXTURE0, half);
    t.device().setTexture(0, texture.get());
    t.bind(buffers);
    EXPECT_EQ(t.device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);
    // Texture and texture matrix are reset so they do not tint or shift later draws on this
    // device.
    t.device().setTexture(0, nullptr);
    t.device().setTransform(D3DTS_TEXTURE0, Matrix::identity());

    const auto topLeft = t.project({-0.8f, 0.8f, 0});
    const auto bottomRight = t.project({0.8f, -0.8f, 0});
    EXPECT_EQ(t.pixel(topLeft[0], topLeft[1]), 0x00FF00u) << "right half, top: green";
    EXPECT_EQ(t.pixel(topLeft[0], bottomRight[1]), 0xFFFF00u) << "right half, bottom: yellow";
    // Both checked columns sample u' above 0.5: u = 0.9 gives 0.95, the last texel column.
    EXPECT_EQ(t.pixel(bottomRight[0], topLeft[1]), 0x00FF00u);
}

void boxAsLines(GlImageTest& t) {
    t.setCamera();
    // The box outline in vertex colours, unlit, from caller memory.
    struct ColoredVertex {
        float x, y, z;
        D3DCOLOR color;
    };
    const auto mesh = boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    std::vector<ColoredVertex> lines;
    // boxEdgeIndices lists pairs of corners, so expanding them gives 24 vertices that the line
    // list draws as 12 separate lines.
    for (std::uint32_t i : boxEdgeIndices()) {
        const auto& v = mesh.vertices[i];
        lines.push_back({v.x, v.y, v.z, 0xFFFF8000});
    }
    // Lighting off, so the vertex colour is drawn as is.
    t.device().setRenderState(D3DRS_LIGHTING, FALSE);
    t.device().setFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(t.device().drawPrimitiveUP(D3DPT_LINELIST, 12, lines.data(), sizeof(ColoredVertex)),
              S_OK);
    t.device().setRenderState(D3DRS_LIGHTING, TRUE);

    // The eight corners as marker points, lit: their colour is their ambient
    // material colour, taken from the vertex.
    std::vector<ColoredVertex> corners;
    // Vertices 16 to 23 are the corners of the +z and -z faces, together all eight box corners.
    for (int i = 16; i < 24; ++i) {
        const auto& v = mesh.vertices[std::size_t(i)];
        corners.push_back({v.x, v.y, v.z, 0xFF00FF00});
    }
    Material black{};
    black.Diffuse = black.Ambient = black.Specular = black.Emissive = rgba(0, 0, 0);
    t.device().setMaterial(black);
    t.device().setRenderState(D3DRS_POINTSIZE, floatBits(5.0f));
    t.device().setRenderState(D3DRS_COLORVERTEX, TRUE);
    // Ambient material from the vertex colour, diffuse from the black material: white global
    // ambient times green gives green, and nothing else adds.
    t.device().setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    t.device().setRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    t.device().setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    // In front of everything, as the marker pass draws them.
    t.device().setRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    t.device().setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    EXPECT_EQ(t.device().drawPrimitiveUP(D3DPT_POINTLIST, 8, corners.data(), sizeof(ColoredVertex)),
              S_OK);
    // Depth function and depth writes are put back after the markers.
    t.device().setRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    t.device().setRenderState(D3DRS_ZWRITEENABLE, TRUE);

    for (float x : {-0.25f, 0.25f}) {
        const auto p = t.project({x, 0.5f, 0.5f});
        EXPECT_TRUE(t.anyAround(p[0], p[1], 0xFF8000)) << "edge at x = " << x;
    }
    const auto corner = t.project({0.5f, 0.5f, 0.5f});
    EXPECT_TRUE(near(t.pixel(corner[0], corner[1]), 0x00FF00, 2)) << "corner marker";
    const auto centre = t.project({0, 0, 0});
    EXPECT_EQ(t.pixel(centre[0], centre[1]), kBackgroundRgb) << "only the outline is drawn";
}

void doubleSidedFromBehind(GlImageTest& t) {
    // An open surface facing +z, seen from -z; the double-sided pre-pass turns
    // culling off and lights the back through the surface's own normal.
    t.setCamera({0, 0, -3});
    Light front{};
    front.Type = D3DLIGHT_DIRECTIONAL;
    front.Diffuse = rgba(1, 1, 1);
    front.Direction = {0, 0, -1};
    t.device().setLight(0, front);
    t.device().lightEnable(0, TRUE);
    Light back = front;
    // Light 1 shines along +z: for the +z normal its Lambert term is max(0, -1) = 0, so enabling
    // it only shows that the back is not lit through a flipped normal.
    back.Direction = {0, 0, 1};
    t.device().setLight(1, back);
    Material m{};
    m.Diffuse = rgba(0.8f, 0.6f, 0.2f);
    t.device().setMaterial(m);
    // Counterclockwise seen from +z; from the camera at -z it winds clockwise, so D3DCULL_CW drops
    // it.
    const std::vector<ModelVertex> quad = {{-0.8f, -0.8f, 0, 0, 0, 1, 0, 0},
                                           {0.8f, -0.8f, 0, 0, 0, 1, 0, 0},
                                           {0.8f, 0.8f, 0, 0, 0, 1, 0, 0},
                                           {-0.8f, 0.8f, 0, 0, 0, 1, 0, 0}};
    auto buffers = t.upload(quad, {0, 1, 2, 0, 2, 3});
    t.bind(buffers);
    const auto centre = t.project({0.2f, 0.1f, 0});
    t.device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    EXPECT_EQ(t.pixel(centre[0], centre[1]), kBackgroundRgb) << "culled while one-sided";

    DWORD saved = 0;
    // The cull mode is read back and restored, so the pass leaves the rest of the frame's culling
    // as it was.
    t.device().getRenderState(D3DRS_CULLMODE, saved);
    t.device().setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    t.device().lightEnable(1, TRUE);
    t.device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    t.device().setRenderState(D3DRS_CULLMODE, saved);
    t.device().lightEnable(1, FALSE);
    // Lit by light 0 through the normal: no two-sided lighting flips it.
    EXPECT_TRUE(near(t.pixel(centre[0], centre[1]), rgbOf(0.8f, 0.6f, 0.2f), 2));
}

void clipPlaneCutsCube(GlImageTest& t) {
    t.setCamera();
    t.lightCube();
    // Keep x <= 0, in world space: the camera looks at the cube at an angle,
    // so a plane taken in eye space would cut elsewhere.
    const float plane[4] = {-1, 0, 0, 0};
    // A plane (a, b, c, d) keeps points where ax + by + cz + d >= 0: here -x >= 0, so x <= 0.
    t.device().setClipPlane(0, plane);
    t.device().setRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    t.drawCube();
    // Clipping is switched off again before the checks so no later draw is cut.
    t.device().setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    t.expectFace({-0.25f, 0.0f, 0.5f}, {0, 0, 1});
    t.expectFace({-0.25f, 0.5f, 0.0f}, {0, 1, 0});
    // Points on the front, right and top faces, all at x > 0, must show the background.
    for (Vec3 cut : {Vec3{0.25f, 0.0f, 0.5f}, Vec3{0.5f, 0.0f, 0.0f}, Vec3{0.3f, 0.5f, 0.0f}}) {
        const auto p = t.project(cut);
        EXPECT_EQ(t.pixel(p[0], p[1]), kBackgroundRgb) << "clipped away at x = " << cut.x;
    }
}

void stencilMarkedQuad(GlImageTest& t) {
    // Mark a rectangle in the stencil without touching colour, then draw red
    // where it is marked and blue elsewhere.
    t.device().setRenderState(D3DRS_ZENABLE, FALSE);
    // Colour writes off, so the first quad only sets stencil to 1 over columns 16 to 47 and rows
    // 16 to 39.
    t.device().setRenderState(D3DRS_COLORWRITEENABLE, 0);
    t.device().setRenderState(D3DRS_STENCILENABLE, TRUE);
    t.device().setRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    t.device().setRenderState(D3DRS_STENCILREF, 1);
    t.device().setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    t.drawScreenQuad(16, 16, 48, 40, 0xFFFFFFFF);
    t.device().setRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    t.device().setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    t.device().setRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    // Red only where the stencil equals 1.
    t.drawScreenQuad(0, 0, 64, 64, 0xFFFF0000);
    t.device().setRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    // Blue everywhere else; the two quads together leave no background.
    t.drawScreenQuad(0, 0, 64, 64, 0xFF0000FF);
    t.device().setRenderState(D3DRS_STENCILENABLE, FALSE);
    t.device().setRenderState(D3DRS_ZENABLE, TRUE);

    // Pixels just inside and just outside each edge: column 48 and row 40 fall outside the marked
    // quad.
    EXPECT_EQ(t.pixel(16, 16), 0xFF0000u);
    EXPECT_EQ(t.pixel(47, 39), 0xFF0000u);
    EXPECT_EQ(t.pixel(15, 16), 0x0000FFu);
    EXPECT_EQ(t.pixel(16, 15), 0x0000FFu);
    EXPECT_EQ(t.pixel(48, 39), 0x0000FFu);
    EXPECT_EQ(t.pixel(47, 40), 0x0000FFu);
}

void gradientBackground(GlImageTest& t) {
    // The control's background: two screen-space triangles over the client
    // area, white at the top and dark grey at the bottom, depth 1.
    const D3DCOLOR top = 0xFFFFFFFF, bottom = colorArgb(0xFF, 26, 26, 26);
    const float w = 64, h = 64;
    // Colours interpolate linearly along y; the two triangles share the diagonal from (0, 0) to
    // (w, h).
    const ScreenVertex v[6] = {{0, 0, 1, 1, top}, {0, h, 1, 1, bottom}, {w, h, 1, 1, bottom},
                               {w, 0, 1, 1, top}, {0, 0, 1, 1, top},    {w, h, 1, 1, bottom}};
    t.device().setRenderState(D3DRS_LIGHTING, FALSE);
    // Depth testing and writes off as for the background pass; both are restored with lighting
    // after the draw.
    t.device().setRenderState(D3DRS_ZENABLE, FALSE);
    t.device().setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    t.device().setTexture(0, nullptr);
    t.device().setFVF(kScreenFvf);
    EXPECT_EQ(t.device().drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ScreenVertex)), S_OK);
    t.device().setRenderState(D3DRS_LIGHTING, TRUE);
    t.device().setRenderState(D3DRS_ZENABLE, TRUE);
    t.device().setRenderState(D3DRS_ZWRITEENABLE, TRUE);

    for (int y : {0, 16, 32, 63}) {
        // Sampled at pixel centres, f = (y + 0.5) / 64: at y = 0, f ≈ 0.0078 and the channel is
        // about 253; at y = 63, f ≈ 0.992 and it is about 28.
        const float f = (float(y) + 0.5f) / h;
        const float value = (255.0f + (26.0f - 255.0f) * f) / 255.0f;
        for (int x : {0, 40, 63}) {
            EXPECT_TRUE(near(t.pixel(x, y), rgbOf(value, value, value), 2)) << x << ", " << y;
        }
    }
}

void viewportAwayFromOrigin(GlImageTest& t) {
    // A viewport at (20, 12), 36 x 44: the clear, the scene and the screen-
    // space border stay inside it.
    const Viewport viewport{20, 12, 36, 44, 0.0f, 1.0f};
    // Set before the clear, which then covers only the viewport's rectangle, as the outside checks
    // show.
    t.device().setViewport(viewport);
    t.device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF101060, 1.0f, 0);
    t.setCamera();
    t.lightCube();
    t.drawCube();
    t.expectFace({0.1f, 0.0f, 0.5f}, {0, 0, 1});

    // The viewport border as the control draws it: four one-segment strips.
    const INT L = 20, T = 12, R = 56, B = 56;
    const D3DCOLOR c = 0xFFFFFF00;
    // One segment per side; the right and bottom sides sit at R - 1 and B - 1, the last column and
    // row inside the viewport (20 + 36 = 56, 12 + 44 = 56).
    const ScreenVertex border[4][2] = {
        {{float(L), float(T), 0, 1, c}, {float(L), float(B - 1), 0, 1, c}},
        {{float(L), float(B - 1), 0, 1, c}, {float(R), float(B - 1), 0, 1, c}},
        {{float(R - 1), float(B - 1), 0, 1, c}, {float(R - 1), float(T), 0, 1, c}},
        {{float(R - 1), float(T), 0, 1, c}, {float(L), float(T), 0, 1, c}}};
    t.device().setFVF(kScreenFvf);
    for (const auto& segment : border) {
        EXPECT_EQ(t.device().drawPrimitiveUP(D3DPT_LINESTRIP, 1, segment, sizeof(ScreenVertex)),
                  S_OK);
    }

    EXPECT_EQ(t.pixel(L, T + 20), 0xFFFF00u) << "left border column";
    EXPECT_EQ(t.pixel(R - 1, T + 20), 0xFFFF00u) << "right border column";
    EXPECT_EQ(t.pixel(L + 20, T), 0xFFFF00u) << "top border row";
    EXPECT_EQ(t.pixel(L + 20, B - 1), 0xFFFF00u) << "bottom border row";
    // Just inside the top-left corner: neither on the border nor on the cube.
    EXPECT_EQ(t.pixel(L + 1, T + 1), 0x101060u) << "inside: the viewport's clear";
    EXPECT_EQ(t.pixel(L - 1, T + 20), kBackgroundRgb) << "outside on the left";
    EXPECT_EQ(t.pixel(R, T + 20), kBackgroundRgb) << "outside on the right";
    EXPECT_EQ(t.pixel(L + 20, T - 1), kBackgroundRgb) << "outside above";
    EXPECT_EQ(t.pixel(L + 20, B), kBackgroundRgb) << "outside below";
}

void sectionCap(GlImageTest& t) {
    // The section view's stencil parity: with the plane x = 0.1 keeping the
    // side x <= 0.1, back faces count up, front faces down, and a red
    // screen-space quad fills where the count is not zero: the cut.
    t.setCamera();
    t.lightCube();
    const Mesh mesh = boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    auto cube = t.upload(mesh.vertices, mesh.indices);
    auto geometry = [&] {
        t.bind(cube);
        t.device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
    };
    Device& d = t.device();
    // Keeps x <= 0.1, since -x + 0.1 >= 0.
    const float plane[4] = {-1, 0, 0, 0.1f};
    d.setRenderState(D3DRS_COLORWRITEENABLE, 0);
    d.setRenderState(D3DRS_ZENABLE, FALSE);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d.setRenderState(D3DRS_STENCILENABLE, TRUE);
    // Only the stencil is cleared, to 0; the depth value is unused without the depth flag.
    d.clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0);
    d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    d.setRenderState(D3DRS_STENCILREF, 0);
    // Under STENCILFUNC ALWAYS the mask does not change the test.
    d.setRenderState(D3DRS_STENCILMASK, 0);
    // D3DCULL_CCW drops the outward-facing faces, so this pass counts back faces up; the next,
    // under D3DCULL_CW, counts front faces down. A ray through the kept part meets one of each,
    // leaving 0; where the plane removed the front face, the back face remains and the count is 1.
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d.setRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    d.setClipPlane(0, plane);
    d.setRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    geometry();
    d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    geometry();

    d.setRenderState(D3DRS_LIGHTING, FALSE);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d.setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    d.setRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    Viewport vp{};
    d.getViewport(vp);
    const float x1 = float(vp.X), y1 = float(vp.Y), x2 = x1 + float(vp.Width),
                y2 = y1 + float(vp.Height);
    const D3DCOLOR red = 0xFFFF0000;
    // Depth 0 with the depth test and writes on: the cap passes against the cleared depth 1 and
    // stays in front of the clipped cube drawn afterwards.
    const ScreenVertex cap[6] = {{x1, y1, 0, 1, red}, {x1, y2, 0, 1, red}, {x2, y2, 0, 1, red},
                                 {x2, y2, 0, 1, red}, {x2, y1, 0, 1, red}, {x1, y1, 0, 1, red}};
    d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    d.setRenderState(D3DRS_STENCILREF, 0);
    // Full mask, so any nonzero count differs from the reference 0.
    d.setRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    d.setTexture(0, nullptr);
    std::shared_ptr<VertexDeclaration> declaration;
    // The same 20-byte layout as kScreenFvf, a pre-transformed float4 position at offset 0 and a
    // colour at 16, given through a declaration instead.
    const VertexElement elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}};
    ASSERT_EQ(d.createVertexDeclaration(elements, declaration), S_OK);
    d.setVertexDeclaration(declaration.get());
    EXPECT_EQ(d.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, cap, sizeof(ScreenVertex)), S_OK);
    d.setRenderState(D3DRS_LIGHTING, TRUE);
    d.setRenderState(D3DRS_STENCILENABLE, FALSE);
    // The kept part of the cube is drawn lit and clipped; it shows wherever the cap was not
    // written.
    d.setRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    geometry();
    d.setRenderState(D3DRS_CLIPPLANEENABLE, 0);

    // Points on the plane x = 0.1 inside the cube's outline.
    for (Vec3 onCut : {Vec3{0.1f, 0, 0}, Vec3{0.1f, 0.3f, -0.3f}, Vec3{0.1f, -0.4f, 0.4f}}) {
        const auto p = t.project(onCut);
        EXPECT_EQ(t.pixel(p[0], p[1]), 0xFF0000u)
            << "cap at y = " << onCut.y << ", z = " << onCut.z;
    }
    t.expectFace({-0.2f, 0.5f, 0.0f}, {0, 1, 0});
    t.expectFace({-0.2f, 0.0f, 0.5f}, {0, 0, 1});
    // On the top face at x = 0.4, clipped away; the ray from the eye leaves the cube near x ≈
    // 0.13, still beyond the plane, so no back face is counted and no cap fills it.
    const auto removed = t.project({0.4f, 0.5f, 0.0f});
    EXPECT_EQ(t.pixel(removed[0], removed[1]), kBackgroundRgb) << "the removed side";
}

// --- The table -----------------------------------------------------------------

struct ImageCase {
    // Both the reference image's name and the generated test's name.
    const char* name;
    Tolerance tolerance;
    void (*scene)(GlImageTest&);
    // Lets gtest print a case by its name.
    friend void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }
};

const ImageCase kCases[] = {
    {"lit_cube", {2, 0}, litCube},
    {"cube_edges", {2, 4}, cubeWithEdges},
    {"transparent_over_opaque", {2, 0}, transparentOverOpaque},
    {"textured_quad", {2, 0}, texturedQuad},
    {"box_lines", {2, 4}, boxAsLines},
    {"double_sided_from_behind", {2, 0}, doubleSidedFromBehind},
    {"clip_plane_cube", {2, 2}, clipPlaneCutsCube},
    {"stencil_quad", {0, 0}, stencilMarkedQuad},
    {"gradient_background", {2, 0}, gradientBackground},
    {"viewport_offset", {2, 2}, viewportAwayFromOrigin},
    {"section_cap", {2, 2}, sectionCap},
};

// Each case gets a fresh device whose scene GlImageTest::SetUp has already begun.
class GlImages : public GlImageTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(GlImages, MatchReference) {
    const ImageCase& c = GetParam();
    c.scene(*this);
    // Ends the scene SetUp began before the frame is read back.
    device().endScene();
    EXPECT_TRUE(matchesReference(c.name, snapshot(), c.tolerance));
}

// Test names come from the case names, so these must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, GlImages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Drivers without glClipControl: depth 0..1 mapped in the projection gives
// the same frames (the scenes whose depth matters).
class GlImagesWithoutClipControl : public GlImages {
public:
    // GlDeviceTest::SetUp calls this when creating the device, so this fixture's device is built
    // without clip control.
    GlDevice::Options deviceOptions() override {
        GlDevice::Options options;
        options.clipControl = false;
        return options;
    }
};

TEST_P(GlImagesWithoutClipControl, MatchReference) {
    // Confirms the option took effect, so the case runs the path that maps depth 0..1 in the
    // projection.
    ASSERT_FALSE(device_->hasClipControl());
    const ImageCase& c = GetParam();
    c.scene(*this);
    device().endScene();
    EXPECT_TRUE(matchesReference(c.name, snapshot(), c.tolerance));
}

// Entries 0, 1, 6, 8, 9 and 10: lit_cube, cube_edges, clip_plane_cube, gradient_background,
// viewport_offset and section_cap, each compared with the same reference image as above.
INSTANTIATE_TEST_SUITE_P(Scenes, GlImagesWithoutClipControl,
                         ::testing::Values(kCases[0], kCases[1], kCases[6], kCases[8], kCases[9],
                                           kCases[10]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvala::test::gl
