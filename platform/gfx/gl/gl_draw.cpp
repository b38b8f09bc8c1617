// GlDevice: clearing, the draw calls and the per-draw state they need.

#include <algorithm>

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/gl/gl_resources.h"

namespace korvala::platform::gfx {

using namespace gl;

namespace {

// Carries out clears and draws on the current context. Each draw checks its arguments first.
// prepareDraw then picks the vertex layout and sets matrices, lighting, colour tracking, material
// and texture stage. bindVertexArrays points OpenGL's client arrays at the bound streams or at
// caller memory before the draw call. Dirty bits and cached flags let consecutive draws skip work
// already in place, while the shared context's buffer-release counter forces buffers and index
// bindings to be checked and bound again.
GLenum primitiveMode(PrimitiveType type) {
    switch (type) {
        case D3DPT_POINTLIST:
            return GL_POINTS;
        case D3DPT_LINELIST:
            return GL_LINES;
        case D3DPT_LINESTRIP:
            return GL_LINE_STRIP;
        case D3DPT_TRIANGLESTRIP:
            return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN:
            return GL_TRIANGLE_FAN;
        // Triangle lists and any other value map to GL_TRIANGLES; draws reject unknown types with
        // knownPrimitive before getting here.
        default:
            return GL_TRIANGLES;
    }
}

bool knownPrimitive(PrimitiveType type) {
    // Relies on the primitive types being numbered contiguously from point list to triangle fan.
    return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN;
}

void clientState(GLenum array, bool on) {
    if (on) {
        glEnableClientState(array);
    } else {
        glDisableClientState(array);
    }
}

}  // namespace

HRESULT GlDevice::clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                        DWORD stencil) {
    // A count without rectangles, or rectangles without a count, is rejected before the context is
    // touched.
    if ((count == 0) != (rects == nullptr))
        return D3DERR_INVALIDCALL;
    // A frame starts with a clear: the host's context becomes current here.
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET)
        mask |= GL_COLOR_BUFFER_BIT;
    if (flags & D3DCLEAR_ZBUFFER)
        mask |= GL_DEPTH_BUFFER_BIT;
    if (flags & D3DCLEAR_STENCIL)
        mask |= GL_STENCIL_BUFFER_BIT;
    // With no buffer flag set, the call succeeds after making the context current and clears
    // nothing.
    if (mask == 0)
        return S_OK;

    // Clears ignore the write masks of drawing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    // D3DCOLOR is ARGB in 32 bits: 0x80FF4000 clears to red 1.0, green about 0.25, blue 0 and
    // alpha about 0.5.
    glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                 float(color & 0xFF) / 255.0f, float((color >> 24) & 0xFF) / 255.0f);
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    // Only the low 8 bits reach the 8-bit stencil buffer.
    glClearStencil(GLint(stencil & 0xFF));
    // The scissor test limits each glClear to one rectangle; the device otherwise keeps it off.
    glEnable(GL_SCISSOR_TEST);
    const INT height = INT(renderTarget_->height());
    const Rect view{INT(viewport_.X), INT(viewport_.Y), INT(viewport_.X + viewport_.Width),
                    INT(viewport_.Y + viewport_.Height)};
    // Each rectangle is cut to the viewport and the render target, and an empty result is skipped.
    auto clearRect = [&](const Rect& r) {
        const INT x1 = std::max({r.x1, view.x1, 0});
        const INT y1 = std::max({r.y1, view.y1, 0});
        const INT x2 = std::min({r.x2, view.x2, INT(renderTarget_->width())});
        const INT y2 = std::min({r.y2, view.y2, height});
        if (x1 >= x2 || y1 >= y2)
            return;
        // Rect rows count down from the top and OpenGL's count up from the bottom. With a 600-high
        // target, rows 100 to 200 become a scissor starting at 400, 100 high.
        glScissor(x1, height - y2, x2 - x1, y2 - y1);
        glClear(mask);
    };
    if (count == 0) {
        clearRect(view);
    } else {
        for (DWORD i = 0; i < count; ++i)
            clearRect(rects[i]);
    }
    glDisable(GL_SCISSOR_TEST);
    // The write masks forced on for the clear are restored from the stored render states.
    applyRenderState(D3DRS_COLORWRITEENABLE, rs(D3DRS_COLORWRITEENABLE));
    applyRenderState(D3DRS_ZWRITEENABLE, rs(D3DRS_ZWRITEENABLE));
    applyRenderState(D3DRS_STENCILWRITEMASK, rs(D3DRS_STENCILWRITEMASK));
    return S_OK;
}

