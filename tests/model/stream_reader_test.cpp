// The reading loop: framing, skipped records, resynchronisation, and how the
// end of a stream is told apart from a truncated or damaged one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "model/stream_reader.h"
#include "tests/platform/scratch.h"
#include "tools/mkmodel/stream_writer.h"

namespace korvala::model {
namespace {

using HVGeometryMessages::Msg;
using Status = StreamReadResult::Status;
using tools::Framing;
using tools::StreamWriter;

// Records each record's type and an id: the node id, else the part id, else -1. It counts
// malformed callbacks and ignores the second argument of both.
struct Collect : RecordHandler {
    std::vector<Msg::MsgType> types;
    std::vector<std::int32_t> ids;
    int malformed = 0;
    void onRecord(const Msg& msg, std::uint32_t) override {
        types.push_back(msg.msg_type_id());
        ids.push_back(msg.has_node() ? msg.node().id() : msg.has_part() ? msg.part().id() : -1);
    }
    void onMalformed(std::uint32_t) override { ++malformed; }
};

// windowBits picks the zlib framing: 31 for gzip, 15 for a zlib header, negative for raw deflate.
// The buffer exceeds deflateBound, so one Z_FINISH call compresses everything.
std::string compress(const std::string& data, int windowBits) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string record(const Msg& msg) {
    // Serializes without the initialization check, so incomplete messages such as noType() can
    // still be written as records.
    std::string body = msg.SerializePartialAsString();
    std::string out;
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    // Length prefix in 7-bit groups, low group first, high bit set while more follow. A 300-byte
    // body gives 0xAC then 0x02.
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        out.push_back(static_cast<char>(n ? b | 0x80 : b));
    } while (n);
    return out + body;
}

StreamReadResult readBytes(const std::string& bytes, RecordHandler& handler,
                           int renewAfter = 512 << 20) {
    std::size_t pos = 0;
    return readModelStream(
        [&](std::uint8_t* buffer, std::size_t size) -> long {
            // Returns 0 once every byte has been handed out, which signals the end of input.
            std::size_t n = std::min(size, bytes.size() - pos);
            std::memcpy(buffer, bytes.data() + pos, n);
            pos += n;
            return static_cast<long>(n);
        },
        handler, renewAfter);
}

Msg partWithoutIsSurface() {
    Msg m = tools::partMsg(7, {0, 0, 0}, {}, {});
    // Without is_surface the part counts as malformed (PartWithoutIsSurface case).
    m.mutable_part()->clear_is_surface();
    return m;
}

Msg typeWithoutMember() {
    Msg m;
    m.set_msg_type_id(Msg::PART);
    return m;
}

Msg noType() {
    Msg m = tools::nodeMsg(5, "n", -1);
    m.clear_msg_type_id();
    return m;
}

struct Case {
    const char* name;
    std::function<std::string()> decompressed;  // the records
    int windowBits;                             // 31 gzip, 15 zlib, -15 raw deflate, 0 uncompressed
    Status status;
    std::vector<std::int32_t> ids;  // ids of the records read (-1 for records without node/part)
    int malformed;
};

std::string nodes(std::initializer_list<int> ids) {
    std::string out;
    for (int id : ids)
        out += record(tools::nodeMsg(id, "n" + std::to_string(id), -1));
    return out;
}

class ReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderCases, ReadsWhatTheStreamHolds) {
    const Case& c = GetParam();
    std::string data = c.decompressed();
    // 0 means the records are passed on uncompressed.
    std::string bytes = c.windowBits == 0 ? data : compress(data, c.windowBits);
    Collect collect;
    testing::internal::CaptureStdout();
    StreamReadResult result = readBytes(bytes, collect);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.status, c.status) << result.message;
    EXPECT_EQ(collect.ids, c.ids);
    EXPECT_EQ(collect.malformed, c.malformed);
    EXPECT_EQ(result.malformed, static_cast<std::uint64_t>(c.malformed));
    std::string errors;
    for (int i = 0; i < c.malformed; ++i)
        errors += "ERROR\n";
    // Exactly one ERROR line per malformed record must reach stdout.
    EXPECT_EQ(out, errors);
}

