// The stream bridge: per-record import calls, kept feature materials,
// progress, the cache, and downloads from a real server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/halvorn_stream_bridge.h"
#include "platform/com/error_info.h"
#include "platform/log.h"
#include "tests/model/recording_importer.h"
#include "tests/platform/loopback_http_server.h"
#include "tests/platform/scratch.h"
#include "tools/mkmodel/stream_writer.h"

namespace korvala::model {
namespace {

using HVGeometryMessages::Msg;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_FALSE;
using platform::S_OK;
using test::RecordingImporter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The 4x4 identity, row by row, in the 16 doubles the importer copies. It is also what the bridge
// produces from a short transformation (see ShortArraysAreFilledInBeforeTheImporterReadsThem).
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Fifteen values, matching the length the importer copies for a component material.
const std::vector<double> kMaterial = {0.2, 0.2, 0.2, 0.6, 0.6, 0.6, 0.3, 0.3,
                                       0.3, 0.5, 0.5, 0,   0,   0,   7};

// 16 doubles per entry: feature index, 14 material values, one unused.
std::vector<double> featureEntries(std::initializer_list<int> features) {
    // Builds the stream layout. For features {0, 2} the result is 32 doubles: 0, 0.01 … 0.14, -99,
    // then 2, 2.01 … 2.14, -99. The bridge must drop each trailing -99 so the importer sees 15 per
    // entry.
    std::vector<double> out;
    for (int f : features) {
        out.push_back(f);
        for (int k = 1; k < 15; ++k)
            out.push_back(f + 0.01 * k);
        out.push_back(-99);  // not read
    }
    return out;
}

class BridgeTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    // Redirects the data home to the scratch folder for the fixture's life, so the cache files the
    // tests write and check lie under it.
    test::ScopedEnv dataHome{"KORVALA_DATA_HOME", scratch.path().string()};
    // Tests that load more than once replace this before each load, so every load is checked
    // against a fresh record.
    std::shared_ptr<RecordingImporter> importer = std::make_shared<RecordingImporter>();

    std::filesystem::path cacheFile(const std::string& id) { return modelCachePath(id); }

    // Writes msgs as model id's cached stream.
    void cache(const std::string& id, const std::vector<Msg>& msgs,
               tools::Framing framing = tools::Framing::Gzip) {
        auto path = cacheFile(id);
        // A fresh scratch folder has no cache directory yet, so the writer would otherwise have
        // nowhere to create the file.
        std::filesystem::create_directories(path.parent_path());
        tools::StreamWriter writer(path, framing);
        for (const auto& m : msgs)
            writer.add(m);
        writer.finish();
    }

