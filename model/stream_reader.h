#pragma once
// Reading a model stream: a gzip member or zlib stream (detected from its
// header) whose decompressed bytes are records, each a varint32 length N
// followed by N bytes of one serialized HVGeometryMessages::Msg.
//
// Every record is limited on its own, so streams of any decompressed size
// are read to their end. A record that does not parse, lacks a required field
// or lacks the member its type names prints "ERROR\n" on standard output and
// is skipped up to its end; reading goes on with the next record.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/io/zero_copy_stream.h>

#include "model/HVParser/ProtocolBuffers/HVGeometryMessages.pb.h"

namespace korvala::model {

// Fills buffer with up to size bytes; answers the count, 0 at the end of the
// data, or -1 when the data cannot be read.
using ByteSource = std::function<long(std::uint8_t* buffer, std::size_t size)>;

// Decompresses a zlib or gzip stream (concatenated gzip members too) and tells
// a clean end from a truncated or corrupt stream, which the protobuf gzip
// stream cannot. No data at all counts as a clean, empty stream.
class InflateInputStream final : public google::protobuf::io::ZeroCopyInputStream {
public:
    enum class State { Reading, End, Truncated, Corrupt, ReadError };

    explicit InflateInputStream(ByteSource source, std::size_t bufferSize = 256 * 1024);
    ~InflateInputStream() override;
    InflateInputStream(const InflateInputStream&) = delete;
    InflateInputStream& operator=(const InflateInputStream&) = delete;

    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    std::int64_t ByteCount() const override;

    State state() const { return state_; }
    // zlib's text for a corrupt stream; empty otherwise.
    const std::string& errorText() const { return error_; }
    std::uint64_t compressedBytesRead() const { return compressedRead_; }

private:
    bool fillInput();

    struct Zlib;
    std::unique_ptr<Zlib> z_;
    ByteSource source_;
    std::unique_ptr<std::uint8_t[]> in_;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t bufferSize_;
    State state_ = State::Reading;
    std::string error_;
    bool sourceEnded_ = false;
    bool memberEnded_ = false;
    std::uint64_t compressedRead_ = 0;
    std::int64_t produced_ = 0;  // bytes handed out by Next
    int lastSize_ = 0;           // size of the last block handed out
    int backedUp_ = 0;           // bytes of that block given back
};

struct StreamReadResult {
    enum class Status {
        Complete,    // the stream ended cleanly
        Truncated,   // the data ended inside the compressed stream or inside a record
        Corrupt,     // the compressed data is damaged, or a record length is impossible
        Unreadable,  // the file could not be opened or read
    };
    Status status = Status::Complete;
    std::string message;          // what went wrong, for the user; empty when complete
    std::uint64_t records = 0;    // records read, including skipped ones
    std::uint64_t malformed = 0;  // records skipped with "ERROR\n"
    std::uint64_t bytes = 0;      // decompressed bytes consumed

    bool complete() const { return status == Status::Complete; }
};

class RecordHandler {
public:
    virtual ~RecordHandler() = default;
    // A record that parsed, with every required field and its member present.
    // msg is valid only during the call. May throw: reading then stops and
    // the exception reaches the caller of readModelStream.
    virtual void onRecord(const HVGeometryMessages::Msg& msg, std::uint32_t length) = 0;
    // A record that was skipped.
    virtual void onMalformed(std::uint32_t length) { (void)length; }
};

// Records longer than this are taken for a corrupt length prefix.
inline constexpr std::uint32_t kMaxRecordBytes = 1u << 30;

// The coded stream that frames records is renewed after renewAfter bytes, well
// before protobuf's int-sized position limit; tests make it small.
StreamReadResult readModelStream(ByteSource source, RecordHandler& handler,
                                 int renewAfter = 512 << 20);
// Reads the file at path; an unopenable file gives Status::Unreadable.
StreamReadResult readModelStreamFile(const std::filesystem::path& path, RecordHandler& handler);

// A source over a file descriptor that the caller owns.
ByteSource fileDescriptorSource(int fd);

}  // namespace korvala::model
