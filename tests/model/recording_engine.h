/*
 * Stands in for the engine document. The code under test calls syncEvent with a handle and an
 * event code, and pull then queries the sync object for the items that code needs, storing every
 * answer and copy in a PulledEvent appended to events. Parts seen in part events and component ids
 * seen in ComponentAdded are remembered, so a component naming an unknown part, or reusing an id,
 * fails with the engine's message. Tests steer it through answers, initializeAnswer, bounds,
 * pickedPoint and highlightedId, and can act mid-event through duringEvent. initialize must come
 * first, because every pull goes through the stored sync pointer.
 */
#pragma once
// An engine document that records: on every event it pulls from the sync
// object exactly what the engine pulls for that code, and keeps copies of
// what it got. It knows parts and components by id so that it can refuse a
// component without its part, as the engine does.

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/halvorn_document.h"
#include "platform/com/error_info.h"

namespace korvala::test {

using engine::IHalvornDocumentSync;
using platform::HRESULT;
using platform::gfx::Texture;

struct PulledEvent {
    // Stays -1 until syncEvent fills it in.
    long code = -1;
    std::vector<std::pair<long, std::string>>
        ids;                       // kind, id (as the engine initialised it when untouched)
    // pull itself returns S_OK even when a sync call fails, so this is where a test sees which
    // pull went wrong.
    std::vector<HRESULT> results;  // every pull's answer, in order
    std::vector<float> vertices, normals;
    std::vector<std::int32_t> indices, featureCounts;
    bool textureCoordinates = false;
    std::vector<double> box;
    std::vector<double> transformation;
    std::vector<double> material;
    std::vector<std::vector<double>> featureMaterials;  // 14 each, per feature of the part
    std::vector<float> featureUScale, featureAngle;
    std::vector<Texture*> featureExtension;
    float uScale = 0, vScale = 0, angle = 0;
    // This -1, and the other -1 values below, mark outputs that the sync object never wrote.
    long doubleSided = -1;
    Texture* extension = nullptr;
    long extensionKind = -1;
    Texture* extensionElement = nullptr;
    float extensionValue = 0;
    long x = -1, y = -1, pickMode = -1;
    std::vector<double> plane;
    // Filled in by getPendingObject for labels, highlights and pick-buffer renders.
    const void* pending[2] = {nullptr, nullptr};
    std::string annotation;
};

class RecordingEngine : public engine::IHalvornDocument {
public:
    IHalvornDocumentSync* sync = nullptr;
    platform::gfx::Device* device = nullptr;
    std::vector<PulledEvent> events;
    // Each entry holds the three floats copied by setFloatPropertyValue for that kind.
    std::map<long, std::vector<float>> floatProperties;
    // The six floats handed out for kind 7, laid out as a minimum corner followed by a maximum
    // corner.
    std::array<float, 6> bounds = {-1, -2, -3, 1, 2, 3};
    std::map<long, HRESULT> answers;  // code -> answer (S_OK when absent)
    HRESULT initializeAnswer = platform::S_OK;
    // The feature count of each part, never less than 1. ComponentAdded reads one feature material
    // for each feature.
    std::map<std::string, long> parts;  // id -> feature count
    std::set<std::string> components;
    std::string highlightedId;
    bool pickedPoint = false;
    // Runs after the event is stored but before its answer is returned, so a test can inspect
    // events or call back in while the event is still in progress.
    std::function<void(long code)> duringEvent;

    HRESULT syncEvent(long handle, long code) override {
        PulledEvent e;
        e.code = code;
        // The pull runs and the event is stored before any override from answers applies, so an
        // overridden answer still leaves a full record.
        HRESULT answer = pull(handle, code, e);
        events.push_back(std::move(e));
        if (duringEvent)
            duringEvent(code);
        if (auto it = answers.find(code); it != answers.end())
            return it->second;
        return answer;
    }
    HRESULT initialize(IHalvornDocumentSync* s, platform::gfx::Device* d) override {
        // On failure the error is reported, and sync and device stay unset.
        if (platform::FAILED(initializeAnswer))
            return platform::reportError(initializeAnswer, "no device for the engine");
        sync = s;
        device = d;
        return platform::S_OK;
    }
    HRESULT setFloatPropertyValue(long kind, const float* values) override {
        // Copies exactly three floats, so values must hold at least three.
        floatProperties[kind].assign(values, values + 3);
        return platform::S_OK;
    }
    HRESULT getFloatPropertyValue(long kind, float* values) override {
        // Only kind 7 is answered; any other kind gets E_INVALIDARG and leaves values untouched.
        if (kind != 7)
            return platform::E_INVALIDARG;
        std::copy(bounds.begin(), bounds.end(), values);
        return platform::S_OK;
    }
    HRESULT partExists(const char* id) override {
        // A null or unknown id gets S_FALSE rather than an error.
        return id && parts.count(id) ? platform::S_OK : platform::S_FALSE;
    }
    HRESULT partExists2(const char* id) override { return partExists(id); }
    HRESULT getVersion(std::string* version) override {
        *version = "Korvala Viewer Halvorn|VRX for DirectX 4.0 Test 109 (4.0.109.0)";
        return platform::S_OK;
    }
    HRESULT getPickedPoint(double* x, double* y, double* z) override {
        // When pickedPoint is false the outputs are left untouched. Otherwise the fixed point
        // (1.5, 2.5, 3.5) is returned.
        if (!pickedPoint)
            return platform::S_FALSE;
        *x = 1.5;
        *y = 2.5;
        *z = 3.5;
        return platform::S_OK;
    }
    HRESULT getHighlightedId(std::string* id) override {
        // An empty highlightedId means nothing is highlighted, so S_FALSE is returned and id is
        // not written.
        if (highlightedId.empty())
            return platform::S_FALSE;
        *id = highlightedId;
        return platform::S_OK;
    }