    HRESULT load(const std::string& id) {
        // Makes a new bridge per call, so only the cache files on disk carry over between loads.
        // Skipped records print ERROR to stdout, which is captured into stdoutText.
        CHalvornStreamBridge bridge;
        bridge.setHost(importer);
        testing::internal::CaptureStdout();
        HRESULT hr = bridge.load(id.c_str());
        stdoutText = testing::internal::GetCapturedStdout();
        return hr;
    }
    std::string stdoutText;
};

TEST_F(BridgeTest, NamesAndErrorInfoSupport) {
    CHalvornStreamBridge bridge;
    std::string name, description;
    EXPECT_EQ(bridge.getName(&name), S_OK);
    EXPECT_EQ(bridge.getDescription(&description), S_OK);
    EXPECT_EQ(name, "HalvornStreamBridge");
    EXPECT_EQ(description, "Stream bridge for Halvorn native models");
    EXPECT_EQ(bridge.InterfaceSupportsErrorInfo(InterfaceId::IHalvornStreamBridge), S_OK);
    EXPECT_EQ(bridge.InterfaceSupportsErrorInfo(InterfaceId::INimbrelBridgeAddin), S_FALSE);
}

TEST_F(BridgeTest, ReportsEveryRecordThroughTheImporter) {
    cache("7", {tools::modelMsg("mm", 0.001, ""), tools::nodeMsg(1, "Root", -1),
                tools::nodeMsg(2, "Sub", 1), tools::nodeMsg(3, "Orphan", 77),
                tools::partMsg(5, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {}),
                tools::componentMsg(1, "Bolt", 5, 2, kIdentity, kMaterial),
                tools::componentMsg(2, "Loose", 5, 55, kIdentity, kMaterial)});
    ASSERT_EQ(load("7"), S_OK);

    // Two startProgress calls come first, one for downloading and one for streaming (see
    // progressTexts). Scale and CAD name come from the model record. Then the calls follow record
    // order: three nodes, the part, two components, then commit and end.
    EXPECT_THAT(importer->calls,
                ElementsAre("startProgress", "startProgress", "setModelScale", "put_CadSystemName",
                            "createNewComponent", "createNewComponent", "createNewComponent",
                            "createNewPart", "createNewComponent", "createNewComponent",
                            "commitScene", "endProgress"));
    EXPECT_THAT(importer->progressTexts, ElementsAre("Downloading data...", "Streaming data..."));
    EXPECT_EQ(importer->unit, "mm");
    EXPECT_DOUBLE_EQ(importer->ratio, 0.001);
    // The model record's empty CAD system name is passed as "" rather than null.
    EXPECT_EQ(importer->cadSystemGiven, std::optional<std::string>(""));

    auto nodes = importer->nodes();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->name, "Root");
    EXPECT_FALSE(nodes[0]->parent.has_value());  // parent_id -1: null parent
    EXPECT_EQ(nodes[1]->parent, std::optional<std::string>("Root"));
    EXPECT_EQ(nodes[2]->parent, std::optional<std::string>(""));  // never announced
    // Nodes are reported double-sided and with a null transformation, which the recorder keeps as
    // an empty vector.
    EXPECT_EQ(nodes[0]->doubleSided, 1);
    EXPECT_TRUE(nodes[0]->transformation.empty());

    ASSERT_EQ(importer->parts.size(), 1u);
    const auto& part = importer->parts[0];
    EXPECT_EQ(part.id, "5");
    EXPECT_EQ(part.vertices.size(), 9u);
    EXPECT_EQ(part.normals.size(), 9u);
    EXPECT_THAT(part.indices, ElementsAre(0, 1, 2));
    EXPECT_TRUE(part.featureCounts.empty());
    EXPECT_FALSE(part.hasTextureCoordinates);

    auto placed = importer->placed();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0]->partId, std::optional<std::string>("5"));
    EXPECT_EQ(placed[0]->name, "Bolt");
    EXPECT_EQ(placed[0]->parent, std::optional<std::string>("Sub"));
    EXPECT_EQ(placed[0]->transformation, kIdentity);
    EXPECT_EQ(placed[0]->material, kMaterial);
    // The part carried no feature materials, so the count is 0.
    EXPECT_EQ(placed[0]->featureMaterialCount, 0);
    // A component whose parent id 55 was never announced gets "" as its parent, like the orphan
    // node.
    EXPECT_EQ(placed[1]->parent, std::optional<std::string>(""));
}

// Open surfaces show both sides; closed solids only their outside, so that a
// section cut through them is capped. A part sent again takes its new kind.
TEST_F(BridgeTest, OnlyComponentsOfSurfacePartsAreDoubleSided) {
    auto part = [](std::int32_t id, bool surface) {
        Msg m = tools::partMsg(id, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {});
        m.mutable_part()->set_is_surface(surface);
        return m;
    };
    cache("7", {tools::modelMsg("mm", 1, ""), tools::nodeMsg(1, "Root", -1), part(1, false),
                part(2, true), tools::componentMsg(1, "Solid", 1, 1, kIdentity, kMaterial),
                tools::componentMsg(2, "Sheet", 2, 1, kIdentity, kMaterial),
                tools::componentMsg(3, "Unknown part", 9, 1, kIdentity, kMaterial), part(1, true),
                tools::componentMsg(4, "Solid resent as a sheet", 1, 1, kIdentity, kMaterial)});
    ASSERT_EQ(load("7"), S_OK);
    auto placed = importer->placed();
    ASSERT_EQ(placed.size(), 4u);
    // Traced: Solid uses part 1 (not a surface) and gives 0. Sheet uses part 2 (a surface) and
    // gives 1. Part 9 was never sent and gives 1. Part 1, resent as a surface, gives 1 for the
    // later component.
    EXPECT_EQ(placed[0]->doubleSided, 0);
    EXPECT_EQ(placed[1]->doubleSided, 1);
    EXPECT_EQ(placed[2]->doubleSided, 1);
    EXPECT_EQ(placed[3]->doubleSided, 1);
}

