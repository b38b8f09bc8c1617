// CHalvornDocument: construction, device set-up and the queries of the
// control. Events are in halvorn_document_events.cpp, properties in
// halvorn_document_properties.cpp, views and drawing in
// halvorn_document_views.cpp.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/console.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/crash/crash_reporter.h"

namespace korvala::engine {

using namespace platform;
using vrxkernel::ElementInstance;

// Faces come in the order +x, -x, +y, -y, +z, -z, with 4 vertices each of position then normal: 24
// vertices × 6 floats = 144. For axis 0 with sign +1, the positions are (0.5, ±0.5, ±0.5) and the
// normal is (1, 0, 0).
std::array<float, 144> unitBoxVertices() {
    std::array<float, 144> v{};
    std::size_t k = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // u and w follow axis cyclically, so u × w points along +axis.
        int u = (axis + 1) % 3, w = (axis + 2) % 3;
        for (float sign : {1.0f, -1.0f}) {
            const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                float p[3]{}, n[3]{};
                p[axis] = 0.5f * sign;
                p[u] = static_cast<float>(c[0]) - 0.5f;
                p[w] = static_cast<float>(c[1]) - 0.5f;
                n[axis] = sign;
                for (float x : p)
                    v[k++] = x;
                for (float x : n)
                    v[k++] = x;
            }
        }
    }
    return v;
}

// Face f uses vertices 4f..4f+3, so the indices stay between 0 and 23. Even faces are the +axis
// faces because sign +1 is generated first.
std::array<std::uint16_t, 36> unitBoxIndices() {
    std::array<std::uint16_t, 36> i{};
    std::size_t k = 0;
    for (std::uint16_t face = 0; face < 6; ++face) {
        auto b = static_cast<std::uint16_t>(face * 4);
        // Faces towards +axis and -axis alternate; both wind so that the
        // triangle's normal points out of the box.
        const std::uint16_t outward[6] = {0, 1, 2, 0, 2, 3};
        const std::uint16_t inward[6] = {0, 2, 1, 0, 3, 2};
        // The corners run counter-clockwise in the (u, w) plane, so 0,1,2 turns around +axis; the
        // reversed order turns around -axis.
        const std::uint16_t* order = face % 2 == 0 ? outward : inward;
        for (int j = 0; j < 6; ++j)
            i[k++] = static_cast<std::uint16_t>(b + order[j]);
    }
    return i;
}

CHalvornDocument::CHalvornDocument(Rendering::Renderer& renderer) : renderer_(renderer) {
    // All 10 slots start free, and all 5 colours start as opaque black.
    slotFree_.fill(1);
    for (auto& c : colours_)
        c = {0, 0, 0, 1};
}

CHalvornDocument::~CHalvornDocument() {
    // The renderer must not keep pointing at resources that go with us.
    if (scene_ && renderer_.resources() == scene_.get())
        renderer_.attachDevice(nullptr, nullptr);
    // The queues may hold our drawables.
    renderer_.clearQueues();
    // Our section planes would otherwise cut the next document's model.
    renderer_.sectionPlanes.clear();
    // The in-use flags of the slots are process-wide: give ours back.
    for (int s = 0; s < 10; ++s) {
        // A slot marked not free was claimed by this document; its process-wide in-use flag is
        // cleared.
        if (!slotFree_[static_cast<std::size_t>(s)])
            vrxkernel::setViewportSlotInUse(s, false);
    }
    views_.clear();
    selected_.clear();
    transformationCache_.clear();
    transformationGroups_.clear();
    texts_.clear();
    huds_.clear();
    // With scene_ already gone, releaseDeviceObjects drops only the document's own buffer
    // references.
    scene_.reset();
    releaseDeviceObjects();
}

CHalvornView* CHalvornDocument::view(const std::string& id) const {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.get();
}

void CHalvornDocument::publish() {
    // Does nothing until both a device and a scene exist.
    if (device_ && scene_)
        renderer_.attachDevice(device_, scene_.get());
}

