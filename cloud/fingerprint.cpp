/*
 * Computes a file's content fingerprint with two threads: a reader thread fills 256 KiB buffers
 * from the file and pushes them through a BufferQueue that holds at most four, while the calling
 * thread pops each buffer and folds it into a FingerprintDigest. An empty buffer marks end of file
 * and a failed one a read error. The caller always abandons the queue and joins the reader before
 * it closes the descriptor.
 */
#include "cloud/fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
        // The reader blocks here once four buffers are waiting; abandon wakes it, and the item is
        // then dropped without being queued.
        notFull_.wait(lock, [&] { return items_.size() < kQueueDepth || abandoned_; });
        if (abandoned_)
            return;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
    }
    Item pop() {
        std::unique_lock lock(mutex_);
        // There is no abandon check here because the reader ends every stream it does not abandon
        // with a final empty or failed item.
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
        // A read of 0 bytes is end of file, and that empty buffer is pushed as the terminator.
        const bool end = n == 0;
        queue.push(std::move(item));
        if (end)
            return;
    }
}

}  // namespace

std::string strippedFingerprint(std::string_view text) {
    // For example, "{AB-12}" becomes "AB-12".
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
    FingerprintDigest digest;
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
        if (!digest.update(item.data.data(), item.data.size())) {
            ok = false;
            break;
        }
    }
    // Abandon must come before join: after an early stop on a digest failure, a reader blocked in
    // push on a full queue would otherwise never return.
    queue.abandon();
    reader.join();
    ::close(fd);
    if (!ok)
        return std::nullopt;
    std::string text = digest.finish();
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace korvala::cloud
