#pragma once
// Writes model streams: gzip or zlib framing around varint32-prefixed Msg
// records. The viewer itself only reads streams; this is for the sample
// generator, the tests and the benchmarks.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/HVParser/ProtocolBuffers/HVGeometryMessages.pb.h"

namespace korvala::tools {

enum class Framing { Gzip, Zlib };

class StreamWriter {
public:
    StreamWriter(const std::filesystem::path& path, Framing framing = Framing::Gzip, int level = 6);
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // One record: the message's length as a varint32, then the message. The
    // message need not be complete (tests write records that lack fields).
    void add(const HVGeometryMessages::Msg& msg);
    // One record holding these bytes as they are.
    void addRecord(std::string_view bytes);
    // Bytes with no framing at all.
    void addBytes(std::string_view bytes);
    // Completes the compressed stream and closes the file.
    void finish();

    // Sum of the record lengths written so far (what a PROGRESS record announces).
    std::uint64_t recordBytes() const { return recordBytes_; }
    std::uint64_t records() const { return records_; }

private:
    void deflateBytes(const void* data, std::size_t size, bool finish);

    struct Zlib;
    std::unique_ptr<Zlib> z_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::uint64_t recordBytes_ = 0;
    std::uint64_t records_ = 0;
};

// The serialized size of msg as a record (without its length prefix).
std::uint32_t recordLength(const HVGeometryMessages::Msg& msg);

HVGeometryMessages::Msg modelMsg(const std::string& unit, double ratio,
                                 const std::string& cadSystem);
HVGeometryMessages::Msg nodeMsg(std::int32_t id, const std::string& name, std::int32_t parent);
HVGeometryMessages::Msg partMsg(std::int32_t id, const std::vector<float>& vertices,
                                const std::vector<std::int32_t>& indices,
                                const std::vector<std::int32_t>& featureCounts,
                                const std::vector<double>& featureMaterials = {},
                                const std::vector<float>& normals = {});
HVGeometryMessages::Msg componentMsg(std::int32_t id, const std::string& name, std::int32_t part,
                                     std::int32_t node, const std::vector<double>& transformation,
                                     const std::vector<double>& material);
HVGeometryMessages::Msg progressMsg(std::int64_t size);

// A synthetic assembly: parts x instances components of tessellated grids.
struct GridModel {
    int parts = 4;
    int instancesPerPart = 2;
    int trianglesPerPart = 200;  // rounded up to an even number
    int featuresPerPart = 1;
    bool progressRecord = true;
    Framing framing = Framing::Gzip;
    int level = 6;
    // Edge cases.
    bool recordWithoutType = false;   // a record lacking msg_type_id
    bool unknownMessageType = false;  // msg_type_id outside MsgType
    bool duplicatePartIds = false;    // every part written twice
    bool featureAndTextureRecords = false;
};

struct GridStats {
    std::uint64_t records = 0;
    std::uint64_t recordBytes = 0;
    int parts = 0;
    int components = 0;
    int nodes = 0;
};

GridStats writeGridModel(const std::filesystem::path& path, const GridModel& model);

// Cuts the file to keep bytes (a truncated download).
void truncateFile(const std::filesystem::path& path, std::uintmax_t keep);

}  // namespace korvala::tools
