// The service client over loopback against a korvala-service started here:
// reading a model's 10,000 markups and uploading a 200 MB file, each beside
// a plain POST of the same body to the same service.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <zlib.h>

#include <chrono>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>
#include <sstream>

#include "cloud/fingerprint.h"
#include "cloud/markup_record.h"
#include "cloud/sender.h"
#include "cloud/service_client.h"
#include "platform/http/http_client.h"
#include "tests/service/service_fixture.h"

namespace {

using namespace korvala;
using namespace korvala::cloud;
namespace http = platform::http;

// Every request in this file claims and signs in as this account; it also goes into the
// X-ClaimEmail header of each upload.
constexpr const char* kOwner = "owner@example.com";
// Stored once during setup and checked afterwards by BM_GetAnnotations, which skips the run when a
// read returns any other count.
constexpr int kMarkups = 10000;
// 200 << 20 is 209,715,200 bytes. The generator stops at the first line that reaches or passes
// this size, so the file ends up to one line (under 128 bytes) larger.
constexpr std::size_t kUploadBytes = std::size_t(200) << 20;

// Signed in as the owner, as every caller of the service is.
ServiceConnection connectionTo(test::ServiceProcess& service) {
    ServiceConnection c;
    c.endpoint = {"127.0.0.1", service.port()};
    // The credential is a complete header line, since the peers put it straight into their header
    // lists beside lines such as "Content-Type: ...".
    c.credential = bearerCredential(service.tokenFor(kOwner));
    return c;
}

// Each markup differs with i. For example, i = 9999 gives the text "Markup 9999: ...", a scale of
// 1.0 + 9999e-3 = 10.999 and the component "Part 8" (9999 % 97). The walk matrix is the same for
// every i, starting at 1/3 for k = 0.
MarkupView benchView(long long model, int i) {
    MarkupView v;
    v.modelId = model;
    v.email = kOwner;
    v.text = "Markup " + std::to_string(i) + ": check the fillet & the bore = 12 mm\n";
    v.displayType = 3;
    v.scale = 1.0 + i * 1e-3;
    for (int k = 0; k < 16; ++k) {
        v.modelViewMatrix[k] = 0.1f * k - 0.7f + i * 1e-4f;
        v.walkMatrix[k] = 1.0f / (k + 3);
    }
    v.component = "Part " + std::to_string(i % 97);
    v.hiddenComponents = {"Housing", "Cover"};
    v.labelX = 12345;
    v.labelY = 54321;
    v.snapshotUrl = "http://127.0.0.1/KorvalaServices/Screenshot.aspx?id=" + std::to_string(i);
    v.rotateCenter[0] = i;
    return v;
}

// Built once, on the first call to annotationService(), and before any timed loop. It uploads a
// small gzipped model, takes its ModelID from the first answer record and then stores 10,000
// markups on that model, one service call each.
struct AnnotationService {
    AnnotationService() {
        test::ServiceProcess& s = *service;
        const auto reply = s.post("/KorvalaServices/UploadStep.aspx", test::gzipped("stream"),
                                  {{"Content-Encoding", "gzip"},
                                   {"X-ClaimEmail", kOwner},
                                   {"X-FileName", "m.kvs"},
                                   {"X-Fingerprint", fingerprintOf("stream")}});
        ServiceRecords r = parseAnswer(reply.body);
        // An answer with no records leaves the model at 0, and the markups are then stored against
        // 0.
        model = r.empty() ? 0 : recordInteger(r[0], "ModelID");
        const ServiceConnection c = connectionTo(s);
        for (int i = 0; i < kMarkups; ++i) {
            const MarkupView v = benchView(model, i);
            service::invokeMethod(c, markupMethod(v), markupBody(v));
        }
    }
    // Default member initializers run before the constructor body, so the service process already
    // exists when the body dereferences it.
    std::unique_ptr<test::ServiceProcess> service = std::make_unique<test::ServiceProcess>();
    long long model = 0;
};

// A function-local static, so both annotation benchmarks read the same 10,000 markups and the
// setup cost is paid once.
AnnotationService& annotationService() {
    static AnnotationService instance;
    return instance;
}

void BM_GetAnnotations(benchmark::State& state) {
    // The peer only receives the answer; the client also splits 10,000
    // records of some forty fields into maps and reads each markup.
    state.SetLabel("ratio<=2.5");
    AnnotationService& a = annotationService();
    const ServiceConnection c = connectionTo(*a.service);
    std::size_t read = 0;
    for (auto _ : state) {
        // The last argument, 1, matches "Type=1" in the peer's body. Each iteration fetches every
        // markup and converts each record into a MarkupRecord.
        ServiceRecords records = service::getAnnotations(c, a.model, 1);
        std::vector<MarkupRecord> markups;
        markups.reserve(records.size());
        for (ServiceRecord& r : records)
            markups.push_back(readMarkupRecord(r));
        // Only the count from the last iteration is kept for the check after the loop.
        read = markups.size();
        benchmark::DoNotOptimize(markups.data());
    }
    if (read != kMarkups)
        state.SkipWithError("the service did not list every markup");
}
// The work happens in the service process, so wall time is measured instead of this thread's CPU
// time.
BENCHMARK(BM_GetAnnotations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAnnotationsPeerPlainPost(benchmark::State& state) {
    AnnotationService& a = annotationService();
    http::Request request;
    request.path = "/KorvalaServices/InvokeService.aspx/getAnnotations";
    request.headers = {"Content-Type: text/plain; charset=utf-8",
                       connectionTo(*a.service).credential};
    // For a model id of 7, the body is "ModelID=7&Type=1". The peer sends the answer back
    // unparsed.
    request.body = "ModelID=" + std::to_string(a.model) + "&Type=1";
    for (auto _ : state) {
        http::Response response = http::post({"127.0.0.1", a.service->port()}, request);
        benchmark::DoNotOptimize(response.body.data());
    }
}
BENCHMARK(BM_GetAnnotationsPeerPlainPost)->Unit(benchmark::kMillisecond)->UseRealTime();

// gzip at the level the sender uses, so that the peer posts the same bytes.
std::string gzipFast(const std::string& data) {
    // A windowBits of 15 + 16 makes zlib write a gzip header and trailer, and Z_BEST_SPEED is
    // level 1.
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that a single deflate call with Z_FINISH can complete. The
    // buffer is then trimmed to total_out.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A STEP-like text, about as compressible as real exchange files.
struct UploadFile {
    // Writes numbered point lines until the target size is reached. It then reads the whole file
    // back to compute its fingerprint and its gzip copy, and both are kept in memory.
    UploadFile() {
        path = scratch.path() / "big.step";
        std::ofstream out(path, std::ios::binary);
        std::uint32_t x = 12345;
        std::size_t written = 0;
        char line[128];
        for (int n = 1; written < kUploadBytes; ++n) {
            // The unsigned multiply and add wrap modulo 2^32. Starting from the fixed seed, the
            // file comes out identical on every run.
            x = x * 1664525u + 1013904223u;
            // Each field comes from a different shift of x, reduced to a range. The fractions are
            // zero-padded to three digits by %03u, so 5 prints as ".005".
            const int len = std::snprintf(line, sizeof line,
                                          "#%d=CARTESIAN_POINT('',(%u.%03u,%u.%03u,-%u.%03u));\n",
                                          n, x % 1000, (x >> 10) % 1000, (x >> 3) % 700,
                                          (x >> 13) % 1000, (x >> 7) % 300, (x >> 17) % 1000);
            out.write(line, len);
            written += static_cast<std::size_t>(len);
        }
        out.close();
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        fingerprint = fingerprintOf(s.str());
        compressed = gzipFast(s.str());
    }
    // Declared first, so it is constructed before the constructor body uses its path and destroyed
    // after the other members.
    test::ScratchFolder scratch;
    std::filesystem::path path;
    std::string fingerprint;
    std::string compressed;
};

// Shared by both upload benchmarks. Generating, fingerprinting and compressing the file all happen
// on the first call, outside any timed loop.
UploadFile& uploadFile() {
    static UploadFile instance;
    return instance;
}

// Each run starts its own service, and each iteration uses a fresh Sender with the cache folder.
// startUpload is timed separately from the chunk loop and finishUpload. The loop ends when
// sendNextChunk returns false.
void BM_Upload200MB(benchmark::State& state) {
    // The subject also compresses the file (compress_s); the peer posts it ready.
    state.SetLabel("ratio<=3");
    UploadFile& file = uploadFile();
    test::ServiceProcess service;
    test::ScratchFolder cache;
    long long id = 0;
    // These sums cover all iterations, and kAvgIterations divides them by the iteration count. For
    // example, start times of 10 s and 12 s report compress_s = 11.
    double startSeconds = 0, sendSeconds = 0;
    for (auto _ : state) {
        Sender sender(connectionTo(service), cache.path());
        const auto t0 = std::chrono::steady_clock::now();
        sender.startUpload(file.path, kOwner, file.fingerprint);
        const auto t1 = std::chrono::steady_clock::now();
        while (sender.sendNextChunk()) {
        }
        id = sender.finishUpload();
        const auto t2 = std::chrono::steady_clock::now();
        startSeconds += std::chrono::duration<double>(t1 - t0).count();
        sendSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Compressing is most of it; the rest is the chunked transfer itself.
    state.counters["compress_s"] =
        benchmark::Counter(startSeconds, benchmark::Counter::kAvgIterations);
    state.counters["send_s"] = benchmark::Counter(sendSeconds, benchmark::Counter::kAvgIterations);
    if (id == 0)
        state.SkipWithError("the upload gave no model");
}
// With a fixed count of 2, each run uploads the file twice.
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Posts the precompressed file as one request with the upload headers. No compression happens
// inside the timed loop.
void BM_Upload200MBPeerPlainPost(benchmark::State& state) {
    UploadFile& file = uploadFile();
    test::ServiceProcess service;
    http::Request request;
    request.path = kUploadPath;
    request.headers = {"Content-Encoding: gzip",
                       "Content-Type: text/plain; charset=utf-8",
                       std::string("X-ClaimEmail: ") + kOwner,
                       "X-FileName: big.step",
                       "X-Fingerprint: " + file.fingerprint,
                       connectionTo(service).credential};
    request.body = file.compressed;
    // Only the status of the last iteration is checked.
    long status = 0;
    for (auto _ : state)
        status = http::post({"127.0.0.1", service.port()}, request).status;
    if (status != 200)
        state.SkipWithError("the upload was refused");
}
BENCHMARK(BM_Upload200MBPeerPlainPost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Fifty clients at once, each sending the same mix of requests: reading a
// model's 100 markups (twice), writing a markup to another model and
// downloading a 200 KB model. The peer answers the same paths with the same
// bytes from a bare HTTP server in this process, to the same fifty clients.
constexpr int kLoadClients = 50;

struct LoadRequests {
    std::vector<http::Request> mix;
};

// The mix is read, write, model download, then read again. The write stores markup 1 on the second
// model, so every client writes the same markup.
LoadRequests loadRequests(long long readModel, long long writeModel,
                          const std::string& credential) {
    LoadRequests r;
    http::Request read;
    read.path = "/KorvalaServices/InvokeService.aspx/getAnnotations";
    read.headers = {"Content-Type: text/plain; charset=utf-8", credential};
    read.body = "ModelID=" + std::to_string(readModel) + "&Type=1";
    const MarkupView v = benchView(writeModel, 1);
    http::Request write;
    write.path = std::string("/KorvalaServices/InvokeService.aspx/") + markupMethod(v);
    write.headers = read.headers;
    write.body = markupBody(v);
    http::Request model;
    model.path = "/KorvalaServices/GetModel.aspx";
    model.headers = {"Content-Type: application/x-www-form-urlencoded", credential};
    model.body = "ModelID=" + std::to_string(readModel);
    // The read request appears twice, so the answers map ends up with three paths.
    r.mix = {read, write, model, read};
    return r;
}

// Every client sends the whole mix once; false when any answer was not 200.
bool sendMixFromEveryClient(int port, const LoadRequests& load) {
    // Atomic because up to fifty threads may write it. The lambda captures by reference, which
    // holds because every thread is joined before the function returns.
    std::atomic<bool> ok{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < kLoadClients; ++c) {
        clients.emplace_back([&] {
            for (const http::Request& request : load.mix) {
                if (http::post({"127.0.0.1", port}, request).status != 200)
                    ok = false;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    // One call sends 50 × 4 = 200 requests. It returns false if any answer had a status other than
    // 200.
    return ok;
}

struct LoadService {
    LoadService() {
        test::ServiceProcess& s = *service;
        // The readable model is 200,000 bytes, which gives the 200 KB download in the mix.
        const std::string stream(200000, 's');
        auto uploaded = [&](const std::string& content) {
            const auto reply = s.post("/KorvalaServices/UploadStep.aspx", test::gzipped(content),
                                      {{"Content-Encoding", "gzip"},
                                       {"X-ClaimEmail", kOwner},
                                       {"X-FileName", "m.kvs"},
                                       {"X-Fingerprint", fingerprintOf(content)}});
            ServiceRecords r = parseAnswer(reply.body);
            // Gives 0 when the upload answer has no records.
            return r.empty() ? 0 : recordInteger(r[0], "ModelID");
        };
        readModel = uploaded(stream);
        writeModel = uploaded("another model");
        const ServiceConnection c = connectionTo(s);
        for (int i = 0; i < 100; ++i) {
            const MarkupView v = benchView(readModel, i);
            service::invokeMethod(c, markupMethod(v), markupBody(v));
        }
        // Built before the answers are recorded, because the peer server is keyed by these exact
        // paths.
        load = loadRequests(readModel, writeModel, c.credential);
        // The answers the peer gives: the service's own, byte for byte.
        for (const http::Request& request : load.mix)
            answers[request.path] = http::post({"127.0.0.1", s.port()}, request).body;
    }
    // Every client comes from 127.0.0.1, which the per-address cap would
    // otherwise treat as one greedy client.
    std::unique_ptr<test::ServiceProcess> service = std::make_unique<test::ServiceProcess>(
        std::vector<std::string>{"--max-per-client", std::to_string(kLoadClients * 2)});
    // Either id stays 0 if its upload answer had no record.
    long long readModel = 0, writeModel = 0;
    LoadRequests load;
    // Maps each request path to the service's answer body. The duplicated read path maps to a
    // single entry.
    std::map<std::string, std::string> answers;
};

// Shared by both load benchmarks, so the peer serves the same answers the service gave.
LoadService& loadService() {
    static LoadService instance;
    return instance;
}

// No goal: the peer only copies bytes the service has to find and write.
void BM_ServiceLoad50Clients(benchmark::State& state) {
    LoadService& l = loadService();
    bool ok = true;
    for (auto _ : state)
        ok = sendMixFromEveryClient(l.service->port(), l.load) && ok;
    // Counts iterations × 50 clients × 4 requests. For example, 10 iterations give 2,000 items.
    state.SetItemsProcessed(state.iterations() * kLoadClients * int(l.load.mix.size()));
    if (!ok)
        state.SkipWithError("a request was not answered 200");
}
BENCHMARK(BM_ServiceLoad50Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServiceLoad50ClientsPeerPlainServer(benchmark::State& state) {
    LoadService& l = loadService();
    // As many workers as the service has, and a listen queue as long.
    struct PlainServer : httplib::Server {
        PlainServer() {
            // The queue factory makes each server use a pool of 64 worker threads.
            new_task_queue = [] { return new httplib::ThreadPool(64); };
        }
        // Calls listen again on the bound socket with SOMAXCONN. It must follow bind_to_any_port,
        // which creates svr_sock_.
        void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
    } server;
    for (const auto& [path, answer] : l.answers) {
        // Each handler captures its own copy of the answer and sends it as text/plain, whatever
        // the request body holds.
        server.Post(path, [body = answer](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/plain");
        });
    }
    // Port 0 is not requested explicitly. bind_to_any_port lets the system choose the port and
    // returns it.
    const int port = server.bind_to_any_port("127.0.0.1");
    server.widenBacklog();
    // listen_after_bind blocks until stop(), so it runs on its own thread and is joined after
    // stop.
    std::thread serving([&] { server.listen_after_bind(); });
    bool ok = true;
    for (auto _ : state)
        ok = sendMixFromEveryClient(port, l.load) && ok;
    server.stop();
    serving.join();
    state.SetItemsProcessed(state.iterations() * kLoadClients * int(l.load.mix.size()));
    if (!ok)
        state.SkipWithError("a request was not answered 200");
}
BENCHMARK(BM_ServiceLoad50ClientsPeerPlainServer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// BENCHMARK_MAIN supplies main, which parses the benchmark flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