void CHalvornDocument::releaseDeviceObjects() {
    boxVertices_.reset();
    boxIndices_.reset();
    boxDeclaration_.reset();
    quadDeclaration_.reset();
    colourQuadDeclaration_.reset();
    quadVertices_.reset();
    colourQuadVertices_.reset();
    // Clears the scene's raw copies of the pointers along with the shared owners just reset, so
    // the scene points at none of the released buffers.
    if (scene_) {
        scene_->boxDeclaration = nullptr;
        scene_->boxVertexBuffer = nullptr;
        scene_->boxIndexBuffer = nullptr;
        scene_->hudDeclaration = nullptr;
    }
}

HRESULT CHalvornDocument::initializeDevice(Device* device) {
    using namespace platform::gfx;
    Caps caps{};
    device->getDeviceCaps(caps);
    // Without hardware transform and lighting, the buffers are created for software vertex
    // processing.
    DWORD usage = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? 0 : D3DUSAGE_SOFTWAREPROCESSING;

    HRESULT hr = S_OK;
    auto fail = [&](HRESULT result) {
        // Any failed step releases every object created so far, so no partial set is left behind.
        releaseDeviceObjects();
        return result;
    };

    // The unit box the box pass scales to an instance's extents.
    const VertexElement boxElements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}};
    if (FAILED(hr = device->createVertexDeclaration(boxElements, boxDeclaration_)))
        return fail(hr);
    auto vertices = unitBoxVertices();
    auto indices = unitBoxIndices();
    // The sizes come from the generated arrays: 576 bytes of vertices at a 24-byte stride, and 72
    // bytes of 16-bit indices.
    if (FAILED(hr = device->createVertexBuffer(sizeof vertices, usage | D3DUSAGE_WRITEONLY, 0,
                                               D3DPOOL_MANAGED, boxVertices_))) {
        return fail(hr);
    }
    if (FAILED(hr = device->createIndexBuffer(sizeof indices, usage | D3DUSAGE_WRITEONLY,
                                              D3DFMT_INDEX16, D3DPOOL_MANAGED, boxIndices_))) {
        return fail(hr);
    }
    void* data = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    if (FAILED(hr = boxVertices_->lock(0, 0, &data, 0)))
        return fail(hr);
    std::memcpy(data, vertices.data(), sizeof vertices);
    boxVertices_->unlock();
    if (FAILED(hr = boxIndices_->lock(0, 0, &data, 0)))
        return fail(hr);
    std::memcpy(data, indices.data(), sizeof indices);
    boxIndices_->unlock();

    // Screen-space quads: textured (HUD, 6 x 24 bytes) and coloured (6 x 20 bytes).
    const VertexElement quadElements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
    const VertexElement colourElements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}};
    if (FAILED(hr = device->createVertexDeclaration(quadElements, quadDeclaration_)))
        return fail(hr);
    if (FAILED(hr = device->createVertexDeclaration(colourElements, colourQuadDeclaration_)))
        return fail(hr);
    // 144 bytes is 6 vertices of FLOAT4 plus FLOAT2 (24 bytes each); the 120 bytes below are 6
    // vertices of FLOAT4 plus one colour (20 bytes).
    if (FAILED(hr = device->createVertexBuffer(144, usage, 0, D3DPOOL_MANAGED, quadVertices_)))
        return fail(hr);
    if (FAILED(
            hr = device->createVertexBuffer(120, usage, 0, D3DPOOL_MANAGED, colourQuadVertices_))) {
        return fail(hr);
    }
    return S_OK;
}

