/*
 * Reads a model stream: zlib- or gzip-compressed Msg records, each prefixed by a varint length.
 * InflateInputStream adapts a ByteSource to protobuf's zero-copy input contract and notes whether
 * the compressed data ended cleanly, early, damaged or unreadable. readModelStream reads lengths
 * and records through a CodedInputStream over it. It hands each good record to the RecordHandler
 * and each bad one to onMalformed. It then builds a StreamReadResult from the inflater's state and
 * its own findings. readModelStreamFile opens a file descriptor and closes it after reading.
 */
#include "model/stream_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include <google/protobuf/io/coded_stream.h>

namespace korvala::model {

namespace gpio = google::protobuf::io;
using HVGeometryMessages::Msg;

struct InflateInputStream::Zlib {
    z_stream stream{};
    bool initialised = false;
};

// Input and output buffers each get bufferSize bytes. A failed initialisation leaves the state
// Corrupt, so Next returns false at once.
InflateInputStream::InflateInputStream(ByteSource source, std::size_t bufferSize)
    : z_(std::make_unique<Zlib>()),
      source_(std::move(source)),
      in_(new std::uint8_t[bufferSize]),
      out_(new std::uint8_t[bufferSize]),
      bufferSize_(bufferSize) {
    // 15 + 32: zlib or gzip header, detected; raw deflate is refused.
    if (inflateInit2(&z_->stream, 15 + 32) != Z_OK) {
        state_ = State::Corrupt;
        error_ = "zlib could not be initialised";
        return;
    }
    z_->initialised = true;
}

InflateInputStream::~InflateInputStream() {
    if (z_->initialised)
        inflateEnd(&z_->stream);
}

// Once the source has returned 0, it is not called again.
bool InflateInputStream::fillInput() {
    if (sourceEnded_)
        return false;
    long n = source_(in_.get(), bufferSize_);
    if (n < 0) {
        state_ = State::ReadError;
        error_ = "the stream could not be read";
        return false;
    }
    if (n == 0) {
        sourceEnded_ = true;
        return false;
    }
    compressedRead_ += static_cast<std::uint64_t>(n);
    z_->stream.next_in = in_.get();
    z_->stream.avail_in = static_cast<uInt>(n);
    return true;
}

bool InflateInputStream::Next(const void** data, int* size) {
    // Backed-up bytes are replayed from the tail of the last output block before more is inflated.
    // With lastSize_ 100 and backedUp_ 30, this returns bytes 70 to 99.
    if (backedUp_ > 0) {
        *data = out_.get() + (lastSize_ - backedUp_);
        *size = backedUp_;
        produced_ += backedUp_;
        backedUp_ = 0;
        return true;
    }
    // Cleared so that a BackUp after a call that produced nothing has no bytes to return.
    lastSize_ = 0;
    auto& zs = z_->stream;
    while (state_ == State::Reading) {
        if (zs.avail_in == 0 && !fillInput()) {
            if (state_ != State::Reading)
                return false;
            // The data ended: cleanly only between streams (or before any).
            if (memberEnded_ || compressedRead_ == 0) {
                state_ = State::End;
            } else {
                state_ = State::Truncated;
                error_ = "the compressed stream ends early";
            }
            return false;
        }
        // The reset waits until more input is known to exist, so data that ends right after a
        // member counts as a clean end.
        if (memberEnded_) {
            // Another gzip member follows the one that ended.
            inflateReset(&zs);
            memberEnded_ = false;
        }
        zs.next_out = out_.get();
        zs.avail_out = static_cast<uInt>(bufferSize_);
        // Z_BUF_ERROR only means no progress with the current buffers; the loop then fetches more
        // input.
        int rc = inflate(&zs, Z_NO_FLUSH);
        int produced = static_cast<int>(bufferSize_ - zs.avail_out);
        if (rc == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            state_ = State::Corrupt;
            error_ = zs.msg ? zs.msg : "the compressed data is damaged";
            // What inflated before the damage is still good.
        }
        // Bytes produced in the same call that found damage are still returned. The next call
        // leaves the loop because the state is no longer Reading. A call that produced nothing,
        // such as one consuming only a header, loops again.
        if (produced > 0) {
            *data = out_.get();
            *size = produced;
            lastSize_ = produced;
            produced_ += produced;
            return true;
        }
    }
    return false;
}

void InflateInputStream::BackUp(int count) {
    if (count <= 0)
        return;
    // Limited to the part of the last block not already backed up.
    if (count > lastSize_ - backedUp_)
        count = lastSize_ - backedUp_;
    backedUp_ += count;
    produced_ -= count;
}

bool InflateInputStream::Skip(int count) {
    const void* data;
    int size;
    while (count > 0) {
        if (!Next(&data, &size))
            return false;
        // An overshoot within the last block is handed back, so the next Next starts exactly after
        // the skipped bytes.
        if (size > count) {
            BackUp(size - count);
            return true;
        }
        count -= size;
    }
    return true;
}

std::int64_t InflateInputStream::ByteCount() const {
    // Counts inflated bytes handed out, minus those backed up.
    return produced_;
}

namespace {

// A record is good only when the member its type names is present; NONE carries none, and an
// unknown type is rejected.
bool memberPresent(const Msg& msg) {
    switch (msg.msg_type_id()) {
        case Msg::MODEL:
            return msg.has_model();
        case Msg::NODE:
            return msg.has_node();
        case Msg::PART:
            return msg.has_part();
        case Msg::FEATURE:
            return msg.has_feature();
        case Msg::COMPONENT:
            return msg.has_component();
        case Msg::TEXTURE:
            return msg.has_texture();
        case Msg::PROGRESS:
            return msg.has_progress();
        case Msg::NONE:
            return true;
    }
    return false;
}

std::string stateText(const InflateInputStream& in) {
    return in.errorText();
}

}  // namespace

StreamReadResult readModelStream(ByteSource source, RecordHandler& handler, int renewAfter) {
    StreamReadResult result;
    InflateInputStream in(std::move(source));
    std::optional<gpio::CodedInputStream> coded;
    coded.emplace(&in);
    coded->SetTotalBytesLimit(INT_MAX);
    std::uint64_t consumedBefore = 0;  // bytes of earlier coded streams

    Msg msg;
    bool recordCut = false;
    std::uint32_t badLength = 0;
    for (;;) {
        // Replacing the coded stream keeps each one's position below the INT_MAX total limit.
        // consumedBefore carries the earlier positions into result.bytes.
        if (coded->CurrentPosition() > renewAfter) {
            consumedBefore += static_cast<std::uint64_t>(coded->CurrentPosition());
            coded.reset();  // gives its unread buffer back to `in`
            coded.emplace(&in);
            coded->SetTotalBytesLimit(INT_MAX);
        }
        std::uint32_t length = 0;
        // Ends on a clean end and on data that stops mid-varint alike; the inflater's state
        // decides which below.
        if (!coded->ReadVarint32(&length))
            break;
        // An oversized length cannot be skipped reliably, so reading stops instead of
        // resynchronising.
        if (length > kMaxRecordBytes) {
            badLength = length;
            break;
        }
        // Confines parsing to this record's bytes, so a bad record cannot read into the next.
        auto limit = coded->PushLimit(static_cast<int>(length));
        msg.Clear();
        bool ok = msg.MergePartialFromCodedStream(&*coded) && coded->ConsumedEntireMessage() &&
                  coded->BytesUntilLimit() == 0 && msg.IsInitialized() && memberPresent(msg);
        // Counts malformed records as well as good ones.
        ++result.records;
        if (!ok) {
            std::fputs("ERROR\n", stdout);
            ++result.malformed;
            // Resynchronise at the record's end; failing that, the data ended inside it.
            int rest = coded->BytesUntilLimit();
            // If the skip fails, the data ended inside the record.
            if (rest > 0 && !coded->Skip(rest)) {
                recordCut = true;
                coded->PopLimit(limit);
                handler.onMalformed(length);
                break;
            }
            coded->PopLimit(limit);
            handler.onMalformed(length);
            continue;
        }
        coded->PopLimit(limit);
        handler.onRecord(msg, length);
    }
    result.bytes = consumedBefore + static_cast<std::uint64_t>(coded->CurrentPosition());

    using Status = StreamReadResult::Status;
    // Inflater failures take precedence over an oversized length or a cut record found while
    // parsing.
    switch (in.state()) {
        case InflateInputStream::State::Truncated:
            result.status = Status::Truncated;
            result.message = stateText(in);
            break;
        case InflateInputStream::State::Corrupt:
            result.status = Status::Corrupt;
            result.message = "the compressed data is damaged (" + stateText(in) + ")";
            break;
        case InflateInputStream::State::ReadError:
            result.status = Status::Unreadable;
            result.message = stateText(in);
            break;
        case InflateInputStream::State::Reading:
        case InflateInputStream::State::End:
            if (badLength != 0) {
                result.status = Status::Corrupt;
                result.message = "a record claims " + std::to_string(badLength) + " bytes";
            } else if (recordCut) {
                result.status = Status::Truncated;
                result.message = "the last record is cut short";
            }
            break;
    }
    return result;
}

ByteSource fileDescriptorSource(int fd) {
    // Retries reads interrupted by a signal. End of file gives 0 and other errors give -1, as
    // fillInput expects.
    return [fd](std::uint8_t* buffer, std::size_t size) -> long {
        for (;;) {
            ssize_t n = ::read(fd, buffer, size);
            if (n >= 0)
                return static_cast<long>(n);
            if (errno != EINTR)
                return -1;
        }
    };
}

StreamReadResult readModelStreamFile(const std::filesystem::path& path, RecordHandler& handler) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        StreamReadResult result;
        result.status = StreamReadResult::Status::Unreadable;
        result.message = "cannot open " + path.string() + ": " + std::strerror(errno);
        return result;
    }
    // Closes the descriptor when the function returns, after readModelStream has finished with the
    // source.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return readModelStream(fileDescriptorSource(fd), handler);
}

}  // namespace korvala::model
