#pragma once
// Conversion jobs: an uploaded CAD file becomes a model stream by running the
// model parser as a separate process ("PARSER -C IN OUT", exit code 0 =
// success), one job at a time on a worker thread. Jobs live in the database
// (models in the converting state), so a restarted service picks them up.
//
// While the parser runs, every line it prints that reads "NN%" becomes the
// model's Percentage, and a line "Info: TEXT" its Info. Without a parser an
// upload is taken to be a model stream already and stored as it is.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/service/store.h"

namespace korvala::service {

// Where the service keeps its files inside the data folder. Names are made
// from numeric identifiers only.
struct DataLayout {
    std::filesystem::path root;

    std::filesystem::path database() const { return root / "korvala.sqlite"; }
    std::filesystem::path uploads() const { return root / "uploads"; }
    std::filesystem::path models() const { return root / "models"; }
    std::filesystem::path screenshots() const { return root / "screenshots"; }
    std::filesystem::path upload(long long modelId, const std::string& extension) const;
    std::filesystem::path stream(long long modelId) const;
    std::filesystem::path screenshot(long long screenshotId) const;
    void create() const;
};

struct ParserRun {
    bool succeeded = false;
    bool stopped = false;  // ended because the service is stopping
    std::string failure;   // why it failed, for the model's Info
};

// What one conversion may take: a file that makes the parser run away must
// not hold up everyone else's conversions or the machine.
struct ParserLimits {
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    std::size_t memory = 0;  // bytes of data the parser may allocate; 0 = no limit
};

// Runs parser with the argument vector {parser, "-C", input, output} (never
// through a shell, at a lower priority than the service, within
// limits.memory); onLine gets every line it prints. Stops the process when
// it outlives limits.timeout or when stop() becomes true.
ParserRun runParser(const std::filesystem::path& parser, const std::filesystem::path& input,
                    const std::filesystem::path& output, const ParserLimits& limits,
                    const std::function<void(const std::string&)>& onLine,
                    const std::function<bool()>& stop);

class Conversions {
public:
    Conversions(Store& store, DataLayout layout, std::optional<std::filesystem::path> parser,
                ParserLimits limits);
    ~Conversions();
    Conversions(const Conversions&) = delete;
    Conversions& operator=(const Conversions&) = delete;

    bool hasParser() const { return parser_.has_value(); }
    // Queues every model left converting, then starts the worker.
    void start();
    // Jobs are taken round-robin by account: the account served least
    // recently (then the one waiting longest) goes first, so one account's
    // many uploads do not hold up another's one.
    void enqueue(long long modelId, const std::string& account);
    // Ends the running parser and the worker; unfinished jobs stay queued in
    // the database.
    void stop();

private:
    struct Job {
        long long modelId;
        std::string account;  // lower case
    };

    void run();
    void convert(long long modelId);
    // The next job by the order above; the queue is not empty.
    long long takeNext();

    Store& store_;
    DataLayout layout_;
    std::optional<std::filesystem::path> parser_;
    ParserLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;  // oldest first
    // When each account with waiting jobs was last served (a running count).
    std::map<std::string, unsigned long long> lastServed_;
    unsigned long long served_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace korvala::service
