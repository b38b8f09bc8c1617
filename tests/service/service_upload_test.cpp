// Uploads, downloads, screenshots and conversion jobs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using cloud::ServiceRecord;
using cloud::ServiceRecords;

// Tests that drive a running service over HTTP: gzipped uploads to UploadStep.aspx, downloads by
// model id, screenshots, conversion by an external parser, refusal of bodies that inflate too far,
// storage and queue quotas, and the order in which queued conversions run. Helpers build the
// upload headers, poll modelExists2 until a condition holds, make repeatable pseudo-random content
// and count the files in the data folder. The conversion tests use a shell script as the parser,
// which writes marker files into a scratch folder and waits for a "gate" file, so each test
// decides when a job may finish. Several tests stop one ServiceProcess and start a second on the
// same data folder to check what survives.
constexpr const char* kOwner = "owner@example.com";
// The fingerprint is taken from the uncompressed content, while upload gzips the body separately,
// so the service's check runs on the inflated bytes. Owner and file name go through
// cloud::encodeComponent.
httplib::Headers uploadHeaders(const std::string& fileName, const std::string& content,
                               const std::string& owner = kOwner) {
    return {{"Content-Encoding", "gzip"},
            {"X-ClaimEmail", cloud::encodeComponent(owner)},
            {"X-FileName", cloud::encodeComponent(fileName)},
            {"X-Fingerprint", cloud::fingerprintOf(content)}};
}

// Returns the raw reply without checking it; each test asserts the status it expects.
Reply upload(ServiceProcess& service, const std::string& content, const std::string& fileName,
             const std::string& owner = kOwner) {
    return service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                        uploadHeaders(fileName, content, owner));
}

// Yields 0 when the answer holds no records, which is why callers assert the id is greater than 0.
long long modelIdOf(const Reply& reply) {
    ServiceRecords r = cloud::parseAnswer(reply.body);
    return r.empty() ? 0 : cloud::recordInteger(r[0], "ModelID");
}

// As the account of the last call that named one, or as account.
Reply download(ServiceProcess& service, long long id, const std::string& account = {}) {
    // With an empty account no extra header is added; otherwise a bearer header carries the token
    // for that account.
    return service.post(
        "/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(id),
        account.empty() ? httplib::Headers{} : ServiceProcess::bearer(service.tokenFor(account)),
        "application/x-www-form-urlencoded");
}

// Asks only on behalf of kOwner, and gives an empty record when the answer has no records.
ServiceRecord poll(ServiceProcess& service, const std::string& content) {
    ServiceRecords r = service.invoke(
        "modelExists2", body({{"Fingerprint", cloud::fingerprintOf(content)}, {"Email", kOwner}}));
    return r.empty() ? ServiceRecord{} : r[0];
}

