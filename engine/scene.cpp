/*
 * Holds the viewer's scene: parts (Element) with their tessellations, placed instances
 * (ElementInstance) and their per-feature drawables, all registered by id. Each instance owns a
 * stable slot that indexes positionOfSlot and the per-slot culling arrays, and a position in
 * renderOrder that indexes the parallel culling records. Position 0 is a null entry, so position 0
 * means "not in the order". Adding an instance appends it and writes its record. commit rebuilds
 * the order from the id order, places boxes in the tree, sorts by radius, permutes the records to
 * match and marks parts active within half the video memory budget. Instances and features answer
 * the renderer's queries with Status codes.
 */
#include "engine/scene.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "engine/kernel_random.h"
#include "rendering/renderer.h"

namespace vrxkernel {

using Rendering::kDone;
using Rendering::kNothingToGive;
using Rendering::kNotProvided;
using Rendering::Status;

namespace {

// The process-wide current viewport slot. The setter ignores out-of-range values, so it always
// stays within 0..kViewportSlots-1.
int g_currentSlot = 0;
// Per-slot in-use flags; recomputeStyleWord reads them when combining the materials of several
// slots.
std::array<bool, kViewportSlots> g_slotInUse{};

constexpr std::array<float, 16> kIdentityF{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Exact float comparison of all four channels.
bool sameColour(const gfx::ColorValue& a, const gfx::ColorValue& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

Vec3 transformPoint(const Vec3& p, const std::array<double, 16>& m) {
    // Row-vector transform: p times the upper 3x3, plus the translation in elements 12–14.
    return {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
            p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
            p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
}

}  // namespace

int currentViewportSlot() {
    return g_currentSlot;
}

void setCurrentViewportSlot(int slot) {
    if (slot >= 0 && slot < kViewportSlots)
        g_currentSlot = slot;
}

bool viewportSlotInUse(int slot) {
    return slot >= 0 && slot < kViewportSlots && g_slotInUse[slot];
}

void setViewportSlotInUse(int slot, bool used) {
    if (slot >= 0 && slot < kViewportSlots)
        g_slotInUse[slot] = used;
}

std::uint64_t partSizeEstimate(std::uint64_t v, std::uint64_t i) {
    // b is 2 below 65536 vertices, else 4. Worked example: v = 100, i = 300 give 2400 + 600 + 300
    // + 120 + 400 = 3820. Each integer division truncates on its own.
    std::uint64_t b = v < 65536 ? 2 : 4;
    return 24 * v + b * i + (b * i) / 2 + (b * i) / 5 + (2 * b * i) / 3;
}

// ------------------------------------------------------------ MaterialRecord

MaterialRecord::MaterialRecord() {
    // The default is grey with power 0. getParts compares the current material's colours against
    // an instance's default material.
    const gfx::ColorValue grey{0.5f, 0.5f, 0.5f, 1.0f};
    material.Diffuse = grey;
    material.Ambient = grey;
    material.Specular = grey;
    material.Emissive = grey;
    material.Power = 0;
}

bool MaterialRecord::sameColoursAndOpacity(const MaterialRecord& o) const {
    // Only the four colours, alpha included, are compared: power, texture and the other fields are
    // ignored here.
    return sameColour(material.Diffuse, o.material.Diffuse) &&
           sameColour(material.Ambient, o.material.Ambient) &&
           sameColour(material.Specular, o.material.Specular) &&
           sameColour(material.Emissive, o.material.Emissive);
}

bool operator==(const MaterialRecord& a, const MaterialRecord& b) {
    // Full equality; checkFeatureMaterials uses it to decide whether every feature can be drawn as
    // one.
    return a.sameColoursAndOpacity(b) && a.material.Power == b.material.Power &&
           a.textureMode == b.textureMode && a.texture == b.texture && a.textureId == b.textureId &&
           a.doubleSided == b.doubleSided && a.shininess == b.shininess && a.extra == b.extra &&
           a.extensionValue == b.extensionValue && a.textureMatrix == b.textureMatrix;
}

// ------------------------------------------------------------------- Element

Element::Element(Scene& scene, const std::string& elementId) : id(elementId), scene_(scene) {
    // The throw comes before registration, so an empty id leaves no map entry.
    if (id.empty())
        throw std::invalid_argument("Zero Element ID! - Element::Element");
    // A second Element with the same id takes over the entry. The destructor erases only an entry
    // that still points to the object being destroyed, so the newer one survives.
    auto [it, inserted] = scene_.elements.try_emplace(id, this);
    if (!inserted)
        it->second = this;
}

Element::~Element() {
    auto it = scene_.elements.find(id);
    if (it != scene_.elements.end() && it->second == this)
        scene_.elements.erase(it);
}

displayServer::VBO& Element::tessellation() {
    // Created on first use from the scene's device. Every tessellation() call, even from a query,
    // can create it.
    if (!tessellation_)
        tessellation_ = std::make_unique<displayServer::VBO>(*scene_.device());
    return *tessellation_;
}

// ------------------------------------------------------------------- Feature

Feature::Feature(ElementInstance& owner, std::uint32_t index, bool whole)
    : featureIndex(index), wholePart(whole ? 1 : 0), instance(&owner) {
    // Starts with the owner's style word. Later changes come from select and deselect.
    setStyleWord(owner.styleWord());
}

bool Feature::range(std::uint32_t& start, std::uint32_t& count) {
    displayServer::VBO& vbo = instance->element->tessellation();
    // resolutionLevel clamped to 1..4 becomes an array index 0..3; a level of 0 or below reads as
    // index 0.
    int level = std::clamp(instance->resolutionLevel(), 1, 4) - 1;
    std::uint32_t levelStart = vbo.levelStartIndex[level];
    std::uint32_t levelCount = vbo.levelIndexCount[level];
    // A simplified level has its own buffer without feature ranges: the
    // whole level is drawn through the first feature.
    bool ownLevelBuffer = level > 0 && vbo.indexBuffers[level] != vbo.indexBuffers[0];
    // Per-feature ranges apply only to a single feature drawn from the shared level-0 index
    // buffer, and only when the index has a recorded range.
    bool perFeature = !wholePart && !ownLevelBuffer && featureIndex < vbo.features.first.size();
    if (perFeature) {
        start = vbo.features.first[featureIndex];
        count = vbo.features.end[featureIndex] - start;
    } else if (wholePart || featureIndex == 0) {
        start = levelStart;
        count = levelCount;
    } else {
        start = 0;
        count = 0;
    }
    return count > 0;
}

Status Feature::getWorldMatrix(const double*& m) {
    return instance->getWorldMatrix(m);
}
Status Feature::getBuffers(const Rendering::DrawableBuffers*& b) {
    return instance->getBuffers(b);
}
Status Feature::getVertexBytes(std::uint32_t& b) {
    return instance->getVertexBytes(b);
}
Status Feature::getEdgeIndexCount(std::uint32_t& c) {
    return instance->getEdgeIndexCount(c);
}

Status Feature::getIndexCount(std::uint32_t& count) {
    // Always kDone, even for an empty range; only getStartIndex reports kNothingToGive.
    std::uint32_t start = 0;
    range(start, count);
    return kDone;
}

Status Feature::getStartIndex(std::uint32_t& start) {
    std::uint32_t count = 0;
    return range(start, count) ? kDone : kNothingToGive;
}

Status Feature::getOwner(Rendering::Drawable*& owner) {
    owner = instance;
    return kDone;
}

Status Feature::getMaterial(const Rendering::MaterialRecord*& m) {
    m = &material;
    return kDone;
}

Status Feature::getTextures(std::span<gfx::Texture* const>& textures) {
    // The pointer is stored in a member, so the returned span stays valid after the call, until
    // the next call overwrites it.
    textureSlot_ = material.texture.get();
    if (!textureSlot_)
        return kNothingToGive;
    textures = {&textureSlot_, 1};
    return kDone;
}

Status Feature::getTextureMatrix(const float*& m) {
    m = material.textureMatrix.data();
    return kDone;
}

Status Feature::getDepthBiasScale(double& s) {
    return instance->getDepthBiasScale(s);
}
Status Feature::getHighlightFlag(long& f) {
    return instance->getHighlightFlag(f);
}

// ----------------------------------------------------------- ElementInstance

ElementInstance::ElementInstance(Scene& scene, Element& part, const std::string& componentId,
                                 const double matrix[16], const std::string& componentName)
    : element(&part), id(componentId), name(componentName), scene_(scene) {
    // Shown in every viewport slot at first.
    shownInSlot.fill(1);
    worldBox.copy(part.partBox);
    for (int i = 0; i < 8; ++i)
        localCorners[i] = part.partBox.corner(i);
    // The duplicate check comes before a slot is taken, the count is raised or the instance is
    // registered, so a throw changes none of them.
    if (scene.instances.count(id)) {
        throw std::invalid_argument(
            "ElementInstance of specified ID was not unique! - EleementInstance::ElementInstance");
    }
    setStyleWord(Rendering::kFacesBit);
    // The slot must exist before setWorldMatrix, whose box update reads positionOfSlot through
    // position(). A new or reused slot reads 0, so no record is written until the instance is
    // appended.
    slot_ = scene.allocateSlot();
    setWorldMatrix(matrix);
    ++part.instanceCount;
    scene.instances[id] = this;
    // The id order is now out of date; the next refreshIdOrder rebuilds it.
    scene.idOrderStale_ = true;

    std::uint32_t n = part.tessellation().featureCount;
    // A tessellation with features gets one Feature each plus one whole-part Feature; one without
    // features gets a single Feature 0, which range() draws as the whole level.
    if (n > 0) {
        for (std::uint32_t k = 0; k < n; ++k)
            features.push_back(std::make_unique<Feature>(*this, k, false));
        wholePartFeatures.push_back(std::make_unique<Feature>(*this, 0, true));
    } else {
        features.push_back(std::make_unique<Feature>(*this, 0, false));
    }
    for (auto& f : features)
        featurePointers_.push_back(f.get());
    for (auto& f : wholePartFeatures)
        wholePartPointers_.push_back(f.get());

    // The box pass scales a unit box by the extents and moves it to the centre.
    boxMatrix = kIdentityF;
    boxMatrix[0] = static_cast<float>(part.partBox.extent[0]);
    boxMatrix[5] = static_cast<float>(part.partBox.extent[1]);
    boxMatrix[10] = static_cast<float>(part.partBox.extent[2]);
    boxMatrix[12] = static_cast<float>(part.partBox.centre[0]);
    boxMatrix[13] = static_cast<float>(part.partBox.centre[1]);
    boxMatrix[14] = static_cast<float>(part.partBox.centre[2]);
}

ElementInstance::~ElementInstance() {
    // Zeroes the slot's position so later lookups find no record, and queues the slot for reuse by
    // allocateSlot. The id map and the order entries are removed by the callers.
    scene_.positionOfSlot[slot_] = 0;
    scene_.freeSlots_.push_back(slot_);
}

void ElementInstance::setWorldMatrix(const double matrix[16]) {
    for (int i = 0; i < 16; ++i) {
        // Keeps a double copy for box derivation and the renderer, and a float copy alongside it.
        worldMatrix[i] = matrix[i];
        worldMatrixFloat[i] = static_cast<float>(matrix[i]);
    }
    deriveWorldBox();
}

void ElementInstance::deriveWorldBox() {
    // The bounds start inverted, so the first corner sets both min and max.
    Vec3 mn{kEmptyBoxBound, kEmptyBoxBound, kEmptyBoxBound};
    Vec3 mx{-kEmptyBoxBound, -kEmptyBoxBound, -kEmptyBoxBound};
    for (int i = 0; i < 8; ++i) {
        worldCorners[i] = transformPoint(localCorners[i], worldMatrix);
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], worldCorners[i][a]);
            mx[a] = std::max(mx[a], worldCorners[i][a]);
        }
    }
    worldBox.set(mn, mx);
    // The scene refreshes the culling record and the id-order box copy from the new box.
    scene_.instanceMoved(*this);
}

std::uint32_t ElementInstance::position() const {
    return scene_.positionOfSlot[slot_];
}

bool ElementInstance::occluded() const {
    // Position 0, not in the order, reads as not occluded, visible, class 3 and contribution 1.0.
    const std::uint32_t p = position();
    return p != 0 && (scene_.cull.bits[p] & CullingRecords::kOccluded) != 0;
}

bool ElementInstance::visibleThisFrame() const {
    const std::uint32_t p = position();
    return p == 0 || (scene_.cull.bits[p] & CullingRecords::kVisible) != 0;
}

int ElementInstance::contributionClass() const {
    const std::uint32_t p = position();
    return p != 0 ? scene_.cull.contributionClass[p] : 3;
}

double ElementInstance::contribution() const {
    const std::uint32_t p = position();
    return p != 0 ? scene_.cull.contribution[p] : 1.0;
}

int ElementInstance::resolutionLevel() const {
    // The level is indexed by slot, not position, so it survives reordering.
    return scene_.cull.level[slot_];
}

void ElementInstance::setResolutionLevel(int level) {
    scene_.cull.level[slot_] = static_cast<std::uint8_t>(level);
}

MaterialRecord& ElementInstance::currentMaterial() {
    // A slot's own material counts only once setMaterial has marked it with setWord 1; otherwise
    // slot 0 stands for it.
    MaterialRecord& slot = materials[currentViewportSlot()];
    return slot.setWord == 1 ? slot : materials[0];
}

std::uint32_t ElementInstance::triangleCount() {
    int level = std::clamp(resolutionLevel(), 1, 4) - 1;
    return element->tessellation().levelIndexCount[level] / 3;
}

Status ElementInstance::getWorldMatrix(const double*& m) {
    m = worldMatrix.data();
    return kDone;
}

Status ElementInstance::getVertexBuffer(gfx::VertexBuffer*& b) {
    b = element->tessellation().vertexBuffer.get();
    return kDone;
}

Status ElementInstance::getBuffers(const Rendering::DrawableBuffers*& b) {
    // The result is kept in buffers_ so the returned pointer outlives the call, until the next
    // call.
    buffers_ = element->tessellation().drawableBuffers(std::clamp(resolutionLevel(), 1, 4));
    b = &buffers_;
    return kDone;
}

Status ElementInstance::getVertexBytes(std::uint32_t& bytes) {
    bytes = element->tessellation().positionBytes;
    return kDone;
}

Status ElementInstance::getEdgeIndexCount(std::uint32_t& count) {
    // Two indices per edge.
    count = 2 * element->tessellation().edgeCount;
    return kDone;
}

Status ElementInstance::getIndexCount(std::uint32_t& count) {
    count = element->tessellation().levelIndexCount[std::clamp(resolutionLevel(), 1, 4) - 1];
    return kDone;
}

Status ElementInstance::getStartIndex(std::uint32_t& start) {
    int level = std::clamp(resolutionLevel(), 1, 4) - 1;
    const displayServer::VBO& vbo = element->tessellation();
    start = vbo.levelStartIndex[level];
    return vbo.levelIndexCount[level] > 0 ? kDone : kNothingToGive;
}

Status ElementInstance::getParts(std::span<Rendering::Drawable* const>& parts, bool asFeatures) {
    // Whole-part drawing is chosen when features are not asked for, a whole-part feature exists,
    // and either two or more features share one material or the instance's colours differ from its
    // default. Example: three uniform features become one draw instead of three.
    bool whole = !asFeatures && !wholePartPointers_.empty() &&
                 ((uniformFeatures && features.size() >= 2) ||
                  !currentMaterial().sameColoursAndOpacity(defaultMaterial));
    parts = whole ? std::span<Rendering::Drawable* const>(wholePartPointers_)
                  : std::span<Rendering::Drawable* const>(featurePointers_);
    return kDone;
}

Status ElementInstance::getMaterial(const Rendering::MaterialRecord*& m) {
    m = &currentMaterial();
    return kDone;
}

Status ElementInstance::getTextures(std::span<gfx::Texture* const>& textures) {
    // An instance-level texture is given only when all features share a material, and then it is
    // the first feature's texture.
    if (!uniformFeatures || features.empty())
        return kNothingToGive;
    return features.front()->getTextures(textures);
}

Status ElementInstance::getTextureMatrix(const float*& m) {
    if (!uniformFeatures || features.empty())
        return kNothingToGive;
    return features.front()->getTextureMatrix(m);
}

Status ElementInstance::getDepthBiasScale(double& s) {
    // The world box diagonal serves as the depth bias scale.
    s = worldBox.diagonal;
    return kDone;
}

Status ElementInstance::getBoxTransform(const float*& m) {
    m = boxMatrix.data();
    return kDone;
}

Status ElementInstance::getActiveFlag(bool& active) {
    active = element->tessellation().active;
    return kDone;
}

Status ElementInstance::getVirtualParts(std::span<Rendering::Drawable* const>& parts) {
    parts = element->tessellation().virtualPartList();
    return kDone;
}

Status ElementInstance::getVirtualPartCount(std::uint32_t& count) {
    count = element->tessellation().virtualPartCount();
    return kDone;
}

Status ElementInstance::getHighlightFlag(long& flag) {
    flag = highlightFlag;
    return kDone;
}

Status ElementInstance::getPointList(const Rendering::PointVertex*& points, std::uint32_t& count) {
    const auto& list = element->tessellation().points;
    if (list.empty())
        return kNothingToGive;
    points = list.data();
    count = static_cast<std::uint32_t>(list.size());
    return kDone;
}

Status ElementInstance::getSecondPointList(const Rendering::PointVertex*& points,
                                           std::uint32_t& count) {
    if (lineVertices.empty())
        return kNothingToGive;
    points = lineVertices.data();
    count = static_cast<std::uint32_t>(lineVertices.size());
    return kDone;
}

Status ElementInstance::getMarkerPoints(std::uint32_t k, const Rendering::PointVertex*& points,
                                        std::uint32_t& count) {
    const auto& partPoints = element->tessellation().points;
    // Marker k indexes past lineVertexOffset, through the part's points and then the instance's
    // lineVertices. Example: 4 part points, offset 2 and k = 3 give i = 5, which is
    // lineVertices[1]. The 64-bit sum cannot wrap.
    std::uint64_t i = std::uint64_t(lineVertexOffset) + k;
    if (i < partPoints.size()) {
        points = &partPoints[i];
    } else if (i - partPoints.size() < lineVertices.size()) {
        points = &lineVertices[i - partPoints.size()];
    } else {
        return kNothingToGive;
    }
    count = 1;
    return kDone;
}

Status ElementInstance::getSerial(std::uint64_t& s) {
    s = serial;
    return kDone;
}

// ------------------------------------------------------- HUD and annotations

HudElement::HudElement() {
    setStyleWord(Rendering::kModeHud);
}

Status HudElement::getWorldMatrix(const double*& m) {
    m = matrix.data();
    return kDone;
}

Status HudElement::getTextures(std::span<gfx::Texture* const>& textures) {
    textureSlot_ = texture.get();
    if (!textureSlot_)
        return kNothingToGive;
    textures = {&textureSlot_, 1};
    return kDone;
}

Status HudElement::getScreenAnchor(long& a) {
    a = anchor;
    return kDone;
}

TextAnnotationElement::TextAnnotationElement() {
    setStyleWord(Rendering::kModeTextAnnotation);
}

Status TextAnnotationElement::getWorldMatrix(const double*& m) {
    m = matrix.data();
    return kDone;
}

Status TextAnnotationElement::getText(std::string& t) {
    t = text;
    return kDone;
}

Status TextAnnotationElement::getFont(const Rendering::TextFont*& f) {
    f = &font;
    return kDone;
}

Status TextAnnotationElement::getTextFormat(std::uint32_t& flags) {
    flags = format;
    return kDone;
}

Status TextAnnotationElement::getDeviceResources(std::span<gfx::Resource* const>& out) {
    resourceSlots_.clear();
    for (const auto& r : resources)
        resourceSlots_.push_back(r.get());
    out = resourceSlots_;
    return kDone;
}

// --------------------------------------------------------------------- Scene

Scene::Scene(gfx::Device* device) : device_(device) {
    // A null device throws before any state is set up.
    if (!device_)
        throw std::invalid_argument("Scene needs a device");
    seedRandom(static_cast<std::uint32_t>(std::time(nullptr)));
    renderOrder.reserve(900000);
    scratchOrder.reserve(900000);
    // Index 0 of the order and of every culling record is left empty, so a position of 0 can stand
    // for "not in the order".
    renderOrder.push_back(nullptr);
    cull.each([](auto& v) { v.resize(1); });
    // What the device says it has free; 0 when it cannot tell.
    std::uint64_t free = device_->availableVideoMemory();
    // The value is clamped to the int64 maximum so the conversion cannot go negative. commit
    // activates parts only while their running total is below half of it.
    videoMemoryBudget = static_cast<std::int64_t>(
        std::min<std::uint64_t>(free, std::numeric_limits<std::int64_t>::max()));
}

Scene::~Scene() {
    clear();
}

double Scene::sceneSize() const {
    // An empty box gives size 0 rather than the diagonal of its inverted bounds.
    return sceneBox.isEmpty() ? 0.0 : sceneBox.diagonal;
}

Element* Scene::findElement(const std::string& id) const {
    auto it = elements.find(id);
    return it == elements.end() ? nullptr : it->second;
}

ElementInstance* Scene::findInstance(const std::string& id) const {
    auto it = instances.find(id);
    return it == instances.end() ? nullptr : it->second;
}

Element& Scene::addPartTessellation(const std::string& partId, const float* positions,
                                    const float* normals, const float* textureCoordinates,
                                    const std::uint32_t* indices, std::uint32_t vertexCount,
                                    std::uint32_t indexCount, const std::uint32_t* featureCounts,
                                    std::uint32_t featureCount) {
    Element* element = findElement(partId);
    // A new Element registers itself in elements. It is deleted by clear, or when its last
    // instance is destroyed.
    if (!element)
        element = new Element(*this, partId);
    if (!positions || !normals || vertexCount == 0) {
        throw std::runtime_error(displayServer::kMissingVerticesText);
    }
    // Counts every call, including repeated tessellation of a part already present.
    totalVertices += vertexCount;
    element->placeholder = 0;
    displayServer::VBO& vbo = element->tessellation();
    // An empty scene box has no size yet: pass 0 rather than the size of the
    // inverted box, which would make every part look negligibly small.
    vbo.setData(positions, normals, textureCoordinates, indices, vertexCount, indexCount,
                featureCounts, featureCount, sceneSize());
    const auto& b = vbo.bounds;
    // The part box is taken from the bounds that setData computed.
    element->partBox.set({b.min[0], b.min[1], b.min[2]}, {b.max[0], b.max[1], b.max[2]});
    element->sizeEstimate = partSizeEstimate(vertexCount, indexCount);
    // Here maxExtent is the largest part diagonal; collectInstances later sets it to the largest
    // instance radius.
    maxExtent = std::max(maxExtent, element->partBox.diagonal);
    return *element;
}

Element& Scene::addPlaceholderPart(const std::string& partId, const double boxMin[3],
                                   const double boxMax[3], std::uint32_t vertexCount,
                                   std::uint32_t indexCount, std::uint32_t featureCount) {
    Element* element = findElement(partId);
    if (!element)
        element = new Element(*this, partId);
    element->partBox.set({boxMin[0], boxMin[1], boxMin[2]}, {boxMax[0], boxMax[1], boxMax[2]});
    displayServer::VBO& vbo = element->tessellation();
    vbo.indexCount = indexCount;
    // The feature count is at least 1, so an instance of a placeholder gets one feature plus a
    // whole-part feature.
    vbo.featureCount = featureCount == 0 ? 1 : featureCount;
    for (int a = 0; a < 3; ++a) {
        vbo.bounds.min[a] = boxMin[a];
        vbo.bounds.max[a] = boxMax[a];
        vbo.bounds.extent[a] = boxMax[a] - boxMin[a];
    }
    // The corners are copied in partBox.corner order, the order instances use for their local
    // corners.
    for (int c = 0; c < 8; ++c) {
        Vec3 corner = element->partBox.corner(c);
        for (int a = 0; a < 3; ++a)
            vbo.bounds.corners[c][a] = corner[a];
    }
    vbo.bounds.sizeValue = element->partBox.diagonal;
    element->sizeEstimate = partSizeEstimate(vertexCount, indexCount);
    return *element;
}

ElementInstance* Scene::addInstance(Element& element, const std::string& componentId,
                                    const double worldMatrix[16], const std::string& name) {
    ElementInstance* instance = nullptr;
    try {
        // A duplicate id makes the constructor throw before it touches the part's instance count;
        // any exception ends in nullptr.
        instance = new ElementInstance(*this, element, componentId, worldMatrix, name);
    } catch (...) {
        return nullptr;
    }
    // Statistics use the full index count of the tessellation, not the current level.
    std::uint32_t triangles = element.tessellation().indexCount / 3;
    totalTriangles += triangles;
    sceneBox.grow(instance->worldBox);
    // The radius range feeds sortByRadius's bucket scale.
    minRadius = std::min(minRadius, instance->worldBox.radius);
    maxRadius = std::max(maxRadius, instance->worldBox.radius);
    maxTriangles = std::max(maxTriangles, static_cast<int>(triangles));
    appendToOrder(instance);
    // The serial comes after the append. collectInstances renumbers serials whenever the id order
    // is rebuilt.
    instance->serial = nextSerial++;
    return instance;
}

void Scene::appendToOrder(ElementInstance* instance) {
    // Trims to orderCount first, so entries left beyond the count do not shift the new one's
    // position.
    renderOrder.resize(static_cast<std::size_t>(orderCount));
    renderOrder.push_back(instance);
    ++orderCount;
    // Each record array grows by one; the new record's position is orderCount - 1, never 0.
    cull.each([&](auto& v) { v.resize(static_cast<std::size_t>(orderCount)); });
    const auto p = static_cast<std::uint32_t>(orderCount - 1);
    // Frame state is reset before writeRecord fills in the rest.
    cull.freshFrameState(p);
    writeRecord(p);
}

namespace {

bool holdsBox(const BoxD& node, const BoxD& box) {
    for (int a = 0; a < 3; ++a) {
        // The box is held when it lies inside the node on all three axes; touching a face still
        // counts.
        if (box.min[a] < node.min[a] || box.max[a] > node.max[a])
            return false;
    }
    return true;
}

// The float at or below x, and at or above it: the float box holds the box.
float floatBelow(double x) {
    float f = static_cast<float>(x);
    // Rounds outward so the float box always contains the double box. Example: float(0.1) lies
    // slightly above 0.1, so floatBelow steps one float lower.
    return static_cast<double>(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity())
                                      : f;
}
float floatAbove(double x) {
    float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity())
                                      : f;
}

}  // namespace

