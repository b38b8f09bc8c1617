// The announced PROGRESS total counts the PROGRESS record itself, whose
// length depends on the total: the fixed point must hold also where the
// total crosses a varint width.
#include <gtest/gtest.h>

#include "model/stream_reader.h"
#include "tests/parser/parser_run.h"
#include "tools/parser/stream_output.h"

namespace korvala::test {
namespace {

parser::CadModel modelOfSize(std::size_t nameLength, int triangles) {
    parser::CadModel model;
    model.name = "m";
    model.nodes.push_back({1, "Root", -1});
    parser::CadPart part;
    part.id = 1;
    part.name = std::string(nameLength, 'p');
    for (int t = 0; t < triangles; ++t) {
        for (int k = 0; k < 3; ++k) {
            part.vertices.insert(part.vertices.end(), {float(t), float(k), 0});
            part.normals.insert(part.normals.end(), {0, 0, 1});
            part.indices.push_back(3 * t + k);
        }
    }
    part.featureCounts.push_back(static_cast<std::int32_t>(part.indices.size()));
    model.parts.push_back(part);
    parser::CadComponent c;
    c.id = 1;
    c.name = "C";
    c.part = 1;
    c.node = 1;
    c.transformation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    c.material = parser::materialFor(parser::kDefaultColour);
    model.components.push_back(c);
    return model;
}

TEST(StreamOutputTest, ProgressTotalIsExactAcrossVarintWidths) {
    ScratchFolder scratch;
    auto path = scratch.path() / "1";
    // 16384 = 2^14: from there on the total needs a third varint byte. Find
    // a mesh size just below it, then grow the stream a byte at a time.
    auto total = [&](std::size_t nameLength, int triangles) {
        auto stats = parser::writeGeometryStream(modelOfSize(nameLength, triangles), path);
        return stats.recordBytes;
    };
    int triangles = 1;
    while (total(0, triangles + 1) < 16384 - 60)
        ++triangles;
    int crossed = 0;
    for (std::size_t nameLength = 0; nameLength < 100; ++nameLength) {
        auto stats = parser::writeGeometryStream(modelOfSize(nameLength, triangles), path);
        ProgressCheck check;
        auto result = model::readModelStreamFile(path, check);
        ASSERT_TRUE(result.complete()) << result.message;
        ASSERT_TRUE(check.progressFirst);
        ASSERT_EQ(static_cast<std::uint64_t>(check.announced), check.sum)
            << "name length " << nameLength;
        ASSERT_EQ(stats.recordBytes, check.sum);
        if (check.sum >= 16384 && check.sum < 16384 + 4)
            ++crossed;
    }
    EXPECT_GT(crossed, 0) << "the sweep should reach the boundary";
}

}  // namespace
}  // namespace korvala::test
