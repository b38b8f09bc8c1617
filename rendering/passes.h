#pragma once
// The fixed-function passes. Each restores in endGroup and end what it
// changes in begin and beginGroup. Device results are not examined; a
// drawable query that does not answer 0 makes the pass skip that piece of
// work.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/gfx/device.h"
#include "rendering/pass.h"

namespace Rendering {

#define KORVALA_PASS_NAME(Class)             \
    std::string_view name() const override { \
        return #Class;                       \
    }

// Shared work of the geometry passes.
class GeometryPass : public Pass {
public:
    using Pass::Pass;

protected:
    gfx::Device& device() const;
    // Sets D3DRS_NORMALIZENORMALS when the world matrix scales (its first
    // column's length outside 0.9..1.1).
    void renormalisationCheck(Drawable& owner);
    // World transform, when the owner has one.
    void setWorld(Drawable& owner);
    // Stream 0, format 0x112 and triangle indices of the owner; keeps the
    // vertex count. The world transform too unless `world` is false.
    void commonBinding(Drawable& owner, bool world, bool countBatch);
    // One indexed triangle-list draw of the drawable's index range.
    void commonDraw(Drawable& drawable, bool countTriangles);
    // SetMaterial with the drawable's material; false when it has none.
    bool setMaterialOf(Drawable& drawable);

    std::uint32_t vertexCount_ = 0;
};

class NullPass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(NullPass)
};

class FixedPipelineOpaquePass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineOpaquePass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void endGroup(Drawable& owner) override;
};

class FixedPipelineTransparentPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineTransparentPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void endGroup(Drawable& owner) override;
    void end() override;
};

class FixedPipelineTexturedOpaquePass : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineTexturedOpaquePass)
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void endGroup(Drawable& owner) override;
    void end() override;

protected:
    // Texture matrix, texture and material, then the draw.
    void texturedDraw(Drawable& drawable, bool countTriangles);
};

class FixedPipelineTexturedTransparentPass final : public FixedPipelineTexturedOpaquePass {
public:
    using FixedPipelineTexturedOpaquePass::FixedPipelineTexturedOpaquePass;
    KORVALA_PASS_NAME(FixedPipelineTexturedTransparentPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void end() override;
};

class FixedPipelineHighlightedPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineHighlightedPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void endGroup(Drawable& owner) override;
};

// Feature edges as black lines, pulled towards the viewer by narrowing the
// viewport's depth range.
class FixedPipelineEdgesPass : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineEdgesPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void end() override;

    // The depth offset factor |right - left| * scale / modelSize, within 0..20.
    static double depthOffsetFactor(const gfx::Matrix& projection, double scale, double modelSize);

protected:
    void drawEdges(Drawable& drawable, const gfx::Material& material);

    gfx::Material black_{};
    gfx::Material red_{};
    gfx::Viewport saved_{};
    gfx::Viewport working_{};
};

class DynamicHighlightPass final : public FixedPipelineEdgesPass {
public:
    using FixedPipelineEdgesPass::FixedPipelineEdgesPass;
    KORVALA_PASS_NAME(DynamicHighlightPass)
    void beginGroup(Drawable&) override {}
    void draw(Drawable& drawable) override;
};

class DynamicHighlightPreprocessPass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(DynamicHighlightPreprocessPass)
};

class FixedPipelineBoxPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineBoxPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void end() override;

    // world · translation(centre) · scale(half-extents), applied to row
    // vectors: the unit box is scaled, moved to the centre, then placed.
    static gfx::Matrix boxTransform(const double* world, const float* box);
};

class FixedPipelineDoubleSidedPrePass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineDoubleSidedPrePass)
    bool begin() override;
};

class FixedPipelineDoubleSidedPostPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelineDoubleSidedPostPass)
    bool begin() override;
};

class CubeMapPass : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(CubeMapPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
};

class TransparentCubeMapPass final : public CubeMapPass {
public:
    using CubeMapPass::CubeMapPass;
    KORVALA_PASS_NAME(TransparentCubeMapPass)
    void draw(Drawable& drawable) override;
};

class BumpMapPass final : public CubeMapPass {
public:
    using CubeMapPass::CubeMapPass;
    KORVALA_PASS_NAME(BumpMapPass)
    void draw(Drawable& drawable) override;
};

class SphereMapPass : public FixedPipelineTexturedOpaquePass {
public:
    using FixedPipelineTexturedOpaquePass::FixedPipelineTexturedOpaquePass;
    KORVALA_PASS_NAME(SphereMapPass)
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void endGroup(Drawable& owner) override;
    void end() override {}
};

class TransparentSphereMapPass final : public SphereMapPass {
public:
    using SphereMapPass::SphereMapPass;
    KORVALA_PASS_NAME(TransparentSphereMapPass)
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
};

// Colour identifiers for picking: every drawn feature gets the next
// identifier as its colour, and the picking table remembers its owner.
class ColorBufferPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(ColorBufferPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void end() override;

    // The ambient colour that encodes identifier n: red bits 0-7, green
    // 8-15, blue 16-23, alpha 0.
    static gfx::D3DCOLOR identifierColor(std::uint32_t n);
    // The identifier a pixel read back as 0x00RRGGBB stands for.
    static std::uint32_t identifierOfPixel(gfx::D3DCOLOR rgb);

private:
    std::uint32_t counter_ = 1;
};

// Edge end points carrying their identifier colours, for point picking.
class PointColorBufferPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(PointColorBufferPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void end() override;

private:
    korvala::platform::gfx::Matrix projection_ = korvala::platform::gfx::Matrix::identity();
    bool projectionPulled_ = false;
};

