#pragma once
// The contract between the client document (model/) and the engine document:
// the client describes one change in its pending record and raises a numbered
// event with IHalvornDocument::syncEvent; inside that call the engine pulls the
// details back through IHalvornDocumentSync and copies what it keeps.
//
// Conventions for both interfaces: every operation answers an HRESULT. Text
// arguments are UTF-8, borrowed for the call; a `const char*` may be null where
// the operation says so (a null id is not the same as an empty one). Arrays
// passed by pointer are borrowed only until the call returns. Index arrays
// are 32-bit. Everything runs
// on the control's user-interface thread; events are strictly sequential.

#include <cstdint>
#include <string>

#include "engine/halvorn_sync_events.h"
#include "platform/com/hresult.h"
#include "platform/gfx/device.h"

namespace korvala::engine {

using platform::HRESULT;

using platform::gfx::Device;
using platform::gfx::Texture;

class IHalvornDocumentSync;

class IHalvornDocument {
public:
    virtual ~IHalvornDocument() = default;

    // Applies event code (SyncEvent) for the change pending in the sync object;
    // handle is passed back unchanged in every pull. Codes without an
    // operation (41, above 49, negative) answer S_OK.
    virtual HRESULT syncEvent(long handle, long code) = 0;
    // Keeps sync as the data source for every later event, and the device
    // it draws with.
    virtual HRESULT initialize(IHalvornDocumentSync* sync, Device* device) = 0;
    // values holds as many floats as kind needs (3 for colours, 6 for kind 7).
    virtual HRESULT setFloatPropertyValue(long kind, const float* values) = 0;
    virtual HRESULT getFloatPropertyValue(long kind, float* values) = 0;
    // S_OK when the scene has a part with that id, S_FALSE otherwise.
    virtual HRESULT partExists(const char* id) = 0;
    virtual HRESULT partExists2(const char* id) = 0;
    // Product title and engine version text.
    virtual HRESULT getVersion(std::string* version) = 0;
    // The marker point the last point highlight found, in world coordinates;
    // S_FALSE when it found none or the pick surfaces were drawn since.
    virtual HRESULT getPickedPoint(double* x, double* y, double* z) = 0;
    // Id of the component last hit by dynamic highlighting; S_FALSE when none.
    virtual HRESULT getHighlightedId(std::string* id) = 0;

    // The operations below answer E_NOTIMPL unless a document provides them,
    // so documents that only take events (test engines) need not.

    // Draws the current view in display mode 0 (shaded), 1 (with feature
    // edges) or 2 (hidden lines removed).
    virtual HRESULT drawModel(long displayMode) { return notProvided(displayMode); }
    virtual HRESULT getIntPropertyValue(long kind, long* value) { return notProvided(kind, value); }
    virtual HRESULT setIntPropertyValue(long kind, const long* value) {
        return notProvided(kind, value);
    }
    // S_OK when the scene has a component with that id, S_FALSE otherwise.
    virtual HRESULT componentExists(const char* id) { return notProvided(id); }
    // The first frame of a motion: pick up and cache the matrices.
    virtual HRESULT drawModelFresh(long displayMode) { return notProvided(displayMode); }
    // The rest of the motion draws what the fresh frame picked up.
    virtual HRESULT beginDynamicDraw(long displayMode) { return notProvided(displayMode); }
    virtual HRESULT getSelectedCount(long* count) { return notProvided(count); }
    // The ids of the selected components in id order, at most capacity of them.
    virtual HRESULT getSelectedIds(long capacity, std::string* ids) {
        return notProvided(capacity, ids);
    }
    // The component's world matrix (16 doubles, row by row).
    virtual HRESULT getComponentTransformation(const char* id, double* matrix16) {
        return notProvided(id, matrix16);
    }
    // The component's material in the current viewport, in the 15-value
    // layout the client hands in (ambient, diffuse, specular, shininess,
    // opacity, emissive, extra).
    virtual HRESULT getComponentMaterial(const char* id, double* material15) {
        return notProvided(id, material15);
    }
    // What the component is made of: the id of the part it places, its box
    // in world coordinates (min x, y, z, max x, y, z) and the triangles of
    // the part at full resolution.
    virtual HRESULT getComponentGeometry(const char* id, std::string* part, double* box6,
                                         long* triangles) {
        return notProvided(id, part, box6, triangles);
    }

private:
    template <class... Args>
    static HRESULT notProvided(Args&&...) {
        return platform::E_NOTIMPL;
    }
};

// Implemented by the client's sync object. The engine calls these only from
// inside syncEvent; pointers they hand out are borrowed until it returns.
class IHalvornDocumentSync {
public:
    virtual ~IHalvornDocumentSync() = default;

