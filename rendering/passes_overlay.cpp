// HUD images and text annotations.

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

#include "platform/raster/text.h"
#include "rendering/overlay.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
using korvala::platform::HRESULT;
using korvala::platform::S_OK;
using korvala::platform::SUCCEEDED;
namespace raster = korvala::platform::raster;

namespace {

// The HUD is skipped when the back buffer is narrower or shorter than this many pixels.
constexpr int kSmallestHudBuffer = 301;
constexpr float kHudDepth = -1.0f;
constexpr float kTextDepth = 1.0f;
// The text is formatted into a buffer of 1000 characters.
constexpr std::size_t kMaxTextBytes = 999;

// Level 0 of a texture, locked for as long as the guard lives.
class LockedLevel {
public:
    // Throws when the lock fails or yields no bits, so a LockedLevel only exists while level 0 is
    // locked. Copying is deleted so the level is unlocked exactly once.
    LockedLevel(Texture& texture, DWORD flags) : texture_(texture) {
        if (FAILED(texture_.lockRect(0, rect_, nullptr, flags)) || rect_.pBits == nullptr)
            throw std::runtime_error("a text annotation texture cannot be locked");
        locked_ = true;
    }
    ~LockedLevel() {
        if (locked_)
            texture_.unlockRect(0);
    }
    LockedLevel(const LockedLevel&) = delete;
    LockedLevel& operator=(const LockedLevel&) = delete;
    const LockedRect& rect() const { return rect_; }

private:
    Texture& texture_;
    LockedRect rect_{};
    bool locked_ = false;
};

// False when the description cannot be read, or when level 0 is smaller than a text annotation in
// either dimension.
bool holdsTextSize(Texture& texture) {
    SurfaceDesc desc{};
    return SUCCEEDED(texture.getLevelDesc(0, desc)) && desc.Width >= kTextAnnotationWidth &&
           desc.Height >= kTextAnnotationHeight;
}

// The text up to the formatting buffer's length, not cutting a character.
std::string_view boundedText(const std::string& text) {
    if (text.size() <= kMaxTextBytes)
        return text;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the character at the
    // cut. If a two-byte character begins at 998, byte 999 is its continuation, so 998 bytes are
    // kept.
    std::size_t n = kMaxTextBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string_view(text).substr(0, n);
}

}  // namespace

// The overlay is blended by texture alpha and drawn without depth test or depth writes, so it
// covers the scene. Filtering is off, so texels are taken as they are.
void overlayStates(Device& d) {
    d.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d.setRenderState(D3DRS_ZENABLE, FALSE);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
    d.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
}

// Undoes blending and depth settings of overlayStates and unbinds the texture. The sampler filters
// stay unfiltered.
void endOverlayStates(Device& d) {
    d.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d.setTexture(0, nullptr);
}

// --- Geometry of the quads -------------------------------------------------------

bool hudRectangle(long anchor, const double* placement, double W, double H, OverlayRect& rect) {
    if (placement == nullptr)
        return false;
    const double w = placement[0], h = placement[1], x = placement[2], y = placement[3];
    for (double v : {w, h, x, y}) {
        if (!std::isfinite(v))
            return false;
    }
    switch (anchor) {
        case 0:
            rect = {x, y, x + w, y + h};
            return true;
        case 1:
            rect = {x + W, y, x + W + w, y + h};
            return true;
        case 2:
            rect = {0, H - h, w, H};
            return true;
        case 3:
            rect = {W - w, H - h, W, H};
            return true;
        case 4: {
            const double left = std::floor((W - w) / 2) + x;
            const double top = std::floor((H - h) / 2) + y;
            rect = {left, top, left + w, top + h};
            return true;
        }
        default:
            return false;
    }
}

// Two triangles, (left, top, left-bottom, right-bottom) and (right-bottom, right-top, left-top),
// with rhw 1 for pretransformed vertices. The v coordinate runs from 1 at the top to 0 at the
// bottom, so a texture stored bottom row first shows upright.
void overlayQuad(const OverlayRect& r, float z, OverlayVertex (&v)[6]) {
    const auto left = float(r.left), right = float(r.right);
    const auto top = float(r.top), bottom = float(r.bottom);
    v[0] = {left, top, z, 1.0f, 0.0f, 1.0f};
    v[1] = {left, bottom, z, 1.0f, 0.0f, 0.0f};
    v[2] = {right, bottom, z, 1.0f, 1.0f, 0.0f};
    v[3] = {right, bottom, z, 1.0f, 1.0f, 0.0f};
    v[4] = {right, top, z, 1.0f, 1.0f, 1.0f};
    v[5] = {left, top, z, 1.0f, 0.0f, 1.0f};
}

