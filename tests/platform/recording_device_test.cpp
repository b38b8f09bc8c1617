/*
 * Exercises RecordingDevice, an in-memory device with a Direct3D 9 style interface. It logs each
 * call with its arguments and keeps the state that setters store, so getters and test accessors
 * can read it back. The tests cover call logging, defaults after creation and after reset,
 * argument checks answering D3DERR_INVALIDCALL, forced allocation and reset failures, and the
 * lost-device cycle. They also cover a software back buffer that clear and stretchRect write and
 * readPixel reads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gfx/recording_device.h"

namespace gfx = korvala::platform::gfx;
using namespace korvala::platform;
using namespace korvala::platform::gfx;

namespace {

TEST(RecordingDeviceTest, RecordsCallsWithArgumentsInOrder) {
    RecordingDevice device;
    // The recorded text shows arguments as plain numbers, so enum values appear as integers and a
    // null pointer as 0.
    device.setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device.lightEnable(1, TRUE);
    device.setTexture(0, nullptr);
    ASSERT_EQ(device.calls().size(), 3u);
    EXPECT_EQ(device.calls()[0].text(), "setRenderState(22, 1)");
    EXPECT_EQ(device.calls()[1].text(), "lightEnable(1, 1)");
    EXPECT_EQ(device.calls()[2].text(), "setTexture(0, 0)");
    EXPECT_EQ(device.renderState(D3DRS_CULLMODE), D3DCULL_NONE);
    EXPECT_TRUE(device.lightEnabled(1));
}

TEST(RecordingDeviceTest, GettersAnswerWhatSettersStored) {
    RecordingDevice device;
    Matrix world = Matrix::identity();
    // Element 12 is changed so that a getter answering identity would fail.
    world.m[12] = 5;
    device.setTransform(D3DTS_WORLD, world);
    Matrix back{};
    device.getTransform(D3DTS_WORLD, back);
    EXPECT_EQ(back, world);

    DWORD value = 0;
    device.getRenderState(D3DRS_ZENABLE, value);
    EXPECT_EQ(value, D3DZB_TRUE) << "depth test is on after creation";
    // Float render states travel as their bit pattern in a DWORD; floatBits and bitsFloat convert
    // in each direction.
    device.setRenderState(D3DRS_POINTSIZE, floatBits(20.0f));
    device.getRenderState(D3DRS_POINTSIZE, value);
    EXPECT_EQ(bitsFloat(value), 20.0f);

    Viewport viewport{};
    device.getViewport(viewport);
    // A default-constructed device has an 800 by 600 viewport with depth 0 to 1.
    EXPECT_EQ(viewport, (Viewport{0, 0, 800, 600, 0.0f, 1.0f}));

    const float plane[4] = {0, 0, 1, -2};
    device.setClipPlane(0, plane);
    EXPECT_THAT(device.clipPlane(0), testing::ElementsAre(0.0f, 0.0f, 1.0f, -2.0f));
    EXPECT_EQ(device.setClipPlane(6, plane), D3DERR_INVALIDCALL) << "only six user planes";
}

TEST(RecordingDeviceTest, ViewportDepthRangeOutsideZeroToOneIsRefused) {
    RecordingDevice device;
    EXPECT_EQ(device.setViewport(Viewport{0, 0, 10, 10, -0.1f, 1.0f}), D3DERR_INVALIDCALL);
    // A refused viewport leaves the previous one in place.
    EXPECT_EQ(device.viewport().MinZ, 0.0f);
}

TEST(RecordingDeviceTest, FormatAndDeclarationReplaceEachOther) {
    RecordingDevice device;
    std::shared_ptr<VertexDeclaration> declaration;
    const VertexElement elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}};
    ASSERT_EQ(device.createVertexDeclaration(elements, declaration), S_OK);
    // Setting a declaration clears the FVF code, and setting an FVF clears the declaration, so
    // only one vertex format is active at a time.
    device.setFVF(0x112);
    device.setVertexDeclaration(declaration.get());
    EXPECT_EQ(device.fvf(), 0u);
    EXPECT_EQ(device.vertexDeclaration(), declaration->id());
    device.setFVF(0x42);
    EXPECT_EQ(device.vertexDeclaration(), 0u);
}

TEST(RecordingDeviceTest, BufferLockGivesTheRangeAndRefusesOutside) {
    RecordingDevice device;
    std::shared_ptr<VertexBuffer> buffer;
    ASSERT_EQ(device.createVertexBuffer(64, 0, 0x112, D3DPOOL_MANAGED, buffer), S_OK);
    void* data = nullptr;
    // Offset 32 with size 0 locks to the end of the buffer, which is 32 of its 64 bytes. Offset 60
    // with size 8 would reach byte 68, so it is refused.
    ASSERT_EQ(buffer->lock(32, 0, &data, 0), S_OK);
    std::memset(data, 0xAB, 32);
    EXPECT_EQ(buffer->unlock(), S_OK);
    EXPECT_EQ(buffer->lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->unlock(), D3DERR_INVALIDCALL) << "nothing is locked";

    std::shared_ptr<IndexBuffer> indices;
    // D3DFMT_X8R8G8B8 is not an index format, so creation fails and the out pointer stays null.
    EXPECT_EQ(device.createIndexBuffer(6, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, indices),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(indices, nullptr);
}

TEST(RecordingDeviceTest, ChosenAllocationFailsAndTheOthersSucceed) {
    RecordingDevice device;
    // Allocations are counted across all resource kinds, so only the second create fails and the
    // texture after it succeeds.
    device.failAllocation(2);
    std::shared_ptr<VertexBuffer> first, second, third;
    EXPECT_EQ(device.createVertexBuffer(32, 0, 0, D3DPOOL_MANAGED, first), S_OK);
    EXPECT_EQ(device.createVertexBuffer(32, 0, 0, D3DPOOL_MANAGED, second),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(second, nullptr);
    std::shared_ptr<Texture> texture;
    EXPECT_EQ(device.createTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), S_OK);
    // Passing 0 levels asks for the full mip chain.
    EXPECT_EQ(texture->levelCount(), 3u) << "4x4, 2x2, 1x1";
    // The failed buffer was never counted, and releasing the last shared_ptr to a resource removes
    // it from the count.
    EXPECT_EQ(device.liveResourceCount(), 2u);
    first.reset();
    EXPECT_EQ(device.liveResourceCount(), 1u);
}

TEST(RecordingDeviceTest, CapsAreConfigurable) {
    RecordingDevice device;
    // caps() hands out a mutable reference, so a test can shape what getDeviceCaps reports.
    device.caps().MaxVertexIndex = 0xFFFF;
    device.caps().DevCaps = 0;
    Caps caps{};
    device.getDeviceCaps(caps);
    EXPECT_EQ(caps.MaxVertexIndex, 0xFFFFu);
    EXPECT_EQ(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
}

TEST(RecordingDeviceTest, LostDeviceAnswersUntilReset) {
    RecordingDevice device(64, 32);
    device.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    // After loseDevice(false), present, testCooperativeLevel and reset all answer
    // D3DERR_DEVICELOST; loseDevice(true) then makes the device resettable.
    device.loseDevice(false);
    EXPECT_EQ(device.present(nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device.testCooperativeLevel(), D3DERR_DEVICELOST);
    PresentParameters parameters{};
    parameters.BackBufferWidth = 100;
    parameters.BackBufferHeight = 50;
    EXPECT_EQ(device.reset(parameters), D3DERR_DEVICELOST);

    device.loseDevice(true);
    EXPECT_EQ(device.testCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // A forced reset failure leaves the device lost, and the following reset succeeds.
    device.failNextReset(E_OUTOFMEMORY);
    EXPECT_EQ(device.reset(parameters), E_OUTOFMEMORY);
    EXPECT_TRUE(device.lost());
    ASSERT_EQ(device.reset(parameters), S_OK);
    EXPECT_EQ(device.testCooperativeLevel(), S_OK);
    EXPECT_EQ(device.present(nullptr, nullptr), S_OK);
    EXPECT_EQ(device.renderState(D3DRS_CULLMODE), D3DCULL_CCW) << "reset restores defaults";
    // After reset, the viewport follows the new back buffer size of 100 by 50.
    EXPECT_EQ(device.viewport(), (Viewport{0, 0, 100, 50, 0.0f, 1.0f}));
}

TEST(RecordingDeviceTest, ClearFillsTheViewportOfTheTargetAndPixelsReadBack) {
    RecordingDevice device(16, 16);
    device.setViewport(Viewport{4, 4, 8, 8, 0.0f, 1.0f});
    // The clear is limited to the viewport, so only pixels 4 through 11 on each axis take the
    // colour and pixel (3, 4) stays 0.
    device.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF010203, 1.0f, 0);
    std::shared_ptr<Surface> back;
    ASSERT_EQ(device.getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back), S_OK);
    D3DCOLOR rgb = 0xDEAD;
    ASSERT_EQ(device.readPixel(back.get(), 4, 4, rgb), S_OK);
    EXPECT_EQ(rgb, 0x010203u) << "alpha is dropped";
    ASSERT_EQ(device.readPixel(back.get(), 3, 4, rgb), S_OK);
    EXPECT_EQ(rgb, 0u) << "outside the viewport";
    // Column 16 is one past the last column of a 16-wide surface, while a null surface answers
    // E_FAIL instead.
    EXPECT_EQ(device.readPixel(back.get(), 16, 0, rgb), E_INVALIDARG);
    EXPECT_EQ(device.readPixel(nullptr, 0, 0, rgb), E_FAIL);
}

TEST(RecordingDeviceTest, RenderTargetsAndStretchCopy) {
    RecordingDevice device(8, 8);
    std::shared_ptr<Surface> target, copy, back;
    ASSERT_EQ(
        device.createRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, target),
        S_OK);
    ASSERT_EQ(device.createRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, copy),
              S_OK);
    device.getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
    ASSERT_EQ(device.setRenderTarget(0, target.get()), S_OK);
    EXPECT_EQ(device.renderTarget(0), target->id());
    // This clears the current target, not the back buffer.
    device.clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(device.setRenderTarget(0, back.get()), S_OK);

    const Rect rect{2, 2, 6, 6};
    ASSERT_EQ(device.stretchRect(target.get(), &rect, copy.get(), &rect, D3DTEXF_NONE), S_OK);
    std::vector<D3DCOLOR> pixels;
    // Rect{1, 2, 3, 3} covers two pixels in one row, (1, 2) and (2, 2). The copied square starts
    // at column 2, so the first pixel is 0 and the second is green.
    ASSERT_EQ(device.readPixels(copy.get(), Rect{1, 2, 3, 3}, pixels), S_OK);
    EXPECT_THAT(pixels, testing::ElementsAre(0u, 0x00FF00u));
    D3DCOLOR rgb = 1;
    device.readPixel(back.get(), 3, 3, rgb);
    EXPECT_EQ(rgb, 0u) << "the back buffer was not cleared";
}

TEST(RecordingDeviceTest, UserPointerDrawKeepsACopyOfTheVertices) {
    RecordingDevice device;
    const float vertices[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
    // One line uses two vertices at a 16-byte stride, so the call record keeps a 32-byte copy.
    device.drawPrimitiveUP(D3DPT_LINELIST, 1, vertices, 16);
    const auto draws = device.callsNamed("drawPrimitiveUP");
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].data.size(), 32u);
    EXPECT_EQ(std::memcmp(draws[0].data.data(), vertices, 32), 0);
}

TEST(RecordingDeviceTest, FvfStrideCountsEveryComponent) {
    // Position takes 12 bytes, a normal 12 and one 2D texture coordinate 8, giving 32. A diffuse
    // colour adds 4, and a transformed position takes 16 instead of 12.
    EXPECT_EQ(fvfStride(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 32u);
    EXPECT_EQ(fvfStride(D3DFVF_XYZ | D3DFVF_DIFFUSE), 16u);
    EXPECT_EQ(fvfStride(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), 20u);
}

}  // namespace
