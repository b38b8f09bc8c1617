// The feature tree over the view: what its root is called, read from the
// probe and the screenshot.

#include <gtest/gtest.h>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

using TreeJourney = JourneyTest;

// Opened from box.step, the model is "box" in the tree, not the number the
// local parser's model has ("1").
TEST_F(TreeJourney, TheRootIsNamedAfterTheFile) {
    auto j = start("box");
    ASSERT_TRUE(j);
    j->screenshot("root");
    EXPECT_EQ(j->probe().treeRoot.toStdString(), "box");
}

}  // namespace
}  // namespace korvala::test