// Creates, in order, an X8R8G8B8 texture to render text into and an A8R8G8B8 texture to draw. It
// also creates a vertex buffer holding a fixed quad at x, y and its declaration. out is cleared
// first and filled only on full success, in the order TextAnnotationPass::draw reads at indices 0
// to 3. On failure the HRESULT is returned and the shared pointers release what was made.
HRESULT createTextAnnotationResources(Device& device, double x, double y,
                                      std::vector<std::shared_ptr<Resource>>& out) {
    out.clear();
    std::shared_ptr<Texture> surface, drawing;
    std::shared_ptr<VertexBuffer> quad;
    std::shared_ptr<VertexDeclaration> declaration;
    HRESULT hr = device.createTexture(kTextAnnotationWidth, kTextAnnotationHeight, 1, 0,
                                      D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, surface);
    if (FAILED(hr))
        return hr;
    hr = device.createTexture(kTextAnnotationWidth, kTextAnnotationHeight, 1, 0, D3DFMT_A8R8G8B8,
                              D3DPOOL_MANAGED, drawing);
    if (FAILED(hr))
        return hr;
    OverlayVertex vertices[6];
    overlayQuad({x, y, x + kTextAnnotationWidth, y + kTextAnnotationHeight}, kTextDepth, vertices);
    hr = device.createVertexBuffer(sizeof vertices, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, quad);
    if (FAILED(hr))
        return hr;
    void* data = nullptr;
    if (FAILED(hr = quad->lock(0, 0, &data, 0)))
        return hr;
    std::memcpy(data, vertices, sizeof vertices);
    quad->unlock();
    // Position is four floats at offset 0 and the texture coordinate two floats at offset 16,
    // matching the 24-byte OverlayVertex.
    const VertexElement elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
    if (FAILED(hr = device.createVertexDeclaration(elements, declaration)))
        return hr;
    out = {surface, drawing, quad, declaration};
    return S_OK;
}

// Source row height-1-r goes to destination row r, and each row is addressed through its own pitch
// because pitch can exceed width × 4. Alpha is the mean of blue, green and red, so white text gets
// 255, the cleared background 0 and a grey edge of 120 gets 120; the source's X8 byte is ignored.
void copyUpsideDownWithLuminanceAlpha(const LockedRect& source, const LockedRect& destination,
                                      UINT width, UINT height) {
    const auto* src = static_cast<const std::uint8_t*>(source.pBits);
    auto* dst = static_cast<std::uint8_t*>(destination.pBits);
    for (UINT r = 0; r < height; ++r) {
        const std::uint8_t* in = src + std::ptrdiff_t(height - 1 - r) * source.Pitch;
        std::uint8_t* out = dst + std::ptrdiff_t(r) * destination.Pitch;
        for (UINT x = 0; x < width; ++x, in += 4, out += 4) {
            // B, G, R, A bytes of 0xAARRGGBB.
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = std::uint8_t((unsigned(in[0]) + in[1] + in[2]) / 3);
        }
    }
}

// --- HudElementPass ----------------------------------------------------------------

bool HudElementPass::begin() {
    Device& d = *renderer().device();
    // skip_ is reset each frame and set when the back buffer size cannot be read. desc then stays
    // zero, which also fails the size check.
    skip_ = false;
    Viewport viewport{};
    d.getViewport(viewport);
    std::shared_ptr<Surface> back;
    SurfaceDesc desc{};
    if (FAILED(d.getBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back)) || !back ||
        FAILED(back->getDesc(desc))) {
        skip_ = true;
    }
    back.reset();
    width_ = desc.Width;
    height_ = desc.Height;
    // No HUD on small windows.
    if (desc.Width < kSmallestHudBuffer || desc.Height < kSmallestHudBuffer)
        skip_ = true;
    // States are set even when skipping, so end() always has something matching to undo.
    overlayStates(d);
    return true;
}

void HudElementPass::draw(Drawable& element) {
    if (skip_)
        return;
    long anchor = 0;
    const double* placement = nullptr;
    // The first four doubles of the element's world matrix serve as its placement for
    // hudRectangle.
    if (element.getScreenAnchor(anchor) != kDone || element.getWorldMatrix(placement) != kDone)
        return;
    OverlayRect rect;
    if (!hudRectangle(anchor, placement, width_, height_, rect))
        return;
    OverlayVertex vertices[6];
    overlayQuad(rect, kHudDepth, vertices);
    std::span<Texture* const> textures;
    if (element.getTextures(textures) != kDone || textures.empty() || textures[0] == nullptr)
        return;
    DeviceResources* resources = renderer().resources();
    if (resources == nullptr || resources->hudDeclaration == nullptr)
        return;
    Device& d = *renderer().device();
    d.setTexture(0, textures[0]);
    d.setVertexDeclaration(resources->hudDeclaration);
    // The vertices live on the stack and go to the device with drawPrimitiveUP, so no vertex
    // buffer is needed.
    d.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(OverlayVertex));
}

