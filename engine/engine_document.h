#pragma once
// CHalvornDocument: the scene engine's entry object. It owns the scene kernel,
// the device resources the renderer reads, the engine views (one per
// viewport) and the engine's property values. The client document changes
// the scene only through syncEvent; inside that call the document pulls the
// details back through IHalvornDocumentSync and applies them to the kernel.
//
// Every entry point reports a failure as an HRESULT with the thread's error
// information set. User-interface thread only; the renderer, the style words
// and the current viewport slot are process-wide.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/halvorn_document.h"
#include "engine/scene.h"
#include "platform/entry_point.h"
#include "platform/log.h"
#include "rendering/renderer.h"

namespace korvala::engine {

class CHalvornView;

// The specular power index of a shininess in 0..1: trunc(shininess * 127)
// kept in 1..127; a negative or undefined product gives 127.
std::uint32_t shininessIndex(double shininess);

// The render material of the client's 15 values (ambient, diffuse, specular,
// shininess, opacity, emissive, extra); a feature material passes 14 and
// leaves the extra at 0.
vrxkernel::MaterialRecord renderMaterial(const double* material, std::size_t count,
                                         const std::array<float, 16>& textureMatrix);

// The texture matrix of a component: identity scaled by (u, v, 1), then
// rotated by angle degrees about z.
std::array<float, 16> textureMatrix(float uScale, float vScale, float angleDegrees);

// The unit box of the box pass: 24 vertices of position and normal from
// -0.5 to 0.5 (the box record scales it by the full extents), and 36
// indices of 12 triangles that face outwards.
std::array<float, 144> unitBoxVertices();
std::array<std::uint16_t, 36> unitBoxIndices();

class CHalvornDocument final : public IHalvornDocument {
public:
    static constexpr std::string_view kEngineVersion =
        "Halvorn|VRX for DirectX 4.0 Test 109 (4.0.109.0)";
    static constexpr int kUserClipPlanes = 1;

    explicit CHalvornDocument(
        Rendering::Renderer& renderer = Rendering::Direct3dRenderer::instance());
    ~CHalvornDocument() override;
    CHalvornDocument(const CHalvornDocument&) = delete;
    CHalvornDocument& operator=(const CHalvornDocument&) = delete;

    // --- IHalvornDocument ---
    HRESULT syncEvent(long handle, long code) override;
    // The device is required; without sync the device is kept and S_FALSE
    // answered.
    HRESULT initialize(IHalvornDocumentSync* sync, Device* device) override;
    HRESULT setFloatPropertyValue(long kind, const float* values) override;
    HRESULT getFloatPropertyValue(long kind, float* values) override;
    HRESULT partExists(const char* id) override;
    HRESULT partExists2(const char* id) override;
    HRESULT getVersion(std::string* version) override;
    HRESULT getPickedPoint(double* x, double* y, double* z) override;
    HRESULT getHighlightedId(std::string* id) override;
    HRESULT drawModel(long displayMode) override;
    HRESULT getIntPropertyValue(long kind, long* value) override;
    HRESULT setIntPropertyValue(long kind, const long* value) override;
    HRESULT componentExists(const char* id) override;
    HRESULT drawModelFresh(long displayMode) override;
    HRESULT beginDynamicDraw(long displayMode) override;
    HRESULT getSelectedCount(long* count) override;
    HRESULT getSelectedIds(long capacity, std::string* ids) override;
    HRESULT getComponentTransformation(const char* id, double* matrix16) override;
    HRESULT getComponentMaterial(const char* id, double* material15) override;
    HRESULT getComponentGeometry(const char* id, std::string* part, double* box6,
                                 long* triangles) override;

    // --- what the views and the inspection of the engine read ---
    vrxkernel::Scene* scene() const { return scene_.get(); }
    Rendering::Renderer& renderer() const { return renderer_; }
    Device* device() const { return device_; }
    CHalvornView* currentView() const { return currentView_; }
    CHalvornView* view(const std::string& id) const;
    bool viewSlotFree(int slot) const { return slot >= 0 && slot < 10 && slotFree_[slot] != 0; }

    float contributionThreshold() const { return threshold_; }
    bool perspective() const { return perspective_ != 0; }
    long occlusionSwitch() const { return occlusionSwitch_; }
    long dynamicThreshold() const { return dynamicThreshold_; }
    long optimisationsOff() const { return optimisationsOff_; }
    const Rendering::TextFont& font() const { return font_; }

