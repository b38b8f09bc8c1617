#pragma once
// The two-point measurement: the points the user picked, the distance
// between them and the read-out drawn over the viewport (white text on a
// transparent texture, and the line between the points).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace Nimbrel {

namespace gfx = korvala::platform::gfx;

class MeasurementTool {
public:
    static constexpr int kReadoutWidth = 256;
    static constexpr int kReadoutHeight = 96;

    bool on = false;
    std::array<double, 3> first{}, second{};
    std::array<int, 2> firstWindow{}, secondWindow{};
    bool hasFirst = false;
    bool dragging = false;
    bool fixed = false;
    double distance = 0;
    std::string unitName;
    double unitScale = 1.0;
    // The surface point under the resting cursor: where a press would
    // measure from, or, with a first point still open, where to.
    bool previewShown = false;
    std::array<double, 3> previewPoint{};
    std::array<int, 2> previewWindow{};

    // The angle between two planar faces, each picked with Shift and a
    // click: the faces picked so far (a third starts again) and where.
    struct PickedFace {
        std::array<double, 3> normal{};
        std::array<int, 2> window{};
    };
    std::vector<PickedFace> faces;
    double angle = 0;  // degrees, 0-90, once two faces are picked
    bool angleShown() const { return faces.size() == 2; }
    // Adds a face; the first of a new pair forgets the distance's points.
    void addFace(const std::array<double, 3>& normal, int x, int y);

    // Forgets the points and faces (the tool was switched).
    void clearPoints();
    void setFirst(const std::array<double, 3>& point, int x, int y);
    // The second point; the distance follows.
    void setSecond(const std::array<double, 3>& point, int x, int y);
    void setPreview(const std::array<double, 3>& point, int x, int y);
    void clearPreview() { previewShown = false; }
    // A rubber line runs from the first point to the preview while the
    // second point is still to be placed.
    bool rubberLine() const { return previewShown && hasFirst && !fixed && !dragging; }
    // The four lines of the read-out; the angle's one line once two faces
    // are picked.
    std::vector<std::string> readoutLines() const;

    // Draws the read-out over the current viewport: the line between the
    // window positions, its numbers on a dark panel beside the middle of the
    // line (kept inside the viewport, not under the tree in its top-left
    // corner), and the hover preview (a cross at the point under the
    // cursor, with the rubber line). Only the preview is drawn before a
    // first point; the numbers only once there is a distance.
    void draw(gfx::Device& device, int viewportLeft, int viewportTop, int viewportWidth,
              int viewportHeight);
    // Top-left corner of the read-out's texture for a viewport.
    std::array<int, 2> readoutPlace(int viewportLeft, int viewportTop, int viewportWidth,
                                    int viewportHeight) const;
    // Device objects go with the device.
    void releaseDeviceObjects();

private:
    void updateTexture(gfx::Device& device);
    std::shared_ptr<gfx::Texture> texture_;
    std::shared_ptr<gfx::VertexDeclaration> declaration_;
    std::vector<std::string> drawnLines_;
    int panelWidth_ = 0;
};

}  // namespace Nimbrel
