// Model stream loading against its floor: the same file inflated and every
// record parsed, with nothing else done.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/client_document.h"
#include "model/client_import.h"
#include "model/halvorn_stream_bridge.h"
#include "model/headless_control.h"
#include "model/stream_reader.h"
#include "tools/mkmodel/stream_writer.h"

namespace {

using namespace korvala;
using platform::HRESULT;
using platform::S_OK;

// A synthetic model of about 40 MB decompressed, written once per run into
// a scratch data folder that is removed at exit.
struct Fixture {
    // Scratch folder made by mkdtemp, and the model file written under it.
    std::filesystem::path home;
    std::filesystem::path file;
    // Record bytes reported by the writer, the per-iteration byte count for both benchmarks.
    std::uint64_t bytes = 0;

    Fixture() {
        // mkdtemp fills in the XXXXXX in place, hence the mutable string; if it fails the run
        // aborts.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvala-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        home = pattern;
        // KORVALA_DATA_HOME is set before the cache path for "1000" is asked for and before the
        // file is written.
        setenv("KORVALA_DATA_HOME", home.c_str(), 1);
        file = model::modelCachePath("1000");
        std::filesystem::create_directories(file.parent_path());
        tools::GridModel grid;
        // 40 parts with 4 instances each, 50,000 triangles and 4 features per part.
        grid.parts = 40;
        grid.instancesPerPart = 4;
        grid.trianglesPerPart = 50000;
        grid.featuresPerPart = 4;
        bytes = tools::writeGridModel(file, grid).recordBytes;
    }
    ~Fixture() {
        // The error_code form so that a failed removal cannot throw from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

Fixture& fixture() {
    // Built once on first use and shared by both benchmarks; destroyed at exit, which removes the
    // folder.
    static Fixture f;
    return f;
}

// Pulls what the engine pulls for parts and components and copies the
// geometry, as the engine keeps its own.
class PullingEngine : public engine::IHalvornDocument {
public:
    // Set by initialize(); syncEvent uses it without a null check, so initialize must come first.
    engine::IHalvornDocumentSync* sync = nullptr;
    std::vector<float> vertices;
    std::vector<std::int32_t> indices;
    std::map<std::string, long> features;

    // Only two codes do work; any other just returns S_OK. A part's geometry is copied in; a
    // component pulls its transformation, its material and one material per feature of its part.
    HRESULT syncEvent(long handle, long code) override {
        std::string id;
        if (code == engine::PartDocumentAdded) {
            sync->getChangedItemId(handle, engine::PartItem, &id);
            const float *v, *n, *uv;
            const std::int32_t *i, *fl;
            long vfc, ic, fc;
            sync->getPartTessellationCopy(handle, id.c_str(), &v, &n, &uv, &vfc, &i, &ic, &fl, &fc);
            // vfc floats of positions, then the same count of normals appended to the same vector.
            vertices.assign(v, v + vfc);
            vertices.insert(vertices.end(), n, n + vfc);
            indices.assign(i, i + ic);
            // A part reporting no features still counts as one, so its components pull one feature
            // material.
            features[id] = fc > 0 ? fc : 1;
        } else if (code == engine::ComponentAdded) {
            sync->getChangedItemId(handle, engine::PartItem, &id);
            std::string component;
            sync->getChangedItemId(handle, engine::ComponentItem, &component);
            double t[16], m[15];
            sync->getItemTransformation(handle, component.c_str(), engine::ComponentItem, t);
            sync->getItemMaterial(handle, component.c_str(), nullptr, engine::ComponentItem, m,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            // Looking up a part never seen inserts 0, and no feature materials are pulled.
            for (long f = 0; f < features[id]; ++f) {
                std::string index = std::to_string(f);
                sync->getItemMaterial(handle, index.c_str(), component.c_str(), engine::FeatureItem,
                                      m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        }
        return S_OK;
    }
    // Stores the sync object; the device is ignored.
    HRESULT initialize(engine::IHalvornDocumentSync* s, platform::gfx::Device*) override {
        sync = s;
        return S_OK;
    }
    HRESULT setFloatPropertyValue(long, const float*) override { return S_OK; }
    // Writes six floats, so the caller's array must hold at least six.
    HRESULT getFloatPropertyValue(long, float* values) override {
        std::fill(values, values + 6, 0.0f);
        return S_OK;
    }
    HRESULT partExists(const char*) override { return S_OK; }
    HRESULT partExists2(const char*) override { return S_OK; }
    HRESULT getVersion(std::string* v) override {
        *v = "bench";
        return S_OK;
    }
    HRESULT getPickedPoint(double*, double*, double*) override { return platform::S_FALSE; }
    HRESULT getHighlightedId(std::string*) override { return platform::S_FALSE; }
};

// One engine, control and document serve every iteration; each parseURL("1000") loads the
// fixture's model again.
void BM_StreamLoad(benchmark::State& state) {
    state.SetLabel("ratio<=1.3");
    auto& f = fixture();
    auto engine = std::make_shared<PullingEngine>();
    model::HeadlessControl control;
    model::CClientDocument document(engine);
    // The sync object is set up before the import is attached to the control.
    document.initSyncObject(nullptr, &control);
    control.import = std::make_shared<model::CClientImport>(document, &control);
    for (auto _ : state) {
        document.parseURL("1000");
        benchmark::DoNotOptimize(engine->vertices.data());
    }
    // The same record bytes as the floor, so both throughputs compare.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_StreamLoad)->Unit(benchmark::kMillisecond);

// Counts records and keeps nothing.
struct NothingElse : model::RecordHandler {
    std::uint64_t records = 0;
    void onRecord(const HVGeometryMessages::Msg&, std::uint32_t) override { ++records; }
};

void BM_StreamLoadPeerInflateParse(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // A fresh handler per iteration, reading the same file.
        NothingElse handler;
        auto result = model::readModelStreamFile(f.file, handler);
        benchmark::DoNotOptimize(result.records);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_StreamLoadPeerInflateParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
