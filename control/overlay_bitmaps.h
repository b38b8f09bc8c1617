#pragma once
// The control's own overlay pictures, drawn by code so that nothing has to
// be found on disk at run time. Images are top row first, 0xAARRGGBB.
//
// The panel and label backgrounds are colour on black: whoever loads them
// derives alpha from the colour (min(255, red + green + blue)), so black is
// see-through. The button images carry their own alpha.

#include "platform/raster/png_image.h"
#include "platform/raster/text.h"

namespace Nimbrel {

namespace raster = korvala::platform::raster;

// 256 x 256: a dark rounded panel under the statistics text, which the
// panel draws from (10, 150); everything above the panel stays clear.
raster::Image statisticsBackgroundBitmap();

// 64 x 64: a small dark tab under a viewport's name, which is drawn from
// (10, 10).
raster::Image nameLabelBackgroundBitmap();

inline constexpr int kEnableButtonWidth = 160;
inline constexpr int kEnableButtonHeight = 40;

// The enable/disable button: the enabled image (optimisations on) or the
// disabled one. font may be null; the button then shows its switch only.
raster::Image enableButtonBitmap(bool disabled, const raster::Font* font);

// alpha = min(255, red + green + blue) for every pixel, colour kept.
void alphaFromColour(raster::Image& image);

}  // namespace Nimbrel
