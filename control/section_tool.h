#pragma once
// The section tool's state: whether the section view is on, whether its
// planes (the faces of a box around the model) are shown and pickable,
// which plane is hovered and which selected, and how far the selected
// plane was dragged. The widget draws the planes and answers the hover
// pick; this record tells it what to draw.

#include <array>

#include "rendering/section_plane_widget.h"

namespace Nimbrel {

class SectionTool {
public:
    static constexpr const char* kPlaneId = "Plane1";

    bool on = false;
    bool annotationsShown = true;
    bool planeSelected = false;
    int selectedPlane = 0;  // 1..6, 0 after a reset
    int hoveredPlane = 0;   // 0 none, else 1..6
    bool dragging = false;
    std::array<float, 3> offsets{};

    // Each plane's inward normal, planes 1..6 at index 0..5.
    static const std::array<std::array<float, 3>, 6>& directions();

    // The widget with this record's state copied into it.
    Rendering::SectionPlaneWidget& widget();
    // The plane (normal, point) of the selected plane moved by the offsets.
    Rendering::SectionPlaneWidget::Plane selectedPlaneEquation();
    // Moves the selected plane along its normal for a drag of dx, dy window
    // pixels (y down), so that the face follows the pointer: screenPerUnit is
    // how far the face moves on screen, in pixels, for one model unit along
    // its normal. One move goes at most `size` (the model's size). Answers
    // whether the plane moved.
    bool drag(double dx, double dy, const std::array<double, 2>& screenPerUnit, float size);
    // Which menu entries the section menu greys: hide, show.
    bool hideGreyed() const { return !annotationsShown || !planeSelected; }
    bool showGreyed() const { return annotationsShown; }

private:
    Rendering::SectionPlaneWidget widget_;
};

}  // namespace Nimbrel