HRESULT CHalvornDocument::initialize(IHalvornDocumentSync* sync, Device* device) {
    return entry("CHalvornDocument::initialize", "initialize", [&]() -> HRESULT {
        // Slots are released before the device is checked, so even a call that fails leaves every
        // slot free.
        for (int s = 0; s < 10; ++s) {
            if (!slotFree_[static_cast<std::size_t>(s)])
                vrxkernel::setViewportSlotInUse(s, false);
        }
        slotFree_.fill(1);
        if (!device)
            throw std::runtime_error("\nUnable to initialize Direct3D Device!");
        // Dismantles the previous state in the same order as the destructor.
        if (scene_ && renderer_.resources() == scene_.get())
            renderer_.attachDevice(nullptr, nullptr);
        renderer_.clearQueues();
        views_.clear();
        currentView_ = nullptr;
        selected_.clear();
        transformationCache_.clear();
        transformationGroups_.clear();
        instanceGroups_.clear();
        highlight = {};
        texts_.clear();
        huds_.clear();
        scene_.reset();
        releaseDeviceObjects();
        device_ = device;
        scene_ = std::make_unique<vrxkernel::Scene>(device);
        scene_->renderer = &renderer_;
        HRESULT hr = initializeDevice(device);
        // On failure, device_ and the new scene remain, but the scene has no box or HUD pointers
        // and the renderer is not attached.
        if (FAILED(hr))
            return hr;
        // The document keeps ownership through its shared pointers; the scene gets raw copies
        // only.
        scene_->boxDeclaration = boxDeclaration_.get();
        scene_->boxVertexBuffer = boxVertices_.get();
        scene_->boxIndexBuffer = boxIndices_.get();
        scene_->hudDeclaration = quadDeclaration_.get();
        publish();
        renderer_.deviceAttached();
        if (!sync) {
            // The device and scene stay attached; sync_ and the font keep their previous values.
            return reportError(S_FALSE,
                               "IHalvornDocumentSync interface was not given as parameter, "
                               "skipping initialization.");
        }
        sync_ = sync;
        font_ = Rendering::TextFont{"Courier", 10, 400, true};
        return S_OK;
    });
}

HRESULT CHalvornDocument::partExists(const char* id) {
    return entry("CHalvornDocument::partExists", "partExists", [&]() -> HRESULT {
        // A null id or a missing scene answers S_FALSE rather than an error.
        return scene_ && id && scene_->findElement(id) ? S_OK : S_FALSE;
    });
}

HRESULT CHalvornDocument::partExists2(const char* id) {
    return entry("CHalvornDocument::partExists", "partExists", [&]() -> HRESULT {
        return scene_ && id && scene_->findElement(id) ? S_OK : S_FALSE;
    });
}

HRESULT CHalvornDocument::componentExists(const char* id) {
    return entry("CHalvornDocument::componentExists", "componentExists", [&]() -> HRESULT {
        // Looks up instances, whereas partExists looks up elements.
        return scene_ && id && scene_->findInstance(id) ? S_OK : S_FALSE;
    });
}

HRESULT CHalvornDocument::getVersion(std::string* version) {
    if (!version)
        return E_POINTER;
    *version = std::string(kProductTitle) + std::string(kEngineVersion);
    return S_OK;
}

HRESULT CHalvornDocument::getSelectedCount(long* count) {
    if (!count)
        return E_POINTER;
    *count = static_cast<long>(selected_.size());
    return S_OK;
}

HRESULT CHalvornDocument::getSelectedIds(long capacity, std::string* ids) {
    // A capacity of 0 or less accepts a null ids pointer.
    if (!ids && capacity > 0)
        return E_POINTER;
    long k = 0;
    // Identifiers come in the map's ascending string order. The result is S_OK even when
    // truncated; getSelectedCount gives the full number.
    for (const auto& [id, instance] : selected_) {
        if (k >= capacity)
            break;
        ids[k++] = id;
    }
    return S_OK;
}

HRESULT CHalvornDocument::getComponentTransformation(const char* id, double* matrix16) {
    return entry(
        "CHalvornDocument::getComponentTransformation", "getComponentTransformation",
        [&]() -> HRESULT {
            if (!matrix16)
                return E_POINTER;
            ElementInstance* instance = nullptr;
            if (id) {
                // The transformation cache is checked before the scene; an id found in neither
                // makes the entry wrapper answer E_FAIL.
                auto cached = transformationCache_.find(id);
                if (cached != transformationCache_.end()) {
                    instance = cached->second;
                } else if (scene_) {
                    instance = scene_->findInstance(id);
                }
            }
            if (!instance) {
                throw std::runtime_error(
                    "getComponentTransformation() invalid component ID, component was not found!");
            }
            std::copy(instance->worldMatrix.begin(), instance->worldMatrix.end(), matrix16);
            return S_OK;
        });
}

