// Drawing through GlDevice against a plain OpenGL program that draws the
// same geometry with the same state, on the same headless context in the
// same run: a 2M-triangle mesh in one draw, and 10,000 small draws each with
// its own world matrix and material (the shape of a model's instances).
//
// Goal: at least 0.9 of the plain program's throughput, that is a time
// ratio of at most 1.11. Each iteration is a whole frame: clear, draw, and
// a one-pixel read that waits for the rasteriser. Frames are long, so each
// figure runs for a fixed number of frames or at least a second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_device.h"

namespace {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

// Side of the square target in pixels, for GlDevice's back buffer (via the headless context) and
// for the plain program's colour texture and depth buffer alike; finish() in both scenes reads the
// pixel at (kSize / 2, kSize / 2), that is (128, 128).
constexpr UINT kSize = 256;
// Layout declared to GlDevice: position, normal and one 2D coordinate, the same eight floats as
// Vertex and the same offsets 0, 12 and 24 that the plain program passes to its pointers.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// 32 bytes, the stride given both to setStreamSource and to the gl*Pointer calls; the field order
// must stay in step with kFvf.
struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Geometry both scenes upload unchanged; indices are 32-bit, hence D3DFMT_INDEX32 on one side and
// GL_UNSIGNED_INT on the other.
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
};

// A wavy n x n grid over [-1, 1]^2: 2 n^2 triangles.
Mesh grid(int n) {
    // Vertices go row by row, (n + 1)^2 of them: for n = 1000 that is 1,002,001 vertices and
    // 2,000,000 triangles.
    Mesh mesh;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            // i runs to n inclusive, so x spans -1 to 1 exactly; with n = 2, i = 1 gives x = 0.
            const float x = -1.0f + 2.0f * float(i) / float(n);
            const float y = -1.0f + 2.0f * float(j) / float(n);
            // Only the height ripples, by at most 0.1; every normal stays (0, 0, 1), whatever the
            // slope.
            const float z = 0.1f * std::sin(6 * x) * std::cos(6 * y);
            mesh.vertices.push_back({x, y, z, 0, 0, 1, 0, 0});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // a is the cell's corner in the row-major vertex list, b the next along the row, c the
            // one a row above, d above b; for n = 2 and cell (1, 1): a = 4, b = 5, c = 7, d = 8.
            const auto a = std::uint32_t(j * (n + 1) + i), b = a + 1, c = a + std::uint32_t(n + 1),
                       d = c + 1;
            // Two triangles per cell, a-b-d and a-d-c, with the same winding, so culling treats
            // the whole grid alike.
            for (std::uint32_t k : {a, b, d, a, d, c})
                mesh.indices.push_back(k);
        }
    }
    return mesh;
}

