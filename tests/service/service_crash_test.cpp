// The service killed at random moments while clients upload, write markups,
// change statuses and fetch models: after a restart on the same data every
// answer it gave still holds, and it never serves half a file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/guid.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using cloud::ServiceRecords;

// Every request names this account, so the fixture signs all of them in as the one owner of the
// base model.
constexpr const char* kOwner = "owner@example.com";

// A parser slow enough to be killed in the middle of a conversion.
std::filesystem::path slowParser(const std::filesystem::path& folder) {
    const auto path = folder / "parser.sh";
    // Sleeps, then writes "converted:" followed by the file named by its second argument into the
    // file named by its third. Every model check below expects exactly that output.
    std::ofstream(path) << "#!/bin/sh\nsleep 0.05\n{ printf 'converted:'; cat \"$2\"; } > \"$3\"\n";
    // Execute bits so the service can run the script as a program.
    chmod(path.c_str(), 0755);
    return path;
}

// Each byte keeps the low 8 bits of one 32-bit draw, so a seed fixes the bytes.
std::string randomBytes(std::mt19937& random, std::size_t size) {
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(random());
    return data;
}

// What the service answered OK, and so must keep.
struct Ledger {
    struct Model {
        // Looked up through modelExists2 once the run is over.
        std::string fingerprint;
        // The bytes before conversion; the served model must be "converted:" followed by them.
        std::string content;
    };
    struct Markup {
        // Always the base model in this test.
        long long model = 0;
        std::string text;
        int status = 0;               // the last status answered OK
        std::set<int> maybeStatuses;  // sent later, never answered
    };
    std::mutex mutex;
    std::map<long long, Model> models;
    std::map<long long, Markup> markups;
    std::map<std::string, std::string> screenshots;  // path and query -> bytes
    std::vector<std::string> faults;                 // what a client saw served wrongly

    // Locked because every client thread may report faults. They are turned into failures only
    // after all rounds.
    void fault(std::string what) {
        std::lock_guard lock(mutex);
        faults.push_back(std::move(what));
    }
};

// The number an OK answer gives under key.
long long answered(const Reply& reply, const std::string& key) {
    ServiceRecords records = cloud::parseAnswer(reply.body);
    return records.empty() ? 0 : cloud::recordInteger(records[0], key);
}

std::string pathOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? url : url.substr(slash);
}

