#pragma once
// The renderer: maps every submitted drawable's style word through a fixed
// table of 262,144 slots to a Style, queues it there, and draws all styles
// in their creation order. One per process (Direct3dRenderer::instance);
// tests may construct their own. Used on the rendering thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "rendering/drawable.h"
#include "rendering/section_plane.h"
#include "rendering/style.h"

namespace Rendering {

class StyleData;

// What the engine hands the renderer with its device: the unit box mesh
// (24 vertices of position and normal, 36 indices), the HUD quad
// declaration, and the overlays queued every frame in key order. The
// engine's scene derives from it; none of the pointers is owned here.
struct DeviceResources {
    virtual ~DeviceResources() = default;
    gfx::VertexDeclaration* boxDeclaration = nullptr;
    gfx::VertexBuffer* boxVertexBuffer = nullptr;
    gfx::IndexBuffer* boxIndexBuffer = nullptr;
    gfx::VertexDeclaration* hudDeclaration = nullptr;
    std::map<std::string, Drawable*> textAnnotations;
    std::map<std::string, Drawable*> hudElements;
};

class Renderer {
public:
    static constexpr std::uint32_t kSlotCount = 0x40000;
    static constexpr std::size_t kMaxStyles = 100;
    static constexpr std::size_t kInitialPickingEntries = 900000;

    // Builds the style table: every slot at the default style (one NullPass),
    // then the 87 styles in their slots.
    Renderer();
    virtual ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The slot of a style word.
    static std::uint32_t styleIndex(std::uint32_t word);

    // Stores the device and resources (neither owned; both may be replaced
    // at every draw).
    void attachDevice(gfx::Device* device, DeviceResources* resources);
    // Calls onDeviceAttached on every pass of every style, in style order.
    void deviceAttached();
    gfx::Device* device() const { return device_; }
    DeviceResources* resources() const { return resources_; }

    // Empties every queue; capacities remain.
    virtual void clearQueues();
    // Queues the overlays of the resources (Direct3dRenderer).
    virtual void queueOverlays() {}
    // Queues a drawable, or its parts when the style expands parts.
    void submit(Drawable* drawable);
    // Resets the frame counters and renders every style with a queue.
    void renderAll();
    // Draws one drawable alone in a temporary mode (dynamic highlight,
    // picking): the queues are cleared, the drawable is queued with `mode`
    // in its word and rendered, and its word gets its own mode back.
    void drawAlone(Drawable& drawable, std::uint32_t mode);

    Style& styleAt(std::uint32_t slot) const { return *table_.at(slot); }
    Style& defaultStyle() const { return *defaultStyle_; }
    // The styles in creation order (the drawing order of a frame).
    const std::vector<Style*>& styles() const { return styleRing_; }

    // The three render states passes stash here: 0 D3DRS_CLIPPING,
    // 1 D3DRS_NORMALIZENORMALS, 2 D3DRS_CULLMODE.
    void saveRenderState(int which);
    void restoreRenderState(int which);

    // Frame counters, reset by renderAll.
    long batchCount = 0;
    long triangleCount = 0;

    // Owner drawn with colour identifier n (entry 0 is the background).
    Drawable* pickedOwner(std::uint32_t identifier) const;
    void setPickedOwner(std::uint32_t identifier, Drawable* owner);
    std::size_t pickingTableSize() const { return pickingTable_.size(); }

    // Colour of highlighted drawables, green at first.
    gfx::ColorValue highlightColor{0.0f, 1.0f, 0.0f, 1.0f};
    // The scene box's diagonal, published by the scene at every commit.
    double modelSize = 0.0;
    // The section view's clip planes, kept by the engine's events.
    SectionPlanes sectionPlanes;

private:
    Style* addStyle(bool expandParts);
    void registerStyle(Style* style, std::uint32_t slot);
    void buildStyleTable();

    gfx::Device* device_ = nullptr;
    DeviceResources* resources_ = nullptr;
    std::unique_ptr<Style> defaultStyle_;
    std::vector<std::unique_ptr<Style>> ownedStyles_;
    std::vector<Style*> styleRing_;
    std::vector<Style*> table_;
    gfx::DWORD savedStates_[3] = {gfx::TRUE, gfx::FALSE, gfx::D3DCULL_CW};
    std::vector<Drawable*> pickingTable_;
};

class Direct3dRenderer : public Renderer {
public:
    // The process's renderer, built on first use and kept.
    static Direct3dRenderer& instance();

    // Refills the text-annotation style (slot 2) and the HUD style (slot 1)
    // from the resources' collections, in key order.
    void queueOverlays() override;
};

}  // namespace Rendering
