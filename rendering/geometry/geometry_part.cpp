/*
 * Answers a geometry part's drawable queries from its own buffer set. It forwards the appearance
 * queries (world matrix, material, textures, texture matrix, depth bias, highlight) to the owning
 * element, answering kNothingToGive while no owner is set. Index answers come from level of detail
 * 0.
 */
#include "rendering/geometry/geometry_part.h"

namespace Rendering {

Status GeometryPart::getWorldMatrix(const double*& matrix) {
    return owner_ ? owner_->getWorldMatrix(matrix) : kNothingToGive;
}

Status GeometryPart::getVertexBuffer(gfx::VertexBuffer*& buffer) {
    buffer = vbo.vertexBuffer.get();
    return kDone;
}

Status GeometryPart::getBuffers(const DrawableBuffers*& buffers) {
    // Refreshed on each call, so the pointer handed out points to the member copy and shows the
    // buffers as of the latest call.
    buffers_ = vbo.drawableBuffers(1);
    buffers = &buffers_;
    return kDone;
}

Status GeometryPart::getVertexBytes(std::uint32_t& bytes) {
    bytes = vbo.positionBytes;
    return kDone;
}

Status GeometryPart::getEdgeIndexCount(std::uint32_t& count) {
    // Two indices per edge: 40 edges answer 80.
    count = vbo.edgeCount * 2;
    return kDone;
}

Status GeometryPart::getIndexCount(std::uint32_t& count) {
    count = vbo.levelIndexCount[0];
    return kDone;
}

Status GeometryPart::getStartIndex(std::uint32_t& start) {
    // An empty level 0 means there is nothing to draw, and start is then left unwritten.
    if (vbo.levelIndexCount[0] == 0)
        return kNothingToGive;
    start = vbo.levelStartIndex[0];
    return kDone;
}

Status GeometryPart::getOwner(Drawable*& owner) {
    if (!owner_)
        return kNothingToGive;
    owner = owner_;
    return kDone;
}

Status GeometryPart::getMaterial(const MaterialRecord*& material) {
    return owner_ ? owner_->getMaterial(material) : kNothingToGive;
}

Status GeometryPart::getTextures(std::span<gfx::Texture* const>& textures) {
    return owner_ ? owner_->getTextures(textures) : kNothingToGive;
}

Status GeometryPart::getTextureMatrix(const float*& matrix) {
    return owner_ ? owner_->getTextureMatrix(matrix) : kNothingToGive;
}

Status GeometryPart::getDepthBiasScale(double& scale) {
    return owner_ ? owner_->getDepthBiasScale(scale) : kNothingToGive;
}

Status GeometryPart::getHighlightFlag(long& flag) {
    return owner_ ? owner_->getHighlightFlag(flag) : kNothingToGive;
}

Status GeometryPart::setOwner(Drawable* owner) {
    // Null is accepted and makes the forwarding queries answer kNothingToGive again.
    owner_ = owner;
    return kDone;
}

Status GeometryPart::getPointList(const PointVertex*& points, std::uint32_t& count) {
    if (vbo.points.empty())
        return kNothingToGive;
    points = vbo.points.data();
    count = static_cast<std::uint32_t>(vbo.points.size());
    return kDone;
}

}  // namespace Rendering
