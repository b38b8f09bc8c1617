// Geometry passes: the common binding and draw, opaque, transparent,
// textured, highlighted, environment-mapped, double-sided and box passes.

#include <algorithm>
#include <cmath>

#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {

using namespace korvala::platform::gfx;

namespace {

// The faintest colour a lit material is drawn in, as its brightest channel.
constexpr float kDarkestLit = 0.3f;

// A material as it is lit: a colour darker than kDarkestLit (a part painted
// black) is raised to it, all channels alike so that its hue stays, so that
// its faces still shade and the part stands off a dark background.
Material litMaterial(Material m) {
    // Only the diffuse channels decide the lift, and the same lift goes to ambient. For diffuse
    // (0.1, 0.05, 0) the brightest is 0.1 and the lift is 0.2, giving (0.3, 0.25, 0.2); alpha is
    // never changed.
    const float brightest = std::max({m.Diffuse.r, m.Diffuse.g, m.Diffuse.b});
    const float lift = kDarkestLit - brightest;
    if (lift > 0) {
        for (ColorValue* c : {&m.Diffuse, &m.Ambient}) {
            c->r += lift;
            c->g += lift;
            c->b += lift;
        }
    }
    return m;
}

// Narrows a 16-element double matrix to the device's float Matrix, element by element in the same
// order.
Matrix toFloat(const double* m) {
    Matrix r{};
    for (int i = 0; i < 16; ++i)
        r.m[i] = static_cast<float>(m[i]);
    return r;
}

}  // namespace

Device& GeometryPass::device() const {
    return *renderer().device();
}

// Takes the length of elements 0, 4 and 8 of the world matrix. If it lies outside 0.9..1.1, for
// example 2 under a uniform scale of 2, normals are renormalised so that lighting does not
// brighten or dim. The passes that call this switch it off again in endGroup.
void GeometryPass::renormalisationCheck(Drawable& owner) {
    const double* world = nullptr;
    if (owner.getWorldMatrix(world) != kDone || world == nullptr)
        return;
    const float x = static_cast<float>(world[0]);
    const float y = static_cast<float>(world[4]);
    const float z = static_cast<float>(world[8]);
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length > 1.1f || length < 0.9f)
        device().setRenderState(D3DRS_NORMALIZENORMALS, TRUE);
}

// A missing world matrix leaves the previous world transform on the device.
void GeometryPass::setWorld(Drawable& owner) {
    const double* world = nullptr;
    if (owner.getWorldMatrix(world) == kDone && world != nullptr) {
        device().setTransform(D3DTS_WORLD, toFloat(world));
    }
}

// Binds the owner's vertex and index buffers for the group's draws. The world flag lets passes
// that already called setWorld skip a second setTransform. countBatch adds one to the renderer's
// batch statistic.
void GeometryPass::commonBinding(Drawable& owner, bool world, bool countBatch) {
    if (world)
        setWorld(owner);
    // Cleared first, so a failed lookup never leaves the count of a previous group for commonDraw.
    vertexCount_ = 0;
    const DrawableBuffers* buffers = nullptr;
    std::uint32_t vertexBytes = 0;
    if (owner.getBuffers(buffers) != kDone || buffers == nullptr)
        return;
    if (owner.getVertexBytes(vertexBytes) != kDone)
        return;
    // For example, 1200 vertex bytes gives a count of 100.
    vertexCount_ = vertexBytes / 12;
    // A stride of 32 matches the FVF below: 12 bytes of position, 12 of normal and 8 of one 2D
    // texture coordinate.
    device().setStreamSource(0, buffers->vertexBuffer, 0, 32);
    device().setFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    device().setIndices(buffers->indexBuffer);
    if (countBatch)
        ++renderer().batchCount;
}

// Draws one drawable's range of the index buffer bound by commonBinding, using vertexCount_ from
// that binding.
void GeometryPass::commonDraw(Drawable& drawable, bool countTriangles) {
    std::uint32_t indexCount = 0;
    std::uint32_t start = 0;
    if (drawable.getIndexCount(indexCount) != kDone)
        return;
    if (drawable.getStartIndex(start) != kDone)
        return;
    // For example, 36 indices draw 12 triangles, and fewer than 3 indices draw nothing.
    const std::uint32_t triangles = indexCount / 3;
    if (triangles == 0)
        return;
    device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount_, start, triangles);
    if (countTriangles)
        renderer().triangleCount += triangles;
}

// Returns false when the drawable has no material. The device then keeps whatever material it last
// had, and callers choose whether to draw anyway.
bool GeometryPass::setMaterialOf(Drawable& drawable) {
    const MaterialRecord* material = nullptr;
    if (drawable.getMaterial(material) != kDone || material == nullptr)
        return false;
    device().setMaterial(litMaterial(material->material));
    return true;
}

// --- Opaque -------------------------------------------------------------------

bool FixedPipelineOpaquePass::begin() {
    // Unbinds the texture so opaque faces take only their material colour.
    device().setTexture(0, nullptr);
    return true;
}