    const std::map<std::string, vrxkernel::ElementInstance*>& selected() const { return selected_; }
    const std::map<std::string, vrxkernel::ElementInstance*>& transformationCache() const {
        return transformationCache_;
    }
    const std::map<std::string, std::vector<vrxkernel::ElementInstance*>>& transformationGroups()
        const {
        return transformationGroups_;
    }

    // The section planes live with the renderer, whose passes read them.
    const std::map<std::string, Rendering::SectionPlane>& clipPlanes() const {
        return renderer_.sectionPlanes.planes();
    }

    struct Sketch {
        std::vector<float> vertices;
        std::vector<std::int32_t> indices;
        std::array<double, 16> matrix{};
    };
    const std::map<std::string, Sketch>& sketches() const { return sketches_; }
    const std::map<std::string, vrxkernel::MaterialRecord>& materialGroups() const {
        return materialGroups_;
    }
    // The material group an instance was added to; empty when none.
    std::string materialGroupOf(const vrxkernel::ElementInstance* instance) const;

    const vrxkernel::TextAnnotationElement* textAnnotation(const std::string& id) const;
    const vrxkernel::HudElement* hudElement(const std::string& id) const;
    // Moves a HUD element's top-left corner (pixels) in place; the queues
    // keep it. False for an unknown identifier.
    bool moveHudElement(const std::string& id, double x, double y);

    // Picking and dynamic highlighting keep these; a destroyed instance
    // takes every entry that refers to it or its features with it.
    struct HighlightState {
        Rendering::Drawable* highlighted = nullptr;
        Rendering::Drawable* lastHit = nullptr;
        Rendering::Drawable* pointHighlight = nullptr;
        long lastPoint = -1;
        const void* pointPickSurface = nullptr;
    };
    HighlightState highlight;

    // Draws the highlighted drawable's edges again over the frame being
    // drawn, so that a hover highlight outlives the frames after it. The
    // frame's queues are kept. Does nothing when none is highlighted.
    void drawDynamicHighlight();
    // The component whose identifier the colour-identifier surface holds
    // at (x, y); empty for the background, a position outside the
    // viewport or a surface that cannot be read. Changes no state.
    std::string componentAt(const void* identifierSurface, long x, long y);

private:
    friend class CHalvornView;

    // Runs body as the entry point label (location: "|Nimbrel: " + trace).
    template <class Body>
    HRESULT entry(std::string_view label, std::string_view trace, Body&& body);

    HRESULT initializeDevice(Device* device);
    void releaseDeviceObjects();
    void publish();

    // --- events ---
    void applyEvent(long handle, long code);
    std::string pullId(long handle, long kind);
    vrxkernel::ElementInstance& findInstance(const std::string& id);
    void addPart(long handle);
    void changePartGeometry(long handle);
    void changeTransparency(long handle);
    void changeMaterial(long handle);
    void changeMaterialExtension(long handle);
    void changeFeatureMaterials(long handle, vrxkernel::ElementInstance& instance,
                                bool withTexture);
    void changeTransformation(long handle);
    void addComponent(long handle);
    void commit();
    void clearScene();
    void addTextElement(long handle, bool label);
    void addHudElement(long handle);
    void removeHudElement(long handle);
    void removeTextElement(long handle);
    void createView(long handle);
    void removeView(long handle);
    void activateView(long handle);
    void createClipPlane(long handle);
    void changeClipPlane(long handle);
    void setSection(bool on);
    void setSectionBit(vrxkernel::ElementInstance& instance, bool on);
    // Under a section view, classifies the tree against the first plane and
    // keeps bit 0x80 only on instances the plane may cut or remove.
    void updateSectionBits();
    void deselectAll();

