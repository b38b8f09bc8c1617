#pragma once
// The scene kernel: what the engine document has learnt about the model, in
// the form the per-frame pickup and the renderer's passes walk.
//
//   Element          one per part: its id and its buffer set (shared by every
//                    placement of the part)
//   ElementInstance  one per component: a placement of an element with its
//                    world matrix and box, materials per viewport slot,
//                    visibility and selection
//   CullingRecords   what the pickup reads and writes of every instance
//                    (its culling results and level of detail among them),
//                    in flat arrays
//   Feature          one per face group of an instance, so passes can draw
//                    and colour features separately
//
// Everything here runs on the thread that owns the engine document; the
// style words and the current viewport slot are
// process-wide and unguarded.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/spatial_index.h"
#include "platform/gfx/device.h"
#include "rendering/geometry/vbo.h"
#include "rendering/renderer.h"
#include "rendering/style_data.h"

namespace vrxkernel {

namespace gfx = korvala::platform::gfx;
using BoxD = Box<double>;
using Vec3 = BoxD::Vec3;

inline constexpr int kViewportSlots = 10;
// The largest float: an empty box runs from +this to -this.
inline constexpr double kEmptyBoxBound = 3.4028234663852886e38;

// The viewport being drawn (0-9), set when a view is activated.
int currentViewportSlot();
void setCurrentViewportSlot(int slot);
// Which of the ten slots have a view; material tests look only at these.
bool viewportSlotInUse(int slot);
void setViewportSlotInUse(int slot, bool used);

// What a drawable's material is, per viewport slot.
struct MaterialRecord : Rendering::MaterialRecord {
    MaterialRecord();

    float opacity() const { return material.Diffuse.a; }
    bool hasTexture() const { return texture != nullptr || !textureId.empty(); }
    // Colours and opacity only: what decides whether per-feature colours show.
    bool sameColoursAndOpacity(const MaterialRecord& other) const;
    friend bool operator==(const MaterialRecord& a, const MaterialRecord& b);

    std::uint32_t firstWord = 0;
    // 1 when this viewport slot overrides slot 0.
    std::uint32_t setWord = 0;
    std::shared_ptr<gfx::Texture> texture;
    std::string textureId;
    std::uint8_t doubleSided = 0;
    // The specular power index, 1..127, from the material's shininess.
    std::uint32_t shininess = 0;
    float extra = 0;  // material index 14
    float scale = 1.0f;
    float extensionValue = 0;
    std::array<float, 16> textureMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class Scene;
class ElementInstance;

class Element {
public:
    // Registers itself in the scene's element map under id, replacing any
    // element there. Throws std::invalid_argument for an empty id.
    Element(Scene& scene, const std::string& id);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // The buffer set, created on first use.
    displayServer::VBO& tessellation();
    bool hasTessellation() const { return tessellation_ != nullptr; }

    std::string id;
    int instanceCount = 0;
    std::uint8_t placeholder = 1;
    // The part's box in part coordinates.
    BoxD partBox;
    // Bytes the part's buffers take, as estimated from its counts.
    std::uint64_t sizeEstimate = 0;

private:
    Scene& scene_;
    std::unique_ptr<displayServer::VBO> tessellation_;
};

class Feature : public Rendering::StyleData {
public:
    Feature(ElementInstance& instance, std::uint32_t featureIndex, bool wholePart);

    Rendering::Status getWorldMatrix(const double*& matrix) override;
    Rendering::Status getBuffers(const Rendering::DrawableBuffers*& buffers) override;
    Rendering::Status getVertexBytes(std::uint32_t& bytes) override;
    Rendering::Status getEdgeIndexCount(std::uint32_t& count) override;
    Rendering::Status getIndexCount(std::uint32_t& count) override;
    Rendering::Status getStartIndex(std::uint32_t& start) override;
    Rendering::Status getOwner(Rendering::Drawable*& owner) override;
    Rendering::Status getMaterial(const Rendering::MaterialRecord*& material) override;
    Rendering::Status getTextures(std::span<gfx::Texture* const>& textures) override;
    Rendering::Status getTextureMatrix(const float*& matrix) override;
    Rendering::Status getDepthBiasScale(double& scale) override;
    Rendering::Status getHighlightFlag(long& flag) override;

