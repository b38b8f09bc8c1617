// Staged resources of GlDevice: buffers, textures and surfaces.

#include "platform/gfx/gl/gl_resources.h"

#include <algorithm>
#include <cstring>

namespace korvala::platform::gfx::gl {

namespace {

// Keeps an in-memory staging copy behind each device buffer, texture and surface. A lock hands out
// a pointer into that copy, and the matching unlock sends the changed part to the OpenGL object,
// but only when the lock was writable and the shared context is usable. Buffers and textures add
// their names to the SharedContext live sets when created. Each resource lowers the shared byte
// count when destroyed, and deletes its OpenGL objects only while the context can still be called.
// Locks do not nest: a second lock before the unlock fails.
void release(SharedContext& shared, std::uint64_t bytes) {
    // Clamped, so releasing more than the recorded total leaves zero instead of wrapping the
    // unsigned count to a huge value.
    shared.allocatedBytes -= std::min(shared.allocatedBytes, bytes);
}

}  // namespace

// The staging bytes start zero-filled. Registering the name lets the device see the buffer as live
// until the destructor erases it.
StagedBuffer::StagedBuffer(std::shared_ptr<SharedContext> shared, GLuint name, UINT length)
    : shared_(std::move(shared)), name_(name), bytes_(length, 0) {
    shared_->liveBuffers.insert(name_);
}

StagedBuffer::~StagedBuffer() {
    release(*shared_, bytes_.size());
    shared_->liveBuffers.erase(name_);
    // The counter tells the device its buffer bindings may now name a released buffer and must be
    // checked again.
    ++shared_->bufferReleases;
    if (shared_->usable())
        glDeleteBuffers(1, &name_);
}

HRESULT StagedBuffer::lock(UINT offset, UINT size, void** data, DWORD flags) {
    if (data == nullptr || locked_)
        return D3DERR_INVALIDCALL;
    // Computed in 64 bits so offset plus size cannot wrap: an offset of 0xFFFFFFF0 with size 0x20
    // would wrap to 0x10 in 32 bits and pass the check.
    const std::uint64_t end = std::uint64_t(offset) + size;
    if (offset > bytes_.size() || end > bytes_.size())
        return D3DERR_INVALIDCALL;
    locked_ = true;
    readOnly_ = (flags & D3DLOCK_READONLY) != 0;
    lockOffset_ = offset;
    // Size 0 means through the end: with 64 bytes and offset 16 the lock covers 48 bytes. Offset
    // equal to the length with size 0 gives 0, which unlock skips.
    lockSize_ = size == 0 ? UINT(bytes_.size()) - offset : size;
    *data = bytes_.data() + offset;
    return S_OK;
}

HRESULT StagedBuffer::unlock() {
    if (!locked_)
        return D3DERR_INVALIDCALL;
    // Cleared before the early returns, so a read-only lock or a lost context still ends the lock.
    locked_ = false;
    if (readOnly_ || lockSize_ == 0 || !shared_->usable())
        return S_OK;
    // The copy target leaves the vertex and index bindings of drawing alone.
    glBindBuffer(GL_COPY_WRITE_BUFFER, name_);
    // Only the locked range is sent, at its own offset, so bytes outside it keep what the OpenGL
    // buffer already holds.
    glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(lockOffset_), GLsizeiptr(lockSize_),
                    bytes_.data() + lockOffset_);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return S_OK;
}

// Offsets build up in a fixed order: position, normal, diffuse, specular, texcoord, all in stream
// 0. For XYZ|NORMAL|DIFFUSE with one texture set this gives position 0, normal 12, diffuse 24 and
// texcoord 28.
VertexLayout layoutFromFvf(DWORD fvf) {
    VertexLayout layout;
    UINT offset = 0;
    // XYZRHW is tested first, so it wins when both position flags are set. It advances 16 bytes
    // but feeds only three floats, skipping the fourth.
    if (fvf & D3DFVF_XYZRHW) {
        layout.position = {true, 0, offset, 3, GL_FLOAT};
        layout.pretransformed = true;
        offset += 16;
    } else if (fvf & D3DFVF_XYZ) {
        layout.position = {true, 0, offset, 3, GL_FLOAT};
        offset += 12;
    }
    if (fvf & D3DFVF_NORMAL) {
        layout.normal = {true, 0, offset, 3, GL_FLOAT};
        offset += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        layout.diffuse = {true, 0, offset, GL_BGRA, GL_UNSIGNED_BYTE};
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        layout.specular = {true, 0, offset, GL_BGRA, GL_UNSIGNED_BYTE};
        offset += 4;
    }
    // Any nonzero texture-coordinate count yields one two-float set at this offset. Further sets
    // are not described.
    if (((fvf >> 8) & 0xF) != 0)
        layout.texcoord = {true, 0, offset, 2, GL_FLOAT};
    return layout;
}

