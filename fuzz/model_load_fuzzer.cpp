// libFuzzer target for a whole model load: the bytes become a cached model
// stream that the stream bridge reads through the client document into an
// engine that pulls and copies every array as the real one does. Nothing
// handed on may be read out of bounds, whatever the stream holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "model/client_document.h"
#include "model/client_import.h"
#include "model/halvorn_stream_bridge.h"
#include "model/headless_control.h"

namespace {

using namespace korvala;
using platform::HRESULT;
using platform::S_OK;

// Pulls what the engine pulls and touches every value it is given.
class CopyingEngine : public engine::IHalvornDocument {
public:
    engine::IHalvornDocumentSync* sync = nullptr;
    std::map<std::string, long> features;
    double sink = 0;

    HRESULT syncEvent(long handle, long code) override {
        std::string id;
        if (code == engine::PartDocumentAdded) {
            sync->getChangedItemId(handle, engine::PartItem, &id);
            const float *v = nullptr, *n = nullptr, *uv = nullptr;
            const std::int32_t *i = nullptr, *fl = nullptr;
            long vfc = 0, ic = 0, fc = 0;
            sync->getPartTessellationCopy(handle, id.c_str(), &v, &n, &uv, &vfc, &i, &ic, &fl, &fc);
            std::vector<float> vertices(v, v + vfc), normals(n, n + vfc);
            long owned = 0;
            for (long k = 0; k < fc; ++k)
                owned += fl[k];
            for (long k = 0; k < ic; ++k)
                sink += vertices[3 * static_cast<std::size_t>(i[k])] + normals[0];
            sink += static_cast<double>(owned);
            features[id] = fc > 0 ? fc : 1;
        } else if (code == engine::ComponentAdded) {
            sync->getChangedItemId(handle, engine::PartItem, &id);
            auto found = features.find(id);
            if (found == features.end())
                return platform::E_FAIL;
            std::string component;
            sync->getChangedItemId(handle, engine::ComponentItem, &component);
            double t[16], m[15];
            sync->getItemTransformation(handle, component.c_str(), engine::ComponentItem, t);
            sync->getItemMaterial(handle, component.c_str(), nullptr, engine::ComponentItem, m,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            for (long f = 0; f < found->second; ++f) {
                std::string index = std::to_string(f);
                sync->getItemMaterial(handle, index.c_str(), component.c_str(), engine::FeatureItem,
                                      m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                sink += m[13];
            }
            sink += t[15] + m[14];
        }
        return S_OK;
    }
    HRESULT initialize(engine::IHalvornDocumentSync* s, platform::gfx::Device*) override {
        sync = s;
        return S_OK;
    }
    HRESULT setFloatPropertyValue(long, const float*) override { return S_OK; }
    HRESULT getFloatPropertyValue(long, float* values) override {
        std::fill(values, values + 6, 0.0f);
        return S_OK;
    }
    HRESULT partExists(const char*) override { return S_OK; }
    HRESULT partExists2(const char*) override { return S_OK; }
    HRESULT getVersion(std::string* v) override {
        *v = "fuzz";
        return S_OK;
    }
    HRESULT getPickedPoint(double*, double*, double*) override { return platform::S_FALSE; }
    HRESULT getHighlightedId(std::string*) override { return platform::S_FALSE; }
};

std::filesystem::path home;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    std::string pattern = (std::filesystem::temp_directory_path() / "korvala-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    home = pattern;
    setenv("KORVALA_DATA_HOME", home.c_str(), 1);
    // No service: a model missing from the cache is not fetched from anywhere.
    model::setServiceEndpoint({"127.0.0.1", 9});
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    if (inputSize == 0)
        return 0;
    // As in the reader's target: an odd first byte means the rest are records
    // to be compressed first, an even one the file's bytes as they are.
    std::string bytes(reinterpret_cast<const char*>(input) + 1, inputSize - 1);
    if (input[0] & 1) {
        uLongf bound = compressBound(bytes.size());
        std::string packed(bound, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                      reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 1) != Z_OK)
            return 0;
        packed.resize(bound);
        bytes = std::move(packed);
    }
    auto path = model::modelCachePath("1");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto engine = std::make_shared<CopyingEngine>();
    model::HeadlessControl control;
    model::CClientDocument document(engine);
    document.initSyncObject(nullptr, &control);
    control.import = std::make_shared<model::CClientImport>(document, &control);
    try {
        document.parseURL("1");
    } catch (const std::exception&) {
        // A damaged stream is reported this way; that is an answer, not a fault.
    }
    return 0;
}
