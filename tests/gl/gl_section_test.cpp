// Section view, hidden lines and the section-plane widget on the OpenGL
// device: the cap and the band are checked pixel by pixel against where the
// cut must show.

#include <gtest/gtest.h>

#include <deque>

#include "gl_fixture.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"
#include "rendering/section_plane_widget.h"
#include "tests/rendering/fake_drawable.h"

namespace korvala::test::gl {
namespace {

using Rendering::DeviceResources;
using Rendering::DrawableBuffers;
using Rendering::MaterialRecord;
using Rendering::Renderer;
using Rendering::SectionPlaneWidget;
using Rendering::fakes::FakeDrawable;

// The colour is kept without alpha because pixel reads are compared as 0x00RRGGBB. Clears add
// 0xFF000000 for the alpha.
constexpr D3DCOLOR kBackground = 0x303848;

// This accepts near-pure red, with up to 5 steps of error per channel.
bool isCapRed(D3DCOLOR c) {
    return red(c) >= 250 && green(c) <= 5 && blue(c) <= 5;
}

// One owner with its buffers and one drawable per feature (start and count
// of indices), as the engine hands them to the renderer.
struct MeshScene {
    std::shared_ptr<VertexBuffer> vertices;
    std::shared_ptr<IndexBuffer> indices, edges;
    DeviceResources resources;
    FakeDrawable owner;
    // A deque keeps earlier features at their addresses as later ones are emplaced.
    std::deque<FakeDrawable> features;

    MeshScene(Device& d, const Mesh& mesh, const std::vector<std::uint32_t>& edgeIndices,
              const std::vector<std::pair<UINT, UINT>>& ranges) {
        const UINT bytes = UINT(mesh.vertices.size() * sizeof(ModelVertex));
        d.createVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, vertices);
        void* p = nullptr;
        vertices->lock(0, 0, &p, 0);
        std::memcpy(p, mesh.vertices.data(), bytes);
        vertices->unlock();
        fillIndices(d, indices, mesh.indices);
        // Without edges the edge buffer stays null, and edgeIndexCount below is 0.
        if (!edgeIndices.empty())
            fillIndices(d, edges, edgeIndices);
        owner.world = Rendering::fakes::identityWorld();
        owner.buffers =
            DrawableBuffers{vertices.get(), indices.get(), edges.get(), nullptr, nullptr};
        owner.vertexBytes = UINT(mesh.vertices.size() * 12);
        owner.edgeIndexCount = UINT(edgeIndices.size());
        owner.depthBiasScale = 1.0;
        owner.material = MaterialRecord{};
        owner.material->material.Diffuse = rgba(0.2f, 0.5f, 0.9f);
        owner.material->material.Ambient = rgba(0.2f, 0.5f, 0.9f);
        // Each (start, count) range becomes one drawable over the shared index buffer, with the
        // owner's material.
        for (auto [start, count] : ranges) {
            FakeDrawable& f = features.emplace_back();
            f.owner = &owner;
            f.startIndex = start;
            f.indexCount = count;
            f.material = owner.material;
        }
    }
    // Indices are always 32-bit here, 4 bytes each.
    static void fillIndices(Device& d, std::shared_ptr<IndexBuffer>& ib,
                            const std::vector<std::uint32_t>& v) {
        const UINT bytes = UINT(v.size() * 4);
        d.createIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, ib);
        void* p = nullptr;
        ib->lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), bytes);
        ib->unlock();
    }
};