// Starts from an empty layout. Each element's type gives the component count, and its usage picks
// the slot, so a later element for the same slot replaces an earlier one. Any unsupported type
// stops the scan at once and returns false.
bool layoutFromDeclaration(const VertexElement* elements, UINT count, VertexLayout& layout) {
    layout = VertexLayout{};
    for (UINT i = 0; i < count; ++i) {
        const VertexElement& e = elements[i];
        VertexLayout::Attribute a{true, e.Stream, e.Offset, 0, GL_FLOAT};
        switch (e.Type) {
            case D3DDECLTYPE_FLOAT1:
                a.size = 1;
                break;
            case D3DDECLTYPE_FLOAT2:
                a.size = 2;
                break;
            case D3DDECLTYPE_FLOAT3:
                a.size = 3;
                break;
            case D3DDECLTYPE_FLOAT4:
                a.size = 4;
                break;
            case D3DDECLTYPE_D3DCOLOR:
                a.size = GL_BGRA;
                a.type = GL_UNSIGNED_BYTE;
                break;
            default:
                return false;
        }
        // Usages not listed, and usage indexes other than those checked, are skipped without
        // failing.
        switch (e.Usage) {
            case D3DDECLUSAGE_POSITION:
                if (e.UsageIndex == 0)
                    layout.position = a;
                break;
            case D3DDECLUSAGE_POSITIONT:
                // x, y and z in pixels and depth; the reciprocal w is not needed for
                // the flat quads drawn this way.
                a.size = std::min<GLint>(a.size, 3);
                layout.position = a;
                layout.pretransformed = true;
                break;
            case D3DDECLUSAGE_NORMAL:
                // A colour-typed normal also fails here, since its size holds GL_BGRA rather than
                // 3.
                if (a.size != 3)
                    return false;
                layout.normal = a;
                break;
            case D3DDECLUSAGE_COLOR:
                if (e.UsageIndex == 0)
                    layout.diffuse = a;
                if (e.UsageIndex == 1)
                    layout.specular = a;
                break;
            case D3DDECLUSAGE_TEXCOORD:
                if (e.UsageIndex == 0)
                    layout.texcoord = a;
                break;
            default:
                break;
        }
    }
    // Every element can be accepted and the result still be false when none of them supplied a
    // position.
    return layout.position.present;
}

// Rectangles are half-open (x2 and y2 excluded), and a null rect means the whole level. An already
// locked level, an out-of-bounds rect and an empty rect all fail. For a 64-wide level and rect
// {8,4,16,12}, pBits is word 4*64+8 = 264 and Pitch is 256 bytes.
HRESULT lockLevel(StagedLevel& level, LockedRect& locked, const Rect* rect, DWORD flags) {
    const Rect r = rect ? *rect : Rect{0, 0, INT(level.width), INT(level.height)};
    if (level.locked || r.x1 < 0 || r.y1 < 0 || r.x2 > INT(level.width) ||
        r.y2 > INT(level.height) || r.x1 >= r.x2 || r.y1 >= r.y2) {
        return D3DERR_INVALIDCALL;
    }
    level.locked = true;
    level.readOnly = (flags & D3DLOCK_READONLY) != 0;
    level.rect = r;
    // The pitch is a full row in bytes, because the pointer goes into the full-width image, not a
    // copy of the rect.
    locked.Pitch = INT(level.width * 4);
    locked.pBits = level.pixels.data() + std::size_t(r.y1) * level.width + std::size_t(r.x1);
    return S_OK;
}