    // A copy of the pending id for kind (parts, components, HUD elements, text
    // annotations, clip planes, views). S_OK without touching id when the
    // pending part or component id is null; E_NOTIMPL for kinds without one.
    virtual HRESULT getChangedItemId(long handle, long kind, std::string* id) = 0;
    // The pending part arrays, not copies.
    virtual HRESULT getPartTessellationCopy(long handle, const char* partId, const float** vertices,
                                            const float** normals, const float** textureCoordinates,
                                            long* vertexFloatCount, const std::int32_t** indices,
                                            long* indexCount, const std::int32_t** featureCounts,
                                            long* featureCount) = 0;
    // kind 2: the pending material (15 doubles, a = component id); kind 0: the
    // material of feature a (decimal text) of component b (14 doubles); kind 4:
    // only extension (the HUD texture). Outputs may be null where not wanted.
    virtual HRESULT getItemMaterial(long handle, const char* a, const char* b, long kind,
                                    double* material, long* zero, Texture** extension,
                                    float* uScale, float* vScale, float* angle,
                                    long* doubleSided) = 0;
    // E_INVALIDARG when no material extension is pending.
    virtual HRESULT getItemMaterialExtension(long handle, const char* itemId, long kind,
                                             long* extensionKind, Texture** element,
                                             float* value) = 0;
    // kind 2: the pending transformation; 4: a HUD element's placement; 5: a
    // text annotation's position; other kinds E_NOTIMPL.
    virtual HRESULT getItemTransformation(long handle, const char* itemId, long kind,
                                          double* matrix16) = 0;
    // kinds 1, 2 and 8: the 6 doubles at the pending box pointer; S_FALSE else.
    virtual HRESULT getItemAABB(long handle, const char* itemId, long kind, double* box6) = 0;
    virtual HRESULT getTemporalGeometryCopy(long handle, const char* itemId, const float** points,
                                            long* pointCount, const std::int32_t** indices,
                                            long* indexCount, long* kind) = 0;
    virtual HRESULT getSketchVerticesCopy(long handle, const char* itemId, const float** vertices,
                                          long* vertexCount, const std::int32_t** indices,
                                          long* indexCount) = 0;
    virtual HRESULT getAnnotationText(long handle, const char* itemId, std::string* text) = 0;
    // Writes the pending x and y; answers the pending pick mode.
    virtual HRESULT getPickPoint(long handle, long* x, long* y) = 0;
    // The pending plane's normal, then a point on it.
    virtual HRESULT getClipPlane(long handle, double* plane6) = 0;
    // The one-shot object once (then it is cleared), else the highlight target pair.
    // For events 42, 43 and 44 the pair is two platform::gfx::Surface pointers of
    // the back buffer's size: the colour-identifier surface and the point pick
    // surface. They stay the control's and must live from event 44 until the
    // events 42 and 43 that read them.
    virtual HRESULT getPendingObject(long handle, long which, const void** first,
                                     const void** second) = 0;
    // Asks the control's window to redraw; E_FAIL when there is no control.
    virtual HRESULT requestRedraw(long handle) = 0;
};

}  // namespace korvala::engine