// One client's mixed work until a request finds the service gone.
void client(ServiceProcess& service, Ledger& ledger, long long baseModel, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<long long> mine;
    // Uploads are few: each is converted one after another.
    int uploads = 0;
    for (int failures = 0; failures < 3;) {
        bool reached = false;
        // Of 12 outcomes: upload 1, markup 4, status 3, screenshot 2, and fetch 2 (default covers
        // 10 and 11).
        switch (random() % 12) {
            case 0: {  // upload
                // Every case-0 draw counts, so after two uploads each later draw becomes a
                // continue.
                if (++uploads > 2)
                    continue;
                // Between 2000 and 201999 random bytes.
                const std::string content = randomBytes(random, 2000 + random() % 200000);
                const std::string fingerprint = cloud::fingerprintOf(content);
                const Reply r = service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                                             {{"Content-Encoding", "gzip"},
                                              {"X-ClaimEmail", cloud::encodeComponent(kOwner)},
                                              {"X-FileName", "part.stp"},
                                              {"X-Fingerprint", fingerprint}});
                // Any HTTP status shows the service was reached; only 0 means no answer came.
                reached = r.status != 0;
                // Only OK answers go into the ledger, so an upload cut before its answer is never
                // checked.
                if (r.status == 200) {
                    const long long id = answered(r, "ModelID");
                    std::lock_guard lock(ledger.mutex);
                    ledger.models[id] = {fingerprint, content};
                }
                break;
            }
            case 1:
            case 2:
            case 5:
            case 6: {  // markup
                const std::string text = "markup " + std::to_string(random());
                const Reply r =
                    service.invokeRaw("addAnnotation", body({{"ModelID", std::to_string(baseModel)},
                                                             {"Email", kOwner},
                                                             {"Text", text},
                                                             {"Type", "1"}}));
                reached = r.status != 0;
                if (r.status == 200) {
                    const long long id = answered(r, "AnnotationID");
                    std::lock_guard lock(ledger.mutex);
                    // Starts at status 0, which the final check requires unless a later status was
                    // sent.
                    ledger.markups[id] = {baseModel, text, 0, {}};
                    mine.push_back(id);
                }
                break;
            }
            case 7:
            case 8:
            case 9: {  // status of one of this client's markups
                if (mine.empty())
                    continue;
                // Only this client's own markups, so statuses for one markup are sent in order by
                // one thread, and the last OK answer is also the newest status.
                const long long id = mine[random() % mine.size()];
                const int status = static_cast<int>(random() % 3);
                {
                    std::lock_guard lock(ledger.mutex);
                    // Recorded before sending: if the service stores the status and is killed
                    // before answering, the stored value is still accepted.
                    ledger.markups[id].maybeStatuses.insert(status);
                }
                const Reply r = service.invokeRaw("setAnnotationStatus",
                                                  body({{"ModelID", std::to_string(baseModel)},
                                                        {"AnnotationID", std::to_string(id)},
                                                        {"Status", std::to_string(status)},
                                                        {"Email", kOwner}}));
                reached = r.status != 0;
                if (r.status == 200) {
                    std::lock_guard lock(ledger.mutex);
                    auto& markup = ledger.markups[id];
                    markup.status = status;
                    // An OK answer to a newer status supersedes the earlier unanswered ones, so
                    // they are no longer acceptable.
                    markup.maybeStatuses.clear();
                }
                break;
            }
            case 3:
            case 4: {  // screenshot
                const std::string jpeg =
                    "\xFF\xD8\xFF\xE0" + randomBytes(random, 1000 + random() % 60000) + "\xFF\xD9";
                const Reply r = service.post("/KorvalaServices/UploadScreenshot.aspx", jpeg, {},
                                             "application/octet-stream");
                reached = r.status != 0;
                if (r.status == 200) {
                    ServiceRecords records = cloud::parseAnswer(r.body);
                    std::lock_guard lock(ledger.mutex);
                    if (!records.empty())
                        ledger.screenshots[pathOf(records[0].at("BlobURL"))] = jpeg;
                }
                break;
            }
            default: {  // a model someone uploaded: all of it or nothing
                long long id = 0;
                std::string expected;
                {
                    std::lock_guard lock(ledger.mutex);
                    if (ledger.models.empty())
                        continue;
                    auto it = ledger.models.begin();
                    // Any client's model, including ones from earlier rounds whose conversion a
                    // kill may have cut.
                    std::advance(it, random() % ledger.models.size());
                    id = it->first;
                    expected = "converted:" + it->second.content;
                }
                const Reply r =
                    service.post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(id),
                                 {}, "application/x-www-form-urlencoded");
                reached = r.status != 0;
                // Non-200 answers, such as a model not converted yet, pass. Only a 200 whose bytes
                // differ is a fault.
                if (r.status == 200 && r.body != expected)
                    ledger.fault("model " + std::to_string(id) + " served with " +
                                 std::to_string(r.body.size()) + " of " +
                                 std::to_string(expected.size()) + " bytes");
                break;
            }
        }
        // A reached service resets the count, so only three unanswered requests in a row end the
        // client.
        failures = reached ? 0 : failures + 1;
    }
}

