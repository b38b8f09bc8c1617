#include "control/section_tool.h"

#include <algorithm>
#include <cmath>

namespace Nimbrel {

const std::array<std::array<float, 3>, 6>& SectionTool::directions() {
    static const std::array<std::array<float, 3>, 6> table{{
        {0, 0, 1},
        {0, 0, -1},
        {0, 1, 0},
        {0, -1, 0},
        {1, 0, 0},
        {-1, 0, 0},
    }};
    return table;
}

Rendering::SectionPlaneWidget& SectionTool::widget() {
    widget_.enabled = on;
    widget_.shown = annotationsShown;
    widget_.faceChosen = planeSelected;
    widget_.chosenFace = selectedPlane;
    widget_.faceUnderMouse = hoveredPlane;
    widget_.translation = offsets;
    return widget_;
}

Rendering::SectionPlaneWidget::Plane SectionTool::selectedPlaneEquation() {
    return widget().planeOfFace(selectedPlane >= 1 && selectedPlane <= 6 ? selectedPlane : 1);
}

bool SectionTool::drag(double dx, double dy, const std::array<double, 2>& screenPerUnit,
                       float size) {
    if (!planeSelected || selectedPlane < 1 || selectedPlane > 6)
        return false;
    // The face follows the pointer: of the cursor's travel, the part along
    // the normal's direction on screen, turned back into model units.
    const double sx = screenPerUnit[0], sy = screenPerUnit[1];
    const double squared = sx * sx + sy * sy;
    if (!(squared > 1e-12) || !std::isfinite(squared))
        return false;  // the normal points at the eye: no direction to follow
    double along = (dx * sx + dy * sy) / squared;
    // A face seen almost edge-on would leap out of reach in one move.
    if (size > 0)
        along = std::clamp(along, -double(size), double(size));
    const auto& direction = directions()[std::size_t(selectedPlane - 1)];
    for (int i = 0; i < 3; ++i)
        offsets[std::size_t(i)] += float(along * direction[std::size_t(i)]);
    return along != 0;
}

}  // namespace Nimbrel
