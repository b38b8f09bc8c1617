// Files written by other CAD systems, kept beside the project rather than in
// it (KORVALA_CAD_TESTDATA in the environment names another folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/parser/parser_run.h"

namespace korvala::test {
namespace {

// One expectation row per shared file. unit and cadSystem are compared with what the importer
// received, and cadSystem is compared with "(none)" when the header gives no CAD system.
struct RealFile {
    const char* file;
    const char* unit;
    const char* cadSystem;  // from the file's header
    int parts;              // 0: not checked
    int components;         // 0: not checked
};

const RealFile kFiles[] = {
    // The AS1 assembly: a plate, two L-brackets, a rod, six bolts and eight
    // nuts, of five distinct shapes.
    {"as1-oc-214.stp", "mm", "Open CASCADE 6.1", 5, 18},
    {"as1_pe_203.stp", "in", "PRO/ENGINEER BY PARAMETRIC TECHNOLOGY CORPORATION, 2008340", 5, 18},
    {"splinecage.stp", "mm", "ST-DEVELOPER v15", 0, 0},
    {"surf114.igs", "in", "{unspecified}", 0, 0},
};

class RealFileTest : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealFileTest, Converts) {
    const char* moved = std::getenv("KORVALA_CAD_TESTDATA");
    // The environment variable overrides the folder compiled in as KORVALA_CAD_TESTDATA.
    const std::filesystem::path folder = moved ? moved : KORVALA_CAD_TESTDATA;
    auto input = folder / GetParam().file;
    // A missing file skips the case instead of failing it, so builds without the shared files
    // still pass.
    if (!std::filesystem::exists(input))
        GTEST_SKIP() << "the shared CAD test files are not beside the project: " << input;
    ScratchFolder scratch;
    ScopedEnv dataHome("KORVALA_DATA_HOME", scratch.path().string());
    auto loaded = convertAndLoad(input, scratch.path());
    EXPECT_TRUE(loaded.raw.complete()) << loaded.raw.message;
    EXPECT_EQ(loaded.progress.malformed, 0u);
    // announced stays -1 when no PROGRESS record arrives, and the cast turns that into the largest
    // uint64 value, which never equals sum. This check therefore also requires a PROGRESS record.
    EXPECT_EQ(static_cast<std::uint64_t>(loaded.progress.announced), loaded.progress.sum);
    const auto& imp = *loaded.importer;
    EXPECT_EQ(imp.unit, GetParam().unit);
    EXPECT_EQ(imp.cadSystemGiven.value_or("(none)"), GetParam().cadSystem);
    // Fatal, because the per-part checks below are meaningless without parts.
    ASSERT_FALSE(imp.parts.empty());
    if (GetParam().parts) {
        EXPECT_EQ(static_cast<int>(imp.parts.size()), GetParam().parts);
    }
    if (GetParam().components) {
        EXPECT_EQ(static_cast<int>(imp.placed().size()), GetParam().components);
    }
    // Component names serve as keys and must be unique; insert's second member is false for a
    // repeat.
    std::set<std::string> keys;
    for (const auto& c : imp.components)
        EXPECT_TRUE(keys.insert(c.name).second) << "duplicate key " << c.name;
    for (const auto& p : imp.parts) {
        ASSERT_EQ(p.normals.size(), p.vertices.size());
        // Vertices are flat x,y,z triples. For example, 12 floats give 4 vertices, so every index
        // must lie in 0..3.
        const auto count = static_cast<std::int32_t>(p.vertices.size() / 3);
        for (auto i : p.indices)
            ASSERT_TRUE(i >= 0 && i < count);
        // Each normal triple must have unit length within 1e-4.
        for (std::size_t i = 0; i < p.normals.size(); i += 3) {
            double l = std::sqrt(p.normals[i] * p.normals[i] + p.normals[i + 1] * p.normals[i + 1] +
                                 p.normals[i + 2] * p.normals[i + 2]);
            ASSERT_NEAR(l, 1.0, 1e-4);
        }
    }
    for (const auto* c : imp.placed()) {
        // A 4x4 matrix stored as 16 values whose last element is 1, followed by a material of
        // exactly 15 values.
        ASSERT_EQ(c->transformation.size(), 16u);
        EXPECT_EQ(c->transformation[15], 1);
        ASSERT_EQ(c->material.size(), 15u);
    }
}

// One of the four spline surfaces of surf114.igs made unreadable (no patch
// in the V direction): the other three are shown and standard error says
// that one of four was left out.
TEST(RealFilePartlyBroken, ConvertsTheRestAndCountsWhatFailed) {
    const char* moved = std::getenv("KORVALA_CAD_TESTDATA");
    const std::filesystem::path folder = moved ? moved : KORVALA_CAD_TESTDATA;
    const auto original = folder / "surf114.igs";
    if (!std::filesystem::exists(original))
        GTEST_SKIP() << "the shared CAD test files are not beside the project: " << original;
    ScratchFolder scratch;
    ScopedEnv dataHome("KORVALA_DATA_HOME", scratch.path().string());
    std::string text = readFile(original);
    // The search text is the start of the second surface's record; a fatal assertion stops the
    // test if the file differs.
    const std::string second = "114,6,1,6,3,0.,1.,2.,3.,4.,5.,6.,0.,1.,2.,3.,-1.66363,-0.037496,";
    const auto at = text.find(second);
    ASSERT_NE(at, std::string::npos) << "the second surface's first record";
    // Offset 10 is the fifth comma-separated field, the 3, which becomes 0. The rest of the file
    // stays byte for byte the same.
    text[at + 10] = '0';
    const auto input = scratch.path() / "broken.igs";
    // Binary mode keeps the original line endings.
    std::ofstream(input, std::ios::binary) << text;

    const auto out = model::modelCachePath("1");
    std::filesystem::create_directories(out.parent_path());
    const auto run = runParser({"-C", input.string(), out.string()}, scratch.path());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.err;
    // The converter still exits with 0, and this warning is its only output on standard error.
    EXPECT_EQ(run.err, "korvala-parser: warning: 1 of 4 entities of \"" + input.string() +
                           "\" could not be converted and are left out\n");
    auto importer = std::make_shared<RecordingImporter>();
    model::CHalvornStreamBridge bridge;
    bridge.setHost(importer);
    testing::internal::CaptureStdout();
    EXPECT_EQ(bridge.load("1"), platform::S_OK);
    // The captured reader output is discarded; only the count of placed components matters here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(importer->placed().size(), 3u);
}

// surf114.igs cut in half on a record boundary: the reader would take the
// first two of its four surfaces; the converter refuses the file instead.
TEST(RealFileCutShort, IsRefusedRatherThanConvertedInPart) {
    const char* moved = std::getenv("KORVALA_CAD_TESTDATA");
    const std::filesystem::path folder = moved ? moved : KORVALA_CAD_TESTDATA;
    const auto original = folder / "surf114.igs";
    if (!std::filesystem::exists(original))
        GTEST_SKIP() << "the shared CAD test files are not beside the project: " << original;
    ScratchFolder scratch;
    const std::string text = readFile(original);
    const auto input = scratch.path() / "half.igs";
    // The cut falls after the last newline at or before the midpoint, so the file ends on a whole
    // line; the +1 keeps that newline.
    std::ofstream(input, std::ios::binary) << text.substr(0, text.rfind('\n', text.size() / 2) + 1);
    // The output path is given directly, so no data home is needed for this test.
    const auto out = scratch.path() / "1";
    const auto run = runParser({"-C", input.string(), out.string()}, scratch.path());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "korvala-parser: cannot read \"" + input.string() +
                           "\": the file is cut short (no terminate section at its end)\n");
    // A refused file must leave no partial output behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Test names are built from file names with every non-alphanumeric character replaced by an
// underscore, because gtest names allow only letters, digits and underscores. For example,
// "as1-oc-214.stp" becomes "as1_oc_214_stp".
INSTANTIATE_TEST_SUITE_P(Shared, RealFileTest, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string name = info.param.file;
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

}  // namespace
}  // namespace korvala::test