TEST(ServiceCrash, WhatWasAnsweredOkSurvivesAKillAtAnyMoment) {
    ScratchFolder scratch;
    const auto data = scratch.path() / "data";
    const std::vector<std::string> arguments = {"--parser", slowParser(scratch.path()).string()};
    Ledger ledger;
    long long baseModel = 0;
    {
        // The block's end destroys the fixture, which stops the service with SIGTERM before the
        // kill rounds start.
        ServiceProcess service(arguments, data);
        const Reply r = service.post("/KorvalaServices/UploadStep.aspx", gzipped("base"),
                                     {{"Content-Encoding", "gzip"},
                                      {"X-ClaimEmail", cloud::encodeComponent(kOwner)},
                                      {"X-FileName", "base.stp"},
                                      {"X-Fingerprint", cloud::fingerprintOf("base")}});
        ASSERT_EQ(r.status, 200) << r.body;
        baseModel = answered(r, "ModelID");
    }

    // A fixed seed repeats the kill delays and client seeds on every run.
    std::mt19937 random(20261213);
    constexpr int kRounds = 8;
    constexpr int kClients = 6;
    for (int round = 0; round < kRounds; ++round) {
        // Each round restarts on the same data folder left by the previous kill.
        ServiceProcess service(arguments, data);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back(client, std::ref(service), std::ref(ledger), baseModel,
                                 static_cast<unsigned>(random()));
        // The kill comes between 150 and 749 ms after the clients start.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 600));
        service.kill();
        // Clients stop on their own after the kill, once three of their requests go unanswered.
        for (auto& t : clients)
            t.join();
    }

    ServiceProcess service(arguments, data);
    // All clients have been joined, so the ledger is read without its lock.
    for (const std::string& fault : ledger.faults)
        ADD_FAILURE() << fault;
    // The base model is not in the ledger, so this counts only uploads the clients got OK answers
    // for.
    ASSERT_GT(ledger.models.size(), 5u) << "too little work reached the service to judge it";
    ASSERT_GT(ledger.markups.size(), 5u);

    // Every upload converts, including those whose conversion the kill cut.
    for (const auto& [id, model] : ledger.models) {
        std::string info;
        bool ready = false;
        // Up to 400 polls 50 ms apart, about 20 s for each conversion to finish after the restart.
        for (int i = 0; i < 400 && !ready; ++i) {
            ServiceRecords r = service.invoke(
                "modelExists2", body({{"Fingerprint", model.fingerprint}, {"Email", kOwner}}));
            // Ready only when the fingerprint maps to the same id the upload answered.
            ready = !r.empty() && cloud::recordInteger(r[0], "ModelID") == id;
            info = r.empty() ? std::string() : r[0]["Info"];
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(ready) << "model " << id << " never became ready: " << info;
        const Reply stream =
            service.post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(id), {},
                         "application/x-www-form-urlencoded");
        EXPECT_EQ(stream.status, 200);
        // EXPECT_TRUE prints only the id on a mismatch, not both bodies, which can be about 200 KB
        // each.
        EXPECT_TRUE(stream.body == "converted:" + model.content) << "model " << id;
    }

    ServiceRecords listed = service.invoke(
        "getAnnotations", body({{"ModelID", std::to_string(baseModel)}, {"Type", "1"}}));
    // Maps markup id to its stored text and status.
    std::map<long long, std::pair<std::string, int>> stored;
    for (auto& record : listed)
        stored[cloud::recordInteger(record, "AnnotationID")] = {
            record.at("Text"), static_cast<int>(cloud::recordInteger(record, "Status"))};
    for (const auto& [id, markup] : ledger.markups) {
        const auto it = stored.find(id);
        ASSERT_NE(it, stored.end()) << "markup " << id << " answered OK but lost";
        EXPECT_EQ(it->second.first, markup.text);
        // Accepts the last status answered OK or any status sent after it that got no answer.
        EXPECT_TRUE(it->second.second == markup.status ||
                    markup.maybeStatuses.count(it->second.second))
            << "markup " << id << " has status " << it->second.second << ", answered "
            << markup.status;
    }

    for (const auto& [path, bytes] : ledger.screenshots) {
        // A bare path, so the request goes to this run's port.
        const Reply picture = service.get(path);
        EXPECT_EQ(picture.status, 200) << path;
        EXPECT_TRUE(picture.body == bytes) << path;
    }
}

}  // namespace
}  // namespace korvala::test
