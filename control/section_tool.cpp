#include "control/section_tool.h"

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

bool SectionTool::drag(double dx, double dy, float size, double zoom, int width) {
    if (!planeSelected || selectedPlane < 1 || selectedPlane > 6 || zoom == 0 || width <= 0)
        return false;
    const float g = float((dx + dy) * 0.5 * size / zoom / width);
    const auto& direction = directions()[std::size_t(selectedPlane - 1)];
    for (int i = 0; i < 3; ++i)
        offsets[std::size_t(i)] += g * direction[std::size_t(i)];
    return true;
}

}  // namespace Nimbrel