// An empty input is Complete whether or not it is compressed, but records must be gzip or zlib
// framed. A length prefix claiming more bytes than remain gives Truncated and counts the cut
// record as malformed. ImpossibleLength gives Corrupt without counting a malformed record.
INSTANTIATE_TEST_SUITE_P(
    Stream, ReaderCases,
    ::testing::Values(
        Case{"EmptyFile", [] { return std::string(); }, 0, Status::Complete, {}, 0},
        Case{"EmptyGzipStream", [] { return std::string(); }, 31, Status::Complete, {}, 0},
        Case{"GzipRecords",
             [] {
                 return nodes({1, 2, 3});
             },
             31,
             Status::Complete,
             {1, 2, 3},
             0},
        Case{"ZlibRecords",
             [] {
                 return nodes({1, 2});
             },
             15,
             Status::Complete,
             {1, 2},
             0},
        Case{"RawDeflateRefused", [] { return nodes({1}); }, -15, Status::Corrupt, {}, 0},
        Case{"UncompressedRefused", [] { return nodes({1}); }, 0, Status::Corrupt, {}, 0},
        Case{"RecordWithoutType",
             [] { return nodes({1}) + record(noType()) + nodes({2}); },
             31,
             Status::Complete,
             {1, 2},
             1},
        Case{"PartWithoutIsSurface",
             [] { return record(partWithoutIsSurface()) + nodes({2}); },
             31,
             Status::Complete,
             {2},
             1},
        Case{"TypeWithoutItsMember",
             [] { return record(typeWithoutMember()) + nodes({2}); },
             31,
             Status::Complete,
             {2},
             1},
        Case{"UnknownType",
             [] { return std::string("\x02\x08\x2a", 3) + nodes({2}); },
             31,
             Status::Complete,
             {2},
             1},
        // A bad tag at the start of a record that hides a whole record inside:
        // reading resumes at the outer record's end, not where parsing stopped.
        Case{"MalformedBytesResync",
             [] {
                 // The inner bytes are a zero byte followed by a whole record for node 9. The
                 // single-byte outer prefix holds inner's size, which stays under 128, so node 9
                 // is never reported and reading continues at node 4.
                 std::string inner = std::string(1, '\0') + nodes({9});
                 return std::string(1, static_cast<char>(inner.size())) + inner + nodes({4});
             },
             31,
             Status::Complete,
             {4},
             1},
        Case{"RecordLongerThanData",
             [] { return nodes({1}) + std::string("\x20\x08\x02", 3); },
             31,
             Status::Truncated,
             {1},
             1},
        Case{"ImpossibleLength",
             [] { return nodes({1}) + std::string("\xff\xff\xff\xff\x0f", 5); },
             31,
             Status::Corrupt,
             {1},
             0},
        Case{"FeatureAndTextureRead",
             [] {
                 // A feature record carries neither a node nor a part, so Collect logs -1. It is
                 // read without counting as malformed.
                 Msg f;
                 f.set_msg_type_id(Msg::FEATURE);
                 f.mutable_feature()->set_id(1);
                 f.mutable_feature()->set_part_id(1);
                 f.mutable_feature()->set_is_surface(true);
                 return record(f) + nodes({3});
             },
             31,
             Status::Complete,
             {-1, 3},
             0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamReader, ConcatenatedGzipMembersAreOneStream) {
    // Two gzip members placed back to back read as one stream.
    std::string bytes = compress(nodes({1}), 31) + compress(nodes({2}), 31);
    Collect collect;
    EXPECT_TRUE(readBytes(bytes, collect).complete());
    EXPECT_EQ(collect.ids, (std::vector<std::int32_t>{1, 2}));
}

// Renewing the framing stream between records loses no byte: every record
// and the total agree whatever the renewal interval.
TEST(StreamReader, RenewedFramingReadsEveryRecord) {
    std::string data;
    // Parts carry 0 to 18 floats (3*(i%7)), so record sizes vary. With renewAfter 1, framing is
    // renewed after almost every record.
    for (int i = 0; i < 300; ++i)
        data += record(tools::partMsg(i, std::vector<float>(3 * (i % 7), 0.5f), {}, {}));
    std::string bytes = compress(data, 31);
    for (int renewAfter : {1, 50, 999, 100000}) {
        Collect collect;
        StreamReadResult result = readBytes(bytes, collect, renewAfter);
        ASSERT_TRUE(result.complete()) << renewAfter;
        ASSERT_EQ(collect.ids.size(), 300u) << renewAfter;
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(collect.ids[i], i) << renewAfter;
        // bytes counts decompressed record bytes, so it must equal data's size at any interval.
        EXPECT_EQ(result.bytes, data.size()) << renewAfter;
    }
}

TEST(StreamReader, TrailingGarbageIsReportedAfterEveryRecord) {
    // Records before the trailing bytes are still delivered, but the stream ends as Corrupt.
    std::string bytes = compress(nodes({1, 2}), 31) + "garbage!";
    Collect collect;
    StreamReadResult result = readBytes(bytes, collect);
    EXPECT_EQ(result.status, Status::Corrupt);
    EXPECT_EQ(collect.ids, (std::vector<std::int32_t>{1, 2}));
}

// Every prefix of a stream reads without harm: the records before the cut,
// and a truncation report (except the empty prefix, which is an empty model).
TEST(StreamReader, EveryTruncatedPrefixReadsWhatItHolds) {
    std::string data;
    for (int i = 0; i < 40; ++i)
        data += record(tools::partMsg(i, std::vector<float>(30, 1.5f), {0, 1, 2}, {}));
    std::string bytes = compress(data, 31);
    std::size_t lastCount = 0;
    // Tries every cut from 0 up to one byte short of the whole. Only the empty prefix is Complete,
    // and ids must grow in order without gaps.
    for (std::size_t keep = 0; keep < bytes.size(); ++keep) {
        Collect collect;
        testing::internal::CaptureStdout();
        StreamReadResult result = readBytes(bytes.substr(0, keep), collect);
        // Cut records print ERROR, so the output is captured and discarded.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.status, keep == 0 ? Status::Complete : Status::Truncated) << keep;
        ASSERT_GE(collect.ids.size(), lastCount) << keep;
        for (std::size_t i = 0; i < collect.ids.size(); ++i)
            ASSERT_EQ(collect.ids[i], static_cast<int>(i));
        lastCount = collect.ids.size();
    }
    Collect all;
    EXPECT_TRUE(readBytes(bytes, all).complete());
    EXPECT_EQ(all.ids.size(), 40u);
}

TEST(StreamReader, UnopenableFileIsUnreadable) {
    test::ScratchFolder scratch;
    Collect collect;
    // A missing file gives Unreadable, and its path appears in the message.
    auto result = readModelStreamFile(scratch.path() / "missing", collect);
    EXPECT_EQ(result.status, Status::Unreadable);
    EXPECT_NE(result.message.find("missing"), std::string::npos);
}

TEST(StreamReader, FileWrittenByTheWriterReadsBack) {
    test::ScratchFolder scratch;
    auto path = scratch.path() / "m";
    tools::GridModel model;
    model.parts = 3;
    model.instancesPerPart = 2;
    auto stats = tools::writeGridModel(path, model);
    Collect collect;
    auto result = readModelStreamFile(path, collect);
    EXPECT_TRUE(result.complete());
    // The reader's record count must match what the writer reports writing.
    EXPECT_EQ(result.records, stats.records);
    EXPECT_EQ(std::count(collect.types.begin(), collect.types.end(), Msg::PART), 3);
    EXPECT_EQ(std::count(collect.types.begin(), collect.types.end(), Msg::COMPONENT), 6);
}

}  // namespace
}  // namespace korvala::model
