/*
 * Holds a two-point distance or a two-face angle measurement and draws it over the viewport with
 * pretransformed vertices. setFirst and setSecond fill the points and the distance; addFace
 * collects face normals in pairs and derives the angle; clearPoints empties both. draw paints the
 * line, the face squares and the yellow hover preview. Then, once a distance is dragged or fixed
 * or an angle is shown, it calls updateTexture, which draws readoutLines into a 256x96 texture
 * only when the lines changed. It blends that texture as one quad at readoutPlace. updateTexture
 * sets panelWidth_, which readoutPlace reads, so draw builds the texture before placing it.
 */
#include "control/measurement_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "model/face_geometry.h"
#include "platform/raster/text.h"
#include "rendering/overlay.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
namespace raster = korvala::platform::raster;

namespace {

// Formats one double and one string into a 128-byte buffer; snprintf cuts longer results short
// rather than overrunning it. The format must take a double and then a string, e.g. "%0.2f %s"
// with 12.5 and "mm" gives "12.50 mm".
std::string formatted(const char* format, double value, const std::string& unit) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, value, unit.c_str());
    return buffer;
}

// Text lines of the read-out, their tops in texture pixels.
constexpr int kLineX = 5;
// One top per possible line. readoutLines gives four lines or one, so kLineTops[i] in
// updateTexture stays in range.
constexpr int kLineTops[4] = {35, 50, 65, 80};
constexpr int kLineHeight = 15;
// The dark panel behind the lines, so that white text stays readable over a
// light background or a light part; its alpha.
constexpr int kPanelMargin = 4;
// 35 - 4 = 31, the first panel row.
constexpr int kPanelTop = kLineTops[0] - kPanelMargin;
// The panel ends below the last line, inside the texture: rows past it lie
// outside the locked pixels.
int panelBottom(std::size_t lines) {
    // Clamping to 1..4 keeps the index on a real line for zero or too many lines. Four lines give
    // 80 + 15 + 4 = 99, cut to the texture's 96; one line gives 35 + 15 + 4 = 54.
    const std::size_t last = std::clamp<std::size_t>(lines, 1, 4) - 1;
    return std::min(kLineTops[last] + kLineHeight + kPanelMargin, MeasurementTool::kReadoutHeight);
}
// 180 of 255. Pixels are raised to at least this, so text pixels that are already more opaque keep
// their alpha.
constexpr std::uint8_t kPanelAlpha = 0xB4;
// The read-out stands this far below and to the right of the middle of the
// measured line.
constexpr int kReadoutOffset = 12;

// Laid out for D3DFVF_XYZRHW | D3DFVF_DIFFUSE: a screen position with rhw 1, then the colour, in
// that order.
struct LineVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};

}  // namespace

// Leaves on, the unit name and scale, and the device objects as they are.
void MeasurementTool::clearPoints() {
    faces.clear();
    angle = 0;
    first = second = {};
    firstWindow = secondWindow = {};
    hasFirst = dragging = fixed = false;
    distance = 0;
    previewShown = false;
}

void MeasurementTool::addFace(const std::array<double, 3>& normal, int x, int y) {
    // Zero faces or a complete pair both start a new pair, so a third pick begins again and also
    // drops the distance's points; only a single picked face gets a partner appended.
    if (faces.size() != 1)
        clearPoints();
    faces.push_back({normal, {x, y}});
    // The angle exists only once the pair is complete.
    if (angleShown())
        angle = korvala::model::angleBetweenPlanes(faces[0].normal, faces[1].normal);
}

// Only records the point; draw shows it while previewShown holds.
void MeasurementTool::setPreview(const std::array<double, 3>& point, int x, int y) {
    previewPoint = point;
    previewWindow = {x, y};
    previewShown = true;
}

