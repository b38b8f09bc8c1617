#pragma once
// The interface of everything the renderer queues and draws: element
// instances and their features, geometry parts, HUD elements and text
// annotations. Every query answers a status: 0 done, 2 nothing to give,
// 3 not provided (the default of every operation here). Out-parameters are
// written only when the answer is 0.
//
// Pointers handed out stay owned by the drawable and are valid until it
// changes or is destroyed; the renderer uses them within one frame on the
// rendering thread only.

#include <cstdint>
#include <span>
#include <string>

#include "platform/gfx/resources.h"

namespace Rendering {

namespace gfx = korvala::platform::gfx;

using Status = long;
inline constexpr Status kDone = 0;
inline constexpr Status kNothingToGive = 2;
inline constexpr Status kNotProvided = 3;

// The five device handles of a drawable's buffer set. Any may be null.
struct DrawableBuffers {
    gfx::VertexBuffer* vertexBuffer = nullptr;  // 32-byte vertices, FVF 0x112
    gfx::IndexBuffer* indexBuffer = nullptr;    // triangles of the current level of detail
    gfx::IndexBuffer* edgeIndexBuffer = nullptr;
    gfx::VertexBuffer* boxVertexBuffer = nullptr;
    gfx::IndexBuffer* boxIndexBuffer = nullptr;
};

// What the passes need of a material: the device material and how the
// texture combines with it (5: the texture alone). Owners may derive to
// keep more.
struct MaterialRecord {
    gfx::Material material{};
    long textureMode = 0;
};

// A point with its colour, 16 bytes: FVF D3DFVF_XYZ | D3DFVF_DIFFUSE.
struct PointVertex {
    float x, y, z;
    std::uint32_t color;
};
static_assert(sizeof(PointVertex) == 16);

// A text annotation's font.
struct TextFont {
    std::string family;
    int cellHeight = 0;
    int weight = 400;
    bool antialiased = true;
};

class Drawable {
public:
    virtual ~Drawable() = default;

    // 16 doubles, row-vector order, translation in elements 12-14.
    virtual Status getWorldMatrix(const double*& matrix) {
        (void)matrix;
        return kNotProvided;
    }
    // Not used by the renderer: the buffer set's vertex buffer.
    virtual Status getVertexBuffer(gfx::VertexBuffer*& buffer) {
        (void)buffer;
        return kNotProvided;
    }
    virtual Status getBuffers(const DrawableBuffers*& buffers) {
        (void)buffers;
        return kNotProvided;
    }
    // Position bytes; the vertex count is this / 12.
    virtual Status getVertexBytes(std::uint32_t& bytes) {
        (void)bytes;
        return kNotProvided;
    }
    // Two per edge.
    virtual Status getEdgeIndexCount(std::uint32_t& count) {
        (void)count;
        return kNotProvided;
    }
    virtual Status getIndexCount(std::uint32_t& count) {
        (void)count;
        return kNotProvided;
    }
    // kNothingToGive: nothing to draw.
    virtual Status getStartIndex(std::uint32_t& start) {
        (void)start;
        return kNotProvided;
    }
    // The element instance a part is drawn for.
    virtual Status getOwner(Drawable*& owner) {
        (void)owner;
        return kNotProvided;
    }
    // The drawable's parts (an element instance's features); `features` asks
    // for the per-feature parts even where a whole-part entry would do.
    virtual Status getParts(std::span<Drawable* const>& parts, bool features) {
        (void)parts;
        (void)features;
        return kNotProvided;
    }
    virtual Status getMaterial(const MaterialRecord*& material) {
        (void)material;
        return kNotProvided;
    }
    // The first entry is the texture.
    virtual Status getTextures(std::span<gfx::Texture* const>& textures) {
        (void)textures;
        return kNotProvided;
    }
    // 16 floats.
    virtual Status getTextureMatrix(const float*& matrix) {
        (void)matrix;
        return kNotProvided;
    }
    virtual Status getText(std::string& text) {
        (void)text;
        return kNotProvided;
    }
    virtual Status getFont(const TextFont*& font) {
        (void)font;
        return kNotProvided;
    }
    virtual Status getDepthBiasScale(double& scale) {
        (void)scale;
        return kNotProvided;
    }
    // 16 floats: half-extents on the diagonal (0, 5, 10), centre in 12-14.
    virtual Status getBoxTransform(const float*& matrix) {
        (void)matrix;
        return kNotProvided;
    }
    virtual Status getScreenAnchor(long& anchor) {
        (void)anchor;
        return kNotProvided;
    }
    // Not used by the renderer.
    virtual Status getActiveFlag(bool& active) {
        (void)active;
        return kNotProvided;
    }
    // The style word; drawables without one answer 0 (see StyleData).
    virtual std::uint32_t styleWord() const { return 0; }
    virtual Status setStyleWord(std::uint32_t word) {
        (void)word;
        return kNotProvided;
    }
    virtual Status getVirtualParts(std::span<Drawable* const>& parts) {
        (void)parts;
        return kNotProvided;
    }
    virtual Status getVirtualPartCount(std::uint32_t& count) {
        (void)count;
        return kNotProvided;
    }
    virtual Status setOwner(Drawable* owner) {
        (void)owner;
        return kNotProvided;
    }
    // 0 or 1.
    virtual Status getHighlightFlag(long& flag) {
        (void)flag;
        return kNotProvided;
    }
    virtual Status getPointList(const PointVertex*& points, std::uint32_t& count) {
        (void)points;
        (void)count;
        return kNotProvided;
    }
    virtual Status getSecondPointList(const PointVertex*& points, std::uint32_t& count) {
        (void)points;
        (void)count;
        return kNotProvided;
    }
    // `k` selects the marker (the renderer passes 1).
    virtual Status getMarkerPoints(std::uint32_t k, const PointVertex*& points,
                                   std::uint32_t& count) {
        (void)k;
        (void)points;
        (void)count;
        return kNotProvided;
    }
    // Not used by the renderer.
    virtual Status getSerial(std::uint64_t& serial) {
        (void)serial;
        return kNotProvided;
    }
    // DT_* style flags (2: right-aligned).
    virtual Status getTextFormat(std::uint32_t& flags) {
        (void)flags;
        return kNotProvided;
    }
    // A text annotation's device objects: text surface, drawing texture,
    // vertex buffer, vertex declaration (rendering/overlay.h).
    virtual Status getDeviceResources(std::span<gfx::Resource* const>& resources) {
        (void)resources;
        return kNotProvided;
    }
};

}  // namespace Rendering
