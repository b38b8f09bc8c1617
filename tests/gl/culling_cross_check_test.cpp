// The culling pipeline against real pixels: every box that shows at least
// one pixel in a colour-identifier render on the OpenGL device must be among
// the instances the pickup submitted, along a scripted camera path.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/console.h"
#include "engine/culling/render_pickup.h"
#include "engine/scene.h"
#include "gl_fixture.h"
#include "platform/gfx/recording_device.h"
#include "rendering/renderer.h"

namespace korvala::test::gl {
namespace {

using vrxkernel::ElementInstance;

// Width and height in pixels of the headless context; visibleIndices also uses it to scale
// normalised device coordinates to pixel positions.
constexpr UINT kRender = 256;

// An outward box part of 8 vertices and 12 triangles.
struct BoxPart {
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    explicit BoxPart(float half[3]) {
        // Bits 0, 1 and 2 of the corner number pick the sign of x, y and z. For example, c = 5
        // (binary 101) gives (+half[0], -half[1], +half[2]). Every vertex gets the same normal (0,
        // 0, 1), whichever face it lies on.
        for (int c = 0; c < 8; ++c) {
            positions.insert(positions.end(),
                             {(c & 1) ? half[0] : -half[0], (c & 2) ? half[1] : -half[1],
                              (c & 4) ? half[2] : -half[2]});
            normals.insert(normals.end(), {0, 0, 1});
        }
        // Each row lists the four corners of one face. The loop below splits each face into
        // triangles (q0, q1, q2) and (q0, q2, q3), so 6 faces give the 36 indices that
        // addPartTessellation is told about.
        const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (auto& q : quads)
            indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
};

class CullingCrossCheck : public ::testing::Test {
protected:
    // The software rasteriser is chosen before the context is created. The ASSERTs end the test
    // early if the context or the device cannot be made.
    void SetUp() override {
        useSoftwareRasteriser();
        std::string error;
        context_ = EglHeadlessContext::create(kRender, kRender, &error);
        ASSERT_NE(context_, nullptr) << error;
        PresentParameters parameters{};
        parameters.Windowed = TRUE;
        ASSERT_EQ(GlDevice::create(*context_, parameters, device_), S_OK);
        vrxkernel::setCurrentViewportSlot(0);
    }
    // Releases the device while context_, which it was created on, still exists.
    void TearDown() override { device_.reset(); }

    // Draws every instance's world box, pre-transformed, in the colour of its
    // index + 1, and answers the indices that cover at least one pixel.
    std::set<std::size_t> visibleIndices(const std::vector<ElementInstance*>& all,
                                         const double modelView[16], const double projection[16]) {
        // Clears to opaque black, whose low 24 bits are 0, so a non-zero pixel can only come from
        // a box. Depth clears to 1.0 so each pixel keeps the nearest box's colour.
        device_->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->beginScene();
        // With culling off, every face draws whatever its winding. With lighting off, a pixel
        // keeps the vertex colour unchanged, so the identifier survives.
        device_->setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->setRenderState(D3DRS_ZENABLE, TRUE);
        device_->setRenderState(D3DRS_LIGHTING, FALSE);
        device_->setFVF(kScreenFvf);
        // Box::corner order: the four corners at max z, then the same at min z.
        const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
        for (std::size_t n = 0; n < all.size(); ++n) {
            ScreenVertex v[8];
            for (int c = 0; c < 8; ++c) {
                const auto p = all[n]->worldBox.corner(c);
                double eye[4], clip[4];
                // Treats the corner as (x, y, z, 1) against a column-major matrix with the
                // translation in elements 12 to 14, the same layout the test builds its matrices
                // in.
                for (int k = 0; k < 4; ++k)
                    eye[k] = p[0] * modelView[k] + p[1] * modelView[4 + k] +
                             p[2] * modelView[8 + k] + modelView[12 + k];
                for (int k = 0; k < 4; ++k)
                    clip[k] = eye[0] * projection[k] + eye[1] * projection[4 + k] +
                              eye[2] * projection[8 + k] + eye[3] * projection[12 + k];
                // Divides by w, then maps NDC x in -1..1 to 0..kRender and flips y so that row 0
                // is the top; NDC x = 0 lands on pixel 128. Depth goes to 0..1 and rhw is 1/w. The
                // colour's low 24 bits hold n + 1: the wall, at index 0, gets 1, and 0 stays free
                // for the background.
                const double w = clip[3];
                v[c] = {float((clip[0] / w + 1) / 2 * kRender),
                        float((1 - clip[1] / w) / 2 * kRender), float((clip[2] / w + 1) / 2),
                        float(1 / w), D3DCOLOR(0xFF000000u | (n + 1))};
            }
            // 6 faces times 2 triangles times 3 vertices gives 36 vertices, drawn as 12 triangles.
            ScreenVertex triangles[36];
            int t = 0;
            for (const auto& f : faces)
                for (int k : {0, 1, 2, 0, 2, 3})
                    triangles[t++] = v[f[k]];
            device_->drawPrimitiveUP(D3DPT_TRIANGLELIST, 12, triangles, sizeof(ScreenVertex));
        }
        device_->endScene();
        std::shared_ptr<Surface> back;
        device_->getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back);
        std::vector<D3DCOLOR> pixels;
        EXPECT_EQ(device_->readPixels(back.get(), Rect{0, 0, INT(kRender), INT(kRender)}, pixels),
                  S_OK);
        // Subtracting 1 from a pixel's low 24 bits recovers the instance index; alpha is ignored.
        std::set<std::size_t> out;
        for (D3DCOLOR c : pixels)
            if ((c & 0xFFFFFFu) != 0)
                out.insert((c & 0xFFFFFFu) - 1);
        return out;
    }