std::uint32_t Scene::allocateSlot() {
    std::uint32_t slot;
    // A new slot extends positionOfSlot and the per-slot arrays; a reused one resets level to 1
    // and the retry count to 0. The corners are overwritten by writeBox either way.
    if (freeSlots_.empty()) {
        slot = static_cast<std::uint32_t>(positionOfSlot.size());
        positionOfSlot.push_back(0);
        cull.level.push_back(1);
        cull.corners.emplace_back();
        cull.occluderRetry.push_back(0);
    } else {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
        cull.level[slot] = 1;
        cull.occluderRetry[slot] = 0;
    }
    return slot;
}

void Scene::writeBox(std::uint32_t p, const ElementInstance& instance) {
    const BoxD& w = instance.worldBox;
    // Box and sphere are per position, while the corners array below is per slot.
    CullingRecords::BoxF& b = cull.box[p];
    CullingRecords::Sphere& s = cull.sphere[p];
    for (int a = 0; a < 3; ++a) {
        b.min[a] = floatBelow(w.min[a]);
        b.max[a] = floatAbove(w.max[a]);
        s.centre[a] = w.centre[a];
    }
    s.radius = w.radius;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t a = 0; a < 3; ++a)
            cull.corners[instance.slot_][i][a] = static_cast<float>(instance.worldCorners[i][a]);
    writeNode(p, instance);
}