Mesh unitCube() {
    return boxMesh({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
}

// A square open surface in the plane x = 0, facing +x.
Mesh openSquare() {
    Mesh mesh;
    // Each vertex is position, normal, then texture coordinates. The two triangles share the
    // diagonal from vertex 0 to vertex 2.
    mesh.vertices = {{0, -0.5f, -0.5f, 1, 0, 0, 0, 0},
                     {0, 0.5f, -0.5f, 1, 0, 0, 0, 1},
                     {0, 0.5f, 0.5f, 1, 0, 0, 1, 1},
                     {0, -0.5f, 0.5f, 1, 0, 0, 1, 0}};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

class GlSectionTest : public GlDeviceTest {
public:
    void SetUp() override {
        GlDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        // From this eye, at z = 2.2, a plane keeping z <= 0 has the removed side facing the
        // camera.
        setUpFrame({1.6f, 1.3f, 2.2f});
    }

    // The device as the control leaves it before the engine draws.
    void setUpFrame(Vec3 eye) {
        setCamera(eye);
        Device& d = device();
        d.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        d.setRenderState(D3DRS_ZENABLE, TRUE);
        // Unlike the pass tests, the lights have no ambient term.
        Light light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = light.Specular = rgba(1, 1, 1);
        light.Direction = {-0.5f, -0.8f, -0.6f};
        d.setLight(0, light);
        light.Direction = {0.5f, 0.8f, 0.6f};
        d.setLight(1, light);
        d.lightEnable(0, TRUE);
        d.lightEnable(1, TRUE);
        d.setRenderState(D3DRS_AMBIENT, 0);
        // The viewport covers the full kSize square with depth 0 to 1.
        // CapQuadCoversExactlyAViewportAwayFromTheOrigin overrides it later.
        d.setViewport(Viewport{0, 0, kSize, kSize, 0, 1});
        d.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                0xFF000000 | kBackground, 1.0f, 0);
    }

    void attach(MeshScene& scene, double modelSize = 1.7) {
        renderer_.modelSize = modelSize;
        renderer_.attachDevice(&device(), &scene.resources);
        renderer_.deviceAttached();
    }

    // The plane through `point` keeping the side `normal` points to.
    void setPlane(Vec3 normal, Vec3 point) {
        // Any earlier plane is removed first. The six values passed to `change` are the normal,
        // then the point.
        renderer_.sectionPlanes.clear();
        renderer_.sectionPlanes.create("Plane1");
        renderer_.sectionPlanes.change("Plane1",
                                       {normal.x, normal.y, normal.z, point.x, point.y, point.z});
    }

    // Every feature of the scene is queued in the one style, and the frame is drawn between
    // beginScene and endScene.
    void render(std::uint32_t slot, MeshScene& scene) {
        renderer_.clearQueues();
        for (FakeDrawable& f : scene.features)
            renderer_.styleAt(slot).queue.push_back(&f);
        device().beginScene();
        renderer_.renderAll();
        device().endScene();
    }

    std::vector<D3DCOLOR> frame() {
        std::shared_ptr<Surface> back;
        device().getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
        std::vector<D3DCOLOR> rgb;
        // Pixels come back row by row, so (x, y) is at y * kSize + x. A failing read is reported
        // but still returns what was filled.
        EXPECT_EQ(device().readPixels(back.get(), Rect{0, 0, INT(kSize), INT(kSize)}, rgb), S_OK);
        return rgb;
    }

    int countRed() {
        int n = 0;
        for (D3DCOLOR c : frame())
            n += isCapRed(c) ? 1 : 0;
        return n;
    }

    // Where a world point lands, in fractional pixels.
    std::array<float, 2> projectExact(Vec3 p) {
        // Points are row vectors times view times projection, so x takes column 0 (m[0], m[4],
        // m[8], m[12]) and w takes column 3.
        const Matrix m = multiply(view_, projection_);
        const float x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
        const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
        const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
        // After the divide by w, NDC -1..1 maps to 0..kSize, with y flipped because rows grow
        // downward. NDC (0, 0) lands at (kSize/2, kSize/2), the corner of a pixel rather than its
        // centre.
        return {(x / w + 1) / 2 * float(kSize), (1 - y / w) / 2 * float(kSize)};
    }

    Renderer renderer_;
};

// Signed distance of a point from the boundary of a convex polygon
// (positive inside), whatever the polygon's winding.
float insideDistance(const std::vector<std::array<float, 2>>& polygon, float x, float y) {
    // The shoelace sum gives twice the signed area. Its sign flips the edge distances so that
    // inside is positive for either winding.
    float area = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        area += a[0] * b[1] - b[0] * a[1];
    }
    const float sign = area > 0 ? 1.0f : -1.0f;
    // Each edge line gives a signed distance through the cross product over the edge length. For a
    // convex polygon the smallest of these is the distance to the boundary. For the square (0,0),
    // (10,0), (10,10), (0,10), the point (5,5) gives 5 from the first edge and from every other
    // edge. With no vertices the result stays 1e9.
    float distance = 1e9f;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        const float ex = b[0] - a[0], ey = b[1] - a[1];
        const float d = sign * (ex * (y - a[1]) - ey * (x - a[0])) / std::hypot(ex, ey);
        distance = std::min(distance, d);
    }
    return distance;
}

