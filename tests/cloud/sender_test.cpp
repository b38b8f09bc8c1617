// Finding, uploading and following models against the reference service.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "cloud/fingerprint.h"
#include "cloud/sender.h"
#include "cloud/upload_dialog.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/platform/loopback_http_server.h"
#include "tests/platform/scratch.h"

namespace korvala::test {
namespace {

using namespace cloud;

// Account that uploads and owns models in the tests that do not name another.
constexpr const char* kOwner = "owner@example.com";

// Writes the content byte for byte and returns the path, so a call can be nested inside another.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Keeps the temporary and roaming folders of a test inside its scratch folder.
struct Folders {
    // scratch is declared first, so it exists before temp and the environment values are built
    // from its path; destruction runs in reverse, so both variables are restored before the
    // scratch folder goes away.
    Folders()
        : temp(scratch.path() / "tmp"),
          tempEnv("KORVALA_TEMP", temp.string()),
          dataEnv("KORVALA_DATA_HOME", (scratch.path() / "data").string()) {
        std::filesystem::create_directories(temp);
    }
    // Where a Sender keeps its model cache under the redirected data home.
    std::filesystem::path cache() const { return scratch.path() / "data" / "Halvorn" / "Korvala"; }
    // Counts the entries in the redirected temporary folder; uploads stage their compressed copy
    // there, so tests expect 1 during an upload and 0 after it.
    std::size_t temporaryFiles() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(temp),
                                                      std::filesystem::directory_iterator()));
    }

    ScratchFolder scratch;
    std::filesystem::path temp;
    ScopedEnv tempEnv;
    ScopedEnv dataEnv;
};

// Fetches a stored model's bytes through the download page with the account's bearer token, so
// tests can compare them with what was uploaded.
std::string download(ServiceProcess& service, long long id,
                     const std::string& account = ServiceProcess::kOwner) {
    return service
        .post("/KorvalaServices/GetModel.aspx", "ModelID=" + std::to_string(id),
              ServiceProcess::bearer(service.tokenFor(account)),
              "application/x-www-form-urlencoded")
        .body;
}

// fingerprintOf hashes a string and computeFingerprint hashes a file; both give the first 32 hex
// digits in upper case, grouped 8-4-4-4-12.
TEST(Fingerprint, IsTheCutSha256InGuidGrouping) {
    // The SHA-256 of "abc" begins ba7816bf 8f01 cfea 4141 40de5dae2223.
    EXPECT_EQ(fingerprintOf("abc"), "BA7816BF-8F01-CFEA-4141-40DE5DAE2223");
    ScratchFolder folder;
    EXPECT_EQ(computeFingerprint(writeFile(folder.path() / "abc", "abc")),
              "BA7816BF-8F01-CFEA-4141-40DE5DAE2223");
    // Many buffers through the reader's queue give the digest of the whole.
    const std::string big = pseudoRandomBytes(5 * 1024 * 1024 + 17);
    const auto fromFile = computeFingerprint(writeFile(folder.path() / "big", big));
    EXPECT_EQ(fromFile, fingerprintOf(big));
    EXPECT_TRUE(
        std::regex_match(*fromFile, std::regex("[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}")));
    // Dropping the first byte must change the fingerprint.
    EXPECT_NE(fingerprintOf(big.substr(1)), *fromFile);
    EXPECT_EQ(computeFingerprint(folder.path() / "missing"), std::nullopt);
    EXPECT_EQ(computeFingerprint(folder.path()), std::nullopt);  // a folder cannot be read
    // strippedFingerprint removes only the surrounding braces.
    EXPECT_EQ(strippedFingerprint("{AB-CD}"), "AB-CD");
}

// The expected chunk is a hundredth of the total, held between 4096 and 1048576: 409700 gives
// 4097, 100 and 409600 stay at 4096, and 104857600 and anything larger stop at 1048576.
TEST(Sender, ChunkSizeFollowsTheTotal) {
    struct Case {
        std::uint64_t total;
        std::size_t chunk;
    };
    const Case cases[] = {
        {1, 4096},
        {100, 4096},
        {409600, 4096},
        {409700, 4097},
        {50000000, 500000},
        {104857500, 1048575},
        {104857600, 1048576},
        {1ull << 30, 1048576},
        {1ull << 40, 1048576},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sender::chunkSizeFor(c.total), c.chunk) << c.total;
}

