#pragma once
// CClientDocumentSync: holds the pending change record that the client
// document fills before it raises an event, and answers the engine's pulls
// about it. Every pointer in the record is borrowed from the caller of the
// client operation and is valid only during that operation's syncEvent.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/halvorn_document.h"
#include "model/client_control.h"

namespace korvala::model {

using platform::gfx::Texture;

struct FeatureTexture {
    float uScale = 1, vScale = 1, angle = 0;
    Texture* texture = nullptr;
};

struct PendingChange {
    std::optional<std::string> viewId;
    std::optional<std::string> planeId;
    // One field: the part id, or the id of a HUD element or text item.
    std::optional<std::string> partId;
    // One field: the component id, or the text of an annotation.
    std::optional<std::string> componentId;
    std::map<std::string, std::array<double, 6>> clipPlanes;
    const void* oneShotObject = nullptr;
    bool oneShotSet = false;
    const float* vertices = nullptr;
    const float* normals = nullptr;
    const float* textureCoordinates = nullptr;
    const std::int32_t* indices = nullptr;
    const std::int32_t* featureCounts = nullptr;
    long vertexFloatCount = 0, indexCount = 0, featureCount = 0;
    const double* transformation = nullptr;         // 16
    const double* material = nullptr;               // 15
    std::map<int, const double*> featureMaterials;  // feature index -> 14 values
    long featureMaterialCount = 0;
    float textureAngle = 0;  // degrees
    float textureScale = 0;
    const double* box = nullptr;  // 6: a bounding box or plane data
    long x = 0, y = 0;
    long hudWidth = 0, hudHeight = 0, hudAnchor = 0;
    Texture* hudTexture = nullptr;
    bool doubleSided = false;
    float extensionValue = 0;
    long extensionKind = 0;  // 0 = none
    std::array<Texture*, 3> extensionElements{};
    long pickMode = 0;
    std::array<const void*, 2> highlightTargets{};
    std::map<int, FeatureTexture> featureTextures;
};

class CClientDocumentSync final : public engine::IHalvornDocumentSync {
public:
    // The window message that requestRedraw posts (WM_USER + 19).
    static constexpr unsigned kRedrawMessage = 1043;

    PendingChange pending;

    void setControl(IClientControl* control) { control_ = control; }

    HRESULT getChangedItemId(long handle, long kind, std::string* id) override;
    HRESULT getPartTessellationCopy(long handle, const char* partId, const float** vertices,
                                    const float** normals, const float** textureCoordinates,
                                    long* vertexFloatCount, const std::int32_t** indices,
                                    long* indexCount, const std::int32_t** featureCounts,
                                    long* featureCount) override;
    HRESULT getItemMaterial(long handle, const char* a, const char* b, long kind, double* material,
                            long* zero, Texture** extension, float* uScale, float* vScale,
                            float* angle, long* doubleSided) override;
    HRESULT getItemMaterialExtension(long handle, const char* itemId, long kind,
                                     long* extensionKind, Texture** element, float* value) override;
    HRESULT getItemTransformation(long handle, const char* itemId, long kind,
                                  double* matrix16) override;
    HRESULT getItemAABB(long handle, const char* itemId, long kind, double* box6) override;
    HRESULT getTemporalGeometryCopy(long handle, const char* itemId, const float** points,
                                    long* pointCount, const std::int32_t** indices,
                                    long* indexCount, long* kind) override;
    HRESULT getSketchVerticesCopy(long handle, const char* itemId, const float** vertices,
                                  long* vertexCount, const std::int32_t** indices,
                                  long* indexCount) override;
    HRESULT getAnnotationText(long handle, const char* itemId, std::string* text) override;
    HRESULT getPickPoint(long handle, long* x, long* y) override;
    HRESULT getClipPlane(long handle, double* plane6) override;
    HRESULT getPendingObject(long handle, long which, const void** first,
                             const void** second) override;
    HRESULT requestRedraw(long handle) override;

private:
    IClientControl* control_ = nullptr;
};

}  // namespace korvala::model
