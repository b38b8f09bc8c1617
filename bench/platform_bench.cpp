// Costs of the platform layer that every frame pays: the fault guard around
// each entry point and the locks around console variables.
//
// Each figure has a peer measured in the same run: the guarded call against
// the same call unguarded, the critical section against a bare std::mutex.

#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/entry_point.h"
#include "platform/number_text.h"
#include "platform/sync.h"

namespace {

using namespace korvala::platform;

__attribute__((noinline)) int work(int x) {
    return x * 3 + 1;
}

void BM_EntryPoint(benchmark::State& state) {
    state.SetLabel("ratio<=8");  // a guard is a few nanoseconds; entry points do far more
    int x = 0;
    for (auto _ : state) {
        callEntryPoint("Bench::call", [&] { x = work(x); });
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_EntryPoint);

void BM_EntryPointPeerPlainCall(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) {
        x = work(x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_EntryPointPeerPlainCall);

void BM_CriticalSection(benchmark::State& state) {
    state.SetLabel("ratio<=2");
    CriticalSection cs;
    for (auto _ : state) {
        cs.lock(kInfinite);
        cs.unlock();
    }
}
BENCHMARK(BM_CriticalSection);

void BM_CriticalSectionPeerStdMutex(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_CriticalSectionPeerStdMutex);

void BM_FormatFrameNumbers(benchmark::State& state) {
    state.SetLabel("ratio<=1.5");
    for (auto _ : state) {
        std::string s = formatText("%d %lf %lf %lf", 5, 1.25, -3.5, 1e3);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatFrameNumbers);

void BM_FormatFrameNumbersPeerSnprintf(benchmark::State& state) {
    for (auto _ : state) {
        char buf[128];
        int n = std::snprintf(buf, sizeof buf, "%d %lf %lf %lf", 5, 1.25, -3.5, 1e3);
        std::string s(buf, n);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatFrameNumbersPeerSnprintf);

}  // namespace

BENCHMARK_MAIN();
