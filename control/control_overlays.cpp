/*
 * Creates and draws the control's 2-D overlays: the statistics panel with its enable button, the
 * per-viewport name label, viewport borders and the markup leader line. The setup calls create
 * textures, quads and declarations, and release() drops them; each draw call skips an overlay
 * whose resources are missing. Text is drawn by the font into an X8R8G8B8 surface texture, then
 * copied upside down into an A8R8G8B8 text texture with alpha from luminance. That text texture is
 * drawn over a background texture on the same quad.
 */
#include "control/control_overlays.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "control/overlay_bitmaps.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
using korvala::platform::S_OK;
using korvala::platform::SUCCEEDED;
using Rendering::OverlayRect;
using Rendering::OverlayVertex;
namespace raster = korvala::platform::raster;

namespace {

constexpr D3DCOLOR kBorderColour = 0x444444;
constexpr D3DCOLOR kLeaderColour = 0xFFD700;
constexpr D3DCOLOR kLeaderEdgeColour = 0xFFC125;

// Level 0 of a texture, locked while the guard lives.
class LockedLevel {
public:
    // The guard throws when the lock fails or gives no bits. In that case the destructor does not
    // run, so only a level that was actually locked gets unlocked.
    LockedLevel(Texture& texture, DWORD flags) : texture_(texture) {
        if (FAILED(texture_.lockRect(0, rect_, nullptr, flags)) || rect_.pBits == nullptr)
            throw std::runtime_error("an overlay texture cannot be locked");
    }
    ~LockedLevel() { texture_.unlockRect(0); }
    LockedLevel(const LockedLevel&) = delete;
    LockedLevel& operator=(const LockedLevel&) = delete;
    const LockedRect& rect() const { return rect_; }

private:
    Texture& texture_;
    LockedRect rect_{};
};

HRESULT writeQuad(VertexBuffer& buffer, const OverlayVertex (&vertices)[6]) {
    void* data = nullptr;
    const HRESULT hr = buffer.lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    // Copies exactly the six vertices of the quad, two triangles' worth.
    std::memcpy(data, vertices, sizeof vertices);
    return buffer.unlock();
}

// A cleared texture of the given format.
HRESULT createCleared(Device& device, int size, Format format, std::shared_ptr<Texture>& out) {
    HRESULT hr = device.createTexture(UINT(size), UINT(size), 1, 0, format, D3DPOOL_MANAGED, out);
    if (FAILED(hr))
        return hr;
    LockedRect locked{};
    if (FAILED(hr = out->lockRect(0, locked, nullptr, 0)))
        return hr;
    // Clears size·4 bytes of each row but steps by Pitch, so any padding at the end of a row is
    // left as it is.
    for (int r = 0; r < size; ++r)
        std::memset(static_cast<std::uint8_t*>(locked.pBits) + std::ptrdiff_t(r) * locked.Pitch, 0,
                    std::size_t(size) * 4);
    return out->unlockRect(0);
}

void lineStates(Device& d) {
    // Lines use pre-transformed positions with a per-vertex colour. The texture is unset so the
    // vertex colour shows, and endLineStates puts the colour and ambient states back.
    d.setFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    d.setRenderState(D3DRS_COLORVERTEX, TRUE);
    d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    d.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
    d.setTexture(0, nullptr);
}

void endLineStates(Device& d) {
    d.setRenderState(D3DRS_COLORVERTEX, FALSE);
    d.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    d.setRenderState(D3DRS_AMBIENT, 0);
}

void segment(Device& d, const LineVertex& a, const LineVertex& b) {
    const LineVertex v[2] = {a, b};
    d.drawPrimitiveUP(D3DPT_LINESTRIP, 1, v, sizeof(LineVertex));
}

LineVertex at(double x, double y, D3DCOLOR colour) {
    return LineVertex{float(x), float(y), 0.0f, 1.0f, colour};
}

}  // namespace

// --- shared resources --------------------------------------------------------

HRESULT createOverlayDeclaration(Device& device, std::shared_ptr<VertexDeclaration>& out) {
    // The layout is a float4 screen position at offset 0 followed by a float2 texture coordinate
    // at offset 16.
    const VertexElement elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
    return device.createVertexDeclaration(elements, out);
}

HRESULT createOverlayQuad(Device& device, const OverlayVertex (&vertices)[6],
                          std::shared_ptr<VertexBuffer>& out) {
    HRESULT hr =
        device.createVertexBuffer(sizeof vertices, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, out);
    if (SUCCEEDED(hr))
        hr = writeQuad(*out, vertices);
    return hr;
}