void HudElementPass::end() {
    endOverlayStates(*renderer().device());
}

// --- TextAnnotationPass ------------------------------------------------------------

// Fonts are opened once and kept: the text is drawn every frame.
struct TextAnnotationPass::Fonts {
    // Keyed by family, cell height, weight and antialiasing, so each distinct description is
    // created once. std::map keeps its elements in place on later inserts, so a returned reference
    // stays valid while Fonts lives.
    std::map<std::tuple<std::string, int, int, bool>, raster::Font> byDescription;

    const raster::Font& get(const TextFont& f) {
        const auto key = std::make_tuple(f.family, f.cellHeight, f.weight, f.antialiased);
        auto it = byDescription.find(key);
        if (it == byDescription.end()) {
            it = byDescription
                     .emplace(key, raster::Font(raster::FontDescription{f.family, f.cellHeight,
                                                                        f.weight, f.antialiased}))
                     .first;
        }
        return it->second;
    }
};

// Fonts is complete only in this file, so the destructor is defaulted here as well, where
// unique_ptr can delete it.
TextAnnotationPass::TextAnnotationPass(Renderer& renderer)
    : Pass(renderer), fonts_(std::make_unique<Fonts>()) {}

TextAnnotationPass::~TextAnnotationPass() = default;

void TextAnnotationPass::draw(Drawable& annotation) {
    std::span<Resource* const> resources;
    // Fewer than four resources, or resources of the wrong kind or size, throw rather than
    // drawing.
    if (annotation.getDeviceResources(resources) != kDone || resources.size() < 4)
        throw std::out_of_range("invalid vector<T> subscript");
    auto* surface = dynamic_cast<Texture*>(resources[0]);
    auto* drawing = dynamic_cast<Texture*>(resources[1]);
    auto* quad = dynamic_cast<VertexBuffer*>(resources[2]);
    auto* declaration = dynamic_cast<VertexDeclaration*>(resources[3]);
    if (!surface || !drawing || !quad || !declaration || !holdsTextSize(*surface) ||
        !holdsTextSize(*drawing)) {
        throw std::invalid_argument("text annotation resources of the wrong kind or size");
    }

    // A missing text draws an empty annotation, a missing font falls back to kDefaultFont, and a
    // missing format uses 0.
    std::string text;
    if (annotation.getText(text) != kDone)
        text.clear();
    static const TextFont kDefaultFont{"Verdana", 14, raster::FW_NORMAL, true};
    const TextFont* font = nullptr;
    if (annotation.getFont(font) != kDone || font == nullptr)
        font = &kDefaultFont;
    std::uint32_t format = 0;
    if (annotation.getTextFormat(format) != kDone)
        format = 0;
    const raster::Font& face = fonts_->get(*font);

    {
        LockedLevel source(*surface, 0);
        const LockedRect& s = source.rect();
        // Clears only width × 4 bytes of each row, stepping by pitch. The view's stride is pitch /
        // 4 pixels.
        for (UINT r = 0; r < kTextAnnotationHeight; ++r) {
            std::memset(static_cast<std::uint8_t*>(s.pBits) + std::ptrdiff_t(r) * s.Pitch, 0,
                        kTextAnnotationWidth * 4);
        }
        const raster::PixelView view{static_cast<std::uint32_t*>(s.pBits), kTextAnnotationWidth,
                                     kTextAnnotationHeight, std::size_t(s.Pitch) / 4};
        // The text is drawn white (0xFFFFFF) so the luminance copy can turn brightness into alpha.
        face.draw(view, boundedText(text),
                  {0, 0, int(kTextAnnotationWidth), int(kTextAnnotationHeight)}, format, 0xFFFFFF);
        // Both guards end with this block, so both textures are unlocked before the device draws
        // with them.
        LockedLevel destination(*drawing, 0);
        copyUpsideDownWithLuminanceAlpha(s, destination.rect(), kTextAnnotationWidth,
                                         kTextAnnotationHeight);
    }

    Device& d = *renderer().device();
    // States are set and undone within this call, so each annotation draws on its own.
    overlayStates(d);
    d.setStreamSource(0, quad, 0, sizeof(OverlayVertex));
    d.setVertexDeclaration(declaration);
    d.setTexture(0, drawing);
    d.drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    endOverlayStates(d);
}

}  // namespace Rendering