void MeasurementTool::setFirst(const std::array<double, 3>& point, int x, int y) {
    // Clearing faces makes angleShown false, so the read-out switches back to the distance. second
    // equals first, which keeps the distance at 0 and the line at one point until setSecond.
    faces.clear();
    first = second = point;
    firstWindow = secondWindow = {x, y};
    hasFirst = true;
    fixed = false;
    distance = 0;
}

// Leaves hasFirst, dragging and fixed alone. The distance is in model units; e.g. first (0,0,0)
// and second (3,4,0) give 5, scaled only when shown.
void MeasurementTool::setSecond(const std::array<double, 3>& point, int x, int y) {
    second = point;
    secondWindow = {x, y};
    const double dx = second[0] - first[0], dy = second[1] - first[1], dz = second[2] - first[2];
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::vector<std::string> MeasurementTool::readoutLines() const {
    // The angle takes precedence while two faces are picked. Its unit argument is empty, so the
    // trailing %s adds nothing.
    if (angleShown())
        return {formatted("Angle %0.2f\u00B0%s", angle, std::string())};
    // Distance 5 with unitScale 10 and unit "mm" reads "50.00 mm"; the deltas are signed, second
    // minus first.
    return {
        formatted("%0.2f %s", distance * unitScale, unitName),
        formatted("dX=%0.2f %s", (second[0] - first[0]) * unitScale, unitName),
        formatted("dY=%0.2f %s", (second[1] - first[1]) * unitScale, unitName),
        formatted("dZ=%0.2f %s", (second[2] - first[2]) * unitScale, unitName),
    };
}

// Without a texture, the next updateTexture creates a new one and redraws the lines.
void MeasurementTool::releaseDeviceObjects() {
    texture_.reset();
    declaration_.reset();
    drawnLines_.clear();
}

void MeasurementTool::updateTexture(Device& device) {
    const std::vector<std::string> lines = readoutLines();
    // Redraws only when the text changed or there is no texture yet.
    if (texture_ && lines == drawnLines_)
        return;
    // The texture is created once. On failure it stays empty, so draw skips the quad and the next
    // frame tries again.
    if (!texture_ && FAILED(device.createTexture(kReadoutWidth, kReadoutHeight, 1, 0,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture_))) {
        texture_.reset();
        return;
    }
    // White on black, then black made transparent by the luminance alpha.
    raster::Image image;
    image.width = kReadoutWidth;
    image.height = kReadoutHeight;
    // Opaque black everywhere; the luminance copy makes black transparent and the white text
    // opaque.
    image.pixels.assign(std::size_t(kReadoutWidth) * kReadoutHeight, 0xFF000000u);
    int textWidth = 0;
    try {
        // A local static whose constructor throws is constructed again on the next call, so a
        // missing font is retried on every redraw.
        static const raster::Font font(raster::FontDescription{"Verdana", 13});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            font.draw(raster::PixelView::of(image), lines[i],
                      raster::TextRect{kLineX, kLineTops[i], kReadoutWidth, kReadoutHeight},
                      raster::DT_LEFT | raster::DT_SINGLELINE, 0xFFFFFF);
            // The widest line sets the panel's width.
            textWidth = std::max(textWidth, font.measure(lines[i]).width);
        }
    } catch (const raster::FontError&) {
        // Without a font the lines are still drawn, the numbers are not.
    }
    // E.g. a widest line of 120 gives 130, capped at 256. Without a font it is 10, which the test
    // below treats as no panel.
    panelWidth_ = std::min(textWidth + 2 * kLineX, kReadoutWidth);
    LockedRect destination{};
    // On a failed lock drawnLines_ is left unchanged, so the next frame redraws.
    if (FAILED(texture_->lockRect(0, destination, nullptr, 0)) || !destination.pBits)
        return;
    // The image's pitch: 4 bytes per pixel.
    const LockedRect source{INT(kReadoutWidth * 4), image.pixels.data()};
    // The copy turns the image upside down, so image row y lands in texture row kReadoutHeight - 1
    // - y, as the loop below assumes.
    Rendering::copyUpsideDownWithLuminanceAlpha(source, destination, kReadoutWidth, kReadoutHeight);
    if (panelWidth_ > 2 * kLineX) {
        for (int y = kPanelTop; y < panelBottom(lines.size()); ++y) {
            // Row y of the image is found in the flipped texture. Byte 3 of each A8R8G8B8 pixel is
            // its alpha.
            auto* row = static_cast<std::uint8_t*>(destination.pBits) +
                        std::ptrdiff_t(kReadoutHeight - 1 - y) * destination.Pitch;
            for (int x = 0; x < panelWidth_; ++x)
                row[x * 4 + 3] = std::max(row[x * 4 + 3], kPanelAlpha);
        }
    }
    texture_->unlockRect(0);
    // Remembered only after the pixels are in, so a failure above leads to another attempt.
    drawnLines_ = lines;
}

