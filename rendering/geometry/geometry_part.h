#pragma once
// A separately buffered piece of a part that had to be split for 16-bit
// indices. It draws from its own buffer set, always at the full level, and
// takes its world matrix, material and textures from the element instance
// it is drawn for (setOwner, just before drawing). Its style word is the
// shared 0 of drawables without one.

#include "rendering/drawable.h"
#include "rendering/geometry/vbo.h"

namespace Rendering {

class GeometryPart : public Drawable {
public:
    explicit GeometryPart(korvala::platform::gfx::Device& device) : vbo(device) {}

    Status getWorldMatrix(const double*& matrix) override;
    Status getVertexBuffer(gfx::VertexBuffer*& buffer) override;
    Status getBuffers(const DrawableBuffers*& buffers) override;
    Status getVertexBytes(std::uint32_t& bytes) override;
    Status getEdgeIndexCount(std::uint32_t& count) override;
    Status getIndexCount(std::uint32_t& count) override;
    // kNothingToGive when the part has no triangle.
    Status getStartIndex(std::uint32_t& start) override;
    // kNothingToGive until an owner is set.
    Status getOwner(Drawable*& owner) override;
    Status getMaterial(const MaterialRecord*& material) override;
    Status getTextures(std::span<gfx::Texture* const>& textures) override;
    Status getTextureMatrix(const float*& matrix) override;
    Status getDepthBiasScale(double& scale) override;
    Status getHighlightFlag(long& flag) override;
    Status setOwner(Drawable* owner) override;
    // kNothingToGive when the part has no edge.
    Status getPointList(const PointVertex*& points, std::uint32_t& count) override;

    displayServer::VBO vbo;

private:
    Drawable* owner_ = nullptr;
    DrawableBuffers buffers_;
};

}  // namespace Rendering
