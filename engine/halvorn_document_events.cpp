// syncEvent: one numbered change of the client document, whose details are
// pulled back through the sync object and applied to the scene.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/console.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "rendering/overlay.h"

namespace korvala::engine {

using namespace platform;
using vrxkernel::ElementInstance;
using vrxkernel::Feature;
using vrxkernel::MaterialRecord;

namespace {

// Thrown by findInstance whenever a pulled component id names no instance in the scene, so every
// event that looks a component up reports the same text.
constexpr const char* kComponentNotFound =
    "IHalvornDocumentSync::getChangedComponentId returned invalid ID, component was not found!";
// Thrown by the transformation group events when the pulled group id has no entry in
// transformationGroups_.
constexpr const char* kGroupNotFound =
    "IHalvornDocumentSync::getChangedTransformationGroupId returned invalid ID, Transformation "
    "Group was not found!";
// Thrown by commit when the current view's draw state is 0 or 1, so a commit cannot change the
// scene while a motion is being drawn.
constexpr const char* kDynamicSequence =
    "\nCommit is not allowed during dynamic sequence. IHalvornDocument::stopDynamics must be "
    "called prior to next "
    "Commit.\n";

// A failed pull ends the event with the pull's own HRESULT.
void pulled(HRESULT hr) {
    // throwIfFailed turns a failed HRESULT into an exception, so the rest of the event after that
    // pull never runs.
    throwIfFailed(hr);
}

// Shares a texture the client keeps alive for as long as its model.
std::shared_ptr<gfx::Texture> borrowed(gfx::Texture* texture) {
    // A null texture gives an empty pointer, so records and HUD elements can test for "no texture"
    // as usual.
    if (!texture)
        return nullptr;
    // The deleter does nothing, so dropping the last copy never deletes the texture; its lifetime
    // stays with the client.
    return std::shared_ptr<gfx::Texture>(texture, [](gfx::Texture*) {});
}

// True when any viewport slot in use has a material with opacity below 1 on this instance; slots
// not in use are ignored, whatever they hold.
bool anyUsedSlotTransparent(const ElementInstance& instance) {
    for (int s = 0; s < vrxkernel::kViewportSlots; ++s) {
        if (vrxkernel::viewportSlotInUse(s) &&
            instance.materials[static_cast<std::size_t>(s)].opacity() < 1.0f) {
            return true;
        }
    }
    return false;
}

// The console variable holds an int.
void publishVertexCount(long long vertices) {
    // Totals above the int range are clamped, e.g. 3,000,000,000 vertices publish as 2147483647.
    vrxkernel::vcountVariable().setValue(
        static_cast<int>(std::min<long long>(vertices, std::numeric_limits<int>::max())));
}

// The counts of a part tessellation, refused when negative: they become
// unsigned sizes of buffers.
std::uint32_t count(long n) {
    // Zero passes; the check keeps a negative long from wrapping into a huge unsigned size, e.g.
    // -1 into 4294967295.
    if (n < 0)
        throw std::invalid_argument("Negative count in part tessellation");
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// Maps a 0..1 shininess to a step from 1 to 127: 0.5 gives trunc(63.5) = 63, 0.004 gives
// trunc(0.508) = 0 and is raised to 1, and 2.0 gives 254, clamped to 127. A product of -1 or less,
// or NaN, also gives 127, but a small negative such as -0.001 truncates to -0, which compares
// equal to 0 and gives 1.
std::uint32_t shininessIndex(double shininess) {
    double product = std::trunc(shininess * 127.0);
    if (!(product >= 0.0))
        return 127;  // negative or undefined
    if (product > 127.0)
        return 127;
    return product < 1.0 ? 1u : static_cast<std::uint32_t>(product);
}

// (1, 1, 0) gives the identity. For u = 2, v = 1 and 90 degrees, c is about 0 and s is 1, so the
// first two rows become (0, 2, 0, 0) and (-1, 0, 0, 0).
std::array<float, 16> textureMatrix(float u, float v, float angleDegrees) {
    const double a = angleDegrees * 3.14159265358979323846 / 180.0;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    // diag(u, v, 1, 1) followed by the rotation about z, row-vector order.
    return {u * c, u * s, 0, 0, -v * s, v * c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Reads the client's material layout: ambient 0-2, diffuse 3-5, specular 6-8, shininess 9, opacity
// 10, emissive 11-13, extra 14. Indexes at or beyond n read as 0, so n = 14 (the feature layout)
// leaves extra at 0.
MaterialRecord renderMaterial(const double* m, std::size_t n,
                              const std::array<float, 16>& texture) {
    MaterialRecord r;
    auto at = [&](std::size_t i) { return i < n ? static_cast<float>(m[i]) : 0.0f; };
    // The single opacity value becomes the alpha of all four colours.
    const float alpha = at(10);
    auto colour = [&](std::size_t i) {
        return gfx::ColorValue{at(i), at(i + 1), at(i + 2), alpha};
    };
    r.material.Ambient = colour(0);
    r.material.Diffuse = colour(3);
    r.material.Specular = colour(6);
    r.material.Emissive = colour(11);
    // The specular power is always 30; the client's shininess only sets the shininess step below.
    r.material.Power = 30.0f;
    // With n of 9 or less the shininess is taken as 0, which shininessIndex turns into step 1.
    r.shininess = shininessIndex(n > 9 ? m[9] : 0.0);
    r.extra = at(14);
    r.textureMatrix = texture;
    return r;
}

// Needs initialize to have kept a sync object first; without one, every event answers E_POINTER.
HRESULT CHalvornDocument::syncEvent(long handle, long code) {
    if (!sync_)
        return E_POINTER;
    // The unsigned cast makes every negative code larger than kLastSyncEvent, so negative codes,
    // codes past the last event and 41 all answer S_OK without pulling anything.
    if (static_cast<unsigned long>(code) > static_cast<unsigned long>(kLastSyncEvent) || code == 41)
        return S_OK;
    return entry("CHalvornDocument::syncEvent", syncEventLabel(code), [&]() -> HRESULT {
        HRESULT result = S_OK;
        // pickingEvent takes the picking codes and sets result itself. Every other code goes to
        // applyEvent, and the event answers S_OK when applyEvent returns.
        if (!pickingEvent(handle, code, result))
            applyEvent(handle, code);
        return result;
    });
}

// When the pending id is null, the sync object answers S_OK without writing, so the result is an
// empty string and any lookup with it fails.
std::string CHalvornDocument::pullId(long handle, long kind) {
    std::string id;
    pulled(sync_->getChangedItemId(handle, kind, &id));
    return id;
}

// Never returns null: a missing id throws kComponentNotFound, so callers can keep the reference.
ElementInstance& CHalvornDocument::findInstance(const std::string& id) {
    ElementInstance* instance = scene_->findInstance(id);
    if (!instance)
        throw std::runtime_error(kComponentNotFound);
    return *instance;
}

// Codes without a case fall to the default and change nothing.
void CHalvornDocument::applyEvent(long handle, long code) {
    vrxkernel::Scene& scene = *scene_;
    switch (code) {
        case PartDocumentAdded:
            addPart(handle);
            break;
        case PartGeometryChanged:
            changePartGeometry(handle);
            break;
        case ComponentTransparencyChanged:
            changeTransparency(handle);
            break;
        case ComponentMaterialChanged:
            changeMaterial(handle);
            break;
        case ComponentMateriaExtensionChanged:
            changeMaterialExtension(handle);
            break;
        case ComponentFeatureMaterialChanged: {
            // Feature materials here are taken without texture: identity texture matrix, and the
            // texture and double-sided flag stay as the record defaults.
            ElementInstance& instance = findInstance(pullId(handle, ComponentItem));
            changeFeatureMaterials(handle, instance, false);
            break;
        }
        case ComponentTransformationChanged:
            changeTransformation(handle);
            break;
        case ComponentIdChanged: {
            // The first pull of the component kind is taken as the current id and the second as
            // the new one.
            std::string from = pullId(handle, ComponentItem);
            std::string to = pullId(handle, ComponentItem);
            ElementInstance* instance = scene.findInstance(from);
            // An unknown old id, or a rename the scene refuses, leaves the event without any
            // change and without an error.
            if (instance && scene.renameInstance(from, to)) {
                // The maps keyed by id follow the new name.
                for (auto* map : {&selected_, &transformationCache_}) {
                    auto it = map->find(from);
                    if (it != map->end()) {
                        map->erase(it);
                        (*map)[to] = instance;
                    }
                }
            }
            break;
        }
        case ComponentSelected: {
            // Unlike most lookups, this one uses its own message for a missing component.
            ElementInstance* instance = scene.findInstance(pullId(handle, ComponentItem));
            if (!instance)
                throw std::runtime_error(
                    "Invalid selection, component was not found from Halvorn!");
            // The instance is also recorded under its scene id, so a later deselect event can find
            // it.
            scene.select(*instance, false);
            selected_[instance->id] = instance;
            // Refreshes the whole-part feature so it matches the style the selection gave the
            // features.
            updateWholePart(*instance);
            break;
        }
        case ComponentDeSelected: {
            std::string id = pullId(handle, ComponentItem);
            auto it = selected_.find(id);
            // Deselection goes by selected_, not by the scene: a component that was never selected
            // through an event throws, even if it exists.
            if (it == selected_.end())
                throw std::runtime_error("Invalid DeSelection, the component was not selected!");
            ElementInstance* instance = it->second;
            scene.deselect(*instance);
            selected_.erase(it);
            updateWholePart(*instance);
            break;
        }
        case ComponentShown:
        case ComponentHidden:
            // One case serves both codes; the code decides whether the instance is shown or
            // hidden.
            scene.show(findInstance(pullId(handle, ComponentItem)), code == ComponentShown);
            break;
        case ComponentAdded:
            addComponent(handle);
            break;
        case ComponentRemoved: {
            // destroyInstance first removes every engine reference to the instance, then removes
            // it from the scene.
            destroyInstance(&findInstance(pullId(handle, ComponentItem)));
            break;
        }
        case ComponentTemporalGeometryAdded: {
            std::string id = pullId(handle, ComponentItem);
            const float* points = nullptr;
            const std::int32_t* indices = nullptr;
            long pointCount = 0, indexCount = 0, kind = 0;
            // The geometry is pulled before the instance lookup, so a failed pull ends the event
            // before the id is checked.
            pulled(sync_->getTemporalGeometryCopy(handle, id.c_str(), &points, &pointCount,
                                                  &indices, &indexCount, &kind));
            ElementInstance& instance = findInstance(id);
            if (points && pointCount > 0) {
                // pointCount counts floats: 10 floats keep 9, i.e. three whole points, and a
                // trailing partial point is dropped.
                std::vector<float> p(points, points + (pointCount / 3) * 3);
                std::vector<std::uint32_t> i;
                // Indices are optional; each int32 is converted to uint32 as it is copied.
                if (indices && indexCount > 0)
                    i.assign(indices, indices + indexCount);
                // Temporal geometry builds up in a list until the clear event empties it; empty
                // point data adds nothing.
                instance.temporalGeometry.emplace_back(std::move(p), std::move(i));
            }
            break;
        }
        case ComponentTemporalGeometriesCleared:
            findInstance(pullId(handle, ComponentItem)).temporalGeometry.clear();
            break;
        case ComponentAdddedToTransformationGroup: {
            ElementInstance& instance = findInstance(pullId(handle, ComponentItem));
            // The instance is looked up before the group, so a missing component throws first.
            auto group = transformationGroups_.find(pullId(handle, TransformationGroupItem));
            if (group == transformationGroups_.end())
                throw std::runtime_error(kGroupNotFound);
            // Nothing stops the same instance from being pushed twice; a group transformation then
            // reaches it twice.
            group->second.push_back(&instance);
            break;
        }
        case ComponentAdddedToMaterialGroup: {
            ElementInstance& instance = findInstance(pullId(handle, ComponentItem));
            std::string group = pullId(handle, MaterialGroupItem);
            // An unknown material group is ignored without an error. An instance belongs to at
            // most one material group, and a later add replaces the earlier one.
            if (materialGroups_.count(group))
                instanceGroups_[&instance] = group;
            break;
        }
        case TransformationGroupCreated:
            // operator[] creates an empty member list; creating an existing group keeps its
            // members.
            transformationGroups_[pullId(handle, TransformationGroupItem)];
            break;
        case TransformationGroupDeleted: {
            auto group = transformationGroups_.find(pullId(handle, TransformationGroupItem));
            if (group == transformationGroups_.end())
                throw std::runtime_error(kGroupNotFound);
            transformationGroups_.erase(group);
            break;
        }
        case GroupTransformationChanged: {
            std::string id = pullId(handle, TransformationGroupItem);
            double matrix[16];
            // The matrix is pulled before the group is checked, so a failed pull wins over a
            // missing group.
            pulled(
                sync_->getItemTransformation(handle, id.c_str(), TransformationGroupItem, matrix));
            auto group = transformationGroups_.find(id);
            if (group == transformationGroups_.end())
                throw std::runtime_error(kGroupNotFound);
            // Every member gets the same world matrix, which replaces its own; an empty group
            // changes nothing.
            for (ElementInstance* instance : group->second)
                scene.setWorldMatrix(*instance, matrix);
            break;
        }
        case MaterialGroupCreated:
            // Unlike transformation groups, creating an existing material group resets its
            // material to the default record.
            materialGroups_[pullId(handle, MaterialGroupItem)] = MaterialRecord();
            break;
        case MaterialGroupDeleted: {
            std::string id = pullId(handle, MaterialGroupItem);
            materialGroups_.erase(id);
            // Deleting a group also drops every instance's membership in it; an unknown id changes
            // nothing.
            std::erase_if(instanceGroups_, [&](const auto& entry) { return entry.second == id; });
            break;
        }
        case GroupMaterialChanged: {
            std::string id = pullId(handle, MaterialGroupItem);
            double m[15]{};
            // Only the 15 material values are wanted, so every other output is null.
            pulled(sync_->getItemMaterial(handle, id.c_str(), nullptr, MaterialGroupItem, m,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            auto group = materialGroups_.find(id);
            // The material is pulled even for an unknown group and is then dropped.
            if (group != materialGroups_.end())
                group->second = renderMaterial(m, 15, textureMatrix(1, 1, 0));
            break;
        }
        case SketchAdded: {
            std::string id = pullId(handle, SketchItem);
            const float* vertices = nullptr;
            const std::int32_t* indices = nullptr;
            long vertexCount = 0, indexCount = 0;
            pulled(sync_->getSketchVerticesCopy(handle, id.c_str(), &vertices, &vertexCount,
                                                &indices, &indexCount));
            Sketch sketch;
            pulled(
                sync_->getItemTransformation(handle, id.c_str(), SketchItem, sketch.matrix.data()));
            // Here the count is in vertices of three floats each: 4 vertices copy 12 floats,
            // unlike the float count used for temporal geometry.
            if (vertices && vertexCount > 0)
                sketch.vertices.assign(vertices, vertices + vertexCount * 3);
            if (indices && indexCount > 0)
                sketch.indices.assign(indices, indices + indexCount);
            // A sketch added under an existing id replaces the old one.
            sketches_[id] = std::move(sketch);
            break;
        }
        case SketchRemoved:
            sketches_.erase(pullId(handle, SketchItem));
            break;
        case SketchesCleared:
            sketches_.clear();
            break;
        case SketchTransformationChanged: {
            std::string id = pullId(handle, SketchItem);
            std::array<double, 16> matrix{};
            pulled(sync_->getItemTransformation(handle, id.c_str(), SketchItem, matrix.data()));
            auto it = sketches_.find(id);
            // A matrix for an unknown sketch is pulled and then dropped.
            if (it != sketches_.end())
                it->second.matrix = matrix;
            break;
        }
        case AllComponentsHidden:
        case AllComponentsShown:
            scene.showAll(code == AllComponentsShown);
            break;
        case SceneCleared:
            clearScene();
            break;
        case CommitChanges:
            commit();
            break;
        case UserClipPlaneCreated:
            // Creating a clip plane deselects every component first.
            createClipPlane(handle);
            break;
        case UserClipPlaneRemoved:
            // Removes the plane by id only; the section bits are recomputed only by the next
            // change or enable event.
            renderer_.sectionPlanes.remove(pullId(handle, UserClipPlaneItem));
            break;
        case UserClipPlaneChanged:
            changeClipPlane(handle);
            break;
        case SectionViewEnabled:
        case SectionViewDisabled:
            // The event code picks the flag: enabled turns section drawing on, disabled turns it
            // off.
            setSection(code == SectionViewEnabled);
            break;
        case TextLabelAdded:
            addTextElement(handle, true);
            break;
        case TextAnnotationAdded:
            addTextElement(handle, false);
            break;
        case TextAnnotationRemoved:
            removeTextElement(handle);
            break;
        case ViewCreated:
            createView(handle);
            break;
        case ViewRemoved:
            removeView(handle);
            break;
        case ViewActivated:
            activateView(handle);
            break;
        case HudElementAdded:
            addHudElement(handle);
            break;
        case HudElementRemoved:
            removeHudElement(handle);
            break;
        default:
            break;
    }
}

void CHalvornDocument::addPart(long handle) {
    publish();
    std::string id = pullId(handle, PartItem);
    const float *vertices = nullptr, *normals = nullptr, *uv = nullptr;
    const std::int32_t *indices = nullptr, *featureCounts = nullptr;
    long vertexFloats = 0, indexCount = 0, featureCount = 0;
    // A failed tessellation pull throws its own message here rather than the pull's HRESULT.
    HRESULT hr =
        sync_->getPartTessellationCopy(handle, id.c_str(), &vertices, &normals, &uv, &vertexFloats,
                                       &indices, &indexCount, &featureCounts, &featureCount);
    if (FAILED(hr))
        throw std::runtime_error("IHalvornDocumentSync::getPartTessellation failed!");
    // A full tessellation needs vertices, normals and indices; texture coordinates and feature
    // counts may be null.
    if (vertices && normals && indices) {
        // vertexFloats is divided by 3: 9 floats make 3 vertices. count rejects any negative count
        // before it becomes a size.
        scene_->addPartTessellation(id, vertices, normals, uv,
                                    reinterpret_cast<const std::uint32_t*>(indices),
                                    count(vertexFloats) / 3, count(indexCount),
                                    reinterpret_cast<const std::uint32_t*>(featureCounts),
                                    featureCounts ? count(featureCount) : 0);
        // The console count is published at once here, and again at each commit.
        publishVertexCount(scene_->totalVertices);
    } else {
        double box[6]{};
        // Without full arrays the part becomes a placeholder with its box; the counts still pass
        // through count, so negative ones throw.
        pulled(sync_->getItemAABB(handle, id.c_str(), PartItem, box));
        // The box holds min x, y, z then max x, y, z, so box + 3 is the max corner.
        scene_->addPlaceholderPart(id, box, box + 3, count(vertexFloats) / 3, count(indexCount),
                                   count(featureCount));
    }
}

void CHalvornDocument::changePartGeometry(long handle) {
    std::string id = pullId(handle, PartItem);
    const float *vertices = nullptr, *normals = nullptr, *uv = nullptr;
    const std::int32_t *indices = nullptr, *featureCounts = nullptr;
    long vertexFloats = 0, indexCount = 0, featureCount = 0;
    HRESULT hr =
        sync_->getPartTessellationCopy(handle, id.c_str(), &vertices, &normals, &uv, &vertexFloats,
                                       &indices, &indexCount, &featureCounts, &featureCount);
    if (FAILED(hr))
        throw std::runtime_error("IHalvornDocumentSync::getPartTessellation failed!");
    // The tessellation is pulled before the part is found, so a failed pull ends the event first.
    vrxkernel::Element* element = scene_->findElement(id);
    if (!element) {
        throw std::runtime_error(
            "IHalvornDocumentSync::getChangedPartId returned invalid ID, part was not found!");
    }
    // The new geometry replaces the old one's vertices in the total.
    const long long before = element->hasTessellation() ? element->tessellation().vertexCount : 0;
    element->tessellation().releaseBuffers();
    scene_->totalVertices -= before;
    // Unlike addPart, the arrays are passed without a null check, and the console count waits for
    // the next commit.
    scene_->addPartTessellation(id, vertices, normals, uv,
                                reinterpret_cast<const std::uint32_t*>(indices),
                                count(vertexFloats) / 3, count(indexCount),
                                reinterpret_cast<const std::uint32_t*>(featureCounts),
                                featureCounts ? count(featureCount) : 0);
}

void CHalvornDocument::changeTransparency(long handle) {
    std::string id = pullId(handle, ComponentItem);
    ElementInstance& instance = findInstance(id);
    double m[15]{};
    // Of the pulled material only the opacity at index 10 is used.
    pulled(sync_->getItemMaterial(handle, id.c_str(), nullptr, ComponentItem, m, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr));
    MaterialRecord& record =
        instance.materials[static_cast<std::size_t>(vrxkernel::currentViewportSlot())];
    const auto opacity = static_cast<float>(m[10]);
    record.material.Ambient.a = opacity;
    record.material.Diffuse.a = opacity;
    // Emissive alpha is left as it was.
    record.material.Specular.a = opacity;

    // The transparent bit is cleared first and set again only when a used slot is transparent.
    std::uint32_t word = instance.styleWord() & ~Rendering::kTransparentBit;
    if (anyUsedSlotTransparent(instance)) {
        instance.transparent = 1;
        word |= Rendering::kTransparentBit;
    } else {
        bool featureTransparent = false;
        // With no transparent slot, the instance still counts as transparent when any feature
        // material has opacity below 1, but its own style bit stays clear.
        for (auto& f : instance.features)
            featureTransparent |= f->material.opacity() < 1.0f;
        instance.transparent = featureTransparent ? 1 : 0;
    }
    instance.setStyleWord(word);
    updateWholePart(instance);
}

void CHalvornDocument::changeMaterial(long handle) {
    std::string id = pullId(handle, ComponentItem);
    ElementInstance& instance = findInstance(id);
    double m[15]{};
    long zero = 0, doubleSided = 0;
    gfx::Texture* extension = nullptr;
    float u = 1, v = 1, angle = 0;
    pulled(sync_->getItemMaterial(handle, id.c_str(), nullptr, ComponentItem, m, &zero, &extension,
                                  &u, &v, &angle, &doubleSided));
    // The component material is rebuilt with the identity texture matrix and no texture; only
    // addComponent gives a component texture data.
    scene_->setMaterial(instance, renderMaterial(m, 15, textureMatrix(1, 1, 0)), false);
}

void CHalvornDocument::changeMaterialExtension(long handle) {
    std::string id = pullId(handle, ComponentItem);
    ElementInstance& instance = findInstance(id);
    long kind = 0;
    gfx::Texture* element = nullptr;
    float value = 0;
    pulled(sync_->getItemMaterialExtension(handle, id.c_str(), ComponentItem, &kind, &element,
                                           &value));
    // Only extension kind 6 has an effect: it sets texture mode 5 and the value on the current
    // material. Every other kind is pulled and ignored.
    if (kind == 6) {
        MaterialRecord& record = instance.currentMaterial();
        record.textureMode = 5;
        record.extensionValue = value;
    }
}

// The three style bits are cleared and then set again from the record, so a feature that becomes
// opaque, untextured or single-sided loses them.
void CHalvornDocument::setFeatureMaterial(Feature& feature, const MaterialRecord& record) {
    feature.material = record;
    std::uint32_t word =
        feature.styleWord() &
        ~(Rendering::kTransparentBit | Rendering::kTexturedBit | Rendering::kDoubleSidedBit);
    if (record.opacity() < 1.0f) {
        word |= Rendering::kTransparentBit;
        // This only ever raises the owning instance's transparent flag; changeTransparency is what
        // clears it.
        feature.instance->transparent = 1;
    }
    if (record.hasTexture())
        word |= Rendering::kTexturedBit;
    if (record.doubleSided)
        word |= Rendering::kDoubleSidedBit;
    feature.setStyleWord(word);
}

void CHalvornDocument::changeFeatureMaterials(long handle, ElementInstance& instance,
                                              bool withTexture) {
    // The component id is copied once and passed with every feature pull.
    const std::string componentId = instance.id;
    for (std::uint32_t k = 0; k < instance.featureCount(); ++k) {
        // Features are named by their index as decimal text: the first is "0", the second "1", and
        // so on.
        std::string index = std::to_string(k);
        double m[15]{};
        long zero = 0, doubleSided = 0;
        gfx::Texture* extension = nullptr;
        float u = 1, v = 1, angle = 0;
        HRESULT hr = sync_->getItemMaterial(handle, index.c_str(), componentId.c_str(), FeatureItem,
                                            m, &zero, &extension, &u, &v, &angle, &doubleSided);
        // A failed pull skips only that feature; the others are still set.
        if (FAILED(hr))
            continue;
        // Feature materials have 14 values, so extra reads as 0.
        MaterialRecord record = renderMaterial(
            m, 14, withTexture ? textureMatrix(u, v, angle) : textureMatrix(1, 1, 0));
        if (withTexture) {
            record.texture = borrowed(extension);
            record.doubleSided = doubleSided != 0 ? 1 : 0;
        }
        setFeatureMaterial(*instance.features[k], record);
        // The whole-part feature is refreshed after each feature, so it always follows the latest
        // feature state.
        updateWholePart(instance);
    }
}

void CHalvornDocument::changeTransformation(long handle) {
    std::string id = pullId(handle, ComponentItem);
    double matrix[16];
    pulled(sync_->getItemTransformation(handle, id.c_str(), ComponentItem, matrix));
    ElementInstance* instance = nullptr;
    // The cache saves the scene search when a component is moved many times between commits;
    // commit, clearScene and forget empty it.
    auto cached = transformationCache_.find(id);
    if (cached != transformationCache_.end()) {
        instance = cached->second;
    } else {
        instance = &findInstance(id);
        transformationCache_[id] = instance;
    }
    scene_->setWorldMatrix(*instance, matrix);
}

void CHalvornDocument::addComponent(long handle) {
    // The part id is pulled before the component id, and both pulls, the matrix and the material
    // come before any lookup.
    std::string partId = pullId(handle, PartItem);
    std::string componentId = pullId(handle, ComponentItem);
    double matrix[16];
    pulled(sync_->getItemTransformation(handle, componentId.c_str(), ComponentItem, matrix));
    double m[15]{};
    long zero = 0, doubleSided = 0;
    gfx::Texture* extension = nullptr;
    float u = 1, v = 1, angle = 0;
    pulled(sync_->getItemMaterial(handle, componentId.c_str(), nullptr, ComponentItem, m, &zero,
                                  &extension, &u, &v, &angle, &doubleSided));
    vrxkernel::Element* element = scene_->findElement(partId);
    if (!element)
        throw std::runtime_error("Part not found from Halvorn. Unable to add component!");
    // A null result means the scene already has an instance with this id.
    ElementInstance* instance = scene_->addInstance(*element, componentId, matrix);
    if (!instance)
        throw std::runtime_error("Component ID was not unique!");

    // Only the component material uses the pulled u, v and angle; for u = 2, v = 1, angle 0 the
    // texture is stretched twice along u.
    MaterialRecord record = renderMaterial(m, 15, textureMatrix(u, v, angle));
    record.texture = borrowed(extension);
    record.doubleSided = doubleSided != 0 ? 1 : 0;
    scene_->setMaterial(*instance, record, true);
    // Features take their own materials after the component one, also with texture data.
    changeFeatureMaterials(handle, *instance, true);
}

void CHalvornDocument::updateWholePart(ElementInstance& instance) {
    // The scene's feature check runs first, and it decides the uniformFeatures flag read below.
    scene_->checkFeatureMaterials(instance);
    if (instance.wholePartFeatures.empty())
        return;
    // Only the first whole-part feature is updated.
    Feature& whole = *instance.wholePartFeatures[0];
    // When every feature matches, the whole-part feature takes the first feature's material and
    // style word.
    if (instance.uniformFeatures && !instance.features.empty()) {
        const Feature& first = *instance.features[0];
        whole.material = first.material;
        whole.setStyleWord(first.styleWord());
    }
    const MaterialRecord& current =
        instance.materials[static_cast<std::size_t>(vrxkernel::currentViewportSlot())];
    // A current-slot material that differs from the instance default replaces that, and its
    // transparent bit follows every used slot.
    if (!(current == instance.defaultMaterial)) {
        std::uint32_t word = whole.styleWord() & ~Rendering::kTransparentBit;
        if (anyUsedSlotTransparent(instance))
            word |= Rendering::kTransparentBit;
        whole.setStyleWord(word);
        whole.material = current;
    }
}

void CHalvornDocument::commit() {
    // Draw states 0 and 1 are the ones refused here; with no current view, commit always goes
    // ahead.
    if (currentView_ && (currentView_->drawState() == 0 || currentView_->drawState() == 1)) {
        throw std::runtime_error(kDynamicSequence);
    }
    scene_->commit();
    // Cleared after the scene commit, so the next transformation event searches the scene again.
    transformationCache_.clear();
    publishVertexCount(scene_->totalVertices);
}

void CHalvornDocument::forget(ElementInstance* instance) {
    // Erased by id and also by pointer value, so an entry is found even when its key no longer
    // matches the instance id.
    selected_.erase(instance->id);
    std::erase_if(selected_, [&](const auto& entry) { return entry.second == instance; });
    std::erase_if(transformationCache_,
                  [&](const auto& entry) { return entry.second == instance; });
    for (auto& [id, members] : transformationGroups_)
        std::erase(members, instance);
    instanceGroups_.erase(instance);

    // A drawable refers to the instance when it is the instance itself or any of its features or
    // whole-part features.
    auto refersTo = [&](Rendering::Drawable* d) {
        if (!d)
            return false;
        if (d == instance)
            return true;
        for (auto& f : instance->features) {
            if (d == f.get())
                return true;
        }
        for (auto& f : instance->wholePartFeatures) {
            if (d == f.get())
                return true;
        }
        return false;
    };
    // Clearing the highlighted drawable or the point highlight also resets lastPoint to -1;
    // clearing lastHit keeps it.
    if (refersTo(highlight.highlighted)) {
        highlight.highlighted = nullptr;
        highlight.lastPoint = -1;
    }
    if (refersTo(highlight.lastHit))
        highlight.lastHit = nullptr;
    if (refersTo(highlight.pointHighlight)) {
        highlight.pointHighlight = nullptr;
        highlight.lastPoint = -1;
    }
}

void CHalvornDocument::destroyInstance(ElementInstance* instance) {
    forget(instance);
    // The queues of a motion may still hold it or its features.
    renderer_.clearQueues();
    scene_->removeInstance(instance);
}

void CHalvornDocument::clearScene() {
    selected_.clear();
    transformationCache_.clear();
    // Transformation groups keep their ids and lose their members; material groups, sketches, text
    // annotations and HUD elements stay.
    for (auto& [id, members] : transformationGroups_)
        members.clear();
    instanceGroups_.clear();
    // Resetting the whole highlight state leaves no pointer into a removed instance.
    highlight = {};
    renderer_.clearQueues();
    scene_->clear();
}

void CHalvornDocument::deselectAll() {
    for (auto& [id, instance] : scene_->instances) {
        // An instance is deselected when it is selected, pick-selected or has the highlighted
        // style bit.
        if (instance->selected || instance->pickSelected ||
            (instance->styleWord() & Rendering::kHighlightedBit)) {
            scene_->deselect(*instance);
        }
    }
    selected_.clear();
}

void CHalvornDocument::createClipPlane(long handle) {
    deselectAll();
    renderer_.sectionPlanes.create(pullId(handle, UserClipPlaneItem));
}

void CHalvornDocument::changeClipPlane(long handle) {
    std::string id = pullId(handle, UserClipPlaneItem);
    std::array<double, 6> data{}, box{};
    // The 6 doubles are the plane's normal, then a point on it.
    pulled(sync_->getClipPlane(handle, data.data()));
    pulled(sync_->getItemAABB(handle, id.c_str(), UserClipPlaneItem, box.data()));
    renderer_.sectionPlanes.change(id, data, box);
    // Recomputes which instances stay sectioned against the changed plane.
    updateSectionBits();
}

void CHalvornDocument::setSection(bool on) {
    if (currentView_)
        currentView_->sectionView = on;
    // Every instance gets the same bit first; when section view is on, updateSectionBits then
    // clears it on instances wholly on the kept side.
    for (auto& [id, instance] : scene_->instances)
        setSectionBit(*instance, on);
    if (on)
        updateSectionBits();
}

void CHalvornDocument::setSectionBit(vrxkernel::ElementInstance& instance, bool on) {
    // Scene drawables only: the overlays keep their own modes.
    auto apply = [&](Rendering::StyleData& d) {
        d.setStyleWord(on ? (d.styleWord() | Rendering::kSectionBit)
                          : (d.styleWord() & ~Rendering::kSectionBit));
    };
    apply(instance);
    for (auto& f : instance.features)
        apply(*f);
    for (auto& f : instance.wholePartFeatures)
        apply(*f);
}

void CHalvornDocument::updateSectionBits() {
    // The bits stay as they are when there is no view, section view is off, there is no plane or
    // the normal is zero.
    if (currentView_ == nullptr || !currentView_->sectionView)
        return;
    const Rendering::SectionPlane* plane = renderer_.sectionPlanes.first();
    if (plane == nullptr)
        return;
    const auto& n = plane->normal;
    if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)
        return;
    // The plane as a volume whose other five planes keep everything: a tree
    // node comes out inside when all of it stays.
    vrxkernel::BoundingVolume<double> volume;
    volume.planes[0].normal = n;
    volume.planes[0].point = plane->point;
    // One bit per positive normal component, from 0 to 7: (1, 0, -1) gives 4 and (0, 1, 1) gives
    // 3.
    volume.planes[0].cornerIndex = 4 * (n[0] > 0) + 2 * (n[1] > 0) + (n[2] > 0);
    vrxkernel::Tree& tree = scene_->tree;
    tree.classify(volume);
    // An instance wholly on the kept side has nothing to cut: it leaves the
    // sectioned styles, which would draw it three times. Every other one,
    // including those not placed in the tree yet, stays sectioned.
    for (auto& [id, instance] : scene_->instances) {
        const bool kept =
            instance->node != nullptr && tree.nodeFlag(instance->node) == vrxkernel::kInside;
        setSectionBit(*instance, !kept);
    }
}

void CHalvornDocument::addTextElement(long handle, bool label) {
    std::string id = pullId(handle, TextAnnotationItem);
    std::string text;
    if (label) {
        const void* first = nullptr;
        const void* second = nullptr;
        pulled(sync_->getPendingObject(handle, 0, &first, &second));
        // A label's text is the first pending object read as a C string; a null object leaves the
        // text empty.
        if (first)
            text = static_cast<const char*>(first);
    } else {
        pulled(sync_->getAnnotationText(handle, id.c_str(), &text));
    }
    auto element = std::make_unique<vrxkernel::TextAnnotationElement>();
    pulled(sync_->getItemTransformation(handle, id.c_str(), TextAnnotationItem,
                                        element->matrix.data()));
    element->text = std::move(text);
    // Labels use size 12 and format 2, annotations size 14 and format 0.
    element->font = Rendering::TextFont{"Verdana", label ? 12 : 14, 400, true};
    element->format = label ? 2 : 0;
    // Without its resources the element stays, and drawing it reports the
    // range error.
    if (device_) {
        // Resources are created from elements 12 and 13 of the pulled matrix.
        Rendering::createTextAnnotationResources(*device_, element->matrix[12], element->matrix[13],
                                                 element->resources);
    }
    Rendering::Drawable* drawable = element.get();
    // A queue may still hold the element this one replaces.
    if (texts_.count(id))
        renderer_.clearQueues();
    // The map assignment destroys any element with the same id, which is why the queues are
    // emptied first.
    texts_[id] = std::move(element);
    scene_->textAnnotations[id] = drawable;
    // The scene maps and the renderer hold raw pointers; texts_ owns the element.
    renderer_.submit(drawable);
}

void CHalvornDocument::removeTextElement(long handle) {
    std::string id = pullId(handle, TextAnnotationItem);
    // The queues may hold the element: empty them before it goes.
    renderer_.clearQueues();
    scene_->textAnnotations.erase(id);
    texts_.erase(id);
}

void CHalvornDocument::addHudElement(long handle) {
    std::string id = pullId(handle, HudElementItem);
    auto element = std::make_unique<vrxkernel::HudElement>();
    pulled(
        sync_->getItemTransformation(handle, id.c_str(), HudElementItem, element->matrix.data()));
    gfx::Texture* texture = nullptr;
    pulled(sync_->getItemMaterial(handle, id.c_str(), nullptr, HudElementItem, nullptr, nullptr,
                                  &texture, nullptr, nullptr, nullptr, nullptr));
    element->texture = borrowed(texture);
    // The anchor is element 4 of the placement matrix, truncated to a whole number.
    element->anchor = static_cast<long>(element->matrix[4]);
    Rendering::Drawable* drawable = element.get();
    // A HUD element replacing one with the same id empties the queues before the old one is
    // destroyed.
    if (huds_.count(id))
        renderer_.clearQueues();
    huds_[id] = std::move(element);
    scene_->hudElements[id] = drawable;
    renderer_.submit(drawable);
}

void CHalvornDocument::removeHudElement(long handle) {
    std::string id = pullId(handle, TextAnnotationItem);
    // The queues are emptied before the element is destroyed, then filled again with the overlays
    // that remain.
    renderer_.clearQueues();
    scene_->hudElements.erase(id);
    huds_.erase(id);
    renderer_.queueOverlays();
}

}  // namespace korvala::engine
