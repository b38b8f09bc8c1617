// Section view and hidden-line passes.
//
// Closed solids: the first pre-pass counts, in the stencil only, the front
// faces that survive the clip plane, the second takes away the back faces;
// where a ray enters the solid in front of the plane but leaves it behind,
// the count stays non-zero, and the third pre-pass covers exactly those
// pixels with a red cap at depth 0 before the clipped geometry is drawn.
// Open surfaces have no inside to count: a second clip plane keeps only a
// thin slab behind the section plane, every pixel where a surface crosses
// it is marked, and the post-pass paints a red band there.

#include <cmath>

#include "platform/math/glu.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"
#include "rendering/style_data.h"

namespace Rendering {

using namespace korvala::platform::gfx;
namespace math = korvala::platform::math;

namespace {

constexpr D3DCOLOR kCapColor = 0xFFFF0000;

void toDoubles(const Matrix& m, double out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = m.m[i];
}

}  // namespace

// --- Shared work ----------------------------------------------------------------

std::array<SectionPass::CapVertex, 6> SectionPass::capQuad(const Viewport& viewport) {
    const float x0 = float(viewport.X);
    const float y0 = float(viewport.Y);
    const float x1 = float(viewport.X + viewport.Width);
    const float y1 = float(viewport.Y + viewport.Height);
    return {{{x0, y0, 0.0f, 1.0f, kCapColor},
             {x0, y1, 0.0f, 1.0f, kCapColor},
             {x1, y1, 0.0f, 1.0f, kCapColor},
             {x1, y1, 0.0f, 1.0f, kCapColor},
             {x1, y0, 0.0f, 1.0f, kCapColor},
             {x0, y0, 0.0f, 1.0f, kCapColor}}};
}

std::array<double, 3> SectionPass::eyePosition(const Matrix& view) {
    double v[16], inverse[16];
    toDoubles(view, v);
    if (!math::invertMatrix(v, inverse))
        return {0.0, 0.0, 0.0};
    const double w = inverse[15] != 0.0 ? inverse[15] : 1.0;
    return {inverse[12] / w, inverse[13] / w, inverse[14] / w};
}

double SectionPass::slabThickness(const Matrix& view, const Matrix& projection,
                                  const Viewport& viewport, const std::array<double, 3>& point) {
    double modelView[16], proj[16];
    toDoubles(view, modelView);
    toDoubles(projection, proj);
    const int vp[4] = {int(viewport.X), int(viewport.Y), int(viewport.Width), int(viewport.Height)};
    // The world width of a few pixels where the plane is: a band the eye can
    // see at any model size, yet thin beside the model.
    double x = 0, y = 0, z = 0, a[3], b[3];
    if (!math::gluProject(point[0], point[1], point[2], modelView, proj, vp, &x, &y, &z) ||
        !math::gluUnProject(x, y, z, modelView, proj, vp, &a[0], &a[1], &a[2]) ||
        !math::gluUnProject(x + kSlabPixels, y, z, modelView, proj, vp, &b[0], &b[1], &b[2])) {
        return 0.0;
    }
    const double t = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                               (b[2] - a[2]) * (b[2] - a[2]));
    // A degenerate camera must not put NaN into the device's plane.
    return std::isfinite(t) ? t : 0.0;
}

void SectionPass::enablePlanes(bool firstOnly) {
    Device& d = device();
    for (const auto& [id, plane] : renderer().sectionPlanes.planes()) {
        const std::array<float, 4> equation = plane.equation();
        d.setClipPlane(0, equation.data());
        DWORD enabled = 0;
        d.getRenderState(D3DRS_CLIPPLANEENABLE, enabled);
        d.setRenderState(D3DRS_CLIPPLANEENABLE, enabled | plane.enableBit);
        if (firstOnly)
            break;
    }
}

void SectionPass::createCapDeclaration() {
    capDeclaration_.reset();
    if (renderer().device() == nullptr)
        return;
    static constexpr VertexElement kElements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}};
    device().createVertexDeclaration(kElements, capDeclaration_);
}

void SectionPass::drawCap() {
    Device& d = device();
    Viewport viewport{};
    d.getViewport(viewport);
    const auto quad = capQuad(viewport);
    d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    d.setRenderState(D3DRS_STENCILREF, 0);
    d.setRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    d.setRenderState(D3DRS_STENCILENABLE, TRUE);
    d.setTexture(0, nullptr);
    d.setVertexDeclaration(capDeclaration_.get());
    static_assert(sizeof(CapVertex) == 20);
    d.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad.data(), sizeof(CapVertex));
}

void SectionPass::uncountBatches(Drawable& owner, long renderings) {
    // As the geometry passes count: boxes always, the others when the owner
    // has buffers to bind.
    if ((owner.styleWord() & kModeMask) != kModeBox) {
        const DrawableBuffers* buffers = nullptr;
        std::uint32_t vertexBytes = 0;
        if (owner.getBuffers(buffers) != kDone || buffers == nullptr ||
            owner.getVertexBytes(vertexBytes) != kDone) {
            return;
        }
    }
    renderer().batchCount -= renderings;
}

void SectionPass::uncountTriangles(Drawable& drawable, long renderings) {
    // Only what the geometry passes will count. Boxes count their twelve
    // triangles whenever they have a world and a box record; other drawables
    // their index range unless they have nothing to draw.
    if ((drawable.styleWord() & kModeMask) == kModeBox) {
        const double* world = nullptr;
        const float* box = nullptr;
        if (drawable.getWorldMatrix(world) == kDone && world != nullptr &&
            drawable.getBoxTransform(box) == kDone && box != nullptr) {
            renderer().triangleCount -= renderings * 12;
        }
        return;
    }
    std::uint32_t indexCount = 0;
    std::uint32_t start = 0;
    if (drawable.getIndexCount(indexCount) != kDone || drawable.getStartIndex(start) != kDone)
        return;
    renderer().triangleCount -= renderings * long(indexCount / 3);
}

