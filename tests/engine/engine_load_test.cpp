// A synthetic model loads through the stream bridge, the client document and
// the engine document into a committed scene.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine_fixture.h"
#include "model/halvorn_stream_bridge.h"
#include "platform/com/error_info.h"
#include "tools/mkmodel/stream_writer.h"

namespace korvala::test {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// 1000 parts with 20 components each give 20,000 instances, the count that the radius-order and
// tree checks below run over.
constexpr int kParts = 1000;
constexpr int kComponentsPerPart = 20;

// A box of the given size at the given offset: 8 vertices, 12 triangles.
void appendBox(std::vector<float>& v, std::vector<float>& n, std::vector<std::int32_t>& idx,
               float x0, float sx, float sy, float sz) {
    // Indices are offset by the vertices already in v, so the second box of an odd part (base 8)
    // addresses corners 8 to 15 rather than the first box's corners.
    const auto base = static_cast<std::int32_t>(v.size() / 3);
    for (int c = 0; c < 8; ++c) {
        // Bit 0 of c picks x, bit 1 picks y and bit 2 picks z, so corner 5 (binary 101) is (x0 +
        // sx, 0, sz).
        float p[3] = {x0 + ((c & 1) ? sx : 0.0f), (c & 2) ? sy : 0.0f, (c & 4) ? sz : 0.0f};
        v.insert(v.end(), p, p + 3);
        n.insert(n.end(), {(c & 1) ? 1.0f : -1.0f, 0.0f, 0.0f});
    }
    // Two triangles per face, written as corner numbers in the bit layout above; 12 triangles give
    // 36 indices.
    const std::int32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                       {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                       {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces) {
        for (std::int32_t k : f)
            idx.push_back(base + k);
    }
}

// Reference values are worked out while the model is written, independently of the engine, and are
// later compared with the loaded scene.
struct Expected {
    long long triangles = 0;
    std::array<double, 3> min{1e300, 1e300, 1e300}, max{-1e300, -1e300, -1e300};
};

// Odd parts are two boxes; sizes and placements vary so that radii and
// tree depths spread.
Expected writeModel(const fs::path& file) {
    using tools::componentMsg;
    Expected expected;
    tools::StreamWriter writer(file);
    writer.add(tools::modelMsg("mm", 1.0, "engine load test"));
    writer.add(tools::nodeMsg(1, "Assembly", -1));
    const std::vector<double> material = {0.2, 0.2, 0.2, 0.6, 0.6, 0.7, 0.3, 0.3,
                                          0.3, 0.5, 1.0, 0,   0,   0,   0};
    // A fixed seed gives the same placements on every run, so the expected box and triangle counts
    // are reproducible.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the 32-bit state, divided by 2^24, give a value in [0, 1).
        return (seed >> 8) / double(1u << 24);
    };
    int componentId = 1;
    for (int p = 0; p < kParts; ++p) {
        std::vector<float> v, n;
        std::vector<std::int32_t> idx, features;
        // Sizes cycle with p modulo 7, 5 and 3, so a size combination repeats only every 105
        // parts; for example, part 4 gets sx 4.5, sy 0.25 and sz 1.5.
        const float sx = 0.5f + float(p % 7), sy = 0.25f + 0.5f * float(p % 5),
                    sz = 0.5f + float(p % 3);
        appendBox(v, n, idx, 0, sx, sy, sz);
        // One feature per box: 12 triangles of three indices.
        features.push_back(36);
        if (p % 2) {
            // A unit cube starting one unit past the first box's far x face.
            appendBox(v, n, idx, sx + 1, 1, 1, 1);
            features.push_back(36);
        }
        writer.add(tools::partMsg(p + 1, v, idx, features));
        // 12 triangles for even parts, 24 for odd ones.
        const long triangles = static_cast<long>(idx.size() / 3);
        // The part box the engine derives from the float positions.
        std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
        // v holds x, y and z in turn, so k % 3 is the axis.
        for (std::size_t k = 0; k < v.size(); ++k) {
            lo[k % 3] = std::min(lo[k % 3], double(v[k]));
            hi[k % 3] = std::max(hi[k % 3], double(v[k]));
        }
        for (int i = 0; i < kComponentsPerPart; ++i) {
            // The angle covers a full turn and the scale lies in [0.5, 2.5); the matrix rotates
            // about z and scales uniformly.
            const double angle = next() * 6.283185307179586, scale = 0.5 + 2.0 * next();
            const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
            // Translations span 2000 in x, 1000 in y and 500 in z, centred on zero, so the scene
            // is far larger than any part.
            const double tx = 2000 * next() - 1000, ty = 1000 * next() - 500,
                         tz = 500 * next() - 250;
            // Row-vector layout with the translation in elements 12 to 14, the same layout the
            // corner transform below reads.
            std::vector<double> t = {c, s, 0, 0, -s, c, 0, 0, 0, 0, scale, 0, tx, ty, tz, 1};
            // The extent of a transformed box is the range of its eight transformed corners, so
            // these corners are folded into the expected scene box.
            for (int corner = 0; corner < 8; ++corner) {
                const double x = (corner & 1) ? hi[0] : lo[0], y = (corner & 2) ? hi[1] : lo[1],
                             z = (corner & 4) ? hi[2] : lo[2];
                const double w[3] = {x * t[0] + y * t[4] + z * t[8] + t[12],
                                     x * t[1] + y * t[5] + z * t[9] + t[13],
                                     x * t[2] + y * t[6] + z * t[10] + t[14]};
                for (int a = 0; a < 3; ++a) {
                    expected.min[a] = std::min(expected.min[a], w[a]);
                    expected.max[a] = std::max(expected.max[a], w[a]);
                }
            }
            // Component ids run from 1 to 20,000 with names C1 upward; the part id p + 1 matches
            // partMsg, and the 1 matches the Assembly node's id.
            writer.add(componentMsg(componentId, "C" + std::to_string(componentId), p + 1, 1, t,
                                    material));
            ++componentId;
            // Counted per component: 500 even parts × 12 + 500 odd parts × 24 gives 18,000
            // triangles per copy, and 20 copies give 360,000.
            expected.triangles += triangles;
        }
    }
    // The stream is finished before returning, so the file is complete when the client parses it.
    writer.finish();
    return expected;
}

// Points KORVALA_DATA_HOME at a fresh temporary directory for each test and restores the previous
// value afterwards, so the model cache the test writes lands there.
class EngineLoadTest : public EngineFixture {
protected:
    fs::path home;
    std::string savedHome;
    bool hadHome = false;