TEST_F(GlSectionTest, CubeCutThroughItsMiddleShowsTheCapExactlyInsideTheCut) {
    MeshScene cube(device(), unitCube(), {}, {{0, 36}});
    attach(cube);
    // Keeps z <= 0; the eye at z = 2.2 looks into the cut.
    setPlane({0, 0, -1}, {0, 0, 0});
    render(0x180, cube);

    // The cap is the cube's cross-section at z = 0, projected to fractional pixels.
    std::vector<std::array<float, 2>> cut;
    for (Vec3 corner :
         {Vec3{-0.5f, -0.5f, 0}, Vec3{0.5f, -0.5f, 0}, Vec3{0.5f, 0.5f, 0}, Vec3{-0.5f, 0.5f, 0}}) {
        cut.push_back(projectExact(corner));
    }
    const std::vector<D3DCOLOR> rgb = frame();
    int inside = 0;
    for (UINT y = 0; y < kSize; ++y) {
        for (UINT x = 0; x < kSize; ++x) {
            // The 0.5 offsets measure from pixel centres.
            const float d = insideDistance(cut, float(x) + 0.5f, float(y) + 0.5f);
            const D3DCOLOR c = rgb[y * kSize + x];
            // Pixels within one pixel of the boundary are left unchecked, to allow for
            // rasterisation rounding.
            if (d > 1.0f) {
                ++inside;
                EXPECT_TRUE(isCapRed(c)) << "inside the cut at " << x << ", " << y;
            } else if (d < -1.0f) {
                EXPECT_FALSE(isCapRed(c)) << "outside the cut at " << x << ", " << y;
            }
        }
    }
    // This makes sure the cut covers enough pixels for the inside check to mean something.
    EXPECT_GT(inside, 200);
    // Where the removed front face was, the cut shows; the kept half is lit.
    const auto front = project({0, 0, 0.5f});
    EXPECT_TRUE(isCapRed(pixel(front[0], front[1])));
    const auto keptTop = project({0, 0.5f, -0.25f});
    const D3DCOLOR top = pixel(keptTop[0], keptTop[1]);
    EXPECT_FALSE(isCapRed(top));
    EXPECT_NE(top, kBackground);
    // Drawn three times, counted once.
    EXPECT_EQ(renderer_.triangleCount, 12);
    EXPECT_EQ(renderer_.batchCount, 1);
    // The style leaves clipping and the stencil test off.
    DWORD planes = 1, stencil = 1;
    device().getRenderState(D3DRS_CLIPPLANEENABLE, planes);
    device().getRenderState(D3DRS_STENCILENABLE, stencil);
    EXPECT_EQ(planes, 0u);
    EXPECT_EQ(stencil, FALSE);
}

struct NoCutCase {
    const char* name;
    Vec3 normal;
    Vec3 point;
    // cubeShows says whether any of the cube is expected to remain after sectioning.
    bool cubeShows;
};

class GlSectionNoCutTest : public GlSectionTest, public ::testing::WithParamInterface<NoCutCase> {};