// Carriage return and line feed are dropped, while non-ASCII bytes, percent and tab are
// percent-encoded, so "Gehäuse" becomes "Geh%C3%A4use" and "100%" becomes "100%25".
TEST(Sender, HeaderValuesCannotCarryLineBreaks) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain.step", "plain.step"},          {"a\r\nX-Injected: 1", "aX-Injected: 1"},
        {"Gehäuse.step", "Geh%C3%A4use.step"}, {"100%.step", "100%25.step"},
        {"tab\there", "tab%09here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sender::headerValue(c.in), c.out) << c.in;
}

// One 4096-byte chunk covers the compressed 100 bytes, so the second sendNextChunk finds nothing
// left and returns false.
TEST(Sender, AHundredByteFileGoesInOneChunk) {
    Folders folders;
    ServiceProcess service;
    CollectedMessages messages;
    const std::string content = pseudoRandomBytes(100);
    const auto file = writeFile(folders.scratch.path() / "part.step", content);
    Sender sender(connectionTo(service, &messages));
    // startUpload returns the size of the compressed copy, not the size of the file.
    const std::uint64_t total = sender.startUpload(file, kOwner);
    EXPECT_GT(total, 100u);  // random bytes do not shrink; gzip adds its frame
    EXPECT_EQ(sender.chunkSize(), 4096u);
    EXPECT_EQ(folders.temporaryFiles(), 1u);
    EXPECT_TRUE(sender.sendNextChunk());
    EXPECT_EQ(sender.remaining(), 0u);
    EXPECT_FALSE(sender.sendNextChunk());
    // finishUpload returns the new identifier, deletes the temporary copy and records the
    // fingerprint of the uncompressed content in the cache file.
    const long long id = sender.finishUpload();
    ASSERT_GT(id, 0) << (messages.texts.empty() ? "" : messages.texts[0]);
    EXPECT_EQ(folders.temporaryFiles(), 0u);
    EXPECT_EQ(download(service, id), content);
    EXPECT_EQ(sender.fingerprint(), fingerprintOf(content));
    EXPECT_EQ(sender.cache().entries().at(fingerprintOf(content)), id);
    EXPECT_EQ(readFile(folders.cache() / "Cache"),
              fingerprintOf(content) + "\n" + std::to_string(id));
    EXPECT_TRUE(messages.texts.empty());
}

// The file name and the claim email hold a space, an umlaut, a percent sign, an apostrophe and a
// plus; the service must store the name unchanged and credit the model to that account.
TEST(Sender, UploadHeadersArriveCleaned) {
    Folders folders;
    ServiceProcess service;
    const std::string name = "Gehäuse 100%.step";
    const auto file = writeFile(folders.scratch.path() / name, "ISO-10303-21;");
    Sender sender(connectionTo(service, nullptr, "o'neil+tag@example.com"));
    sender.startUpload(file, "o'neil+tag@example.com");
    // The empty body repeats until sendNextChunk reports that no chunk is left.
    while (sender.sendNextChunk()) {
    }
    const long long id = sender.finishUpload();
    ASSERT_GT(id, 0);
    ServiceRecords r = parseAnswer(
        service
            .invokeRaw("getModelGUID", "ModelID=" + std::to_string(id),
                       ServiceProcess::bearer(service.tokenFor("o'neil+tag@example.com")))
            .body);
    EXPECT_EQ(r.at(0)["FriendlyName"], name);
    // modelExists2 for the claiming account finds the upload, so the claim reached the service
    // intact.
    ServiceRecords owned =
        service.invoke("modelExists2", "Fingerprint=" + fingerprintOf("ISO-10303-21;") +
                                           "&Email=" + encodeComponent("o'neil+tag@example.com"));
    EXPECT_EQ(owned.at(0)["ModelID"], std::to_string(id));
}