    MaterialRecord material;
    std::vector<std::vector<float>> vertexArrays;
    std::uint32_t featureIndex;
    std::uint8_t wholePart;
    ElementInstance* instance;

private:
    // The index range this feature draws at the instance's level.
    bool range(std::uint32_t& start, std::uint32_t& count);
    gfx::Texture* textureSlot_ = nullptr;
};

class ElementInstance : public Rendering::StyleData {
public:
    // Use Scene::addInstance; throws std::invalid_argument when the id is taken.
    ElementInstance(Scene& scene, Element& element, const std::string& id,
                    const double worldMatrix[16], const std::string& name);
    ~ElementInstance() override;

    // Drawable answers (see the renderer's interface).
    Rendering::Status getWorldMatrix(const double*& matrix) override;
    Rendering::Status getVertexBuffer(gfx::VertexBuffer*& buffer) override;
    Rendering::Status getBuffers(const Rendering::DrawableBuffers*& buffers) override;
    Rendering::Status getVertexBytes(std::uint32_t& bytes) override;
    Rendering::Status getEdgeIndexCount(std::uint32_t& count) override;
    Rendering::Status getIndexCount(std::uint32_t& count) override;
    Rendering::Status getStartIndex(std::uint32_t& start) override;
    Rendering::Status getParts(std::span<Rendering::Drawable* const>& parts,
                               bool features) override;
    Rendering::Status getMaterial(const Rendering::MaterialRecord*& material) override;
    Rendering::Status getTextures(std::span<gfx::Texture* const>& textures) override;
    Rendering::Status getTextureMatrix(const float*& matrix) override;
    Rendering::Status getDepthBiasScale(double& scale) override;
    Rendering::Status getBoxTransform(const float*& matrix) override;
    Rendering::Status getActiveFlag(bool& active) override;
    Rendering::Status getVirtualParts(std::span<Rendering::Drawable* const>& parts) override;
    Rendering::Status getVirtualPartCount(std::uint32_t& count) override;
    Rendering::Status getHighlightFlag(long& flag) override;
    Rendering::Status getPointList(const Rendering::PointVertex*& points,
                                   std::uint32_t& count) override;
    Rendering::Status getSecondPointList(const Rendering::PointVertex*& points,
                                         std::uint32_t& count) override;
    Rendering::Status getMarkerPoints(std::uint32_t k, const Rendering::PointVertex*& points,
                                      std::uint32_t& count) override;
    Rendering::Status getSerial(std::uint64_t& serial) override;

    // Copies the matrix (doubles and floats) and re-derives the world box.
    void setWorldMatrix(const double matrix[16]);
    // The material of the current slot when it overrides slot 0, else slot 0.
    MaterialRecord& currentMaterial();
    std::uint32_t featureCount() const { return static_cast<std::uint32_t>(features.size()); }
    // The triangles of the current level, for the resolution statistics.
    std::uint32_t triangleCount();

    // This frame's culling results, kept in the scene's records.
    bool occluded() const;
    bool visibleThisFrame() const;
    int contributionClass() const;
    double contribution() const;
    int resolutionLevel() const;
    // Picking draws an instance at full detail for a moment.
    void setResolutionLevel(int level);
    // Its position in the render order and the culling records (0: in neither).
    std::uint32_t position() const;

