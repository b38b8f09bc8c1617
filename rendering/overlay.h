#pragma once
// Screen-space overlays the engine owns: HUD images anchored to the back
// buffer and text annotations drawn into a texture every frame. The passes
// that draw them are HudElementPass and TextAnnotationPass (passes.h).
//
// Overlay textures are stored bottom row first: the quads put v = 1 at
// their top edge.

#include <memory>
#include <vector>

#include "platform/gfx/device.h"

namespace Rendering {

namespace gfx = korvala::platform::gfx;

// Pre-transformed position, reciprocal w and texture coordinate: 24 bytes,
// the layout of the HUD declaration.
struct OverlayVertex {
    float x, y, z, rhw;
    float u, v;
};
static_assert(sizeof(OverlayVertex) == 24);

// Pixels of the back buffer; right and bottom exclusive.
struct OverlayRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const OverlayRect&, const OverlayRect&) = default;
};

// Where a HUD element lands in a back buffer of W x H pixels. `placement`
// is the element's matrix: width, height, x and y in elements 0-3.
//   0 top-left:     x .. x + w,         y .. y + h
//   1 top-right:    W + x .. W + x + w, y .. y + h (x counts from the right edge)
//   2 bottom-left:  0 .. w,             H - h .. H
//   3 bottom-right: W - w .. W,         H - h .. H
//   4 centre:       the w x h rectangle centred in the back buffer (its
//                   corner rounded down to whole pixels), moved by x and y,
//                   so that an element placed at 0, 0 sits in the middle
// False for any other anchor and for a placement that is not finite.
bool hudRectangle(long anchor, const double* placement, double W, double H, OverlayRect& rect);

// The six vertices of a quad over `rect`, v = 1 at the top edge.
void overlayQuad(const OverlayRect& rect, float z, OverlayVertex (&vertices)[6]);

inline constexpr gfx::UINT kTextAnnotationWidth = 512;
inline constexpr gfx::UINT kTextAnnotationHeight = 256;

// A text annotation's device resources in the order TextAnnotationPass takes
// them: the text surface (X8R8G8B8, text is drawn into it), the drawing
// texture (A8R8G8B8, the text surface upside down with luminance alpha), the
// 144-byte vertex buffer of the 512 x 256 quad whose top-left corner is
// (x, y) at z 1, and the HUD declaration that reads it. `out` is left empty
// when the device fails, with its answer returned.
korvala::platform::HRESULT createTextAnnotationResources(
    gfx::Device& device, double x, double y, std::vector<std::shared_ptr<gfx::Resource>>& out);

// Copies `height` rows of `width` pixels from `source` into `destination`
// upside down (destination row r is source row height - 1 - r), each pixel
// with its colour and alpha (blue + green + red) / 3: white text becomes
// opaque, the black background transparent.
void copyUpsideDownWithLuminanceAlpha(const gfx::LockedRect& source,
                                      const gfx::LockedRect& destination, gfx::UINT width,
                                      gfx::UINT height);

// Blending by the texture's alpha, without depth, unfiltered texels: the
// states every screen overlay draws under. The end puts depth back and
// unbinds stage 0, as the texture may go before the next frame binds another.
void overlayStates(gfx::Device& device);
void endOverlayStates(gfx::Device& device);

}  // namespace Rendering
