#pragma once
// The feature tree's eleven 32 x 32 item images, drawn by code so that the
// control needs no image files: 0xAARRGGBB, transparent around the shapes.

#include <array>

#include "platform/raster/png_image.h"

namespace Nimbrel {

enum TreeImage : int {
    kImageAssembly = 0,
    kImageComponent = 1,
    kImageHiddenComponent = 2,
    kImageTransparentComponent = 3,
    kImageViewport = 4,
    kImageMarkups = 5,
    kImageCoViewers = 6,
    kImageCoViewer = 7,
    // A markup's image is kImageMarkupNew + its status (new, working, completed).
    kImageMarkupNew = 8,
    kImageMarkupWorking = 9,
    kImageMarkupCompleted = 10,
    kTreeImageCount = 11,
};

// Made once, on first use.
const std::array<korvala::platform::raster::Image, kTreeImageCount>& treeImages();

}  // namespace Nimbrel
