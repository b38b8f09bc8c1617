// A part split for a 16-bit device, drawn by the renderer through its
// geometry parts: each part binds its own buffers and draws its own count.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gfx/recording_device.h"
#include "rendering/geometry/geometry_part.h"
#include "rendering/geometry/vbo.h"
#include "rendering/renderer.h"
#include "tests/rendering/fake_drawable.h"

namespace {

using ::testing::ElementsAre;
namespace gfx = korvala::platform::gfx;

TEST(GeometryRender, ASplitPartIsDrawnThroughItsGeometryParts) {
    gfx::RecordingDevice device;
    // Limits the device to 16-bit indices, so the 72,000 vertices below cannot all sit in one
    // buffer and setData has to split the part.
    device.caps().MaxVertexIndex = 0xFFFF;
    Rendering::DeviceResources resources;
    Rendering::Renderer renderer;
    renderer.attachDevice(&device, &resources);

    // Three features over 6,000, 6,000 and 60,000 vertices: three groups.
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices, features;
    std::uint32_t base = 0;
    // Each feature's six indices touch the first, second, third and last vertex of its span, so
    // its vertex range is exactly the span: 6,000, 6,000 or 60,000.
    for (std::uint32_t span : {6000u, 6000u, 60000u}) {
        indices.insert(indices.end(),
                       {base, base + 1, base + span - 1, base + 1, base + 2, base + span - 1});
        features.push_back(6);
        base += span;
    }
    for (std::uint32_t v = 0; v < base; ++v) {
        // x follows the vertex number and y alternates between 0 and 1, so the listed triangles
        // have area; every normal is +z.
        positions.insert(positions.end(), {float(v), float(v % 2), 0});
        normals.insert(normals.end(), {0, 0, 1});
    }
    displayServer::VBO vbo(device);
    vbo.setData(positions.data(), normals.data(), nullptr, indices.data(), base,
                static_cast<std::uint32_t>(indices.size()), features.data(), 3, 1.0);
    ASSERT_EQ(vbo.virtualPartCount(), 3u);

    // The element instance and one of its features, as the scene would queue them.
    Rendering::fakes::FakeDrawable instance;
    instance.world = Rendering::fakes::identityWorld();
    instance.material = Rendering::MaterialRecord{};
    const auto list = vbo.virtualPartList();
    // The instance carries the VBO's parts as its virtual parts; the queued feature reaches them
    // through owner.
    instance.virtualParts = std::vector<Rendering::Drawable*>(list.begin(), list.end());
    Rendering::fakes::FakeDrawable feature;
    feature.owner = &instance;
    feature.indexCount = 6;
    feature.startIndex = 0;

    // Drops the calls recorded so far, so only those made during renderAll are checked.
    device.clearCalls();
    // Only the feature is queued, yet the expected draws are its owner's three parts rather than
    // one draw of the feature's own index range.
    renderer.styleAt(0x100).queue = {&feature};
    renderer.renderAll();

    std::vector<std::string> draws;
    for (const auto& c : device.callsNamed("drawIndexedPrimitive"))
        draws.push_back(c.text());
    // One draw per part in list order, each spanning its own group's vertex count and drawing two
    // triangles, the feature's six indices.
    EXPECT_THAT(draws, ElementsAre("drawIndexedPrimitive(4, 0, 0, 6000, 0, 2)",
                                   "drawIndexedPrimitive(4, 0, 0, 6000, 0, 2)",
                                   "drawIndexedPrimitive(4, 0, 0, 60000, 0, 2)"));
    std::vector<double> streams;
    for (const auto& c : device.callsNamed("setStreamSource"))
        streams.push_back(c.args[1]);
    std::vector<double> expected;
    for (auto* d : list)
        expected.push_back(
            double(static_cast<Rendering::GeometryPart*>(d)->vbo.vertexBuffer->id()));
    // The stream bindings must be exactly the parts' own vertex buffer ids, one per part, in list
    // order.
    EXPECT_EQ(streams, expected);
    // Three parts of two triangles each give six.
    EXPECT_EQ(renderer.triangleCount, 6);
}

}  // namespace
