/*
 * Checks a fixed-size spatial tree whose nodes sit in one array in pre-order, along with the Box
 * and BoundingVolume types it is built from. Tests that depend on geometry first call rebuild with
 * their own scene box, because the tree object is shared. Placement and frustum classification are
 * each compared with a brute-force search, over every node or over every box corner, on seeded
 * random inputs so that failures reproduce. The classification tests also read the per-node flag
 * array that classify fills, which is indexed by pre-order position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/kernel_random.h"
#include "engine/spatial_index.h"

namespace {

using namespace vrxkernel;
using Vec3 = Box<double>::Vec3;
using Node = Tree::Node;

Box<double> box(Vec3 mn, Vec3 mx) {
    return Box<double>(mn, mx);
}

// The tree is large; build it once per suite.
class SpatialIndex : public ::testing::Test {
protected:
    // The tree is built once and shared by every test in the suite. State that one test leaves,
    // such as the flags from classify, is still there for the next test, so tests that need
    // particular geometry rebuild it themselves.
    static void SetUpTestSuite() { tree_ = new Tree(); }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    static Tree* tree_;
    Tree& tree() { return *tree_; }
};
Tree* SpatialIndex::tree_ = nullptr;

TEST_F(SpatialIndex, NodesLieInPreOrderWithTheirSubtreeSizes) {
    std::size_t leaves = 0;
    // With the root at depth 0, a node at depth d heads 2^(kDepth - d) - 1 nodes, and 16384 leaves
    // puts the leaves at depth 14. In pre-order the left child comes right after its parent, and
    // the right child comes after the whole left subtree.
    for (std::size_t i = 0; i < Tree::kNodeCount; ++i) {
        Node* n = tree().node(i);
        ASSERT_EQ(n->index(tree()), i);
        ASSERT_EQ(n->subtreeSize, (1u << (Tree::kDepth - n->depth)) - 1);
        if (n->depth == Tree::kDepth - 1) {
            ASSERT_EQ(n->left, nullptr);
            ASSERT_EQ(n->right, nullptr);
            ++leaves;
            continue;
        }
        ASSERT_EQ(n->left, tree().node(i + 1));
        // The left subtree fills (subtreeSize - 1) / 2 slots after i. For a node at index i that
        // heads 7 nodes, the left child is at i + 1 and the right child at i + 4.
        ASSERT_EQ(n->right, tree().node(i + 1 + (n->subtreeSize - 1) / 2));
        ASSERT_EQ(n->left->parent, n);
        // childKind records the node's side: 1 for a left child, 2 for a right child and 0 for the
        // root, as the checks below show.
        ASSERT_EQ(n->left->childKind, 1);
        ASSERT_EQ(n->right->childKind, 2);
    }
    EXPECT_EQ(leaves, 16384u);
    EXPECT_EQ(tree().root()->childKind, 0);
    EXPECT_EQ(tree().root()->parent, nullptr);
}

TEST_F(SpatialIndex, RebuildHalvesAlongTheLongestAxis) {
    // In an 8 x 4 x 2 scene x is longest, so the root cuts at x = 4. Each half is then 4 x 4 x 2
    // and the tie goes to x again, cutting at 2. The resulting 2 x 4 x 2 quarter has y longest and
    // cuts y at 2.
    tree().rebuild(box({0, 0, 0}, {8, 4, 2}));
    Node* r = tree().root();
    EXPECT_EQ(r->left->max[0], 4);  // x first
    EXPECT_EQ(r->right->min[0], 4);
    EXPECT_EQ(r->left->left->max[0], 2);  // 4 x 4 x 2: x wins the tie with y
    EXPECT_EQ(r->left->left->left->max[1], 2);
    // Siblings share their splitting plane and together make up the parent.
    for (std::size_t i = 0; i < Tree::kNodeCount; ++i) {
        Node* n = tree().node(i);
        if (!n->left)
            continue;
        // If a child pair's volumes did not add up to the parent's, the halves would overlap or
        // leave a gap along the splitting plane.
        ASSERT_DOUBLE_EQ(n->left->volume() + n->right->volume(), n->volume());
    }
}

TEST_F(SpatialIndex, FlatSceneBoxNeverSplitsItsThinAxis) {
    // The scene has zero z extent, so z stays 0 at every node and all 14 halvings down to a leaf
    // fall on x and y.
    tree().rebuild(box({0, 0, 5}, {64, 32, 5}));
    // Every leaf then covers an equal share of the 64 x 32 face: 2048 / 16384 = 0.125.
    double area = 64.0 * 32.0 / 16384;
    for (std::size_t i = 0; i < Tree::kNodeCount; ++i) {
        Node* n = tree().node(i);
        ASSERT_EQ(n->extent[2], 0.0);
        if (!n->left) {
            ASSERT_DOUBLE_EQ(n->extent[0] * n->extent[1], area);
        }
    }
}

TEST_F(SpatialIndex, PlacementAtSplittingPlanesAndOutsideTheScene) {
    // 16 x 1 x 1: the first levels split x at 8, 4, 2, 1.
    tree().rebuild(box({0, 0, 0}, {16, 1, 1}));
    Node* r = tree().root();
    // A box is placed at the deepest node that holds it whole. The span 7..9 crosses the root's
    // cut at x = 8, so neither child holds it.
    EXPECT_EQ(tree().place(box({7, 0.2, 0.2}, {9, 0.4, 0.4})), r) << "straddles the root's plane";
    EXPECT_EQ(tree().place(box({3, 0.2, 0.2}, {5, 0.4, 0.4})), r->left) << "straddles x = 4";
    // A box reaching past the scene box gets no node at all, not even the root.
    EXPECT_EQ(tree().place(box({-1, 0, 0}, {1, 1, 1})), nullptr) << "outside the scene";
    EXPECT_EQ(tree().place(box({0, 0, 0}, {16, 1, 1})), r) << "the scene box itself";
    // Zero thickness on the root's plane: both halves contain it; the right
    // subtree is searched last and wins.
    Node* onPlane = tree().place(box({8, 0.2, 0.2}, {8, 0.4, 0.4}));
    ASSERT_NE(onPlane, nullptr);
    // A depth above 1 shows that the search went on below the root's right child instead of
    // stopping there.
    EXPECT_GT(onPlane->depth, 1u);
    Node* top = onPlane;
    while (top->parent != r)
        top = top->parent;
    EXPECT_EQ(top, r->right);
    // Every node on the path down the right half keeps its lower x face at the cut, so the chosen
    // node starts at x = 8.
    EXPECT_EQ(onPlane->min[0], 8);
}

// The deepest node containing a box, searched over every node; ties go to
// the one met last in pre-order, as the placement's search order has it.
Node* bruteForcePlace(Tree& t, const Box<double>& b) {
    // A box that the root does not hold whole gets no node, which matches place's result for boxes
    // outside the scene.
    if (t.root()->classify(b) != kInside)
        return nullptr;
    Node* best = nullptr;
    // The >= test below lets a later node of equal depth in pre-order replace an earlier one.
    for (std::size_t i = 0; i < Tree::kNodeCount; ++i) {
        Node* n = t.node(i);
        if (n->classify(b) != kInside)
            continue;
        // only nodes whose ancestors all contain it are reachable, which holds for boxes
        if (!best || n->depth >= best->depth)
            best = n;
    }
    return best;
}

TEST_F(SpatialIndex, PlacementMatchesABruteForceSearch) {
    tree().rebuild(box({-10, -20, -5}, {30, 20, 15}));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-12, 32), size(0, 6);
    for (int k = 0; k < 300; ++k) {
        // Each axis is shifted and scaled so that boxes cross every face of the scene box, which
        // spans -10..30, -20..20 and -5..15. Sizes from 0 to 6 include flat boxes.
        Vec3 mn{pos(rng), pos(rng) - 10, pos(rng) / 2 - 5};
        Box<double> b(mn, {mn[0] + size(rng), mn[1] + size(rng), mn[2] + size(rng)});
        Node* expect = bruteForcePlace(tree(), b);
        Node* got = tree().place(b);
        ASSERT_EQ(got == nullptr, expect == nullptr) << k;
        if (got) {
            // Only depth is compared with the brute force. The check that follows confirms that
            // the node found really holds the box.
            ASSERT_EQ(got->depth, expect->depth) << k;
        }
        if (got) {
            ASSERT_EQ(got->classify(b), kInside);
        }
    }
}

TEST_F(SpatialIndex, EyeCellBoundaryRules) {
    // z is the longest axis: the root splits z at 4; then x at 2, y at 2.
    tree().rebuild(box({0, 0, 0}, {4, 4, 8}));
    struct Row {
        const char* name;
        float p[3];
        bool found;
        int rootChild;  // 1 left (lower), 2 right (upper), 0 any
    };
    // Box::contains treats the lower z face as open. A point on the scene's lower z face therefore
    // has no cell, while points on the lower x or y faces, or on the upper z face, do. A point on
    // the z = 4 cut lands in the lower child, whose upper face is closed.
    const Row rows[] = {
        {"strictly inside", {1.1f, 1.3f, 1.7f}, true, 1},
        {"on the lower z face of the scene", {1, 1, 0}, false, 0},
        {"on the upper z face", {1, 1, 8}, true, 2},
        {"on the lower x face", {0, 1, 1}, true, 1},
        {"on the lower y face", {1, 0, 1}, true, 1},
        {"on the shared z plane: the lower child", {1.1f, 1.1f, 4}, true, 1},
        {"outside", {5, 1, 1}, false, 0},
    };
    for (const Row& r : rows) {
        Node* n = tree().eyeCell(r.p);
        EXPECT_EQ(n != nullptr, r.found) << r.name;
        if (!n)
            continue;
        // The found cell sits at kEyeCellDepth, and contains returning 2 means the point is inside
        // that cell.
        EXPECT_EQ(n->depth, Tree::kEyeCellDepth) << r.name;
        EXPECT_EQ(n->contains(r.p), 2) << r.name;
        Node* top = n;
        while (top->parent != tree().root())
            top = top->parent;
        if (r.rootChild) {
            EXPECT_EQ(top->childKind, r.rootChild) << r.name;
        }
    }
    // On the shared x plane (x = 2 after the z split) the lower child is tried first.
    float onX[3] = {2, 1, 1};
    Node* n = tree().eyeCell(onX);
    ASSERT_NE(n, nullptr);
    // The point x = 2 lies on both quarters from the x cut, and the lower quarter holds it.
    // Walking up from the found cell to depth 2 must reach that lower quarter.
    EXPECT_EQ(tree().root()->left->left->contains(onX), 2);
    Node* up = n;
    while (up->depth > 2)
        up = up->parent;
    EXPECT_EQ(up, tree().root()->left->left);
}

TEST(Box, ContainsHasAnOpenLowerZFace) {
    Box<double> b({0, 0, 0}, {1, 1, 1});
    // The lower x and y faces and all upper faces are closed, so a point on x = 0, y = 0 counts,
    // as does (1, 1, 1). Only z = 0 is excluded.
    const float in[][3] = {{0, 0, 0.5f}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
    const float out[][3] = {{0.5f, 0.5f, 0}, {1.5f, 0.5f, 0.5f}, {0.5f, -0.1f, 0.5f}};
    for (auto& p : in)
        EXPECT_EQ(b.contains(p), 2);
    for (auto& p : out)
        EXPECT_EQ(b.contains(p), 0);
}

TEST(Box, ClassifyAgainstAnotherBox) {
    Box<double> b({0, 0, 0}, {2, 2, 2});
    EXPECT_EQ(b.classify(Box<double>({0, 0, 0}, {2, 2, 2})), kInside);
    EXPECT_EQ(b.classify(Box<double>({1, 1, 1}, {3, 1.5, 1.5})), kPartlyInside);
    // Sharing only the face x = 2 counts as outside, not as partly inside.
    EXPECT_EQ(b.classify(Box<double>({2, 0, 0}, {3, 1, 1})), kOutside);  // touching only
    // A box that wholly encloses this one is reported as partly inside.
    EXPECT_EQ(b.classify(Box<double>({-1, -1, -1}, {3, 3, 3})), kPartlyInside);
}

TEST(Box, RadiusIsTheDiagonalStretchedWithinTenPercent) {
    // radius is the diagonal scaled by a factor that each construction draws from the kernel's
    // random source. Seeding first makes the 2000 draws repeat.
    seedRandom(1234);
    double lo = 2, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        Box<double> b({0, 0, 0}, {3, 4, 0});
        // A 3 x 4 x 0 box has a diagonal of sqrt(9 + 16 + 0) = 5.
        ASSERT_DOUBLE_EQ(b.diagonal, 5);
        lo = std::min(lo, b.radius / 5);
        hi = std::max(hi, b.radius / 5);
    }
    EXPECT_GE(lo, 0.9);
    EXPECT_LE(hi, 1.1);
    // Over 2000 draws the factor should come within 0.01 of each end of the range 0.9 to 1.1.
    EXPECT_LT(lo, 0.91);  // the whole range is used
    EXPECT_GT(hi, 1.09);
}

TEST(Box, GrowTakesTheUnionAndEmptyBoxesGiveWay) {
    Box<double> scene;
    // A default box is empty, so the first grow must take the added box as it is. The all-negative
    // box shows this: a union with the origin would leave max at (0, 0, 0).
    EXPECT_TRUE(scene.isEmpty());
    scene.grow(Box<double>({-3, -2, -1}, {-1, -1, -0.5}));  // all-negative box
    EXPECT_EQ(scene.min, (Vec3{-3, -2, -1}));
    EXPECT_EQ(scene.max, (Vec3{-1, -1, -0.5}));
    scene.grow(Box<double>({0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(scene.max, (Vec3{1, 1, 1}));
    // The union spans -3..1, -2..1 and -1..1, giving 4 x 3 x 2 = 24.
    EXPECT_DOUBLE_EQ(scene.volume(), 4 * 3 * 2);
}

// A right-handed look-at in row-vector form: camera coordinates c = w·R + t.
void lookAt(const Vec3& eye, const Vec3& target, double m[16]) {
    // za points from the target to the eye, so the camera looks down its own -z. For eye (10, 5,
    // 20) and target (10, 5, 0), za is (0, 0, 1).
    Vec3 za{eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    double l = std::sqrt(za[0] * za[0] + za[1] * za[1] + za[2] * za[2]);
    for (double& v : za)
        v /= l;
    Vec3 up{0, 1, 0};
    // xa = up × za and then ya = za × xa. With za = (0, 0, 1) these give (1, 0, 0) and (0, 1, 0).
    Vec3 xa{up[1] * za[2] - up[2] * za[1], up[2] * za[0] - up[0] * za[2],
            up[0] * za[1] - up[1] * za[0]};
    l = std::sqrt(xa[0] * xa[0] + xa[1] * xa[1] + xa[2] * xa[2]);
    for (double& v : xa)
        v /= l;
    Vec3 ya{za[1] * xa[2] - za[2] * xa[1], za[2] * xa[0] - za[0] * xa[2],
            za[0] * xa[1] - za[1] * xa[0]};
    const Vec3* axes[3] = {&xa, &ya, &za};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[4 * i + j] = (*axes[j])[i];
        m[4 * i + 3] = 0;
    }
    for (int j = 0; j < 3; ++j) {
        // The bottom row holds minus the eye's projection on each axis. For the example above it
        // is (-10, -5, -20), which sends the target to camera coordinates (0, 0, -20).
        m[12 + j] = -(eye[0] * (*axes[j])[0] + eye[1] * (*axes[j])[1] + eye[2] * (*axes[j])[2]);
    }
    m[15] = 1;
}

// Exact answers from the corners: 2 when every corner is inside every
// plane; 0 when all corners lie behind one plane.
int bruteForce(const BoundingVolume<double>& v, const Box<double>& b) {
    bool allInside = true;
    // A corner is behind a plane when its offset from the plane's point has a negative dot product
    // with the normal. A box outside the frustum near an edge, with no plane having all eight
    // corners behind it, still comes out as kPartlyInside.
    for (const auto& pl : v.planes) {
        int behind = 0;
        for (int i = 0; i < 8; ++i) {
            Vec3 c = b.corner(i);
            double d = (c[0] - pl.point[0]) * pl.normal[0] + (c[1] - pl.point[1]) * pl.normal[1] +
                       (c[2] - pl.point[2]) * pl.normal[2];
            if (d < 0)
                ++behind;
        }
        if (behind == 8)
            return kOutside;
        if (behind > 0)
            allInside = false;
    }
    return allInside ? kInside : kPartlyInside;
}

TEST(Frustum, ClassifiesBoxesSeenFromAMovedCamera) {
    double m[16];
    lookAt({10, 5, 20}, {10, 5, 0}, m);  // looking down -z from z = 20
    BoundingVolume<double> v;
    // With the eye at z = 20 and a near distance of 1, the near plane sits at z = 19. That plane
    // decides the 18.5..19.5 and 19.5..20.5 cases below.
    v.build(true, -1, 1, -1, 1, 1, 100, m);
    EXPECT_EQ(v.classify(Box<double>({9.5, 4.5, -0.5}, {10.5, 5.5, 0.5})), kInside);
    EXPECT_EQ(v.classify(Box<double>({9.5, 4.5, 25}, {10.5, 5.5, 26})), kOutside);  // behind
    EXPECT_EQ(v.classify(Box<double>({9.5, 4.5, 18.5}, {10.5, 5.5, 19.5})),
              kPartlyInside);  // cut by the near plane
    EXPECT_EQ(v.classify(Box<double>({9.5, 4.5, 19.5}, {10.5, 5.5, 20.5})),
              kOutside);  // between eye and near plane
    EXPECT_EQ(v.classify(Box<double>({200, 4.5, 0}, {201, 5.5, 1})), kOutside);  // far to the side

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pos(-60, 80), size(0.1, 30);
    // A kPartlyInside result is accepted whatever the corners say. kInside must agree in both
    // directions, and kOutside must match the exact answer.
    for (int k = 0; k < 2000; ++k) {
        Vec3 mn{pos(rng), pos(rng), pos(rng) - 60};
        Box<double> b(mn, {mn[0] + size(rng), mn[1] + size(rng), mn[2] + size(rng)});
        int got = v.classify(b), exact = bruteForce(v, b);
        if (exact == kInside) {
            ASSERT_EQ(got, kInside) << k;
        }
        if (got == kInside) {
            ASSERT_EQ(exact, kInside) << k;
        }
        if (got == kOutside) {
            ASSERT_EQ(exact, kOutside) << k;  // never hides a visible box
        }
    }
}

TEST(Frustum, OrthographicKeepsTheNearRectangle) {
    double m[16];
    lookAt({0, 0, 10}, {0, 0, 0}, m);
    BoundingVolume<double> v;
    // The window here stays -2..2 at every depth, so x = 3..4 is outside even 40 units away.
    v.build(false, -2, 2, -2, 2, 1, 50, m);
    EXPECT_EQ(v.classify(Box<double>({-1, -1, -30}, {1, 1, -29})), kInside);
    EXPECT_EQ(v.classify(Box<double>({3, -1, -30}, {4, 1, -29})), kOutside);
}

TEST_F(SpatialIndex, FrustumContainingTheSceneMarksEveryByteInside) {
    // The scene cube is 50 units ahead and small next to the far distance of 1000, so every node
    // falls inside.
    tree().rebuild(box({-1, -1, -1}, {1, 1, 1}));
    double m[16];
    lookAt({0, 0, 50}, {0, 0, 0}, m);
    BoundingVolume<double> v;
    v.build(true, -1, 1, -1, 1, 1, 1000, m);
    // classify returns false here, where every flag ends up kInside, and true in the box-region
    // test below, where some flags do not.
    EXPECT_FALSE(tree().classify(v));
    for (std::size_t i = 0; i < Tree::kNodeCount; ++i)
        ASSERT_EQ(tree().flags()[i], kInside);
}

TEST_F(SpatialIndex, ClassificationAgainstABoxRegion) {
    tree().rebuild(box({0, 0, 0}, {16, 1, 1}));
    Box<double> region({-1, -1, -1}, {8, 2, 2});  // holds the left half whole
    EXPECT_TRUE(tree().classify(region));
    Node* r = tree().root();
    EXPECT_EQ(tree().nodeFlag(r), kPartlyInside);
    // A subtree fills the contiguous pre-order slots from its own index up to index + subtreeSize,
    // so each half's flags form one run.
    std::size_t l = r->left->index(tree()), rr = r->right->index(tree());
    for (std::size_t i = l; i < l + r->left->subtreeSize; ++i)
        ASSERT_EQ(tree().flags()[i], kInside);
    // Right of x = 8 only touches the region's face: outside.
    for (std::size_t i = rr; i < rr + r->right->subtreeSize; ++i)
        ASSERT_EQ(tree().flags()[i], kOutside);
    // markAllInside reaches even the last slot, which the region classification had left kOutside.
    tree().markAllInside();
    EXPECT_EQ(tree().flags()[Tree::kNodeCount - 1], kInside);
}

}  // namespace
