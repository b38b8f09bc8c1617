/*
 * In-memory resource types behind the RecordingDevice. Vertex and index buffers wrap a ByteStore,
 * surfaces wrap one Image, and a texture holds one Image per level. Each type forwards lock and
 * unlock to its store and answers descriptions from the parameters it was built with. Their ids
 * are handed in by the device at creation.
 */
#pragma once
// In-memory resources of the RecordingDevice (internal to platform/gfx).

#include <cstdint>
#include <vector>

#include "platform/gfx/resources.h"

namespace korvala::platform::gfx::recording {

// Shared by vertex and index buffers: a byte array with range-checked locks.
class ByteStore {
public:
    // The bytes start zeroed, and their size is the length the buffer reports.
    explicit ByteStore(UINT length) : bytes_(length) {}
    HRESULT lock(UINT offset, UINT size, void** data);
    HRESULT unlock();
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The count of locks not yet unlocked, which lets tests check that every lock was unlocked.
    int lockCount() const { return locks_; }

private:
    std::vector<std::uint8_t> bytes_;
    int locks_ = 0;
};

class VertexBufferImpl final : public VertexBuffer {
public:
    VertexBufferImpl(std::uint64_t id, UINT length, DWORD usage, DWORD fvf, Pool pool)
        : VertexBuffer(id), store_(length), usage_(usage), fvf_(fvf), pool_(pool) {}
    UINT length() const override { return static_cast<UINT>(store_.bytes().size()); }
    DWORD usage() const override { return usage_; }
    DWORD fvf() const override { return fvf_; }
    Pool pool() const override { return pool_; }
    // The lock flags are ignored.
    HRESULT lock(UINT offset, UINT size, void** data, DWORD) override {
        return store_.lock(offset, size, data);
    }
    HRESULT unlock() override { return store_.unlock(); }
    const std::vector<std::uint8_t>& bytes() const { return store_.bytes(); }

private:
    ByteStore store_;
    DWORD usage_;
    DWORD fvf_;
    Pool pool_;
};

class IndexBufferImpl final : public IndexBuffer {
public:
    IndexBufferImpl(std::uint64_t id, UINT length, DWORD usage, Format format, Pool pool)
        : IndexBuffer(id), store_(length), usage_(usage), format_(format), pool_(pool) {}
    UINT length() const override { return static_cast<UINT>(store_.bytes().size()); }
    DWORD usage() const override { return usage_; }
    Format format() const override { return format_; }
    Pool pool() const override { return pool_; }
    HRESULT lock(UINT offset, UINT size, void** data, DWORD) override {
        return store_.lock(offset, size, data);
    }
    HRESULT unlock() override { return store_.unlock(); }

private:
    ByteStore store_;
    DWORD usage_;
    Format format_;
    Pool pool_;
};

class VertexDeclarationImpl final : public VertexDeclaration {
public:
    VertexDeclarationImpl(std::uint64_t id, std::vector<VertexElement> elements)
        : VertexDeclaration(id), elements_(std::move(elements)) {}
    UINT elementCount() const override { return static_cast<UINT>(elements_.size()); }
    // The pointer refers to this declaration's own copy of the elements and lives as long as it
    // does.
    const VertexElement* elements() const override { return elements_.data(); }

private:
    std::vector<VertexElement> elements_;
};

// A 32-bit image (ARGB words, rows top to bottom).
class Image {
public:
    // Pixels start as zero words, one per pixel.
    Image(UINT width, UINT height)
        : width_(width), height_(height), pixels_(std::size_t(width) * height) {}
    UINT width() const { return width_; }
    UINT height() const { return height_; }
    // Row-major index: on an 800-wide image, (3,2) is word 2*800+3=1603.
    std::uint32_t& at(UINT x, UINT y) { return pixels_[std::size_t(y) * width_ + x]; }
    HRESULT lock(LockedRect& locked, const Rect* rect);
    HRESULT unlock();

private:
    UINT width_;
    UINT height_;
    std::vector<std::uint32_t> pixels_;
    // At most one lock is held at a time (see lock).
    int locks_ = 0;
};

class SurfaceImpl final : public Surface {
public:
    SurfaceImpl(std::uint64_t id, UINT width, UINT height, Format format, DWORD usage, Pool pool)
        : Surface(id), image_(width, height), format_(format), usage_(usage), pool_(pool) {}
    // The description reports the format given at creation, although pixels are always stored as
    // 32-bit words.
    HRESULT getDesc(SurfaceDesc& desc) const override {
        desc = SurfaceDesc{format_, usage_, pool_, image_.width(), image_.height()};
        return S_OK;
    }
    HRESULT lockRect(LockedRect& locked, const Rect* rect, DWORD) override {
        return image_.lock(locked, rect);
    }
    HRESULT unlockRect() override { return image_.unlock(); }
    Image& image() { return image_; }

private:
    Image image_;
    Format format_;
    DWORD usage_;
    Pool pool_;
};

class TextureImpl final : public Texture {
public:
    TextureImpl(std::uint64_t id, UINT width, UINT height, UINT levels, DWORD usage, Format format,
                Pool pool);
    UINT levelCount() const override { return static_cast<UINT>(levels_.size()); }
    HRESULT getLevelDesc(UINT level, SurfaceDesc& desc) const override;
    HRESULT lockRect(UINT level, LockedRect& locked, const Rect* rect, DWORD flags) override;
    HRESULT unlockRect(UINT level) override;

private:
    // Level 0 has the full size; each following level halves it.
    std::vector<Image> levels_;
    DWORD usage_;
    Format format_;
    Pool pool_;
};

}  // namespace korvala::platform::gfx::recording