// The offset sits in elements 12 to 14, the layout glLoadMatrixf takes directly in the plain
// program.
Matrix translation(float x, float y, float z) {
    Matrix m = Matrix::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// The camera both programs use: looking down -z at the mesh from z = 3.
const Matrix kView = translation(0, 0, -3);
// Symmetric frustum with near 1, far 10 and half-width 0.4 at the near plane; m[11] = -1 puts -z
// into w. With these numbers m[0] = m[5] = 2.5, m[10] = -11/9 and m[14] = -20/9.
Matrix projection() {
    Matrix m{};
    const float n = 1, f = 10, r = 0.4f;
    m.m[0] = n / r;
    m.m[5] = n / r;
    m.m[10] = -(f + n) / (f - n);
    m.m[11] = -1;
    m.m[14] = -2 * f * n / (f - n);
    return m;
}

// Seven shades of red by k % 7: k = 3 gives 0.2 + 0.6 * 3 / 7, about 0.457; ambient copies
// diffuse, and fields not set keep their value-initialised zeros.
Material materialFor(int k) {
    Material m{};
    m.Diffuse = {0.2f + 0.6f * float(k % 7) / 7.0f, 0.5f, 0.8f, 1.0f};
    m.Ambient = m.Diffuse;
    m.Emissive = {0, 0, 0, 1};
    return m;
}

// A white directional light along (0, 0, z); both scenes add one with z = -1 and one with z = 1.
Light light(float z) {
    Light l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = l.Specular = {1, 1, 1, 1};
    l.Ambient = {0.1f, 0.1f, 0.1f, 1};
    l.Direction = {0, 0, z};
    return l;
}

// Small draws: a 100 x 100 layout of one 12-triangle cube.
constexpr int kSmallDraws = 10000;
Mesh cube() {
    Mesh mesh = grid(1);
    mesh.vertices.clear();
    mesh.indices.clear();
    const float s = 0.008f;
    for (int f = 0; f < 6; ++f) {
        // Faces come in pairs per axis: f = 0 is +x, f = 1 is -x, f = 2 is +y, and so on to f = 5,
        // which is -z.
        const int axis = f / 2;
        const float sign = f % 2 ? -1.0f : 1.0f;
        const auto base = std::uint32_t(mesh.vertices.size());
        // The other two coordinates take the corner's a and b in the cyclic order axis + 1, axis +
        // 2, so each face lies in its own plane and the four corners go round it.
        for (auto [a, b] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
            float p[3];
            p[axis] = sign * s;
            p[(axis + 1) % 3] = a * s;
            p[(axis + 2) % 3] = b * s;
            // The normal points out along the face's own axis with the face's sign.
            float n[3] = {0, 0, 0};
            n[axis] = sign;
            mesh.vertices.push_back({p[0], p[1], p[2], n[0], n[1], n[2], 0, 0});
        }
        // base shifts the face's local corner numbers 0 to 3 into the shared list; face 2 starts
        // at 8.
        for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
            mesh.indices.push_back(base + k);
    }
    return mesh;
}
// Column k % 100 and row k / 100, 0.02 apart from -0.99: k = 0 sits at (-0.99, -0.99), k = 9999 at
// (0.99, 0.99).
Matrix placement(int k) {
    return translation(-0.99f + 0.02f * float(k % 100), -0.99f + 0.02f * float(k / 100), 0);
}

// One headless context for the whole run, software rasteriser in the
// calling thread so that the measured CPU time is the whole frame's.
struct Context {
    std::unique_ptr<EglHeadlessContext> host;
    // The variables are set before the context is created so that they apply to it.
    Context() {
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        setenv("LP_NUM_THREADS", "0", 1);
        std::string error;
        // On failure host stays null and the reason goes to stderr; each benchmark then skips
        // rather than stopping the run.
        host = EglHeadlessContext::create(kSize, kSize, &error);
        if (!host)
            std::fprintf(stderr, "gl_bench: %s\n", error.c_str());
    }
};
// A function-local static, built on first use and shared by all four benchmarks, so that GlDevice
// and the plain program draw on one context.
Context& context() {
    static Context c;
    return c;
}

// --- Through GlDevice ------------------------------------------------------------

struct DeviceScene {
    std::unique_ptr<GlDevice> device;
    std::shared_ptr<VertexBuffer> vertices;
    std::shared_ptr<IndexBuffer> indices;
    std::shared_ptr<Surface> back;
    UINT vertexCount = 0;
    UINT triangleCount = 0;

    // If GlDevice::create fails, device stays null and nothing else is made; every benchmark tests
    // scene.device first. The buffers are filled once, by lock, memcpy and unlock, and are not
    // written again.
    explicit DeviceScene(const Mesh& mesh) {
        PresentParameters parameters{};
        if (GlDevice::create(*context().host, parameters, device) != S_OK)
            return;
        const UINT vbytes = UINT(mesh.vertices.size() * sizeof(Vertex));
        // Four bytes per index, matching D3DFMT_INDEX32.
        const UINT ibytes = UINT(mesh.indices.size() * 4);
        device->createVertexBuffer(vbytes, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, vertices);
        device->createIndexBuffer(ibytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED,
                                  indices);
        void* data = nullptr;
        vertices->lock(0, 0, &data, 0);
        std::memcpy(data, mesh.vertices.data(), vbytes);
        vertices->unlock();
        indices->lock(0, 0, &data, 0);
        std::memcpy(data, mesh.indices.data(), ibytes);
        indices->unlock();
        vertexCount = UINT(mesh.vertices.size());
        triangleCount = UINT(mesh.indices.size() / 3);
        // The surface finish() reads from.
        device->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);

        // State set once and left as is for every frame; the plain scene sets the same values by
        // hand, including ambient 0x20 per channel.
        device->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device->setTransform(D3DTS_VIEW, kView);
        device->setTransform(D3DTS_PROJECTION, projection());
        device->setLight(0, light(-1));
        device->setLight(1, light(1));
        device->lightEnable(0, TRUE);
        device->lightEnable(1, TRUE);
        device->setRenderState(D3DRS_AMBIENT, 0xFF202020);
    }

    // Reading one pixel waits until the draws before it are rasterised, so the frame's time
    // includes the drawing; DoNotOptimize keeps the read.
    void finish() {
        D3DCOLOR rgb = 0;
        device->readPixel(back.get(), kSize / 2, kSize / 2, rgb);
        benchmark::DoNotOptimize(rgb);
    }
};

