/*
 * Tests the culling path of the render pickup: the gluProject and gluUnProject helpers, the
 * contribution-class and resolution-level tables, and a fixture scene whose pickup results are
 * read back from the renderer's style queues. The CullingScene fixture turns the optim, occ and
 * lod switches on and leaves only viewport slot 0 in use; its ConsoleGuard puts the switches and
 * slot back afterwards. Each scene is built with part and place, committed, then picked up from an
 * eye looking down -z. Tests then check which instances were submitted, marked occluded or walked,
 * and which class each got. OcclusionCommand drives the occlusion command directly with its own
 * buffer, and the DrawModelState tests check which of pickup and render each draw state runs and
 * which state follows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/console.h"
#include "engine/culling/commands.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/culling/render_pickup.h"
#include "engine/scene.h"
#include "culling_support.h"
#include "platform/gfx/recording_device.h"
#include "platform/math/glu.h"
#include "rendering/renderer.h"

namespace {

using namespace vrxkernel;
using korvala::platform::gfx::RecordingDevice;
using korvala::test::BoxMesh;
using korvala::test::ConsoleGuard;

// glFrustum in row-vector storage (the same memory as OpenGL's).
std::array<double, 16> frustumMatrix(double l, double r, double b, double t, double n, double f) {
    // Only the nonzero entries are set, in OpenGL's column-major layout; m[11] = -1 makes clip w
    // equal to minus the eye-space z.
    std::array<double, 16> m{};
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
    return m;
}

// A camera at eye looking down -z: the model-view moves the world by -eye.
std::array<double, 16> lookDownZ(double x, double y, double z) {
    // The translation sits in entries 12 to 14, where OpenGL's column-major layout keeps it.
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1};
}

TEST(Glu, ProjectsAndUnprojectsLikeOpenGl) {
    // With l = -1, r = 1 and n = 1 the view is 90 degrees wide: at distance d it spans -d to d in
    // x and y.
    const auto projection = frustumMatrix(-1, 1, -1, 1, 1, 100);
    const auto modelView = lookDownZ(0, 0, 10);
    const int viewport[4] = {10, 20, 200, 100};
    struct Case {
        double x, y, z, winX, winY;
    } cases[] = {
        {0, 0, 0, 110, 70},   // straight ahead: the viewport centre
        {10, 0, 0, 210, 70},  // on the right plane at distance 10
        {0, -5, 0, 110, 45},  // halfway down
        {-5, 5, 5, 10, 120},  // nearer: corner of the view at distance 5
    };
    // Worked case: (10, 0, 0) is 10 from the eye, so clip x = 10 and w = 10, normalised x = 1, and
    // window x = 10 + (1 + 1) / 2 · 200 = 210; y = 0 gives 20 + 100 / 2 = 70.
    for (const Case& c : cases) {
        double wx, wy, wz, ox, oy, oz;
        ASSERT_TRUE(korvala::platform::math::gluProject(
            c.x, c.y, c.z, modelView.data(), projection.data(), viewport, &wx, &wy, &wz));
        EXPECT_NEAR(wx, c.winX, 1e-9);
        EXPECT_NEAR(wy, c.winY, 1e-9);
        // The depth lies strictly between the near and far planes.
        EXPECT_GT(wz, 0.0);
        EXPECT_LT(wz, 1.0);
        // Unprojecting the window point must return the original point.
        ASSERT_TRUE(korvala::platform::math::gluUnProject(
            wx, wy, wz, modelView.data(), projection.data(), viewport, &ox, &oy, &oz));
        EXPECT_NEAR(ox, c.x, 1e-6);
        EXPECT_NEAR(oy, c.y, 1e-6);
        EXPECT_NEAR(oz, c.z, 1e-6);
    }
    double wx, wy, wz;
    // At z = 10 the point is in the eye's plane, so w = 0 and it cannot be divided out.
    EXPECT_FALSE(korvala::platform::math::gluProject(0, 0, 10, modelView.data(), projection.data(),
                                                     viewport, &wx, &wy, &wz))
        << "a point in the eye's plane has no window position";
    // An all-zero model-view has no inverse, so unprojection fails.
    const double singular[16] = {};
    EXPECT_FALSE(korvala::platform::math::gluUnProject(0, 0, 0, singular, projection.data(),
                                                       viewport, &wx, &wy, &wz));
}

TEST(Contribution, ClassTable) {
    // With t = 10 the rows put k below 10 in class 1, 10 up to just under 40 in class 2 and 40
    // upward in class 3. A double-sided part at 39.9 already falls to class 1, and k = 0 gives
    // class 3.
    struct Case {
        double k, t;
        bool doubleSided;
        int expected;
    } cases[] = {
        {0, 10, false, 3},  // degenerate projection: drawn, does not end the walk
        {9.9, 10, false, 1},  {10, 10, false, 2},
        {39.9, 10, false, 2}, {39.9, 10, true, 1},  // small double-sided parts are dropped sooner
        {40, 10, false, 3},   {40, 10, true, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ccullserver::contributionClassOf(c.k, c.t, c.doubleSided), c.expected)
            << "k " << c.k << " t " << c.t << " double-sided " << c.doubleSided;
}

class CullingScene : public ::testing::Test {
protected:
    CullingScene() {
        setCurrentViewportSlot(0);
        // Only slot 0, the current one, is marked in use.
        for (int s = 0; s < kViewportSlots; ++s)
            setViewportSlotInUse(s, s == 0);
        optimVariable().setValue(1);
        occVariable().setValue(1);
        lodVariable().setValue(1);
        // The same frustum as the projection member below.
        settings.frustumParameters = {-1, 1, -1, 1, 1, 1000};
        settings.threshold = 1;
        settings.occlusion = 1;
    }

    Element& part(const std::string& id, Vec3 mn, Vec3 mx) {
        BoxMesh m(mn, mx);
        // 8 vertices and 36 indices: the box's 12 triangles.
        return scene.addPartTessellation(id, m.positions.data(), m.normals.data(), nullptr,
                                         m.indices.data(), 8, 36, nullptr, 0);
    }
    ElementInstance* place(Element& e, const std::string& id, double x, double y, double z) {
        // A translation-only instance matrix that places the part at (x, y, z).
        const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        return scene.addInstance(e, id, m);
    }

    // A 20 x 20 wall at z 0..1, a 5 x 5 grid of unit boxes behind it at
    // z = -20, and one box off to the side that the wall does not cover.
    void wallAndGrid() {
        Element& wallPart = part("wall", {-10, -10, 0}, {10, 10, 1});
        Element& boxPart = part("box", {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
        wall = place(wallPart, "wall", 0, 0, 0);
        // Grid centres run from -6 to 6 in x and y, inside the wall's -10 to 10, so from an eye at
        // (0, 0, 30) every box is behind the wall.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                grid.push_back(place(boxPart, "g" + std::to_string(i * 5 + j), (i - 2) * 3.0,
                                     (j - 2) * 3.0, -20));
        // From z = 30 the wall's edge at x = 10, 29 away, shadows out to about x = 17 at distance
        // 50. The side box at x = 30 lies past that, yet inside the view, which reaches x = 50
        // there.
        side = place(boxPart, "side", 30, 0, -20);
        scene.commit();
    }

    // The display mode and draw state are passed through to the pickup unchanged.
    void pickupFrom(double x, double y, double z, int displayMode = 0, int drawState = 1) {
        const auto modelView = lookDownZ(x, y, z);
        pickup.pickup(displayMode, modelView.data(), projection.data(), viewport, settings,
                      drawState);
    }

    // The instances whose drawables sit in the renderer's queues.
    std::set<const ElementInstance*> submitted() const {
        std::set<const ElementInstance*> out;
        std::vector<Rendering::Style*> styles = renderer.styles();
        // The default style's queue is read as well.
        styles.push_back(&renderer.defaultStyle());
        for (Rendering::Style* s : styles)
            for (Rendering::Drawable* d : s->queue) {
                // A queued Feature stands for its instance; a whole instance may also be queued
                // directly.
                if (auto* f = dynamic_cast<Feature*>(d))
                    out.insert(f->instance);
                else if (auto* i = dynamic_cast<ElementInstance*>(d))
                    out.insert(i);
            }
        return out;
    }

    // Members are built in order: the guard comes first, so it is destroyed last, after the scene
    // and pickup. The device precedes the scene, and the scene and renderer precede the pickup
    // that takes them.
    ConsoleGuard console;
    RecordingDevice device;
    Scene scene{&device};
    Rendering::Renderer renderer;
    RenderPickup pickup{scene, renderer};
    PickupSettings settings;
    std::array<double, 16> projection = frustumMatrix(-1, 1, -1, 1, 1, 1000);
    int viewport[4] = {0, 0, 512, 512};
    ElementInstance* wall = nullptr;
    ElementInstance* side = nullptr;
    std::vector<ElementInstance*> grid;
};

TEST_F(CullingScene, WallHidesTheGridUnlessTheConsoleTurnsOcclusionOff) {
    wallAndGrid();
    ASSERT_FALSE(wall->element->tessellation().coarseMesh.empty());
    // Mark-only (property 2) still submits the grid but marks it occluded; display mode 3 leaves
    // occlusion out entirely.
    struct Case {
        const char* name;
        int occConsole, occlusionProperty, displayMode;
        bool gridSubmitted, gridOccluded;
    } cases[] = {
        {"occlusion on", 1, 1, 0, false, true},   {"console occ 0", 0, 1, 0, true, false},
        {"property 0", 1, 0, 0, true, false},     {"mark only", 1, 2, 0, true, true},
        {"display mode 3", 1, 1, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (ElementInstance* g : grid)
            scene.cull.bits[g->position()] &= ~CullingRecords::kOccluded;
        occVariable().setValue(c.occConsole);
        settings.occlusion = c.occlusionProperty;
        pickupFrom(0, 0, 30, c.displayMode);
        const auto s = submitted();
        EXPECT_TRUE(s.count(wall));
        EXPECT_TRUE(s.count(side));
        EXPECT_EQ(wall->occluded(), 0) << "the first instance meets an empty buffer";
        for (ElementInstance* g : grid) {
            EXPECT_EQ(s.count(g) == 1, c.gridSubmitted) << g->id;
            EXPECT_EQ(g->occluded() == 1, c.gridOccluded) << g->id;
        }
        if (c.displayMode == 3) {
            const auto* depth = occserver::HZBuffer::instance().depth();
            // The shared buffer here is 256 by 256.
            EXPECT_TRUE(std::all_of(depth, depth + 256 * 256, [](int d) {
                return d == occserver::kEmptyDepth;
            })) << "the buffer is cleared even when occlusion is left out";
        }
    }
}

TEST_F(CullingScene, TransparentWallIsTestedButHidesNothing) {
    wallAndGrid();
    // Marked transparent, the wall still goes through the pickup, but the grid behind it must stay
    // visible.
    wall->transparent = 1;
    pickupFrom(0, 0, 30);
    const auto s = submitted();
    for (ElementInstance* g : grid)
        EXPECT_TRUE(s.count(g)) << g->id;
    // No triangle reached the buffer, so the wall did not act as an occluder.
    EXPECT_EQ(occserver::HZBuffer::instance().trianglesRasterised, 0);
}

TEST_F(CullingScene, BackFacingPlaneOccludesOnlyWhenDoubleSided) {
    // A square wound to face away from the camera (normal -z).
    const float positions[] = {-10, -10, 0, -10, 10, 0, 10, 10, 0, 10, -10, 0};
    const float normals[] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const std::uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    Element& plane =
        scene.addPartTessellation("plane", positions, normals, nullptr, indices, 4, 6, nullptr, 0);
    Element& boxPart = part("box", {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
    ElementInstance* front = place(plane, "plane", 0, 0, 0);
    ElementInstance* behind = place(boxPart, "behind", 0, 0, -20);
    scene.commit();
    // The same scene is picked up twice, with only the material changed in between.
    for (bool doubleSided : {false, true}) {
        MaterialRecord record;
        record.doubleSided = doubleSided ? 1 : 0;
        scene.setMaterial(*front, record, true);
        pickupFrom(0, 0, 30);
        EXPECT_EQ(behind->occluded(), doubleSided ? 1 : 0) << "double-sided " << doubleSided;
        EXPECT_EQ(submitted().count(behind), doubleSided ? 0u : 1u);
    }
}

TEST_F(CullingScene, AllOffQueuesEverythingWalkedAtFullDetail) {
    wallAndGrid();
    // A box 0.02 wide, small enough to fall in class 1 at distance 50.
    Element& tinyPart = part("tiny", {-0.01, -0.01, -0.01}, {0.01, 0.01, 0.01});
    ElementInstance* tiny1 = place(tinyPart, "t1", -30, 0, -20);
    ElementInstance* tiny2 = place(tinyPart, "t2", -30, 5, -20);
    scene.commit();
    // Hidden in the current slot only; it stays in the order.
    scene.show(*grid[0], false);

    pickupFrom(0, 0, 30);
    // A full walk counts orderCount - 1, as the all-off cases below show. One short means the walk
    // ended at the first tiny box reached and never reached the other.
    EXPECT_EQ(pickup.walked, scene.orderCount - 2) << "the walk stops after the first tiny box";
    EXPECT_EQ((tiny1->contributionClass() == 1) + (tiny2->contributionClass() == 1), 1);
    EXPECT_FALSE(submitted().count(grid[0])) << "hidden in this slot";

    struct Case {
        const char* name;
        int optim, property14;
    } cases[] = {{"console optim 0", 0, 0}, {"property 14", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Either the console optim 0 or property 14 alone turns all optimisations off.
        optimVariable().setValue(c.optim);
        settings.optimisationsOff = c.property14;
        pickupFrom(0, 0, 30);
        EXPECT_TRUE(pickup.switches.allOff);
        EXPECT_EQ(pickup.walked, scene.orderCount - 1) << "never stops early";
        const auto s = submitted();
        for (ElementInstance* i : scene.order()) {
            EXPECT_TRUE(s.count(i)) << i->id << " is queued, hidden or not";
            EXPECT_EQ(i->contributionClass(), 3) << i->id;
            EXPECT_EQ(i->occluded(), 0) << i->id;
            // Only instances shown in slot 0 are checked for level 1.
            if (i->shownInSlot[0]) {
                EXPECT_EQ(i->resolutionLevel(), 1) << i->id;
            }
        }
    }
}

TEST_F(CullingScene, FirstInstanceIsProcessedEvenWhenTooSmall) {
    Element& tinyPart = part("tiny", {-0.01, -0.01, -0.01}, {0.01, 0.01, 0.01});
    for (int i = 0; i < 4; ++i)
        place(tinyPart, "t" + std::to_string(i), i * 2.0, 0, -20);
    scene.commit();
    pickupFrom(0, 0, 30);
    // The first in the order is class 1, which would end the walk, yet it is still walked and
    // submitted.
    ASSERT_EQ(scene.order()[0]->contributionClass(), 1);
    EXPECT_EQ(pickup.walked, 1);
    EXPECT_EQ(submitted().size(), 1u);
}

TEST_F(CullingScene, InsideTheModelTheFirstThousandAreNeverDropped) {
    // Tiny boxes all around the eye: outside the model the walk would stop
    // at once.
    Element& tinyPart = part("tiny", {-0.01, -0.01, -0.01}, {0.01, 0.01, 0.01});
    // The boxes form a 6 by 5 pattern, x from -25 to 25 and y from -20 to 20, with z stepping by 3
    // from -45 to 42, so they surround the eye at (1, 1, 1).
    for (int i = 0; i < 30; ++i)
        place(tinyPart, "t" + std::to_string(i), (i % 6) * 10.0 - 25, (i / 6) * 10.0 - 20,
              -45 + 3.0 * i);
    scene.commit();
    // Two frames, the second starting from whatever order the first left.
    for (int frame = 0; frame < 2; ++frame) {
        pickupFrom(1, 1, 1);
        ASSERT_NE(pickup.eyeCell, nullptr);
        EXPECT_EQ(pickup.walked, scene.orderCount - 1) << "frame " << frame;
        for (ElementInstance* i : scene.order())
            EXPECT_EQ(i->contributionClass(), 3) << i->id;
    }
}

TEST_F(CullingScene, ReSortsOnlyWhenTheEyeChangesCell) {
    wallAndGrid();
    // The order right after commit, before any pickup sorts it.
    const std::vector<ElementInstance*> radiusOrder(scene.order().begin(), scene.order().end());
    const float a[3] = {0, 0, -10};
    const float nearA[3] = {0.01f, 0, -10};
    Tree::Node* cellA = scene.tree.eyeCell(a);
    ASSERT_NE(cellA, nullptr);
    ASSERT_EQ(scene.tree.eyeCell(nearA), cellA);
    // A point in another cell, found along the axis.
    float b[3] = {0, 0, -10};
    // Step along x by 0.25 until the eye lands in another cell.
    while (scene.tree.eyeCell(b) == cellA)
        b[0] += 0.25f;
    ASSERT_NE(scene.tree.eyeCell(b), nullptr);

    auto sortedByContribution = [&] {
        auto o = scene.order();
        // Sorted means descending contribution.
        return std::is_sorted(o.begin(), o.end(), [](auto* x, auto* y) {
            return x->contribution() > y->contribution();
        });
    };
    auto scramble = [&] {
        // Index 0 stays in place and positions 1 to n-1 are reversed. orderPermuted gets, for each
        // position p, the position n - p; with n = 5, positions 1 and 4 swap. A reversal is its
        // own inverse, so the map reads the same in either direction.
        std::reverse(scene.renderOrder.begin() + 1, scene.renderOrder.end());
        std::vector<std::uint32_t> reversed(scene.renderOrder.size());
        for (std::size_t p = 1; p < reversed.size(); ++p)
            reversed[p] = static_cast<std::uint32_t>(reversed.size() - p);
        scene.orderPermuted(reversed);
    };

    pickupFrom(a[0], a[1], a[2]);
    EXPECT_EQ(pickup.eyeCell, cellA);
    EXPECT_TRUE(sortedByContribution());
    scramble();
    ASSERT_FALSE(sortedByContribution());
    pickupFrom(nearA[0], nearA[1], nearA[2]);
    EXPECT_FALSE(sortedByContribution()) << "same cell: no re-sort";
    pickupFrom(b[0], b[1], b[2]);
    EXPECT_NE(pickup.eyeCell, cellA);
    EXPECT_TRUE(sortedByContribution()) << "neighbour cell: re-sorted";

    // Far beyond the model the eye has no cell.
    pickupFrom(0, 0, 500);
    EXPECT_EQ(pickup.eyeCell, nullptr) << "outside the model";
    EXPECT_TRUE(std::equal(radiusOrder.begin(), radiusOrder.end(), scene.order().begin(),
                           scene.order().end()))
        << "back in radius order";
}

TEST_F(CullingScene, DynamicThresholdIsCoarserWhileTheViewStandsStill) {
    wallAndGrid();
    pickupFrom(0, 0, 30);
    // The second in the order: always processed, since the wall before it is large.
    ElementInstance* probe = scene.order()[1];
    ASSERT_NE(probe, wall);
    const double k = probe->contribution();
    ASSERT_GT(k, 2.0);
    ASSERT_LT(k, 200.0);
    settings.threshold = k / 2;  // class 2 at T, class 1 at 2 (T + 10)
    struct Case {
        int dynamic, drawState, expected;
    } cases[] = {{0, 1, 2}, {1, 0, 1}, {1, 1, 1}, {1, 2, 2}, {1, 3, 2}};
    // Without the dynamic threshold the probe stays in class 2. With it, draw states 0 and 1 push
    // it to class 1, while states 2 and 3 leave it in class 2.
    for (const Case& c : cases) {
        settings.dynamicThreshold = c.dynamic;
        pickupFrom(0, 0, 30, 0, c.drawState);
        EXPECT_EQ(probe->contributionClass(), c.expected)
            << "dynamic " << c.dynamic << " draw state " << c.drawState;
    }
}

TEST(Resolution, LevelTable) {
    // T = 25 in modes 0 and 1 gives Q = 1; T = 20 in mode 2 gives Q = 1 too.
    struct Case {
        int mode;
        double t, k;
        int level;
        bool coarse;
    } cases[] = {
        {0, 25, 99, 4, true},   {0, 25, 150, 4, false}, {1, 25, 250, 3, false},
        {0, 25, 500, 2, false}, {0, 25, 600, 1, false}, {2, 20, 99, 4, true},
        {2, 25, 500, 3, false},  // Q = 1.953: 500 < 300·Q
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " k " << c.k);
        // coarse starts out opposite to the expected result, so the check proves the call writes
        // it.
        bool coarse = !c.coarse;
        EXPECT_EQ(
            mrmserver::resolutionLevelOf(c.k, mrmserver::cubeThresholdOf(c.mode, c.t), coarse),
            c.level);
        EXPECT_EQ(coarse, c.coarse);
    }
}

class OcclusionCommand : public CullingScene {
protected:
    // A buffer of its own, separate from HZBuffer::instance().
    OcclusionCommand() : buffer(false) {}
    occserver::HZBuffer buffer;
    std::array<double, 16> modelView = lookDownZ(0, 0, 30);
};

TEST_F(OcclusionCommand, RefusedOccluderWaitsFiveFrames) {
    wallAndGrid();
    // Every node is marked inside, so the node checks let the candidate through.
    scene.tree.markAllInside();
    buffer.budget = -1;  // used up before the first triangle
    occserver::OcclusionCullingCmd::Candidate c;
    c.node = wall->node;
    // A shown, visible candidate of large contribution. Its corners and retry counter are locals
    // held by pointer, so they must outlive every test call below.
    c.shown = c.visible = true;
    c.contribution = 1e6;
    const auto corners = korvala::test::floatCorners(*wall);
    c.corners = &corners;
    std::uint8_t retry = 0;
    c.occluderRetry = &retry;
    occserver::OcclusionCullingCmd(modelView.data(), projection.data(), true, false, buffer)
        .test(*wall, c);
    // The refusal sets the retry counter instead of rasterising.
    EXPECT_EQ(retry, occserver::kOccluderRetryFrames);
    buffer.budget = 1 << 20;
    // With the budget restored, frames 2 to 5 still skip the wall and frame 6 rasterises it.
    // trianglesRasterised is not reset between frames, so any earlier rasterising would fail the
    // check.
    for (int frame = 2; frame <= 6; ++frame) {
        occserver::OcclusionCullingCmd cmd(modelView.data(), projection.data(), true, false,
                                           buffer);
        cmd.test(*wall, c);
        EXPECT_EQ(buffer.trianglesRasterised > 0, frame == 6) << "frame " << frame;
    }
}

TEST_F(OcclusionCommand, NodeTestedOnlyWhenEntirelyInsideAndOncePerFrame) {
    wallAndGrid();
    // grid[12] is the centre box (i = j = 2) at (0, 0, -20).
    Tree::Node* node = grid[12]->node;
    ASSERT_NE(node, nullptr);
    struct Case {
        std::uint8_t flag;
        bool hidden;
        std::uint8_t after;
    } cases[] = {
        {1, false, 1},  // partly inside
        {0, false, 0},  // outside
        {2, true, 2 | occserver::kNodeTested | occserver::kNodeHidden},
        {2 | occserver::kNodeTested, false, 2 | occserver::kNodeTested},  // already tested
    };
    for (const Case& c : cases) {
        // A new command for each case, since being tested once per frame is tracked per command.
        occserver::OcclusionCullingCmd cmd(modelView.data(), projection.data(), true, false,
                                           buffer);
        std::fill_n(buffer.depth(), 256 * 256, 0);  // everything covered
        *node->flag = c.flag;
        EXPECT_EQ(cmd.nodeHidden(*node), c.hidden) << int(c.flag);
        EXPECT_EQ(*node->flag, c.after) << int(c.flag);
    }
}

}  // namespace

namespace {

using vrxkernel::DrawModelState;

// Records which actions a drawModel call ran, and with which model-view.
struct DrawLog {
    std::string actions;
    std::vector<double> matrices;
    DrawModelState::Action pickup = [this](const DrawModelState::Matrices& m) {
        actions += 'P';
        // Entry 12 is the x translation, which tells which matrices an action received.
        matrices.push_back(m.modelView[12]);
    };
    DrawModelState::Action render = [this](const DrawModelState::Matrices& m) {
        actions += 'R';
        matrices.push_back(m.modelView[12]);
    };
};

// The projection reuses the same matrix, so entry 12 alone tells two results apart.
DrawModelState::Matrices at(double x) {
    DrawModelState::Matrices m;
    m.modelView = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    m.projection = m.modelView;
    m.viewport = {0, 0, 100, 100};
    return m;
}

// In the negative-zero row, 0.0 == -0.0 is true in floating point, so the row shows that change
// detection does not rest on plain equality.
TEST(DrawModelState, StatesTable) {
    struct Case {
        const char* name;
        int state;
        double cachedX, currentX;
        const char* actions;
        std::vector<double> matrices;
        int after;
    } cases[] = {
        {"0 picks up and caches", 0, 1, 2, "P", {2}, 1},
        {"1 still renders the cache", 1, 1, 1, "R", {1}, 1},
        {"1 moved renders the cache then picks up", 1, 1, 2, "RP", {1, 2}, 1},
        {"1 negative zero is a change", 1, 0.0, -0.0, "RP", {0.0, -0.0}, 1},
        {"2 ends the motion with the current view", 2, 1, 2, "PR", {2, 2}, 3},
        {"3 picks up and renders the current", 3, 1, 2, "PR", {2, 2}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawModelState s;
        s.drawState = c.state;
        s.cached = at(c.cachedX);
        DrawLog log;
        s.draw(at(c.currentX), log.pickup, log.render);
        EXPECT_EQ(log.actions, c.actions);
        EXPECT_EQ(log.matrices, c.matrices);
        EXPECT_EQ(s.drawState, c.after);
        // States 0 and 1 cache the matrices they pick up.
        if (c.state <= 1 && std::string(c.actions).find('P') != std::string::npos) {
            EXPECT_EQ(s.cached.modelView, at(c.currentX).modelView)
                << "the picked-up matrices are cached";
        }
    }
}

TEST(DrawModelState, FreshAndDynamicEntries) {
    DrawModelState s;
    s.drawState = 3;
    s.cached = at(1);
    DrawLog log;
    // From state 3, drawFresh only picks up and returns the state to 1.
    s.drawFresh(at(2), log.pickup, log.render);
    EXPECT_EQ(log.actions, "P");
    EXPECT_EQ(s.drawState, 1);

    // Both passes use the same s, and each leaves state 2. The dynamic pickup uses the matrices
    // cached by drawFresh, at(2), with the viewport passed in.
    for (bool dynamic : {false, true}) {
        DrawLog d;
        std::array<int, 4> viewport{0, 0, 640, 480};
        DrawModelState::Matrices seen;
        s.beginDynamicDraw(dynamic, viewport, [&](const DrawModelState::Matrices& m) {
            d.pickup(m);
            seen = m;
        });
        EXPECT_EQ(s.drawState, 2);
        EXPECT_EQ(d.actions, dynamic ? "P" : "");
        if (dynamic) {
            EXPECT_EQ(seen.modelView, at(2).modelView) << "cached matrices";
            EXPECT_EQ(seen.viewport, viewport) << "current viewport";
        }
    }
}

}  // namespace
