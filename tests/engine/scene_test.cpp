/*
 * Tests Scene directly on box-shaped parts built on a recording device: adding and removing
 * instances, error texts, the radius order and serials a commit sets, tree placement, boxes, the
 * video memory budget, size estimates, placeholders, materials and their style words, selection,
 * features and marker points. The fixture makes viewport slot 0 current and the only slot in use.
 * Its addPart and place helpers wrap the scene's calls with a PartMesh box and a translation.
 * designOrder and expectCommitted restate, from the instances alone, what a commit must leave
 * behind. The closing tests check the scene against them over a table of built scenes and after
 * reorderByRadius.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "engine/scene.h"
#include "platform/gfx/recording_device.h"
#include "rendering/renderer.h"

namespace {

using namespace vrxkernel;
using korvala::platform::gfx::RecordingDevice;

// A box-shaped part of 8 vertices and 12 triangles, split into `features`
// equal feature ranges (0: no feature list).
struct PartMesh {
    // Flat arrays as addPartTessellation takes them: three floats per vertex, and one index count
    // per feature.
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices, featureCounts;
    PartMesh(Vec3 mn, Vec3 mx, int features = 2) {
        // Bit 0 of the corner number picks x from the max corner, bit 1 picks y and bit 2 picks z,
        // so corner 5 is (mx, mn, mx). Every normal is +z.
        for (int c = 0; c < 8; ++c) {
            positions.push_back(float((c & 1) ? mx[0] : mn[0]));
            positions.push_back(float((c & 2) ? mx[1] : mn[1]));
            positions.push_back(float((c & 4) ? mx[2] : mn[2]));
            normals.insert(normals.end(), {0, 0, 1});
        }
        // Each face is a quad of corners split into triangles (q0, q1, q2) and (q0, q2, q3), so
        // six faces give 12 triangles and 36 indices.
        const std::uint32_t quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (auto& q : quads)
            indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        // Two features give counts of 18 and 18, three give 12 each, and zero leaves the list
        // empty. The count must divide 36 for the ranges to cover every index.
        for (int f = 0; f < features; ++f)
            featureCounts.push_back(36 / features);
    }
};

// Row-vector layout, with the offset in elements 12 to 14.
std::array<double, 16> translation(double x, double y, double z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

class SceneTest : public ::testing::Test {
protected:
    // Every test starts with slot 0 current and the only slot in use; the material test turns slot
    // 1 on for its own checks.
    SceneTest() {
        setCurrentViewportSlot(0);
        for (int s = 0; s < kViewportSlots; ++s)
            setViewportSlotInUse(s, s == 0);
    }
    // Passes the 8 corners and 36 indices, null for the third array, and the feature list only
    // when features is nonzero.
    Element& addPart(Scene& scene, const std::string& id, Vec3 mn = {0, 0, 0}, Vec3 mx = {1, 1, 1},
                     int features = 2) {
        PartMesh m(mn, mx, features);
        return scene.addPartTessellation(
            id, m.positions.data(), m.normals.data(), nullptr, m.indices.data(), 8, 36,
            features ? m.featureCounts.data() : nullptr, static_cast<std::uint32_t>(features));
    }
    ElementInstance* place(Scene& scene, Element& e, const std::string& id, double x = 0,
                           double y = 0, double z = 0) {
        auto m = translation(x, y, z);
        return scene.addInstance(e, id, m.data());
    }
    // The scenes each test builds share this device, and tests set its available memory before
    // building a scene.
    RecordingDevice device;
};

TEST_F(SceneTest, InstancesGetFeaturesAndAWholePartFeature) {
    Scene scene(&device);
    ElementInstance* a = place(scene, addPart(scene, "1"), "c1");
    ASSERT_NE(a, nullptr);
    // Two features come from the default list, plus one whole-part feature. The instance's style
    // word starts at 0x100, and its features carry the same word.
    EXPECT_EQ(a->features.size(), 2u);
    EXPECT_EQ(a->wholePartFeatures.size(), 1u);
    EXPECT_EQ(a->styleWord(), 0x100u);
    EXPECT_EQ(a->features[1]->featureIndex, 1u);
    EXPECT_EQ(a->features[0]->styleWord(), 0x100u);

    // A part built with no feature list at all.
    ElementInstance* b = place(scene, addPart(scene, "2", {0, 0, 0}, {1, 1, 1}, 0), "c2");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->features.size(), 1u) << "a part without features still gets one";
    EXPECT_EQ(b->features[0]->featureIndex, 0u);
    EXPECT_TRUE(b->wholePartFeatures.empty());
}

TEST_F(SceneTest, DuplicateComponentLeavesTheSceneUnchanged) {
    Scene scene(&device);
    Element& e = addPart(scene, "1");
    ASSERT_NE(place(scene, e, "c1"), nullptr);
    long long triangles = scene.totalTriangles;
    int order = scene.orderCount;
    // A second instance named c1 is refused with nullptr. The part, the totals and the scene box
    // keep their earlier values; the box's max x of 1 shows that the refused instance at (5, 5, 5)
    // was not added.
    EXPECT_EQ(place(scene, e, "c1", 5, 5, 5), nullptr);
    EXPECT_EQ(scene.instances.size(), 1u);
    EXPECT_EQ(scene.totalTriangles, triangles);
    EXPECT_EQ(scene.orderCount, order);
    EXPECT_EQ(e.instanceCount, 1);
    EXPECT_EQ(scene.sceneBox.max[0], 1.0);
}

TEST_F(SceneTest, RemovingTheLastInstanceDestroysItsElement) {
    Scene scene(&device);
    Element& e = addPart(scene, "1");
    ElementInstance* a = place(scene, e, "c1");
    ElementInstance* b = place(scene, e, "c2", 2);
    // Removing one of two instances keeps the element and leaves only the other in the order.
    // Removing the second destroys the element.
    scene.removeInstance(a);
    ASSERT_NE(scene.findElement("1"), nullptr);
    EXPECT_EQ(scene.order().size(), 1u);
    EXPECT_EQ(scene.order()[0], b);
    scene.removeInstance(b);
    EXPECT_EQ(scene.findElement("1"), nullptr);
    EXPECT_TRUE(scene.order().empty());
}

TEST_F(SceneTest, FailuresCarryTheirTexts) {
    Scene scene(&device);
    try {
        // An element with an empty id throws on construction.
        Element bad(scene, "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Zero Element ID! - Element::Element");
    }
    float p[3] = {0, 0, 0};
    std::uint32_t i[3] = {0, 0, 0};
    try {
        // Null normals with one vertex and three indices make the call throw, yet element "9" is
        // left in the scene as a placeholder.
        scene.addPartTessellation("9", p, nullptr, nullptr, i, 1, 3, nullptr, 0);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Vertices or normals has a zero pointer or count");
    }
    ASSERT_NE(scene.findElement("9"), nullptr) << "stays registered as a placeholder";
    EXPECT_EQ(scene.findElement("9")->placeholder, 1);
}

TEST_F(SceneTest, CommitOnAnEmptySceneLeavesTheTreeAlone) {
    Scene scene(&device);
    // The root is set to 0..5 before the commit, to show that the commit leaves it as it was.
    scene.tree.rebuild(BoxD({0, 0, 0}, {5, 5, 5}));
    scene.commit();
    // orderCount is 1 with no instances, one above the instance count, as the 3 for two instances
    // below also shows.
    EXPECT_EQ(scene.orderCount, 1);
    EXPECT_EQ(scene.tree.root()->max[0], 5.0);
}

TEST_F(SceneTest, CommitSortsByRadiusLargestFirst) {
    Scene scene(&device);
    Element& small = addPart(scene, "s", {0, 0, 0}, {1, 1, 1});
    Element& big = addPart(scene, "b", {0, 0, 0}, {10, 10, 10});
    ElementInstance* a = place(scene, small, "a");
    ElementInstance* b = place(scene, big, "b", 20);
    scene.commit();
    ASSERT_EQ(scene.orderCount, 3);
    EXPECT_EQ(scene.order()[0], b);
    EXPECT_EQ(scene.order()[1], a);
    // Serials count from 1, so with two instances serial 3 finds nothing.
    EXPECT_EQ(scene.instanceOfSerial(a->serial), a);
    EXPECT_EQ(scene.instanceOfSerial(b->serial), b);
    EXPECT_EQ(scene.instanceOfSerial(3), nullptr);
    // maxExtent is the largest world radius, that of the box 10 on a side.
    EXPECT_DOUBLE_EQ(scene.maxExtent, b->worldBox.radius);

    // A single instance is its own order.
    Scene single(&device);
    ElementInstance* only = place(single, addPart(single, "x"), "only");
    single.commit();
    ASSERT_EQ(single.order().size(), 1u);
    EXPECT_EQ(single.order()[0], only);
}

TEST_F(SceneTest, RadiusOrderMatchesAComparisonSortUpToBuckets) {
    Scene scene(&device);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> size(0.1, 50), pos(-100, 100);
    for (int i = 0; i < 500; ++i) {
        // 500 parts, each of its own size s by s/2 by s/3, placed at random.
        double s = size(rng);
        Element& e = addPart(scene, "p" + std::to_string(i), {0, 0, 0}, {s, s / 2, s / 3});
        place(scene, e, "c" + std::to_string(i), pos(rng), pos(rng), pos(rng));
    }
    scene.commit();
    auto order = scene.order();
    ASSERT_EQ(order.size(), 500u);
    // Buckets are 1/(n-1) of the radius range wide: order holds up to one bucket.
    double bucket = (scene.maxRadius - scene.minRadius) / 499.0;
    // Each neighbour may be out of order by at most one bucket width; with radii from 1 to 50, for
    // example, a bucket is 49/499, about 0.098.
    for (std::size_t i = 1; i < order.size(); ++i) {
        ASSERT_GE(order[i - 1]->worldBox.radius + bucket, order[i]->worldBox.radius) << i;
    }
    EXPECT_GE(order.front()->worldBox.radius, scene.maxRadius - bucket);
}

TEST_F(SceneTest, InstancesSitAtTheDeepestNodeHoldingTheirBox) {
    Scene scene(&device);
    Element& e = addPart(scene, "p", {0, 0, 0}, {1, 1, 1});
    std::vector<ElementInstance*> all;
    for (int i = 0; i < 40; ++i)
        all.push_back(place(scene, e, "c" + std::to_string(i), i * 3.3, (i % 7) * 2.1, 0));
    scene.commit();
    for (ElementInstance* inst : all) {
        ASSERT_NE(inst->node, nullptr);
        EXPECT_EQ(inst->node->classify(inst->worldBox), kInside);
        // A child is examined only when the node has one; the check fails if the left child would
        // hold the whole box while the right does not.
        if (inst->node->left) {
            EXPECT_FALSE(inst->node->left->classify(inst->worldBox) == kInside &&
                         inst->node->right->classify(inst->worldBox) != kInside)
                << "a child holds it whole";
        }
    }
    // Moving an instance puts it at the root until the next commit.
    auto m = translation(1, 1, 1);
    scene.setWorldMatrix(*all[3], m.data());
    EXPECT_EQ(all[3]->node, scene.tree.root());
}

TEST_F(SceneTest, AllNegativeSceneBoxStaysNegative) {
    Scene scene(&device);
    Element& e = addPart(scene, "p", {-3, -3, -3}, {-2, -2, -2});
    place(scene, e, "a", -10, -10, -10);
    place(scene, e, "b", -5, -6, -7);
    scene.commit();
    for (int a = 0; a < 3; ++a)
        EXPECT_LT(scene.sceneBox.max[a], 0.0);
    // The scene box's min is the instance's offset plus the part's min: -10 + -3 = -13.
    EXPECT_DOUBLE_EQ(scene.sceneBox.min[0], -13);
}

TEST_F(SceneTest, WorldBoxFollowsTheMatrix) {
    Scene scene(&device);
    Element& e = addPart(scene, "p", {0, 0, 0}, {2, 1, 1});
    // 90 degrees about z, then moved by (10, 0, 0): x becomes y, y becomes -x.
    std::array<double, 16> m{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    ElementInstance* a = scene.addInstance(e, "a", m.data());
    // The part's x from 0 to 2 becomes world y from 0 to 2, and its y from 0 to 1 becomes world x
    // from 10 - 1 to 10, that is, 9 to 10.
    EXPECT_NEAR(a->worldBox.min[0], 9, 1e-12);
    EXPECT_NEAR(a->worldBox.max[0], 10, 1e-12);
    EXPECT_NEAR(a->worldBox.min[1], 0, 1e-12);
    EXPECT_NEAR(a->worldBox.max[1], 2, 1e-12);
    EXPECT_FLOAT_EQ(a->boxMatrix[0], 2);  // the box record keeps part coordinates
    EXPECT_FLOAT_EQ(a->boxMatrix[12], 1);
}

// With no video memory the budget is 0, so no part becomes active and no bytes are counted.
TEST_F(SceneTest, VideoMemoryBudgetDecidesActiveParts) {
    device.setAvailableVideoMemory(0);
    Scene none(&device);
    EXPECT_EQ(none.videoMemoryBudget, 0);
    place(none, addPart(none, "p"), "a");
    none.commit();
    EXPECT_FALSE(none.findElement("p")->tessellation().active);
    EXPECT_EQ(none.activeBytes, 0);

    // Room for half of the budget: the largest part first, then nothing.
    std::uint64_t part = partSizeEstimate(8, 36);
    // Under the rule expectCommitted spells out, the big part is taken while the running total, 0,
    // is under half the budget. The small part is refused once the total has reached one part.
    device.setAvailableVideoMemory(2 * part);
    Scene some(&device);
    Element& big = addPart(some, "big", {0, 0, 0}, {9, 9, 9});
    Element& small = addPart(some, "small");
    place(some, big, "a");
    place(some, small, "b", 20);
    some.commit();
    EXPECT_TRUE(big.tessellation().active);
    EXPECT_FALSE(small.tessellation().active);
    EXPECT_EQ(some.activeBytes, static_cast<std::int64_t>(part));
}

// In general the terms are bI, bI/2, floor(bI/5) and floor(2bI/3), on top of 24V. With b = 4 and I
// = 3 they come to 12, 6, 2 and 8.
TEST(PartSizeEstimate, SixteenAndThirtyTwoBitParts) {
    // b = 2: 24V + 2I + I + floor(2I/5) + floor(4I/3)
    EXPECT_EQ(partSizeEstimate(100, 300), 2400u + 600 + 300 + 120 + 400);
    // b = 4 from 65,536 vertices on.
    EXPECT_EQ(partSizeEstimate(65536, 3), 24u * 65536 + 12 + 6 + 2 + 8);
    // One vertex fewer keeps b = 2, giving 6, 3, floor(6/5) = 1 and floor(12/3) = 4.
    EXPECT_EQ(partSizeEstimate(65535, 3), 24u * 65535 + 6 + 3 + 1 + 4);
}

TEST_F(SceneTest, PlaceholderPartsCarryTheirBoxAndEstimate) {
    Scene scene(&device);
    double mn[3] = {0, 0, 0}, mx[3] = {3, 4, 0};
    Element& e = scene.addPlaceholderPart("ph", mn, mx, 70000, 300, 0);
    EXPECT_EQ(e.placeholder, 1);
    // The placeholder box is 3 by 4 by 0, so its diagonal is 5.
    EXPECT_DOUBLE_EQ(e.partBox.diagonal, 5);
    EXPECT_EQ(e.tessellation().featureCount, 1u);
    EXPECT_EQ(e.tessellation().indexCount, 300u);
    EXPECT_EQ(e.sizeEstimate, partSizeEstimate(70000, 300));
    ElementInstance* a = place(scene, e, "a");
    ASSERT_NE(a, nullptr);
    // 300 indices make 100 triangles for the one instance.
    EXPECT_EQ(scene.totalTriangles, 100);
}

TEST_F(SceneTest, MaterialSetsItsStyleBits) {
    Scene scene(&device);
    Element& e = addPart(scene, "p");
    ElementInstance* a = place(scene, e, "a");
    // Each row pairs a material with the style word it must give; the last row combines all three
    // properties.
    struct Row {
        const char* name;
        float opacity;
        bool texture;
        bool doubleSided;
        std::uint32_t word;
    };
    // A 2 by 2 texture from the recording device, set only for the textured rows.
    auto texture = std::shared_ptr<korvala::platform::gfx::Texture>();
    device.createTexture(2, 2, 1, 0, korvala::platform::gfx::D3DFMT_A8R8G8B8,
                         korvala::platform::gfx::D3DPOOL_MANAGED, texture);
    const Row rows[] = {
        {"opaque", 1.0f, false, false, 0x100},   {"transparent", 0.5f, false, false, 0x500},
        {"textured", 1.0f, true, false, 0x900},  {"double-sided", 1.0f, false, true, 0x1100},
        {"all three", 0.2f, true, true, 0x1D00},
    };
    for (const Row& r : rows) {
        MaterialRecord m;
        m.material.Diffuse.a = r.opacity;
        if (r.texture)
            m.texture = texture;
        m.doubleSided = r.doubleSided;
        // Each row replaces the previous material, so the word reflects that row alone.
        scene.setMaterial(*a, m, true);
        EXPECT_EQ(a->styleWord(), r.word) << r.name;
        // The transparent flag follows opacity below 1.
        EXPECT_EQ(a->transparent, r.opacity < 1 ? 1 : 0) << r.name;
        EXPECT_EQ(a->materials[7].setWord, 1u) << r.name;
    }

    // Per slot: the bits of every slot in use are combined.
    setViewportSlotInUse(1, true);
    setCurrentViewportSlot(1);
    MaterialRecord glass;
    glass.material.Diffuse.a = 0.3f;
    MaterialRecord plain;
    // Slot 1 gets glass through the false form after plain was set through the true form. The word
    // is the transparent one, although slot 0 stays opaque, as the opacity checks below show.
    scene.setMaterial(*a, plain, true);
    scene.setMaterial(*a, glass, false);
    EXPECT_EQ(a->styleWord(), 0x500u);
    setCurrentViewportSlot(0);
    EXPECT_FLOAT_EQ(a->currentMaterial().opacity(), 1.0f);
    setCurrentViewportSlot(1);
    EXPECT_FLOAT_EQ(a->currentMaterial().opacity(), 0.3f);
    setCurrentViewportSlot(0);

    // An inactive part shows in the word.
    e.tessellation().active = false;
    // With the part made inactive, setting the opaque material again gives its word with an extra
    // bit: 0x20100 against 0x100.
    scene.setMaterial(*a, plain, true);
    EXPECT_EQ(a->styleWord(), 0x20100u);
}

TEST_F(SceneTest, SelectionMarksTheInstanceAndItsFeatures) {
    Scene scene(&device);
    ElementInstance* a = place(scene, addPart(scene, "p"), "a");
    // Selecting sets both selection flags and the 0x2000 bit, on the instance and on every
    // feature.
    scene.select(*a, true);
    EXPECT_EQ(a->selected, 1);
    EXPECT_EQ(a->pickSelected, 1);
    EXPECT_EQ(a->styleWord() & 0x2000, 0x2000u);
    for (auto& f : a->features)
        EXPECT_EQ(f->styleWord() & 0x2000, 0x2000u);
    MaterialRecord m;
    scene.setMaterial(*a, m, true);
    EXPECT_EQ(a->styleWord() & 0x2000, 0x2000u) << "a new material keeps the highlight";
    scene.deselect(*a);
    EXPECT_EQ(a->selected, 0);
    EXPECT_EQ(a->pickSelected, 0);
    EXPECT_EQ(a->styleWord() & 0x2000, 0u);
    for (auto& f : a->features)
        EXPECT_EQ(f->styleWord() & 0x2000, 0u);
}

TEST_F(SceneTest, PartsAnswerFeaturesOrTheWholePart) {
    Scene scene(&device);
    ElementInstance* a = place(scene, addPart(scene, "p"), "a");
    std::span<Rendering::Drawable* const> parts;
    // getParts with false answers the two features while the current slot's material equals the
    // default one.
    a->getParts(parts, false);
    ASSERT_EQ(parts.size(), 2u) << "slot material equals the default: per-feature colours";

    MaterialRecord red;
    red.material.Diffuse = {1, 0, 0, 1};
    scene.setMaterial(*a, red, true);
    a->getParts(parts, false);
    EXPECT_EQ(parts.size(), 2u);
    MaterialRecord blue;
    blue.material.Diffuse = {0, 0, 1, 1};
    scene.setMaterial(*a, blue, false);  // the current slot differs from the default
    // Once the current slot's material differs from the default, the single whole-part feature is
    // answered instead.
    a->getParts(parts, false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], a->wholePartFeatures[0].get());
    a->getParts(parts, true);
    EXPECT_EQ(parts.size(), 2u) << "asking for features always gives them";

    // With red set again through the true form, checkFeatureMaterials sets uniformFeatures to 1,
    // so getParts(false) answers a single drawable.
    scene.setMaterial(*a, red, true);
    scene.checkFeatureMaterials(*a);
    EXPECT_EQ(a->uniformFeatures, 1);
    a->getParts(parts, false);
    EXPECT_EQ(parts.size(), 1u) << "uniform features draw as one";
    // A face picked on its own shows its highlight: the part is drawn
    // feature by feature while only that face carries it.
    a->features[1]->setStyleWord(a->features[1]->styleWord() | Rendering::kHighlightedBit);
    scene.checkFeatureMaterials(*a);
    EXPECT_EQ(a->uniformFeatures, 0);
    a->features[0]->setStyleWord(a->features[0]->styleWord() | Rendering::kHighlightedBit);
    scene.checkFeatureMaterials(*a);
    EXPECT_EQ(a->uniformFeatures, 1) << "all highlighted alike";
    // A colour of one feature's own breaks the uniformity again.
    a->features[1]->material.material.Diffuse = {0, 1, 0, 1};
    scene.checkFeatureMaterials(*a);
    EXPECT_EQ(a->uniformFeatures, 0);
}

TEST_F(SceneTest, FeatureRangesFollowTheFeatureList) {
    Scene scene(&device);
    ElementInstance* a = place(scene, addPart(scene, "p", {0, 0, 0}, {1, 1, 1}, 3), "a");
    std::uint32_t start = 0, count = 0;
    // The three features of 12 indices each start at 0, 12 and 24, and each reports the instance
    // as its owner.
    for (std::uint32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(a->features[k]->getStartIndex(start), Rendering::kDone);
        a->features[k]->getIndexCount(count);
        EXPECT_EQ(start, 12 * k);
        EXPECT_EQ(count, 12u);
        Rendering::Drawable* owner = nullptr;
        a->features[k]->getOwner(owner);
        EXPECT_EQ(owner, a);
    }
    a->wholePartFeatures[0]->getIndexCount(count);
    EXPECT_EQ(count, 36u);
}

TEST_F(SceneTest, MarkerPointsRunOnFromThePartsPointsIntoTheInstancesOwn) {
    Scene scene(&device);
    ElementInstance* a = place(scene, addPart(scene, "p"), "a");
    std::size_t partPoints = a->element->tessellation().points.size();
    ASSERT_GT(partPoints, 0u);
    a->lineVertices = {{7, 8, 9, 0xFF000000u}};
    const Rendering::PointVertex* p = nullptr;
    std::uint32_t n = 0;
    // With the offset one short of the part's point count, marker 1 falls on the instance's first
    // own vertex. With the offset at the count, it falls past the single own vertex and nothing is
    // given.
    a->lineVertexOffset = static_cast<std::uint32_t>(partPoints) - 1;
    ASSERT_EQ(a->getMarkerPoints(1, p, n), Rendering::kDone);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(p->x, 7);
    a->lineVertexOffset = static_cast<std::uint32_t>(partPoints);
    EXPECT_EQ(a->getMarkerPoints(1, p, n), Rendering::kNothingToGive);
}

TEST_F(SceneTest, ModelSizeIsPublishedAtCommit) {
    Scene scene(&device);
    // The renderer singleton is wired to the scene before the commit.
    Rendering::Renderer& renderer = Rendering::Direct3dRenderer::instance();
    scene.renderer = &renderer;
    place(scene, addPart(scene, "p", {0, 0, 0}, {3, 4, 0}), "a");
    scene.commit();
    // The published model size is the diagonal of the 3 by 4 by 0 box, 5.
    EXPECT_DOUBLE_EQ(renderer.modelSize, 5);
}

// The render order the design asks for, derived from the instances alone:
// id order, then a stable counting sort into radius buckets (larger first).
std::vector<ElementInstance*> designOrder(const Scene& scene) {
    // Instances come out in the map's order, by id, before the sort.
    std::vector<ElementInstance*> ids;
    for (auto& [id, inst] : scene.instances)
        ids.push_back(inst);
    // lo starts above any radius these tests make and hi starts at 0, so both settle on the actual
    // extremes.
    double lo = 999999999.9, hi = 0;
    for (ElementInstance* i : ids) {
        lo = std::min(lo, i->worldBox.radius);
        hi = std::max(hi, i->worldBox.radius);
    }
    const int n = static_cast<int>(ids.size());
    // The largest radius maps to bucket 1 and the smallest to n; between them the bucket is
    // rounded from a linear scale. With n = 5, lo = 1, hi = 3 and x = 2, the value is 5 +
    // (-4)(0.5) + 0.5 = 3.5, and floor gives bucket 3.
    auto bucket = [&](double x) {
        if (x >= hi)
            return 1;
        if (x <= lo)
            return n;
        return static_cast<int>(std::floor(n + (1.0 - n) * (x - lo) / (hi - lo) + 0.5));
    };
    // stable_sort keeps id order inside a bucket; with one instance or none, nothing is sorted.
    if (n > 1) {
        std::stable_sort(ids.begin(), ids.end(), [&](ElementInstance* a, ElementInstance* b) {
            return bucket(a->worldBox.radius) < bucket(b->worldBox.radius);
        });
    }
    return ids;
}

// Everything a commit leaves behind, checked against the instances.
void expectCommitted(Scene& scene) {
    const std::vector<ElementInstance*> expected = designOrder(scene);
    const auto order = scene.order();
    ASSERT_EQ(order.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(order[k], expected[k])
            << "position " << k << ": " << order[k]->id << " for " << expected[k]->id;
    // Serials must run 1, 2, 3, ... in id order, and each must be found again through
    // instanceOfSerial.
    unsigned serial = 1;
    int triangles = 0;
    BoxD box;
    for (auto& [id, inst] : scene.instances) {
        EXPECT_EQ(inst->serial, serial) << id;
        EXPECT_EQ(scene.instanceOfSerial(serial), inst) << id;
        ++serial;
        // Where tree.place finds no node for the box, the instance must sit at the root.
        Tree::Node* node = scene.tree.place(inst->worldBox);
        EXPECT_EQ(inst->node, node ? node : scene.tree.root()) << id;
        // maxTriangles is the largest part's triangle count, indexCount / 3.
        triangles =
            std::max(triangles, static_cast<int>(inst->element->tessellation().indexCount / 3));
        box.grow(inst->worldBox);
    }
    EXPECT_EQ(scene.maxTriangles, triangles);
    EXPECT_EQ(scene.sceneBox.min, box.min);
    EXPECT_EQ(scene.sceneBox.max, box.max);
    // Parts are decided along the expected order. Each instance re-decides its part as active
    // while the running total is under half the budget, and adds the part's estimate when it is.
    // The verdict of a part's last instance in that order is the one checked.
    std::int64_t total = 0;
    std::map<Element*, bool> active;
    for (ElementInstance* inst : expected) {
        active[inst->element] = total < scene.videoMemoryBudget / 2;
        if (active[inst->element])
            total += static_cast<std::int64_t>(inst->element->sizeEstimate);
    }
    EXPECT_EQ(scene.activeBytes, total);
    for (auto& [element, on] : active)
        EXPECT_EQ(element->tessellation().active, on) << element->id;
}

struct OrderCase {
    const char* name;
    // Builds the scene, committing on the way as a user's edits would.
    std::function<void(Scene&)> build;
};

TEST_F(SceneTest, CommitOrderSerialsNodesAndActivePartsFollowTheInstances) {
    // Makes parts p0, p1, ... of random sizes, with 0, 1 or 2 features in turn. It then deals
    // count instances among them round-robin, at random places.
    auto scatter = [this](Scene& s, int parts, int count, double smallest, double largest,
                          unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> size(smallest, largest), pos(-200, 200);
        std::vector<Element*> es;
        for (int p = 0; p < parts; ++p) {
            const double a = size(rng), b = size(rng), c = size(rng);
            es.push_back(&addPart(s, "p" + std::to_string(p), {0, 0, 0}, {a, b, c}, p % 3));
        }
        // Ids are i * 7919 % count, a permutation of 0 to count - 1 for the counts used here, so
        // placement order and id order differ; with count 400, i = 1 is named c319.
        for (int i = 0; i < count; ++i)
            place(s, *es[static_cast<std::size_t>(i % parts)],
                  "c" + std::to_string(i * 7919 % count), pos(rng), pos(rng), pos(rng));
    };
    // Materials that the hidden-and-transparent case spreads over its instances.
    MaterialRecord glass;
    glass.material.Diffuse.a = 0.4f;
    MaterialRecord red;
    red.material.Diffuse.r = 1.0f;
    red.material.Diffuse.a = 1.0f;
    const std::vector<OrderCase> cases = {
        {"sizes and places at random", [&](Scene& s) { scatter(s, 40, 400, 0.1, 60, 3); }},
        {"many of one size and a few giants share buckets",
         [&](Scene& s) {
             scatter(s, 3, 300, 1, 1.01, 4);
             scatter(s, 2, 2, 500, 900, 5);
         }},
        {"hidden, transparent and several materials",
         [&](Scene& s) {
             scatter(s, 12, 120, 0.5, 30, 6);
             int k = 0;
             for (auto& [id, inst] : s.instances) {
                 if (k % 3 == 0)
                     s.show(*inst, false);
                 if (k % 4 == 0)
                     s.setMaterial(*inst, glass, true);
                 else if (k % 5 == 0)
                     s.setMaterial(*inst, red, false);
                 if (k % 7 == 0)
                     s.select(*inst, true);
                 ++k;
             }
         }},
        {"moved after a commit, inside and out of the scene box",
         [&](Scene& s) {
             scatter(s, 20, 200, 0.5, 20, 7);
             s.commit();
             int k = 0;
             for (auto& [id, inst] : s.instances) {
                 if (k % 9 == 0) {
                     auto m = translation(k * 1.5 - 100, 3, -k * 0.5);
                     s.setWorldMatrix(*inst, m.data());
                 }
                 ++k;
             }
         }},
        {"moved beyond the scene box",
         [&](Scene& s) {
             scatter(s, 20, 200, 0.5, 20, 8);
             s.commit();
             auto m = translation(5000, -4000, 300);
             s.setWorldMatrix(*s.instances.begin()->second, m.data());
         }},
        {"removed, renamed and added after a commit",
         [&](Scene& s) {
             scatter(s, 20, 200, 0.5, 20, 9);
             s.commit();
             s.removeInstance(s.findInstance("c5"));
             s.removeInstance(s.findInstance("c77"));
             s.renameInstance("c12", "a-first");
             s.renameInstance("c150", "z-last");
             place(s, *s.findElement("p3"), "c5", 1, 2, 3);
             place(s, *s.findElement("p4"), "m-new", -50, 0, 50);
         }},
        {"two instances", [&](Scene& s) { scatter(s, 2, 2, 1, 10, 10); }},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for 40 box-sized parts, set afresh before each case's scene is built.
        device.setAvailableVideoMemory(40 * partSizeEstimate(8, 36));
        Scene scene(&device);
        // build may commit along the way; the commit here covers whatever it changed afterwards.
        c.build(scene);
        scene.commit();
        expectCommitted(scene);
        // A commit of an unchanged scene changes nothing.
        scene.commit();
        expectCommitted(scene);
    }
}

TEST_F(SceneTest, ReorderByRadiusFollowsMovedInstances) {
    Scene scene(&device);
    for (int i = 0; i < 60; ++i) {
        // Part i is 1 + i long and sits at x = 100i under id c(59 - i), so ids are given in
        // reverse of size, with c0 for the largest part.
        Element& e = addPart(scene, "p" + std::to_string(i), {0, 0, 0}, {1.0 + i, 1, 1});
        place(scene, e, "c" + std::to_string(59 - i), i * 100.0);
    }
    scene.commit();
    // Grow three by scaling them: their radii change, their ids do not.
    const std::array<double, 16> grown{30, 0, 0, 0, 0, 30, 0, 0, 0, 0, 30, 0, 0, 0, 0, 1};
    // Scale 30 with no translation: c59 (length 1), c58 (length 2) and c30 (length 30) grow
    // thirtyfold, and all three move to the origin.
    for (const char* id : {"c59", "c58", "c30"})
        scene.setWorldMatrix(*scene.findInstance(id), grown.data());
    // reorderByRadius must give the design order for the new radii without a commit, while serials
    // stay in id order.
    scene.reorderByRadius();
    const std::vector<ElementInstance*> expected = designOrder(scene);
    ASSERT_TRUE(
        std::equal(expected.begin(), expected.end(), scene.order().begin(), scene.order().end()));
    unsigned serial = 1;
    for (auto& [id, inst] : scene.instances)
        EXPECT_EQ(scene.instanceOfSerial(serial++), inst) << id;
}

}  // namespace