// Marker points: a green dot with a black rim, in front of all geometry.
class FixedPipelinePointPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(FixedPipelinePointPass)
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void end() override;
};

// Section view: the clip plane cuts the model; closed solids get a red cap
// where the stencil counts more entries than exits along the view ray, open
// surfaces a red band where they cross a thin slab behind the plane.
class SectionPass : public GeometryPass {
public:
    using GeometryPass::GeometryPass;

    // Six pre-transformed red vertices (x, y, z, 1/w, colour) covering the
    // viewport at depth 0.
    struct CapVertex {
        float x, y, z, rhw;
        gfx::D3DCOLOR color;
    };
    static std::array<CapVertex, 6> capQuad(const gfx::Viewport& viewport);
    // The eye in world space: the origin through the inverse view.
    static std::array<double, 3> eyePosition(const gfx::Matrix& view);
    // Thickness of the slab behind the plane: the world width of
    // kSlabPixels window pixels at the depth of `point` (a point of the
    // plane), so the band is a few pixels wide whatever the model's size.
    // 0 for a camera that cannot project.
    static constexpr double kSlabPixels = 3.0;
    static double slabThickness(const gfx::Matrix& view, const gfx::Matrix& projection,
                                const gfx::Viewport& viewport, const std::array<double, 3>& point);

protected:
    // Clip plane 0 for each plane of the map (only the first when asked),
    // its bit ORed into D3DRS_CLIPPLANEENABLE.
    void enablePlanes(bool firstOnly);
    // Stencil test, no texture, the declaration, the quad; lighting back on
    // and the stencil test off afterwards.
    void drawCap();
    void createCapDeclaration();
    // Takes back what the geometry passes count for the extra renderings.
    void uncountBatches(Drawable& owner, long renderings);
    void uncountTriangles(Drawable& drawable, long renderings);

    std::shared_ptr<gfx::VertexDeclaration> capDeclaration_;
};

class SectionViewFirstPrePass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewFirstPrePass)
    bool begin() override;
    void beginGroup(Drawable& owner) override { uncountBatches(owner, 2); }
    void draw(Drawable& drawable) override { uncountTriangles(drawable, 2); }
};
class SectionViewSecondPrePass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewSecondPrePass)
    bool begin() override;
};
class SectionViewThirdPrePass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewThirdPrePass)
    void onDeviceAttached() override { createCapDeclaration(); }
    void releaseDeviceObjects() override { capDeclaration_.reset(); }
    bool begin() override;
    void end() override { enablePlanes(false); }
};
class SectionViewPostPass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewPostPass)
    void end() override;
};
class SectionViewDSFirstPrePass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewDSFirstPrePass)
    bool begin() override;
};
// Takes back the second rendering's counts itself: when it stops the style,
// that rendering does not happen.
class SectionViewDSSecondPrePass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewDSSecondPrePass)
    bool begin() override;
    void beginGroup(Drawable& owner) override { uncountBatches(owner, 1); }
    void draw(Drawable& drawable) override { uncountTriangles(drawable, 1); }
};
class SectionViewDSPostPass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewDSPostPass)
    void onDeviceAttached() override { createCapDeclaration(); }
    void releaseDeviceObjects() override { capDeclaration_.reset(); }
    void end() override;
};
// Clips picking and dynamic highlight by the first plane. The passes it
// precedes count nothing, so it takes nothing back.
class SectionViewFirstColorBufferPrePass final : public SectionPass {
public:
    using SectionPass::SectionPass;
    KORVALA_PASS_NAME(SectionViewFirstColorBufferPrePass)
    bool begin() override;
};

// Hidden lines removed: the target is cleared to the paper colour and the
// faces are drawn into depth only, so that the edges pass after them draws
// only the edges no face hides. Pre- and post-pass behave the same.
class HiddenLinesRemovedPass : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    bool begin() override;
    void beginGroup(Drawable& owner) override;
    void draw(Drawable& drawable) override;
    void end() override;

    static constexpr gfx::D3DCOLOR kPaperColour = 0xFFFFFFFF;
    static constexpr float kFaceSlopeBias = 1.0f;

private:
    bool ownerSeeThrough_ = false;
};
class HiddenLinesRemovedPrePass final : public HiddenLinesRemovedPass {
public:
    using HiddenLinesRemovedPass::HiddenLinesRemovedPass;
    KORVALA_PASS_NAME(HiddenLinesRemovedPrePass)
};
class HiddenLinesRemovedPostPass final : public HiddenLinesRemovedPass {
public:
    using HiddenLinesRemovedPass::HiddenLinesRemovedPass;
    KORVALA_PASS_NAME(HiddenLinesRemovedPostPass)
};

// HUD images: textured quads anchored to the back buffer (overlay.h), drawn
// without depth and blended by the texture's alpha. Back buffers narrower
// or lower than 301 pixels show none.
class HudElementPass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(HudElementPass)
    bool begin() override;
    void draw(Drawable& drawable) override;
    void end() override;

private:
    bool skip_ = false;
    double width_ = 0;
    double height_ = 0;
};

// Text annotations: every frame the text is drawn white into the
// annotation's text surface, copied upside down with luminance alpha into
// its drawing texture, and the quad drawn blended. An annotation without its
// four device resources throws std::out_of_range.
class TextAnnotationPass final : public Pass {
public:
    explicit TextAnnotationPass(Renderer& renderer);
    ~TextAnnotationPass() override;
    KORVALA_PASS_NAME(TextAnnotationPass)
    void draw(Drawable& drawable) override;

private:
    struct Fonts;
    std::unique_ptr<Fonts> fonts_;
};

#undef KORVALA_PASS_NAME

}  // namespace Rendering
