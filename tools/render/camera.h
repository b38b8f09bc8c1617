#pragma once
// The camera of the command-line renderer: one of the viewer's standard
// views, placed so that the scene box fills the image. The viewer control
// takes this over once it draws through its own viewports.

#include <array>
#include <optional>
#include <string_view>

#include "platform/gfx/types.h"

namespace korvala::tools {

enum class StandardView { Home, Top, Bottom, Left, Right, Front, Back };

// "home", "top", "bottom", "left", "right", "front", "back".
std::optional<StandardView> parseStandardView(std::string_view name);

struct Camera {
    platform::gfx::Matrix view;
    platform::gfx::Matrix projection;  // glFrustum's numbers, row-vector storage
    platform::gfx::Vector3 forward;    // world direction the camera looks in
    std::array<double, 6> frustum;     // left, right, bottom, top, near, far
};

// The orientation of a standard view: the world is turned by b about z,
// then by a about x (z is up; top looks down z, front looks along +y).
platform::gfx::Matrix standardRotation(StandardView view);

// bounds: minimum x, y, z, then maximum x, y, z. The camera stands where the
// box's bounding sphere fits the narrower side of a width x height image;
// the field is then narrowed until the box spans nine tenths of the image
// across or down, centred.
Camera fitCamera(const std::array<float, 6>& bounds, StandardView view, unsigned width,
                 unsigned height);

// Where a world point lands in a width x height image (pixels, y down).
std::array<double, 2> projectToPixel(const Camera& camera, double x, double y, double z,
                                     unsigned width, unsigned height);

}  // namespace korvala::tools
