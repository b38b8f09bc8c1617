// The styles of the renderer, in creation order: that order is the drawing
// order of a frame (environment-mapped geometry, sectioned boxes and
// geometry, highlighted, plain opaque and textured, boxes, hidden lines,
// transparent, then overlays and the special modes).

#include <initializer_list>
#include <memory>
#include <vector>

#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {
namespace {

// Short names for the pass classes. makePass maps each name to its class and hands every pass the
// renderer.
enum class P {
    DSPre,
    DSPost,
    Bump,
    Edges,
    Cube,
    TCube,
    Sphere,
    TSphere,
    SVF,
    SVS,
    SVT,
    SVP,
    SVDF,
    SVDS,
    SVDP,
    SVFC,
    Opaque,
    Transp,
    TexOp,
    TexTr,
    HL,
    Box,
    HLRPre,
    HLRPost,
    Hud,
    Text,
    CB,
    PCB,
    DHPre,
    DH,
    Point,
};

// Each call builds a fresh pass bound to r, and the switch covers every enumerator.
std::unique_ptr<Pass> makePass(P kind, Renderer& r) {
    switch (kind) {
        case P::DSPre:
            return std::make_unique<FixedPipelineDoubleSidedPrePass>(r);
        case P::DSPost:
            return std::make_unique<FixedPipelineDoubleSidedPostPass>(r);
        case P::Bump:
            return std::make_unique<BumpMapPass>(r);
        case P::Edges:
            return std::make_unique<FixedPipelineEdgesPass>(r);
        case P::Cube:
            return std::make_unique<CubeMapPass>(r);
        case P::TCube:
            return std::make_unique<TransparentCubeMapPass>(r);
        case P::Sphere:
            return std::make_unique<SphereMapPass>(r);
        case P::TSphere:
            return std::make_unique<TransparentSphereMapPass>(r);
        case P::SVF:
            return std::make_unique<SectionViewFirstPrePass>(r);
        case P::SVS:
            return std::make_unique<SectionViewSecondPrePass>(r);
        case P::SVT:
            return std::make_unique<SectionViewThirdPrePass>(r);
        case P::SVP:
            return std::make_unique<SectionViewPostPass>(r);
        case P::SVDF:
            return std::make_unique<SectionViewDSFirstPrePass>(r);
        case P::SVDS:
            return std::make_unique<SectionViewDSSecondPrePass>(r);
        case P::SVDP:
            return std::make_unique<SectionViewDSPostPass>(r);
        case P::SVFC:
            return std::make_unique<SectionViewFirstColorBufferPrePass>(r);
        case P::Opaque:
            return std::make_unique<FixedPipelineOpaquePass>(r);
        case P::Transp:
            return std::make_unique<FixedPipelineTransparentPass>(r);
        case P::TexOp:
            return std::make_unique<FixedPipelineTexturedOpaquePass>(r);
        case P::TexTr:
            return std::make_unique<FixedPipelineTexturedTransparentPass>(r);
        case P::HL:
            return std::make_unique<FixedPipelineHighlightedPass>(r);
        case P::Box:
            return std::make_unique<FixedPipelineBoxPass>(r);
        case P::HLRPre:
            return std::make_unique<HiddenLinesRemovedPrePass>(r);
        case P::HLRPost:
            return std::make_unique<HiddenLinesRemovedPostPass>(r);
        case P::Hud:
            return std::make_unique<HudElementPass>(r);
        case P::Text:
            return std::make_unique<TextAnnotationPass>(r);
        case P::CB:
            return std::make_unique<ColorBufferPass>(r);
        case P::PCB:
            return std::make_unique<PointColorBufferPass>(r);
        case P::DHPre:
            return std::make_unique<DynamicHighlightPreprocessPass>(r);
        case P::DH:
            return std::make_unique<DynamicHighlightPass>(r);
        case P::Point:
            return std::make_unique<FixedPipelinePointPass>(r);
    }
    // Reached only for a value outside the enumerators, which gets a NullPass.
    return std::make_unique<NullPass>(r);
}

// The 32 slots `base` plus any subset of the faces, transparency, texture,
// cube-map and bump-map bits.
std::vector<std::uint32_t> withSubsets(std::uint32_t base) {
    // The faces, transparent, textured, cube-map and bump-map bits, taken by subset bits 0 to 4 in
    // that order.
    static constexpr std::uint32_t kBits[] = {0x100, 0x400, 0x800, 0x4000, 0x8000};
    std::vector<std::uint32_t> slots;
    // Bit k of subset selects kBits[k]. For example, subset 5 (bits 0 and 2) on base 0x2200 gives
    // 0x2200 | 0x100 | 0x800 = 0x2B00.
    for (std::uint32_t subset = 0; subset < 32; ++subset) {
        std::uint32_t slot = base;
        for (int bit = 0; bit < 5; ++bit) {
            if (subset & (1u << bit))
                slot |= kBits[bit];
        }
        slots.push_back(slot);
    }
    // Subset 0 comes first, so base itself is always the first slot.
    return slots;
}

// One style: the slots that map to it, whether it replaces submitted drawables by their parts, and
// its passes in drawing order.
struct Entry {
    std::vector<std::uint32_t> slots;
    bool expand;
    std::vector<P> passes;
};

// Builds the entry list anew on each call; buildStyleTable walks it once.
std::vector<Entry> styleEntries() {
    using enum P;
    // Recurring pass lists of the section-view styles.
    const std::vector<P> dsTransparentEdges{SVDF, DSPre, Transp, Edges, SVDS, Transp, DSPost, SVDP};
    // The double-sided lists open with SVDF and DSPre, draw, run SVDS, draw again, and close with
    // DSPost and SVDP. This list is the one above without its Edges pass, which there follows the
    // first drawing pass.
    const std::vector<P> dsTransparent{SVDF, DSPre, Transp, SVDS, Transp, DSPost, SVDP};
    const std::vector<P> dsOpaqueEdges{SVDF, DSPre, Opaque, Edges, SVDS, Opaque, DSPost, SVDP};
    const std::vector<P> dsOpaque{SVDF, DSPre, Opaque, SVDS, Opaque, DSPost, SVDP};
    // The single-sided lists draw once after each of SVF, SVS and SVT and end with SVP. Their
    // Edges variants put Edges after the third drawing pass.
    const std::vector<P> transparentEdges{SVF, Transp, SVS, Transp, SVT, Transp, Edges, SVP};
    const std::vector<P> transparent{SVF, Transp, SVS, Transp, SVT, Transp, SVP};
    const std::vector<P> opaqueEdges{SVF, Opaque, SVS, Opaque, SVT, Opaque, Edges, SVP};
    const std::vector<P> opaque{SVF, Opaque, SVS, Opaque, SVT, Opaque, SVP};

    // Appends extra slots to the 32 subsets. For example, highlighted(0x2000, {0x2005}) yields 33
    // slots, the last being the highlighted word in box mode 5.
    auto highlighted = [](std::uint32_t base, std::vector<std::uint32_t> extra) {
        auto slots = withSubsets(base);
        slots.insert(slots.end(), extra.begin(), extra.end());
        return slots;
    };

    // Slots are style words spelled with the bits of style_data.h: 0x4780 is section 0x80, faces
    // 0x100, edges 0x200, transparent 0x400 and cube map 0x4000. Several slots in one entry share
    // one style, as 0x9200, 0x9300 and 0x9B00 do. Expansion is off only for the box, HUD, text,
    // point colour buffer, highlight preprocess, dynamic highlight and marker point modes and
    // their section forms, so those drawables are queued whole.
    return {
        {{0x9200, 0x9300, 0x9B00}, true, {DSPre, Bump, Edges, DSPost}},
        {{0x9000, 0x9100, 0x9900}, true, {DSPre, Bump, DSPost}},
        {{0x8200, 0x8300, 0x8B00}, true, {Bump, Edges}},
        {{0x8000, 0x8100, 0x8900}, true, {Bump}},
        {{0x5200, 0x5300}, true, {DSPre, Cube, Edges, DSPost}},
        {{0x5000, 0x5100}, true, {DSPre, Cube, DSPost}},
        {{0x4200, 0x4300}, true, {Cube, Edges}},
        {{0x4000, 0x4100}, true, {Cube}},
        {{0x10100}, true, {Sphere}},
        {{0x10300}, true, {Sphere, Edges}},
        {{0x10500, 0x11500}, true, {TSphere}},
        {{0x10700, 0x11700}, true, {TSphere, Edges}},
        {{0x11100}, true, {DSPre, Sphere, DSPost}},
        {{0x11300}, true, {DSPre, Sphere, Edges, DSPost}},
        {{0x85}, false, {SVF, Box, SVS, Box, SVT, Box, SVP}},
        {{0x5780}, true, dsTransparentEdges},
        {{0x5580}, true, dsTransparent},
        {{0x5380}, true, dsOpaqueEdges},
        {{0x5180}, true, dsOpaque},
        {{0x4780}, true, transparentEdges},
        {{0x4580}, true, transparent},
        {{0x4380}, true, opaqueEdges},
        {{0x4180}, true, opaque},
        {{0x9780}, true, dsTransparentEdges},
        {{0x9580}, true, dsTransparent},
        {{0x9380, 0x9B80}, true, dsOpaqueEdges},
        {{0x9180, 0x9980}, true, dsOpaque},
        {{0x8780}, true, transparentEdges},
        {{0x8580}, true, transparent},
        {{0x8380}, true, opaqueEdges},
        {{0x8180}, true, opaque},
        {{0x1F80}, true, {SVDF, DSPre, TexTr, Edges, SVDS, Transp, DSPost, SVDP}},
        {{0x1D80}, true, {SVDF, DSPre, TexTr, SVDS, Transp, DSPost, SVDP}},
        {{0x1780}, true, dsTransparentEdges},
        {{0x1580}, true, dsTransparent},
        {{0x1B80}, true, {SVDF, DSPre, TexOp, Edges, SVDS, Opaque, DSPost, SVDP}},
        {{0x1980}, true, {SVDF, DSPre, TexOp, SVDS, Opaque, DSPost, SVDP}},
        {{0x1380}, true, dsOpaqueEdges},
        {{0x1180}, true, dsOpaque},
        {{0xB80}, true, {SVF, Opaque, SVS, Opaque, SVT, TexOp, Edges, SVP}},
        {{0x980}, true, {SVF, Opaque, SVS, Opaque, SVT, TexOp, SVP}},
        {{0x380}, true, opaqueEdges},
        {{0x180}, true, opaque},
        {{0xF80}, true, {SVF, Transp, SVS, Transp, SVT, TexTr, Edges, SVP}},
        {{0xD80}, true, {SVF, Transp, SVS, Transp, SVT, TexTr, SVP}},
        {{0x780}, true, transparentEdges},
        {{0x580}, true, transparent},
        {highlighted(0x2000, {0x2005}), true, {HL}},
        {withSubsets(0x2200), true, {HL, Edges}},
        {withSubsets(0x3000), true, {DSPre, HL, DSPost}},
        {withSubsets(0x3200), true, {DSPre, HL, Edges, DSPost}},
        {highlighted(0x2080, {0x2085}), true, {SVF, HL, SVS, HL, SVT, HL, SVP}},
        {withSubsets(0x2280), true, {SVF, HL, SVS, HL, SVT, HL, Edges, SVP}},
        {withSubsets(0x3080), true, {SVDF, DSPre, HL, SVDS, HL, DSPost, SVDP}},
        {withSubsets(0x3280), true, {SVDF, DSPre, HL, Edges, SVDS, HL, DSPost, SVDP}},
        {{0x100}, true, {Opaque}},
        {{0x5}, false, {Box}},
        {{0x900}, true, {TexOp}},
        {{0x300}, true, {Opaque, Edges}},
        {{0xB00}, true, {TexOp, Edges}},
        {{0x1100}, true, {DSPre, Opaque, DSPost}},
        {{0x1300}, true, {DSPre, Opaque, DSPost, Edges}},
        {{0x1900}, true, {DSPre, TexOp, DSPost}},
        {{0x1B00}, true, {DSPre, TexOp, DSPost, Edges}},
        {{0x40}, true, {HLRPre, HLRPost, Edges}},
        {{0x4600, 0x4700}, true, {TCube, Edges}},
        {{0x4400, 0x4500}, true, {TCube}},
        {{0x5600, 0x5700}, true, {DSPre, TCube, Edges, DSPost}},
        {{0x5400, 0x5500}, true, {DSPre, TCube, DSPost}},
        {{0x500}, true, {Transp}},
        {{0x1500}, true, {DSPre, Transp, DSPost}},
        {{0x700}, true, {Transp, Edges}},
        {{0x1700}, true, {DSPre, Transp, DSPost}},
        {{0xD00}, true, {TexTr}},
        {{0x1D00}, true, {DSPre, TexTr, DSPost}},
        {{0xF00}, true, {TexTr, Edges}},
        {{0x1F00}, true, {DSPre, TexTr, DSPost}},
        {{0x1}, false, {Hud}},
        {{0x2}, false, {Text}},
        {{0x4}, true, {CB}},
        {{0xA}, true, {SVFC, CB, SVP}},
        {{0x6}, false, {PCB}},
        {{0xC}, false, {SVFC, PCB, SVP}},
        {{0x8}, false, {DHPre}},
        {{0x9}, false, {DH}},
        {{0xB}, false, {SVFC, DH, SVP}},
        {{0x7}, false, {Point}},
    };
}

}  // namespace

// For each entry, addStyle makes one style with the entry's expand flag and its passes are
// appended in list order, which is the order they run in. Every listed slot is then registered to
// that style. No list here is longer than eight passes, well under Style::kMaxPasses of 20, so
// addPass never throws.
void Renderer::buildStyleTable() {
    for (const Entry& entry : styleEntries()) {
        Style* style = addStyle(entry.expand);
        // Each makePass call builds a new pass, so styles that share a list such as opaque still
        // get their own pass objects.
        for (P kind : entry.passes)
            style->addPass(makePass(kind, *this));
        for (std::uint32_t slot : entry.slots)
            registerStyle(style, slot);
    }
}

}  // namespace Rendering