void Scene::writeNode(std::uint32_t p, const ElementInstance& instance) {
    const Tree::Node* node = instance.node;
    // Stores the node's index in the tree, or kNoNode when the instance has no node.
    cull.node[p] = node ? static_cast<std::uint16_t>(node->index(tree)) : CullingRecords::kNoNode;
    std::uint8_t& bits = cull.bits[p];
    // kHeld is cleared first and set again only when the node's bounds contain the whole box.
    bits = static_cast<std::uint8_t>(bits & ~CullingRecords::kHeld);
    if (node && holdsBox(*node, instance.worldBox))
        bits |= CullingRecords::kHeld;
}

void Scene::writeRecord(std::uint32_t p) {
    ElementInstance& instance = *renderOrder[p];
    // Links slot and position in both directions before the box, material and selection records
    // are written.
    cull.slot[p] = instance.slot_;
    positionOfSlot[instance.slot_] = p;
    writeBox(p, instance);
    std::uint16_t shown = 0;
    // Bit s is set when the instance is shown in slot s: shown in slots 0 and 2 gives 0b101 = 5.
    for (int s = 0; s < kViewportSlots; ++s)
        shown |= static_cast<std::uint16_t>(
            instance.shownInSlot[static_cast<std::size_t>(s)] ? 1u << s : 0u);
    cull.shown[p] = shown;
    std::uint8_t& bits = cull.bits[p];
    bits = static_cast<std::uint8_t>(bits & ~CullingRecords::kEnabled);
    if (instance.enabled)
        bits |= CullingRecords::kEnabled;
    // Both read instance.position(), which equals p since positionOfSlot was set above.
    materialChanged(instance);
    selectionChanged(instance);
}

