// Fifty clients at once for a minute against one service: reading markups,
// writing them, downloading models and uploading small ones. Nothing may be
// refused or lost; the latencies and the throughput are reported, not judged
// (speed is the benchmarks' business).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tests/support/load_figures.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOwner = "owner@example.com";
constexpr int kClients = 50;

// The minute the issue of load asks for; a shorter run for a quick look.

std::filesystem::path copyingParser(const std::filesystem::path& folder) {
    const auto path = folder / "parser.sh";
    // The script writes the text converted: followed by the contents of the file named by its
    // second argument into the file named by its third, so a model uploaded from content is served
    // as "converted:" + content, which is what the test compares downloads against.
    std::ofstream(path) << "#!/bin/sh\n{ printf 'converted:'; cat \"$2\"; } > \"$3\"\n";
    // Mode 0755 makes the script executable so the service can run it directly as its parser.
    chmod(path.c_str(), 0755);
    return path;
}

// Parses the reply body and reads the integer field key from the first record; with no records it
// gives 0, so a write whose answer cannot be parsed adds 0 to the set of markups.
long long answered(const Reply& reply, const std::string& key) {
    cloud::ServiceRecords records = cloud::parseAnswer(reply.body);
    return records.empty() ? 0 : cloud::recordInteger(records[0], key);
}

// kOperations is the count of real operations and sizes both kNames and Tally::millis, so a new
// operation must go before it and get a name.
enum Operation { kRead, kWrite, kDownload, kUpload, kOperations };
const char* const kNames[kOperations] = {"getAnnotations", "addAnnotation", "GetModel",
                                         "UploadStep"};

// One Tally is shared by all client threads; every read or write of its members happens under
// mutex.
struct Tally {
    std::mutex mutex;
    std::vector<double> millis[kOperations];
    std::vector<std::string> faults;
    std::set<long long> markups;  // answered OK
};

// The body is gzipped and sent with Content-Encoding gzip, and the fingerprint is computed from
// the uncompressed content; every upload claims the single kOwner account.
Reply upload(ServiceProcess& service, const std::string& content) {
    return service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                        {{"Content-Encoding", "gzip"},
                         {"X-ClaimEmail", cloud::encodeComponent(kOwner)},
                         {"X-FileName", "part.stp"},
                         {"X-Fingerprint", cloud::fingerprintOf(content)}});
}