// Random bytes do not shrink, so the compressed total is a little over 3 MiB and chunkSizeFor
// gives about a hundredth of it.
TEST(Sender, MultiChunkUploadArrivesWhole) {
    Folders folders;
    ServiceProcess service;
    const std::string content = pseudoRandomBytes(3 * 1024 * 1024);
    const auto file = writeFile(folders.scratch.path() / "big.step", content);
    Sender sender(connectionTo(service, nullptr));
    const std::uint64_t total = sender.startUpload(file, kOwner);
    EXPECT_EQ(sender.chunkSize(), Sender::chunkSizeFor(total));
    int chunks = 0;
    while (sender.sendNextChunk())
        ++chunks;
    // Ceiling division: a total of 3150000 at 31500 per chunk would be 100 chunks, and one more
    // byte would make 101.
    EXPECT_EQ(chunks, static_cast<int>((total + sender.chunkSize() - 1) / sender.chunkSize()));
    const long long id = sender.finishUpload();
    ASSERT_GT(id, 0);
    // The download equals the original file, so the service keeps the bytes as they were before
    // compression.
    EXPECT_TRUE(download(service, id) == content);
}

// An empty file and a missing one both throw SenderError with "File open error" and leave no
// temporary file.
TEST(Sender, UnreadableOrEmptyFilesAreAFileOpenError) {
    Folders folders;
    ServiceProcess service;
    Sender sender(connectionTo(service, nullptr));
    for (const auto& file : {writeFile(folders.scratch.path() / "empty.step", ""),
                             folders.scratch.path() / "missing.step"}) {
        try {
            sender.startUpload(file, kOwner);
            // Reached only if startUpload did not throw.
            ADD_FAILURE() << file;
        } catch (const SenderError& e) {
            EXPECT_STREQ(e.what(), "File open error") << file;
        }
        EXPECT_EQ(folders.temporaryFiles(), 0u) << file;
    }
}

TEST(Sender, FindModelUsesOwnedModelsAncestorsAndTheCache) {
    Folders folders;
    ServiceProcess service;
    CollectedMessages messages;
    const std::string content = "the same bytes";
    const auto file = writeFile(folders.scratch.path() / "a.step", content);

    // With no model on the service and nothing cached, findModel returns 0.
    Sender nothing(connectionTo(service, &messages));
    EXPECT_EQ(nothing.findModel(file, "", kOwner), 0);

    // storeModel puts the same bytes on the service for kOwner, so findModel matches them by
    // fingerprint and caches the identifier.
    const long long owned = storeModel(service, content, kOwner);
    Sender mine(connectionTo(service, &messages));
    EXPECT_EQ(mine.findModel(file, "", kOwner), owned);
    EXPECT_EQ(mine.cache().entries().at(fingerprintOf(content)), owned);

    // Another account gets its own copy of the model made from the ancestor.
    Sender theirs(connectionTo(service, &messages, "b@example.com"));
    // The second argument names the ancestor fingerprint in braces; the service copies that model
    // for the other account under a larger identifier.
    const long long copy =
        theirs.findModel(file, "{" + fingerprintOf(content) + "}", "b@example.com");
    EXPECT_GT(copy, owned);
    EXPECT_EQ(download(service, copy, "b@example.com"), content);
    EXPECT_TRUE(messages.texts.empty());

    // With the model in the local cache the service is not asked.
    std::filesystem::create_directories(folders.cache() / "Models");
    // All senders here share one cache folder, and the last match mapped the fingerprint to copy;
    // creating Models/<copy> lets the cache answer.
    writeFile(folders.cache() / "Models" / std::to_string(copy), "stream");
    // closedPort makes any service call fail, so a result with no message shows that findModel
    // stopped at the cache.
    Sender offline(connectionTo(closedPort(), &messages));
    EXPECT_EQ(offline.findModel(file, "", "b@example.com"), copy);
    EXPECT_TRUE(messages.texts.empty());
}

// A stand-in parser that converts once the test opens the gate.
std::filesystem::path writeGatedParser(const std::filesystem::path& folder) {
    const auto path = folder / "parser.sh";
    std::ofstream script(path);
    // The script prints a status line and a 40% line, then waits up to 400 polls of 0.05 s, about
    // 20 s, for the gate file before writing "converted:" and the content of its second argument
    // to the path in its third.
    script << "#!/bin/sh\n"
           << "echo 'Info: Reading geometry'\n"
           << "echo '40%'\n"
           << "i=0\n"
           << "while [ ! -e '" << (folder / "gate").string()
           << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           << "{ printf 'converted:'; cat \"$2\"; } > \"$3\"\n";
    script.close();
    // Made executable so the service can run it.
    chmod(path.c_str(), 0755);
    return path;
}

