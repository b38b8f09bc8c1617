#pragma once
// The section-plane widget of a viewer control: the six faces of a box a
// little larger than the model, any of which the user picks and drags as the
// cutting plane. Drawn translucent for the user (visible mode) and in flat
// identifier colours for the hover test (identifier mode: face k has red
// 10 * k on black).

#include <array>
#include <functional>
#include <memory>

#include "platform/gfx/device.h"

namespace Rendering {

namespace gfx = korvala::platform::gfx;

class SectionPlaneWidget {
public:
    static constexpr int kFaceCount = 6;

    // Position and normal, 24 bytes, as the widget's declaration reads them.
    struct Vertex {
        float x, y, z;
        float nx, ny, nz;
    };
    // Two triangles c0 c1 c2, c3 c4 c5 with c3 = c2 and c5 = c0.
    using Face = std::array<Vertex, 6>;
    // Normal then a point on the plane.
    using Plane = std::array<double, 6>;

    SectionPlaneWidget();

    // Builds the faces around a model box (min x, y, z, max x, y, z): the
    // minimum moves out by a tenth of the extent, then the maximum by a
    // tenth of the distance to the new minimum.
    void build(const std::array<double, 6>& modelBox);
    // The widget box (min, max) the faces lie on.
    const std::array<float, 6>& box() const { return box_; }
    // Face 1..6 (index 0 is face 1).
    const Face& face(int number) const { return faces_.at(std::size_t(number - 1)); }

    // The plane of a face moved by the translation: through its first vertex,
    // normal (c1 - c0) x (c2 - c0) normalised (zero when the vertices are
    // collinear), pointing into the box.
    Plane planeOfFace(int number) const;
    // The face an identifier-mode pixel (0x00RRGGBB) shows; 0 on the background.
    static int faceOfPixel(gfx::D3DCOLOR rgb);

    // Creates the declaration on a newly attached device.
    void onDeviceAttached(gfx::Device& device);
    void releaseDeviceObjects() { declaration_.reset(); }

    // Visible mode, the face under the mouse highlighted. While a chosen
    // face is dragged (captured, a face under the mouse) `applyPlane` gets
    // its plane before the outlines are drawn.
    void drawVisible(gfx::Device& device, int faceUnderMouse, bool mouseCaptured,
                     const std::function<void(const Plane&)>& applyPlane = {});
    // Identifier mode into the current target, cleared first.
    void drawIdentifiers(gfx::Device& device);

    int chosenFace = 0;      // 1..6, 0 for none
    int faceUnderMouse = 0;  // 0..6
    bool faceChosen = false;
    // The plane offsets the user dragged the chosen face by.
    std::array<float, 3> translation{};
    // Whether the control's frame draws the widget at all; the control
    // decides, the drawing does not look at it.
    bool shown = true;
    // Both modes draw nothing while this is off.
    bool enabled = false;

private:
    void beginBoth(gfx::Device& device);
    // Faces to draw: the chosen one alone (none when out of range), else all.
    template <class Each>
    void forEachDrawnFace(Each each) const;
    void drawOutline(gfx::Device& device, const Face& face);
    void endBoth(gfx::Device& device);

    std::array<Face, kFaceCount> faces_{};
    std::array<float, 6> box_{};
    std::shared_ptr<gfx::VertexDeclaration> declaration_;
};

}  // namespace Rendering
