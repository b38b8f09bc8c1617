/*
 * Answers the engine's pull calls during a sync event from the pending change record that the
 * client document fills beforehand. Every pull except getPickPoint runs inside clientEntryPoint,
 * so the call is traced and an exception becomes an HRESULT with error information. The item kind
 * chooses which part of the record is read: ids come from the optional strings, geometry, boxes
 * and materials from the borrowed arrays, and HUD and annotation placement from x, y and the HUD
 * fields. Only getPendingObject changes the record, by clearing the one-shot flag, and
 * requestRedraw needs a control set through setControl.
 */
#include "model/client_document_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "model/client_import_errors.h"

namespace korvala::model {

using namespace korvala::platform;
using engine::ItemKind;

namespace {

// Writes a 4x4 identity into the 16 doubles at m; the diagonal sits at 0, 5, 10 and 15, which is
// the same in row- and column-major order.
void identity(double* m) {
    std::fill(m, m + 16, 0.0);
    m[0] = m[5] = m[10] = m[15] = 1.0;
}

// A feature index as the engine sends it (decimal text); nullopt when it is not one.
std::optional<int> featureIndex(const char* text) {
    // Null and empty text both mean there is no index.
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // strtol stops at the first character that is not a digit, so end must reach the terminator:
    // "12" gives 12, while "12a", "-1" and values above the largest int give nullopt.
    if (*end != '\0' || v < 0 || v > 0x7FFFFFFF)
        return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

// Part, HUD element and text annotation items all read partId. An unknown kind answers E_NOTIMPL
// before the output pointer is checked.
HRESULT CClientDocumentSync::getChangedItemId(long, long kind, std::string* id) {
    return clientEntryPoint("getChangedItemId", [&]() -> HRESULT {
        const std::optional<std::string>* source = nullptr;
        switch (kind) {
            case ItemKind::PartItem:
            case ItemKind::HudElementItem:
            case ItemKind::TextAnnotationItem:
                source = &pending.partId;
                break;
            case ItemKind::ComponentItem:
                source = &pending.componentId;
                break;
            case ItemKind::UserClipPlaneItem:
                source = &pending.planeId;
                break;
            case ItemKind::ViewItem:
                source = &pending.viewId;
                break;
            default:
                return E_NOTIMPL;
        }
        if (!id)
            return E_POINTER;
        // When the chosen field is empty, *id keeps whatever the caller put there and the call
        // still answers S_OK.
        if (*source)
            *id = **source;
        return S_OK;
    });
}

// Hands out the pending tessellation pointers and counts as they are, without copying; the part id
// argument is not compared with anything.
HRESULT CClientDocumentSync::getPartTessellationCopy(
    long, const char*, const float** vertices, const float** normals,
    const float** textureCoordinates, long* vertexFloatCount, const std::int32_t** indices,
    long* indexCount, const std::int32_t** featureCounts, long* featureCount) {
    return clientEntryPoint("getPartTessellationCopy", [&]() -> HRESULT {
        // Every output is required: one null output answers E_POINTER before any output is
        // written.
        if (!vertices || !normals || !textureCoordinates || !vertexFloatCount || !indices ||
            !indexCount || !featureCounts || !featureCount)
            return E_POINTER;
        *vertices = pending.vertices;
        *normals = pending.normals;
        *textureCoordinates = pending.textureCoordinates;
        *vertexFloatCount = pending.vertexFloatCount;
        *indices = pending.indices;
        *indexCount = pending.indexCount;
        *featureCounts = pending.featureCounts;
        *featureCount = pending.featureCount;
        return S_OK;
    });
}

// A HUD element gets only its texture. A component gets 15 pending material values. A feature item
// gets 14 values from its own entry, found by the decimal index in a, or else from the shared
// pending material. Scales, angle and texture then come from the feature's texture entry when one
// was found, otherwise from the shared texture fields and the first extension element.
HRESULT CClientDocumentSync::getItemMaterial(long, const char* a, const char*, long kind,
                                             double* material, long* zero, Texture** extension,
                                             float* uScale, float* vScale, float* angle,
                                             long* doubleSided) {
    return clientEntryPoint("getItemMaterial", [&]() -> HRESULT {
        // HUD elements return here, so none of the other outputs are written for them.
        if (kind == ItemKind::HudElementItem) {
            if (extension)
                *extension = pending.hudTexture;
            return S_OK;
        }
        if (kind != ItemKind::ComponentItem && kind != ItemKind::FeatureItem)
            return E_NOTIMPL;
        const FeatureTexture* featureTexture = nullptr;
        if (kind == ItemKind::ComponentItem) {
            // For a component the material output is optional, but a given output with no pending
            // material answers E_POINTER.
            if (material) {
                if (!pending.material)
                    return E_POINTER;
                std::copy_n(pending.material, 15, material);
            }
        } else {
            if (!material)
                return E_POINTER;
            auto index = featureIndex(a);
            // Text that is not an index makes found equal end, so the shared material is used;
            // with a = "3" and an entry for 3, that entry's 14 values are copied.
            auto found =
                index ? pending.featureMaterials.find(*index) : pending.featureMaterials.end();
            if (found != pending.featureMaterials.end()) {
                std::copy_n(found->second, 14, material);
                // A feature's texture entry is looked up only when the feature has its own
                // material; otherwise the shared texture fields apply.
                if (auto t = pending.featureTextures.find(*index);
                    t != pending.featureTextures.end())
                    featureTexture = &t->second;
            } else {
                if (!pending.material)
                    return E_POINTER;
                std::copy_n(pending.material, 14, material);
            }
        }
        if (zero)
            *zero = 0;
        if (uScale)
            *uScale = featureTexture ? featureTexture->uScale : pending.textureScale;
        if (vScale)
            *vScale = featureTexture ? featureTexture->vScale : pending.textureScale;
        if (angle)
            *angle = featureTexture ? featureTexture->angle : pending.textureAngle;
        if (extension)
            *extension = featureTexture ? featureTexture->texture : pending.extensionElements[0];
        // The bool is answered as 1 or 0.
        if (doubleSided)
            *doubleSided = pending.doubleSided ? 1 : 0;
        return S_OK;
    });
}

// Answers the one pending extension whatever the item id or kind; extensionKind 0 means there is
// none, which answers E_INVALIDARG before any output is written.
HRESULT CClientDocumentSync::getItemMaterialExtension(long, const char*, long, long* extensionKind,
                                                      Texture** element, float* value) {
    return clientEntryPoint("getItemMaterialExtension", [&]() -> HRESULT {
        if (pending.extensionKind == 0)
            return E_INVALIDARG;
        if (extensionKind)
            *extensionKind = pending.extensionKind;
        if (element)
            *element = pending.extensionElements[0];
        if (value)
            *value = pending.extensionValue;
        return S_OK;
    });
}

// A null output answers E_POINTER before the kind is looked at, and kinds other than the three
// below answer E_NOTIMPL.
HRESULT CClientDocumentSync::getItemTransformation(long, const char*, long kind, double* m) {
    return clientEntryPoint("getItemTransformation", [&]() -> HRESULT {
        if (!m)
            return E_POINTER;
        switch (kind) {
            case ItemKind::ComponentItem:
                if (!pending.transformation)
                    return E_POINTER;
                std::copy_n(pending.transformation, 16, m);
                return S_OK;
            case ItemKind::HudElementItem:
                // A HUD element gets an identity whose first five slots are overwritten with
                // width, height, x, y and anchor, so the matrix carries layout numbers rather than
                // a pure transform.
                identity(m);
                m[0] = static_cast<double>(pending.hudWidth);
                m[1] = static_cast<double>(pending.hudHeight);
                m[2] = static_cast<double>(pending.x);
                m[3] = static_cast<double>(pending.y);
                m[4] = static_cast<double>(pending.hudAnchor);
                return S_OK;
            case ItemKind::TextAnnotationItem:
                identity(m);
                // The translation goes into slots 12 and 13: x = 40, y = 25 gives m[12] = 40,
                // m[13] = 25 on the identity.
                m[12] = static_cast<double>(pending.x);
                m[13] = static_cast<double>(pending.y);
                return S_OK;
            default:
                return E_NOTIMPL;
        }
    });
}

HRESULT CClientDocumentSync::getItemAABB(long, const char*, long kind, double* box6) {
    return clientEntryPoint("getItemAABB", [&]() -> HRESULT {
        // Kinds that have no box answer S_FALSE, which still counts as success, before the output
        // is even checked.
        if (kind != ItemKind::PartItem && kind != ItemKind::ComponentItem &&
            kind != ItemKind::UserClipPlaneItem)
            return S_FALSE;
        if (!box6 || !pending.box)
            return E_POINTER;
        std::copy_n(pending.box, 6, box6);
        return S_OK;
    });
}

// Reports that there is no temporal geometry: each given output is set to null or 0 and the call
// answers S_OK.
HRESULT CClientDocumentSync::getTemporalGeometryCopy(long, const char*, const float** points,
                                                     long* pointCount, const std::int32_t** indices,
                                                     long* indexCount, long* kind) {
    return clientEntryPoint("getTemporalGeometryCopy", [&]() -> HRESULT {
        if (points)
            *points = nullptr;
        if (pointCount)
            *pointCount = 0;
        if (indices)
            *indices = nullptr;
        if (indexCount)
            *indexCount = 0;
        if (kind)
            *kind = 0;
        return S_OK;
    });
}

HRESULT CClientDocumentSync::getSketchVerticesCopy(long, const char*, const float**, long*,
                                                   const std::int32_t**, long*) {
    // The body does nothing but answer E_NOTIMPL; the outputs are left untouched.
    return clientEntryPoint("getSketchVerticesCopy", []() -> HRESULT { return E_NOTIMPL; });
}

// The annotation's text is kept in componentId, the field it shares with component ids; an empty
// field yields an empty string.
HRESULT CClientDocumentSync::getAnnotationText(long, const char*, std::string* text) {
    return clientEntryPoint("getAnnotationText", [&]() -> HRESULT {
        if (!text)
            return E_POINTER;
        *text = pending.componentId.value_or(std::string());
        return S_OK;
    });
}

// Traces itself instead of using clientEntryPoint, and returns pending.pickMode as the result code
// after writing the point.
HRESULT CClientDocumentSync::getPickPoint(long, long* x, long* y) {
    TraceScope scope("getPickPoint");
    if (x)
        *x = pending.x;
    if (y)
        *y = pending.y;
    return pending.pickMode;
}

// The plane is looked up by the pending planeId; a missing planeId or no entry for it answers
// E_INVALIDARG. Each stored entry holds six doubles, so exactly six are written.
HRESULT CClientDocumentSync::getClipPlane(long, double* plane6) {
    return clientEntryPoint("getClipPlane", [&]() -> HRESULT {
        if (!plane6)
            return E_POINTER;
        if (!pending.planeId)
            return E_INVALIDARG;
        auto found = pending.clipPlanes.find(*pending.planeId);
        if (found == pending.clipPlanes.end())
            return E_INVALIDARG;
        std::copy(found->second.begin(), found->second.end(), plane6);
        return S_OK;
    });
}

// The which argument is not consulted. A pending one-shot object is handed out once, with a null
// second; clearing the flag makes the next call return the two highlight targets.
HRESULT CClientDocumentSync::getPendingObject(long, long, const void** first, const void** second) {
    return clientEntryPoint("getPendingObject", [&]() -> HRESULT {
        if (!first || !second)
            return E_POINTER;
        if (pending.oneShotSet) {
            *first = pending.oneShotObject;
            *second = nullptr;
            pending.oneShotSet = false;
            return S_OK;
        }
        *first = pending.highlightTargets[0];
        *second = pending.highlightTargets[1];
        return S_OK;
    });
}

// Without a control set through setControl the call fails with E_FAIL and nothing is posted.
HRESULT CClientDocumentSync::requestRedraw(long) {
    return clientEntryPoint("requestRedraw", [&]() -> HRESULT {
        if (!control_)
            return E_FAIL;
        control_->postMessage(kRedrawMessage);
        return S_OK;
    });
}

}  // namespace korvala::model