    std::unique_ptr<EglHeadlessContext> context_;
    std::unique_ptr<GlDevice> device_;
};

TEST_F(CullingCrossCheck, NoBoxThatShowsAPixelIsCulled) {
    // Keeps the current values of both console variables so they can be put back at the end, then
    // sets both to 1 for this run.
    const int occ = vrxkernel::occVariable().value(), optim = vrxkernel::optimVariable().value();
    vrxkernel::occVariable().setValue(1);
    vrxkernel::optimVariable().setValue(1);

    // The scene records its drawing on a RecordingDevice. Pixel visibility is measured separately
    // on the GL device.
    RecordingDevice recording;
    vrxkernel::Scene scene(&recording);
    // The wall spans 20 by 20 by 1 units around the origin; each box is a unit cube.
    float wallHalf[3] = {10, 10, 0.5f}, boxHalf[3] = {0.5f, 0.5f, 0.5f};
    BoxPart wallMesh(wallHalf), boxMesh(boxHalf);
    auto& wallPart =
        scene.addPartTessellation("wall", wallMesh.positions.data(), wallMesh.normals.data(),
                                  nullptr, wallMesh.indices.data(), 8, 36, nullptr, 0);
    auto& boxPart =
        scene.addPartTessellation("box", boxMesh.positions.data(), boxMesh.normals.data(), nullptr,
                                  boxMesh.indices.data(), 8, 36, nullptr, 0);
    std::vector<ElementInstance*> all;
    // Each placement uses an identity rotation with the translation in m[12..14]. Pushing onto all
    // keeps an instance's index equal to its colour identifier minus 1, so the wall, placed first,
    // has index 0.
    auto place = [&](vrxkernel::Element& e, const std::string& id, double x, double y, double z) {
        const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        all.push_back(scene.addInstance(e, id, m));
    };
    place(wallPart, "wall", 0, 0, 0);
    // A 9 x 9 grid behind the wall, reaching past its edges so that boxes
    // peek out as the camera moves.
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            place(boxPart, "g" + std::to_string(i * 9 + j), (i - 4) * 3.0, (j - 4) * 3.0, -15);
    // Commits once, after every instance has been added and before the first pickup.
    scene.commit();

    Rendering::Renderer renderer;
    vrxkernel::RenderPickup pickup(scene, renderer);
    vrxkernel::PickupSettings settings;
    // The projection below matches these frustum bounds: with near 1 and far 1000, -(f+n)/(f-n) =
    // -1001/999 and -2fn/(f-n) = -2000/999.
    settings.frustumParameters = {-1, 1, -1, 1, 1, 1000};
    const double projection[16] = {
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1001.0 / 999, -1, 0, 0, -2000.0 / 999, 0};
    const int viewport[4] = {0, 0, int(kRender), int(kRender)};

    int hiddenSomewhere = 0;
    // x runs from -12 to 11, y cycles through -3..3 and z through 22, 26, 30, 34, 38. For example,
    // step 8 gives (-4, -2, 34). The view matrix translates by the negated position, so the camera
    // looks down -z at the wall (z = 0) and the grid (z = -15).
    for (int step = 0; step < 24; ++step) {
        const double x = -12 + step, y = (step % 7) - 3.0, z = 22 + (step % 5) * 4;
        const double modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1};
        // The pickup fills the renderer's style queues. A queued drawable is either a Feature,
        // counted through its owning instance, or an instance itself. The default style's queue is
        // included as well.
        pickup.pickup(0, modelView, projection, viewport, settings, 1);
        std::set<const ElementInstance*> submitted;
        std::vector<Rendering::Style*> styles = renderer.styles();
        styles.push_back(&renderer.defaultStyle());
        for (Rendering::Style* s : styles)
            for (Rendering::Drawable* d : s->queue) {
                if (auto* f = dynamic_cast<vrxkernel::Feature*>(d))
                    submitted.insert(f->instance);
                else if (auto* i = dynamic_cast<ElementInstance*>(d))
                    submitted.insert(i);
            }
        const auto visible = visibleIndices(all, modelView, projection);
        // Visible index 0 is the wall. Without it, the camera path would not be showing the scene
        // at all.
        ASSERT_TRUE(visible.count(0)) << "the wall shows";
        for (std::size_t n : visible)
            EXPECT_TRUE(submitted.count(all[n]))
                << all[n]->id << " shows but was culled at step " << step << ": visible "
                << int(all[n]->visibleThisFrame()) << ", occluded " << int(all[n]->occluded())
                << ", class " << all[n]->contributionClass() << ", node flag "
                << int(*all[n]->node->flag);
        // submitted is a set, so an instance queued several times counts once. The final check
        // needs at least one instance culled somewhere on the path, so that the test is not
        // passing trivially.
        hiddenSomewhere += int(all.size() - submitted.size());
    }
    EXPECT_GT(hiddenSomewhere, 0) << "the path has hidden boxes to cull";
    vrxkernel::occVariable().setValue(occ);
    vrxkernel::optimVariable().setValue(optim);
}

}  // namespace
}  // namespace korvala::test::gl
