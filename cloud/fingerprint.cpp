#include "cloud/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/number_text.h"

namespace korvala::cloud {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kQueueDepth = 4;

// Buffers from the reader to the consumer; the reader waits while the queue
// is full, the consumer while it is empty. An empty buffer ends the stream.
class BufferQueue {
public:
    struct Item {
        std::vector<char> data;
        bool failed = false;
    };

    void push(Item item) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return items_.size() < kQueueDepth || abandoned_; });
        if (abandoned_)
            return;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
    }
    Item pop() {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return !items_.empty(); });
        Item item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }
    bool abandoned() {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        notFull_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<Item> items_;
    bool abandoned_ = false;
};

void readInto(int fd, BufferQueue& queue) {
    while (!queue.abandoned()) {
        BufferQueue::Item item;
        item.data.resize(kBufferSize);
        ssize_t n;
        do {
            n = ::read(fd, item.data.data(), item.data.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            item.data.clear();
            item.failed = true;
            queue.push(std::move(item));
            return;
        }
        item.data.resize(static_cast<std::size_t>(n));
        const bool end = n == 0;
        queue.push(std::move(item));
        if (end)
            return;
    }
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest newDigest() {
    Digest d(EVP_MD_CTX_new());
    if (!d || EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr) != 1)
        return nullptr;
    return d;
}

std::optional<std::string> finalText(EVP_MD_CTX* d) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d, digest, &length) != 1 || length < 16)
        return std::nullopt;
    return formatFingerprint(digest);
}

}  // namespace

std::string formatFingerprint(const std::uint8_t d[16]) {
    const unsigned data1 =
        (unsigned(d[0]) << 24) | (unsigned(d[1]) << 16) | (unsigned(d[2]) << 8) | unsigned(d[3]);
    const unsigned data2 = (unsigned(d[4]) << 8) | d[5];
    const unsigned data3 = (unsigned(d[6]) << 8) | d[7];
    return platform::formatText("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2,
                                data3, d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

std::string strippedFingerprint(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '{' && c != '}')
            out += c;
    }
    return out;
}

std::optional<std::string> computeFingerprint(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Digest digest = newDigest();
    if (!digest) {
        ::close(fd);
        return std::nullopt;
    }
    BufferQueue queue;
    std::thread reader([&] { readInto(fd, queue); });
    bool ok = true;
    while (true) {
        BufferQueue::Item item = queue.pop();
        if (item.failed) {
            ok = false;
            break;
        }
        if (item.data.empty())
            break;
        if (EVP_DigestUpdate(digest.get(), item.data.data(), item.data.size()) != 1) {
            ok = false;
            break;
        }
    }
    queue.abandon();
    reader.join();
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return finalText(digest.get());
}

std::string fingerprintOf(std::string_view bytes) {
    Digest digest = newDigest();
    if (!digest || EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size()) != 1)
        return {};
    return finalText(digest.get()).value_or("");
}

}  // namespace korvala::cloud
