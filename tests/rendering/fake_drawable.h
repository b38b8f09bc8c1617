/*
 * Supplies tests with a drawable whose every query is answered from a plain field: FakeAnswers
 * holds one optional value or list per query, and FakeDrawable, which is both a StyleData and a
 * FakeAnswers, reads the matching field in each override. The pointers and spans it hands out
 * point into the fake's own fields, so they stay valid only while the fake lives and that field is
 * not reassigned. Empty point lists answer kNothingToGive rather than kNotProvided, and
 * throwOnQuery and nothingToDraw force the other failure paths.
 */
#pragma once
// A drawable whose answers a test sets field by field; queries for fields
// left unset answer "not provided", as a real drawable without them would.

#include <optional>
#include <stdexcept>
#include <vector>

#include "rendering/style_data.h"

namespace Rendering::fakes {

// The answers live in their own base class, so the copy constructor can copy all of them with a
// single base-class copy.
struct FakeAnswers {
    std::optional<std::vector<double>> world;  // 16 doubles
    std::optional<DrawableBuffers> buffers;
    std::optional<std::uint32_t> vertexBytes;
    std::optional<std::uint32_t> indexCount;
    std::optional<std::uint32_t> startIndex;
    bool nothingToDraw = false;  // getStartIndex answers 2
    std::optional<std::uint32_t> edgeIndexCount;
    // A null owner makes getOwner answer not provided.
    Drawable* owner = nullptr;
    std::optional<std::vector<Drawable*>> parts;
    std::optional<MaterialRecord> material;
    // The texture list is not optional: an empty list means not provided.
    std::vector<gfx::Texture*> textures;
    std::optional<std::vector<float>> textureMatrix;
    std::optional<double> depthBiasScale;
    std::optional<std::vector<float>> box;
    std::optional<std::vector<Drawable*>> virtualParts;
    std::optional<long> highlightFlag;
    std::vector<PointVertex> points;
    std::vector<PointVertex> secondPoints;
    std::vector<PointVertex> markers;
    bool throwOnQuery = false;       // getIndexCount throws, as a broken drawable would
    Drawable* boundOwner = nullptr;  // last setOwner
};

class FakeDrawable : public StyleData, public FakeAnswers {
public:
    FakeDrawable() = default;
    // A copy answers the same but is a drawable of its own (own identifier).
    FakeDrawable(const FakeDrawable& other) : StyleData(), FakeAnswers(other) {
        // The StyleData base is default-constructed rather than copied, so the style word has to
        // be carried over explicitly.
        setStyleWord(other.styleWord());
    }

    Status getWorldMatrix(const double*& m) override {
        if (!world)
            return kNotProvided;
        m = world->data();
        return kDone;
    }
    Status getBuffers(const DrawableBuffers*& b) override {
        if (!buffers)
            return kNotProvided;
        // Hands out the address of the stored value, not a copy, so later edits to buffers change
        // what a caller already holds.
        b = &*buffers;
        return kDone;
    }
    Status getVertexBytes(std::uint32_t& bytes) override { return answer(vertexBytes, bytes); }
    Status getEdgeIndexCount(std::uint32_t& count) override {
        return answer(edgeIndexCount, count);
    }
    Status getIndexCount(std::uint32_t& count) override {
        // The throw is checked before the stored answer, so setting indexCount does not prevent
        // it.
        if (throwOnQuery)
            throw std::runtime_error("broken drawable");
        return answer(indexCount, count);
    }
    Status getStartIndex(std::uint32_t& start) override {
        // nothingToDraw takes precedence over any startIndex the test has set.
        if (nothingToDraw)
            return kNothingToGive;
        return answer(startIndex, start);
    }
    Status getOwner(Drawable*& o) override {
        if (owner == nullptr)
            return kNotProvided;
        o = owner;
        return kDone;
    }
    // The bool argument is ignored, and every call gets the same list.
    Status getParts(std::span<Drawable* const>& p, bool) override {
        if (!parts)
            return kNotProvided;
        p = *parts;
        return kDone;
    }
    Status getMaterial(const MaterialRecord*& m) override {
        if (!material)
            return kNotProvided;
        m = &*material;
        return kDone;
    }
    Status getTextures(std::span<gfx::Texture* const>& t) override {
        if (textures.empty())
            return kNotProvided;
        t = textures;
        return kDone;
    }
    Status getTextureMatrix(const float*& m) override {
        if (!textureMatrix)
            return kNotProvided;
        m = textureMatrix->data();
        return kDone;
    }
    Status getDepthBiasScale(double& s) override { return answer(depthBiasScale, s); }
    Status getBoxTransform(const float*& m) override {
        if (!box)
            return kNotProvided;
        m = box->data();
        return kDone;
    }
    Status getVirtualParts(std::span<Drawable* const>& p) override {
        if (!virtualParts)
            return kNotProvided;
        p = *virtualParts;
        return kDone;
    }
    Status getVirtualPartCount(std::uint32_t& count) override {
        if (!virtualParts)
            return kNotProvided;
        // Counted from the same list that getVirtualParts hands out, so the two answers always
        // agree.
        count = static_cast<std::uint32_t>(virtualParts->size());
        return kDone;
    }
    Status setOwner(Drawable* o) override {
        // Only records the owner for a test to inspect, and always answers kDone.
        boundOwner = o;
        return kDone;
    }
    Status getHighlightFlag(long& flag) override { return answer(highlightFlag, flag); }
    Status getPointList(const PointVertex*& p, std::uint32_t& count) override {
        return list(points, p, count);
    }
    Status getSecondPointList(const PointVertex*& p, std::uint32_t& count) override {
        return list(secondPoints, p, count);
    }
    // The first argument is ignored, and every request receives the whole markers list.
    Status getMarkerPoints(std::uint32_t, const PointVertex*& p, std::uint32_t& count) override {
        return list(markers, p, count);
    }

private:
    // Shared by the scalar queries: when the value is set it is copied out; otherwise out is left
    // untouched and the answer is not provided.
    template <class T>
    static Status answer(const std::optional<T>& value, T& out) {
        if (!value)
            return kNotProvided;
        out = *value;
        return kDone;
    }
    static Status list(const std::vector<PointVertex>& v, const PointVertex*& p,
                       std::uint32_t& count) {
        if (v.empty())
            return kNothingToGive;
        p = v.data();
        count = static_cast<std::uint32_t>(v.size());
        return kDone;
    }
};

// The 16 values of the identity, used as the world answer of an unmoved drawable; tests edit
// single elements, for example element 13 for a y offset.
inline std::vector<double> identityWorld() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

}  // namespace Rendering::fakes
