// Scene commit against its floor: ordering 100,000 instances costs at least
// a sort of their radii, so a plain std::sort of 100,000 doubles is measured
// beside it in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/scene.h"
#include "platform/gfx/recording_device.h"

namespace {

// Builds one scene of 100,000 instances over 1,000 placeholder box parts on a recording device.
// The scene is held in a function-local static, so it is made on first use and shared by both
// commit cases. Commit is timed again and again on that same scene, once as it stands and once
// after a rename before each commit. Beside it, a std::sort of 100,000 random doubles gives the
// floor, and the rates are reported per instance.
constexpr int kInstances = 100000;
constexpr int kParts = 1000;

struct SceneFixture {
    korvala::platform::gfx::RecordingDevice device;
    std::unique_ptr<vrxkernel::Scene> scene;

    SceneFixture() {
        // Gives the device 1 GiB of video memory before the scene is created on it.
        device.setAvailableVideoMemory(1ull << 30);
        scene = std::make_unique<vrxkernel::Scene>(&device);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> size(0.5, 20.0), place(-5000.0, 5000.0);
        std::vector<vrxkernel::Element*> parts;
        for (int p = 0; p < kParts; ++p) {
            // Each part is a box from the origin to extents drawn from [0.5, 20] on each axis.
            const double lo[3] = {0, 0, 0}, hi[3] = {size(random), size(random), size(random)};
            parts.push_back(
                &scene->addPlaceholderPart("P" + std::to_string(p), lo, hi, 1000, 3000, 1));
        }
        for (int i = 0; i < kInstances; ++i) {
            const double m[16] = {
                1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, place(random), place(random), place(random), 1};
            // Instance i uses part i mod 1000, so each part has 100 instances, each translated
            // uniformly within a cube 10,000 units wide.
            scene->addInstance(*parts[static_cast<std::size_t>(i % kParts)],
                               "C" + std::to_string(i), m);
        }
    }
};

SceneFixture& fixture() {
    static SceneFixture f;
    return f;
}

void BM_Commit(benchmark::State& state) {
    state.SetLabel("ratio<=1.0");
    vrxkernel::Scene& scene = *fixture().scene;
    // Every iteration commits the same, unchanged scene.
    for (auto _ : state) {
        scene.commit();
        benchmark::DoNotOptimize(scene.renderOrder.data());
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
    // An inverted rate gives the time per instance.
    state.counters["ns_per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInstances,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond);

// A renamed instance changes the id order: every serial, box and node is
// gathered anew, as after loading.
void BM_CommitAfterRename(benchmark::State& state) {
    vrxkernel::Scene& scene = *fixture().scene;
    bool renamed = false;
    for (auto _ : state) {
        // The rename alternates between C0 and C-renamed outside the timed region, so the original
        // names come back every second iteration.
        state.PauseTiming();
        scene.renameInstance(renamed ? "C-renamed" : "C0", renamed ? "C0" : "C-renamed");
        renamed = !renamed;
        state.ResumeTiming();
        scene.commit();
        benchmark::DoNotOptimize(scene.renderOrder.data());
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_CommitAfterRename)->Unit(benchmark::kMillisecond);

void BM_CommitPeerStdSort(benchmark::State& state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> radius(0.5, 40.0);
    std::vector<double> radii(kInstances);
    for (double& r : radii)
        r = radius(random);
    std::vector<double> work;
    for (auto _ : state) {
        state.PauseTiming();
        // The unsorted copy is restored untimed, so each timed sort starts from the same random
        // order.
        work = radii;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
    state.counters["ns_per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInstances,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CommitPeerStdSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