    Element* element;
    std::uint8_t enabled = 1;
    std::array<std::uint8_t, kViewportSlots> shownInSlot;
    long highlightFlag = 0;
    // Commit reads the element and the world box and writes the serial and
    // the node of every instance: they sit together.
    unsigned serial = 0;
    Tree::Node* node = nullptr;
    BoxD worldBox;
    std::string id;
    std::array<Vec3, 8> localCorners{};
    std::array<Vec3, 8> worldCorners{};
    std::vector<std::pair<std::vector<float>, std::vector<std::uint32_t>>> temporalGeometry;
    std::uint8_t transparent = 0;
    std::uint8_t selected = 0;
    std::uint8_t pickSelected = 0;
    std::array<double, 16> worldMatrix{};
    std::array<float, 16> worldMatrixFloat{};
    std::string name;
    std::array<MaterialRecord, kViewportSlots> materials;
    MaterialRecord defaultMaterial;
    std::array<float, 16> boxMatrix{};
    std::vector<std::unique_ptr<Feature>> features;
    std::vector<std::unique_ptr<Feature>> wholePartFeatures;
    std::uint8_t uniformFeatures = 0;
    std::uint32_t lineVertexOffset = 0;
    std::vector<Rendering::PointVertex> lineVertices;

private:
    friend class Feature;
    friend class Scene;
    void deriveWorldBox();
    Scene& scene_;
    // Position in the scene's id-ordered copies while they are current.
    std::uint32_t idIndex_ = UINT32_MAX;
    // Its entry in the scene's map to render positions, for as long as it lives.
    std::uint32_t slot_ = 0;
    Rendering::DrawableBuffers buffers_{};
    std::vector<Rendering::Drawable*> featurePointers_;
    std::vector<Rendering::Drawable*> wholePartPointers_;
    std::vector<Rendering::PointVertex> markerScratch_;
};

// Drawables for head-up display items and text annotations; never culled
// and never placed in the tree.
class HudElement : public Rendering::StyleData {
public:
    HudElement();
    Rendering::Status getWorldMatrix(const double*& matrix) override;
    Rendering::Status getTextures(std::span<gfx::Texture* const>& textures) override;
    Rendering::Status getScreenAnchor(long& anchor) override;

    std::array<double, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::shared_ptr<gfx::Texture> texture;
    long anchor = 0;

private:
    gfx::Texture* textureSlot_ = nullptr;
};

class TextAnnotationElement : public Rendering::StyleData {
public:
    TextAnnotationElement();
    Rendering::Status getWorldMatrix(const double*& matrix) override;
    Rendering::Status getText(std::string& text) override;
    Rendering::Status getFont(const Rendering::TextFont*& font) override;
    Rendering::Status getTextFormat(std::uint32_t& flags) override;
    Rendering::Status getDeviceResources(std::span<gfx::Resource* const>& resources) override;

    std::array<double, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string text;
    Rendering::TextFont font;
    std::uint32_t format = 0;
    // Text surface, drawing texture, quad and declaration (rendering/overlay.h).
    std::vector<std::shared_ptr<gfx::Resource>> resources;

private:
    std::vector<gfx::Resource*> resourceSlots_;
};

// What the pickup reads and writes of each instance, in flat arrays in the
// render order (entry 0 unused, like the order itself), so that a frame's
// walk streams through memory instead of visiting scattered instances.
// Written when an instance is added, at commit (its node), and whenever it
// moves, is shown or hidden, is selected or changes material; each re-sort
// of the order carries the records along.
struct CullingRecords {
    // The world box rounded outwards to floats, and the sphere the
    // contribution is measured with.
    struct BoxF {
        float min[3];
        float max[3];
    };
    struct Sphere {
        double centre[3];
        double radius;
    };
    static constexpr std::uint16_t kNoNode = 0xFFFF;
    // The bits of `bits`.
    static constexpr std::uint8_t kVisible = 1;   // the frustum holds some of the box
    static constexpr std::uint8_t kOccluded = 2;  // hidden behind earlier instances
    static constexpr std::uint8_t kEnabled = 4;
    static constexpr std::uint8_t kHeld = 8;  // the node holds the box (placed since the last move)
    static constexpr std::uint8_t kSelected = 16;  // selected or picked: drawn at full detail

    std::vector<BoxF> box;
    std::vector<Sphere> sphere;
    // Pre-order index of the instance's node, or kNoNode.
    std::vector<std::uint16_t> node;
    // Bit s: shown in viewport slot s; the material of slot s is double-sided.
    std::vector<std::uint16_t> shown;
    std::vector<std::uint16_t> doubleSided;
    std::vector<std::uint8_t> bits;
    std::vector<std::uint8_t> contributionClass;
    std::vector<double> contribution;
    std::vector<int> lastFrame;
    // The instance's slot in the scene's map to positions.
    std::vector<std::uint32_t> slot;

