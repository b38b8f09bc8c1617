// The same call sequences on RecordingDevice and GlDevice leave the same
// device state: every getter of the interface is read back after each
// sequence (the state families of the passes, the control's frame set-up,
// reset, and refused calls) and the two tables compared line by line.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "gl_fixture.h"
#include "state_table.h"
#include "platform/gfx/recording_device.h"

namespace korvala::test::gl {
namespace {

using Results = std::vector<HRESULT>;
using Sequence = std::function<void(Device&, Results&)>;

// Only diffuse and ambient vary between callers; specular and emissive are fixed, so the material
// line of the state table differs between cases only in those two colours.
Material constantMaterial(ColorValue diffuse, ColorValue ambient) {
    Material m{};
    m.Diffuse = diffuse;
    m.Ambient = ambient;
    m.Specular = rgba(0, 0, 0);
    m.Emissive = rgba(0, 0, 0, 1);
    return m;
}

// A drawable's common binding and draw, as the geometry passes do it.
void commonBindingAndDraw(Device& d, Results& r) {
    // Sizes follow the draw below: 32 * 3 bytes is three vertices at the stride of 32 given to
    // setStreamSource, and 12 bytes is three 32-bit indices, enough for the one triangle drawn.
    // The buffers' contents are never written.
    std::shared_ptr<VertexBuffer> vb;
    std::shared_ptr<IndexBuffer> ib;
    r.push_back(d.createVertexBuffer(32 * 3, D3DUSAGE_WRITEONLY, kModelFvf, D3DPOOL_MANAGED, vb));
    r.push_back(d.createIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, ib));
    Matrix world = translation(1, 2, 3);
    world.m[0] = 2;  // scaled: the renormalisation check turns normalising on
    r.push_back(d.setRenderState(D3DRS_NORMALIZENORMALS, TRUE));
    r.push_back(d.setTransform(D3DTS_WORLD, world));
    r.push_back(d.setStreamSource(0, vb.get(), 0, 32));
    r.push_back(d.setFVF(kModelFvf));
    r.push_back(d.setIndices(ib.get()));
    r.push_back(
        d.setMaterial(constantMaterial(rgba(0.5f, 0.25f, 1, 1), rgba(0.1f, 0.2f, 0.3f, 1))));
    r.push_back(d.drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1));
}

// One named call sequence; PrintTo makes googletest print a case by its name in failure messages
// instead of dumping the bytes of the struct and its std::function.
struct StateCase {
    const char* name;
    Sequence sequence;
    friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }
};

