#include "control/measurement_tool.h"

#include <cmath>
#include <cstdio>

#include "platform/raster/text.h"
#include "rendering/overlay.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
namespace raster = korvala::platform::raster;

namespace {

std::string formatted(const char* format, double value, const std::string& unit) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, value, unit.c_str());
    return buffer;
}

// Text lines of the read-out, their tops in texture pixels.
constexpr int kLineX = 5;
constexpr int kLineTops[4] = {35, 50, 65, 80};

struct LineVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};

}  // namespace

void MeasurementTool::clearPoints() {
    first = second = {};
    firstWindow = secondWindow = {};
    hasFirst = dragging = fixed = false;
    distance = 0;
    previewShown = false;
}

void MeasurementTool::setPreview(const std::array<double, 3>& point, int x, int y) {
    previewPoint = point;
    previewWindow = {x, y};
    previewShown = true;
}

void MeasurementTool::setFirst(const std::array<double, 3>& point, int x, int y) {
    first = second = point;
    firstWindow = secondWindow = {x, y};
    hasFirst = true;
    fixed = false;
    distance = 0;
}

void MeasurementTool::setSecond(const std::array<double, 3>& point, int x, int y) {
    second = point;
    secondWindow = {x, y};
    const double dx = second[0] - first[0], dy = second[1] - first[1], dz = second[2] - first[2];
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::vector<std::string> MeasurementTool::readoutLines() const {
    return {
        formatted("%0.2f %s", distance * unitScale, unitName),
        formatted("dX=%0.2f %s", (second[0] - first[0]) * unitScale, unitName),
        formatted("dY=%0.2f %s", (second[1] - first[1]) * unitScale, unitName),
        formatted("dZ=%0.2f %s", (second[2] - first[2]) * unitScale, unitName),
    };
}

void MeasurementTool::releaseDeviceObjects() {
    texture_.reset();
    declaration_.reset();
    drawnLines_.clear();
}

void MeasurementTool::updateTexture(Device& device) {
    const std::vector<std::string> lines = readoutLines();
    if (texture_ && lines == drawnLines_)
        return;
    if (!texture_ && FAILED(device.createTexture(kReadoutWidth, kReadoutHeight, 1, 0,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture_))) {
        texture_.reset();
        return;
    }
    // White on black, then black made transparent by the luminance alpha.
    raster::Image image;
    image.width = kReadoutWidth;
    image.height = kReadoutHeight;
    image.pixels.assign(std::size_t(kReadoutWidth) * kReadoutHeight, 0xFF000000u);
    try {
        static const raster::Font font(raster::FontDescription{"Verdana", 13});
        for (std::size_t i = 0; i < lines.size(); ++i)
            font.draw(raster::PixelView::of(image), lines[i],
                      raster::TextRect{kLineX, kLineTops[i], kReadoutWidth, kReadoutHeight},
                      raster::DT_LEFT | raster::DT_SINGLELINE, 0xFFFFFF);
    } catch (const raster::FontError&) {
        // Without a font the lines are still drawn, the numbers are not.
    }
    LockedRect destination{};
    if (FAILED(texture_->lockRect(0, destination, nullptr, 0)) || !destination.pBits)
        return;
    const LockedRect source{INT(kReadoutWidth * 4), image.pixels.data()};
    Rendering::copyUpsideDownWithLuminanceAlpha(source, destination, kReadoutWidth, kReadoutHeight);
    texture_->unlockRect(0);
    drawnLines_ = lines;
}

void MeasurementTool::draw(Device& device, int viewportLeft, int viewportTop) {
    if (!on || (!hasFirst && !previewShown))
        return;
    DWORD ambient = 0;
    device.getRenderState(D3DRS_AMBIENT, ambient);
    device.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
    device.setRenderState(D3DRS_LIGHTING, FALSE);
    device.setRenderState(D3DRS_ZENABLE, FALSE);
    device.setTexture(0, nullptr);
    device.setFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    if (hasFirst) {
        // The line between the points and a short tick across each end.
        const D3DCOLOR colour = 0xFFFF2020u;
        const float ax = float(firstWindow[0]), ay = float(firstWindow[1]);
        const float bx = float(secondWindow[0]), by = float(secondWindow[1]);
        const LineVertex strips[3][2] = {
            {{ax, ay, 0, 1, colour}, {bx, by, 0, 1, colour}},
            {{ax, ay - 4, 0, 1, colour}, {ax, ay + 5, 0, 1, colour}},
            {{bx, by - 4, 0, 1, colour}, {bx, by + 5, 0, 1, colour}},
        };
        for (const auto& strip : strips)
            device.drawPrimitiveUP(D3DPT_LINESTRIP, 1, strip, sizeof(LineVertex));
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
        if (rubberLine()) {
            const LineVertex rubber[2] = {
                {float(firstWindow[0]), float(firstWindow[1]), 0, 1, colour},
                {px, py, 0, 1, colour}};
            device.drawPrimitiveUP(D3DPT_LINESTRIP, 1, rubber, sizeof(LineVertex));
        }
    }
    device.setRenderState(D3DRS_AMBIENT, ambient);

    if (hasFirst)
        updateTexture(device);
    if (hasFirst && texture_) {
        if (!declaration_) {
            const VertexElement elements[] = {
                {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
                {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
            if (FAILED(device.createVertexDeclaration(elements, declaration_)))
                declaration_.reset();
        }
        if (declaration_) {
            Rendering::OverlayVertex quad[6];
            Rendering::overlayQuad(
                {double(viewportLeft), double(viewportTop), double(viewportLeft + kReadoutWidth),
                 double(viewportTop + kReadoutHeight)},
                0.0f, quad);
            device.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            device.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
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
    device.setRenderState(D3DRS_ZENABLE, TRUE);
    device.setRenderState(D3DRS_LIGHTING, TRUE);
}

}  // namespace Nimbrel