void Scene::materialChanged(ElementInstance& instance) {
    const std::uint32_t p = instance.position();
    // An instance with no record has nothing to update; writeRecord recomputes this when it is
    // appended.
    if (p == 0)
        return;
    std::uint16_t mask = 0;
    for (std::size_t s = 0; s < kViewportSlots; ++s) {
        // Uses each slot's effective material, the same choice currentMaterial makes.
        const MaterialRecord& m =
            instance.materials[s].setWord == 1 ? instance.materials[s] : instance.materials[0];
        mask |= static_cast<std::uint16_t>(m.doubleSided ? 1u << s : 0u);
    }
    cull.doubleSided[p] = mask;
}

void Scene::selectionChanged(ElementInstance& instance) {
    const std::uint32_t p = instance.position();
    if (p == 0)
        return;
    std::uint8_t& bits = cull.bits[p];
    bits = static_cast<std::uint8_t>(bits & ~CullingRecords::kSelected);
    // Either kind of selection sets kSelected.
    if (instance.selected || instance.pickSelected)
        bits |= CullingRecords::kSelected;
}

void Scene::rebuildRecords(bool placed) {
    // Every instance in the new order has a record already (added ones got
    // theirs when added, moved ones as they moved): gather them into the new
    // order, through the id-ordered copies rather than the instances.
    std::vector<std::uint32_t>& from = scratchPerm_;
    // from[p] is the old position of the instance that now sits at p, found through orderIds_,
    // then idSlots_, then positionOfSlot.
    const auto n = static_cast<std::size_t>(orderCount);
    from.resize(n);
    // Position 0 maps to itself, keeping the empty entry at the front.
    from[0] = 0;
    for (std::size_t p = 1; p < n; ++p)
        from[p] = positionOfSlot[idSlots_[orderIds_[p]]];
    orderPermuted(from);
    if (!placed)
        return;
    // Placement has just found each box the deepest node that holds it; a
    // box the root does not hold stays at the root and is tested itself.
    const Tree::Node* root = tree.root();
    for (std::size_t p = 1; p < n; ++p) {
        const Tree::Node* node = placed_[orderIds_[p]];
        // The node's offset from the root is its index. An unplaced box gets the root's index 0
        // with kHeld cleared.
        cull.node[p] = static_cast<std::uint16_t>(node ? node - root : 0);
        std::uint8_t& bits = cull.bits[p];
        bits = static_cast<std::uint8_t>(node ? (bits | CullingRecords::kHeld)
                                              : (bits & ~CullingRecords::kHeld));
    }
}