TEST_P(GlSectionNoCutTest, DrawsNoCapPixel) {
    const NoCutCase& c = GetParam();
    MeshScene cube(device(), unitCube(), {}, {{0, 36}});
    attach(cube);
    // The plain style first draws a reference frame to compare the sectioned one with.
    render(0x100, cube);
    const std::vector<D3DCOLOR> plain = frame();

    // The frame is cleared back to the control's state before the sectioned draw.
    device().clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                   0xFF000000 | kBackground, 1.0f, 0);
    setPlane(c.normal, c.point);
    render(0x180, cube);
    EXPECT_EQ(countRed(), 0);
    const std::vector<D3DCOLOR> sectioned = frame();
    const auto centre = project({0, 0, 0.5f});
    if (c.cubeShows) {
        // Nothing is cut away: the image of the plain style.
        int differing = 0;
        // The frames must agree pixel for pixel within 1 per channel.
        for (std::size_t i = 0; i < plain.size(); ++i)
            differing += near(sectioned[i], plain[i], 1) ? 0 : 1;
        EXPECT_EQ(differing, 0);
        EXPECT_NE(pixel(centre[0], centre[1]), kBackground);
    } else {
        EXPECT_EQ(pixel(centre[0], centre[1]), kBackground);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planes, GlSectionNoCutTest,
    ::testing::Values(NoCutCase{"misses_keeping_all", {0, 0, -1}, {0, 0, 2}, true},
                      NoCutCase{"misses_removing_all", {0, 0, -1}, {0, 0, -2}, false},
                      NoCutCase{"zero_normal", {0, 0, 0}, {0, 0, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlSectionTest, NoPlaneAtAllDrawsNoCap) {
    MeshScene cube(device(), unitCube(), {}, {{0, 36}});
    attach(cube);
    // With no section plane created, the section style must draw no cap.
    render(0x180, cube);
    EXPECT_EQ(countRed(), 0);
}

TEST_F(GlSectionTest, CapQuadCoversExactlyAViewportAwayFromTheOrigin) {
    MeshScene cube(device(), unitCube(), {}, {{0, 36}});
    attach(cube);
    setPlane({0, 0, -1}, {0, 0, 0});
    // The viewport starts at (16, 8) with size 32x40. The checks below use the half-open ranges x
    // 16..47 and y 8..47.
    const Viewport offset{16, 8, 32, 40, 0, 1};
    device().setViewport(offset);
    // Every pixel of the viewport marked as cut.
    device().clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1);
    // The cap pass is used alone. It needs onDeviceAttached before begin, and begin must report
    // that it drew.
    Rendering::SectionViewThirdPrePass cap(renderer_);
    cap.onDeviceAttached();
    EXPECT_TRUE(cap.begin());
    const std::vector<D3DCOLOR> rgb = frame();
    for (UINT y = 0; y < kSize; ++y) {
        for (UINT x = 0; x < kSize; ++x) {
            const bool inViewport = x >= offset.X && x < offset.X + offset.Width && y >= offset.Y &&
                                    y < offset.Y + offset.Height;
            const D3DCOLOR c = rgb[y * kSize + x];
            if (inViewport) {
                EXPECT_TRUE(isCapRed(c)) << x << ", " << y;
            } else {
                EXPECT_EQ(c, kBackground) << x << ", " << y;
            }
        }
    }
}

// The band is a few pixels wide whatever the model's size: a model some
// hundred units across must not turn all it keeps into band.
class GlSectionBandTest : public GlSectionTest, public ::testing::WithParamInterface<double> {};

TEST_P(GlSectionBandTest, OpenSurfaceShowsARedBandAlongTheCut) {
    MeshScene surface(device(), openSquare(), {}, {{0, 6}});
    attach(surface, GetParam());
    setPlane({0, 0, -1}, {0, 0, 0});
    Viewport viewport{};
    device().getViewport(viewport);
    // The slab thickness is taken at the origin from the camera and viewport alone, so it stays
    // within the asserted range for every model size.
    const double t = Rendering::SectionPass::slabThickness(view_, projection_, viewport, {0, 0, 0});
    ASSERT_GT(t, 0.01);
    ASSERT_LT(t, 0.2);
    render(0x1180, surface);

    // Samples at z = -t/2 lie in the middle of the slab, on the kept side of the plane.
    const float half = float(t / 2);
    for (float y : {-0.3f, 0.0f, 0.3f}) {
        const auto band = project({0, y, -half});
        EXPECT_TRUE(isCapRed(pixel(band[0], band[1]))) << "band at y = " << y;
    }
    // Beyond the slab the kept surface is drawn as it is; the removed half is gone.
    const auto kept = project({0, 0, -0.3f});
    EXPECT_FALSE(isCapRed(pixel(kept[0], kept[1])));
    EXPECT_NE(pixel(kept[0], kept[1]), kBackground);
    const auto removed = project({0, 0, 0.3f});
    EXPECT_EQ(pixel(removed[0], removed[1]), kBackground);
    EXPECT_EQ(renderer_.triangleCount, 2) << "drawn twice, counted once";
    EXPECT_EQ(renderer_.batchCount, 1);
    DWORD planes = 1;
    device().getRenderState(D3DRS_CLIPPLANEENABLE, planes);
    EXPECT_EQ(planes, 0u);
}

INSTANTIATE_TEST_SUITE_P(ModelSizes, GlSectionBandTest, ::testing::Values(1.7, 8.0, 300.0));

TEST_F(GlSectionTest, EyeOnTheKeptSideDrawsNoCapAndStopsTheSlab) {
    // The eye at z = -2.2 is on the kept side of a plane keeping z <= 0, so no cut faces it.
    setUpFrame({1.6f, 1.3f, -2.2f});
    MeshScene cube(device(), unitCube(), {}, {{0, 36}});
    attach(cube, 8.0);
    setPlane({0, 0, -1}, {0, 0, 0});
    render(0x180, cube);
    EXPECT_EQ(countRed(), 0);
    const auto keptBack = project({0, 0, -0.5f});
    EXPECT_NE(pixel(keptBack[0], keptBack[1]), kBackground);

    // The slab pass's begin reports false while the eye is on the kept side, and true once the eye
    // moves back to the removed side.
    Rendering::SectionViewDSSecondPrePass slab(renderer_);
    EXPECT_FALSE(slab.begin());
    setUpFrame({1.6f, 1.3f, 2.2f});
    EXPECT_TRUE(slab.begin());
    // These states are set by hand before the next frame, because the pass is never ended here.
    device().setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device().setRenderState(D3DRS_STENCILENABLE, FALSE);
    device().setRenderState(D3DRS_COLORWRITEENABLE, 0xF);

    // Back on the kept side, the open surface must get no band and still be drawn.
    setUpFrame({1.6f, 1.3f, -2.2f});
    MeshScene surface(device(), openSquare(), {}, {{0, 6}});
    attach(surface, 8.0);
    render(0x1180, surface);
    EXPECT_EQ(countRed(), 0);
    const auto keptSurface = project({0, 0, -0.3f});
    EXPECT_NE(pixel(keptSurface[0], keptSurface[1]), kBackground);
}

TEST_F(GlSectionTest, HiddenLinesShowIdentifierColoursAndBlackEdgesOnBlack) {
    // Two features: the +x, -x and +y faces, then -y, +z and -z.
    MeshScene cube(device(), unitCube(), boxEdgeIndices(), {{0, 18}, {18, 18}});
    attach(cube);
    // Slot 0x40 draws hidden lines. Of the 36 indices, the first feature has 18 and the second the
    // rest.
    render(0x40, cube);

    // No background left: the frame is cleared to black.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}})
        EXPECT_EQ(pixel(x, y), 0x000000u);
    // Identifier n has red n: 1 for the first feature, 2 for the second.
    const auto right = project({0.5f, 0.1f, 0.1f});
    const auto top = project({0.1f, 0.5f, 0.1f});
    const auto front = project({0.1f, 0.1f, 0.5f});
    EXPECT_EQ(pixel(right[0], right[1]), 0x010000u);
    EXPECT_EQ(pixel(top[0], top[1]), 0x010000u);
    EXPECT_EQ(pixel(front[0], front[1]), 0x020000u);
    // The edge between the top and the front face is black.
    for (float x : {-0.3f, 0.0f, 0.3f}) {
        const auto p = project({x, 0.5f, 0.5f});
        bool black = false;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx)
                black |= pixel(p[0] + dx, p[1] + dy) == 0x000000u;
        }
        EXPECT_TRUE(black) << "edge at x = " << x;
    }
    // Hidden-line drawing is expected to leave triangleCount at 0.
    EXPECT_EQ(renderer_.triangleCount, 0) << "hidden-line drawing counts no triangles";
}