    // By slot rather than by position, since only drawn instances and
    // occlusion candidates read them: they stay put through every re-sort.
    // The level of detail, the oriented box's world corners for the
    // occlusion test, and the frames a refused occluder still waits.
    std::vector<std::uint8_t> level;
    std::vector<std::array<std::array<float, 3>, 8>> corners;
    std::vector<std::uint8_t> occluderRetry;

    std::size_t size() const { return bits.size(); }
    // The frame state of an instance no pickup has seen: visible, drawn at
    // full detail.
    void freshFrameState(std::size_t p) {
        bits[p] = kVisible;
        contributionClass[p] = 3;
        contribution[p] = 1.0;
        lastFrame[p] = 0;
    }
    // Calls f on every array by position, and with the same array of other.
    template <class F>
    void each(F&& f) {
        eachWith(*this, [&](auto& v, auto&) { f(v); });
    }
    template <class F>
    void eachWith(CullingRecords& other, F&& f) {
        f(box, other.box);
        f(sphere, other.sphere);
        f(node, other.node);
        f(shown, other.shown);
        f(doubleSided, other.doubleSided);
        f(bits, other.bits);
        f(contributionClass, other.contributionClass);
        f(contribution, other.contribution);
        f(lastFrame, other.lastFrame);
        f(slot, other.slot);
    }
};

// The scene is also the record of device resources the renderer reads: the
// unit box, the HUD declaration and the overlay collections.
class Scene : public Rendering::DeviceResources {
public:
    // device makes every buffer set and may not be null. The video-memory
    // budget is the device's free-memory figure (0 when it has none).
    explicit Scene(gfx::Device* device);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Finds or creates the element, then hands it the tessellation. Throws
    // std::bad_alloc-like std::runtime_error "Vertices or normals has a zero
    // pointer or count" when positions, normals or the count are missing.
    Element& addPartTessellation(const std::string& partId, const float* positions,
                                 const float* normals, const float* textureCoordinates,
                                 const std::uint32_t* indices, std::uint32_t vertexCount,
                                 std::uint32_t indexCount, const std::uint32_t* featureCounts,
                                 std::uint32_t featureCount);
    // An element that has only a box and a size estimate until its geometry comes.
    Element& addPlaceholderPart(const std::string& partId, const double boxMin[3],
                                const double boxMax[3], std::uint32_t vertexCount,
                                std::uint32_t indexCount, std::uint32_t featureCount);
    // The new instance, or null when its id is taken (the scene is unchanged).
    ElementInstance* addInstance(Element& element, const std::string& componentId,
                                 const double worldMatrix[16], const std::string& name = {});
    // Destroys the instance, and its element with its last instance.
    void removeInstance(ElementInstance* instance);
    // Drops every instance and element.
    void clear();
    bool renameInstance(const std::string& oldId, const std::string& newId);

    void setWorldMatrix(ElementInstance& instance, const double matrix[16]);
    // Stores the record in the current slot (or, with allSlots, in every
    // slot and as the default) and recomputes the style word.
    void setMaterial(ElementInstance& instance, const MaterialRecord& record, bool allSlots);
    void show(ElementInstance& instance, bool shown);
    // Re-reads which viewport slots draw the instance double-sided.
    void materialChanged(ElementInstance& instance);
    // Re-reads whether the instance is selected or picked.
    void selectionChanged(ElementInstance& instance);
    void showAll(bool shown);
    void select(ElementInstance& instance, bool viewportPick);
    void deselect(ElementInstance& instance);
    // uniformFeatures = every feature's material equals the first one's.
    void checkFeatureMaterials(ElementInstance& instance);

    // Orders the instances, rebuilds the spatial index, decides which parts
    // get video memory and publishes the model size.
    void commit();
    // The eye left the model: re-sort by radius, tree and parts untouched.
    void reorderByRadius();

    Element* findElement(const std::string& id) const;
    ElementInstance* findInstance(const std::string& id) const;

    gfx::Device* device() const { return device_; }
    // The renderer the model size is published to; may be null.
    Rendering::Renderer* renderer = nullptr;

