#pragma once
// Comparison of a rendered frame with its stored reference image.
//
// A pixel differs when one of its colour channels is off by more than
// `channel`; the image matches when at most `pixels` pixels differ. On a
// mismatch (or a missing reference) the actual image and a difference image
// are written next to the reference as NAME.actual.png and NAME.diff.png;
// scripts/bless-images promotes actual images to references.

#include <gtest/gtest.h>

#include <string>

#include "platform/raster/png_image.h"

namespace korvala::test::gl {

struct Tolerance {
    int channel;
    int pixels;
};

::testing::AssertionResult matchesReference(const std::string& name,
                                            const korvala::platform::raster::Image& actual,
                                            Tolerance tolerance);

}  // namespace korvala::test::gl
