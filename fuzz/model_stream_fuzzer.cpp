// libFuzzer target for the model stream reader: any bytes, as a cached
// stream file would hold them, must read without a crash, a leak or an
// out-of-bounds access, and every record handed out must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <zlib.h>

#include "model/stream_reader.h"

namespace {

struct Touch : korvala::model::RecordHandler {
    double sink = 0;
    void onRecord(const HVGeometryMessages::Msg& msg, std::uint32_t length) override {
        sink += length;
        if (msg.has_part()) {
            const auto& p = msg.part();
            for (float v : p.vertices())
                sink += v;
            for (std::int32_t i : p.indices())
                sink += i;
            for (double m : p.feature_materials())
                sink += m;
            for (std::int32_t f : p.feature_index_list())
                sink += f;
        }
        if (msg.has_component()) {
            for (double t : msg.component().transformation())
                sink += t;
            for (double m : msg.component().material())
                sink += m;
            sink += static_cast<double>(msg.component().name().size());
        }
        if (msg.has_node())
            sink += static_cast<double>(msg.node().name().size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's "ERROR" lines would drown the fuzzer's own output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

// The first byte chooses what the rest is: odd, decompressed records that are
// compressed here first (so mutations reach the record layer); even, the
// file's bytes as they are (so they reach the decompression).
std::string compressed(const std::uint8_t* data, std::size_t size) {
    uLongf bound = compressBound(size);
    std::string out(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, data, size, 1) != Z_OK)
        return {};
    out.resize(bound);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
    if (inputSize == 0)
        return 0;
    std::string packed;
    const std::uint8_t* data = input + 1;
    std::size_t size = inputSize - 1;
    if (input[0] & 1) {
        packed = compressed(data, size);
        data = reinterpret_cast<const std::uint8_t*>(packed.data());
        size = packed.size();
    }
    std::size_t pos = 0;
    Touch touch;
    korvala::model::readModelStream(
        [&](std::uint8_t* buffer, std::size_t want) -> long {
            // Small reads: the reader's buffer edges get exercised too.
            std::size_t n = std::min({want, size - pos, std::size_t{977}});
            std::memcpy(buffer, data + pos, n);
            pos += n;
            return static_cast<long>(n);
        },
        touch);
    return 0;
}