// Drives the dialog's timers until it wants timer or has ended.
void runUntil(UploadDialogState& dialog, int timer) {
    // Ticks the current timer at most 100000 times, stopping as soon as the dialog ends or names
    // the wanted timer.
    for (int i = 0; i < 100000 && !dialog.view().ended && dialog.view().timer != timer; ++i)
        dialog.tick(dialog.view().timer);
}

TEST(UploadDialog, DontWaitLeavesTheConversionRunningForALaterFindModel) {
    Folders folders;
    ScratchFolder tools;
    // The service runs the gated script as its parser, so conversion stays pending until the test
    // creates the gate.
    ServiceProcess service({"--parser", writeGatedParser(tools.path()).string()});
    CollectedMessages messages;
    const auto file = writeFile(folders.scratch.path() / "bracket.step", pseudoRandomBytes(50000));

    Sender sender(connectionTo(service, &messages));
    UploadDialogState dialog(sender, &messages, file, kOwner, "");
    dialog.open();
    EXPECT_EQ(dialog.view().title, "Copying bracket.step to Korvala...");
    // During upload the dialog asks for the upload timer at interval 1, and its bar spans the
    // compressed total.
    EXPECT_EQ(dialog.view().timer, UploadDialogState::kUploadTimer);
    EXPECT_EQ(dialog.view().timerInterval, 1);
    EXPECT_EQ(dialog.view().uploadRange, sender.total());

    // The upload ends by switching to the processing timer, with a marquee and the button turned
    // to "Don't wait".
    runUntil(dialog, UploadDialogState::kProcessingTimer);
    ASSERT_FALSE(dialog.view().ended) << (messages.texts.empty() ? "" : messages.texts[0]);
    EXPECT_EQ(dialog.view().title, "Processing bracket.step in Korvala...");
    EXPECT_EQ(dialog.view().cancelText, "Don't wait");
    EXPECT_TRUE(dialog.view().statusVisible);
    EXPECT_TRUE(dialog.view().marquee);
    EXPECT_TRUE(dialog.view().processingVisible);
    EXPECT_EQ(dialog.view().uploadPosition, dialog.view().uploadRange);
    // The temporary copy is gone once the upload has finished.
    EXPECT_EQ(folders.temporaryFiles(), 0u);

    // Polls until the parser has reported its progress.
    for (int i = 0; i < 200 && dialog.view().processingPosition != 40; ++i) {
        dialog.tick(UploadDialogState::kProcessingTimer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(dialog.view().processingPosition, 40);
    // The status shows the parser's line without its "Info: " prefix, and polling slows to
    // interval 5000.
    EXPECT_EQ(dialog.view().statusText, "Reading geometry");
    EXPECT_EQ(dialog.view().timerInterval, 5000);

    // Cancelling while processing ends the dialog without a model but leaves the service
    // converting.
    dialog.cancel();
    EXPECT_TRUE(dialog.view().ended);
    EXPECT_EQ(dialog.view().modelId, 0);

    // Opening the gate lets the parser finish; a fresh Sender asks up to 200 times, 50 ms apart,
    // until findModel sees the converted model.
    std::ofstream(tools.path() / "gate").put('x');
    long long found = 0;
    for (int i = 0; i < 200 && found == 0; ++i) {
        Sender later(connectionTo(service, &messages));
        found = later.findModel(file, "", kOwner);
        if (found == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(found, 0);
    // The stored model is the parser's output rather than the uploaded bytes.
    EXPECT_EQ(download(service, found).substr(0, 10), "converted:");
    EXPECT_TRUE(messages.texts.empty()) << messages.texts[0];
}

TEST(UploadDialog, EndsWithTheModelOnceProcessed) {
    Folders folders;
    ServiceProcess service;
    const auto file = writeFile(folders.scratch.path() / "a.step", pseudoRandomBytes(2000000));
    Sender sender(connectionTo(service, nullptr));
    UploadDialogState dialog(sender, nullptr, file, kOwner, "");
    dialog.open();
    std::uint64_t lastPosition = 0;
    int uploadTicks = 0;
    while (dialog.view().timer == UploadDialogState::kUploadTimer) {
        dialog.tick(UploadDialogState::kUploadTimer);
        // The upload position never moves backward from one tick to the next.
        EXPECT_GE(dialog.view().uploadPosition, lastPosition);
        lastPosition = dialog.view().uploadPosition;
        ++uploadTicks;
    }
    EXPECT_GT(uploadTicks, 50);  // about a hundred chunks, and the tick that finds the end
    // After the upload, processing ticks run until the dialog drops its timer and ends.
    runUntil(dialog, UploadDialogState::kNoTimer);
    ASSERT_TRUE(dialog.view().ended);
    EXPECT_GT(dialog.view().modelId, 0);
    EXPECT_EQ(download(service, dialog.view().modelId).size(), 2000000u);
}

// Two chunk ticks and then cancel: the dialog ends without a model, the temporary copy is removed
// and the service reports ModelID 0 for the fingerprint, so the partial upload created nothing.
TEST(UploadDialog, CancelWhileUploadingAbandonsTheRequest) {
    Folders folders;
    ServiceProcess service;
    const auto file = writeFile(folders.scratch.path() / "a.step", pseudoRandomBytes(2000000));
    Sender sender(connectionTo(service, nullptr));
    UploadDialogState dialog(sender, nullptr, file, kOwner, "");
    dialog.open();
    dialog.tick(UploadDialogState::kUploadTimer);
    dialog.tick(UploadDialogState::kUploadTimer);
    dialog.cancel();
    EXPECT_TRUE(dialog.view().ended);
    EXPECT_EQ(dialog.view().modelId, 0);
    EXPECT_EQ(folders.temporaryFiles(), 0u);
    EXPECT_EQ(service
                  .invoke("modelExists2", "Fingerprint=" + sender.fingerprint() +
                                              "&Email=" + encodeComponent(kOwner))
                  .at(0)["ModelID"],
              "0");
}

// With the service unreachable, open fails at once, ends the dialog and shows one message, leaving
// no temporary file.
TEST(UploadDialog, AFailedStartEndsWithTheMessage) {
    Folders folders;
    CollectedMessages messages;
    Sender sender(connectionTo(closedPort(), &messages));
    const auto file = writeFile(folders.scratch.path() / "a.step", "content");
    UploadDialogState dialog(sender, &messages, file, kOwner, "");
    dialog.open();
    EXPECT_TRUE(dialog.view().ended);
    EXPECT_EQ(dialog.view().modelId, 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_FALSE(messages.texts[0].empty());
    EXPECT_EQ(folders.temporaryFiles(), 0u);
}

TEST(UploadDialog, AnUploadTheServiceRefusesEndsWithItsReason) {
    Folders folders;
    ServiceProcess service;
    CollectedMessages messages;
    const auto file = writeFile(folders.scratch.path() / "a.step", pseudoRandomBytes(300000));
    Sender sender(connectionTo(service, &messages));
    // Claimed for another account than the one signed in.
    UploadDialogState dialog(sender, &messages, file, "b@example.com", "");
    dialog.open();
    runUntil(dialog, UploadDialogState::kNoTimer);
    EXPECT_TRUE(dialog.view().ended);
    EXPECT_EQ(dialog.view().modelId, 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0],
              "error: X-ClaimEmail names another account than the one signed in");
    EXPECT_EQ(folders.temporaryFiles(), 0u);
}

// Each case serves a fixed answer: a nonzero ModelID comes with no info and percentage 0, a
// percentage above 100 is capped at 100, and a missing field or record sets answerError while the
// call itself still succeeds.
TEST(Sender, PollingReadsTheProcessingState) {
    struct Case {
        const char* name;
        std::string answer;
        long long modelId;
        std::string info;
        int percentage;
        bool answerError;
    };
    const Case cases[] = {
        {"ready", "ModelID=9&Info=Ready&Percentage=100###", 9, "", 0, false},
        {"converting", "ModelID=0&Info=Meshing&Percentage=55###", 0, "Meshing", 55, false},
        {"percentage out of range", "ModelID=0&Info=x&Percentage=400###", 0, "x", 100, false},
        {"no Info", "ModelID=0&Percentage=5###", 0, "", 0, true},
        {"no Percentage", "ModelID=0&Info=x###", 0, "", 0, true},
        {"no record", "ModelID=9", 0, "", 0, true},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(
            [&](const HttpExchange&, HttpReply& reply) { reply.body = c.answer; });
        ScratchFolder folder;
        Sender sender(connectionTo(server.port(), nullptr), folder.path());
        const ProcessingStatus status = sender.pollProcessing("{AB}", kOwner);
        EXPECT_EQ(status.modelId, c.modelId) << c.name;
        EXPECT_EQ(status.info, c.info) << c.name;
        EXPECT_EQ(status.percentage, c.percentage) << c.name;
        EXPECT_EQ(status.answerError, c.answerError) << c.name;
        EXPECT_FALSE(status.callFailed) << c.name;
        ASSERT_EQ(server.requests().size(), 1u);
        // The braces are stripped and @ is sent as %40.
        EXPECT_EQ(server.requests()[0].body, "Fingerprint=AB&Email=owner%40example.com") << c.name;
    }
}

// The first call uploads through one dialog, the second finds the model without opening a dialog,
// and the third passes a run callback that returns without ending the dialog, which gives 0.
TEST(UploadDialog, SendFileToCloudUploadsOnceThenFindsTheModel) {
    Folders folders;
    ServiceProcess service;
    CollectedMessages messages;
    const auto file = writeFile(folders.scratch.path() / "a.step", pseudoRandomBytes(10000));
    int dialogs = 0;
    const auto run = [&](UploadDialogState& dialog) {
        ++dialogs;
        runUntil(dialog, UploadDialogState::kNoTimer);
    };
    Sender first(connectionTo(service, &messages));
    const long long id = sendFileToCloud(first, &messages, "", kOwner, file, run);
    EXPECT_GT(id, 0);
    EXPECT_EQ(dialogs, 1);
    Sender second(connectionTo(service, &messages));
    EXPECT_EQ(sendFileToCloud(second, &messages, "", kOwner, file, run), id);
    EXPECT_EQ(dialogs, 1);
    // A dialog closed by its window without ending gives no model.
    const auto other = writeFile(folders.scratch.path() / "b.step", "other");
    Sender third(connectionTo(service, &messages));
    EXPECT_EQ(sendFileToCloud(third, &messages, "", kOwner, other, [](UploadDialogState&) {}), 0);
    EXPECT_EQ(folders.temporaryFiles(), 0u);
    EXPECT_TRUE(messages.texts.empty());
}

// ensurePreview uploads a snapshot only when the model has no preview URL and returns the URL; the
// second call reuses it, so the snapshot runs once.
TEST(Sender, APreviewIsUploadedOnlyWhenTheServiceHasNone) {
    ServiceProcess service;
    const ServiceConnection c = connectionTo(service, nullptr);
    Sender sender(c);
    const long long id = storeModel(service, "stream");
    int snapshots = 0;
    const auto snapshot = [&] {
        ++snapshots;
        return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xDB, 9};
    };
    const std::string url = ensurePreview(sender, c, id, snapshot);
    ASSERT_EQ(url.rfind(service.baseUrl(), 0), 0u) << url;
    EXPECT_EQ(sender.getPreviewURL(id), url);
    EXPECT_EQ(ensurePreview(sender, c, id, snapshot), url);
    EXPECT_EQ(snapshots, 1);
    // The stored preview holds exactly the snapshot's bytes.
    EXPECT_EQ(service.get(url.substr(service.baseUrl().size())).body,
              std::string("\xFF\xD8\xFF\xDB\x09"));
}

TEST(Sender, PreviewUrls) {
    ServiceProcess service;
    Sender sender(connectionTo(service, nullptr));
    const long long id = storeModel(service, "stream");
    // Identifier 1 gives the fixed text "QuickModel", while a stored model without a preview gives
    // an empty URL.
    EXPECT_EQ(sender.getPreviewURL(1), "QuickModel");
    EXPECT_EQ(sender.getPreviewURL(id), "");
    const std::string url = service.baseUrl() + "/KorvalaServices/Screenshot.aspx?id=x&y=1";
    // setPreviewURLs reports success, and the URL reads back afterwards.
    EXPECT_TRUE(sender.setPreviewURLs(id, url, url));
    EXPECT_EQ(sender.getPreviewURL(id), url);
}

}  // namespace
}  // namespace korvala::test