// Each sequence runs once on each device and pushes results in the same order on both, so the two
// result vectors compare element by element; "defaults" pushes nothing and compares the state of
// untouched devices.
const StateCase kStateCases[] = {
    {"defaults", [](Device&, Results&) {}},
    {"opaque_pass",
     [](Device& d, Results& r) {
         // Stage 0 is unbound, so the pass draws with no texture.
         r.push_back(d.setTexture(0, nullptr));
         commonBindingAndDraw(d, r);
         r.push_back(d.setRenderState(D3DRS_NORMALIZENORMALS, FALSE));
     }},
    {"transparent_pass",
     [](Device& d, Results& r) {
         r.push_back(d.setTexture(0, nullptr));
         // With these factors a source alpha of 0.25 gives 0.25 × source + 0.75 × destination; the
         // table reads the factors back, and no compared pixel is blended.
         r.push_back(d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE));
         r.push_back(d.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR));
         r.push_back(d.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR));
         r.push_back(d.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA));
         r.push_back(d.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA));
         r.push_back(d.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE));
         commonBindingAndDraw(d, r);
     }},
    {"textured_transparent_pass",
     [](Device& d, Results& r) {
         std::shared_ptr<Texture> texture;
         r.push_back(d.createTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture));
         r.push_back(d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE));
         // The alpha test keeps fragments whose alpha is at least 1, so with 8-bit alpha only
         // texels of alpha 0 are discarded.
         r.push_back(d.setRenderState(D3DRS_ALPHAREF, 1));
         r.push_back(d.setRenderState(D3DRS_ALPHATESTENABLE, TRUE));
         r.push_back(d.setRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL));
         r.push_back(d.setTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE));
         r.push_back(d.setTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE));
         r.push_back(d.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
         r.push_back(d.setTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE));
         r.push_back(d.setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE));
         // COUNT2 applies the texture transform to two coordinates, so with scaling(2, 3, 1) a
         // coordinate (0.5, 0.5) becomes (1, 1.5).
         r.push_back(d.setTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2));
         r.push_back(d.setTransform(D3DTS_TEXTURE0, scaling(2, 3, 1)));
         r.push_back(d.setTexture(0, texture.get()));
         commonBindingAndDraw(d, r);
         r.push_back(d.setTexture(0, nullptr));
         r.push_back(d.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE));
     }},
    {"edges_pass",
     [](Device& d, Results& r) {
         r.push_back(d.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF));
         Viewport saved{};
         // Only the depth range of the device's own viewport is changed: a saved MaxZ of 1 gives 0
         // to 0.9998. The viewport is not restored, so the table compares the narrowed one.
         r.push_back(d.getViewport(saved));
         Viewport working = saved;
         working.MinZ = 0.0f;
         working.MaxZ = saved.MaxZ - 0.0002f;
         r.push_back(d.setViewport(working));
         r.push_back(d.setMaterial(constantMaterial(rgba(0, 0, 0), rgba(0, 0, 0))));
         commonBindingAndDraw(d, r);
     }},
    {"picking_buffer",
     [](Device& d, Results& r) {
         for (DWORD i = 0; i < 3; ++i)
             r.push_back(d.lightEnable(i, FALSE));
         r.push_back(d.setRenderState(D3DRS_CULLMODE, D3DCULL_NONE));
         r.push_back(d.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
         r.push_back(d.beginScene());
         r.push_back(d.setMaterial(constantMaterial(rgba(0, 0, 0), rgba(1, 1, 1))));
         r.push_back(d.setRenderState(D3DRS_AMBIENT, 0x00030201));
         commonBindingAndDraw(d, r);
         r.push_back(d.endScene());
         r.push_back(d.endScene());  // refused: no scene
     }},
    {"point_picking_buffer",
     [](Device& d, Results& r) {
         // POINTSIZE carries a float as its 32-bit pattern, hence floatBits; a plain 20 would be a
         // different bit pattern.
         r.push_back(d.setRenderState(D3DRS_POINTSIZE, floatBits(20.0f)));
         r.push_back(d.setRenderState(D3DRS_COLORVERTEX, TRUE));
         r.push_back(d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1));
         r.push_back(d.setRenderState(D3DRS_ZENABLE, FALSE));
         r.push_back(d.setRenderState(D3DRS_ZWRITEENABLE, FALSE));
         r.push_back(d.setFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE));
         // Each vertex is 16 bytes, matching the stride passed: three position floats, then a
         // 4-byte slot read as the diffuse colour, where the 0 stored has all bits zero.
         const float points[2 * 4] = {0, 0, 0, 0, 1, 1, 1, 0};
         r.push_back(d.drawPrimitiveUP(D3DPT_POINTLIST, 2, points, 16));
     }},
    {"section_pre_passes",
     [](Device& d, Results& r) {
         // Colour writes and depth test are off and stencil is on: a pass that only counts into
         // the stencil buffer, cleared to 0 first, incrementing wherever a fragment is drawn.
         r.push_back(d.setRenderState(D3DRS_COLORWRITEENABLE, 0));
         r.push_back(d.setRenderState(D3DRS_ZENABLE, FALSE));
         r.push_back(d.setRenderState(D3DRS_STENCILENABLE, TRUE));
         r.push_back(d.clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0));
         r.push_back(d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS));
         r.push_back(d.setRenderState(D3DRS_STENCILMASK, 0));
         r.push_back(d.setRenderState(D3DRS_CULLMODE, D3DCULL_CCW));
         r.push_back(d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR));
         const float plane[4] = {0, 0, 1, -0.5f};
         r.push_back(d.setClipPlane(0, plane));
         DWORD enabled = 0;
         // The current enable mask is read back and the new bits ORed in, so planes already
         // enabled stay on: bit 0 for plane 0, then mask 3 once plane 1 is set.
         r.push_back(d.getRenderState(D3DRS_CLIPPLANEENABLE, enabled));
         r.push_back(d.setRenderState(D3DRS_CLIPPLANEENABLE, enabled | 1));
         // With a point kept where the plane's dot product with (x, y, z, 1) is at least 0, plane
         // 0 keeps z ≥ 0.5 and this one z ≤ 0.75.
         const float slab[4] = {0, 0, -1, 0.75f};
         r.push_back(d.setClipPlane(1, slab));
         r.push_back(d.setRenderState(D3DRS_CLIPPLANEENABLE, enabled | 3));
         commonBindingAndDraw(d, r);
         // The decrementing settings follow without a second draw, and colour writes return, so
         // the table compares these final values.
         r.push_back(d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR));
         r.push_back(d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL));
         r.push_back(d.setRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF));
         r.push_back(d.setRenderState(D3DRS_COLORWRITEENABLE, 0xF));
     }},
    {"control_frame_lights",
     [](Device& d, Results& r) {
         for (DWORD i = 0; i < 8; ++i)
             r.push_back(d.lightEnable(i, FALSE));
         // Both point lights share every setting but position, which light 1 mirrors through the
         // origin; Attenuation0 of 1 with no other term gives constant full intensity up to Range
         // 40.
         Light point{};
         point.Type = D3DLIGHT_POINT;
         point.Diffuse = point.Specular = rgba(0.75f, 0.75f, 0.75f);
         point.Ambient = rgba(0.2f, 0.2f, 0.2f);
         point.Position = {0, 0.7071f, 0.7071f};
         point.Direction = {0, 0, 1};
         point.Range = 40;
         point.Attenuation0 = 1;
         r.push_back(d.setLight(0, point));
         point.Position = {0, -0.7071f, -0.7071f};
         r.push_back(d.setLight(1, point));
         r.push_back(d.lightEnable(0, TRUE));
         r.push_back(d.lightEnable(1, TRUE));
         r.push_back(d.lightEnable(2, TRUE));  // never set: a white directional light
         r.push_back(d.setTransform(D3DTS_VIEW, translation(0, 0, -10)));
         r.push_back(d.setTransform(D3DTS_PROJECTION, frustum(-1, 1, -1, 1, 1, 100)));
         r.push_back(d.setViewport(Viewport{8, 4, 32, 40, 0.0f, 1.0f}));
     }},
    {"screen_space_overlay",
     [](Device& d, Results& r) {
         r.push_back(d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE));
         r.push_back(d.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE));
         r.push_back(d.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE));
         r.push_back(d.setRenderState(D3DRS_ZENABLE, FALSE));
         std::shared_ptr<VertexDeclaration> declaration;
         const VertexElement elements[] = {
             {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
             {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}};
         r.push_back(d.createVertexDeclaration(elements, declaration));
         r.push_back(d.setFVF(kScreenFvf));
         r.push_back(d.setVertexDeclaration(declaration.get()));
         const ScreenVertex quad[6] = {{0, 0, 0, 1, 0xFFFF0000}, {0, 8, 0, 1, 0xFFFF0000},
                                       {8, 8, 0, 1, 0xFFFF0000}, {8, 8, 0, 1, 0xFFFF0000},
                                       {8, 0, 0, 1, 0xFFFF0000}, {0, 0, 0, 1, 0xFFFF0000}};
         r.push_back(d.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(ScreenVertex)));
         r.push_back(d.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE));
     }},
    {"refused_calls",
     [](Device& d, Results& r) {
         // Each call passes something out of range: a negative MinZ, MinZ above MaxZ, plane 6,
         // light 8, a draw with no index buffer bound, zero primitives, a clear count of 1 with no
         // rectangles, a non-index format, a zero texture width. Both devices must return the same
         // codes and keep matching tables.
         r.push_back(d.setViewport(Viewport{0, 0, 10, 10, -0.1f, 1.0f}));
         r.push_back(d.setViewport(Viewport{0, 0, 10, 10, 0.6f, 0.5f}));
         const float plane[4] = {1, 2, 3, 4};
         r.push_back(d.setClipPlane(6, plane));
         r.push_back(d.setLight(8, Light{}));
         r.push_back(d.lightEnable(8, TRUE));
         r.push_back(d.drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1));  // no indices
         r.push_back(d.drawPrimitiveUP(D3DPT_TRIANGLELIST, 0, plane, 16));
         r.push_back(d.clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
         std::shared_ptr<IndexBuffer> ib;
         r.push_back(d.createIndexBuffer(6, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, ib));
         std::shared_ptr<Texture> texture;
         r.push_back(d.createTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture));
     }},
    {"reset_restores_defaults",
     [](Device& d, Results& r) {
         // State in several families is changed, then reset with a 48 × 40 back buffer; the table
         // afterwards must match the recording device's after the same reset.
         r.push_back(d.setRenderState(D3DRS_CULLMODE, D3DCULL_CW));
         r.push_back(d.lightEnable(3, TRUE));
         const float plane[4] = {1, 0, 0, 0};
         r.push_back(d.setClipPlane(0, plane));
         r.push_back(d.setTransform(D3DTS_VIEW, translation(0, 0, -5)));
         r.push_back(d.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2));
         PresentParameters parameters{};
         parameters.BackBufferWidth = 48;
         parameters.BackBufferHeight = 40;
         r.push_back(d.reset(parameters));
     }},
};

class GlStateTest : public GlDeviceTest, public ::testing::WithParamInterface<StateCase> {};

// The recording device is built at kSize × kSize and the OpenGL device comes from the fixture;
// both run the same sequence, then every getter is read back into a table of lines.
TEST_P(GlStateTest, MatchesTheRecordingDevice) {
    RecordingDevice recording(kSize, kSize);
    Results recordingResults, glResults;
    GetParam().sequence(recording, recordingResults);
    GetParam().sequence(device(), glResults);
    EXPECT_EQ(glResults, recordingResults) << "results of the calls";
    const auto expected = stateTable(recording);
    const auto actual = stateTable(device());
    // Sizes are asserted first, so the loop never indexes past the shorter table; each differing
    // line is then reported on its own.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]);
}

// Test names come from the case names, which googletest accepts only as letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, GlStateTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvala::test::gl
