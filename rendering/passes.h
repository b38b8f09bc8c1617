#pragma once
// The fixed-function passes. Each restores in endGroup and end what it
// changes in begin and beginGroup. Device results are not examined; a
// drawable query that does not answer 0 makes the pass skip that piece of
// work.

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

// Section-view and hidden-line passes. They hold their place in
// the styles; until their device work is written they draw nothing, except
// that the section post-passes already switch the clip planes off.
class SectionViewFirstPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewFirstPrePass)
};
class SectionViewSecondPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewSecondPrePass)
};
class SectionViewThirdPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewThirdPrePass)
};
class SectionViewPostPass final : public GeometryPass {
public:
    using GeometryPass::GeometryPass;
    KORVALA_PASS_NAME(SectionViewPostPass)
    void end() override;
};
class SectionViewDSFirstPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewDSFirstPrePass)
};
class SectionViewDSSecondPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewDSSecondPrePass)
};
class SectionViewDSPostPass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewDSPostPass)
};
class SectionViewFirstColorBufferPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(SectionViewFirstColorBufferPrePass)
};
class HiddenLinesRemovedPrePass final : public Pass {
public:
    using Pass::Pass;
    KORVALA_PASS_NAME(HiddenLinesRemovedPrePass)
};
class HiddenLinesRemovedPostPass final : public Pass {
public:
    using Pass::Pass;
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