bool GlDevice::prepareDraw(PrimitiveType type, const VertexLayout*& layout) {
    // A vertex declaration takes precedence over the FVF layout. A layout without position draws
    // nothing.
    layout = declarationLayout_ ? declarationLayout_.get() : fvfLayout_.get();
    if (!layout->position.present)
        return false;

    applyMatrices(*layout, type);

    // Screen-space vertices are never lit: they carry their colour.
    const bool lighting = rs(D3DRS_LIGHTING) != 0 && !layout->pretransformed;
    // OpenGL lighting is switched only when the wanted state differs from the cached one.
    if (lighting != lightingOn_) {
        if (lighting) {
            glEnable(GL_LIGHTING);
        } else {
            glDisable(GL_LIGHTING);
        }
        lightingOn_ = lighting;
    }

    // Vertex colours stand in for material colours whose source is the
    // diffuse vertex colour; OpenGL follows one such colour pair at a time.
    bool colorMaterial = false;
    GLenum tracked = GL_AMBIENT_AND_DIFFUSE;
    if (lighting && rs(D3DRS_COLORVERTEX) && layout->diffuse.present) {
        const bool diffuse = rs(D3DRS_DIFFUSEMATERIALSOURCE) == D3DMCS_COLOR1;
        const bool ambient = rs(D3DRS_AMBIENTMATERIALSOURCE) == D3DMCS_COLOR1;
        const bool emissive = rs(D3DRS_EMISSIVEMATERIALSOURCE) == D3DMCS_COLOR1;
        colorMaterial = diffuse || ambient || emissive;
        // Example: diffuse and ambient from the vertex colour track GL_AMBIENT_AND_DIFFUSE.
        // Diffuse with emissive tracks only GL_DIFFUSE, so the emissive source is dropped.
        // Emissive alone tracks GL_EMISSION.
        tracked = diffuse && ambient ? GL_AMBIENT_AND_DIFFUSE
                  : diffuse          ? GL_DIFFUSE
                  : ambient          ? GL_AMBIENT
                                     : GL_EMISSION;
    }
    if (colorMaterial || colorMaterial_) {
        // Tracking overwrites the material in OpenGL; it is loaded again after.
        dirty_ |= kMaterial;
    }
    if (dirty_ & kMaterial) {
        if (colorMaterial_) {
            // Tracking changed OpenGL's material behind the device's back.
            appliedMaterialValid_ = false;
            if (!colorMaterial)
                glDisable(GL_COLOR_MATERIAL);
        }
        // The material is loaded while tracking is off, and only then is tracking switched on for
        // this draw.
        applyMaterial();
        if (colorMaterial) {
            glColorMaterial(GL_FRONT_AND_BACK, tracked);
            glEnable(GL_COLOR_MATERIAL);
        }
        colorMaterial_ = colorMaterial;
        dirty_ &= ~kMaterial;
    }

    // The texture stage is also redone when the shared context flags a texture binding change.
    if ((dirty_ & (kTextureStage | kSampler)) || shared_->textureBindingChanged) {
        applyTextureStage();
        dirty_ &= ~(kTextureStage | kSampler);
    }
    return true;
}

