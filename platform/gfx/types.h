#pragma once
// Plain value types of the graphics device: the records its operations take
// and give back (matrices, colours, materials, lights, viewports, caps).
// Field names follow the fixed-function vocabulary the rendering code is
// written in, so that a pass reads like the state it sets.

#include <bit>
#include <cstdint>

namespace korvala::platform::gfx {

using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using D3DCOLOR = std::uint32_t;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// Render states are 32-bit words; float states (point size) carry the bits.
inline DWORD floatBits(float value) {
    return std::bit_cast<DWORD>(value);
}
inline float bitsFloat(DWORD bits) {
    return std::bit_cast<float>(bits);
}

constexpr D3DCOLOR colorArgb(DWORD a, DWORD r, DWORD g, DWORD b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

// 4x4 matrix, row-major, applied to row vectors; translation in m[12..14].
struct Matrix {
    float m[16];

    static constexpr Matrix identity() {
        return Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    }
    friend bool operator==(const Matrix&, const Matrix&) = default;
};

// Row-vector product: a * b applies a first, then b.
Matrix multiply(const Matrix& a, const Matrix& b);

struct ColorValue {
    float r, g, b, a;
    friend bool operator==(const ColorValue&, const ColorValue&) = default;
};

struct Vector3 {
    float x, y, z;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct Material {
    ColorValue Diffuse;
    ColorValue Ambient;
    ColorValue Specular;
    ColorValue Emissive;
    float Power;
    friend bool operator==(const Material&, const Material&) = default;
};

struct Light {
    DWORD Type;  // D3DLIGHT_*
    ColorValue Diffuse;
    ColorValue Specular;
    ColorValue Ambient;
    Vector3 Position;
    Vector3 Direction;
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
    friend bool operator==(const Light&, const Light&) = default;
};

struct Viewport {
    DWORD X;
    DWORD Y;
    DWORD Width;
    DWORD Height;
    float MinZ;
    float MaxZ;
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// Rectangle in pixels, right and bottom exclusive.
struct Rect {
    std::int32_t x1, y1, x2, y2;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Caps {
    DWORD DevCaps;  // D3DDEVCAPS_*
    DWORD MaxVertexIndex;
    DWORD MaxPrimitiveCount;
    DWORD MaxUserClipPlanes;
    DWORD MaxActiveLights;
    DWORD MaxStreams;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
    float MaxPointSize;
};

struct PresentParameters {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    DWORD BackBufferFormat;  // 0: the window's format
    DWORD SwapEffect;        // D3DSWAPEFFECT_*
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    DWORD AutoDepthStencilFormat;
    DWORD Flags;  // D3DPRESENTFLAG_*
    UINT PresentationInterval;
};

// One element of a vertex declaration (no end marker: declarations are
// passed as spans).
struct VertexElement {
    std::uint16_t Stream;
    std::uint16_t Offset;
    std::uint8_t Type;    // D3DDECLTYPE_*
    std::uint8_t Method;  // D3DDECLMETHOD_*
    std::uint8_t Usage;   // D3DDECLUSAGE_*
    std::uint8_t UsageIndex;
    friend bool operator==(const VertexElement&, const VertexElement&) = default;
};

struct SurfaceDesc {
    DWORD Format;  // D3DFMT_*
    DWORD Usage;   // D3DUSAGE_*
    DWORD Pool;    // D3DPOOL_*
    UINT Width;
    UINT Height;
};

// A locked image area: Pitch bytes per row starting at pBits.
struct LockedRect {
    INT Pitch;
    void* pBits;
};

}  // namespace korvala::platform::gfx
