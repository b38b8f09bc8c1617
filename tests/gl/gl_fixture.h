#pragma once
// Test fixture for the OpenGL device: a headless EGL context on Mesa's
// software rasteriser, a GlDevice on it, and the small scene helpers the
// image and behaviour tests share (cube and quad geometry, camera matrices,
// projection of world points to pixels, frame snapshots).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/raster/png_image.h"

namespace korvala::test::gl {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

// Everything headless and in software, whatever the machine or the session
// provides: no display server, the same rasteriser everywhere.
inline void useSoftwareRasteriser() {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

struct Vec3 {
    float x, y, z;
};

inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 normalize(Vec3 a) {
    const float l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// Right-handed camera looking from `eye` at `target`, row-vector order.
inline Matrix lookAt(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 z = normalize(eye - target);
    const Vec3 x = normalize(cross(up, z));
    const Vec3 y = cross(z, x);
    return Matrix{{x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -dot(x, eye), -dot(y, eye),
                   -dot(z, eye), 1}};
}

// The viewer's projection: glFrustum's numbers in the same storage order.
inline Matrix frustum(float l, float r, float b, float t, float n, float f) {
    Matrix m{};
    m.m[0] = 2 * n / (r - l);
    m.m[5] = 2 * n / (t - b);
    m.m[8] = (r + l) / (r - l);
    m.m[9] = (t + b) / (t - b);
    m.m[10] = -(f + n) / (f - n);
    m.m[11] = -1;
    m.m[14] = -2 * f * n / (f - n);
    return m;
}

inline Matrix translation(float x, float y, float z) {
    Matrix m = Matrix::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

inline Matrix scaling(float x, float y, float z) {
    Matrix m = Matrix::identity();
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

// Model vertex of the rendering code: position, normal, texture coordinate
// (FVF 0x112, 32 bytes).
struct ModelVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
inline constexpr DWORD kModelFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Screen-space coloured vertex (FVF XYZRHW | DIFFUSE, 20 bytes).
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
inline constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Axis-aligned box faces with outward normals, counterclockwise seen from
// outside: the viewer culls clockwise faces (D3DCULL_CW).
struct Mesh {
    std::vector<ModelVertex> vertices;
    std::vector<std::uint32_t> indices;
};

inline Mesh boxMesh(Vec3 lo, Vec3 hi) {
    Mesh mesh;
    const Vec3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const Vec3 h{(hi.x - lo.x) / 2, (hi.y - lo.y) / 2, (hi.z - lo.z) / 2};
    struct Face {
        Vec3 n, u, v;
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const Face& f : faces) {
        const auto base = std::uint32_t(mesh.vertices.size());
        for (const auto& k : corners) {
            const float px = f.n.x + k[0] * f.u.x + k[1] * f.v.x;
            const float py = f.n.y + k[0] * f.u.y + k[1] * f.v.y;
            const float pz = f.n.z + k[0] * f.u.z + k[1] * f.v.z;
            mesh.vertices.push_back({c.x + px * h.x, c.y + py * h.y, c.z + pz * h.z, f.n.x, f.n.y,
                                     f.n.z, (k[0] + 1) / 2, (1 - k[1]) / 2});
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            mesh.indices.push_back(base + i);
    }
    return mesh;
}

// The twelve edges of a box mesh as a line list over its corner vertices.
inline std::vector<std::uint32_t> boxEdgeIndices() {
    // Face 4 (+z) and face 5 (-z) hold all eight corners: 16..19 and 20..23.
    return {16, 17, 17, 18, 18, 19, 19, 16, 20, 21, 21, 22,
            22, 23, 23, 20, 16, 20, 17, 23, 18, 22, 19, 21};
}

inline ColorValue rgba(float r, float g, float b, float a = 1.0f) {
    return {r, g, b, a};
}

class GlDeviceTest : public ::testing::Test {
public:
    static constexpr UINT kSize = 64;

    void SetUp() override {
        useSoftwareRasteriser();
        std::string error;
        context_ = EglHeadlessContext::create(kSize, kSize, &error);
        ASSERT_NE(context_, nullptr) << error;
        PresentParameters parameters{};
        parameters.Windowed = TRUE;
        ASSERT_EQ(GlDevice::create(*context_, parameters, device_, deviceOptions()), S_OK);
    }
    virtual GlDevice::Options deviceOptions() { return {}; }

    Device& device() { return *device_; }

    // Uploads a mesh into a vertex and an index buffer and binds them.
    struct Buffers {
        std::shared_ptr<VertexBuffer> vertices;
        std::shared_ptr<IndexBuffer> indices;
    };
    Buffers upload(const std::vector<ModelVertex>& vertices,
                   const std::vector<std::uint32_t>& indices, Format format = D3DFMT_INDEX32) {
        Buffers b;
        const UINT vbytes = UINT(vertices.size() * sizeof(ModelVertex));
        EXPECT_EQ(device_->createVertexBuffer(vbytes, D3DUSAGE_WRITEONLY, kModelFvf,
                                              D3DPOOL_MANAGED, b.vertices),
                  S_OK);
        void* data = nullptr;
        EXPECT_EQ(b.vertices->lock(0, 0, &data, 0), S_OK);
        std::memcpy(data, vertices.data(), vbytes);
        b.vertices->unlock();
        const UINT isize = format == D3DFMT_INDEX16 ? 2 : 4;
        EXPECT_EQ(device_->createIndexBuffer(UINT(indices.size() * isize), D3DUSAGE_WRITEONLY,
                                             format, D3DPOOL_MANAGED, b.indices),
                  S_OK);
        EXPECT_EQ(b.indices->lock(0, 0, &data, 0), S_OK);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (isize == 2) {
                static_cast<std::uint16_t*>(data)[i] = std::uint16_t(indices[i]);
            } else {
                static_cast<std::uint32_t*>(data)[i] = indices[i];
            }
        }
        b.indices->unlock();
        return b;
    }

    void bind(const Buffers& b) {
        device_->setStreamSource(0, b.vertices.get(), 0, sizeof(ModelVertex));
        device_->setFVF(kModelFvf);
        device_->setIndices(b.indices.get());
    }

    // The standard view of the image tests: a unit cube seen from above, the
    // right and the front.
    void setCamera(Vec3 eye = {1.6f, 1.3f, 2.2f}) {
        view_ = lookAt(eye, {0, 0, 0}, {0, 1, 0});
        projection_ = frustum(-0.4f, 0.4f, -0.4f, 0.4f, 1.0f, 10.0f);
        device_->setTransform(D3DTS_VIEW, view_);
        device_->setTransform(D3DTS_PROJECTION, projection_);
        device_->setTransform(D3DTS_WORLD, Matrix::identity());
    }

    // Pixel where a world point lands in the current viewport.
    std::array<int, 2> project(Vec3 p, const Matrix& world = Matrix::identity()) {
        const Matrix m = multiply(multiply(world, view_), projection_);
        const float x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
        const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
        const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
        Viewport vp{};
        device_->getViewport(vp);
        return {int(std::floor(float(vp.X) + (x / w + 1) / 2 * float(vp.Width))),
                int(std::floor(float(vp.Y) + (1 - y / w) / 2 * float(vp.Height)))};
    }

    D3DCOLOR pixel(int x, int y) {
        std::shared_ptr<Surface> back;
        device_->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
        D3DCOLOR rgb = 0xDEADBEEF;
        EXPECT_EQ(device_->readPixel(back.get(), UINT(x), UINT(y), rgb), S_OK);
        return rgb;
    }

    raster::Image snapshot() {
        std::shared_ptr<Surface> back;
        device_->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
        raster::Image image;
        image.width = kSize;
        image.height = kSize;
        std::vector<D3DCOLOR> rgb;
        EXPECT_EQ(device_->readPixels(back.get(), Rect{0, 0, INT(kSize), INT(kSize)}, rgb), S_OK);
        image.pixels.resize(rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i)
            image.pixels[i] = rgb[i] | 0xFF000000u;
        return image;
    }

    std::unique_ptr<EglHeadlessContext> context_;
    std::unique_ptr<GlDevice> device_;
    Matrix view_ = Matrix::identity();
    Matrix projection_ = Matrix::identity();
};

// Channels of 0x00RRGGBB.
inline int red(D3DCOLOR c) {
    return int((c >> 16) & 0xFF);
}
inline int green(D3DCOLOR c) {
    return int((c >> 8) & 0xFF);
}
inline int blue(D3DCOLOR c) {
    return int(c & 0xFF);
}

// Whether two colours differ by at most `tolerance` in every channel.
inline ::testing::AssertionResult near(D3DCOLOR actual, D3DCOLOR expected, int tolerance) {
    const int d =
        std::max({std::abs(red(actual) - red(expected)), std::abs(green(actual) - green(expected)),
                  std::abs(blue(actual) - blue(expected))});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "0x%06X is not within %d of 0x%06X", actual, tolerance,
                  expected);
    return ::testing::AssertionFailure() << text;
}

inline D3DCOLOR rgbOf(float r, float g, float b) {
    auto c = [](float v) { return DWORD(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return (c(r) << 16) | (c(g) << 8) | c(b);
}

}  // namespace korvala::test::gl
