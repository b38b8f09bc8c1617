// The frame pickup over a synthetic city of 100,000 instances along a
// scripted camera path (outside the city, then walking inside it), beside
// the brute-force frustum loop over the same boxes as the floor; and
// occluder rasterisation beside a naive scalar rasteriser filling the same
// triangles into the same buffer.
//
// Pickup goal: at most 3 times a compact floor, the same boxes stored as
// arrays of floats, each tested against the frustum and given its
// contribution, nothing else. Rasterisation goal: at least 3 times the
// naive rasteriser.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/console.h"
#include "engine/culling/render_pickup.h"
#include "engine/occlusion/raster_context.h"
#include "engine/scene.h"
#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/recording_device.h"
#include "rendering/renderer.h"

namespace {

using namespace vrxkernel;

// Times the renderer's per-frame pickup over one shared city of box-shaped parts, two floors that
// test the same world boxes against the same frustum, occluder rasterisation against a scalar
// reference, and whole software-rendered frames with optimisations on and off. The city and its
// sixteen-camera path are built once, on first use, and every city case reuses them. The pickup
// and floor cases take the eight outside cameras for argument 0 and the eight inside cameras for
// argument 1. The frame cases walk only the inside eight. The ratio labels state the time a
// measured case may take relative to its peer.
constexpr int kBlocks = 50;  // 50 x 50 blocks of 40 parts: 100,000 instances
constexpr int kPerBlock = 40;
constexpr double kBlockSize = 20;

// Column-major perspective for near 1 and far 5000. x and y are scaled by n, element 11 puts -z
// into w, and elements 10 and 14 map view depth onto [-1, 1]. For example z = -1 gives clip z =
// (5001 - 10000) / 4999 = -1 with w = 1, and z = -5000 gives 5000 / 5000 = +1.
std::array<double, 16> projectionMatrix() {
    const double n = 1, f = 5000;
    return {n, 0, 0, 0, 0, n, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
}

// Camera looking along -z after a turn about y by `angle`, at eye.
std::array<double, 16> camera(double ex, double ey, double ez, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    // Rows of the world-to-view rotation (row vectors): x axis, y axis, z axis.
    std::array<double, 16> m{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
    // The translation is minus the rotated eye, so the eye lands on the view origin; with angle 0
    // and eye (10, 8, 5) elements 12 to 14 become (-10, -8, -5).
    for (int k = 0; k < 3; ++k)
        m[12 + k] = -(ex * m[k] + ey * m[4 + k] + ez * m[8 + k]);
    return m;
}

// Owns the scene, the renderer that the pickup fills, and the camera path. The path's first eight
// matrices look at the city from outside and the last eight walk inside it.
struct City {
    Scene scene;
    Rendering::Renderer renderer;
    std::vector<std::array<double, 16>> path;

    explicit City(korvala::platform::gfx::Device* device) : scene(device) {
        // Makes slot 0 the current viewport slot and the only one marked in use.
        setCurrentViewportSlot(0);
        for (int s = 0; s < kViewportSlots; ++s)
            setViewportSlotInUse(s, s == 0);
        // A fixed seed, so every run builds the same parts, placements and path.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> unit(0, 1);
        // Twenty part shapes, from small fittings to tall buildings.
        std::vector<Element*> parts;
        // Each part is a w by h by w box with a corner at the origin. Widths run from 0.5 to 4.
        // Heights run from 0.5 to 30.5 for the first four parts and from 0.5 to 4.5 for the rest.
        for (int p = 0; p < 20; ++p) {
            const float w = float(0.5 + 3.5 * unit(rng)),
                        h = float(0.5 + (p < 4 ? 30 : 4) * unit(rng));
            std::vector<float> positions, normals;
            // Bit 0 of the corner number picks x, bit 1 picks y and bit 2 picks z, so corner 7 is
            // (w, h, w) and corner 0 is the origin.
            for (int c = 0; c < 8; ++c) {
                positions.insert(positions.end(),
                                 {(c & 1) ? w : 0.0f, (c & 2) ? h : 0.0f, (c & 4) ? w : 0.0f});
                normals.insert(normals.end(), {0, 1, 0});
            }
            // Each face is a quad of corner numbers split into triangles (q0, q1, q2) and (q0, q2,
            // q3), giving 6 x 6 = 36 indices over the 8 corners.
            const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                               {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
            std::vector<std::uint32_t> indices;
            for (auto& q : quads)
                indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
            parts.push_back(&scene.addPartTessellation("p" + std::to_string(p), positions.data(),
                                                       normals.data(), nullptr, indices.data(), 8,
                                                       36, nullptr, 0));
        }
        // Instance names run from c0 to c99999 in placement order, block by block.
        int id = 0;
        for (int bx = 0; bx < kBlocks; ++bx)
            for (int bz = 0; bz < kBlocks; ++bz)
                for (int k = 0; k < kPerBlock; ++k) {
                    // Identity rotation with a translation in elements 12 and 14. Each instance
                    // sits at height 0 within 16 units of its block's corner at (bx * 20, bz *
                    // 20).
                    const double m[16] = {1,
                                          0,
                                          0,
                                          0,
                                          0,
                                          1,
                                          0,
                                          0,
                                          0,
                                          0,
                                          1,
                                          0,
                                          bx * kBlockSize + 16 * unit(rng),
                                          0,
                                          bz * kBlockSize + 16 * unit(rng),
                                          1};
                    // Picks one of the 20 parts at random for each instance.
                    scene.addInstance(*parts[std::size_t(rng() % parts.size())],
                                      "c" + std::to_string(id++), m);
                }
        // Committed once, after every instance is added and before any camera is used.
        scene.commit();
        // size is 1000. The outside cameras stand 300 high at z = 1600, moving 100 along x and
        // turning a further -0.1 radian each frame. The inside cameras stand 8 high at x = 518 and
        // step 40 along -z, their view direction, starting from z = 800 and turning 0.05 radian
        // per frame.
        const double size = kBlocks * kBlockSize;
        // Outside: from above and beyond a corner, turning.
        for (int i = 0; i < 8; ++i)
            path.push_back(camera(size / 2 + 100 * i, 300, size * 1.6, -0.1 * i));
        // Inside: walking down a street between the blocks.
        for (int i = 0; i < 8; ++i)
            path.push_back(camera(size / 2 + 18, 8, size * 0.8 - 40 * i, 0.05 * i));
    }
};

// Both objects are heap-allocated and never deleted. The city is built on the first call, shared
// by every case that calls this, and not torn down at exit. It sits on a recording device, not a
// GL one.
City& city() {
    static auto* device = new korvala::platform::gfx::RecordingDevice;
    static City* c = new City(device);
    return *c;
}

void BM_PickupCity(benchmark::State& state) {
    City& c = city();
    // Turns the optim, occ and lod console variables on before the pickup is made.
    optimVariable().setValue(1);
    occVariable().setValue(1);
    lodVariable().setValue(1);
    RenderPickup pickup(c.scene, c.renderer);
    PickupSettings settings;
    // The same extents and distances that floorFrames passes to its frustum, so the pickup and the
    // floors test against the same volume.
    settings.frustumParameters = {-1, 1, -0.75, 0.75, 1, 5000};
    settings.threshold = 10;
    const auto projection = projectionMatrix();
    const int viewport[4] = {0, 0, 1024, 768};
    // Argument 0: the eight frames outside; 1: the eight walking inside
    // (a new eye cell, so a re-sort, nearly every frame).
    const std::size_t first = state.range(0) == 0 ? 0 : 8;
    std::size_t frame = 0;
    double walked = 0, submitted = 0;
    for (auto _ : state) {
        // frame keeps counting across iterations, and modulo 8 it picks the camera, so a long run
        // repeats the eight frames in turn.
        const auto& mv = c.path[first + frame++ % 8];
        pickup.pickup(0, mv.data(), projection.data(), viewport, settings, 1);
        walked += pickup.walked;
        // After each pickup the renderer's style queues hold what was submitted; their sizes are
        // summed as the frame's queued count.
        std::size_t queued = 0;
        for (Rendering::Style* s : c.renderer.styles())
            queued += s->queue.size();
        submitted += double(queued);
    }
    // Every counter is an average per frame over all timed iterations.
    const double frames = double(state.iterations());
    state.counters["walked/frame"] = walked / frames;
    state.counters["queued/frame"] = submitted / frames;
    state.counters["instances"] = double(c.scene.orderCount - 1);
    // Seconds per walked instance.
    state.counters["s/walked"] =
        benchmark::Counter(walked, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("ratio<=3");
}
BENCHMARK(BM_PickupCity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The frames of a floor over the camera path of the case: count(mv,
// frustum) answers how many boxes were found inside.
template <class Count>
void floorFrames(benchmark::State& state, Count count) {
    City& c = city();
    const std::size_t first = state.range(0) == 0 ? 0 : 8;
    std::size_t frame = 0;
    double inside = 0;
    for (auto _ : state) {
        const auto& mv = c.path[first + frame++ % 8];
        // The frustum is rebuilt inside the timed loop for every frame, so its cost is part of
        // each floor's time.
        BoundingVolume<double> frustum;
        frustum.build(true, -1, 1, -0.75, 0.75, 1, 5000, mv.data());
        const int n = count(mv, frustum);
        inside += n;
        // Keeps the count observable so that the box tests are not optimised away.
        benchmark::DoNotOptimize(n);
    }
    state.counters["inside/frame"] = inside / double(state.iterations());
}

// Every instance's box against the frustum, nothing else.
void BM_PickupCityPeerBruteForceFrustum(benchmark::State& state) {
    const Scene& scene = city().scene;
    floorFrames(state, [&](const std::array<double, 16>&, const BoundingVolume<double>& frustum) {
        int n = 0;
        // A box that straddles a plane is not classified as outside, so it counts as inside.
        for (ElementInstance* i : scene.order())
            n += frustum.classify(i->worldBox) != kOutside;
        return n;
    });
}
BENCHMARK(BM_PickupCityPeerBruteForceFrustum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a pickup walking flat records could come down to: the boxes of the
// render order as arrays of floats, a frustum test and a contribution for
// each box inside, nothing else.
struct CompactBoxes {
    // Structure of arrays in render order: the minimum, maximum and centre on each axis, plus the
    // radius, all narrowed from double to float.
    std::vector<float> lo[3], hi[3], centre[3], radius;
    explicit CompactBoxes(const Scene& scene) {
        for (const ElementInstance* i : scene.order()) {
            const BoxD& b = i->worldBox;
            for (int a = 0; a < 3; ++a) {
                lo[a].push_back(float(b.min[a]));
                hi[a].push_back(float(b.max[a]));
                centre[a].push_back(float(b.centre[a]));
            }
            radius.push_back(float(b.radius));
        }
    }
};

void BM_PickupCityPeerCompactFloor(benchmark::State& state) {
    // Static, so the arrays are gathered once, before the first timed loop, and reused for both
    // arguments.
    static const CompactBoxes boxes(city().scene);
    const auto projection = projectionMatrix();
    const float width = 1024, height = 768;
    floorFrames(
        state, [&](const std::array<double, 16>& mv, const BoundingVolume<double>& frustum) {
            float n[6][3], d[6];
            // Each plane becomes a normal n and an offset d = -n . point, so n . x + d is zero on
            // the plane and positive on the side the normal points to.
            for (int p = 0; p < 6; ++p) {
                const auto& plane = frustum.planes[std::size_t(p)];
                d[p] = 0;
                for (int a = 0; a < 3; ++a) {
                    n[p][a] = float(plane.normal[std::size_t(a)]);
                    d[p] -= float(plane.normal[std::size_t(a)] * plane.point[std::size_t(a)]);
                }
            }
            // Projection times model view, column-major as the pickup's.
            float pm[16];
            // pm[col * 4 + row] is the projection's row times the model view's column. It is
            // summed in double once per frame and then narrowed to float.
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 4; ++row) {
                    double sum = 0;
                    for (int k = 0; k < 4; ++k)
                        sum += projection[std::size_t(k * 4 + row)] * mv[std::size_t(col * 4 + k)];
                    pm[col * 4 + row] = float(sum);
                }
            // Row 0 of the model view is the world direction that becomes view x, the camera's
            // sideways axis. In general it is (cos, 0, -sin), so at angle 0 it is (1, 0, 0).
            const float side[3] = {float(mv[0]), float(mv[4]), float(mv[8])};
            // Projects a world point to window pixels using only clip x, y and w. No clipping is
            // done.
            auto window = [&](float x, float y, float z, float& wx, float& wy) {
                const float cx = pm[0] * x + pm[4] * y + pm[8] * z + pm[12];
                const float cy = pm[1] * x + pm[5] * y + pm[9] * z + pm[13];
                const float cw = pm[3] * x + pm[7] * y + pm[11] * z + pm[15];
                wx = (cx / cw + 1) * 0.5f * width;
                wy = (cy / cw + 1) * 0.5f * height;
            };
            int count = 0;
            float contribution = 0;
            const std::size_t total = boxes.radius.size();
            for (std::size_t i = 0; i < total; ++i) {
                bool out = false;
                for (int p = 0; p < 6; ++p) {
                    // The corner furthest along the plane's normal.
                    const float x = n[p][0] >= 0 ? boxes.hi[0][i] : boxes.lo[0][i];
                    const float y = n[p][1] >= 0 ? boxes.hi[1][i] : boxes.lo[1][i];
                    const float z = n[p][2] >= 0 ? boxes.hi[2][i] : boxes.lo[2][i];
                    // If even the box's furthest corner along the normal lies behind a plane, the
                    // whole box is outside. The six results are or-ed together instead of leaving
                    // the loop early.
                    out |= n[p][0] * x + n[p][1] * y + n[p][2] * z + d[p] < 0;
                }
                if (out)
                    continue;
                const float r = boxes.radius[i];
                const float x = boxes.centre[0][i], y = boxes.centre[1][i], z = boxes.centre[2][i];
                float ax, ay, bx, by;
                // The contribution is the squared window distance between the projected centre and
                // a point one radius to the side, which is about the square of the box's radius on
                // screen in pixels.
                window(x, y, z, ax, ay);
                window(x + r * side[0], y + r * side[1], z + r * side[2], bx, by);
                // With width 1024 the scale factor 1024 / width is 1.
                contribution += ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)) * 1024.0f / width;
                ++count;
            }
            benchmark::DoNotOptimize(contribution);
            return count;
        });
}
BENCHMARK(BM_PickupCityPeerCompactFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Occluders: a hundred boxes of 12 triangles at varied depths in view.
struct Occluders {
    // positions and indices hold one cube of side 2 about the origin, and normals holds one unit
    // normal per triangle. models holds the hundred scale-and-translate matrices, placed in front
    // of the identity view.
    std::vector<float> positions;
    std::vector<std::uint16_t> indices;
    std::vector<float> normals;
    std::vector<float> scratch;
    std::vector<std::array<float, 16>> models;
    float projection[16];
    double modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Occluders() {
        for (int c = 0; c < 8; ++c)
            positions.insert(positions.end(), {(c & 1) ? 1.0f : -1.0f, (c & 2) ? 1.0f : -1.0f,
                                               (c & 4) ? 1.0f : -1.0f});
        const std::uint16_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (auto& q : quads)
            indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        // Each triangle's face normal is the cross product of its two edges from the first corner,
        // then normalised.
        for (std::size_t t = 0; t < 12; ++t) {
            const float* p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = &positions[indices[t * 3 + k] * 3u];
            const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
            const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            normals.insert(normals.end(), {n[0] / l, n[1] / l, n[2] / l});
        }
        // Sized to 24 floats, 8 corners times 3, and handed to every mesh as its last pointer.
        scratch.resize(24);
        const auto p = projectionMatrix();
        for (int i = 0; i < 16; ++i)
            projection[i] = float(p[i]);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1, 1);
        // Depth z lies in [-50, -20] and scale s in [1, 3]. The x and y offsets are -0.3 z u, at
        // most 0.3 |z|, so with the projection's unit x and y scale each centre stays in view; for
        // z = -40 they lie in [-12, 12]. The braced list draws u left to right, so the draw order
        // per model is z, s, x, y.
        for (int i = 0; i < 100; ++i) {
            const float z = -20 - 15 * (u(rng) + 1), s = 2 + u(rng);
            models.push_back({s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0.6f * z * u(rng) * -0.5f,
                              0.6f * z * u(rng) * -0.5f, z, 1});
        }
    }
    // Describes one cube of 8 vertices and 12 triangles over this object's arrays.
    occserver::OccluderMesh mesh() {
        return {positions.data(), 8, indices.data(), normals.data(), 12, scratch.data()};
    }
};

void BM_OccluderRasterisation(benchmark::State& state) {
    Occluders o;
    occserver::HZBuffer buffer(false);
    buffer.budget = 1 << 30;
    occserver::RasterContext context(o.modelView, o.projection, true);
    for (auto _ : state) {
        // The buffer is cleared and its triangle count reset every iteration, so each pass
        // rasterises into an empty buffer.
        buffer.clear();
        buffer.trianglesRasterised = 0;
        for (const auto& m : o.models) {
            context.setModelMatrix(m.data());
            context.rasterise(o.mesh(), false, buffer);
        }
        benchmark::DoNotOptimize(buffer.depth());
    }
    // 100 boxes of 12 triangles make 1200 triangles per iteration.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1200);
    // A time ratio of one third against the naive peer is the three-times goal.
    state.SetLabel("ratio<=0.333");
}
BENCHMARK(BM_OccluderRasterisation)->Unit(benchmark::kMicrosecond);

// Per triangle: project, take its bounding box, and test every cell centre
// against the three edge functions, interpolating depth in floating point.
void BM_OccluderRasterisationPeerNaiveScalar(benchmark::State& state) {
    Occluders o;
    // 256 x 256 depth cells, matching the window mapping below.
    std::vector<std::int32_t> depth(256 * 256);
    for (auto _ : state) {
        std::fill(depth.begin(), depth.end(), occserver::kEmptyDepth);
        for (const auto& m : o.models) {
            double w[8][3];
            // Each corner goes through the model matrix and then the projection in double before
            // it is mapped to window coordinates.
            for (int v = 0; v < 8; ++v) {
                const float* p = &o.positions[std::size_t(v) * 3];
                double world[4], clip[4];
                for (int k = 0; k < 4; ++k)
                    world[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + m[12 + k];
                for (int k = 0; k < 4; ++k)
                    clip[k] = world[0] * o.projection[k] + world[1] * o.projection[4 + k] +
                              world[2] * o.projection[8 + k] + world[3] * o.projection[12 + k];
                // x maps [-1, 1] to [0, 256], and y is flipped so that +1 lands on row 0. Depth
                // maps [-1, 1] onto [0, 2147483647].
                w[v][0] = (clip[0] / clip[3] + 1) * 128;
                w[v][1] = (1 - clip[1] / clip[3]) * 128;
                w[v][2] = (clip[2] / clip[3] + 1) * 0.5 * 2147483647.0;
            }
            for (std::size_t t = 0; t < 12; ++t) {
                const double* a = w[o.indices[t * 3]];
                const double* b = w[o.indices[t * 3 + 1]];
                const double* c = w[o.indices[t * 3 + 2]];
                // Twice the signed area. Zero-area triangles cover no cell and are skipped. Either
                // winding passes, so no face is culled by its facing.
                const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
                if (area == 0)
                    continue;
                // The triangle's pixel bounding box, clamped to the buffer. A triangle wholly off
                // screen gives an empty range.
                const int x0 = std::max(0, int(std::floor(std::min({a[0], b[0], c[0]}))));
                const int x1 = std::min(255, int(std::ceil(std::max({a[0], b[0], c[0]}))));
                const int y0 = std::max(0, int(std::floor(std::min({a[1], b[1], c[1]}))));
                const int y1 = std::min(255, int(std::ceil(std::max({a[1], b[1], c[1]}))));
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const double px = x + 0.5, py = y + 0.5;
                        // Barycentric weights are sub-triangle areas divided by the full area, so
                        // the signs cancel for either winding. A cell centre is inside when all
                        // three weights are non-negative.
                        const double l0 =
                            ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area;
                        const double l1 =
                            ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area;
                        const double l2 = 1 - l0 - l1;
                        if (l0 < 0 || l1 < 0 || l2 < 0)
                            continue;
                        // Clamped so that a depth beyond the far value cannot overflow the int32
                        // conversion.
                        const auto d =
                            std::int32_t(std::min(2147483647.0, l0 * a[2] + l1 * b[2] + l2 * c[2]));
                        std::int32_t& cell = depth[std::size_t(y) * 256 + std::size_t(x)];
                        // Compared as unsigned, keeping the nearer or equal depth.
                        if (std::uint32_t(d) <= std::uint32_t(cell))
                            cell = d;
                    }
            }
        }
        benchmark::DoNotOptimize(depth.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1200);
}
BENCHMARK(BM_OccluderRasterisationPeerNaiveScalar)->Unit(benchmark::kMicrosecond);

// Whole frames on the OpenGL device (software rasteriser) with the camera
// walking inside the city: pickup and render with the optimisations on,
// beside the same frames with console "optim" 0 (everything drawn).
struct GlCity {
    // Members are destroyed in reverse order: the city and its renderer go first, then the device,
    // then the context.
    std::unique_ptr<korvala::platform::gfx::EglHeadlessContext> host;
    std::unique_ptr<korvala::platform::gfx::GlDevice> device;
    std::unique_ptr<City> city;

    GlCity() {
        // Selects Mesa's surfaceless EGL platform and the llvmpipe software rasteriser, and sets
        // llvmpipe's thread count to 0.
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        setenv("LP_NUM_THREADS", "0", 1);
        std::string error;
        host = korvala::platform::gfx::EglHeadlessContext::create(512, 384, &error);
        // On any failure city stays null, which frames reports as a skipped case.
        if (!host)
            return;
        korvala::platform::gfx::PresentParameters parameters{};
        parameters.Windowed = 1;
        if (korvala::platform::gfx::GlDevice::create(*host, parameters, device) != 0)
            return;
        city = std::make_unique<City>(device.get());
        // The renderer is attached only after the city has been built and committed on this
        // device.
        city->renderer.attachDevice(device.get(), nullptr);
        city->renderer.deviceAttached();
    }
};

GlCity& glCity() {
    // Built once and never deleted, like city(). This city has its own scene on the GL device.
    static GlCity* c = new GlCity;
    return *c;
}

void frames(benchmark::State& state, int optim) {
    GlCity& g = glCity();
    if (!g.city) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    namespace gfx = korvala::platform::gfx;
    // optim is the only setting that differs between the two frame cases, and it is set back to 1
    // after the loop.
    optimVariable().setValue(optim);
    occVariable().setValue(1);
    lodVariable().setValue(1);
    RenderPickup pickup(g.city->scene, g.city->renderer);
    PickupSettings settings;
    settings.frustumParameters = {-1, 1, -0.75, 0.75, 1, 5000};
    settings.threshold = 10;
    const auto projection = projectionMatrix();
    gfx::Matrix p;
    for (int i = 0; i < 16; ++i)
        p.m[i] = float(projection[i]);
    const int viewport[4] = {0, 0, 512, 384};
    std::size_t frame = 0;
    for (auto _ : state) {
        // Only the eight inside cameras are used.
        const auto& mv = g.city->path[8 + frame++ % 8];
        gfx::Matrix v;
        for (int i = 0; i < 16; ++i)
            v.m[i] = float(mv[i]);
        g.device->setTransform(gfx::D3DTS_VIEW, v);
        g.device->setTransform(gfx::D3DTS_PROJECTION, p);
        // Colour and depth are cleared every frame, to opaque black and to depth 1.
        g.device->clear(0, nullptr, gfx::D3DCLEAR_TARGET | gfx::D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f,
                        0);
        g.device->beginScene();
        // The pickup runs between beginScene and endScene and fills the renderer's queues before
        // renderAll draws them. copyStatistics runs after present.
        pickup.pickup(0, mv.data(), projection.data(), viewport, settings, 1);
        g.city->renderer.renderAll();
        g.device->endScene();
        g.device->present(nullptr, nullptr);
        pickup.copyStatistics();
    }
    // Read once after the loop, so they report what the pickup holds after the final
    // copyStatistics.
    state.counters["batches"] = double(pickup.batchCount);
    state.counters["triangles"] = double(pickup.triangleCount);
    optimVariable().setValue(1);
}

void BM_FrameCityInside(benchmark::State& state) {
    frames(state, 1);
    state.SetLabel("ratio<=0.2");
}
// Eight iterations walk the inside path exactly once.
BENCHMARK(BM_FrameCityInside)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_FrameCityInsidePeerOptimOff(benchmark::State& state) {
    frames(state, 0);
}
BENCHMARK(BM_FrameCityInsidePeerOptimOff)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