void Scene::orderPermuted(const std::vector<std::uint32_t>& perm) {
    const std::size_t n = perm.size();
    // Each record array is gathered into its scratch partner and swapped, so the old array stays
    // as scratch for the next permutation.
    cull.eachWith(scratchRecords_, [&](auto& from, auto& to) {
        to.resize(n);
        for (std::size_t p = 1; p < n; ++p)
            to[p] = from[perm[p]];
        from.swap(to);
    });
    // After the gather, every slot's position is updated to match the new order.
    for (std::size_t p = 1; p < n; ++p)
        positionOfSlot[cull.slot[p]] = static_cast<std::uint32_t>(p);
}

void Scene::destroyInstance(ElementInstance* instance) {
    try {
        auto it = instances.find(instance->id);
        // Erased only when the map entry is this instance, so an entry that a rename gave to
        // another instance survives.
        if (it != instances.end() && it->second == instance)
            instances.erase(it);
        // No stale entries in the order or the serial map until the next commit.
        auto end = std::remove(renderOrder.begin() + 1, renderOrder.begin() + orderCount, instance);
        // std::remove keeps the remaining order; the new end gives the new count.
        orderCount = static_cast<int>(end - renderOrder.begin());
        renderOrder.resize(static_cast<std::size_t>(orderCount));
        // The record at p is erased, so later records shift down one place, and their slots get
        // their new positions. The instance's destructor then zeroes its own slot.
        if (const std::uint32_t p = instance->position(); p != 0 && p < cull.size()) {
            cull.each([&](auto& v) { v.erase(v.begin() + p); });
            for (std::uint32_t q = p; q < static_cast<std::uint32_t>(orderCount); ++q)
                positionOfSlot[cull.slot[q]] = q;
        }
        if (instanceOfSerial(instance->serial) == instance)
            serialToInstance[instance->serial] = nullptr;
        idOrderStale_ = true;
        Element* element = instance->element;
        delete instance;
        // The last instance of a part deletes the part; Element's destructor removes it from
        // elements.
        if (--element->instanceCount < 1)
            delete element;
    } catch (...) {
    }
}

