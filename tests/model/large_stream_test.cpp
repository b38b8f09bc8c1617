// Streams far beyond protobuf's 64 MiB default limit load completely, and a
// truncated copy loads what it holds and says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/halvorn_stream_bridge.h"
#include "platform/com/error_info.h"
#include "tests/model/recording_importer.h"
#include "tests/platform/scratch.h"
#include "tools/mkmodel/stream_writer.h"

namespace korvala::model {
namespace {

// Counts instead of copying: the arrays of 200 MB need not be kept.
struct CountingImporter : test::RecordingImporter {
    // Kept as 64-bit sums over every call, so they grow without needing to keep any of the arrays
    // passed in.
    std::uint64_t parts = 0, components = 0, vertexFloats = 0, indexCount = 0;
    // Stays -1 until the first stepProgress call, so a load that never reports progress can be
    // told apart from one that reports 0.
    long lastStep = -1;
    HRESULT createNewPart(const char*, const float* v, const float*, const float*, long vfc,
                          const std::int32_t*, long ic, const std::int32_t*, long) override {
        ++parts;
        vertexFloats += static_cast<std::uint64_t>(vfc);
        indexCount += static_cast<std::uint64_t>(ic);
        // With x, y, z triples the last float is the final vertex's z. The grid writer puts every
        // part in z = 0, so a nonzero value means the floats arrived misread.
        if (vfc > 0 && v[vfc - 1] != 0.0f)
            ++badParts;  // grid parts lie in z = 0
        return platform::S_OK;
    }
    HRESULT createNewComponent(const char* partId, const char*, const char*, const char*,
                               const double*, double*, long, double*, long,
                               const double*) override {
        // Components without a part id are left out, so this count matches parts for a grid with
        // one instance per part.
        if (partId)
            ++components;
        return platform::S_OK;
    }
    HRESULT stepProgress(long percent) override {
        lastStep = percent;
        return platform::S_OK;
    }
    int badParts = 0;
};

class LargeStream : public ::testing::Test {
protected:
    static constexpr int kParts = 100;
    test::ScratchFolder scratch;
    // Declared after scratch, so the folder exists before the variable points at it.
    test::ScopedEnv dataHome{"KORVALA_DATA_HOME", scratch.path().string()};
    tools::GridStats stats;
    // Declared after dataHome, so the variable is already set when this initializer calls
    // modelCachePath.
    std::filesystem::path path = modelCachePath("200");

    void SetUp() override {
        std::filesystem::create_directories(path.parent_path());
        tools::GridModel model;
        model.parts = kParts;
        model.instancesPerPart = 1;
        model.trianglesPerPart = 100000;
        model.level = 1;
        stats = tools::writeGridModel(path, model);
        // Checks that the record really passes 200 MB. A failed ASSERT in SetUp keeps the test
        // body from running.
        ASSERT_GT(stats.recordBytes, 200'000'000u);
    }
};

TEST_F(LargeStream, LoadsCompletelyAndTheTruncatedCopyReportsItself) {
    auto importer = std::make_shared<CountingImporter>();
    {
        // Each bridge lives in its own block, so it is destroyed before the importer's totals are
        // read.
        CHalvornStreamBridge bridge;
        bridge.setHost(importer);
        ASSERT_EQ(bridge.load("200"), platform::S_OK) << platform::errorInfo();
    }
    EXPECT_EQ(importer->parts, static_cast<std::uint64_t>(kParts));
    EXPECT_EQ(importer->components, static_cast<std::uint64_t>(kParts));
    EXPECT_EQ(importer->badParts, 0);
    EXPECT_EQ(importer->lastStep, 100);

    // A download cut at 60 %.
    tools::truncateFile(path, std::filesystem::file_size(path) * 6 / 10);
    auto cut = std::make_shared<CountingImporter>();
    {
        CHalvornStreamBridge bridge;
        bridge.setHost(cut);
        EXPECT_EQ(bridge.load("200"), platform::E_FAIL);
    }
    // Read after the bridge's block has ended, so the message left by the failing load has to
    // outlast the bridge.
    EXPECT_THAT(platform::errorInfo(), ::testing::HasSubstr("truncated"));
    // More than half of the parts, but not all of them: with the file cut at 60 %, only the parts
    // lying wholly before the cut can arrive.
    EXPECT_GT(cut->parts, static_cast<std::uint64_t>(kParts / 2));
    EXPECT_LT(cut->parts, static_cast<std::uint64_t>(kParts));
    EXPECT_EQ(cut->badParts, 0);
    // Even a partial load is committed, and committed exactly once.
    EXPECT_EQ(cut->commits, 1);
    // The failing load is expected to delete the truncated cache file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace korvala::model