// --- Closed solids --------------------------------------------------------------

bool SectionViewFirstPrePass::begin() {
    Device& d = device();
    d.setRenderState(D3DRS_COLORWRITEENABLE, 0);
    d.setRenderState(D3DRS_ZENABLE, FALSE);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d.setRenderState(D3DRS_STENCILENABLE, TRUE);
    d.clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0);
    d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    d.setRenderState(D3DRS_STENCILREF, 0);
    d.setRenderState(D3DRS_STENCILMASK, 0);
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d.setRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    enablePlanes(false);
    return true;
}

bool SectionViewSecondPrePass::begin() {
    Device& d = device();
    d.setRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d.setRenderState(D3DRS_STENCILENABLE, TRUE);
    return true;
}

bool SectionViewThirdPrePass::begin() {
    Device& d = device();
    d.setRenderState(D3DRS_LIGHTING, FALSE);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d.setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    d.setRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    Matrix view = Matrix::identity();
    d.getTransform(D3DTS_VIEW, view);
    // Seen from the side that stays, the counts also differ where a ray
    // leaves through the cut behind the solid: no cap then.
    const SectionPlane* plane = renderer().sectionPlanes.first();
    if (plane != nullptr && !plane->eyeOnKeptSide(eyePosition(view)))
        drawCap();
    d.setRenderState(D3DRS_LIGHTING, TRUE);
    d.setRenderState(D3DRS_STENCILENABLE, FALSE);
    return true;
}

void SectionViewPostPass::end() {
    device().setRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

// --- Open surfaces --------------------------------------------------------------

bool SectionViewDSFirstPrePass::begin() {
    enablePlanes(false);
    return true;
}

bool SectionViewDSSecondPrePass::begin() {
    Device& d = device();
    Matrix view = Matrix::identity();
    d.getTransform(D3DTS_VIEW, view);
    d.clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0);
    const SectionPlane* plane = renderer().sectionPlanes.first();
    if (plane == nullptr || plane->eyeOnKeptSide(eyePosition(view)))
        return false;
    Viewport viewport{};
    Matrix projection = Matrix::identity();
    d.getViewport(viewport);
    d.getTransform(D3DTS_PROJECTION, projection);
    const auto& n = plane->normal;
    const auto& p = plane->point;
    const double t = slabThickness(view, projection, viewport, {p[0], p[1], p[2]});
    const float slab[4] = {float(-n[0]), float(-n[1]), float(-n[2]),
                           float(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + t)};
    d.setClipPlane(1, slab);
    DWORD enabled = 0;
    d.getRenderState(D3DRS_CLIPPLANEENABLE, enabled);
    d.setRenderState(D3DRS_CLIPPLANEENABLE, enabled | D3DCLIPPLANE1);
    d.setRenderState(D3DRS_COLORWRITEENABLE, 0);
    d.setRenderState(D3DRS_ZENABLE, FALSE);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d.setRenderState(D3DRS_STENCILENABLE, TRUE);
    d.setRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    d.setRenderState(D3DRS_STENCILREF, 0);
    d.setRenderState(D3DRS_STENCILMASK, 0);
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.setRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    d.setRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    return true;
}

void SectionViewDSPostPass::end() {
    Device& d = device();
    d.setRenderState(D3DRS_LIGHTING, FALSE);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d.setRenderState(D3DRS_CLIPPLANEENABLE, 0);
    d.setRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    drawCap();
    d.setRenderState(D3DRS_LIGHTING, TRUE);
    d.setRenderState(D3DRS_STENCILENABLE, FALSE);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
}

// --- Picking and highlight under a section --------------------------------------

bool SectionViewFirstColorBufferPrePass::begin() {
    enablePlanes(true);
    return true;
}

// --- Hidden lines removed -------------------------------------------------------

ColorValue HiddenLinesRemovedPass::identifierAmbient(std::uint32_t n) {
    return ColorValue{float(n & 0xFF) / 255.0f, float((n >> 8) & 0xFF) / 255.0f,
                      float((n >> 16) & 0xFF) / 255.0f, 1.0f};
}

bool HiddenLinesRemovedPass::begin() {
    Device& d = device();
    d.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d.setRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
    d.beginScene();
    d.setTexture(0, nullptr);
    const ColorValue black{0, 0, 0, 1};
    material_ = Material{black, black, black, black, 0.0f};
    counter_ = 1;
    return true;
}

void HiddenLinesRemovedPass::beginGroup(Drawable& owner) {
    commonBinding(owner, true, false);
}

void HiddenLinesRemovedPass::draw(Drawable& drawable) {
    Device& d = device();
    material_.Ambient = identifierAmbient(counter_);
    d.setMaterial(material_);
    ++counter_;
    std::uint32_t start = 0;
    std::uint32_t indexCount = 0;
    if (drawable.getStartIndex(start) != kDone || drawable.getIndexCount(indexCount) != kDone)
        return;
    if (indexCount / 3 == 0)
        return;
    d.drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount_, start, indexCount / 3);
}

void HiddenLinesRemovedPass::end() {
    device().endScene();
}

}  // namespace Rendering
