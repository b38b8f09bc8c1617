/*
 * Three stateless helpers: a 4x4 matrix product, the byte size of a flexible vertex format, and
 * the number of vertices a run of primitives uses.
 */
#include "platform/gfx/constants.h"
#include "platform/gfx/device_draw.h"
#include "platform/gfx/types.h"

namespace korvala::platform::gfx {

// Row-major product r = a·b. With row vectors, multiply(world, view) applies world first.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[row * 4 + k] * b.m[k * 4 + col];
            r.m[row * 4 + col] = sum;
        }
    }
    return r;
}

UINT fvfStride(DWORD fvf) {
    UINT stride = 0;
    if (fvf & D3DFVF_XYZ)
        stride += 12;
    if (fvf & D3DFVF_XYZRHW)
        stride += 16;
    if (fvf & D3DFVF_NORMAL)
        stride += 12;
    if (fvf & D3DFVF_DIFFUSE)
        stride += 4;
    if (fvf & D3DFVF_SPECULAR)
        stride += 4;
    // Bits 8 to 11 give the set count; TEX1 (0x100) adds 8 bytes.
    stride += ((fvf >> 8) & 0xF) * 8;  // texture sets, two floats each
    return stride;
}

UINT primitiveVertexCount(PrimitiveType type, UINT count) {
    switch (type) {
        case D3DPT_POINTLIST:
            return count;
        case D3DPT_LINELIST:
            return count * 2;
        case D3DPT_LINESTRIP:
            // A strip of n lines uses n + 1 vertices; 0 lines uses 0, not 1.
            return count == 0 ? 0 : count + 1;
        case D3DPT_TRIANGLELIST:
            return count * 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            // Strips and fans share vertices: 2 triangles use 4.
            return count == 0 ? 0 : count + 2;
    }
    // Kinds outside the enumeration give 0.
    return 0;
}

}  // namespace korvala::platform::gfx
