#pragma once
// Resources of GlDevice (internal to platform/gfx/gl): OpenGL objects with a
// staging copy in memory. A lock hands out the staging bytes; the unlock
// uploads the locked range (glBufferSubData, glTexSubImage2D).

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl_host.h"
#include "platform/gfx/resources.h"

namespace korvala::platform::gfx::gl {

// What resources and their device share: whether the context still exists
// (resources may outlive the device) and the bytes allocated, for the
// video-memory budget.
struct SharedContext {
    bool alive = true;
    GlHost* host = nullptr;
    // The context exists and is current: OpenGL may be called.
    bool usable() const { return alive && host != nullptr && host->makeCurrent(); }
    std::uint64_t allocatedBytes = 0;
    // A resource upload rebound texture unit 0; the device binds again.
    bool textureBindingChanged = false;
    // Buffers and textures not yet released. The device binds by name and
    // checks here before drawing, so that a resource released while bound
    // draws nothing instead of reading through a stale binding.
    std::unordered_set<GLuint> liveBuffers;
    std::unordered_set<GLuint> liveTextures;
    // Buffers released so far: the device checks its bindings again when
    // this changed.
    std::uint64_t bufferReleases = 0;
};

// The staging bytes of a buffer and its locked range.
class StagedBuffer {
public:
    StagedBuffer(std::shared_ptr<SharedContext> shared, GLuint name, UINT length);
    ~StagedBuffer();
    HRESULT lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT unlock();
    GLuint name() const { return name_; }
    UINT length() const { return UINT(bytes_.size()); }

private:
    std::shared_ptr<SharedContext> shared_;
    GLuint name_;
    std::vector<std::uint8_t> bytes_;
    bool locked_ = false;
    bool readOnly_ = false;
    UINT lockOffset_ = 0;
    UINT lockSize_ = 0;
};

class GlVertexBuffer final : public VertexBuffer {
public:
    GlVertexBuffer(std::uint64_t id, std::shared_ptr<SharedContext> shared, GLuint name,
                   UINT length, DWORD usage, DWORD fvf, Pool pool)
        : VertexBuffer(id),
          store_(std::move(shared), name, length),
          usage_(usage),
          fvf_(fvf),
          pool_(pool) {}
    UINT length() const override { return store_.length(); }
    DWORD usage() const override { return usage_; }
    DWORD fvf() const override { return fvf_; }
    Pool pool() const override { return pool_; }
    HRESULT lock(UINT offset, UINT size, void** data, DWORD flags) override {
        return store_.lock(offset, size, data, flags);
    }
    HRESULT unlock() override { return store_.unlock(); }
    GLuint name() const { return store_.name(); }

private:
    StagedBuffer store_;
    DWORD usage_;
    DWORD fvf_;
    Pool pool_;
};

class GlIndexBuffer final : public IndexBuffer {
public:
    GlIndexBuffer(std::uint64_t id, std::shared_ptr<SharedContext> shared, GLuint name, UINT length,
                  DWORD usage, Format format, Pool pool)
        : IndexBuffer(id),
          store_(std::move(shared), name, length),
          usage_(usage),
          format_(format),
          pool_(pool) {}
    UINT length() const override { return store_.length(); }
    DWORD usage() const override { return usage_; }
    Format format() const override { return format_; }
    Pool pool() const override { return pool_; }
    HRESULT lock(UINT offset, UINT size, void** data, DWORD flags) override {
        return store_.lock(offset, size, data, flags);
    }
    HRESULT unlock() override { return store_.unlock(); }
    GLuint name() const { return store_.name(); }

private:
    StagedBuffer store_;
    DWORD usage_;
    Format format_;
    Pool pool_;
};

// Where each vertex component lies, from a flexible vertex format or a
// declaration. Offsets are relative to the vertex start in its stream.
struct VertexLayout {
    struct Attribute {
        bool present = false;
        UINT stream = 0;
        UINT offset = 0;
        GLint size = 0;  // components; GL_BGRA for colours
        GLenum type = GL_FLOAT;
    };
    Attribute position;
    Attribute normal;
    Attribute diffuse;
    Attribute specular;
    Attribute texcoord;
    bool pretransformed = false;
};

VertexLayout layoutFromFvf(DWORD fvf);
// False when an element has a type or usage the device cannot feed.
bool layoutFromDeclaration(const VertexElement* elements, UINT count, VertexLayout& layout);

class GlVertexDeclaration final : public VertexDeclaration {
public:
    GlVertexDeclaration(std::uint64_t id, std::vector<VertexElement> elements,
                        const VertexLayout& layout)
        : VertexDeclaration(id), elements_(std::move(elements)), layout_(layout) {}
    UINT elementCount() const override { return UINT(elements_.size()); }
    const VertexElement* elements() const override { return elements_.data(); }
    const VertexLayout& layout() const { return layout_; }

private:
    std::vector<VertexElement> elements_;
    VertexLayout layout_;
};

// A 32-bit image level kept in memory as ARGB words, top row first.
struct StagedLevel {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint32_t> pixels;
    bool locked = false;
    bool readOnly = false;
    Rect rect{};
};

HRESULT lockLevel(StagedLevel& level, LockedRect& locked, const Rect* rect, DWORD flags);

class GlTexture final : public Texture {
public:
    GlTexture(std::uint64_t id, std::shared_ptr<SharedContext> shared, GLuint name, UINT width,
              UINT height, UINT levels, DWORD usage, Format format, Pool pool);
    ~GlTexture() override;
    UINT levelCount() const override { return UINT(levels_.size()); }
    HRESULT getLevelDesc(UINT level, SurfaceDesc& desc) const override;
    HRESULT lockRect(UINT level, LockedRect& locked, const Rect* rect, DWORD flags) override;
    HRESULT unlockRect(UINT level) override;
    GLuint name() const { return name_; }
    Format format() const { return format_; }

private:
    std::shared_ptr<SharedContext> shared_;
    GLuint name_;
    std::vector<StagedLevel> levels_;
    DWORD usage_;
    Format format_;
    Pool pool_;
};

// A colour image the device renders into: the back buffer or a render
// target. A framebuffer object with a colour texture; the device attaches
// its depth-stencil buffer when the surface becomes the render target.
class GlSurface final : public Surface, public std::enable_shared_from_this<GlSurface> {
public:
    GlSurface(std::uint64_t id, std::shared_ptr<SharedContext> shared, GLuint framebuffer,
              GLuint color, UINT width, UINT height, Format format, DWORD usage);
    ~GlSurface() override;
    HRESULT getDesc(SurfaceDesc& desc) const override;
    // Reads the pixels back into a staging copy; the unlock writes them again.
    HRESULT lockRect(LockedRect& locked, const Rect* rect, DWORD flags) override;
    HRESULT unlockRect() override;

    GLuint framebuffer() const { return framebuffer_; }
    GLuint color() const { return color_; }
    UINT width() const { return width_; }
    UINT height() const { return height_; }
    // Which of the device's depth-stencil buffers is attached (0: none).
    std::uint64_t attachedDepth = 0;

private:
    std::shared_ptr<SharedContext> shared_;
    GLuint framebuffer_;
    GLuint color_;
    UINT width_;
    UINT height_;
    Format format_;
    DWORD usage_;
    StagedLevel staging_;
};

}  // namespace korvala::platform::gfx::gl