class GlSectionWidgetTest : public GlSectionTest {
public:
    void SetUp() override {
        GlSectionTest::SetUp();
        if (HasFatalFailure())
            return;
        // The widget around a (0, 0, 0)-(10, 10, 10) model, seen from below,
        // the right and the front.
        view_ = lookAt({20, -25, 30}, {5, 5, 5}, {0, 1, 0});
        projection_ = frustum(-0.3f, 0.3f, -0.3f, 0.3f, 1.0f, 100.0f);
        device().setTransform(D3DTS_VIEW, view_);
        device().setTransform(D3DTS_PROJECTION, projection_);
        widget_.build({0, 0, 0, 10, 10, 10});
        widget_.onDeviceAttached(device());
        widget_.enabled = true;
    }

    // Face under a pixel in identifier mode.
    int faceAt(Vec3 p) {
        const auto at = project(p);
        return SectionPlaneWidget::faceOfPixel(pixel(at[0], at[1]));
    }

    SectionPlaneWidget widget_;
    // These are sample points on the widget's bottom, front and right faces, just outside the
    // model's box.
    const Vec3 bottomCentre_{5.05f, -1.0f, 5.05f};
    const Vec3 frontCentre_{5.05f, 5.05f, 11.1f};
    const Vec3 rightCentre_{11.1f, 5.05f, 5.05f};
};

