// A stream written by Python's protobuf and gzip modules, from classes
// generated from the same schema, reads back with what was written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "model/halvorn_stream_bridge.h"
#include "tests/model/recording_importer.h"
#include "tests/platform/scratch.h"

namespace korvala::model {
namespace {

using ::testing::ElementsAre;

TEST(PythonWrittenStream, ReadsBackWithTheSameContent) {
    test::ScratchFolder scratch;
    test::ScopedEnv dataHome("KORVALA_DATA_HOME", scratch.path().string());
    auto path = modelCachePath("77");
    std::filesystem::create_directories(path.parent_path());
    // The interpreter, the script and the location of the generated classes come from compile-time
    // macros. The script is given the cache path for id "77" to write to.
    std::string command = std::string(KORVALA_PYTHON) + " " + KORVALA_WRITE_STREAM_SCRIPT + " " +
                          KORVALA_PYTHON_GENERATED + " " + path.string();
    // A nonzero exit from the Python side stops the test, and the full command line is printed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto importer = std::make_shared<test::RecordingImporter>();
    CHalvornStreamBridge bridge;
    bridge.setHost(importer);
    ASSERT_EQ(bridge.load("77"), platform::S_OK);

    // Inches, with 25.4 as the ratio to millimetres.
    EXPECT_EQ(importer->unit, "in");
    EXPECT_DOUBLE_EQ(importer->ratio, 25.4);
    EXPECT_EQ(importer->cadSystemGiven, std::optional<std::string>("PyCAD"));
    auto nodes = importer->nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->name, "Root");
    EXPECT_FALSE(nodes[0]->parent);
    EXPECT_EQ(nodes[1]->parent, std::optional<std::string>("Root"));

    ASSERT_EQ(importer->parts.size(), 2u);
    const auto& plate = importer->parts[0];
    EXPECT_EQ(plate.id, "100");
    // Four vertices as x, y, z triples. The last z is 0.5, so the two triangles are not coplanar,
    // and each triangle is its own feature of three indices.
    EXPECT_THAT(plate.vertices, ElementsAre(0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5f));
    EXPECT_THAT(plate.indices, ElementsAre(0, 1, 2, 1, 3, 2));
    EXPECT_THAT(plate.featureCounts, ElementsAre(3, 3));
    // Twelve normal floats, one for each vertex float.
    EXPECT_EQ(plate.normals.size(), 12u);
    EXPECT_EQ(importer->parts[1].id, "200");
    EXPECT_THAT(importer->parts[1].vertices, ElementsAre(0.25f, 0.5f, 0.75f));

    auto placed = importer->placed();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0]->name, "Plate-1");
    EXPECT_EQ(placed[0]->partId, std::optional<std::string>("100"));
    EXPECT_EQ(placed[0]->parent, std::optional<std::string>("Arm"));
    EXPECT_EQ(placed[1]->parent, std::optional<std::string>("Root"));
    EXPECT_THAT(placed[0]->transformation,
                ElementsAre(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 2, 3, 1));
    // Element 12 carries the x translation, as the 5, 2, 3 at 12 to 14 of the first component
    // show.
    EXPECT_EQ(placed[1]->transformation[12], -5.0);
    EXPECT_THAT(placed[1]->material,
                ElementsAre(0.2, 0.2, 0.2, 0.6, 0.5, 0.4, 0.3, 0.3, 0.3, 0.7, 0.5, 0, 0, 0, 1));
    ASSERT_EQ(placed[0]->featureMaterialCount, 2);
    for (int f = 0; f < 2; ++f) {
        // Each feature material is 15 doubles: the feature index, then 14 values of 0.3 + 0.01k +
        // f. For example, feature 1 with k = 2 gives 1.32.
        EXPECT_EQ(placed[0]->featureMaterials[15 * f], f);
        for (int k = 1; k < 15; ++k)
            EXPECT_DOUBLE_EQ(placed[0]->featureMaterials[15 * f + k], 0.3 + 0.01 * k + f);
    }
    EXPECT_EQ(placed[2]->featureMaterialCount, 0);
    // The writer's PROGRESS record brings the bar to exactly 100.
    EXPECT_EQ(importer->steps.back(), 100);
}

}  // namespace
}  // namespace korvala::model