HRESULT CHalvornDocument::getComponentMaterial(const char* id, double* material15) {
    return entry(
        "CHalvornDocument::getComponentMaterial", "getComponentMaterial", [&]() -> HRESULT {
            if (!material15)
                return E_POINTER;
            ElementInstance* instance = scene_ && id ? scene_->findInstance(id) : nullptr;
            if (!instance) {
                throw std::runtime_error(
                    "getComponentMaterial() invalid component ID, component was not found!");
            }
            const vrxkernel::MaterialRecord& r = instance->currentMaterial();
            const gfx::Material& m = r.material;
            // Layout: 0-2 ambient, 3-5 diffuse, 6-8 specular (each r, g, b), 9 shininess, 10
            // opacity, 11-13 emissive, 14 extra.
            const gfx::ColorValue* colours[3] = {&m.Ambient, &m.Diffuse, &m.Specular};
            for (int c = 0; c < 3; ++c) {
                material15[c * 3 + 0] = colours[c]->r;
                material15[c * 3 + 1] = colours[c]->g;
                material15[c * 3 + 2] = colours[c]->b;
            }
            // Maps the stored index back to 0..1; for example, 127 gives 1.0.
            material15[9] = r.shininess / 127.0;
            material15[10] = r.opacity();
            material15[11] = m.Emissive.r;
            material15[12] = m.Emissive.g;
            material15[13] = m.Emissive.b;
            material15[14] = r.extra;
            return S_OK;
        });
}

HRESULT CHalvornDocument::getComponentGeometry(const char* id, std::string* part, double* box6,
                                               long* triangles) {
    return entry(
        "CHalvornDocument::getComponentGeometry", "getComponentGeometry", [&]() -> HRESULT {
            if (!part || !box6 || !triangles)
                return E_POINTER;
            ElementInstance* instance = scene_ && id ? scene_->findInstance(id) : nullptr;
            if (!instance) {
                throw std::runtime_error(
                    "getComponentGeometry() invalid component ID, component was not "
                    "found!");
            }
            *part = instance->element->id;
            // Minimum corner in 0-2, maximum in 3-5.
            for (int i = 0; i < 3; ++i) {
                box6[i] = instance->worldBox.min[i];
                box6[3 + i] = instance->worldBox.max[i];
            }
            *triangles = instance->element->hasTessellation()
                             ? long(instance->element->tessellation().levelIndexCount[0] / 3)
                             : 0;
            return S_OK;
        });
}

HRESULT CHalvornDocument::getPickedPoint(double* x, double* y, double* z) {
    if (!x || !y || !z)
        return E_POINTER;
    // The point event 43 found, on the drawable it found it on.
    auto* instance = dynamic_cast<ElementInstance*>(highlight.pointHighlight);
    double p[3];
    // S_FALSE when no point is recorded, the point's drawable is not an instance, or it has no
    // marker point.
    if (highlight.lastPoint < 0 || !instance || !markerPoint(*instance, p))
        return S_FALSE;
    *x = p[0];
    *y = p[1];
    *z = p[2];
    return S_OK;
}

HRESULT CHalvornDocument::getHighlightedId(std::string* id) {
    if (!id)
        return E_POINTER;
    Rendering::Drawable* hit = highlight.lastHit;
    if (!hit)
        return S_FALSE;
    // A hit on a feature reports the identifier of the instance that owns it.
    if (auto* feature = dynamic_cast<vrxkernel::Feature*>(hit))
        hit = feature->instance;
    auto* instance = dynamic_cast<ElementInstance*>(hit);
    if (!instance)
        return S_FALSE;
    *id = instance->id;
    return S_OK;
}

std::string CHalvornDocument::materialGroupOf(const ElementInstance* instance) const {
    auto it = instanceGroups_.find(instance);
    return it == instanceGroups_.end() ? std::string() : it->second;
}

const vrxkernel::TextAnnotationElement* CHalvornDocument::textAnnotation(
    const std::string& id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? nullptr : it->second.get();
}

const vrxkernel::HudElement* CHalvornDocument::hudElement(const std::string& id) const {
    auto it = huds_.find(id);
    return it == huds_.end() ? nullptr : it->second.get();
}

bool CHalvornDocument::moveHudElement(const std::string& id, double x, double y) {
    auto it = huds_.find(id);
    if (it == huds_.end())
        return false;
    // The placement's first row: width, height, x, y.
    it->second->matrix[2] = x;
    // Nothing is re-queued; the queued element picks up the change where it is.
    it->second->matrix[3] = y;
    return true;
}

}  // namespace korvala::engine