void Scene::removeInstance(ElementInstance* instance) {
    if (instance)
        destroyInstance(instance);
}

void Scene::clear() {
    // Pointers are gathered before deletion, and the maps are emptied first, so the destructors
    // never meet half-updated maps.
    std::vector<ElementInstance*> all;
    for (auto& [id, inst] : instances)
        all.push_back(inst);
    instances.clear();
    idOrderStale_ = true;
    renderOrder.assign(1, nullptr);
    orderCount = 1;
    cull.each([](auto& v) { v.resize(1); });
    serialToInstance.clear();
    for (ElementInstance* inst : all) {
        Element* element = inst->element;
        delete inst;
        // Each destructor pushes its slot onto freeSlots_, which is emptied below together with
        // positionOfSlot.
        --element->instanceCount;
    }
    std::vector<Element*> parts;
    // Parts are deleted from a copied list, because Element's destructor erases its own map entry.
    for (auto& [id, e] : elements)
        parts.push_back(e);
    for (Element* e : parts)
        delete e;
    elements.clear();
    totalTriangles = 0;
    totalVertices = 0;
    minRadius = 999999999.9;
    maxRadius = 0;
    maxTriangles = 0;
    sceneBox = BoxD();
    nextSerial = 1;
    maxExtent = 0;
    activeBytes = 0;
    positionOfSlot.clear();
    freeSlots_.clear();
    cull.level.clear();
    cull.corners.clear();
    cull.occluderRetry.clear();
}

bool Scene::renameInstance(const std::string& oldId, const std::string& newId) {
    ElementInstance* inst = findInstance(oldId);
    // Fails without change for an unknown old id, an empty new id, or a new id already in use.
    if (!inst || newId.empty() || instances.count(newId))
        return false;
    instances.erase(oldId);
    inst->id = newId;
    instances[newId] = inst;
    idOrderStale_ = true;
    return true;
}

void Scene::setWorldMatrix(ElementInstance& instance, const double matrix[16]) {
    // Until the next commit places it again, the root holds the moved box.
    if (instance.node)
        instance.node = tree.root();
    instance.setWorldMatrix(matrix);
}

void Scene::recomputeStyleWord(ElementInstance& instance, bool allSlots) {
    auto bitsOf = [&](const MaterialRecord& r) {
        std::uint32_t w = 0;
        // As a side effect, a transparent material sets instance.transparent; only setMaterial
        // clears it.
        if (r.opacity() < 1.0f) {
            w |= Rendering::kTransparentBit;
            instance.transparent = 1;
        }
        // Textured when this record has a texture, or when slot 0 names a texture id.
        if (r.texture || !instance.materials[0].textureId.empty())
            w |= Rendering::kTexturedBit;
        if (r.doubleSided)
            w |= Rendering::kDoubleSidedBit;
        return w;
    };
    std::uint32_t word = Rendering::kFacesBit;
    if (allSlots) {
        // With allSlots, only the current slot's material is read, since setMaterial then copies
        // it to every slot; otherwise every slot in use contributes.
        word |= bitsOf(instance.materials[currentViewportSlot()]);
    } else {
        for (int s = 0; s < kViewportSlots; ++s) {
            if (viewportSlotInUse(s))
                word |= bitsOf(instance.materials[s]);
        }
    }
    // Inactive when commit left the part outside the video memory budget.
    if (!instance.element->tessellation().active)
        word |= Rendering::kInactiveBit;
    // A selected instance stays highlighted through a change of material.
    if (instance.selected)
        word |= Rendering::kHighlightedBit;
    instance.setStyleWord(word);
}

void Scene::setMaterial(ElementInstance& instance, const MaterialRecord& record, bool allSlots) {
    int slot = currentViewportSlot();
    instance.materials[slot] = record;
    // setWord 1 makes this slot override slot 0 in currentMaterial and materialChanged.
    instance.materials[slot].setWord = 1;
    bool featureTransparent = false;
    // transparent is cleared only when no feature material is transparent; recomputeStyleWord may
    // set it again from the new record.
    for (auto& f : instance.features)
        featureTransparent |= f->material.opacity() < 1.0f;
    if (!featureTransparent)
        instance.transparent = 0;
    recomputeStyleWord(instance, allSlots);
    if (allSlots) {
        // A copy is taken first, because the loop also overwrites the slot it was read from.
        const MaterialRecord copy = instance.materials[slot];
        instance.defaultMaterial = copy;
        for (auto& m : instance.materials)
            m = copy;
    }
    // The double-sided mask is refreshed after any copying to all slots.
    materialChanged(instance);
}