TEST_F(BridgeTest, KeepsFeatureMaterialsCompactedPerPart) {
    auto withTail = featureEntries({0, 2});
    // 32 doubles for two whole entries plus 3 more, so the part keeps two entries and the 3 stray
    // values are dropped.
    withTail.insert(withTail.end(), {1, 2, 3});  // a partial entry is ignored
    cache("8", {tools::nodeMsg(1, "Root", -1), tools::partMsg(1, {0, 0, 0}, {}, {}, withTail),
                tools::partMsg(2, {0, 0, 0}, {}, {}, featureEntries({0})),
                // The same part id again without feature materials keeps the first ones...
                tools::partMsg(1, {0, 0, 0}, {}, {}),
                // ...and with some, replaces them.
                tools::partMsg(2, {0, 0, 0}, {}, {}, featureEntries({3})),
                tools::componentMsg(1, "A", 1, 1, kIdentity, kMaterial),
                tools::componentMsg(2, "B", 2, 1, kIdentity, kMaterial),
                tools::componentMsg(3, "C", 9, 1, kIdentity, kMaterial)});
    ASSERT_EQ(load("8"), S_OK);
    auto placed = importer->placed();
    ASSERT_EQ(placed.size(), 3u);
    // Part 1's second message had no feature materials, so its first two entries survive. Each
    // 16-double stream entry arrives as 15 doubles without the unused value.
    ASSERT_EQ(placed[0]->featureMaterialCount, 2);
    std::vector<double> expected;
    for (int f : {0, 2}) {
        expected.push_back(f);
        for (int k = 1; k < 15; ++k)
            expected.push_back(f + 0.01 * k);
    }
    EXPECT_EQ(placed[0]->featureMaterials, expected);
    ASSERT_EQ(placed[1]->featureMaterialCount, 1);
    // Part 2's later message replaced its single entry, so the kept entry starts with feature
    // index 3.
    EXPECT_EQ(placed[1]->featureMaterials[0], 3);
    // A component before (or without) its part is still handed on; the engine refuses it.
    EXPECT_EQ(placed[2]->partId, std::optional<std::string>("9"));
    EXPECT_EQ(placed[2]->featureMaterialCount, 0);
}

struct BadPart {
    const char* name;
    std::vector<float> vertices;
    std::vector<float> normals;  // empty: as many as vertices
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> features;
};

class PartGeometry : public BridgeTest, public ::testing::WithParamInterface<BadPart> {};

TEST_P(PartGeometry, PartsWhoseArraysDoNotFitAreSkipped) {
    const auto& c = GetParam();
    // partMsg gives as many normals as vertices, so replacing them is the only way to make a count
    // mismatch.
    Msg bad = tools::partMsg(1, c.vertices, c.indices, c.features);
    if (!c.normals.empty()) {
        bad.mutable_part()->clear_normals();
        for (float n : c.normals)
            bad.mutable_part()->add_normals(n);
    }
    // An empty string means well formed. Each case here must yield a description, or the bridge
    // would import the part.
    EXPECT_FALSE(partGeometryProblem(bad.part()).empty());
    // The good part 2 has one triangle and one feature covering its 3 indices. It must still
    // arrive after the bad part is skipped.
    cache("30", {bad, tools::partMsg(2, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {3})});
    ASSERT_EQ(load("30"), S_OK);
    // Skipping the bad part prints exactly one ERROR line.
    EXPECT_EQ(stdoutText, "ERROR\n");
    ASSERT_EQ(importer->parts.size(), 1u);
    EXPECT_EQ(importer->parts[0].id, "2");
}

