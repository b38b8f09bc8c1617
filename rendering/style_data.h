#pragma once
// Style words: every drawable that has one (element instances, features,
// HUD elements, text annotations) derives from StyleData, which takes a
// process-wide identifier at construction; the word lives in a process-wide
// table indexed by it. Used on the rendering thread only.
//
// Identifiers are unique among live StyleData objects: a destroyed
// drawable's identifier is handed out again (with its word reset to 0), and
// the table grows beyond its first 1,000,000 words rather than being
// written past its end, so long sessions and several scenes in one process
// never make two live drawables share a word.

#include <cstdint>

#include "rendering/drawable.h"

namespace Rendering {

// Bits of the style word.
inline constexpr std::uint32_t kModeMask = 0x3F;
inline constexpr std::uint32_t kHiddenLinesBit = 0x40;
inline constexpr std::uint32_t kSectionBit = 0x80;
inline constexpr std::uint32_t kFacesBit = 0x100;
inline constexpr std::uint32_t kEdgesBit = 0x200;
inline constexpr std::uint32_t kTransparentBit = 0x400;
inline constexpr std::uint32_t kTexturedBit = 0x800;
inline constexpr std::uint32_t kDoubleSidedBit = 0x1000;
inline constexpr std::uint32_t kHighlightedBit = 0x2000;
inline constexpr std::uint32_t kCubeMapBit = 0x4000;
inline constexpr std::uint32_t kBumpMapBit = 0x8000;
inline constexpr std::uint32_t kSphereMapBit = 0x10000;
inline constexpr std::uint32_t kInactiveBit = 0x20000;

// Modes (bits 0-5).
inline constexpr std::uint32_t kModeGeometry = 0;
inline constexpr std::uint32_t kModeHud = 1;
inline constexpr std::uint32_t kModeTextAnnotation = 2;
inline constexpr std::uint32_t kModeColorBuffer = 4;
inline constexpr std::uint32_t kModeBox = 5;
inline constexpr std::uint32_t kModePointColorBuffer = 6;
inline constexpr std::uint32_t kModeMarkerPoints = 7;
inline constexpr std::uint32_t kModeHighlightPreprocess = 8;
inline constexpr std::uint32_t kModeDynamicHighlight = 9;
inline constexpr std::uint32_t kModeSectionColorBuffer = 10;
inline constexpr std::uint32_t kModeSectionDynamicHighlight = 11;
inline constexpr std::uint32_t kModeSectionPointColorBuffer = 12;

class StyleData : public Drawable {
public:
    // Words available before the table has to grow.
    static constexpr std::uint32_t kInitialTableSize = 1000000;

    StyleData();
    ~StyleData() override;
    StyleData(const StyleData&) = delete;
    StyleData& operator=(const StyleData&) = delete;

    std::uint32_t identifier() const { return identifier_; }
    std::uint32_t styleWord() const override;
    Status setStyleWord(std::uint32_t word) override;

    // One past the highest identifier handed out so far: bulk edits cover
    // identifiers 0 .. identifierCount() - 1.
    static std::uint32_t identifierCount();
    static std::uint32_t tableSize();

    // Bulk edits over every identifier: OR or remove `mask`, then set the
    // mode field to 0 unless it is 1 (HUD elements keep their mode).
    static void setStyleBits(std::uint32_t mask);
    static void clearStyleBits(std::uint32_t mask);
    // Sets the mode field of one word to 0 unless it is 1 (after a temporary
    // mode).
    static std::uint32_t withGeometryMode(std::uint32_t word);

private:
    std::uint32_t identifier_;
};

// The display-mode mapping of the engine's draw entry: 0 shaded, 1 shaded
// with feature edges, 2 hidden lines removed. Other values change nothing.
void applyDisplayMode(long displayMode);

}  // namespace Rendering