HRESULT createOverlayTexture(Device& device, const raster::Image& image,
                             std::shared_ptr<Texture>& out) {
    HRESULT hr = device.createTexture(image.width, image.height, 1, 0, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, out);
    if (FAILED(hr))
        return hr;
    LockedRect locked{};
    if (FAILED(hr = out->lockRect(0, locked, nullptr, 0)))
        return hr;
    // The image rows are stored bottom first: texture row r takes image row height−1−r, so with
    // height 4, row 0 comes from image row 3.
    for (std::uint32_t r = 0; r < image.height; ++r) {
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + std::ptrdiff_t(r) * locked.Pitch,
                    &image.pixels[std::size_t(image.height - 1 - r) * image.width],
                    std::size_t(image.width) * 4);
    }
    return out->unlockRect(0);
}

// --- geometry ------------------------------------------------------------------

bool enableButtonHit(int x, int y, int clientHeight) {
    // The bounds are strict, giving a 40-pixel-high band: with clientHeight 600, y must lie
    // between 551 and 589.
    return kEnableButtonLeft < x && x < kEnableButtonRight && clientHeight - 50 < y &&
           y < clientHeight - 10;
}

void statisticsQuad(int height, OverlayVertex (&vertices)[6]) {
    Rendering::overlayQuad(
        OverlayRect{0, double(height - kStatisticsSize), kStatisticsSize, double(height)}, 1.0f,
        vertices);
}

void enableButtonQuad(int clientHeight, OverlayVertex (&vertices)[6]) {
    Rendering::overlayQuad(
        OverlayRect{kEnableButtonLeft, double(clientHeight - 50), kEnableButtonRight,
                    double(clientHeight - 10)},
        1.0f,
        vertices);
}

void nameLabelQuad(const ScreenRect& viewport, OverlayVertex (&vertices)[6]) {
    // The label sits 57 pixels in from the viewport's right edge. Its quad starts 10 below y, so a
    // viewport top of 100 puts the quad's top at 95.
    const int x = viewport.right - 57, y = viewport.top - 15;
    Rendering::overlayQuad(OverlayRect{double(x), double(y + 10), double(x + kNameLabelSize),
                                       double(y + 10 + kNameLabelSize)},
                           1.0f, vertices);
}

ScreenPoint markupLeaderStart(const ScreenRect& client) {
    return {double(client.right - 635), double(client.top + 126)};
}

ScreenPoint markupLeaderEnd(const ScreenRect& viewport, double u, double v) {
    const int w = viewport.right - viewport.left, h = viewport.bottom - viewport.top;
    const int cx = viewport.left + w / 2, cy = viewport.top + h / 2;
    // u and v are scaled by the shorter side about the centre: for an 800×600 viewport at the
    // origin, u = 0.25 gives x = 400 + 150 = 550.
    const double s = std::min(w, h);
    return {cx + s * u, cy + s * v};
}

std::array<LineVertex, 6> markupLeaderVertices(ScreenPoint p, ScreenPoint q) {
    // A unit normal offsets two edge lines one pixel to each side of the centre line. When p
    // equals q the normal is zero and the edge lines fall on the centre line.
    double nx = -(q.y - p.y), ny = q.x - p.x;
    const double length = std::hypot(nx, ny);
    if (length > 0) {
        nx /= length;
        ny /= length;
    } else {
        nx = ny = 0;
    }
    return {at(p.x, p.y, kLeaderColour),
            at(q.x, q.y, kLeaderColour),
            at(p.x + nx, p.y + ny, kLeaderEdgeColour),
            at(q.x + nx, q.y + ny, kLeaderEdgeColour),
            at(p.x - nx, p.y - ny, kLeaderEdgeColour),
            at(q.x - nx, q.y - ny, kLeaderEdgeColour)};
}

// --- resources -----------------------------------------------------------------

CControlOverlays::CControlOverlays() = default;
CControlOverlays::~CControlOverlays() = default;