    // --- picking and dynamic highlighting (events 32, 42, 43, 44) ---
    // True when code is one of them; result is then the event's answer.
    bool pickingEvent(long handle, long code, HRESULT& result);
    HRESULT pickSelection(long handle);
    HRESULT renderPickBuffers(long handle);
    HRESULT highlightComponentAt(long handle);
    HRESULT highlightPointAt(long handle);
    // X < x < X + width and Y < y < Y + height of the device viewport.
    bool insideViewport(long x, long y) const;
    HRESULT readIdentifierPixel(long handle, long x, long y, platform::gfx::D3DCOLOR& rgb);
    bool sectionViewShown() const;
    bool anySectionWord() const;
    void clearPickViewport();
    // Queues the instances the last pickup left visible, each under `mode`;
    // their words keep their own.
    void submitScene(std::uint32_t mode);
    void drawInMode(Rendering::Drawable& drawable, std::uint32_t mode);
    // Dynamic highlight edges: flag 0 red, 1 black.
    void drawHighlight(Rendering::Drawable& drawable, long flag);
    // The live instance drawn with a colour identifier; null for the
    // background and for identifiers of nothing in this scene.
    vrxkernel::ElementInstance* instanceOfIdentifier(std::uint32_t identifier) const;
    std::uint32_t readIdentifier(platform::gfx::Surface* surface, long x, long y);
    std::uint32_t readBackBuffer(long x, long y);
    // The feature of the instance at (x, y), drawn at full detail.
    vrxkernel::Feature* featureAt(vrxkernel::ElementInstance& instance, std::uint32_t mode, long x,
                                  long y);
    // The instance's marker point in world coordinates; false without one.
    static bool markerPoint(vrxkernel::ElementInstance& instance, double p[3]);
    // Whether the marker point lies where the section plane cuts away.
    bool removedBySection(vrxkernel::ElementInstance& instance);

    // Sets a feature's material and the style bits that follow it.
    void setFeatureMaterial(vrxkernel::Feature& feature, const vrxkernel::MaterialRecord& record);
    // Carries a uniform feature material over to the whole-part feature and
    // the current slot's transparency to it.
    void updateWholePart(vrxkernel::ElementInstance& instance);
    // Drops every reference this document holds to the instance.
    void forget(vrxkernel::ElementInstance* instance);
    void destroyInstance(vrxkernel::ElementInstance* instance);

    Rendering::Renderer& renderer_;
    IHalvornDocumentSync* sync_ = nullptr;
    Device* device_ = nullptr;
    std::unique_ptr<vrxkernel::Scene> scene_;

    std::shared_ptr<platform::gfx::VertexBuffer> boxVertices_;
    std::shared_ptr<platform::gfx::IndexBuffer> boxIndices_;
    std::shared_ptr<platform::gfx::VertexDeclaration> boxDeclaration_;
    std::shared_ptr<platform::gfx::VertexDeclaration> quadDeclaration_;
    std::shared_ptr<platform::gfx::VertexDeclaration> colourQuadDeclaration_;
    std::shared_ptr<platform::gfx::VertexBuffer> quadVertices_;        // 144 bytes
    std::shared_ptr<platform::gfx::VertexBuffer> colourQuadVertices_;  // 120 bytes

    std::map<std::string, std::unique_ptr<CHalvornView>> views_;
    CHalvornView* currentView_ = nullptr;
    std::array<std::uint8_t, 10> slotFree_{};

    std::map<std::string, vrxkernel::ElementInstance*> selected_;
    std::map<std::string, vrxkernel::ElementInstance*> transformationCache_;
    std::map<std::string, std::vector<vrxkernel::ElementInstance*>> transformationGroups_;
    std::map<std::string, vrxkernel::MaterialRecord> materialGroups_;
    std::map<const vrxkernel::ElementInstance*, std::string> instanceGroups_;
    std::map<std::string, Sketch> sketches_;
    std::map<std::string, std::unique_ptr<vrxkernel::TextAnnotationElement>> texts_;
    std::map<std::string, std::unique_ptr<vrxkernel::HudElement>> huds_;

    std::array<std::array<float, 4>, 5> colours_{};
    std::array<float, 3> vector_{};
    float threshold_ = 1.0f;
    long flags_ = 0;
    long perspective_ = 1;
    long occlusionSwitch_ = 0;
    long dynamicThreshold_ = 0;
    long optimisationsOff_ = 0;
    long counter_ = 0;
    Rendering::TextFont font_;
};

// An HRESULT failure keeps its own code and names the trace location; every
// other failure is E_FAIL with the label's text.
template <class Body>
HRESULT CHalvornDocument::entry(std::string_view label, std::string_view trace, Body&& body) {
    platform::TraceScope scope(trace);
    HRESULT hr = platform::S_OK;
    auto failure = platform::catchFailure([&] { hr = body(); });
    if (failure) {
        if (failure->kind == platform::CaughtFailure::Kind::HResult) {
            hr = platform::reportError(
                failure->code, "HRESULT( " + failure->hresultText + " ) in " + scope.location());
        } else {
            hr = platform::reportError(platform::E_FAIL, platform::entryPointText(label, *failure));
        }
    }
    scope.hr = hr;
    return hr;
}

}  // namespace korvala::engine