    void SetUp() override {
        // Whether the variable existed is recorded separately, because an empty savedHome cannot
        // tell unset from set-to-empty.
        if (const char* h = std::getenv("KORVALA_DATA_HOME")) {
            hadHome = true;
            savedHome = h;
        }
        std::string pattern = (fs::temp_directory_path() / "korvala-engine-load-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the name of the created
        // directory.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        setenv("KORVALA_DATA_HOME", home.c_str(), 1);
        // Enough video memory for every part, as on a real card.
        device.setAvailableVideoMemory(512ull << 20);
        // Called after the environment is set, so anything the base fixture sets up sees the
        // temporary home.
        EngineFixture::SetUp();
    }
    void TearDown() override {
        std::error_code ec;
        // Errors go into ec and are ignored, so a failed removal does not throw during teardown.
        fs::remove_all(home, ec);
        if (hadHome) {
            setenv("KORVALA_DATA_HOME", savedHome.c_str(), 1);
        } else {
            unsetenv("KORVALA_DATA_HOME");
        }
    }
};

TEST_F(EngineLoadTest, SyntheticModelBecomesACommittedScene) {
    // The cache path for id 4242 lies under the temporary home; writing the model there lets
    // parseURL with the same id find it.
    fs::path file = model::modelCachePath("4242");
    ASSERT_FALSE(file.empty());
    fs::create_directories(file.parent_path());
    const Expected expected = writeModel(file);

    // errorInfo is streamed into the failure message only when parsing throws.
    ASSERT_NO_THROW(client.parseURL("4242")) << errorInfo();
    ASSERT_TRUE(client.committed());
    vrxkernel::Scene& s = scene();

    const int components = kParts * kComponentsPerPart;
    EXPECT_EQ(s.instances.size(), std::size_t(components));
    EXPECT_EQ(s.elements.size(), std::size_t(kParts));
    // The order count is expected to be one more than the number of components.
    EXPECT_EQ(s.orderCount - 1, components);
    long count = 0, triangles = 0;
    ASSERT_EQ(engine->getIntPropertyValue(4, &count), S_OK);
    ASSERT_EQ(engine->getIntPropertyValue(5, &triangles), S_OK);
    EXPECT_EQ(count, components);
    EXPECT_EQ(triangles, expected.triangles);
    EXPECT_EQ(s.totalTriangles, expected.triangles);

    for (int a = 0; a < 3; ++a) {
        // The tolerance is relative to the bound plus 1e-9, so a bound near zero is not held to an
        // exact match.
        EXPECT_NEAR(s.sceneBox.min[a], expected.min[a], 1e-9 * std::abs(expected.min[a]) + 1e-9)
            << a;
        EXPECT_NEAR(s.sceneBox.max[a], expected.max[a], 1e-9 * std::abs(expected.max[a]) + 1e-9)
            << a;
    }

    // Every instance once, larger radii first: the bucket sort keeps order
    // to within one bucket's width.
    auto order = s.order();
    std::set<vrxkernel::ElementInstance*> seen(order.begin(), order.end());
    EXPECT_EQ(seen.size(), std::size_t(components));
    // The radius range is split into components − 1 buckets, which is 19,999 here.
    const double bucket = (s.maxRadius - s.minRadius) / (components - 1);
    for (std::size_t i = 1; i < order.size(); ++i) {
        const double before = order[i - 1]->worldBox.radius, after = order[i]->worldBox.radius;
        // A later radius may exceed the one before it by at most one bucket width; the 1e-9 factor
        // allows for rounding.
        EXPECT_LE(after, before + bucket * (1 + 1e-9)) << i;
    }
    // Overall, the order still runs from large radii to small.
    EXPECT_GT(order.front()->worldBox.radius, order.back()->worldBox.radius);

    // The deepest node holding the world box, found by trying every node.
    struct NodeBox {
        std::array<double, 3> min, max;
        unsigned depth;
    };
    std::vector<NodeBox> nodes;
    // Copies the box and depth of every tree node for the brute-force search below.
    for (std::size_t i = 0; i < vrxkernel::Tree::kNodeCount; ++i) {
        auto* node = s.tree.node(i);
        nodes.push_back({node->min, node->max, node->depth});
    }
    std::size_t misplaced = 0;
    std::set<unsigned> depths;
    for (auto& [id, instance] : s.instances) {
        const auto& b = instance->worldBox;
        int deepest = -1;
        for (const NodeBox& n : nodes) {
            // Containment is inclusive on all faces, and the strict depth test keeps the first
            // node found at the deepest level.
            if (int(n.depth) > deepest && b.min[0] >= n.min[0] && b.min[1] >= n.min[1] &&
                b.min[2] >= n.min[2] && b.max[0] <= n.max[0] && b.max[1] <= n.max[1] &&
                b.max[2] <= n.max[2]) {
                deepest = int(n.depth);
            }
        }
        ASSERT_NE(instance->node, nullptr) << id;
        depths.insert(instance->node->depth);
        // An instance is misplaced if its node does not classify the world box as inside, or if
        // that node sits at a different depth from the deepest containing node; the nodes
        // themselves are not compared.
        const bool holds = instance->node->classify(b) == vrxkernel::kInside;
        if (!holds || int(instance->node->depth) != deepest)
            ++misplaced;
    }
    EXPECT_EQ(misplaced, 0u);
    // The model spreads over several levels of the tree.
    EXPECT_GE(depths.size(), 4u);
}

}  // namespace
}  // namespace korvala::test
