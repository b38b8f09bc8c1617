#pragma once
// What the control draws over the scene itself, after the engine's draw:
// the statistics panel and its text, the enable/disable button, the
// viewport border, the viewport name label and the markup leader line.
// The control owns one of these; every call runs under its rendering lock
// on the user-interface thread.
//
// Textured overlays are 24-byte pre-transformed vertices (x, y, z, 1/w, u,
// v) over textures stored bottom row first, so v = 1 at a quad's top edge.
// Text is drawn white on black into a surface texture and copied upside
// down into a texture whose alpha is the luminance: the text is opaque,
// its background see-through.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "control/markup_label_overlay.h"
#include "control/statistics_panel.h"
#include "platform/gfx/device.h"
#include "platform/raster/text.h"
#include "rendering/overlay.h"

namespace Nimbrel {

namespace gfx = korvala::platform::gfx;
using korvala::platform::HRESULT;

// A rectangle in client pixels; right and bottom exclusive.
struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct ScreenPoint {
    double x = 0, y = 0;
};

// x, y, z 0, 1/w 1 and a colour: the 20-byte vertex of lines and points.
struct LineVertex {
    float x, y, z, rhw;
    gfx::D3DCOLOR colour;
};
static_assert(sizeof(LineVertex) == 20);

// Resources of the textured overlays: the 24-byte declaration, a managed
// quad of six vertices, and an A8R8G8B8 texture holding an image (top row
// first) stored bottom row first. They answer the device's failure.
HRESULT createOverlayDeclaration(gfx::Device& device, std::shared_ptr<gfx::VertexDeclaration>& out);
HRESULT createOverlayQuad(gfx::Device& device, const Rendering::OverlayVertex (&vertices)[6],
                          std::shared_ptr<gfx::VertexBuffer>& out);
HRESULT createOverlayTexture(gfx::Device& device, const korvala::platform::raster::Image& image,
                             std::shared_ptr<gfx::Texture>& out);

inline constexpr int kStatisticsSize = 256;
inline constexpr int kNameLabelSize = 64;

// The enable/disable button belongs to the statistics display: it stands
// beside the panel, 10 pixels clear of it, not over the panel's corner.
inline constexpr int kEnableButtonLeft = kStatisticsSize + 10;
inline constexpr int kEnableButtonRight = kEnableButtonLeft + 160;

// Whether a click at (x, y) (client pixels) hits the enable/disable button
// of a client area clientHeight high: beside the panel, H - 50 < y < H - 10.
// Whether the button is shown and the control alive is the caller's part.
bool enableButtonHit(int x, int y, int clientHeight);

// The statistics panel's quad: 256 x 256 at the bottom-left corner of an
// area `height` high.
void statisticsQuad(int height, Rendering::OverlayVertex (&vertices)[6]);

// The enable/disable button's quad: beside the panel, y H - 50 to H - 10.
void enableButtonQuad(int clientHeight, Rendering::OverlayVertex (&vertices)[6]);

// The name label's quad in a viewport: 64 x 64 with its top-left corner at
// (right - 57, top - 5); the name is drawn 10 pixels in from that corner.
void nameLabelQuad(const ScreenRect& viewport, Rendering::OverlayVertex (&vertices)[6]);

// The markup leader line runs from a fixed point near the client's top
// right, (right - 635, top + 126), to the markup's label: (u, v) are the
// label's position normalised to the viewport, scaled by its shorter side
// from its centre (halves truncated).
ScreenPoint markupLeaderStart(const ScreenRect& client);
ScreenPoint markupLeaderEnd(const ScreenRect& viewport, double u, double v);

// The leader's six vertices: P and Q in gold, then P + n, Q + n, P - n and
// Q - n in a darker gold, n the unit normal of P to Q. When P and Q meet
// there is no direction; the normal is then zero and all lines collapse.
std::array<LineVertex, 6> markupLeaderVertices(ScreenPoint p, ScreenPoint q);

class CControlOverlays {
public:
    CControlOverlays();
    ~CControlOverlays();
    CControlOverlays(const CControlOverlays&) = delete;
    CControlOverlays& operator=(const CControlOverlays&) = delete;