std::array<int, 2> MeasurementTool::readoutPlace(int viewportLeft, int viewportTop,
                                                 int viewportWidth, int viewportHeight) const {
    // The panel, not the whole texture, is placed; its top lies 31 rows into the texture.
    const int panelTop = kPanelTop;
    const int panelHeight = panelBottom(readoutLines().size()) - kPanelTop;
    const int width = std::max(panelWidth_, 1);
    const auto& a = angleShown() ? faces[0].window : firstWindow;
    const auto& b = angleShown() ? faces[1].window : secondWindow;
    // Midpoint of the two window points (or of the two faces) plus 12 px. E.g. (100,100) and
    // (200,140) give (162,132). In an 800x600 viewport at 0,0 with four lines, the panel is 65
    // high and fits, so the result is (162, 101).
    int x = (a[0] + b[0]) / 2 + kReadoutOffset;
    int y = (a[1] + b[1]) / 2 + kReadoutOffset;
    // Kept whole inside the viewport.
    x = std::clamp(x, viewportLeft, std::max(viewportLeft, viewportLeft + viewportWidth - width));
    y = std::clamp(y, viewportTop,
                   std::max(viewportTop, viewportTop + viewportHeight - panelHeight));
    return {x, y - panelTop};
}

void MeasurementTool::draw(Device& device, int viewportLeft, int viewportTop, int viewportWidth,
                           int viewportHeight) {
    // Nothing to draw: the tool is off, or there is no point, preview or face.
    if (!on || (!hasFirst && !previewShown && faces.empty()))
        return;
    // Ambient is saved and put back after the lines. Lighting and depth testing are turned off and
    // set to TRUE again at the end.
    DWORD ambient = 0;
    device.getRenderState(D3DRS_AMBIENT, ambient);
    device.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
    device.setRenderState(D3DRS_LIGHTING, FALSE);
    device.setRenderState(D3DRS_ZENABLE, FALSE);
    // No texture, so the lines take their vertex colour.
    device.setTexture(0, nullptr);
    device.setFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    if (hasFirst) {
        // The line between the points and a short tick across each end.
        const D3DCOLOR colour = 0xFFFF2020u;
        const float ax = float(firstWindow[0]), ay = float(firstWindow[1]);
        const float bx = float(secondWindow[0]), by = float(secondWindow[1]);
        // The line, then a vertical tick from 4 above to 5 below each end.
        const LineVertex strips[3][2] = {
            {{ax, ay, 0, 1, colour}, {bx, by, 0, 1, colour}},
            {{ax, ay - 4, 0, 1, colour}, {ax, ay + 5, 0, 1, colour}},
            {{bx, by - 4, 0, 1, colour}, {bx, by + 5, 0, 1, colour}},
        };
        for (const auto& strip : strips)
            device.drawPrimitiveUP(D3DPT_LINESTRIP, 1, strip, sizeof(LineVertex));
    }
    // A red square on each face picked for the angle.
    for (const PickedFace& face : faces) {
        const float fx = float(face.window[0]), fy = float(face.window[1]);
        const D3DCOLOR red = 0xFFFF2020u;
        const LineVertex square[5] = {{fx - 5, fy - 5, 0, 1, red},
                                      {fx + 5, fy - 5, 0, 1, red},
                                      {fx + 5, fy + 5, 0, 1, red},
                                      {fx - 5, fy + 5, 0, 1, red},
                                      {fx - 5, fy - 5, 0, 1, red}};
        // Five vertices close the square: four segments, 10 px wide.
        device.drawPrimitiveUP(D3DPT_LINESTRIP, 4, square, sizeof(LineVertex));
    }
    if (previewShown) {
        // Yellow, apart from the red of a placed measurement.
        const D3DCOLOR colour = 0xFFFFE000u;
        const float px = float(previewWindow[0]), py = float(previewWindow[1]);
        const LineVertex cross[2][2] = {
            {{px - 6, py, 0, 1, colour}, {px + 7, py, 0, 1, colour}},
            {{px, py - 6, 0, 1, colour}, {px, py + 7, 0, 1, colour}},
        };
        for (const auto& strip : cross)
            device.drawPrimitiveUP(D3DPT_LINESTRIP, 1, strip, sizeof(LineVertex));
        // A square around the point, so that the mark stands out on any
        // face, with a dark square just outside it for light backgrounds.
        for (const auto& [half, ring] : {std::pair{7.0f, 0xFF202020u}, std::pair{6.0f, colour}}) {
            const LineVertex square[5] = {{px - half, py - half, 0, 1, ring},
                                          {px + half, py - half, 0, 1, ring},
                                          {px + half, py + half, 0, 1, ring},
                                          {px - half, py + half, 0, 1, ring},
                                          {px - half, py - half, 0, 1, ring}};
            device.drawPrimitiveUP(D3DPT_LINESTRIP, 4, square, sizeof(LineVertex));
        }
        // Only while the second point is still to come; see rubberLine.
        if (rubberLine()) {
            const LineVertex rubber[2] = {
                {float(firstWindow[0]), float(firstWindow[1]), 0, 1, colour},
                {px, py, 0, 1, colour}};
            device.drawPrimitiveUP(D3DPT_LINESTRIP, 1, rubber, sizeof(LineVertex));
        }
    }
    device.setRenderState(D3DRS_AMBIENT, ambient);

    // The numbers once there is a distance: while dragging and when placed.
    const bool readout = (hasFirst && (dragging || fixed)) || angleShown();
    if (readout)
        updateTexture(device);
    if (readout && texture_) {
        // Created once: a float4 pretransformed position, then one float2 texture coordinate at
        // byte 16.
        if (!declaration_) {
            const VertexElement elements[] = {
                {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
                {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
            if (FAILED(device.createVertexDeclaration(elements, declaration_)))
                declaration_.reset();
        }
        if (declaration_) {
            const auto at = readoutPlace(viewportLeft, viewportTop, viewportWidth, viewportHeight);
            Rendering::OverlayVertex quad[6];
            // The quad covers the whole 256x96 texture, one texel per pixel; the transparent parts
            // show the scene.
            Rendering::overlayQuad({double(at[0]), double(at[1]), double(at[0] + kReadoutWidth),
                                    double(at[1] + kReadoutHeight)},
                                   0.0f, quad);
            device.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            device.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            // Point sampling keeps the text sharp. The filters are set back to linear after the
            // quad.
            device.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
            device.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
            device.setTexture(0, texture_.get());
            device.setVertexDeclaration(declaration_.get());
            device.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof quad[0]);
            device.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            device.setTexture(0, nullptr);
            device.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        }
    }
    // Depth testing and lighting are turned back on for whatever draws next.
    device.setRenderState(D3DRS_ZENABLE, TRUE);
    device.setRenderState(D3DRS_LIGHTING, TRUE);
}

}  // namespace Nimbrel