    // Needs at least one recorded event.
    const PulledEvent& last() const { return events.back(); }

private:
    std::string id(long handle, long kind, PulledEvent& e) {
        // Pre-set so that an id the sync object never wrote can be told apart from an empty one.
        std::string out = "<untouched>";
        e.results.push_back(sync->getChangedItemId(handle, kind, &out));
        e.ids.emplace_back(kind, out);
        return out;
    }
    void material(long handle, long kind, const char* a, const char* b, PulledEvent& e) {
        double m[15] = {};
        // Passed as an out pointer, but whatever is written through it is not kept.
        long zero = -1;
        e.results.push_back(sync->getItemMaterial(handle, a, b, kind, m, &zero, &e.extension,
                                                  &e.uScale, &e.vScale, &e.angle, &e.doubleSided));
        e.material.assign(m, m + 15);
    }
    void transformation(long handle, long kind, const std::string& item, PulledEvent& e) {
        double t[16] = {};
        e.results.push_back(sync->getItemTransformation(handle, item.c_str(), kind, t));
        e.transformation.assign(t, t + 16);
    }
    void pendingObject(long handle, PulledEvent& e) {
        e.results.push_back(sync->getPendingObject(handle, 0, &e.pending[0], &e.pending[1]));
    }

    // Returns S_OK in every case except the two ComponentAdded refusals. Failing sync calls are
    // only recorded.
    HRESULT pull(long handle, long code, PulledEvent& e) {
        using namespace engine;
        switch (code) {
            case PartDocumentAdded:
            case PartGeometryChanged: {
                std::string part = id(handle, PartItem, e);
                const float *v = nullptr, *n = nullptr, *uv = nullptr;
                const std::int32_t *i = nullptr, *fl = nullptr;
                long vfc = 0, ic = 0, fc = 0;
                e.results.push_back(sync->getPartTessellationCopy(handle, part.c_str(), &v, &n, &uv,
                                                                  &vfc, &i, &ic, &fl, &fc));
                if (v)
                    e.vertices.assign(v, v + vfc);
                if (n)
                    e.normals.assign(n, n + vfc);
                if (i)
                    e.indices.assign(i, i + ic);
                if (fl)
                    e.featureCounts.assign(fl, fl + fc);
                e.textureCoordinates = uv != nullptr;
                // The bounding box is asked for only when a newly added part lacks vertices,
                // normals or indices. A part with vertices but no normals still asks; a geometry
                // change never does.
                if (code == PartDocumentAdded && (!v || !n || !i)) {
                    double b[6] = {};
                    e.results.push_back(sync->getItemAABB(handle, part.c_str(), PartItem, b));
                    e.box.assign(b, b + 6);
                }
                // A part without feature counts is treated as one feature.
                parts[part] = fc > 0 ? fc : 1;
                return platform::S_OK;
            }
            case ComponentTransparencyChanged:
            case ComponentMaterialChanged: {
                std::string c = id(handle, ComponentItem, e);
                material(handle, ComponentItem, c.c_str(), nullptr, e);
                return platform::S_OK;
            }
            case ComponentMateriaExtensionChanged: {
                std::string c = id(handle, ComponentItem, e);
                e.results.push_back(sync->getItemMaterialExtension(
                    handle, c.c_str(), ComponentItem, &e.extensionKind, &e.extensionElement,
                    &e.extensionValue));
                return platform::S_OK;
            }
            case ComponentTransformationChanged: {
                std::string c = id(handle, ComponentItem, e);
                transformation(handle, ComponentItem, c, e);
                return platform::S_OK;
            }
            case ComponentAdded: {
                std::string part = id(handle, PartItem, e);
                std::string c = id(handle, ComponentItem, e);
                // The part is looked up before the id is checked for uniqueness, so a component of
                // an unknown part is refused without entering components.
                auto found = parts.find(part);
                if (found == parts.end())
                    return platform::reportError(
                        platform::E_FAIL, "Part not found from Halvorn. Unable to add component!");
                // For a repeated id the insert fails, and the first component keeps its place.
                if (!components.insert(c).second)
                    return platform::reportError(platform::E_FAIL, "Component ID was not unique!");
                transformation(handle, ComponentItem, c, e);
                material(handle, ComponentItem, c.c_str(), nullptr, e);
                // One getItemMaterial call for each feature, with the feature index as a decimal
                // string first and the component id second. A part with three features pulls "0",
                // "1" and "2".
                for (long f = 0; f < found->second; ++f) {
                    std::string index = std::to_string(f);
                    double m[14] = {};
                    float u = 0, v = 0, a = 0;
                    Texture* ext = nullptr;
                    // Feature pulls pass null for the flag and double-sided outputs and read only
                    // 14 doubles, against 15 for a component.
                    e.results.push_back(sync->getItemMaterial(handle, index.c_str(), c.c_str(),
                                                              FeatureItem, m, nullptr, &ext, &u, &v,
                                                              &a, nullptr));
                    e.featureMaterials.emplace_back(m, m + 14);
                    e.featureUScale.push_back(u);
                    e.featureAngle.push_back(a);
                    e.featureExtension.push_back(ext);
                }
                return platform::S_OK;
            }
            case ComponentIdChanged:
                // The component id is pulled twice, and both answers are kept in ids in order.
                id(handle, ComponentItem, e);
                id(handle, ComponentItem, e);
                return platform::S_OK;
            case ComponentSelected:
            case ComponentDeSelected:
            case ComponentShown:
            case ComponentHidden:
            case ComponentRemoved:
            case ComponentTemporalGeometriesCleared:
                id(handle, ComponentItem, e);
                return platform::S_OK;
            case ViewportPickSelection:
                // The return value of getPickPoint goes into pickMode, not into results.
                e.pickMode = sync->getPickPoint(handle, &e.x, &e.y);
                return platform::S_OK;
            case UserClipPlaneCreated:
            case UserClipPlaneRemoved:
                id(handle, UserClipPlaneItem, e);
                return platform::S_OK;
            case UserClipPlaneChanged: {
                std::string p = id(handle, UserClipPlaneItem, e);
                double plane[6] = {}, box[6] = {};
                e.results.push_back(sync->getClipPlane(handle, plane));
                e.results.push_back(sync->getItemAABB(handle, p.c_str(), UserClipPlaneItem, box));
                e.plane.assign(plane, plane + 6);
                e.box.assign(box, box + 6);
                return platform::S_OK;
            }
            case TextLabelAdded:
            case TextAnnotationAdded: {
                std::string t = id(handle, TextAnnotationItem, e);
                // A label reads the pending object and an annotation reads its text; both then
                // read the transformation.
                if (code == TextLabelAdded) {
                    pendingObject(handle, e);
                } else {
                    e.results.push_back(sync->getAnnotationText(handle, t.c_str(), &e.annotation));
                }
                transformation(handle, TextAnnotationItem, t, e);
                return platform::S_OK;
            }
            case TextAnnotationRemoved:
            case HudElementRemoved:
                id(handle, TextAnnotationItem, e);
                return platform::S_OK;
            case DynamicHighlight:
            case DynamicPointHighlight:
                e.pickMode = sync->getPickPoint(handle, &e.x, &e.y);
                pendingObject(handle, e);
                return platform::S_OK;
            case PickBuffersRender:
                pendingObject(handle, e);
                return platform::S_OK;
            case ViewCreated:
            case ViewRemoved:
            case ViewActivated:
                id(handle, ViewItem, e);
                return platform::S_OK;
            case HudElementAdded: {
                std::string h = id(handle, HudElementItem, e);
                transformation(handle, HudElementItem, h, e);
                // Only the extension texture is asked for; every other output pointer is null.
                e.results.push_back(sync->getItemMaterial(
                    handle, h.c_str(), nullptr, HudElementItem, nullptr, nullptr, &e.extension,
                    nullptr, nullptr, nullptr, nullptr));
                return platform::S_OK;
            }
            default:
                return platform::S_OK;  // events that read nothing, and codes without an operation
        }
    }
};

}  // namespace korvala::test
