// Converting a sizeable STEP assembly (hundreds of instances of tens of
// distinct parts, made here with OpenCASCADE) into a geometry stream, beside
// the floor measured in the same run: OpenCASCADE reading and meshing the
// same file with nothing written. Meshing runs on one thread in both, as the
// converter does by default, so that CPU times compare.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "tools/mkmodel/sample_model.h"
#include "tools/parser/cad_import.h"
#include "tools/parser/stream_output.h"

namespace {

using namespace korvala;

struct Input {
    std::filesystem::path folder;
    std::filesystem::path step;
    double megabytes = 0;
    Input() {
        folder = std::filesystem::temp_directory_path() /
                 ("korvala-parser-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        step = folder / "plant.step";
        // 40 machines in 10 designs: 32 distinct shapes, 480 instances.
        tools::writeSampleModel(step, {.machines = 40, .variants = 10});
        megabytes = static_cast<double>(std::filesystem::file_size(step)) / 1e6;
        // The first read pays OpenCASCADE's one-time set-up; neither side should.
        parser::readAndMeshOnly(step, {});
    }
    ~Input() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const Input& input() {
    static Input in;
    return in;
}

parser::TessellationOptions options() {
    return {};
}

void report(benchmark::State& state, std::size_t triangles) {
    const auto& in = input();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(in.step)));
    state.counters["STEP_MB"] = in.megabytes;
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["triangles_per_s"] =
        benchmark::Counter(static_cast<double>(triangles) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_ParseStepAssembly(benchmark::State& state) {
    state.SetLabel("ratio<=1.2");
    const auto& in = input();
    auto out = in.folder / "1";
    std::size_t triangles = 0;
    for (auto _ : state) {
        auto model = parser::importCadFile(in.step, options());
        parser::writeGeometryStream(model, out);
        triangles = model.triangles();
    }
    report(state, triangles);
}
BENCHMARK(BM_ParseStepAssembly)->Unit(benchmark::kMillisecond);

void BM_ParseStepAssemblyPeerReadAndMesh(benchmark::State& state) {
    const auto& in = input();
    std::size_t triangles = 0;
    for (auto _ : state)
        triangles = parser::readAndMeshOnly(in.step, options());
    report(state, triangles);
}
BENCHMARK(BM_ParseStepAssemblyPeerReadAndMesh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