// One draw of grid(1000), 2,000,000 triangles, for a fixed 10 frames.
void BM_GlDeviceTriangles(benchmark::State& state) {
    state.SetLabel("ratio<=1.11");
    DeviceScene scene(grid(1000));
    if (!scene.device)
        return state.SkipWithError("no OpenGL device");
    // Each frame binds world, stream, layout, indices and material again, as the small-draw frame
    // does per drawable.
    auto frame = [&] {
        Device& d = *scene.device;
        d.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d.beginScene();
        d.setTransform(D3DTS_WORLD, Matrix::identity());
        d.setStreamSource(0, scene.vertices.get(), 0, sizeof(Vertex));
        d.setFVF(kFvf);
        d.setIndices(scene.indices.get());
        d.setMaterial(materialFor(3));
        d.drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, scene.vertexCount, 0, scene.triangleCount);
        d.endScene();
        scene.finish();
    };
    frame();  // compiles the rasteriser's state and settles the buffers
    for (auto _ : state)
        frame();
    // Items are triangles: 10 iterations give 20,000,000.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * scene.triangleCount);
}
BENCHMARK(BM_GlDeviceTriangles)->Unit(benchmark::kMillisecond)->Iterations(10);

// 10,000 cubes per frame. Only the world matrix and material differ between draws; the stream,
// layout and indices are set again anyway.
void BM_GlDeviceSmallDraws(benchmark::State& state) {
    state.SetLabel("ratio<=1.11");
    DeviceScene scene(cube());
    if (!scene.device)
        return state.SkipWithError("no OpenGL device");
    auto frame = [&] {
        Device& d = *scene.device;
        d.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d.beginScene();
        for (int k = 0; k < kSmallDraws; ++k) {
            // The common binding and draw of a geometry pass, per drawable.
            d.setTransform(D3DTS_WORLD, placement(k));
            d.setStreamSource(0, scene.vertices.get(), 0, sizeof(Vertex));
            d.setFVF(kFvf);
            d.setIndices(scene.indices.get());
            d.setMaterial(materialFor(k));
            d.drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, scene.vertexCount, 0,
                                   scene.triangleCount);
        }
        d.endScene();
        scene.finish();
    };
    frame();
    for (auto _ : state)
        frame();
    // Items are draws here, not triangles.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kSmallDraws);
}
BENCHMARK(BM_GlDeviceSmallDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// --- Plain OpenGL ---------------------------------------------------------------

struct PlainScene {
    // A zero framebuffer means the constructor returned early; the benchmarks test that.
    GLuint framebuffer = 0, color = 0, depth = 0, vertices = 0, indices = 0;
    GLsizei indexCount = 0;

    // Returns early with every name still zero when there is no context or it cannot be made
    // current. Otherwise it renders into its own kSize x kSize framebuffer and leaves both buffers
    // bound for every later glDrawElements.
    explicit PlainScene(const Mesh& mesh) {
        if (!context().host || !context().host->makeCurrent())
            return;
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     nullptr);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth);
        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(Vertex)),
                     mesh.vertices.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * 4),
                     mesh.indices.data(), GL_STATIC_DRAW);
        indexCount = GLsizei(mesh.indices.size());

        // The state GlDevice ends up with for the same frame.
        glViewport(0, 0, kSize, kSize);
        // Depth range 0 to 1.
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        // Front faces are the clockwise ones, and the front is culled, so clockwise triangles are
        // dropped, as with D3DCULL_CW.
        glFrontFace(GL_CW);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        glEnable(GL_LIGHTING);
        // Each channel 0x20 / 255, the same as D3DRS_AMBIENT 0xFF202020.
        const GLfloat ambient[4] = {0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection().m);
        glMatrixMode(GL_MODELVIEW);
        // The modelview starts as the view alone; the frames load it again.
        glLoadMatrixf(kView.m);
        for (int i = 0; i < 2; ++i) {
            const Light l = light(i == 0 ? -1.0f : 1.0f);
            const GLfloat white[4] = {1, 1, 1, 1}, dim[4] = {0.1f, 0.1f, 0.1f, 1};
            // For a directional GL light the position points toward the light, hence the negation:
            // light(-1) becomes (0, 0, 1, 0).
            const GLfloat position[4] = {-l.Direction.x, -l.Direction.y, -l.Direction.z, 0};
            glLightfv(GL_LIGHT0 + i, GL_DIFFUSE, white);
            glLightfv(GL_LIGHT0 + i, GL_SPECULAR, white);
            glLightfv(GL_LIGHT0 + i, GL_AMBIENT, dim);
            glLightfv(GL_LIGHT0 + i, GL_POSITION, position);
            glEnable(GL_LIGHT0 + i);
        }
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        // Offsets into the bound vertex buffer, not pointers: 0, 12 and 24 bytes within each
        // 32-byte Vertex.
        glVertexPointer(3, GL_FLOAT, sizeof(Vertex), nullptr);
        glNormalPointer(GL_FLOAT, sizeof(Vertex), reinterpret_cast<void*>(12));
        glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), reinterpret_cast<void*>(24));
    }
    ~PlainScene() {
        // Names still zero after an early return are ignored by glDelete*.
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &color);
        glDeleteBuffers(1, &vertices);
        glDeleteBuffers(1, &indices);
    }

    // Each colour is read as four consecutive floats starting at r. Specular is zero on both
    // faces; emission copies the material's.
    static void material(const Material& m) {
        const GLfloat zero[4] = {0, 0, 0, 0};
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &m.Diffuse.r);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &m.Ambient.r);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, &m.Emissive.r);
    }

    static void clear() {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Reads the centre pixel of the bound framebuffer, which waits for the draw.
    static void finish() {
        std::uint32_t pixel = 0;
        glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
        benchmark::DoNotOptimize(pixel);
    }
};