TEST_F(GlSectionWidgetTest, IdentifierModePicksEveryFaceUntilOneIsChosen) {
    // With no face chosen, every face draws its own identifier, and the background reads 0.
    widget_.drawIdentifiers(device());
    EXPECT_EQ(faceAt(bottomCentre_), 3);
    EXPECT_EQ(faceAt(frontCentre_), 2);
    EXPECT_EQ(faceAt(rightCentre_), 6);
    EXPECT_EQ(pixel(0, 0), 0x000000u);

    // Once face 3 is chosen, only it is drawn, with red 30, and the other faces read 0.
    widget_.faceChosen = true;
    widget_.chosenFace = 3;
    widget_.drawIdentifiers(device());
    const auto bottom = project(bottomCentre_);
    EXPECT_EQ(pixel(bottom[0], bottom[1]), 0x1E0000u) << "red 30";
    EXPECT_EQ(faceAt(frontCentre_), 0);
    EXPECT_EQ(faceAt(rightCentre_), 0);

    // Face 7 is an out-of-range choice and draws nothing.
    widget_.chosenFace = 7;
    widget_.drawIdentifiers(device());
    EXPECT_EQ(faceAt(bottomCentre_), 0) << "a chosen number out of range draws nothing";
}

TEST_F(GlSectionWidgetTest, VisibleModeDrawsOnlyTheChosenFaceWithItsCentreLines) {
    widget_.faceChosen = true;
    widget_.chosenFace = 3;
    // The callback counts its calls and keeps the last plane it was handed.
    int applied = 0;
    SectionPlaneWidget::Plane plane{};
    auto apply = [&](const SectionPlaneWidget::Plane& p) {
        ++applied;
        plane = p;
    };
    // The third argument is false, meaning not dragged, so no plane may be applied.
    widget_.drawVisible(device(), 3, false, apply);
    EXPECT_EQ(applied, 0) << "not dragged";

    // The centre lines cross in the middle of the face, drawn in red.
    const auto centre = project(bottomCentre_);
    // The pixel is compared with pure red within 2 per channel.
    EXPECT_TRUE(near(pixel(centre[0], centre[1]), 0xFF0000, 2));
    // A translucent face elsewhere, nothing over the other faces.
    const auto quarter = project({2.5f, -1.0f, 2.5f});
    const D3DCOLOR face = pixel(quarter[0], quarter[1]);
    EXPECT_NE(face, kBackground);
    EXPECT_FALSE(isCapRed(face));
    const auto front = project(frontCentre_);
    EXPECT_EQ(pixel(front[0], front[1]), kBackground);

    // Dragging face 3 with a translation of (0, 2, 0) must apply the exact plane shown, once.
    widget_.translation = {0, 2, 0};
    widget_.drawVisible(device(), 3, true, apply);
    ASSERT_EQ(applied, 1) << "dragged: the plane goes to the document";
    EXPECT_EQ(plane, (SectionPlaneWidget::Plane{0, 1, 0, -1, 1, -1}));
    // Face 0 means no face is under the mouse, so nothing is applied even while dragging.
    widget_.drawVisible(device(), 0, true, apply);
    EXPECT_EQ(applied, 1) << "no face under the mouse";

    // After drawing, culling and depth writes must be back at the values setUpFrame and the device
    // defaults leave.
    DWORD cull = 0, zwrite = 0;
    device().getRenderState(D3DRS_CULLMODE, cull);
    device().getRenderState(D3DRS_ZWRITEENABLE, zwrite);
    EXPECT_EQ(cull, D3DCULL_CW);
    EXPECT_EQ(zwrite, TRUE);
}

TEST_F(GlSectionWidgetTest, ADisabledWidgetDrawsNothing) {
    // A disabled widget draws nothing in either mode. No red appears and the centre keeps the
    // background.
    widget_.enabled = false;
    widget_.drawVisible(device(), 0, false);
    widget_.drawIdentifiers(device());
    EXPECT_EQ(countRed(), 0);
    EXPECT_EQ(pixel(32, 32), kBackground);
}

}  // namespace
}  // namespace korvala::test::gl
