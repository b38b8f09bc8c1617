// Feature edges and the dynamic highlight outline.

#include <algorithm>
#include <cmath>

#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {

using namespace korvala::platform::gfx;

namespace {

// Each unit of the depth offset factor moves the depth range by this much, so the largest shift is
// kMaxFactor × 0.00001 = 0.0002.
constexpr double kDepthStep = 0.00001;
constexpr double kMaxFactor = 20.0;

}  // namespace

// Returns the near-plane width times scale, divided by modelSize, clamped to 0..kMaxFactor;
// drawEdges turns it into a depth range shift.
double FixedPipelineEdgesPass::depthOffsetFactor(const Matrix& projection, double scale,
                                                 double modelSize) {
    // Recover the near plane's left and right edges from a glFrustum-style
    // projection.
    const double m0 = projection.m[0];
    const double m8 = projection.m[8];
    const double m10 = projection.m[10];
    const double m14 = projection.m[14];
    // With m10 = -(f+n)/(f-n), q works out to f/n and nearPlane to n; with m8 = (r+l)/(r-l), e is
    // -r/l, so left is l and right is r. For l = -1, r = 1, n = 1 the width is 2, and with scale 5
    // and modelSize 1 the factor is 10.
    const double q = (m10 - 1.0) / (m10 + 1.0);
    const double nearPlane = -((q - 1.0) / (2.0 * q)) * m14;
    const double e = (m8 + 1.0) / (1.0 - m8);
    const double left = -2.0 * nearPlane / ((e + 1.0) * m0);
    const double right = -e * left;
    const double factor = std::fabs(right - left) * scale / modelSize;
    // A degenerate projection or an empty scene must not push the depth
    // range outside 0..1: no offset unless the factor is a number.
    if (std::isnan(factor))
        return 0.0;
    // A zero modelSize with a nonzero width and scale gives an infinite factor, which the clamp
    // caps at kMaxFactor.
    return std::clamp(factor, 0.0, kMaxFactor);
}

// The viewport goes into saved_ for end() to restore, and drawEdges only edits working_. White
// global ambient lets a line take the colour of its material's ambient term.
bool FixedPipelineEdgesPass::begin() {
    Device& d = device();
    d.setTexture(0, nullptr);
    d.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    black_ = Material{{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, 0};
    red_ = Material{{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}, 0};
    d.getViewport(saved_);
    working_ = saved_;
    return true;
}

void FixedPipelineEdgesPass::drawEdges(Drawable& drawable, const Material& material) {
    Device& d = device();
    setWorld(drawable);
    Matrix projection = Matrix::identity();
    d.getTransform(D3DTS_PROJECTION, projection);
    const DrawableBuffers* buffers = nullptr;
    std::uint32_t vertexBytes = 0;
    if (drawable.getBuffers(buffers) != kDone || buffers == nullptr)
        return;
    if (drawable.getVertexBytes(vertexBytes) != kDone)
        return;
    vertexCount_ = vertexBytes / 12;
    if (buffers->edgeIndexBuffer == nullptr)
        return;
    double scale = 0.0;
    if (drawable.getDepthBiasScale(scale) != kDone)
        return;

    const double factor = depthOffsetFactor(projection, scale, renderer().modelSize);
    const double shift = factor * kDepthStep;
    // Lowering both ends of the depth range gives the lines smaller depth values than the faces
    // under them, so they show over those faces. A factor of 10 shifts by 0.0001, turning 0..1
    // into 0..0.9999, with MinZ held at 0.
    working_.MinZ = static_cast<float>(std::max(0.0, double(saved_.MinZ) - shift));
    // A depth range thinner than the shift must not turn inside out.
    working_.MaxZ = std::max(working_.MinZ, static_cast<float>(double(saved_.MaxZ) - shift));
    d.setViewport(working_);

    d.setStreamSource(0, buffers->vertexBuffer, 0, 32);
    d.setFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    d.setIndices(buffers->edgeIndexBuffer);
    d.setMaterial(material);
    std::uint32_t edgeIndices = 0;
    // Each line takes two indices, so 9 indices draw 4 lines and fewer than 2 draw nothing; the
    // buffers and material are bound before this check.
    if (drawable.getEdgeIndexCount(edgeIndices) != kDone || edgeIndices / 2 == 0)
        return;
    // Edge lines do not count as triangles.
    d.drawIndexedPrimitive(D3DPT_LINELIST, 0, 0, vertexCount_, 0, edgeIndices / 2);
}

// Draws each group owner's edges in the black material built by begin().
void FixedPipelineEdgesPass::beginGroup(Drawable& owner) {
    drawEdges(owner, black_);
}

// Puts back the depth range saved in begin(), so later passes draw unshifted, and clears the
// global ambient.
void FixedPipelineEdgesPass::end() {
    device().setViewport(saved_);
    device().setRenderState(D3DRS_AMBIENT, 0);
}

void DynamicHighlightPass::draw(Drawable& drawable) {
    long flag = 0;
    // A failed flag lookup is treated like any flag other than 1.
    const bool highlighted = drawable.getHighlightFlag(flag) == kDone && flag == 1;
    drawEdges(drawable, highlighted ? black_ : red_);
}

}  // namespace Rendering