bool GlDevice::bindVertexArrays(const VertexLayout& layout, const void* userVertices,
                                UINT userStride) {
    // Any buffer release since the last check invalidates the cached arrays and the cached index
    // binding, since released names may be reused.
    if (shared_->bufferReleases != releasesSeenByArrays_) {
        dirty_ |= kArrays;
        boundIndices_ = kNoBuffer;
        releasesSeenByArrays_ = shared_->bufferReleases;
    }
    // Only a buffered draw with the same layout and nothing dirty skips rebinding; caller memory
    // is always bound afresh.
    if (userVertices == nullptr && arraysLayout_ == &layout && !(dirty_ & kArrays))
        return true;
    // For buffered attributes, the stream's buffer is bound and the pointer argument is a byte
    // offset into it: a stream offset of 64 plus an attribute offset of 12 gives 76.
    auto pointer = [&](const VertexLayout::Attribute& a, GLsizei& stride) -> const void* {
        if (userVertices != nullptr) {
            stride = GLsizei(userStride);
            return static_cast<const std::uint8_t*>(userVertices) + a.offset;
        }
        const Stream& s = streams_[a.stream];
        stride = GLsizei(s.stride);
        glBindBuffer(GL_ARRAY_BUFFER, s.buffer);
        return reinterpret_cast<const void*>(std::uintptr_t(s.offset) + a.offset);
    };
    if (userVertices == nullptr) {
        // Every present attribute must come from a live buffer, or the draw is refused before any
        // pointer is set.
        for (const auto* a : {&layout.position, &layout.normal, &layout.diffuse, &layout.specular,
                              &layout.texcoord}) {
            if (a->present && !shared_->liveBuffers.count(streams_[a->stream].buffer))
                return false;
        }
    } else {
        // Binding 0 makes the pointers below refer to caller memory.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    GLsizei stride = 0;
    const void* p = pointer(layout.position, stride);
    glVertexPointer(layout.position.size, GL_FLOAT, stride, p);
    glEnableClientState(GL_VERTEX_ARRAY);
    clientState(GL_NORMAL_ARRAY, layout.normal.present);
    if (layout.normal.present) {
        p = pointer(layout.normal, stride);
        glNormalPointer(GL_FLOAT, stride, p);
    }
    clientState(GL_COLOR_ARRAY, layout.diffuse.present);
    if (layout.diffuse.present) {
        p = pointer(layout.diffuse, stride);
        glColorPointer(layout.diffuse.size, layout.diffuse.type, stride, p);
    } else {
        // Unlit vertices without a colour are opaque white.
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    // Absent specular and texture coordinates get constants: black secondary colour and coordinate
    // 0,0.
    clientState(GL_SECONDARY_COLOR_ARRAY, layout.specular.present);
    if (layout.specular.present) {
        p = pointer(layout.specular, stride);
        glSecondaryColorPointer(layout.specular.size, layout.specular.type, stride, p);
    } else {
        glSecondaryColor3f(0.0f, 0.0f, 0.0f);
    }
    clientState(GL_TEXTURE_COORD_ARRAY, layout.texcoord.present);
    if (layout.texcoord.present) {
        p = pointer(layout.texcoord, stride);
        glTexCoordPointer(layout.texcoord.size, GL_FLOAT, stride, p);
    } else {
        glTexCoord2f(0.0f, 0.0f);
    }
    // After a draw from caller memory the cache names no layout and kArrays stays set, so the next
    // buffered draw binds again.
    arraysLayout_ = userVertices == nullptr ? &layout : nullptr;
    if (userVertices == nullptr)
        dirty_ &= ~kArrays;
    return true;
}

HRESULT GlDevice::drawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) {
    if (primitiveCount == 0 || !knownPrimitive(type))
        return D3DERR_INVALIDCALL;
    const VertexLayout* layout = nullptr;
    if (!prepareDraw(type, layout) || !bindVertexArrays(*layout, nullptr, 0)) {
        return D3DERR_INVALIDCALL;
    }
    glDrawArrays(primitiveMode(type), GLint(startVertex),
                 GLsizei(primitiveVertexCount(type, primitiveCount)));
    return S_OK;
}

// minVertexIndex and numVertices are ignored.
HRESULT GlDevice::drawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex,
                                       UINT /*minVertexIndex*/, UINT /*numVertices*/,
                                       UINT startIndex, UINT primitiveCount) {
    if (primitiveCount == 0 || !knownPrimitive(type))
        return D3DERR_INVALIDCALL;
    // The index buffer's liveness is checked only after a buffer release, or on the first indexed
    // draw after applyAllState set the counter to ~0.
    if (releasesSeenByIndices_ != shared_->bufferReleases) {
        if (!shared_->liveBuffers.count(indexBuffer_))
            return D3DERR_INVALIDCALL;
        releasesSeenByIndices_ = shared_->bufferReleases;
    }
    const VertexLayout* layout = nullptr;
    if (!prepareDraw(type, layout) || !bindVertexArrays(*layout, nullptr, 0)) {
        return D3DERR_INVALIDCALL;
    }
    // A released index buffer leaves OpenGL's binding at zero, and a new
    // buffer may have taken its name since: bind again after any release.
    if (boundIndices_ != indexBuffer_) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        boundIndices_ = indexBuffer_;
    }
    const GLsizei count = GLsizei(primitiveVertexCount(type, primitiveCount));
    // An indexSize_ of 2 means 16-bit indices, and anything else means 32-bit. The offset is in
    // bytes, so start index 30 with 16-bit indices reads from byte 60.
    const GLenum indexType = indexSize_ == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const auto* offset = reinterpret_cast<const void*>(std::uintptr_t(startIndex) * indexSize_);
    if (baseVertexIndex == 0) {
        glDrawElements(primitiveMode(type), count, indexType, offset);
    } else {
        // glDrawElementsBaseVertex exists from OpenGL 3.2, which initialize requires.
        glDrawElementsBaseVertex(primitiveMode(type), count, indexType, offset, baseVertexIndex);
    }
    return S_OK;
}

HRESULT GlDevice::drawPrimitiveUP(PrimitiveType type, UINT primitiveCount, const void* vertices,
                                  UINT stride) {
    // Stream 0 is cleared and the arrays marked dirty even when the call is then rejected, so a
    // later buffered draw needs stream 0 set again.
    streams_[0] = Stream{};
    dirty_ |= kArrays;
    if (vertices == nullptr || primitiveCount == 0 || !knownPrimitive(type)) {
        return D3DERR_INVALIDCALL;
    }
    const VertexLayout* layout = nullptr;
    if (!prepareDraw(type, layout) || !bindVertexArrays(*layout, vertices, stride)) {
        return D3DERR_INVALIDCALL;
    }
    glDrawArrays(primitiveMode(type), 0, GLsizei(primitiveVertexCount(type, primitiveCount)));
    return S_OK;
}

}  // namespace korvala::platform::gfx