// Zero levels means the full chain down to 1x1. An 8x2 texture gets 8x2, 4x1, 2x1 and 1x1, since
// each side halves but never drops below 1.
GlTexture::GlTexture(std::uint64_t id, std::shared_ptr<SharedContext> shared, GLuint name,
                     UINT width, UINT height, UINT levels, DWORD usage, Format format, Pool pool)
    : Texture(id),
      shared_(std::move(shared)),
      name_(name),
      usage_(usage),
      format_(format),
      pool_(pool) {
    shared_->liveTextures.insert(name_);
    UINT w = width, h = height;
    for (;;) {
        StagedLevel level;
        level.width = w;
        level.height = h;
        level.pixels.assign(std::size_t(w) * h, 0);
        levels_.push_back(std::move(level));
        // Asking for more levels than the chain holds still stops at 1x1.
        if ((levels != 0 && levels_.size() == levels) || (w == 1 && h == 1))
            break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
}

GlTexture::~GlTexture() {
    // Only level 0's byte count is subtracted from the shared total.
    release(*shared_, std::uint64_t(levels_[0].width) * levels_[0].height * 4);
    shared_->liveTextures.erase(name_);
    if (shared_->usable())
        glDeleteTextures(1, &name_);
}

HRESULT GlTexture::getLevelDesc(UINT level, SurfaceDesc& desc) const {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    desc = SurfaceDesc{format_, usage_, pool_, levels_[level].width, levels_[level].height};
    return S_OK;
}

HRESULT GlTexture::lockRect(UINT level, LockedRect& locked, const Rect* rect, DWORD flags) {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    return lockLevel(levels_[level], locked, rect, flags);
}

HRESULT GlTexture::unlockRect(UINT level) {
    if (level >= levels_.size() || !levels_[level].locked)
        return D3DERR_INVALIDCALL;
    StagedLevel& l = levels_[level];
    l.locked = false;
    // Only level 0 is sampled (the viewer fills no other level).
    if (level != 0 || l.readOnly || !shared_->usable())
        return S_OK;
    // Only the locked rectangle is uploaded.
    const Rect& r = l.rect;
    glBindTexture(GL_TEXTURE_2D, name_);
    // The row length is the full level width, so each row of the sub-rectangle is read at the
    // image's stride. It is reset to 0 afterwards so later uploads read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(l.width));
    // Row 0 of the image is the texture's first row (t = 0): the rows go up
    // unchanged, as the rendering code's texture coordinates expect.
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1, GL_BGRA,
                    GL_UNSIGNED_BYTE, l.pixels.data() + std::size_t(r.y1) * l.width + r.x1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // glBindTexture replaced the current texture binding, so the device must bind its own texture
    // again.
    shared_->textureBindingChanged = true;
    return S_OK;
}

GlSurface::GlSurface(std::uint64_t id, std::shared_ptr<SharedContext> shared, GLuint framebuffer,
                     GLuint color, UINT width, UINT height, Format format, DWORD usage)
    : Surface(id),
      shared_(std::move(shared)),
      framebuffer_(framebuffer),
      color_(color),
      width_(width),
      height_(height),
      format_(format),
      usage_(usage) {
    // The pixels are not allocated here; lockRect sizes them on first use.
    staging_.width = width;
    staging_.height = height;
}

GlSurface::~GlSurface() {
    release(*shared_, std::uint64_t(width_) * height_ * 4);
    // Once the context is gone the framebuffer and texture names are left undeleted.
    if (!shared_->usable())
        return;
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &color_);
}

HRESULT GlSurface::getDesc(SurfaceDesc& desc) const {
    desc = SurfaceDesc{format_, usage_, D3DPOOL_DEFAULT, width_, height_};
    return S_OK;
}

HRESULT GlSurface::lockRect(LockedRect& locked, const Rect* rect, DWORD flags) {
    // A lock reads back from OpenGL, so without a usable context it fails.
    if (!shared_->usable())
        return D3DERR_INVALIDCALL;
    // Allocates only on the first lock; later locks keep the same size.
    staging_.pixels.resize(std::size_t(width_) * height_);
    const HRESULT hr = lockLevel(staging_, locked, rect, flags);
    if (FAILED(hr))
        return hr;
    std::vector<std::uint32_t> rows(staging_.pixels.size());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // The whole image is read even for a sub-rectangle or a read-only lock.
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // glReadPixels returns the bottom row first, and the staging copy is top row first, so rows
    // are swapped: with height 4, staging row 0 takes read row 3.
    for (UINT y = 0; y < height_; ++y) {
        std::memcpy(&staging_.pixels[std::size_t(y) * width_],
                    &rows[std::size_t(height_ - 1 - y) * width_], width_ * 4);
    }
    return S_OK;
}

HRESULT GlSurface::unlockRect() {
    if (!staging_.locked)
        return D3DERR_INVALIDCALL;
    staging_.locked = false;
    if (staging_.readOnly || !shared_->usable())
        return S_OK;
    // The whole staging image goes back, not just the locked rect, flipped to bottom-row-first
    // before the upload.
    std::vector<std::uint32_t> rows(staging_.pixels.size());
    for (UINT y = 0; y < height_; ++y) {
        std::memcpy(&rows[std::size_t(height_ - 1 - y) * width_],
                    &staging_.pixels[std::size_t(y) * width_], width_ * 4);
    }
    glBindTexture(GL_TEXTURE_2D, color_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width_), GLsizei(height_), GL_BGRA,
                    GL_UNSIGNED_BYTE, rows.data());
    shared_->textureBindingChanged = true;
    return S_OK;
}

}  // namespace korvala::platform::gfx::gl
