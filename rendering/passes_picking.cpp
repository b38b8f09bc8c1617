// Colour-identifier buffers for picking, and marker points.

#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {

using namespace korvala::platform::gfx;

namespace {

// Switches lights 0 to 2 together, so the identifier passes see only the ambient term, and each
// pass's end turns the same three lights back on.
void lights(Device& d, BOOL enable) {
    for (DWORD light = 0; light < 3; ++light)
        d.lightEnable(light, enable);
}

// With diffuse, specular and emissive black, a lit surface's colour reduces to this ambient times
// the D3DRS_AMBIENT state, which is how the passes put an exact colour on screen.
Material ambientOnly(ColorValue ambient) {
    Material m{};
    m.Diffuse = {0, 0, 0, 1};
    m.Ambient = ambient;
    m.Specular = {0, 0, 0, 1};
    m.Emissive = {0, 0, 0, 1};
    return m;
}

// Clears only the current viewport rectangle, to opaque black, depth 1 and stencil 0, so other
// viewports on the target keep their contents.
void clearViewport(Device& d, DWORD flags) {
    Viewport viewport{};
    d.getViewport(viewport);
    const Rect rect{INT(viewport.X), INT(viewport.Y), INT(viewport.X + viewport.Width),
                    INT(viewport.Y + viewport.Height)};
    d.clear(1, &rect, flags, 0xFF000000, 1.0f, 0);
}

// Stride 16 is one PointVertex with XYZ and a diffuse colour; a null list or zero count draws
// nothing.
void drawPoints(Device& d, const PointVertex* points, std::uint32_t count) {
    if (points != nullptr && count != 0)
        d.drawPrimitiveUP(D3DPT_POINTLIST, count, points, 16);
}

}  // namespace

// --- Colour identifiers -------------------------------------------------------

D3DCOLOR ColorBufferPass::identifierColor(std::uint32_t n) {
    // Low byte to red, middle to green, high to blue, alpha 0: n = 0x030201 gives red 1, green 2,
    // blue 3. Only 24 bits fit, so identifiers from 0x1000000 up repeat earlier colours.
    return colorArgb(0, n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF);
}

// Reverses identifierColor on a read-back pixel, ignoring alpha: red 1, green 2, blue 3 gives
// 0x030201 again, and the cleared black background gives 0.
std::uint32_t ColorBufferPass::identifierOfPixel(D3DCOLOR rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF;
    const std::uint32_t g = (rgb >> 8) & 0xFF;
    const std::uint32_t b = rgb & 0xFF;
    return r | (g << 8) | (b << 16);
}

bool ColorBufferPass::begin() {
    Device& d = device();
    // Starting at 1 keeps every identifier apart from the background's 0.
    counter_ = 1;
    d.setTexture(0, nullptr);
    lights(d, FALSE);
    // No culling, so a surface seen from its back still gets its identifier.
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    clearViewport(d, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
    d.beginScene();
    d.setMaterial(ambientOnly({1, 1, 1, 1}));
    d.setTexture(0, nullptr);
    return true;
}

void ColorBufferPass::beginGroup(Drawable& owner) {
    commonBinding(owner, true, false);
}

void ColorBufferPass::draw(Drawable& drawable) {
    const std::uint32_t n = counter_;
    device().setRenderState(D3DRS_AMBIENT, identifierColor(n));
    std::uint32_t start = 0;
    std::uint32_t indexCount = 0;
    // A drawable without a start index takes no identifier, so the next drawable reuses this
    // colour.
    if (drawable.getStartIndex(start) != kDone)
        return;
    Drawable* owner = nullptr;
    if (drawable.getOwner(owner) != kDone || owner == nullptr)
        owner = &drawable;
    // The identifier is recorded and used up before the index count is checked, so a drawable with
    // fewer than three indices still takes a number no pixel shows.
    renderer().setPickedOwner(n, owner);
    ++counter_;
    if (drawable.getIndexCount(indexCount) != kDone || indexCount / 3 == 0)
        return;
    device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount_, start, indexCount / 3);
}

void ColorBufferPass::end() {
    Device& d = device();
    d.endScene();
    d.setRenderState(D3DRS_AMBIENT, 0);
    lights(d, TRUE);
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
}

// --- Point identifiers --------------------------------------------------------