void Scene::show(ElementInstance& instance, bool shown) {
    const int slot = currentViewportSlot();
    instance.shownInSlot[static_cast<std::size_t>(slot)] = shown ? 1 : 0;
    // Without a record, only the instance's flag changes; writeRecord reads it when the instance
    // is appended.
    if (const std::uint32_t p = instance.position(); p != 0) {
        const auto bit = static_cast<std::uint16_t>(1u << slot);
        cull.shown[p] =
            static_cast<std::uint16_t>(shown ? (cull.shown[p] | bit) : (cull.shown[p] & ~bit));
    }
}

void Scene::showAll(bool shown) {
    for (auto& [id, inst] : instances)
        show(*inst, shown);
}

void Scene::select(ElementInstance& instance, bool viewportPick) {
    instance.selected = 1;
    if (viewportPick)
        instance.pickSelected = 1;
    selectionChanged(instance);
    // The highlight bit goes on the instance and on every feature, whole-part ones included;
    // deselect clears both selection flags and the bits.
    instance.setStyleWord(instance.styleWord() | Rendering::kHighlightedBit);
    for (auto& f : instance.features)
        f->setStyleWord(f->styleWord() | Rendering::kHighlightedBit);
    for (auto& f : instance.wholePartFeatures) {
        f->setStyleWord(f->styleWord() | Rendering::kHighlightedBit);
    }
}

void Scene::deselect(ElementInstance& instance) {
    instance.selected = 0;
    instance.pickSelected = 0;
    selectionChanged(instance);
    instance.setStyleWord(instance.styleWord() & ~Rendering::kHighlightedBit);
    for (auto& f : instance.features)
        f->setStyleWord(f->styleWord() & ~Rendering::kHighlightedBit);
    for (auto& f : instance.wholePartFeatures) {
        f->setStyleWord(f->styleWord() & ~Rendering::kHighlightedBit);
    }
}

void Scene::checkFeatureMaterials(ElementInstance& instance) {
    // A feature picked on its own is highlighted on its own: the part is then
    // drawn feature by feature, or the whole part would hide its highlight.
    bool uniform = true;
    for (auto& f : instance.features) {
        // Each feature must match the first in full material and in highlight bit. With no
        // features the instance stays uniform.
        const Feature& first = *instance.features[0];
        uniform = uniform && f->material == first.material &&
                  (f->styleWord() & Rendering::kHighlightedBit) ==
                      (first.styleWord() & Rendering::kHighlightedBit);
    }
    instance.uniformFeatures = uniform ? 1 : 0;
}

bool Scene::refreshIdOrder() {
    if (!idOrderStale_)
        return false;
    const std::size_t n = instances.size();
    idOrder_.clear();
    idOrder_.reserve(n);
    idElements_.resize(n);
    idSlots_.resize(n);
    boxes_.resize(n);
    radii_.resize(n);
    // The id order is the iteration order of instances. Boxes and radii are copied into compact
    // arrays for placement and sorting.
    for (auto& [id, inst] : instances) {
        const std::size_t i = idOrder_.size();
        // This back link lets instanceMoved find the instance's copy without a search.
        inst->idIndex_ = static_cast<std::uint32_t>(i);
        idOrder_.push_back(inst);
        idElements_[i] = inst->element;
        idSlots_[i] = inst->slot_;
        const BoxD& w = inst->worldBox;
        for (int a = 0; a < 3; ++a) {
            boxes_[i].min[a] = w.min[a];
            boxes_[i].max[a] = w.max[a];
        }
        radii_[i] = w.radius;
    }
    // A rebuilt order invalidates the moved list and the previous placement.
    moved_.clear();
    placedValid_ = false;
    idOrderStale_ = false;
    return true;
}

void Scene::instanceMoved(ElementInstance& instance) {
    // An instance already in the order gets its record refreshed at once.
    if (const std::uint32_t p = instance.position(); p != 0)
        writeBox(p, instance);
    const std::uint32_t i = instance.idIndex_;
    // A stale order is recopied by refreshIdOrder anyway; an index that no longer points back to
    // this instance is ignored.
    if (idOrderStale_ || i >= idOrder_.size() || idOrder_[i] != &instance)
        return;
    const BoxD& w = instance.worldBox;
    for (int a = 0; a < 3; ++a) {
        boxes_[i].min[a] = w.min[a];
        boxes_[i].max[a] = w.max[a];
    }
    radii_[i] = w.radius;
    // A box that moves twice is listed twice. Once the list reaches the instance count, the
    // incremental placement is given up.
    if (moved_.size() < idOrder_.size())
        moved_.push_back(i);
    else
        placedValid_ = false;  // as good as all of them: place them all
}

void Scene::commit() {
    // The order starts again from the empty entry at position 0. An empty scene also trims every
    // record array to that entry and returns before the tree is touched.
    nextSerial = 1;
    serialToInstance.clear();
    maxExtent = 0;
    orderCount = 1;
    renderOrder.assign(1, nullptr);
    if (instances.empty()) {
        cull.each([](auto& v) { v.resize(1); });
        return;
    }

    // Order matters: collectInstances recomputes sceneBox from the copied boxes, the tree is
    // rebuilt on that box, and only then are boxes placed and records permuted.
    const bool newIdOrder = refreshIdOrder();
    collectInstances(newIdOrder);
    tree.rebuild(sceneBox);
    placeInstances(newIdOrder);

    // Sorting needs at least two instances, i.e. orderCount of 3 or more.
    if (orderCount > 2)
        sortByRadius();
    rebuildRecords(true);

    std::int64_t total = 0;
    const std::int64_t half = videoMemoryBudget / 2;
    // Parts are walked in the new order and activated while the running total is below half the
    // budget. Example: half = 500 and sizes of 300 each give true, true, then false at a total of
    // 600.
    for (Element* e : orderElements_) {
        displayServer::VBO& vbo = e->tessellation();
        if (total < half) {
            vbo.active = true;
            total += static_cast<std::int64_t>(e->sizeEstimate);
        } else {
            vbo.active = false;
        }
    }
    activeBytes = total;

    if (renderer)
        renderer->modelSize = sceneSize();
}

