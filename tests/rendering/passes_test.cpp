/*
 * Checks Renderer's drawing styles by queuing FakeDrawables into a style slot, running renderAll
 * or a single style's render against a RecordingDevice, and reading back the recorded calls, their
 * text and the device's final states. The fixture creates the vertex, index, edge and box buffers
 * and a texture, builds an owner that answers world, buffers, material and box, and a part that
 * points to it with an index range, a texture and a texture matrix. It then clears the call log so
 * that only the drawing is recorded. Copies of part share its owner pointer but are drawables of
 * their own. Call texts are compared exactly, so argument order and formatting are checked too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fake_drawable.h"
#include "platform/gfx/recording_device.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {
namespace {

using fakes::FakeDrawable;
using ::testing::ElementsAre;
using namespace korvala::platform;
using namespace korvala::platform::gfx;

// glFrustum-style projection in storage order.
Matrix frustum(double l, double r, double b, double t, double n, double f) {
    // Column-major like OpenGL: m[8] and m[9] carry the off-centre terms, m[11] = -1 moves -z into
    // w, and m[14] is the depth translation. For frustum(-1, 1, -1, 1, 1, 100), m[0] = m[5] = 1,
    // m[10] = -101 / 99 and m[14] = -200 / 99.
    Matrix m{};
    m.m[0] = float(2 * n / (r - l));
    m.m[5] = float(2 * n / (t - b));
    m.m[8] = float((r + l) / (r - l));
    m.m[9] = float((t + b) / (t - b));
    m.m[10] = float(-(f + n) / (f - n));
    m.m[11] = -1;
    m.m[14] = float(-2 * f * n / (f - n));
    return m;
}

class PassesTest : public ::testing::Test {
protected:
    PassesTest() {
        renderer.attachDevice(&device, &resources);
        renderer.modelSize = 1.0;
        // 30 vertices of 32 bytes each in format 0x112, which the setFVF(274) below echoes, since
        // 0x112 = 274.
        device.createVertexBuffer(32 * 30, 0, 0x112, D3DPOOL_MANAGED, vertices);
        // Nine 16-bit indices, enough for part's six indices starting at index 3.
        device.createIndexBuffer(2 * 9, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, indices);
        // Eight 16-bit edge indices, which are drawn as four lines.
        device.createIndexBuffer(2 * 8, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, edges);
        device.createTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture);
        // 24 box vertices of 24 bytes and 72 bytes (36 16-bit indices) of box indices, handed to
        // the renderer through resources.
        device.createVertexBuffer(24 * 24, 0, 0, D3DPOOL_MANAGED, boxVertices);
        device.createIndexBuffer(72, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, boxIndices);
        resources.boxVertexBuffer = boxVertices.get();
        resources.boxIndexBuffer = boxIndices.get();

        owner.world = fakes::identityWorld();
        owner.buffers =
            DrawableBuffers{vertices.get(), indices.get(), edges.get(), nullptr, nullptr};
        owner.vertexBytes = 12 * 30;
        owner.edgeIndexCount = 8;
        // With modelSize 1 and the fixture projection's near width of 2, this gives an edge offset
        // factor of 0.5 * 2 / 1 = 1.
        owner.depthBiasScale = 0.5;
        owner.material = MaterialRecord{};
        owner.material->material.Diffuse = {0.5f, 0.5f, 0.5f, 1};
        // The box matrix scales by 2, 3 and 4 and moves by 10 along x (elements 12 to 14).
        owner.box = std::vector<float>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 0, 0, 1};
        part.owner = &owner;
        part.indexCount = 6;
        part.startIndex = 3;
        part.material = owner.material;
        part.textures = {texture.get()};
        part.textureMatrix = std::vector<float>(16, 0.0f);
        // These are the baseline states the styles must give back: clockwise culling, lights 0 and
        // 1 on, and a projection whose near width is 2.
        device.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device.lightEnable(0, TRUE);
        device.lightEnable(1, TRUE);
        device.setTransform(D3DTS_PROJECTION, frustum(-1, 1, -1, 1, 1, 100));
        // Setup calls are dropped from the log, so call indices in the tests count from the first
        // drawing call.
        device.clearCalls();
    }

    // Draws `drawable` through the style registered at `slot`.
    void renderSlot(std::uint32_t slot, Drawable& drawable) {
        // Every queue is emptied first, so a drawable left from an earlier render is not drawn
        // again.
        renderer.clearQueues();
        renderer.styleAt(slot).queue.push_back(&drawable);
        renderer.renderAll();
    }

    // Keeps only the indexed draws whose primitive type is a line list, which is how edges are
    // drawn here.
    std::vector<RecordedCall> lineDraws() const {
        std::vector<RecordedCall> lines;
        for (const auto& call : device.callsNamed("drawIndexedPrimitive")) {
            if (call.args[0] == double(D3DPT_LINELIST))
                lines.push_back(call);
        }
        return lines;
    }

    RecordingDevice device;
    DeviceResources resources;
    Renderer renderer;
    std::shared_ptr<VertexBuffer> vertices, boxVertices;
    std::shared_ptr<IndexBuffer> indices, edges, boxIndices;
    std::shared_ptr<Texture> texture;
    FakeDrawable owner;
    FakeDrawable part;
};

TEST_F(PassesTest, OpaqueGroupBindsOnceAndDrawsTheFeatureRange) {
    // second shares part's owner, material and texture but draws from index 0, so the expected log
    // binds the shared state once.
    FakeDrawable second = part;
    second.startIndex = 0;
    owner.world->at(0) = 2.0;  // a scaled instance needs renormalised normals
    renderer.styleAt(0x100).queue = {&part, &second};
    renderer.renderAll();
    // The log expects a single round of texture, render state, world, stream, format and indices,
    // then one material and one draw per part, and finally the group's closing render-state reset.
    EXPECT_THAT(device.callNames(),
                ElementsAre("setTexture", "setRenderState", "setTransform", "setStreamSource",
                            "setFVF", "setIndices", "setMaterial", "drawIndexedPrimitive",
                            "setMaterial", "drawIndexedPrimitive", "setRenderState"));
    const auto& calls = device.calls();
    EXPECT_EQ(calls[1].text(), "setRenderState(143, 1)");
    EXPECT_EQ(calls[3].text(), "setStreamSource(0, " + std::to_string(vertices->id()) + ", 0, 32)");
    EXPECT_EQ(calls[4].text(), "setFVF(274)");
    // Primitive type 4, vertices 0 to 29, start index 3 from part, and 6 / 3 = 2 triangles; the
    // second draw starts at 0 instead.
    EXPECT_EQ(calls[7].text(), "drawIndexedPrimitive(4, 0, 0, 30, 3, 2)");
    EXPECT_EQ(calls[10].text(), "setRenderState(143, 0)");
    EXPECT_EQ(renderer.batchCount, 1);
    // Two draws of two triangles each give 4 triangles, all in one batch.
    EXPECT_EQ(renderer.triangleCount, 4);
}

// Virtual part i draws 3 * (i + 1) indices from index 0 in its own buffer, giving 1, 2 and 3
// triangles, 6 in all.
TEST_F(PassesTest, OwnerWithVirtualPartsDrawsEachPartFromItsOwnBuffers) {
    std::vector<std::shared_ptr<VertexBuffer>> partBuffers(3);
    std::vector<std::unique_ptr<FakeDrawable>> parts;
    std::vector<Drawable*> virtualParts;
    for (int i = 0; i < 3; ++i) {
        device.createVertexBuffer(32 * 10, 0, 0x112, D3DPOOL_MANAGED, partBuffers[i]);
        auto p = std::make_unique<FakeDrawable>();
        p->world = fakes::identityWorld();
        p->buffers =
            DrawableBuffers{partBuffers[i].get(), indices.get(), nullptr, nullptr, nullptr};
        p->vertexBytes = 12 * 10;
        p->indexCount = 3 * (i + 1);
        p->startIndex = 0;
        p->material = owner.material;
        virtualParts.push_back(p.get());
        parts.push_back(std::move(p));
    }
    owner.virtualParts = virtualParts;
    FakeDrawable second = part;
    device.clearCalls();
    // Two queued features of the same owner still lead to just three draws, one for each virtual
    // part.
    renderer.styleAt(0x100).queue = {&part, &second};
    renderer.renderAll();
    std::vector<std::string> draws;
    for (const auto& c : device.callsNamed("drawIndexedPrimitive"))
        draws.push_back(c.text());
    EXPECT_THAT(draws, ElementsAre("drawIndexedPrimitive(4, 0, 0, 10, 0, 1)",
                                   "drawIndexedPrimitive(4, 0, 0, 10, 0, 2)",
                                   "drawIndexedPrimitive(4, 0, 0, 10, 0, 3)"));
    std::vector<double> streams;
    for (const auto& c : device.callsNamed("setStreamSource"))
        streams.push_back(c.args[1]);
    EXPECT_THAT(streams,
                ElementsAre(partBuffers[0]->id(), partBuffers[1]->id(), partBuffers[2]->id()));
    // Drawing a virtual part sets its owner to the queued feature's owner.
    EXPECT_EQ(parts[1]->boundOwner, &owner);
    EXPECT_EQ(renderer.triangleCount, 6);
}

TEST_F(PassesTest, UnscaledWorldLeavesNormalsAlone) {
    renderSlot(0x100, part);
    // With the identity world the group switches nothing on, so the first render state logged is
    // the closing reset.
    EXPECT_EQ(device.callsNamed("setRenderState").front().text(), "setRenderState(143, 0)")
        << "only endGroup's reset";
}

TEST_F(PassesTest, NothingToDrawSkipsTheDraw) {
    // getStartIndex now answers kNothingToGive.
    part.nothingToDraw = true;
    renderSlot(0x100, part);
    EXPECT_EQ(device.countOf("drawIndexedPrimitive"), 0u);
}

TEST_F(PassesTest, TransparentAndTexturedPassesSkipDrawablesMissingWhatTheyNeed) {
    FakeDrawable noMaterial = part;
    noMaterial.material.reset();
    // Slot 0x500 skips a drawable that has no material and slot 0x900 one that has no texture
    // matrix; the complete part still draws once through 0x900.
    renderSlot(0x500, noMaterial);
    EXPECT_EQ(device.countOf("drawIndexedPrimitive"), 0u);
    FakeDrawable noTextureMatrix = part;
    noTextureMatrix.textureMatrix.reset();
    renderSlot(0x900, noTextureMatrix);
    EXPECT_EQ(device.countOf("drawIndexedPrimitive"), 0u);
    renderSlot(0x900, part);
    EXPECT_EQ(device.countOf("drawIndexedPrimitive"), 1u);
    EXPECT_EQ(device.texture(0), 0u) << "endGroup unbinds the texture";
    // The group's end also puts the texture transform back to the identity.
    EXPECT_EQ(device.transform(D3DTS_TEXTURE0), Matrix::identity());
}

TEST_F(PassesTest, TextureCombineModeFiveSelectsTheTextureAlone) {
    owner.material->textureMode = 5;
    renderer.styleAt(0xD00).queue = {&part};
    // Only slot 0xD00's style is rendered, not the whole renderer.
    renderer.styleAt(0xD00).render();
    const auto stages = device.callsNamed("setTextureStageState");
    // Searches every stage-state call for this type set to SELECTARG1; the final state alone
    // cannot show it, because the end restores MODULATE.
    auto selectArg1 = [&](TextureStageStateType type) {
        for (const auto& c : stages) {
            if (c.args[1] == double(type) && c.args[2] == double(D3DTOP_SELECTARG1))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(selectArg1(D3DTSS_COLOROP));
    EXPECT_EQ(device.textureStageState(0, D3DTSS_COLOROP), D3DTOP_MODULATE) << "end restores";
    EXPECT_EQ(device.renderState(D3DRS_ALPHATESTENABLE), FALSE);
}

TEST_F(PassesTest, HighlightMaterialComesFromTheHighlightColour) {
    renderer.highlightColor = {0.2f, 0.4f, 0.6f, 0.8f};
    renderSlot(0x2100, part);
    const Material m = device.material();
    // Diffuse is the highlight colour itself, while ambient is half its red, green and blue with
    // the alpha kept (0.4 gives 0.2) and emissive is opaque black.
    EXPECT_EQ(m.Diffuse, (ColorValue{0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(m.Ambient, (ColorValue{0.1f, 0.2f, 0.3f, 0.8f}));
    EXPECT_EQ(m.Emissive, (ColorValue{0, 0, 0, 1}));
    EXPECT_EQ(device.countOf("setMaterial"), 1u) << "the drawable's own material is not used";
}

// One case of depthOffsetFactor: the edge bias scale, the model size, and the factor expected.
struct OffsetCase {
    const char* name;
    double scale;
    double modelSize;
    double factor;
};

TEST(EdgeDepthOffsetTest, FactorFollowsTheNearPlaneWidthAndIsCapped) {
    const Matrix projection = frustum(-1, 1, -0.75, 0.75, 1, 100);  // near width 2
    // With a near width of 2: 5 * 2 / 1 = 10, 5 * 2 / 2 = 5, and 50 * 2 / 1 = 100, capped to 20. A
    // zero model size gives the cap unless the scale is also zero, which gives 0.
    const OffsetCase cases[] = {
        {"proportional", 5, 1, 10},
        {"relative to the model", 5, 2, 5},
        {"capped at 20", 50, 1, 20},
        {"empty scene caps", 1, 0, 20},
        {"no scale, no scene: no offset", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(FixedPipelineEdgesPass::depthOffsetFactor(projection, c.scale, c.modelSize),
                    c.factor, 1e-3);
    }
    // An off-centre frustum: left and right are recovered, not assumed symmetric.
    EXPECT_NEAR(FixedPipelineEdgesPass::depthOffsetFactor(frustum(-0.5, 2.5, -1, 1, 2, 50), 1, 1),
                3.0, 1e-3);
}

TEST_F(PassesTest, EdgesNarrowTheDepthRangeNeverBelowZeroAndRestoreIt) {
    // 100 * 2 / 1 = 200, which is capped to 20.
    owner.depthBiasScale = 100;  // factor capped at 20
    device.setViewport(Viewport{0, 0, 800, 600, 0.0f, 1.0f});
    renderSlot(0x300, part);
    const auto viewports = device.callsNamed("setViewport");
    ASSERT_EQ(viewports.size(), 3u);  // the test's own, the group's, end's restore
    EXPECT_EQ(viewports[1].args[4], 0.0) << "MinZ does not go below 0";
    // A factor of 20 shifts the depth range by 0.0002: MaxZ becomes 0.9998, while MinZ, which
    // would fall to -0.0002, stays at 0.
    EXPECT_NEAR(viewports[1].args[5], 1.0 - 0.0002, 1e-6);
    EXPECT_EQ(device.viewport(), (Viewport{0, 0, 800, 600, 0.0f, 1.0f}));
    const auto lines = lineDraws();
    ASSERT_EQ(lines.size(), 1u);
    // Four lines (8 edge indices / 2) over vertices 0 to 29, with primitive type 2.
    EXPECT_EQ(lines[0].text(), "drawIndexedPrimitive(2, 0, 0, 30, 0, 4)");
    EXPECT_EQ(device.renderState(D3DRS_AMBIENT), 0u);
    EXPECT_EQ(renderer.triangleCount, 2) << "edge lines are not triangles";

    device.clearCalls();
    device.setViewport(Viewport{0, 0, 800, 600, 0.5f, 1.0f});
    // 5 * 2 / 1 = 10 shifts by 0.0001, so MinZ 0.5 becomes 0.4999.
    owner.depthBiasScale = 5;  // factor 10
    renderSlot(0x300, part);
    EXPECT_NEAR(device.callsNamed("setViewport")[1].args[4], 0.5 - 0.0001, 1e-6);
}

TEST_F(PassesTest, NullEdgeBufferDrawsNoEdgesAndKeepsTheViewport) {
    // Without an edge buffer the depth range is never narrowed.
    owner.buffers->edgeIndexBuffer = nullptr;
    renderSlot(0x300, part);
    EXPECT_TRUE(lineDraws().empty());
    EXPECT_EQ(device.countOf("setViewport"), 1u) << "only end's restore of the saved viewport";
}

TEST_F(PassesTest, DoubleSidedOpaqueDrawsEdgesAfterRestoringCulling) {
    renderSlot(0x1300, part);
    const auto& calls = device.calls();
    // Each index starts at calls.size(), so a call that never appears leaves its index past every
    // draw and fails the EXPECT_LT below.
    std::size_t cullRestore = calls.size(), light1Off = calls.size(), lines = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].text() == "setRenderState(22, 2)")
            cullRestore = i;
        if (calls[i].text() == "lightEnable(1, 0)")
            light1Off = i;
        if (calls[i].name == "drawIndexedPrimitive" && calls[i].args[0] == double(D3DPT_LINELIST))
            lines = i;
    }
    // lines is still 0 when no line draw was logged.
    ASSERT_NE(lines, 0u);
    EXPECT_LT(cullRestore, lines);
    EXPECT_LT(light1Off, lines);
}

TEST_F(PassesTest, DoubleSidedTransparentHasNoEdges) {
    renderSlot(0x1700, part);
    EXPECT_TRUE(lineDraws().empty());
    EXPECT_EQ(device.countOf("drawIndexedPrimitive"), 1u);
}

TEST_F(PassesTest, LightOneStaysOffAfterADoubleSidedPostPass) {
    renderSlot(0x1100, part);
    EXPECT_FALSE(device.lightEnabled(1));
    EXPECT_TRUE(device.lightEnabled(0));
    EXPECT_EQ(device.renderState(D3DRS_CULLMODE), D3DCULL_CW) << "culling restored";
}

TEST_F(PassesTest, BoxIsScaledMovedThenPlaced) {
    // Element 13 is the world's y translation.
    owner.world->at(13) = 5.0;
    renderSlot(0x5, owner);
    const Matrix m = device.transform(D3DTS_WORLD);
    // The unit corner (1, 1, 1) lands at centre + half-extents + world offset.
    const float x = m.m[0] + m.m[4] + m.m[8] + m.m[12];
    const float y = m.m[1] + m.m[5] + m.m[9] + m.m[13];
    const float z = m.m[2] + m.m[6] + m.m[10] + m.m[14];
    EXPECT_FLOAT_EQ(x, 12.0f);
    EXPECT_FLOAT_EQ(y, 8.0f);
    EXPECT_FLOAT_EQ(z, 4.0f);
    EXPECT_EQ(device.callsNamed("drawIndexedPrimitive").at(0).text(),
              "drawIndexedPrimitive(4, 0, 0, 24, 0, 12)");
    EXPECT_EQ(device.streamSource(0), (StreamBinding{boxVertices->id(), 0, 24}));
    EXPECT_EQ(device.renderState(D3DRS_NORMALIZENORMALS), FALSE) << "restored";
    EXPECT_EQ(renderer.triangleCount, 12);
}

TEST(ColorIdentifierTest, IdentifierBytesGoRedGreenBlue) {
    // The three identifier bytes swap ends: 0x010203 becomes 0x00030201, and decoding the pixel
    // swaps them back.
    EXPECT_EQ(ColorBufferPass::identifierColor(0x010203), 0x00030201u);
    EXPECT_EQ(ColorBufferPass::identifierOfPixel(0x030201), 0x010203u);
    // Through a surface: cleared with the colour, read back, decoded.
    RecordingDevice device(4, 4);
    // Clearing to the encoded colour and reading a pixel back must return 0xABCDEF.
    device.clear(0, nullptr, D3DCLEAR_TARGET, ColorBufferPass::identifierColor(0xABCDEF), 1.0f, 0);
    D3DCOLOR rgb = 0;
    ASSERT_EQ(device.readPixel(device.backBuffer().get(), 1, 1, rgb), S_OK);
    EXPECT_EQ(ColorBufferPass::identifierOfPixel(rgb), 0xABCDEFu);
}

TEST_F(PassesTest, ColorBufferNumbersDrawnFeaturesFromOneAndRecordsTheirOwner) {
    FakeDrawable second = part, skipped = part, third = part;
    skipped.nothingToDraw = true;
    device.setViewport(Viewport{10, 20, 100, 50, 0, 1});
    device.clearCalls();
    renderer.styleAt(0x4).queue = {&part, &second, &skipped, &third};
    renderer.renderAll();
    const auto clears = device.callsNamed("clear");
    ASSERT_EQ(clears.size(), 1u);
    // The clear covers the viewport rectangle from (10, 20) to (10 + 100, 20 + 50) = (110, 70),
    // with flags 3, colour 0xFF000000 (4278190080), depth 1 and stencil 0.
    EXPECT_EQ(clears[0].text(), "clear(1, 10, 20, 110, 70, 3, 4278190080, 1, 0)");
    std::vector<double> ambients;
    for (const auto& c : device.callsNamed("setRenderState")) {
        if (c.args[0] == double(D3DRS_AMBIENT))
            ambients.push_back(c.args[1]);
    }
    // 1, 2, the skipped feature still sets 3, then 3 again for the next one, then end's 0.
    EXPECT_THAT(ambients, ElementsAre(0x010000, 0x020000, 0x030000, 0x030000, 0));
    EXPECT_EQ(device.countOf("drawIndexedPrimitive"), 3u);
    // Numbers 1 and 3 both map back to owner; the third part drawn gets number 3, because the
    // skipped feature does not keep it.
    EXPECT_EQ(renderer.pickedOwner(1), &owner);
    EXPECT_EQ(renderer.pickedOwner(3), &owner);
    EXPECT_EQ(renderer.triangleCount, 0) << "picking does not count triangles";
    EXPECT_EQ(renderer.batchCount, 0);
    EXPECT_EQ(device.renderState(D3DRS_CULLMODE), D3DCULL_CW);
    EXPECT_TRUE(device.lightEnabled(2));
    // The picking pass leaves no scene open.
    EXPECT_FALSE(device.inScene());
}

TEST_F(PassesTest, PointIdentifiersDrawBothListsWithTheirOwnColours) {
    owner.startIndex = 0;
    // Each PointVertex is x, y, z and a colour, and each list keeps its own colours.
    owner.points = {{0, 0, 0, 0x000000}, {1, 0, 0, 0x010000}};
    owner.secondPoints = {{2, 0, 0, 0x020000}};
    renderSlot(0x6, owner);
    const auto draws = device.callsNamed("drawPrimitiveUP");
    ASSERT_EQ(draws.size(), 2u);
    // Primitive type 1, counts 2 and then 1, and a 16-byte stride: one draw per list, the first
    // list first.
    EXPECT_EQ(draws[0].text(), "drawPrimitiveUP(1, 2, 16)");
    EXPECT_EQ(draws[1].text(), "drawPrimitiveUP(1, 1, 16)");
    EXPECT_EQ(device.renderState(D3DRS_ZENABLE), D3DZB_TRUE);
    EXPECT_EQ(device.renderState(D3DRS_ZWRITEENABLE), TRUE);

    device.clearCalls();
    owner.nothingToDraw = true;
    renderSlot(0x6, owner);
    // Once getStartIndex answers kNothingToGive, neither point list is drawn.
    EXPECT_EQ(device.countOf("drawPrimitiveUP"), 0u);
}

TEST_F(PassesTest, MarkersAreABlackRimUnderAGreenDot) {
    owner.startIndex = 0;
    owner.markers = {{1, 2, 3, 0}};
    renderSlot(0x7, owner);
    std::vector<std::string> sequence;
    for (const auto& c : device.calls()) {
        if (c.name == "drawPrimitiveUP")
            sequence.push_back("draw");
        if (c.name == "setRenderState" && c.args[0] == double(D3DRS_POINTSIZE)) {
            // The point size is stored as the bits of a float inside the DWORD, and bitsFloat
            // turns it back into a float.
            sequence.push_back("size " + std::to_string(int(bitsFloat(DWORD(c.args[1])))));
        }
        if (c.name == "setMaterial")
            sequence.push_back(c.args[5] == 1 ? "green" : "black");
    }
    // The expected log is size 5 and black twice, then a draw, then size 3, green and a second
    // draw, so the smaller green dot is drawn over the larger black one.
    EXPECT_THAT(sequence, ElementsAre("size 5", "black", "size 5", "black", "draw", "size 3",
                                      "green", "draw"));
    EXPECT_EQ(device.renderState(D3DRS_ZFUNC), D3DCMP_LESSEQUAL);
}

TEST_F(PassesTest, ThinDepthRangeStaysOrdered) {
    // A factor of 20 would move this MaxZ of 0.0001 to -0.0001, below MinZ.
    device.setViewport(Viewport{0, 0, 800, 600, 0.0f, 0.0001f});
    owner.depthBiasScale = 100;
    renderSlot(0x300, part);
    const auto group = device.callsNamed("setViewport")[1];
    EXPECT_EQ(group.args[4], 0.0);
    EXPECT_EQ(group.args[5], 0.0) << "MaxZ is kept at MinZ rather than below it";
}

TEST_F(PassesTest, DrawAloneUsesTheTemporaryModeAndGivesTheWordBack) {
    // The drawable's own style word is 0x2300; drawAlone draws it in mode 9 and must give 0x2300
    // back afterwards.
    owner.setStyleWord(0x2300);
    renderer.drawAlone(owner, 9);
    EXPECT_EQ(lineDraws().size(), 1u) << "drawn by the dynamic highlight style";
    EXPECT_EQ(owner.styleWord(), 0x2300u);
    // After drawAlone, slot 9's queue still holds the drawable.
    EXPECT_EQ(renderer.styleAt(9).queue.size(), 1u);
}

TEST_F(PassesTest, DynamicHighlightOutlinesInRedUnlessFlagged) {
    renderSlot(0x9, owner);
    EXPECT_EQ(device.material().Diffuse, (ColorValue{1, 0, 0, 1}));
    owner.highlightFlag = 1;
    renderSlot(0x9, owner);
    // Flag 1 turns the outline black; each render logs one line draw, so there are two in all.
    EXPECT_EQ(device.material().Diffuse, (ColorValue{0, 0, 0, 1}));
    EXPECT_EQ(lineDraws().size(), 2u);
}

// Every style, drawn over a drawable that answers everything, leaves the
// states a frame relies on as it found them.
TEST_F(PassesTest, EveryStyleRestoresTheStatesItChanges) {
    // The owner is its own owner and answers every query, so each style finds what it asks for.
    owner.owner = &owner;
    owner.indexCount = 6;
    owner.startIndex = 0;
    owner.textures = {texture.get()};
    owner.textureMatrix = std::vector<float>(16, 0.0f);
    owner.points = {{0, 0, 0, 0}};
    owner.markers = {{0, 0, 0, 0}};
    const Viewport viewport{0, 0, 800, 600, 0.0f, 1.0f};
    device.setViewport(viewport);
    // These render states are sampled before and after each style.
    const RenderStateType states[] = {
        D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_NORMALIZENORMALS,
        D3DRS_ZENABLE,          D3DRS_ZWRITEENABLE,    D3DRS_ZFUNC,
        D3DRS_AMBIENT,          D3DRS_COLORVERTEX,     D3DRS_AMBIENTMATERIALSOURCE,
        D3DRS_CLIPPLANEENABLE,  D3DRS_CULLMODE,        D3DRS_STENCILENABLE};
    // Each registered style in turn gets only the owner in its queue.
    for (std::size_t i = 0; i < renderer.styles().size(); ++i) {
        SCOPED_TRACE("style #" + std::to_string(i + 1));
        // COLORVERTEX is forced to FALSE before sampling, so every style starts from the same
        // known value.
        device.setRenderState(D3DRS_COLORVERTEX, FALSE);
        std::vector<DWORD> before;
        for (auto s : states)
            before.push_back(device.renderState(s));
        renderer.clearQueues();
        renderer.styles()[i]->queue.push_back(&owner);
        renderer.renderAll();
        for (std::size_t k = 0; k < std::size(states); ++k) {
            EXPECT_EQ(device.renderState(states[k]), before[k]) << "render state " << states[k];
        }
        EXPECT_EQ(device.viewport(), viewport);
        // Stage 0's colour operation MODULATE and alpha operation SELECTARG1 must both be back
        // after every style.
        EXPECT_EQ(device.textureStageState(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
        EXPECT_EQ(device.textureStageState(0, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1);
        EXPECT_FALSE(device.inScene());
    }
}

}  // namespace
}  // namespace Rendering
