#pragma once
// The view state a markup carries: how each field is named in a request, in
// the getAnnotations answer and in the database. Column names come only
// from this table, never from a request.

#include <string_view>

namespace korvala::service {

enum class FieldKind {
    Integer,  // decimal integer
    Real,     // number, stored in its shortest round-trip form
    Text,
    Matrix,  // sixteen numbers joined by ","
    Flag,    // "1"/"0" in (or "True"/"False"), "True"/"False" out
};

struct ViewField {
    std::string_view requestKey;
    std::string_view answerKey;
    std::string_view column;
    FieldKind kind;
    bool sectionOnly;  // sent only with the section view on
};

inline constexpr ViewField kViewFields[] = {
    {"DisplayType", "DisplayType", "display_type", FieldKind::Integer, false},
    {"ProjectionMode", "ProjectionMode", "projection_mode", FieldKind::Integer, false},
    {"Scale", "Scale", "scale", FieldKind::Real, false},
    {"ModelViewMatrix", "ModelViewMatrix", "model_view_matrix", FieldKind::Matrix, false},
    {"Component", "Component", "component", FieldKind::Text, false},
    {"HiddenComponents", "HiddenComponents", "hidden_components", FieldKind::Text, false},
    {"TransparentComponents", "TransparentComponents", "transparent_components", FieldKind::Text,
     false},
    {"LabelX", "LabelX", "label_x", FieldKind::Integer, false},
    {"LabelY", "LabelY", "label_y", FieldKind::Integer, false},
    {"WalkAngle", "WalkAngle", "walk_angle", FieldKind::Real, false},
    {"WalkMatrix", "WalkMatrix", "walk_matrix", FieldKind::Matrix, false},
    {"SnapshotURL", "SnapshotURL", "snapshot_url", FieldKind::Text, false},
    {"SectionPlaneID", "PlaneID", "plane_id", FieldKind::Integer, true},
    {"SectionPlaneOffset1", "PlaneOffset1", "plane_offset1", FieldKind::Real, true},
    {"SectionPlaneOffset2", "PlaneOffset2", "plane_offset2", FieldKind::Real, true},
    {"SectionPlaneOffset3", "PlaneOffset3", "plane_offset3", FieldKind::Real, true},
    {"MeasurementToolOn", "MeasurementToolOn", "measurement_tool_on", FieldKind::Flag, true},
    {"RotateCenterX", "RotateCenterX", "rotate_center_x", FieldKind::Real, false},
    {"RotateCenterY", "RotateCenterY", "rotate_center_y", FieldKind::Real, false},
    {"RotateCenterZ", "RotateCenterZ", "rotate_center_z", FieldKind::Real, false},
    {"ViewMatrixBackup", "ViewMatrixBackup", "view_matrix_backup", FieldKind::Matrix, false},
    {"FixedAxisVectorX", "FixedAxisVectorX", "fixed_axis_vector_x", FieldKind::Real, false},
    {"FixedAxisVectorY", "FixedAxisVectorY", "fixed_axis_vector_y", FieldKind::Real, false},
    {"FixedAxisVectorZ", "FixedAxisVectorZ", "fixed_axis_vector_z", FieldKind::Real, false},
    {"FixedAxisAngle1", "FixedAxisAngle1", "fixed_axis_angle1", FieldKind::Real, false},
    {"FixedAxisAngle2", "FixedAxisAngle2", "fixed_axis_angle2", FieldKind::Real, false},
};

inline constexpr std::size_t kViewFieldCount = sizeof(kViewFields) / sizeof(kViewFields[0]);

}  // namespace korvala::service