bool CControlOverlays::createFont() {
    // The font is created at most once; on failure font_ stays null, and later text is left out.
    if (font_)
        return true;
    try {
        font_ = std::make_unique<raster::Font>(
            raster::FontDescription{"Verdana", 10, raster::FW_NORMAL, true});
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

HRESULT CControlOverlays::setupStatistics(Device& device, int clientHeight) {
    // The button's images carry their label in the overlay font; without
    // a font they show their switch only (creation reports the font).
    createFont();
    HRESULT hr = createStatisticsResources(device, clientHeight);
    if (SUCCEEDED(hr))
        hr = createButtonResources(device, clientHeight);
    // On any failure every panel and button resource is dropped, so the draw checks skip both
    // overlays even if some were created.
    if (FAILED(hr)) {
        panelBackground_.reset();
        panelSurface_.reset();
        panelText_.reset();
        panelDeclaration_.reset();
        panelQuad_.reset();
        buttonEnabled_.reset();
        buttonDisabledImage_.reset();
        buttonQuad_.reset();
        buttonDeclaration_.reset();
    }
    return hr;
}

HRESULT CControlOverlays::createStatisticsResources(Device& device, int clientHeight) {
    raster::Image background = statisticsBackgroundBitmap();
    alphaFromColour(background);
    HRESULT hr = createOverlayTexture(device, background, panelBackground_);
    if (SUCCEEDED(hr))
        hr = createCleared(device, kStatisticsSize, D3DFMT_X8R8G8B8, panelSurface_);
    if (SUCCEEDED(hr))
        hr = createCleared(device, kStatisticsSize, D3DFMT_A8R8G8B8, panelText_);
    if (SUCCEEDED(hr))
        hr = createOverlayDeclaration(device, panelDeclaration_);
    if (SUCCEEDED(hr)) {
        OverlayVertex vertices[6];
        statisticsQuad(clientHeight, vertices);
        hr = createOverlayQuad(device, vertices, panelQuad_);
    }
    return hr;
}

HRESULT CControlOverlays::createButtonResources(Device& device, int clientHeight) {
    HRESULT hr =
        createOverlayTexture(device, enableButtonBitmap(false, font_.get()), buttonEnabled_);
    if (SUCCEEDED(hr))
        hr = createOverlayTexture(device, enableButtonBitmap(true, font_.get()),
                                  buttonDisabledImage_);
    if (SUCCEEDED(hr)) {
        OverlayVertex vertices[6];
        enableButtonQuad(clientHeight, vertices);
        hr = createOverlayQuad(device, vertices, buttonQuad_);
    }
    if (SUCCEEDED(hr))
        hr = createOverlayDeclaration(device, buttonDeclaration_);
    return hr;
}

HRESULT CControlOverlays::setupNameLabel(Device& device) {
    raster::Image background = nameLabelBackgroundBitmap();
    alphaFromColour(background);
    HRESULT hr = createOverlayTexture(device, background, labelBackground_);
    if (SUCCEEDED(hr))
        hr = createCleared(device, kNameLabelSize, D3DFMT_X8R8G8B8, labelSurface_);
    if (SUCCEEDED(hr))
        hr = createCleared(device, kNameLabelSize, D3DFMT_A8R8G8B8, labelText_);
    if (SUCCEEDED(hr)) {
        OverlayVertex vertices[6];
        // The quad is built for an empty rectangle here; drawNameLabel rewrites its vertices for
        // each viewport it labels.
        nameLabelQuad(ScreenRect{}, vertices);
        hr = createOverlayQuad(device, vertices, labelQuad_);
    }
    if (SUCCEEDED(hr))
        hr = createOverlayDeclaration(device, labelDeclaration_);
    if (FAILED(hr)) {
        labelBackground_.reset();
        labelSurface_.reset();
        labelText_.reset();
        labelQuad_.reset();
        labelDeclaration_.reset();
    }
    return hr;
}

void CControlOverlays::release() {
    panelBackground_.reset();
    panelSurface_.reset();
    panelText_.reset();
    panelDeclaration_.reset();
    panelQuad_.reset();
    buttonEnabled_.reset();
    buttonDisabledImage_.reset();
    buttonQuad_.reset();
    buttonDeclaration_.reset();
    labelBackground_.reset();
    labelSurface_.reset();
    labelText_.reset();
    labelQuad_.reset();
    labelDeclaration_.reset();
    markupLabelOverlay_.release();
}

// --- drawing -------------------------------------------------------------------

void CControlOverlays::drawTexturedQuad(Device& d, VertexBuffer* quad,
                                        VertexDeclaration* declaration, Texture* texture) {
    d.setStreamSource(0, quad, 0, sizeof(OverlayVertex));
    d.setVertexDeclaration(declaration);
    d.setTexture(0, texture);
    d.drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
}

void CControlOverlays::drawPanelAndButton(Device& d, bool statisticsShown, bool buttonShown) {
    Rendering::overlayStates(d);
    // The background is drawn first and the text texture over it on the same quad; the reverse
    // order would hide the text.
    if (statisticsShown && panelQuad_ && panelDeclaration_) {
        drawTexturedQuad(d, panelQuad_.get(), panelDeclaration_.get(), panelBackground_.get());
        drawTexturedQuad(d, panelQuad_.get(), panelDeclaration_.get(), panelText_.get());
    }
    if (buttonShown && buttonQuad_ && buttonDeclaration_)
        drawTexturedQuad(d, buttonQuad_.get(), buttonDeclaration_.get(), buttonTexture());
    Rendering::endOverlayStates(d);
}

void CControlOverlays::renderText(Texture& surface, Texture& text, int size,
                                  const std::string& value, const raster::TextRect& box) {
    // The surface is cleared on each call so earlier text does not remain. Both guards stay locked
    // until the function returns and are then unlocked in reverse order.
    LockedLevel source(surface, 0);
    const LockedRect& s = source.rect();
    for (int r = 0; r < size; ++r)
        std::memset(static_cast<std::uint8_t*>(s.pBits) + std::ptrdiff_t(r) * s.Pitch, 0,
                    std::size_t(size) * 4);
    if (font_) {
        const raster::PixelView view{static_cast<std::uint32_t*>(s.pBits), std::uint32_t(size),
                                     std::uint32_t(size), std::size_t(s.Pitch) / 4};
        font_->draw(view, value, box, raster::DT_LEFT, 0xFFFFFF);
    }
    LockedLevel destination(text, 0);
    Rendering::copyUpsideDownWithLuminanceAlpha(s, destination.rect(), UINT(size), UINT(size));
}

void CControlOverlays::drawStatistics(const StatisticsNumbers& numbers, double framesPerSecond) {
    if (!panelSurface_ || !panelText_)
        return;
    statisticsText_ = Nimbrel::statisticsText(numbers, framesPerSecond);
    renderText(*panelSurface_, *panelText_, kStatisticsSize, statisticsText_,
               {10, 150, kStatisticsSize, kStatisticsSize});
}

void CControlOverlays::drawViewportBorder(Device& d, const ScreenRect& r) {
    lineStates(d);
    const double L = r.left, T = r.top, R = r.right, B = r.bottom;
    // The right and bottom lines use R−1 and B−1, so the border stays inside the viewport's
    // rectangle.
    segment(d, at(L, T, kBorderColour), at(L, B - 1, kBorderColour));
    segment(d, at(L, B - 1, kBorderColour), at(R, B - 1, kBorderColour));
    segment(d, at(R - 1, B - 1, kBorderColour), at(R - 1, T, kBorderColour));
    segment(d, at(R - 1, T, kBorderColour), at(L, T, kBorderColour));
    endLineStates(d);
}

void CControlOverlays::drawNameLabel(Device& d, const ScreenRect& viewport,
                                     const std::string& name) {
    if (!labelQuad_ || !labelDeclaration_ || !labelSurface_ || !labelText_)
        return;
    OverlayVertex vertices[6];
    nameLabelQuad(viewport, vertices);
    // One shared quad is rewritten for each viewport, and the text is drawn again on every call; a
    // failed write skips the label.
    if (FAILED(writeQuad(*labelQuad_, vertices)))
        return;
    renderText(*labelSurface_, *labelText_, kNameLabelSize, name,
               {10, 10, kNameLabelSize, kNameLabelSize});
    Rendering::overlayStates(d);
    drawTexturedQuad(d, labelQuad_.get(), labelDeclaration_.get(), labelBackground_.get());
    drawTexturedQuad(d, labelQuad_.get(), labelDeclaration_.get(), labelText_.get());
    Rendering::endOverlayStates(d);
}

void CControlOverlays::drawMarkupLeader(Device& d, const ScreenRect& client,
                                        const ScreenRect& viewport) {
    if (!markupLabel_)
        return;
    const ScreenPoint p = markupLeaderStart(client);
    // The first two values of markupLabel_ are the u and v passed to markupLeaderEnd.
    const ScreenPoint q = markupLeaderEnd(viewport, (*markupLabel_)[0], (*markupLabel_)[1]);
    const std::array<LineVertex, 6> v = markupLeaderVertices(p, q);
    lineStates(d);
    segment(d, v[0], v[1]);
    segment(d, v[2], v[3]);
    segment(d, v[4], v[5]);
    // Both ends of the leader are marked with 5-pixel points; floatBits passes the float size as
    // the render state's bits.
    d.setRenderState(D3DRS_POINTSIZE, floatBits(5.0f));
    d.drawPrimitiveUP(D3DPT_POINTLIST, 1, &v[0], sizeof(LineVertex));
    d.drawPrimitiveUP(D3DPT_POINTLIST, 1, &v[1], sizeof(LineVertex));
    endLineStates(d);
}

// --- the button ----------------------------------------------------------------

long CControlOverlays::toggleButton() {
    buttonDisabled_ = !buttonDisabled_;
    // Returns 1 when the button has just become disabled, 0 when enabled.
    return buttonDisabled_ ? 1 : 0;
}

Texture* CControlOverlays::buttonTexture() const {
    return buttonDisabled_ ? buttonDisabledImage_.get() : buttonEnabled_.get();
}

}  // namespace Nimbrel