bool PointColorBufferPass::begin() {
    Device& d = device();
    d.setTexture(0, nullptr);
    lights(d, FALSE);
    // Render states hold DWORDs, so the float size goes in as its bit pattern.
    d.setRenderState(D3DRS_POINTSIZE, floatBits(20.0f));
    // Only colour is cleared: the depth left by the earlier pick buffers is what hides points
    // behind surfaces.
    clearViewport(d, D3DCLEAR_TARGET);
    d.beginScene();
    d.setMaterial(ambientOnly({1, 1, 1, 1}));
    d.setTexture(0, nullptr);
    // Ambient comes from the vertex colour and the ambient state is white, so each point shows the
    // identifier held in its own vertex colour.
    d.setRenderState(D3DRS_COLORVERTEX, TRUE);
    d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    d.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    // Only points the user can see may be picked: the depth of the scene the
    // pick buffers left behind hides the points behind the surface. The
    // points are drawn a little nearer the viewer than they are, so that the
    // faces they lie on do not hide them.
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    d.setRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // The unpulled matrix is kept for end; if it cannot be read, the projection is left alone.
    projectionPulled_ = d.getTransform(D3DTS_PROJECTION, projection_) == korvala::platform::S_OK;
    if (projectionPulled_) {
        constexpr float kNearer = 0.002f;  // of the depth range
        Matrix pulled = projection_;
        // Taking kNearer times the w column from the z column gives z' = z - 0.002 w, so after the
        // divide a point at depth 0.500 is tested at 0.498.
        for (int row = 0; row < 4; ++row)
            pulled.m[row * 4 + 2] -= kNearer * pulled.m[row * 4 + 3];
        d.setTransform(D3DTS_PROJECTION, pulled);
    }
    d.setFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    return true;
}

void PointColorBufferPass::beginGroup(Drawable& owner) {
    setWorld(owner);
    std::uint32_t vertexBytes = 0;
    // Twelve bytes, three floats, per vertex: 1200 bytes give 100 vertices; a failed query gives
    // 0.
    vertexCount_ = owner.getVertexBytes(vertexBytes) == kDone ? vertexBytes / 12 : 0;
    device().setFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
}

void PointColorBufferPass::draw(Drawable& drawable) {
    setWorld(drawable);
    std::uint32_t start = 0;
    if (drawable.getStartIndex(start) != kDone)
        return;
    const PointVertex* points = nullptr;
    std::uint32_t count = 0;
    if (drawable.getPointList(points, count) == kDone)
        drawPoints(device(), points, count);
    if (drawable.getSecondPointList(points, count) == kDone)
        drawPoints(device(), points, count);
}

void PointColorBufferPass::end() {
    Device& d = device();
    d.endScene();
    if (projectionPulled_)
        d.setTransform(D3DTS_PROJECTION, projection_);
    // Cleared so the next begin decides afresh whether to restore.
    projectionPulled_ = false;
    d.setRenderState(D3DRS_AMBIENT, 0);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    lights(d, TRUE);
    d.setRenderState(D3DRS_COLORVERTEX, FALSE);
    d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

// --- Marker points ------------------------------------------------------------

bool FixedPipelinePointPass::begin() {
    Device& d = device();
    d.setTexture(0, nullptr);
    lights(d, FALSE);
    d.setRenderState(D3DRS_POINTSIZE, floatBits(5.0f));
    d.setMaterial(ambientOnly({0, 0, 0, 1}));
    // With vertex colour off, the material sets the colour, which draw changes for rim and dot.
    d.setRenderState(D3DRS_COLORVERTEX, FALSE);
    d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    // ALWAYS with depth writes off draws markers over everything and leaves the scene's depth
    // untouched.
    d.setRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    return true;
}

void FixedPipelinePointPass::beginGroup(Drawable& owner) {
    setWorld(owner);
    std::uint32_t vertexBytes = 0;
    vertexCount_ = owner.getVertexBytes(vertexBytes) == kDone ? vertexBytes / 12 : 0;
    device().setFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
}

void FixedPipelinePointPass::draw(Drawable& drawable) {
    std::uint32_t start = 0;
    if (drawable.getStartIndex(start) != kDone)
        return;
    const PointVertex* points = nullptr;
    std::uint32_t count = 0;
    if (drawable.getMarkerPoints(1, points, count) != kDone || points == nullptr || count == 0)
        return;
    Device& d = device();
    // Markers are queued as instances, which have no owner and so no group:
    // without this the dot would land where the last drawn thing was placed.
    setWorld(drawable);
    d.setFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // A black rim first, then the green dot over it.
    d.setRenderState(D3DRS_POINTSIZE, floatBits(5.0f));
    d.setMaterial(ambientOnly({0, 0, 0, 1}));
    drawPoints(d, points, count);
    // The 3-pixel green point over the 5-pixel black one leaves a black rim one pixel wide on each
    // side.
    d.setRenderState(D3DRS_POINTSIZE, floatBits(3.0f));
    d.setMaterial(ambientOnly({0, 1, 0, 1}));
    drawPoints(d, points, count);
}

void FixedPipelinePointPass::end() {
    Device& d = device();
    d.setRenderState(D3DRS_AMBIENT, 0);
    lights(d, TRUE);
    d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    d.setRenderState(D3DRS_COLORVERTEX, FALSE);
    d.setRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

}  // namespace Rendering