void FixedPipelineOpaquePass::beginGroup(Drawable& owner) {
    renormalisationCheck(owner);
    commonBinding(owner, true, true);
}

void FixedPipelineOpaquePass::draw(Drawable& drawable) {
    // The result is ignored, so a drawable without a material is drawn in the last material set.
    setMaterialOf(drawable);
    commonDraw(drawable, true);
}

void FixedPipelineOpaquePass::endGroup(Drawable&) {
    device().setRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}

// --- Transparent --------------------------------------------------------------

bool FixedPipelineTransparentPass::begin() {
    Device& d = device();
    d.setTexture(0, nullptr);
    // Blends with source alpha over inverse source alpha, so a material alpha of 0.25 keeps 75% of
    // what is behind.
    d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    return true;
}

void FixedPipelineTransparentPass::beginGroup(Drawable& owner) {
    renormalisationCheck(owner);
    commonBinding(owner, true, true);
}

void FixedPipelineTransparentPass::draw(Drawable& drawable) {
    // Without its material a transparent drawable would come out opaque.
    if (!setMaterialOf(drawable))
        return;
    commonDraw(drawable, true);
}

void FixedPipelineTransparentPass::endGroup(Drawable&) {
    device().setRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}

// Only alpha blending is switched off; the blend factors and sampler filters stay as begin() set
// them.
void FixedPipelineTransparentPass::end() {
    device().setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// --- Textured -----------------------------------------------------------------

void FixedPipelineTexturedOpaquePass::beginGroup(Drawable& owner) {
    // setWorld is called here so that commonBinding below can skip it. COUNT2 makes the device
    // apply D3DTS_TEXTURE0 to 2D texture coordinates.
    renormalisationCheck(owner);
    setWorld(owner);
    device().setTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    commonBinding(owner, false, true);
}

// The material, textures and texture matrix must all be available, or the drawable is skipped.
// Only the first texture is bound.
void FixedPipelineTexturedOpaquePass::texturedDraw(Drawable& drawable, bool countTriangles) {
    const MaterialRecord* material = nullptr;
    std::span<Texture* const> textures;
    const float* textureMatrix = nullptr;
    if (drawable.getMaterial(material) != kDone || material == nullptr)
        return;
    if (drawable.getTextures(textures) != kDone || textures.empty())
        return;
    if (drawable.getTextureMatrix(textureMatrix) != kDone || textureMatrix == nullptr)
        return;
    // Copies the drawable's 16 floats into the texture transform that beginGroup enabled.
    Matrix m{};
    for (int i = 0; i < 16; ++i)
        m.m[i] = textureMatrix[i];
    device().setTransform(D3DTS_TEXTURE0, m);
    device().setTexture(0, textures.front());
    device().setMaterial(litMaterial(material->material));
    commonDraw(drawable, countTriangles);
}

void FixedPipelineTexturedOpaquePass::draw(Drawable& drawable) {
    texturedDraw(drawable, true);
}

void FixedPipelineTexturedOpaquePass::endGroup(Drawable&) {
    device().setRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    // Unbinds the texture so the next group or pass does not sample it by accident.
    device().setTexture(0, nullptr);
}

void FixedPipelineTexturedOpaquePass::end() {
    // Returns the texture transform to identity for passes that run after this one.
    device().setTransform(D3DTS_TEXTURE0, Matrix::identity());
}

bool FixedPipelineTexturedTransparentPass::begin() {
    Device& d = device();
    d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // With ALPHAREF 1 and GREATEREQUAL, pixels whose alpha is 0 are discarded before blending.
    d.setRenderState(D3DRS_ALPHAREF, 1);
    d.setRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d.setRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    d.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.setTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.setTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Colour and alpha are the texture multiplied by the diffuse colour.
    d.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.setTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d.setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    return true;
}

void FixedPipelineTexturedTransparentPass::beginGroup(Drawable& owner) {
    // Runs the opaque group setup first: renormalisation check, world matrix, texture transform
    // and buffers.
    FixedPipelineTexturedOpaquePass::beginGroup(owner);
    const MaterialRecord* material = nullptr;
    if (owner.getMaterial(material) == kDone && material != nullptr && material->textureMode == 5) {
        // Mode 5 shows the texture alone.
        device().setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device().setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }
}

void FixedPipelineTexturedTransparentPass::end() {
    Device& d = device();
    d.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // Puts the stage-0 operations to MODULATE for colour and SELECTARG1 for alpha, whatever
    // beginGroup chose.
    d.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d.setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.setRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

// --- Highlighted --------------------------------------------------------------

bool FixedPipelineHighlightedPass::begin() {
    // One material serves every drawable in this pass, because draw sets none. Ambient is half the
    // highlight colour, so (1, 0.5, 0) gives (0.5, 0.25, 0).
    const ColorValue c = renderer().highlightColor;
    Material material{};
    material.Diffuse = c;
    material.Ambient = {c.r / 2, c.g / 2, c.b / 2, c.a};
    material.Specular = c;
    material.Emissive = {0, 0, 0, 1};
    device().setTexture(0, nullptr);
    device().setMaterial(material);
    return true;
}

void FixedPipelineHighlightedPass::beginGroup(Drawable& owner) {
    renormalisationCheck(owner);
    commonBinding(owner, true, true);
}

void FixedPipelineHighlightedPass::draw(Drawable& drawable) {
    commonDraw(drawable, true);
}

void FixedPipelineHighlightedPass::endGroup(Drawable&) {
    device().setRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}

// --- Double-sided -------------------------------------------------------------

bool FixedPipelineDoubleSidedPrePass::begin() {
    // Slot 2 is saved before culling is turned off, so back faces are drawn.
    // FixedPipelineDoubleSidedPostPass restores it, so the two passes must run pre before post.
    renderer().saveRenderState(2);
    device().setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device().lightEnable(1, TRUE);
    return true;
}

bool FixedPipelineDoubleSidedPostPass::begin() {
    // Undoes the pre-pass: it restores slot 2, which brings back the cull mode, and switches light
    // 1 off.
    renderer().restoreRenderState(2);
    device().lightEnable(1, FALSE);
    return true;
}

// --- Environment maps ---------------------------------------------------------

bool CubeMapPass::begin() {
    device().setTexture(0, nullptr);
    return true;
}

void CubeMapPass::beginGroup(Drawable& owner) {
    commonBinding(owner, true, true);
}

void CubeMapPass::draw(Drawable& drawable) {
    setMaterialOf(drawable);
    // Triangles are not counted here, although beginGroup counts the batch.
    commonDraw(drawable, false);
}

void TransparentCubeMapPass::draw(Drawable& drawable) {
    setMaterialOf(drawable);
    commonDraw(drawable, true);
}

void BumpMapPass::draw(Drawable& drawable) {
    setMaterialOf(drawable);
    commonDraw(drawable, true);
}

void SphereMapPass::beginGroup(Drawable& owner) {
    // Sets the same texture transform as the textured pass, and texturedDraw supplies the matrix
    // and texture.
    setWorld(owner);
    device().setTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    commonBinding(owner, false, true);
}

void SphereMapPass::draw(Drawable& drawable) {
    texturedDraw(drawable, true);
}

void SphereMapPass::endGroup(Drawable&) {
    device().setTexture(0, nullptr);
}

void TransparentSphereMapPass::beginGroup(Drawable& owner) {
    setWorld(owner);
    device().setTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    // Neither the batch nor the triangles of this pass are counted in the renderer statistics.
    commonBinding(owner, false, false);
}

void TransparentSphereMapPass::draw(Drawable& drawable) {
    texturedDraw(drawable, false);
}

// --- Boxes --------------------------------------------------------------------

Matrix FixedPipelineBoxPass::boxTransform(const double* world, const float* box) {
    // Only the diagonal of the box matrix is used as scale, and elements 12 to 14 as translation.
    // With row vectors this scales, then translates, then applies the world. A box with scale (2,
    // 1, 1) and offset (0, 0, 5) takes (1, 0, 0) to (2, 0, 5) before the world transform.
    Matrix scale = Matrix::identity();
    scale.m[0] = box[0];
    scale.m[5] = box[5];
    scale.m[10] = box[10];
    Matrix translation = Matrix::identity();
    translation.m[12] = box[12];
    translation.m[13] = box[13];
    translation.m[14] = box[14];
    return multiply(multiply(scale, translation), toFloat(world));
}

bool FixedPipelineBoxPass::begin() {
    Device& d = device();
    DeviceResources* resources = renderer().resources();
    d.setTexture(0, nullptr);
    // Slot 1 is saved before the normal and light changes, and end() restores it.
    renderer().saveRenderState(1);
    d.setRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    d.lightEnable(0, TRUE);
    d.lightEnable(1, TRUE);
    // The box vertex buffer has a 24-byte stride and is read through boxDeclaration. If the
    // renderer has no resources, null buffers are bound.
    d.setStreamSource(0, resources ? resources->boxVertexBuffer : nullptr, 0, 24);
    d.setVertexDeclaration(resources ? resources->boxDeclaration : nullptr);
    d.setIndices(resources ? resources->boxIndexBuffer : nullptr);
    return true;
}

void FixedPipelineBoxPass::beginGroup(Drawable&) {
    // Boxes share buffers bound once in begin(), so a group only counts as a batch.
    ++renderer().batchCount;
}

void FixedPipelineBoxPass::draw(Drawable& drawable) {
    const double* world = nullptr;
    const float* box = nullptr;
    if (drawable.getWorldMatrix(world) != kDone || world == nullptr)
        return;
    if (drawable.getBoxTransform(box) != kDone || box == nullptr)
        return;
    device().setRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device().setTransform(D3DTS_WORLD, boxTransform(world, box));
    setMaterialOf(drawable);
    // Each box is 24 vertices and 12 triangles from the shared buffers: six faces of two
    // triangles.
    device().drawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
    renderer().triangleCount += 12;
}

void FixedPipelineBoxPass::end() {
    renderer().restoreRenderState(1);
}

}  // namespace Rendering