void BM_GlDeviceTrianglesPeerPlainGl(benchmark::State& state) {
    // The mesh outlives the constructor's upload only as a local; the buffers keep the copy.
    const Mesh mesh = grid(1000);
    PlainScene scene(mesh);
    if (scene.framebuffer == 0)
        return state.SkipWithError("no OpenGL context");
    auto frame = [&] {
        PlainScene::clear();
        // The world is identity in the GlDevice frame, so the modelview is the view alone.
        glLoadMatrixf(kView.m);
        PlainScene::material(materialFor(3));
        glDrawElements(GL_TRIANGLES, scene.indexCount, GL_UNSIGNED_INT, nullptr);
        PlainScene::finish();
    };
    frame();
    for (auto _ : state)
        frame();
    // indexCount / 3, 2,000,000 triangles per frame.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * (scene.indexCount / 3));
}
BENCHMARK(BM_GlDeviceTrianglesPeerPlainGl)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GlDeviceSmallDrawsPeerPlainGl(benchmark::State& state) {
    PlainScene scene(cube());
    if (scene.framebuffer == 0)
        return state.SkipWithError("no OpenGL context");
    auto frame = [&] {
        PlainScene::clear();
        for (int k = 0; k < kSmallDraws; ++k) {
            // placement(k) with the view, passed to multiply in that order, loaded per draw as the
            // whole modelview.
            const Matrix modelView = multiply(placement(k), kView);
            glLoadMatrixf(modelView.m);
            PlainScene::material(materialFor(k));
            glDrawElements(GL_TRIANGLES, scene.indexCount, GL_UNSIGNED_INT, nullptr);
        }
        PlainScene::finish();
    };
    frame();
    for (auto _ : state)
        frame();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kSmallDraws);
}
BENCHMARK(BM_GlDeviceSmallDrawsPeerPlainGl)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
