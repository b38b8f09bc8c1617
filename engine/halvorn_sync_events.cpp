/*
 * Turns a synchronisation event code into the label used in engine messages by indexing a table
 * laid out in code order. The table has one slot for each code from 0 to kLastSyncEvent. The slot
 * for code 41 holds an empty label, so that code reads the same as an out-of-range code.
 */
#include "engine/halvorn_sync_events.h"

#include <array>

namespace korvala::engine {

namespace {
// The entry at index n must be the label of code n. Too many initialisers fail to compile against
// the declared size, while too few would leave trailing empty labels.
constexpr std::array<std::string_view, kLastSyncEvent + 1> kLabels = {
    "PartDocumentAdded",
    "PartGeometryChanged",
    "ComponentTransparencyChanged",
    "ComponentMaterialChanged",
    "ComponentMateriaExtensionChanged",
    "ComponentFeatureMaterialChanged",
    "ComponentTransformationChanged",
    "ComponentIdChanged",
    "ComponentSelected",
    "ComponentDeSelected",
    "ComponentShown",
    "ComponentHidden",
    "ComponentAdded",
    "ComponentRemoved",
    "ComponentTemporalGeometryAdded",
    "ComponentTemporalGeometriesCleared",
    "ComponentAdddedToTransformationGroup",
    "ComponentAdddedToMaterialGroup",
    "TransformationGroupCreated",
    "TransformationGroupDeleted",
    "GroupTransformationChanged",
    "MaterialGroupCreated",
    "MaterialGroupDeleted",
    "GroupMaterialChanged",
    "SketchAdded",
    "SketchRemoved",
    "SketchesCleared",
    "SketchTransformationChanged",
    "AllComponentsHidden",
    "AllComponentsShown",
    "SceneCleared",
    "CommitChanges",
    "ViewportPickSelection",
    "UserClipPlaneCreated",
    "UserClipPlaneRemoved",
    "UserClipPlaneChanged",
    "SectionViewEnabled",
    "SectionViewDisabled",
    "TextLabelAdded",
    "TextAnnotationAdded",
    "TextAnnotationRemoved",
    "",
    "DynamicHighlight",
    "DynamicPointHighlight",
    "PickBuffersRender",
    "ViewCreated",
    "ViewRemoved",
    "ViewActivated",
    "HudElementAdded",
    "HudElementRemoved",
};
}  // namespace

std::string_view syncEventLabel(long code) {
    // The unsigned cast turns -1 into a huge index, so the single bound check also rejects
    // negative codes.
    auto index = static_cast<unsigned long>(code);
    return index < kLabels.size() ? kLabels[index] : std::string_view{};
}

}  // namespace korvala::engine