    std::map<std::string, Element*> elements;
    std::map<std::string, ElementInstance*> instances;
    // Instance by serial, filled by commit (serials run 1 .. orderCount - 1;
    // entry 0 and the entries of destroyed instances are null).
    std::vector<ElementInstance*> serialToInstance;
    ElementInstance* instanceOfSerial(unsigned serial) const {
        return serial < serialToInstance.size() ? serialToInstance[serial] : nullptr;
    }
    // The render order: entries 1 .. orderCount - 1 (entry 0 is never
    // used); the scratch order receives each sort, then the two swap.
    std::vector<ElementInstance*> renderOrder;
    std::vector<ElementInstance*> scratchOrder;
    int orderCount = 1;
    long long totalTriangles = 0;
    long long totalVertices = 0;
    double minRadius = 999999999.9;
    double maxRadius = 0;
    int maxTriangles = 0;
    BoxD sceneBox;
    Tree tree;
    unsigned nextSerial = 1;
    double maxExtent = 0;
    std::int64_t videoMemoryBudget = 128000000;
    std::int64_t activeBytes = 0;

    // The records of the render order's instances, position by position.
    CullingRecords cull;
    // Render position of each live instance's slot (0: in no order).
    std::vector<std::uint32_t> positionOfSlot;
    // After the render order was permuted: perm[p] is the old position of
    // the instance now at p. Carries the records along.
    void orderPermuted(const std::vector<std::uint32_t>& perm);

    std::span<ElementInstance* const> order() const {
        return {renderOrder.data() + 1, static_cast<std::size_t>(orderCount - 1)};
    }
    // The diagonal of the scene box, 0 while it is empty.
    double sceneSize() const;

private:
    friend class ElementInstance;
    friend class Element;
    void appendToOrder(ElementInstance* instance);
    // Rebuilds the id-ordered copies after the instance map changed; true
    // when it did.
    bool refreshIdOrder();
    // Extremes, scene box, serials (written only when the id order is new:
    // otherwise they are unchanged) and the unsorted order.
    void collectInstances(bool newIdOrder);
    // Places the instances whose node may have changed since the last commit.
    void placeInstances(bool newIdOrder);
    void sortByRadius();
    // Keeps the copies of a moved instance's box current.
    void instanceMoved(ElementInstance& instance);
    // Rebuilds the records for a new render order, carrying each instance's
    // over from its old position; with placed, its node is taken anew from
    // the placement.
    void rebuildRecords(bool placed);
    // Writes the records of the instance at position p from the instance.
    void writeRecord(std::uint32_t p);
    // The record fields that follow from the instance's box and node.
    void writeBox(std::uint32_t p, const ElementInstance& instance);
    void writeNode(std::uint32_t p, const ElementInstance& instance);
    std::vector<std::uint32_t> freeSlots_;
    std::uint32_t allocateSlot();
    CullingRecords scratchRecords_;
    std::vector<std::uint32_t> scratchPerm_;

    // What commit reads of each instance, kept in id order so that placement
    // and sort walk contiguous memory instead of the scattered instances:
    // built with the id order, and the boxes and radii rewritten whenever an
    // instance moves. placed_ holds each one's node under tree shape
    // placedShape_; moved_ lists who moved since.
    std::vector<ElementInstance*> idOrder_;
    std::vector<Element*> idElements_;
    std::vector<Tree::PlaceBox> boxes_;
    std::vector<double> radii_;
    std::vector<Tree::Node*> placed_;
    std::vector<std::uint32_t> moved_;
    std::uint64_t placedShape_ = 0;
    bool placedValid_ = false;
    bool idOrderStale_ = true;
    // Each instance's slot, in id order; and the id index of each render
    // position, which follows the render order through the sort.
    std::vector<std::uint32_t> idSlots_;
    std::vector<std::uint32_t> orderIds_;
    std::vector<std::uint32_t> scratchIds_;
    // The elements follow the render order through the sort.
    std::vector<Element*> orderElements_;
    std::vector<Element*> scratchElements_;
    std::vector<int> buckets_;
    std::vector<int> histogram_;
    void destroyInstance(ElementInstance* instance);
    void recomputeStyleWord(ElementInstance& instance, bool allSlots);

    gfx::Device* device_;
};

// Bytes a part of V vertices and I indices takes in video memory.
std::uint64_t partSizeEstimate(std::uint64_t vertexCount, std::uint64_t indexCount);

}  // namespace vrxkernel