// Polls modelExists2 for the upload of content until done says so; at most 20 seconds.
ServiceRecord pollUntil(ServiceProcess& service, const std::string& content,
                        const std::function<bool(ServiceRecord&)>& done) {
    ServiceRecord last;
    // 400 tries with 50 ms pauses make the 20 seconds. When done never holds, the last record is
    // still returned, so the caller's expectations report the final state rather than hanging.
    for (int i = 0; i < 400; ++i) {
        last = poll(service, content);
        if (done(last))
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

std::string binaryContent(std::size_t size, std::uint32_t seed = 12345) {
    std::string data(size, '\0');
    std::uint32_t x = seed;
    for (auto& c : data) {
        x = x * 1664525u + 1013904223u;
        // Only the top byte of each state is kept, because the low bits of such a generator repeat
        // with short periods.
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// Files of uploads and models in the data folder.
std::size_t storedFiles(ServiceProcess& service) {
    // Counts regular files at any depth; directories do not count. The standard recursive iterator
    // throws if either folder is missing.
    std::size_t count = 0;
    for (const char* folder : {"uploads", "models"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(service.dataFolder() / folder))
            count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

TEST(ServiceUpload, StoredAsItIsAndServedWithItsSize) {
    ServiceProcess service;
    const std::string content = binaryContent(300000);
    const Reply reply = upload(service, content, "part.kvs");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const long long id = modelIdOf(reply);
    ASSERT_GT(id, 0);

    const Reply stream = download(service, id);
    EXPECT_EQ(stream.status, 200);
    // X-BlobSize must equal the uncompressed 300000 bytes, which shows the inflated content is
    // stored and not the gzip body.
    EXPECT_EQ(stream.header("X-BlobSize"), std::to_string(content.size()));
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two 300000-byte binary
    // strings.
    EXPECT_TRUE(stream.body == content);
    // Only one model exists, so the next id must not be found.
    EXPECT_EQ(download(service, id + 1).status, 404);
}

// The viewer names a locally converted file model 1; the service's first
// model must not collide with it in the viewer's cache.
TEST(ServiceUpload, ModelOneIsNeverHandedOut) {
    ServiceProcess service;
    // Ids start at 2, and each further upload takes the next one.
    const long long first = modelIdOf(upload(service, "a", "a.kvs"));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(modelIdOf(upload(service, "b", "b.kvs")), 3);
    // Even a lookup of id 1 is refused, so the id cannot be reached by any call.
    EXPECT_EQ(service.invokeRaw("getModelGUID", "ModelID=1").status, 404);
}

TEST(ServiceUpload, SurvivesARestart) {
    const std::string content = binaryContent(1000);
    ServiceProcess first;
    const long long id = modelIdOf(upload(first, content, "part.kvs"));
    ASSERT_GT(id, 0);
    // The first service must stop cleanly before the second opens the same data folder.
    EXPECT_EQ(first.stop(), 0);
    // Restarted on the same data.
    ServiceProcess second({}, first.dataFolder());
    EXPECT_EQ(download(second, id).body, content);
}

TEST(ServiceUpload, FileNameHeaderIsDecodedAndCleaned) {
    ServiceProcess service;
    struct Case {
        std::string sent;
        std::string stored;
    };
    // Non-ASCII text is kept, a Windows path keeps only its last part, CR and LF are removed, and
    // a name sent unencoded arrives unchanged.
    const Case cases[] = {
        {cloud::encodeComponent("Gehäuse ø20.step"), "Gehäuse ø20.step"},
        {cloud::encodeComponent("C:\\models\\Bracket.igs"), "Bracket.igs"},
        {cloud::encodeComponent("evil\r\nX-Injected: 1.stp"), "evilX-Injected: 1.stp"},
        {"plain name.stp", "plain name.stp"},
    };
    for (const Case& c : cases) {
        httplib::Headers headers = uploadHeaders("", "s");
        // httplib::Headers is a multimap, so without the erase the emplace would add a second
        // X-FileName beside the empty one.
        headers.erase("X-FileName");
        headers.emplace("X-FileName", c.sent);
        // The same one-byte content is uploaded for every case; each reply still gives the model
        // whose name is checked.
        const Reply reply = service.post("/KorvalaServices/UploadStep.aspx", gzipped("s"), headers);
        ASSERT_EQ(reply.status, 200) << c.sent;
        ServiceRecords r =
            service.invoke("getModelGUID", "ModelID=" + std::to_string(modelIdOf(reply)));
        EXPECT_EQ(r[0]["FriendlyName"], c.stored) << c.sent;
    }
}

TEST(ServiceScreenshot, StoredAndServed) {
    ServiceProcess service;
    // The body opens with the JPEG start and APP0 markers and closes with the end marker, around
    // 5000 pseudo-random bytes.
    std::string jpeg = "\xFF\xD8\xFF\xE0" + binaryContent(5000) + "\xFF\xD9";
    const Reply reply = service.post("/KorvalaServices/UploadScreenshot.aspx", jpeg, {},
                                     "application/octet-stream");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ServiceRecords r = cloud::parseAnswer(reply.body);
    ASSERT_EQ(r.size(), 1u);
    const std::string url = r[0]["BlobURL"];
    // rfind with position 0 tests whether the URL starts with the service's base URL followed by a
    // slash.
    ASSERT_EQ(url.rfind(service.baseUrl() + "/", 0), 0u) << url;

    // Removing the base URL leaves the path and query that get() expects.
    const Reply picture = service.get(url.substr(service.baseUrl().size()));
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(picture.body == jpeg);
    EXPECT_EQ(
        service.get("/KorvalaServices/Screenshot.aspx?id=00000000-0000-0000-0000-000000000000")
            .status,
        404);
    // A body that starts like a GIF is refused as an unsupported media type.
    EXPECT_EQ(service
                  .post("/KorvalaServices/UploadScreenshot.aspx", "GIF89a", {},
                        "application/octet-stream")
                  .status,
              415);
}

// A stand-in for the model parser: records its argument vector, reports
// progress, then waits for the test to open the gate before converting.
std::filesystem::path writeParser(const std::filesystem::path& folder, int exitCode) {
    const auto path = folder / "parser.sh";
    std::ofstream script(path);
    // The script saves its pid and its arguments, one per line, prints an Info line and a
    // percentage, then waits up to 400 times 0.05 s for the gate. It then either fails with
    // exitCode and a message on stderr, or writes "converted:" and the content of its second
    // argument into its third.
    script << "#!/bin/sh\n"
           << "echo $$ > '" << (folder / "pid").string() << "'\n"
           << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder / "args").string()
           << "'\n"
           << "echo 'Info: Reading geometry'\n"
           << "echo '40%'\n"
           << "i=0\n"
           << "while [ ! -e '" << (folder / "gate").string()
           << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           << "if [ " << exitCode << " -ne 0 ]; then echo 'cannot read the file' >&2; exit "
           << exitCode << "; fi\n"
           << "{ printf 'converted:'; cat \"$2\"; } > \"$3\"\n";
    script.close();
    // The mode makes the script executable so that the service can run it directly.
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> lines(const std::filesystem::path& file) {
    // A file that does not exist yet gives an empty vector, which lets callers poll a marker file
    // before the parser has created it.
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(ServiceConversion, RunsTheParserWithItsArgumentVectorAndReportsProgress) {
    ScratchFolder tools;
    const auto parser = writeParser(tools.path(), 0);
    ServiceProcess service({"--parser", parser.string()});

    // Shell characters in the name reach nothing but the model's name.
    const std::string name = "my part; touch pwned $(id).STEP";
    // The content is what the conversion must later return behind a "converted:" prefix.
    const Reply reply = upload(service, "ISO-10303-21;", name);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const long long id = modelIdOf(reply);
    ASSERT_GT(id, 0);

    // The parser's "40%" line surfaces as Percentage 40, which shows that the job is running and
    // held at the gate.
    ServiceRecord running = pollUntil(service, "ISO-10303-21;",
                                      [](ServiceRecord& r) { return r["Percentage"] == "40"; });
    // While a job converts, ModelID reads 0 and the model cannot be downloaded yet.
    EXPECT_EQ(running["ModelID"], "0");
    EXPECT_EQ(running["Percentage"], "40");
    EXPECT_EQ(running["Info"], "Reading geometry");
    EXPECT_EQ(download(service, id).status, 404);

    // Creating the gate lets the waiting parser go on to write its output.
    std::ofstream(tools.path() / "gate").put('x');
    ServiceRecord done =
        pollUntil(service, "ISO-10303-21;", [](ServiceRecord& r) { return r["ModelID"] != "0"; });
    EXPECT_EQ(done["ModelID"], std::to_string(id));
    EXPECT_EQ(done["Percentage"], "100");
    // The served file is the parser's output, not the uploaded bytes.
    EXPECT_EQ(download(service, id).body, "converted:ISO-10303-21;");

    const std::vector<std::string> args = lines(tools.path() / "args");
    // Three arguments: the flag, the upload file and the output file. The upload is named after
    // the model id with a lowercase .step, so the client's name never reaches the command line.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "-C");
    EXPECT_EQ(std::filesystem::path(args[1]).filename(), std::to_string(id) + ".step");
    EXPECT_EQ(std::filesystem::path(args[1]).parent_path(), service.dataFolder() / "uploads");
    EXPECT_EQ(std::filesystem::path(args[2]).parent_path(), service.dataFolder() / "models");
    // No file named pwned may appear in the working folder, so the name was never passed through a
    // shell.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
    EXPECT_EQ(service.invoke("getModelGUID", "ModelID=" + std::to_string(id))[0]["FriendlyName"],
              name);

    // A later lookup of the same file finds the converted model.
    ServiceRecords found = service.invoke(
        "ancestorOrOwnedModelExists",
        body({{"Fingerprint", cloud::fingerprintOf("ISO-10303-21;")}, {"Email", kOwner}}));
    EXPECT_EQ(found[0]["ModelID"], std::to_string(id));
}

TEST(ServiceConversion, FailingParserIsReportedThroughInfo) {
    struct Case {
        const char* name;
        int exitCode;
        bool gateOpen;
        std::vector<std::string> options;
        std::string info;
    };
    // In the exit-code case the gate is open and the parser fails at once. In the time-out case
    // the gate stays shut, so the parser would wait about 20 seconds, but the timeout option of 1
    // must end it first, within pollUntil's 20 seconds.
    const Case cases[] = {
        {"exit code", 7, true, {}, "Conversion failed: the parser ended with exit code 7"},
        {"time-out",
         0,
         false,
         {"--parser-timeout", "1"},
         "Conversion failed: the parser took too long"},
    };
    for (const Case& c : cases) {
        ScratchFolder tools;
        const auto parser = writeParser(tools.path(), c.exitCode);
        if (c.gateOpen)
            std::ofstream(tools.path() / "gate").put('x');
        std::vector<std::string> options = {"--parser", parser.string()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ServiceProcess service(options);

        const long long id = modelIdOf(upload(service, "not a step file", "broken.igs"));
        ASSERT_GT(id, 0) << c.name;
        // Polling stops at the first Info that contains "failed".
        ServiceRecord failed = pollUntil(service, "not a step file", [](ServiceRecord& r) {
            return r["Info"].find("failed") != std::string::npos;
        });
        EXPECT_EQ(failed["ModelID"], "0") << c.name;
        EXPECT_EQ(failed["Info"], c.info) << c.name;
        EXPECT_EQ(download(service, id).status, 404) << c.name;
        // No half-made model is offered as an ancestor to anybody.
        ServiceRecords found =
            service.invoke("ancestorOrOwnedModelExists",
                           body({{"Fingerprint", cloud::fingerprintOf("not a step file")},
                                 {"Email", "x@example.com"}}));
        EXPECT_EQ(found[0]["Fingerprint"], "") << c.name;
    }
}

TEST(ServiceConversion, AParserThatEatsMemoryIsStoppedAtItsLimit) {
    ScratchFolder tools;
    const auto parser = tools.path() / "greedy.sh";
    // Doubles a string until no more memory is given.
    std::ofstream(parser) << "#!/bin/sh\nexec awk 'BEGIN { s = \"x\"; while (1) s = s s }'\n";
    chmod(parser.c_str(), 0755);
    // The 120 timeout is far beyond pollUntil's 20 seconds, so a failure seen in time must come
    // from the 64 memory limit.
    ServiceProcess service(
        {"--parser", parser.string(), "--parser-memory", "64", "--parser-timeout", "120"});
    const long long id = modelIdOf(upload(service, "ISO-10303-21;", "big.step"));
    ASSERT_GT(id, 0);
    ServiceRecord failed = pollUntil(service, "ISO-10303-21;", [](ServiceRecord& r) {
        return r["Info"].find("failed") != std::string::npos;
    });
    EXPECT_EQ(failed["ModelID"], "0");
    // Only the start of the message is fixed, since how the parser ends under the memory limit is
    // not.
    EXPECT_EQ(failed["Info"].rfind("Conversion failed: the parser ended with", 0), 0u)
        << failed["Info"];
}

TEST(ServiceUpload, ABodyThatInflatesLikeABombIsRefusedAndARealModelIsNot) {
    // STEP-like text: lines that differ in their numbers, as real files do.
    std::string model;
    // Lines are added until the text reaches 3 MiB, 3145728 bytes. The coordinates vary with i, so
    // the gzip ratio stays far below that of the zero-filled case.
    for (int i = 1; model.size() < (std::size_t(3) << 20); ++i)
        model += "#" + std::to_string(i) + "=CARTESIAN_POINT('',(" + std::to_string(i * 7 % 1000) +
                 ".5," + std::to_string(i * 13 % 1000) + ".25,0.));\n";
    struct Case {
        const char* name;
        std::string content;
        int status;
    };
    const Case cases[] = {
        {"model text", model, 200},
        {"64 MiB of zeros", std::string(std::size_t(64) << 20, '\0'), 413},
    };
    ServiceProcess service;
    for (const Case& c : cases) {
        const Reply reply = service.post("/KorvalaServices/UploadStep.aspx", gzipped(c.content),
                                         uploadHeaders(c.name, c.content));
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.status == 413) {
            EXPECT_NE(reply.body.find("inflates more than"), std::string::npos) << reply.body;
        }
    }
    // Nothing of the refused upload stays behind.
    EXPECT_EQ(storedFiles(service), 1u);
}

TEST(ServiceConversion, AJobCutShortByShutdownRunsAgainAfterARestart) {
    // A service manager stops the parser with the service, and its signal may
    // reach the parser first.
    for (const bool parserToo : {false, true}) {
        SCOPED_TRACE(parserToo ? "service and parser stopped together" : "service stopped");
        ScratchFolder tools;
        const auto parser = writeParser(tools.path(), 0);
        ServiceProcess first({"--parser", parser.string()});
        const long long id = modelIdOf(upload(first, "ISO", "a.step"));
        ASSERT_GT(id, 0);
        // Waits until the parser is held mid-job at 40 percent, so the shutdown cuts a running
        // conversion short.
        ASSERT_EQ(pollUntil(first, "ISO",
                            [](ServiceRecord& r) { return r["Percentage"] == "40"; })["Percentage"],
                  "40");
        if (parserToo) {
            int parserPid = 0;
            // The pid comes from the file the script writes as its first step.
            std::ifstream(tools.path() / "pid") >> parserPid;
            ASSERT_GT(parserPid, 0);
            // The parser is terminated first, and 300 ms later the service, which must still exit
            // with 0.
            kill(parserPid, SIGTERM);
            // The service's own signal comes a moment after the parser has gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(first.pid(), SIGTERM);
        }
        EXPECT_EQ(first.stop(), 0);

        // The gate opens before the restart, so the job that runs again finishes at once.
        std::ofstream(tools.path() / "gate").put('x');
        ServiceProcess second({"--parser", parser.string()}, first.dataFolder());
        ServiceRecord done =
            pollUntil(second, "ISO", [](ServiceRecord& r) { return r["ModelID"] != "0"; });
        // The restarted job must finish under the same model id and give the same output.
        EXPECT_EQ(done["ModelID"], std::to_string(id)) << done["Info"];
        EXPECT_EQ(download(second, id).body, "converted:ISO");
    }
}

TEST(ServiceQuota, AnUploadOverAQuotaIsRefusedWithNothingStoredWhileOthersKeepUploading) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    struct Upload {
        std::string owner;
        std::size_t size;
        int status;
        std::string message;  // in the refusal
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool parser;
        std::vector<Upload> uploads;
    };
    const std::string a = "alice@example.com", b = "bob@example.com";
    // Quotas are in MiB: in "account bytes" alice's 400000 plus 400000 fits, a third upload would
    // make 1200000 and is refused, even with the address in other case, while 200000 more makes
    // 1000000 and fits. Exactly 1048576 bytes fits, and one byte more is refused. While the parser
    // holds the first job, 600000 plus 600000 is refused. With a queue of 2, alice's third waiting
    // upload gets 429 while bob's do not.
    const Case cases[] = {
        {"account bytes",
         {"--account-quota", "1"},
         false,
         {{a, 400000, 200, ""},
          {a, 400000, 200, ""},
          {a, 400000, 413, "quota of alice@example.com"},
          {"ALICE@Example.com", 400000, 413, "quota of alice@example.com"},
          {b, 400000, 200, ""},
          {a, 200000, 200, ""}}},
        {"exactly the account quota fits",
         {"--account-quota", "1"},
         false,
         {{a, kMiB, 200, ""}, {a, 1, 413, "1.0 MB stored"}, {b, 1, 200, ""}}},
        {"service total",
         {"--storage-quota", "1"},
         false,
         {{a, 400000, 200, ""},
          {b, 400000, 200, ""},
          {"carol@example.com", 400000, 413, "storage of 1.0 MB"},
          {"carol@example.com", 200000, 200, ""}}},
        // Only the parser makes uploads wait; the first one is held converting.
        {"waiting uploads count as stored",
         {"--account-quota", "1"},
         true,
         {{a, 600000, 200, ""},
          {a, 600000, 413, "quota of alice@example.com"},
          {b, 600000, 200, ""}}},
        // Only the parser makes uploads wait; the first one is held converting.
        {"account queue",
         {"--account-queue", "2"},
         true,
         {{a, 1000, 200, ""},
          {a, 1000, 200, ""},
          {a, 1000, 429, "2 uploads not converted yet"},
          {b, 1000, 200, ""},
          {b, 1000, 200, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tools;
        std::vector<std::string> options = c.options;
        if (c.parser) {
            options.push_back("--parser");
            options.push_back(writeParser(tools.path(), 0).string());
        }
        ServiceProcess service(options);
        // The seed is raised before each use, so every upload has its own content and fingerprint.
        std::uint32_t seed = 1;
        std::size_t accepted = 0;
        for (const Upload& u : c.uploads) {
            const std::string content = binaryContent(u.size, ++seed);
            const Reply reply = upload(service, content, "part.kvs", u.owner);
            EXPECT_EQ(reply.status, u.status) << u.owner << ": " << reply.body;
            if (u.status == 200) {
                ++accepted;
                continue;
            }
            EXPECT_NE(reply.body.find(u.message), std::string::npos) << reply.body;
            // Refused means nothing stored: no model under its fingerprint, no file.
            ServiceRecords found = service.invoke(
                "modelExists2",
                body({{"Fingerprint", cloud::fingerprintOf(content)}, {"Email", u.owner}}));
            // A refused upload must leave no model under its fingerprint, only the one "not found"
            // record.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0]["Info"], "No model with this fingerprint");
        }
        // Every accepted upload leaves one file, and refusals leave none.
        EXPECT_EQ(storedFiles(service), accepted);
    }
}

TEST(ServiceQuota, AConvertedUploadNoLongerCountsAsWaiting) {
    ScratchFolder tools;
    ServiceProcess service(
        {"--account-queue", "1", "--parser", writeParser(tools.path(), 0).string()});
    ASSERT_EQ(upload(service, "ISO-1", "a.step").status, 200);
    EXPECT_EQ(upload(service, "ISO-2", "b.step").status, 429);
    std::ofstream(tools.path() / "gate").put('x');
    // The result is not checked; if conversion never ends in 20 seconds, the next expectation
    // fails.
    pollUntil(service, "ISO-1", [](ServiceRecord& r) { return r["ModelID"] != "0"; });
    EXPECT_EQ(upload(service, "ISO-2", "b.step").status, 200);
}

// A parser that logs which upload it converts and holds every job until the
// test opens the gate, so that the queue fills up behind the first one.
std::filesystem::path writeGatedParser(const std::filesystem::path& folder) {
    const auto path = folder / "parser.sh";
    std::ofstream script(path);
    // The file name of each upload is appended to order as its job starts. Once the gate exists,
    // later jobs pass straight through, so the order file lists the start order of all jobs.
    script << "#!/bin/sh\n"
           << "basename \"$2\" >> '" << (folder / "order").string() << "'\n"
           << "i=0\n"
           << "while [ ! -e '" << (folder / "gate").string()
           << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           << "printf converted > \"$3\"\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ServiceConversion, AccountsTakeTurnsSoThatManyJobsDoNotStarveOne) {
    struct Case {
        const char* name;
        // The owner of each upload in the order they are sent ('a', 'A' or 'b'),
        // the first one already converting when the others come.
        std::string sent;
        // The owners in the order their uploads are converted.
        std::string converted;
    };
    // The first job already holds the worker, and the queued jobs then alternate between accounts.
    // For "abbba" the queue holds b, b, b, a: b runs first, since a just had its turn, then a,
    // then the two remaining b's, which gives "ababb".
    const Case cases[] = {
        {"one job behind many", "aaaab", "abaaa"},
        {"both with several", "aaabbb", "ababab"},
        {"an account in any case of its address", "aAab", "abaa"},
        {"a later job of the first account goes between", "abbba", "ababb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tools;
        ServiceProcess service({"--parser", writeGatedParser(tools.path()).string()});
        std::map<std::string, char> ownerOf;  // upload file name -> owner letter
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            const char who = c.sent[i];
            const std::string owner = who == 'b'   ? "bob@example.com"
                                      : who == 'A' ? "Alice@Example.com"
                                                   : "alice@example.com";
            const Reply reply = upload(service, "ISO-" + std::to_string(i), "part.step", owner);
            ASSERT_EQ(reply.status, 200) << reply.body;
            // The key is the id with .step, the name the parser logs for that upload, as the
            // argument check above showed.
            ownerOf[std::to_string(modelIdOf(reply)) + ".step"] = who == 'b' ? 'b' : 'a';
            if (i == 0) {
                // The first job holds the worker before the others are queued.
                for (int wait = 0; wait < 400 && lines(tools.path() / "order").empty(); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ASSERT_EQ(lines(tools.path() / "order").size(), 1u);
            }
        }
        std::ofstream(tools.path() / "gate").put('x');
        std::vector<std::string> order;
        // Gives all the jobs up to 20 seconds to log their start.
        for (int wait = 0; wait < 400; ++wait) {
            order = lines(tools.path() / "order");
            if (order.size() == c.sent.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string converted;
        for (const std::string& file : order)
            converted += ownerOf.count(file) ? ownerOf[file] : '?';
        EXPECT_EQ(converted, c.converted);
    }
}

TEST(ServiceQuota, ModelsOfADatabaseFromBeforeQuotasCount) {
    ServiceProcess first;
    const Reply old = upload(first, binaryContent(900000), "old.kvs", "alice@example.com");
    ASSERT_EQ(old.status, 200) << old.body;
    ASSERT_EQ(first.stop(), 0);
    // Earlier versions kept no size of waiting uploads.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((first.dataFolder() / "korvala.sqlite").c_str(), &db), SQLITE_OK);
    // Dropping the upload_size column of models mimics the schema of an older database; it happens
    // while the service is stopped.
    const int dropped =
        sqlite3_exec(db, "ALTER TABLE models DROP COLUMN upload_size", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(dropped, SQLITE_OK);

    // With a 1 MiB quota, alice's old 900000 bytes must still count: 400000 more is refused, while
    // bob can still upload 400000.
    ServiceProcess second({"--account-quota", "1"}, first.dataFolder());
    EXPECT_EQ(upload(second, binaryContent(400000, 7), "a.kvs", "alice@example.com").status, 413);
    EXPECT_EQ(upload(second, binaryContent(400000, 8), "b.kvs", "bob@example.com").status, 200);
    // The old model remains downloadable by its owner after the schema is upgraded.
    EXPECT_EQ(download(second, modelIdOf(old), "alice@example.com").body, binaryContent(900000));
}

// An account with no room left is refused on the headers, not after sending
// (and the service inflating) a body that cannot be kept anyway.
TEST(ServiceQuota, AFullAccountIsRefusedBeforeItsBodyIsRead) {
    ServiceProcess service({"--account-quota", "1"});
    // The upload fills kOwner's 1 MiB quota exactly.
    ASSERT_EQ(upload(service, binaryContent(std::size_t(1) << 20), "full.kvs").status, 200);
    // The raw request announces a 5000000-byte body but sends only 1000 bytes. A 413 answer can
    // therefore only come from judging the headers, without waiting for the rest of the body.
    const std::string answer = service.exchangeRaw(
        std::string("POST /KorvalaServices/UploadStep.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Connection: close\r\nAuthorization: Bearer ") +
        service.tokenFor(kOwner) + "\r\nContent-Encoding: gzip\r\nX-ClaimEmail: " + kOwner +
        "\r\nX-FileName: more.kvs\r\nX-Fingerprint: " + cloud::fingerprintOf("x") +
        "\r\nContent-Length: 5000000\r\n\r\n" + std::string(1000, 'x'));
    // The answer must start with a 413 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("no upload fits in the 1.0 MB quota of owner@example.com"),
              std::string::npos)
        << answer.substr(0, 300);
}

}  // namespace
}  // namespace korvala::test