// Runs requests back to back until end, one at a time, so each client has at most one request in
// flight.
void client(ServiceProcess& service, Tally& tally, long long model, const std::string& stream,
            Clock::time_point end, unsigned seed) {
    std::mt19937 random(seed);
    while (Clock::now() < end) {
        // pick is in 0..19: 0–8 read (45%), 9–14 write (30%), 15–18 download (20%) and 19 upload
        // (5%); for example, pick 16 fails the first two tests and passes pick < 19, giving
        // kDownload.
        const unsigned pick = random() % 20;
        const Operation op = pick < 9    ? kRead
                             : pick < 15 ? kWrite
                             : pick < 19 ? kDownload
                                         : kUpload;
        // Only the request itself is timed; waiting for the tally lock comes after ms is taken.
        const auto start = Clock::now();
        Reply r;
        switch (op) {
            case kRead:
                r = service.invokeRaw("getAnnotations",
                                      body({{"ModelID", std::to_string(model)}, {"Type", "1"}}));
                break;
            case kWrite:
                r = service.invokeRaw("addAnnotation",
                                      body({{"ModelID", std::to_string(model)},
                                            {"Email", kOwner},
                                            {"Text", "load " + std::to_string(random())},
                                            {"Type", "1"}}));
                break;
            case kDownload:
                r = service.post("/KorvalaServices/GetModel.aspx",
                                 "ModelID=" + std::to_string(model), {},
                                 "application/x-www-form-urlencoded");
                // A download must return the converted stream byte for byte; a mismatch is a
                // fault, yet the request still counts as a 200 in the latency figures.
                if (r.status == 200 && r.body != stream) {
                    std::lock_guard lock(tally.mutex);
                    tally.faults.push_back("model served with " + std::to_string(r.body.size()) +
                                           " of " + std::to_string(stream.size()) + " bytes");
                }
                break;
            default: {
                // Uploads are 2000 to 21999 random lowercase letters, keeping the parts small
                // while varying their content and size.
                std::string content(2000 + random() % 20000, '\0');
                for (auto& c : content)
                    c = static_cast<char>('a' + random() % 26);
                r = upload(service, content);
                break;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The lock is taken after the request finishes, so clients never hold it while waiting on
        // the service.
        std::lock_guard lock(tally.mutex);
        if (r.status != 200) {
            tally.faults.push_back(std::string(kNames[op]) + " answered " +
                                   std::to_string(r.status) + ": " + r.body.substr(0, 200));
            // Refused requests are neither timed nor counted, so percentiles and throughput cover
            // successful requests only.
            continue;
        }
        tally.millis[op].push_back(ms);
        if (op == kWrite)
            tally.markups.insert(answered(r, "AnnotationID"));
    }
}

TEST(ServiceLoad, FiftyClientsForAMinuteGetNoErrorAndLoseNoMarkup) {
    ScratchFolder scratch;
    // Every client here comes from 127.0.0.1 and uploads as one account,
    // which the per-address cap and the account's upload queue would
    // otherwise treat as one greedy client.
    ServiceProcess service({"--parser", copyingParser(scratch.path()).string(), "--max-per-client",
                            std::to_string(kClients * 2), "--account-queue", "0"});
    const std::string content(200000, 's');
    // This base model is the one every client reads, writes markups on and downloads; a failed
    // upload stops the test here.
    const Reply base = upload(service, content);
    ASSERT_EQ(base.status, 200) << base.body;
    const long long model = answered(base, "ModelID");
    // A model with some markups already, as a team's would be.
    for (int i = 0; i < 200; ++i)
        service.invoke("addAnnotation", body({{"ModelID", std::to_string(model)},
                                              {"Email", kOwner},
                                              {"Text", "existing " + std::to_string(i)},
                                              {"Type", "1"}}));
    const std::string stream = "converted:" + content;
    // Waits up to 400 × 50 ms = 20 s for the model to become downloadable; if it never does, the
    // test still goes on, and downloads then show up as faults.
    for (int i = 0; i < 400; ++i) {
        if (service
                .post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(model), {},
                      "application/x-www-form-urlencoded")
                .status == 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    Tally tally;
    // loadDuration gives 60 s by default and may return a shorter run.
    const auto duration = loadDuration(std::chrono::seconds(60));
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    // Seeds 1000 to 1049 make each client's mix of operations repeatable from run to run.
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back(client, std::ref(service), std::ref(tally), model, std::cref(stream),
                             start + duration, 1000u + c);
    for (auto& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // At most the first 20 faults are reported individually, to keep the output readable; the
    // total is reported below.
    for (std::size_t i = 0; i < tally.faults.size() && i < 20; ++i)
        ADD_FAILURE() << tally.faults[i];
    EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " faults";

    // Every markup answered OK is listed afterwards.
    std::set<long long> listed;
    // One final listing after all clients have joined; every ID answered to a write must appear in
    // it.
    for (auto& record : service.invoke("getAnnotations",
                                       body({{"ModelID", std::to_string(model)}, {"Type", "1"}})))
        listed.insert(cloud::recordInteger(record, "AnnotationID"));
    std::size_t lost = 0;
    for (long long id : tally.markups)
        lost += listed.count(id) == 0;
    EXPECT_EQ(lost, 0u) << "of " << tally.markups.size() << " markups answered OK";

    std::size_t total = 0;
    for (int op = 0; op < kOperations; ++op) {
        const auto& v = tally.millis[op];
        total += v.size();
        std::printf("%-15s %7zu requests  p50 %7.1f ms  p99 %7.1f ms\n", kNames[op], v.size(),
                    percentile(v, 0.50), percentile(v, 0.99));
        ::testing::Test::RecordProperty(std::string(kNames[op]) + "_p99_ms",
                                        std::to_string(percentile(v, 0.99)));
        // Every operation must have succeeded at least once, otherwise its percentiles would be
        // taken over nothing.
        EXPECT_FALSE(v.empty()) << kNames[op] << " never ran";
    }
    // Throughput is successful requests divided by wall time, which includes thread start-up and
    // joining.
    std::printf("%d clients, %.0f s: %.0f requests per second\n", kClients, seconds,
                double(total) / seconds);
}

}  // namespace
}  // namespace korvala::test
