// Fixed-function details on the OpenGL device whose result follows from
// the lighting and texturing equations: point lights with attenuation,
// renormalised normals under a scaled world, alpha test and sampler filters.

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace korvala::test::gl {
namespace {

class GlFixedFunctionTest : public GlDeviceTest {
public:
    void SetUp() override {
        GlDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device().setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    // An n x n grid in the plane z = 0 over [-1, 1]^2, normals +z.
    Buffers grid(int n) {
        std::vector<ModelVertex> vertices;
        std::vector<std::uint32_t> indices;
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                const float x = -1.0f + 2.0f * float(i) / float(n),
                            y = -1.0f + 2.0f * float(j) / float(n);
                vertices.push_back({x, y, 0, 0, 0, 1, (x + 1) / 2, (1 - y) / 2});
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const auto a = std::uint32_t(j * (n + 1) + i), b = a + 1,
                           c = a + std::uint32_t(n + 1), d = c + 1;
                for (auto k : {a, b, d, a, d, c})
                    indices.push_back(k);
            }
        }
        return upload(vertices, indices);
    }
};

TEST_F(GlFixedFunctionTest, PointLightFallsOffWithItsAttenuation) {
    // A point light 2 above the plane's centre, attenuation 1 / (0.5 d): at
    // the centre exactly 1; at (1, 0) the cosine and the distance both cut it.
    setCamera({0, 0, 3});
    Light light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = rgba(1, 1, 1);
    light.Position = {0, 0, 2};
    light.Range = 100;
    light.Attenuation1 = 0.5f;
    device().setLight(0, light);
    device().lightEnable(0, TRUE);
    Material m{};
    m.Diffuse = rgba(1, 0.5f, 0.25f);
    device().setMaterial(m);
    auto buffers = grid(16);
    bind(buffers);
    ASSERT_EQ(device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 17 * 17, 0, 2 * 16 * 16),
              S_OK);

    auto expected = [](float x) {
        const float d = std::sqrt(x * x + 4.0f);
        const float lambert = 2.0f / d;
        const float intensity = lambert / (0.5f * d);
        return rgbOf(intensity, 0.5f * intensity, 0.25f * intensity);
    };
    for (float x : {0.0f, 0.5f, 0.875f}) {
        const auto p = project({x, 0, 0});
        EXPECT_TRUE(near(pixel(p[0], p[1]), expected(x), 4)) << "at x = " << x;
    }
}

TEST_F(GlFixedFunctionTest, ScaledWorldNeedsRenormalisedNormals) {
    // A plane scaled by 2 along z and x: its transformed normal is half as
    // long, and lighting follows it unless normals are renormalised.
    setCamera({0, 0, 3});
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rgba(1, 1, 1);
    light.Direction = {0, 0, -1};
    device().setLight(0, light);
    device().lightEnable(0, TRUE);
    Material m{};
    m.Diffuse = rgba(0.8f, 0.8f, 0.8f);
    device().setMaterial(m);
    auto buffers = grid(1);
    bind(buffers);
    device().setTransform(D3DTS_WORLD, scaling(0.4f, 0.4f, 2.0f));
    const auto centre = project({0, 0, 0});

    device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    EXPECT_TRUE(near(pixel(centre[0], centre[1]), rgbOf(0.4f, 0.4f, 0.4f), 3))
        << "the normal scaled by 1 / 2";
    device().setRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    EXPECT_TRUE(near(pixel(centre[0], centre[1]), rgbOf(0.8f, 0.8f, 0.8f), 3));
}

TEST_F(GlFixedFunctionTest, AlphaTestDropsTransparentTexelsAndFiltersSample) {
    // 2 x 1 texels: opaque white and fully transparent black.
    std::shared_ptr<Texture> texture;
    ASSERT_EQ(device().createTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), S_OK);
    LockedRect locked{};
    ASSERT_EQ(texture->lockRect(0, locked, nullptr, 0), S_OK);
    static_cast<std::uint32_t*>(locked.pBits)[0] = 0xFFFFFFFF;
    static_cast<std::uint32_t*>(locked.pBits)[1] = 0x00000000;
    texture->unlockRect(0);

    struct TexturedVertex {
        float x, y, z, rhw, u, v;
    };
    const TexturedVertex quad[6] = {{0, 0, 0, 1, 0, 0},   {0, 64, 0, 1, 0, 1}, {64, 64, 0, 1, 1, 1},
                                    {64, 64, 0, 1, 1, 1}, {64, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 0, 0}};
    device().clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    device().setTexture(0, texture.get());
    device().setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device().setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device().setRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device().setRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device().setRenderState(D3DRS_ALPHAREF, 1);
    device().setFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    ASSERT_EQ(device().drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TexturedVertex)), S_OK);
    EXPECT_EQ(pixel(10, 32), 0xFFFFFFu) << "opaque texel";
    EXPECT_EQ(pixel(54, 32), 0x0000FFu) << "transparent texel dropped: the clear shows";

    // Linear filtering blends the two texels across the middle; the alpha
    // test still drops what falls below the reference.
    device().setRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device().setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device().setSamplerState(0, D3DSAMP_ADDRESSU, 3);  // clamp
    ASSERT_EQ(device().drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TexturedVertex)), S_OK);
    EXPECT_TRUE(near(pixel(31, 32), rgbOf(0.5f, 0.5f, 0.5f), 6)) << "halfway between the texels";
    EXPECT_EQ(pixel(2, 32), 0xFFFFFFu);
    EXPECT_EQ(pixel(61, 32), 0u);
}

TEST_F(GlFixedFunctionTest, ScreenSpaceQuadsOutsideTheDepthRangeStillShow) {
    // Overlays are drawn at depth -1 with depth testing off; the text
    // annotations at depth 1. Neither may be clipped away.
    device().setRenderState(D3DRS_ZENABLE, FALSE);
    device().setFVF(kScreenFvf);
    for (auto [z, x1, color] : {std::tuple{-1.0f, 0.0f, 0xFFFF0000u}, {1.0f, 32.0f, 0xFF00FF00u}}) {
        const ScreenVertex quad[6] = {{x1, 0, z, 1, color},       {x1, 64, z, 1, color},
                                      {x1 + 32, 64, z, 1, color}, {x1 + 32, 64, z, 1, color},
                                      {x1 + 32, 0, z, 1, color},  {x1, 0, z, 1, color}};
        ASSERT_EQ(device().drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(ScreenVertex)),
                  S_OK);
    }
    EXPECT_EQ(pixel(16, 32), 0xFF0000u);
    EXPECT_EQ(pixel(48, 32), 0x00FF00u);

    // Geometry in the scene is still clipped by the far plane.
    device().setRenderState(D3DRS_ZENABLE, TRUE);
    device().setRenderState(D3DRS_LIGHTING, FALSE);
    setCamera({0, 0, 3});
    device().setTransform(D3DTS_WORLD, translation(0, 0, -20));  // beyond the far plane at 10
    auto buffers = grid(1);
    bind(buffers);
    device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    EXPECT_EQ(pixel(32, 32), 0x00FF00u) << "nothing drawn from beyond the far plane";
}

}  // namespace
}  // namespace korvala::test::gl
