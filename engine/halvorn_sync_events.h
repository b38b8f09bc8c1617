#pragma once
// The numbered synchronisation events that the client document raises on the
// engine document, and the item kinds that the engine asks about while it
// handles one. The numbers are part of the contract between the two.

#include <cstdint>
#include <string_view>

namespace korvala::engine {

enum SyncEvent : long {
    PartDocumentAdded = 0,
    PartGeometryChanged = 1,
    ComponentTransparencyChanged = 2,
    ComponentMaterialChanged = 3,
    ComponentMateriaExtensionChanged = 4,
    ComponentFeatureMaterialChanged = 5,
    ComponentTransformationChanged = 6,
    ComponentIdChanged = 7,
    ComponentSelected = 8,
    ComponentDeSelected = 9,
    ComponentShown = 10,
    ComponentHidden = 11,
    ComponentAdded = 12,
    ComponentRemoved = 13,
    ComponentTemporalGeometryAdded = 14,
    ComponentTemporalGeometriesCleared = 15,
    ComponentAdddedToTransformationGroup = 16,
    ComponentAdddedToMaterialGroup = 17,
    TransformationGroupCreated = 18,
    TransformationGroupDeleted = 19,
    GroupTransformationChanged = 20,
    MaterialGroupCreated = 21,
    MaterialGroupDeleted = 22,
    GroupMaterialChanged = 23,
    SketchAdded = 24,
    SketchRemoved = 25,
    SketchesCleared = 26,
    SketchTransformationChanged = 27,
    AllComponentsHidden = 28,
    AllComponentsShown = 29,
    SceneCleared = 30,
    CommitChanges = 31,
    ViewportPickSelection = 32,
    UserClipPlaneCreated = 33,
    UserClipPlaneRemoved = 34,
    UserClipPlaneChanged = 35,
    SectionViewEnabled = 36,
    SectionViewDisabled = 37,
    TextLabelAdded = 38,
    TextAnnotationAdded = 39,
    TextAnnotationRemoved = 40,
    // 41 has no operation, like every code above 49.
    DynamicHighlight = 42,
    DynamicPointHighlight = 43,
    PickBuffersRender = 44,
    ViewCreated = 45,
    ViewRemoved = 46,
    ViewActivated = 47,
    HudElementAdded = 48,
    HudElementRemoved = 49,
};

inline constexpr long kLastSyncEvent = HudElementRemoved;

// The label the engine uses for a code in its messages; empty for codes that
// have no operation. Codes are compared as unsigned numbers, so negative
// codes have none either.
std::string_view syncEventLabel(long code);

// Kinds of item, passed to the pull operations.
enum ItemKind : long {
    FeatureItem = 0,  // getItemMaterial only: a feature of the pending component
    PartItem = 1,
    ComponentItem = 2,
    SketchItem = 3,
    HudElementItem = 4,
    TextAnnotationItem = 5,
    MaterialGroupItem = 6,
    TransformationGroupItem = 7,
    UserClipPlaneItem = 8,
    ViewItem = 9,
};

}  // namespace korvala::engine
