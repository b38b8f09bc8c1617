#pragma once
// The open markup's label drawn in the control's frame: a box with the
// writer's header (name and time) and the text at the markup's position in
// the viewport, and the replies stacked in a column at the viewport's right.
// The markups layer above the control says what the label holds; the
// control lays it out, draws it after the scene and hit-tests it for the
// markup menu. User-interface thread only, under the rendering lock.
//
// Each box is drawn into an image once per change (text on a box that is
// nearly opaque, everything around the boxes fully transparent) and then
// drawn every frame as one textured quad, blended over the scene.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/raster/png_image.h"

namespace korvala::platform::raster {
class Font;
}

namespace Nimbrel {

namespace gfx = korvala::platform::gfx;
struct ScreenRect;

// One line of the label: who wrote it and when, and what.
struct MarkupLabelLine {
    std::string header;
    std::string text;
    friend bool operator==(const MarkupLabelLine&, const MarkupLabelLine&) = default;
};

// What the label shows.
struct MarkupLabelContent {
    long long annotationId = 0;  // 0 while a new markup is being written
    // The label's position normalised to the viewport as the co-viewing
    // pointer is: ((x - cx) / s, (y - cy) / s), c the viewport's centre
    // (integer halves) and s its shorter side.
    double u = 0, v = 0;
    MarkupLabelLine markup;
    std::vector<MarkupLabelLine> replies;
    friend bool operator==(const MarkupLabelContent&, const MarkupLabelContent&) = default;
};

// Where the reply labels of an open markup go, relative to the viewport.
inline constexpr int kReplyRightOffset = 542;
inline constexpr int kReplyTop = 129;
inline constexpr int kReplySpacing = 93;
inline constexpr int kReplyBottomMargin = 120;
// Box sizes; a reply box leaves a few pixels below it before the next one.
inline constexpr int kMarkupBoxWidth = 300;
inline constexpr int kMarkupBoxHeight = 110;
inline constexpr int kReplyBoxWidth = 520;
inline constexpr int kReplyBoxHeight = 85;

// The normalised label position of client point (x, y) in a viewport, and
// back (the leader line's end).
void markupLabelPosition(const ScreenRect& viewport, double x, double y, double& u, double& v);

struct MarkupLabelBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const MarkupLabelBox&, const MarkupLabelBox&) = default;
};

struct MarkupLabelLayout {
    // Its top-left corner at the markup's point, moved in so that the box
    // stays inside the viewport where it fits.
    MarkupLabelBox markup;
    // The replies shown: as many as fit above the bottom margin, at least
    // one; when not all fit, the last ones.
    std::vector<MarkupLabelBox> replies;
    std::size_t firstReply = 0;
};
// Every box is moved in to stay inside the viewport and then off treeRows
// (the feature tree's shown rows, client pixels) to their right or below
// them, where it still fits; only where it is drawn changes.
MarkupLabelLayout layoutMarkupLabel(const MarkupLabelContent& content, const ScreenRect& viewport,
                                    const std::optional<MarkupLabelBox>& treeRows = {});

// The pixels of one box: fill, border, header and text; top row first.
// Without a font the box is drawn without its writing.
korvala::platform::raster::Image markupLabelImage(const MarkupLabelLine& line, int width,
                                                  int height, bool reply,
                                                  const korvala::platform::raster::Font* header,
                                                  const korvala::platform::raster::Font* body);

class CMarkupLabelOverlay {
public:
    CMarkupLabelOverlay();
    ~CMarkupLabelOverlay();
    CMarkupLabelOverlay(const CMarkupLabelOverlay&) = delete;
    CMarkupLabelOverlay& operator=(const CMarkupLabelOverlay&) = delete;

    // No value: no label is open. A change is drawn by the next frame;
    // answers whether there was one.
    bool setContent(std::optional<MarkupLabelContent> content);
    const std::optional<MarkupLabelContent>& content() const { return content_; }

    // Draws the boxes over the scene of the viewport (blended, no depth);
    // they are rebuilt when the content or the viewport's size changed. A
    // device that cannot give the textures leaves the label undrawn.
    void draw(gfx::Device& device, const ScreenRect& viewport,
              const std::optional<MarkupLabelBox>& treeRows = {});
    // Whether (x, y) lies on one of the boxes the last frame drew.
    bool hitTest(int x, int y) const;
    const std::vector<MarkupLabelBox>& drawnBoxes() const { return drawn_; }
    void release();

private:
    struct Box {
        MarkupLabelBox rect;
        std::shared_ptr<gfx::Texture> texture;
        std::shared_ptr<gfx::VertexBuffer> quad;
    };
    bool build(gfx::Device& device, const MarkupLabelLayout& layout);
    void createFonts();

    std::optional<MarkupLabelContent> content_;
    bool dirty_ = true;
    std::vector<Box> boxes_;
    std::vector<MarkupLabelBox> drawn_;
    std::shared_ptr<gfx::VertexDeclaration> declaration_;
    std::unique_ptr<korvala::platform::raster::Font> headerFont_, bodyFont_;
    bool fontsTried_ = false;
};

}  // namespace Nimbrel