    // The overlay font, "Verdana" 10 pixels high, once per control. False
    // when no font can be opened.
    bool createFont();
    bool hasFont() const { return font_ != nullptr; }

    // The statistics panel's five resources (background, text surface,
    // text texture, declaration, quad at the bottom of a client area
    // clientHeight high) and the button's (two images, quad, declaration).
    // On failure everything of the two is released and the device's answer
    // returned. Called at creation and after every device reset.
    HRESULT setupStatistics(gfx::Device& device, int clientHeight);
    // The name label's background, text surface, text texture and quad.
    HRESULT setupNameLabel(gfx::Device& device);
    bool statisticsReady() const { return panelDeclaration_ != nullptr; }
    void release();

    // Panel (background, then the text of the previous frame) and button,
    // blended over the scene without depth.
    void drawPanelAndButton(gfx::Device& device, bool statisticsShown, bool buttonShown);
    // Renders the panel text that the next frame shows. Throws when the
    // text textures cannot be locked.
    void drawStatistics(const StatisticsNumbers& numbers, double framesPerSecond);
    const std::string& statisticsText() const { return statisticsText_; }

    void drawViewportBorder(gfx::Device& device, const ScreenRect& viewport);
    // The label with `name` at the viewport's top-right corner.
    void drawNameLabel(gfx::Device& device, const ScreenRect& viewport, const std::string& name);

    // The current markup's label position, normalised to the viewport; no
    // value: no markup is current and no leader is drawn.
    void setMarkupLabel(std::optional<std::array<double, 2>> uv) { markupLabel_ = uv; }
    const std::optional<std::array<double, 2>>& markupLabel() const { return markupLabel_; }
    void drawMarkupLeader(gfx::Device& device, const ScreenRect& client,
                          const ScreenRect& viewport);
    // The open markup's label boxes; the leader follows its position.
    CMarkupLabelOverlay& markupLabelOverlay() { return markupLabelOverlay_; }
    const CMarkupLabelOverlay& markupLabelOverlay() const { return markupLabelOverlay_; }

    // The button shows its disabled image (optimisations off).
    bool buttonDisabled() const { return buttonDisabled_; }
    // Swaps the button's image; answers the engine's optimisations-off value
    // that goes with the new image (1 disabled, 0 enabled).
    long toggleButton();
    gfx::Texture* buttonTexture() const;

private:
    HRESULT createStatisticsResources(gfx::Device& device, int clientHeight);
    HRESULT createButtonResources(gfx::Device& device, int clientHeight);
    // Clears the surface, draws text in it and copies it into the text
    // texture; both are size x size.
    void renderText(gfx::Texture& surface, gfx::Texture& text, int size, const std::string& value,
                    const korvala::platform::raster::TextRect& box);
    void drawTexturedQuad(gfx::Device& device, gfx::VertexBuffer* quad,
                          gfx::VertexDeclaration* declaration, gfx::Texture* texture);

    std::unique_ptr<korvala::platform::raster::Font> font_;

    // Statistics panel.
    std::shared_ptr<gfx::Texture> panelBackground_, panelSurface_, panelText_;
    std::shared_ptr<gfx::VertexDeclaration> panelDeclaration_;
    std::shared_ptr<gfx::VertexBuffer> panelQuad_;
    std::string statisticsText_;

    // Enable/disable button.
    std::shared_ptr<gfx::Texture> buttonEnabled_, buttonDisabledImage_;
    std::shared_ptr<gfx::VertexBuffer> buttonQuad_;
    std::shared_ptr<gfx::VertexDeclaration> buttonDeclaration_;
    bool buttonDisabled_ = false;

    // Viewport name label.
    std::shared_ptr<gfx::Texture> labelBackground_, labelSurface_, labelText_;
    std::shared_ptr<gfx::VertexBuffer> labelQuad_;
    std::shared_ptr<gfx::VertexDeclaration> labelDeclaration_;

    std::optional<std::array<double, 2>> markupLabel_;
    CMarkupLabelOverlay markupLabelOverlay_;
};

}  // namespace Nimbrel