void Scene::placeInstances(bool newIdOrder) {
    Tree::Node* root = tree.root();
    const std::size_t n = idOrder_.size();
    // With the same instances, a valid placement and an unchanged tree shape, only the listed
    // moved boxes are placed again.
    if (!newIdOrder && placedValid_ && placedShape_ == tree.shape()) {
        // Same instances, same tree: only a moved box can sit elsewhere.
        for (std::uint32_t i : moved_) {
            Tree::Node* node = nullptr;
            tree.place(&boxes_[i], 1, &node);
            placed_[i] = node;
            // A box that no node takes goes to the root.
            idOrder_[i]->node = node ? node : root;
        }
    } else {
        placed_.resize(n);
        tree.place(boxes_.data(), n, placed_.data());
        for (std::size_t i = 0; i < n; ++i) {
            // Prefetches the node field eight instances ahead for writing; it has no effect on
            // results.
            if (i + 8 < n)
                __builtin_prefetch(&idOrder_[i + 8]->node, 1);
            idOrder_[i]->node = placed_[i] ? placed_[i] : root;
        }
    }
    moved_.clear();
    placedShape_ = tree.shape();
    placedValid_ = true;
}

void Scene::collectInstances(bool newIdOrder) {
    const std::size_t n = idOrder_.size();
    // orderElements_ lists the parts for positions 1..n at indices 0..n-1. orderIds_ maps each
    // position to its id index, with position 0 mapped to 0.
    orderElements_.assign(idElements_.begin(), idElements_.end());
    renderOrder.resize(n + 1);
    std::copy(idOrder_.begin(), idOrder_.end(), renderOrder.begin() + 1);
    orderIds_.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i)
        orderIds_[i] = static_cast<std::uint32_t>(i == 0 ? 0 : i - 1);
    serialToInstance.resize(n + 1);
    serialToInstance[0] = nullptr;
    std::copy(idOrder_.begin(), idOrder_.end(), serialToInstance.begin() + 1);
    // Serials are renumbered only when the id order was rebuilt; serialToInstance[i + 1] is then
    // the instance with serial i + 1.
    if (newIdOrder) {
        for (std::size_t i = 0; i < n; ++i)
            idOrder_[i]->serial = static_cast<unsigned>(i + 1);
    }
    nextSerial = static_cast<unsigned>(n + 1);
    double lo = 999999999.9, hi = 0;
    BoxD box;
    // Bounds and radius range come from the id-order copies, which instanceMoved keeps current.
    for (std::size_t i = 0; i < n; ++i) {
        const Tree::PlaceBox& b = boxes_[i];
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], b.min[a]);
            box.max[a] = std::max(box.max[a], b.max[a]);
        }
        lo = std::min(lo, radii_[i]);
        hi = std::max(hi, radii_[i]);
    }
    int mostTriangles = 0;
    const Element* last = nullptr;
    // Only consecutive repeats of a part are skipped; the max makes repeated visits harmless.
    for (Element* e : idElements_) {
        if (e != last)
            mostTriangles =
                std::max(mostTriangles, static_cast<int>(e->tessellation().indexCount / 3));
        last = e;
    }
    orderCount = static_cast<int>(n + 1);
    minRadius = lo;
    maxRadius = hi;
    maxTriangles = mostTriangles;
    // From here on maxExtent is the largest instance radius.
    maxExtent = n > 0 ? hi : 0;
    sceneBox = BoxD();
    if (n > 0)
        sceneBox.set(box.min, box.max);
}

void Scene::reorderByRadius() {
    // Fewer than 3 instances leaves the order as it is. Otherwise the order is rebuilt like in
    // commit, without the tree, so rebuildRecords keeps the existing node fields.
    if (instances.size() < 3)
        return;
    nextSerial = 1;
    serialToInstance.clear();
    maxExtent = 0;
    orderCount = 1;
    renderOrder.assign(1, nullptr);
    collectInstances(refreshIdOrder());
    sortByRadius();
    rebuildRecords(false);
}

void Scene::sortByRadius() {
    // Counting sort into buckets 1..n, larger radii in smaller buckets,
    // stable within a bucket.
    const int n = orderCount - 1;
    // Buckets 0..n+1 are counted; bucket 0 stays empty, so the prefix sums start from zero.
    std::vector<int>& h = histogram_;
    h.assign(static_cast<std::size_t>(std::max(n, 1) + 2), 0);
    buckets_.resize(static_cast<std::size_t>(n));
    const double span = maxRadius - minRadius;
    // Worked example: n = 3 and radii 1..5 give scale (1 - 3) / 4 = -0.5. Radius 3 then goes to
    // floor(3 - 0.5 * 2 + 0.5) = bucket 2.
    const double scale = span > 0 ? (1.0 - n) / span : 0.0;
    for (int i = 0; i < n; ++i) {
        // radii_ is in id order, which matches renderOrder at this point because collectInstances
        // has just filled it in id order.
        const double x = radii_[static_cast<std::size_t>(i)];
        int b;
        // The end values are forced to buckets 1 and n, so rounding cannot push them out of range.
        if (x >= maxRadius) {
            b = 1;
        } else if (x <= minRadius) {
            b = n;
        } else {
            b = static_cast<int>(std::floor(n + scale * (x - minRadius) + 0.5));
            b = std::clamp(b, 1, n);
        }
        buckets_[static_cast<std::size_t>(i)] = b;
        ++h[static_cast<std::size_t>(b)];
    }
    for (int b = 1; b <= n + 1; ++b)
        h[b] += h[b - 1];  // h[b] = entries in buckets <= b
    scratchOrder.resize(static_cast<std::size_t>(orderCount));
    scratchOrder[0] = nullptr;
    scratchElements_.resize(static_cast<std::size_t>(n));
    scratchIds_.resize(static_cast<std::size_t>(orderCount));
    // Walking back to front and taking slots from each bucket's end keeps equal radii in their id
    // order. Example: two entries in bucket 1 with h[1] = 2 give the later one slot 2 and the
    // earlier one slot 1.
    for (int i = n - 1; i >= 0; --i) {
        const int slot = h[static_cast<std::size_t>(buckets_[static_cast<std::size_t>(i)])]--;
        scratchOrder[static_cast<std::size_t>(slot)] = renderOrder[static_cast<std::size_t>(i) + 1];
        // orderElements_ has no empty entry at the front, hence slot - 1.
        scratchElements_[static_cast<std::size_t>(slot) - 1] =
            orderElements_[static_cast<std::size_t>(i)];
        scratchIds_[static_cast<std::size_t>(slot)] = orderIds_[static_cast<std::size_t>(i) + 1];
    }
    // The swaps keep the old arrays as scratch. radii_ and the other id-order copies stay as they
    // are, linked to the new order through orderIds_.
    renderOrder.swap(scratchOrder);
    orderElements_.swap(scratchElements_);
    orderIds_.swap(scratchIds_);
}

}  // namespace vrxkernel