const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
// Vertex arrays must be whole triples and normals must match them: 4 floats or 3 normals for 9
// floats fail. Indices must be whole triangles in the range 0 to 2 here, so 2 indices, 3 or -1
// fail. Feature counts must be multiples of 3 whose sum fits the indices, so 2, or 3+3=6 against 3
// indices, fail.
INSTANTIATE_TEST_SUITE_P(
    Bridge, PartGeometry,
    ::testing::Values(BadPart{"PartialVertex", {0, 0, 0, 1}, {}, {}, {}},
                      BadPart{"FewerNormals", kTriangle, {0, 0, 1}, {0, 1, 2}, {}},
                      BadPart{"PartialTriangle", kTriangle, {}, {0, 1}, {}},
                      BadPart{"IndexBeyondVertices", kTriangle, {}, {0, 1, 3}, {}},
                      BadPart{"NegativeIndex", kTriangle, {}, {0, -1, 2}, {}},
                      BadPart{"FeatureNotWholeTriangles", kTriangle, {}, {0, 1, 2}, {2}},
                      BadPart{"FeaturesClaimTooMuch", kTriangle, {}, {0, 1, 2}, {3, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PartGeometryProblem, WellFormedPartsPass) {
    // An empty part passes. Features may cover fewer indices than exist: {3} against 6 passes.
    EXPECT_EQ(partGeometryProblem(tools::partMsg(1, {}, {}, {}).part()), "");
    EXPECT_EQ(partGeometryProblem(tools::partMsg(1, kTriangle, {0, 1, 2, 2, 1, 0}, {3, 3}).part()),
              "");
    EXPECT_EQ(partGeometryProblem(tools::partMsg(1, kTriangle, {0, 1, 2, 2, 1, 0}, {3}).part()),
              "");
}

TEST_F(BridgeTest, ShortArraysAreFilledInBeforeTheImporterReadsThem) {
    // The importer copies 16 and 15 doubles from its pointers, so the bridge must lengthen these
    // 3- and 2-value arrays first. The transformation comes out as the identity, and the material
    // keeps its given first value.
    cache("9", {tools::partMsg(1, {0, 0, 0}, {}, {}),
                tools::componentMsg(1, "A", 1, 1, {1, 0, 0}, {0.5, 0.5})});
    ASSERT_EQ(load("9"), S_OK);
    auto placed = importer->placed();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->transformation, kIdentity);
    EXPECT_EQ(placed[0]->material[0], 0.5);
    EXPECT_EQ(placed[0]->material[10], 1.0);  // opaque unless the stream says otherwise
}

TEST_F(BridgeTest, ProgressEndsAtHundredWithAProgressRecord) {
    std::vector<Msg> msgs = {tools::nodeMsg(1, "Root", -1),
                             tools::partMsg(1, std::vector<float>(300, 1), {}, {})};
    // The progress record announces the byte count of every record, its own included, so the last
    // record lands on 100.
    std::uint64_t total = 0;
    for (const auto& m : msgs)
        total += tools::recordLength(m);
    Msg progress = tools::progressMsg(0);
    progress.mutable_progress()->set_size(
        static_cast<std::int64_t>(total + tools::recordLength(progress)));
    msgs.insert(msgs.begin(), progress);
    cache("10", msgs);
    ASSERT_EQ(load("10"), S_OK);
    // One step per record: the progress record, the node and the part.
    ASSERT_EQ(importer->steps.size(), 3u);
    EXPECT_EQ(importer->steps.back(), 100);
    EXPECT_LT(importer->steps[1], 100);
}

TEST_F(BridgeTest, ProgressWithoutARecordIsAgainstTheCompressedSizeAndMayExceedHundred) {
    // Highly compressible records: far more decompressed bytes than file bytes.
    cache("11",
          {tools::partMsg(1, std::vector<float>(30000, 0), {}, {}), tools::nodeMsg(1, "n", -1)});
    // With no progress record, percentages are decompressed bytes over this compressed file size.
    // 30000 zero floats compress well, so the part alone passes 100.
    auto fileSize = std::filesystem::file_size(cacheFile("11"));
    ASSERT_EQ(load("11"), S_OK);
    ASSERT_EQ(importer->steps.size(), 2u);
    Msg part = tools::partMsg(1, std::vector<float>(30000, 0), {}, {});
    // First step: 100 times the part record's length over the file size, truncated to a long.
    EXPECT_EQ(importer->steps[0], static_cast<long>(100.0 * tools::recordLength(part) / fileSize));
    EXPECT_GT(importer->steps[1], 100);
}

TEST_F(BridgeTest, SkippedRecordsPrintErrorAndStillCountTowardsProgress) {
    Msg noType = tools::nodeMsg(4, "x", -1);
    noType.clear_msg_type_id();
    Msg feature;
    feature.set_msg_type_id(Msg::FEATURE);
    feature.mutable_feature()->set_id(1);
    feature.mutable_feature()->set_part_id(1);
    feature.mutable_feature()->set_is_surface(true);
    // The record without a type is skipped and prints ERROR. The feature record is read but leads
    // to no import call, so only Root becomes a node.
    std::vector<Msg> msgs = {noType, feature, tools::nodeMsg(1, "Root", -1)};
    std::uint64_t total = 0;
    for (const auto& m : msgs)
        total += tools::recordLength(m);
    Msg progress = tools::progressMsg(0);
    progress.mutable_progress()->set_size(
        static_cast<std::int64_t>(total + tools::recordLength(progress)));
    msgs.insert(msgs.begin(), progress);
    cache("12", msgs);
    ASSERT_EQ(load("12"), S_OK);
    EXPECT_EQ(stdoutText, "ERROR\n");
    EXPECT_EQ(importer->nodes().size(), 1u);
    // Four steps, one per record including the skipped one, and the last reaches 100.
    ASSERT_EQ(importer->steps.size(), 4u);
    EXPECT_EQ(importer->steps.back(), 100);
}

TEST_F(BridgeTest, EmptyStreamsGiveAnEmptyCommittedModel) {
    // "20" is a zero-byte file and "21" a compressed stream holding no records. Both must commit
    // an empty scene, and the file stays in the cache.
    for (const char* id : {"20", "21"}) {
        auto path = cacheFile(id);
        std::filesystem::create_directories(path.parent_path());
        if (std::string(id) == "20") {
            std::ofstream(path).close();  // empty file
        } else {
            tools::StreamWriter(path).finish();  // compressed, decompresses to nothing
        }
        importer = std::make_shared<RecordingImporter>();
        EXPECT_EQ(load(id), S_OK) << id;
        EXPECT_THAT(importer->calls,
                    ElementsAre("startProgress", "startProgress", "commitScene", "endProgress"));
        EXPECT_TRUE(std::filesystem::exists(path)) << id;
    }
}

TEST_F(BridgeTest, WritesTheTimingLineToTheTrace) {
    std::vector<std::string> lines;
    // setTraceSink returns the previous sink. It is restored before lines goes out of scope, so no
    // later trace writes into a dead local.
    auto old = platform::setTraceSink([&](std::string_view line) { lines.emplace_back(line); });
    cache("13", {tools::nodeMsg(1, "Root", -1)});
    load("13");
    platform::setTraceSink(old);
    bool found = false;
    for (const auto& l : lines) {
        // "</Total file loading time>" is 26 characters long, so searching from 30 skips the
        // opening tag and requires a second one after the value.
        if (l.rfind("</Total file loading time>Total file loading:  ", 0) == 0 &&
            l.find("</Total file loading time>", 30) != std::string::npos)
            found = true;
    }
    EXPECT_TRUE(found);
}

// An importer that fails half way through, as a broken engine might.
struct ThrowingImporter : RecordingImporter {
    HRESULT createNewPart(const char* id, const float* v, const float* n, const float* uv, long vfc,
                          const std::int32_t* i, long ic, const std::int32_t* fl,
                          long fc) override {
        // Throws on the third part, after two were recorded.
        if (parts.size() == 2)
            throw std::runtime_error("engine gave up");
        return RecordingImporter::createNewPart(id, v, n, uv, vfc, i, ic, fl, fc);
    }
};

TEST_F(BridgeTest, ExceptionWhileReadingKeepsWhatWasReadAndDropsTheCacheFile) {
    importer = std::make_shared<ThrowingImporter>();
    cache("14", {tools::partMsg(1, {0, 0, 0}, {}, {}), tools::partMsg(2, {0, 0, 0}, {}, {}),
                 tools::partMsg(3, {0, 0, 0}, {}, {}), tools::partMsg(4, {0, 0, 0}, {}, {})});
    // The exception becomes E_FAIL with its text in the error info. The two parts read stay, the
    // scene is still committed once, progress ends, and the cache file is removed so the next load
    // fetches it again.
    EXPECT_EQ(load("14"), E_FAIL);
    EXPECT_THAT(platform::errorInfo(), HasSubstr("engine gave up"));
    EXPECT_EQ(importer->parts.size(), 2u);
    EXPECT_EQ(importer->commits, 1);
    EXPECT_EQ(importer->calls.back(), "endProgress");
    EXPECT_FALSE(std::filesystem::exists(cacheFile("14")));
}

TEST_F(BridgeTest, TruncatedStreamKeepsWhatItHoldsAndReportsIt) {
    std::vector<Msg> msgs;
    for (int i = 1; i <= 50; ++i)
        msgs.push_back(tools::partMsg(i, std::vector<float>(3000, float(i)), {}, {}));
    cache("15", msgs);
    auto path = cacheFile("15");
    // Cutting the file in half stops reading part way. The bridge commits what it read, returns
    // E_FAIL with a truncation message and deletes the file.
    tools::truncateFile(path, std::filesystem::file_size(path) / 2);
    EXPECT_EQ(load("15"), E_FAIL);
    EXPECT_THAT(platform::errorInfo(), HasSubstr("truncated"));
    EXPECT_GT(importer->parts.size(), 0u);
    EXPECT_LT(importer->parts.size(), 50u);
    EXPECT_EQ(importer->commits, 1);
    EXPECT_FALSE(std::filesystem::exists(path));  // fetched again next time
}

TEST_F(BridgeTest, OnlyDecimalIdentifiersNameACacheFile) {
    bool contacted = false;
    test::LoopbackHttpServer server([&](const test::HttpExchange&, test::HttpReply& r) {
        contacted = true;
        r.status = 404;
    });
    setServiceEndpoint({"127.0.0.1", server.port()});
    // Each id has something other than decimal digits: a sign, a slash, a dot, a letter, a
    // trailing space, or nothing at all. Each is refused before any importer call, server contact
    // or file creation, and modelCachePath gives an empty path for it.
    for (const char* id : {"../x", "", "12a", "/etc/passwd", "1/2", "..", "-1", "1 "}) {
        importer = std::make_shared<RecordingImporter>();
        EXPECT_EQ(load(id), E_INVALIDARG) << id;
        EXPECT_THAT(platform::errorInfo(), HasSubstr("not a decimal number")) << id;
        EXPECT_TRUE(importer->calls.empty()) << id;
        EXPECT_TRUE(modelCachePath(id).empty()) << id;
    }
    server.stop();
    EXPECT_FALSE(contacted);
    EXPECT_TRUE(scratch.files().empty());  // nothing created under the data folder
}

// Downloads against a server on loopback.
class DownloadTest : public BridgeTest {
protected:
    std::string streamBytes;
    // Runs after the body is set to streamBytes, so a test can change headers, status or body, or
    // cut the reply.
    std::function<void(test::HttpReply&)> answer;
    std::unique_ptr<test::LoopbackHttpServer> server;

    void SetUp() override {
        auto path = scratch.path() / "source";
        tools::GridModel model;
        model.parts = 3;
        model.instancesPerPart = 2;
        model.trianglesPerPart = 4000;
        // Written to the scratch folder, read and removed, so the only cache file afterwards is
        // the one the download creates.
        tools::writeGridModel(path, model);
        streamBytes = test::readFile(path);
        std::filesystem::remove(path);
        server = std::make_unique<test::LoopbackHttpServer>(
            [this](const test::HttpExchange&, test::HttpReply& r) {
                r.body = streamBytes;
                if (answer)
                    answer(r);
            });
        setServiceEndpoint({"127.0.0.1", server->port()});
    }
    // Download progress: the steps made before the second startProgress.
    std::vector<long> downloadSteps() const {
        // Streaming reports one step per record (3 parts + 6 components + progress, model, node).
        std::size_t streaming = 12;
        // Drops the last 12 steps, one per streamed record. This depends on the grid model below
        // writing exactly those records; changing its parts or instances needs a new count.
        return std::vector<long>(importer->steps.begin(),
                                 importer->steps.end() - static_cast<long>(streaming));
    }
};

TEST_F(DownloadTest, DownloadsIntoTheCacheWithTheAnnouncedSize) {
    answer = [this](test::HttpReply& r) {
        // Announces the body size, so download progress can be a percentage.
        r.headers = {"X-BlobSize: " + std::to_string(streamBytes.size())};
    };
    ASSERT_EQ(load("42"), S_OK);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/KorvalaServices/GetModel.aspx");
    // The model id is sent as a form field in a POST body.
    EXPECT_EQ(requests[0].body, "ModelID=42");
    EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(test::readFile(cacheFile("42")), streamBytes);
    EXPECT_EQ(importer->parts.size(), 3u);
    EXPECT_EQ(importer->placed().size(), 6u);
    auto steps = downloadSteps();
    // One step per 10240-byte chunk. A 25000-byte body gives (25000+10239)/10240 = 3 steps, the
    // first at 100*10240/25000 = 40.96, truncated to 40.
    ASSERT_EQ(steps.size(), (streamBytes.size() + 10239) / 10240);
    EXPECT_EQ(steps.front(), static_cast<long>(100.0 * 10240 / streamBytes.size()));
    EXPECT_EQ(steps.back(), 100);
}

TEST_F(DownloadTest, WithoutBlobSizeTheWholeBodyArrivesAtZeroPercent) {
    // Without an announced size there is nothing to divide by, so every download step is 0.
    ASSERT_EQ(load("43"), S_OK);
    EXPECT_EQ(test::readFile(cacheFile("43")), streamBytes);
    auto steps = downloadSteps();
    ASSERT_FALSE(steps.empty());
    for (long s : steps)
        EXPECT_EQ(s, 0);
}

TEST_F(DownloadTest, NotFoundLeavesNoFileAndAnEmptyModel) {
    answer = [](test::HttpReply& r) {
        r.status = 404;
        r.body = "no such model";
    };
    // A 404 still returns S_OK with an empty committed scene. No file is kept, so the second load
    // asks the server again.
    EXPECT_EQ(load("44"), S_OK);
    EXPECT_FALSE(std::filesystem::exists(cacheFile("44")));
    EXPECT_THAT(importer->calls,
                ElementsAre("startProgress", "startProgress", "commitScene", "endProgress"));
    // The next load asks again.
    load("44");
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(DownloadTest, CutConnectionLeavesNothingInTheCache) {
    // The reply stops half way. The partial body is not kept, so the folder is either absent or
    // empty and no part is imported.
    answer = [this](test::HttpReply& r) { r.cutAfter = streamBytes.size() / 2; };
    EXPECT_EQ(load("45"), S_OK);
    EXPECT_TRUE(importer->parts.empty());
    auto folder = cacheFile("45").parent_path();
    if (std::filesystem::exists(folder)) {
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST_F(DownloadTest, BodyShorterThanItsBlobSizeIsNotKept) {
    answer = [this](test::HttpReply& r) {
        // The announced size is one byte more than the body, so the body counts as incomplete.
        r.headers = {"X-BlobSize: " + std::to_string(streamBytes.size() + 1)};
    };
    load("46");
    EXPECT_FALSE(std::filesystem::exists(cacheFile("46")));
}

TEST_F(DownloadTest, CachedModelLoadsWithTheServiceGone) {
    ASSERT_EQ(load("47"), S_OK);
    // With the server stopped, the second load can only succeed from the cache, and the request
    // count stays at 1.
    server->stop();
    importer = std::make_shared<RecordingImporter>();
    ASSERT_EQ(load("47"), S_OK);
    EXPECT_EQ(importer->parts.size(), 3u);
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(DownloadTest, UnreachableServiceGivesAnEmptyModel) {
    // An unreachable service gives S_OK with an empty, once-committed scene and no cache file.
    server->stop();
    EXPECT_EQ(load("48"), S_OK);
    EXPECT_TRUE(importer->parts.empty());
    EXPECT_EQ(importer->commits, 1);
    EXPECT_FALSE(std::filesystem::exists(cacheFile("48")));
}

}  // namespace
}  // namespace korvala::model
