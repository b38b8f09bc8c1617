/*
 * Gives the selectors of render states, transforms, texture stages, samplers, primitives, formats
 * and pools their own enumerations with DWORD underneath, and gives the values and bit flags those
 * selectors take plain DWORD constants. A Device call pairs one of each, for example
 * setRenderState(D3DRS_CULLMODE, D3DCULL_NONE). Flag constants are OR-ed together into one
 * argument. fvfStride, declared at the end, turns a combination of D3DFVF bits into a vertex size
 * in bytes.
 */
#pragma once
// Constants of the fixed-function device, with the names and numeric values
// of the Direct3D 9 vocabulary the rendering code is written in. Only the
// constants the viewer uses are listed; add more as code needs them.

#include "platform/gfx/types.h"

namespace korvala::platform::gfx {

// Keys for setRenderState and getRenderState. The numbers are not contiguous, so an added state
// must carry its exact value, not the next integer.
enum RenderStateType : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_CLIPPLANEENABLE = 152,
    D3DRS_POINTSIZE = 154,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_DEPTHBIAS = 195,
};

// D3DTS_WORLD sits at 256, far from the other slots, so a table indexed directly by these values
// would need 257 entries.
enum TransformStateType : DWORD {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1 = 17,
    D3DTS_WORLD = 256,
};

// Per-stage keys for setTextureStageState; their values come from the D3DTOP_, D3DTA_ and D3DTTFF_
// constants below.
enum TextureStageStateType : DWORD {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
};

// Per-sampler keys for setSamplerState; the three filter keys take D3DTEXF_ values.
enum SamplerStateType : DWORD {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
};

// Primitive kinds for the draw calls; primitiveVertexCount maps a count of each kind to the
// vertices it consumes.
enum PrimitiveType : DWORD {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// createIndexBuffer accepts only D3DFMT_INDEX16 and D3DFMT_INDEX32, and createTexture takes only
// the two 32-bit colour formats.
enum Format : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_D24S8 = 75,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
};

// Passed to the create calls; the GL buffers keep it with the buffer object.
enum Pool : DWORD {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

enum BackBufferType : DWORD {
    D3DBACKBUFFER_TYPE_MONO = 0,
};

// Flexible vertex format bits.
inline constexpr DWORD D3DFVF_XYZ = 0x002;
// D3DFVF_XYZ and D3DFVF_XYZRHW each give the position: three floats (12 bytes) or four (16 bytes)
// in fvfStride.
inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
inline constexpr DWORD D3DFVF_NORMAL = 0x010;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x040;
inline constexpr DWORD D3DFVF_SPECULAR = 0x080;
// Bits 8 to 11 hold the number of texture coordinate sets, so D3DFVF_TEX1 is a count of 1 in that
// field. fvfStride adds 8 bytes per set, e.g. XYZ|NORMAL|DIFFUSE|TEX1 gives 12+12+4+8 = 36.
inline constexpr DWORD D3DFVF_TEX1 = 0x100;

// Resource usage and locking.
inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
inline constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
inline constexpr DWORD D3DUSAGE_SOFTWAREPROCESSING = 0x10;
// GlDevice buffer creation picks GL_DYNAMIC_DRAW for buffers with this bit and GL_STATIC_DRAW
// otherwise.
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
// Lock flags are a separate bit space from usage flags: D3DLOCK_READONLY and
// D3DUSAGE_SOFTWAREPROCESSING are both 0x10, so the two kinds must not be mixed in one argument.
inline constexpr DWORD D3DLOCK_READONLY = 0x10;
inline constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
inline constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
inline constexpr DWORD D3DLOCK_DISCARD = 0x2000;

// Clear flags.
inline constexpr DWORD D3DCLEAR_TARGET = 0x1;
// D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL = 0x7 clears colour, depth and stencil in
// one clear call.
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Render-state values.
inline constexpr DWORD D3DCULL_NONE = 1;
inline constexpr DWORD D3DCULL_CW = 2;
inline constexpr DWORD D3DCULL_CCW = 3;

// Comparison functions shared by D3DRS_ZFUNC, D3DRS_ALPHAFUNC and D3DRS_STENCILFUNC.
inline constexpr DWORD D3DCMP_NEVER = 1;
inline constexpr DWORD D3DCMP_LESS = 2;
inline constexpr DWORD D3DCMP_EQUAL = 3;
inline constexpr DWORD D3DCMP_LESSEQUAL = 4;
inline constexpr DWORD D3DCMP_GREATER = 5;
inline constexpr DWORD D3DCMP_NOTEQUAL = 6;
inline constexpr DWORD D3DCMP_GREATEREQUAL = 7;
inline constexpr DWORD D3DCMP_ALWAYS = 8;

// Factors for D3DRS_SRCBLEND and D3DRS_DESTBLEND; SRCALPHA with INVSRCALPHA gives ordinary alpha
// blending.
inline constexpr DWORD D3DBLEND_ZERO = 1;
inline constexpr DWORD D3DBLEND_ONE = 2;
inline constexpr DWORD D3DBLEND_SRCCOLOR = 3;
inline constexpr DWORD D3DBLEND_INVSRCCOLOR = 4;
inline constexpr DWORD D3DBLEND_SRCALPHA = 5;
inline constexpr DWORD D3DBLEND_INVSRCALPHA = 6;

inline constexpr DWORD D3DBLENDOP_ADD = 1;
inline constexpr DWORD D3DBLENDOP_SUBTRACT = 2;

// Values for D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL and D3DRS_STENCILPASS; the SAT forms clamp at
// the ends of the stencil range, while INCR and DECR wrap.
inline constexpr DWORD D3DSTENCILOP_KEEP = 1;
inline constexpr DWORD D3DSTENCILOP_ZERO = 2;
inline constexpr DWORD D3DSTENCILOP_REPLACE = 3;
inline constexpr DWORD D3DSTENCILOP_INCRSAT = 4;
inline constexpr DWORD D3DSTENCILOP_DECRSAT = 5;
inline constexpr DWORD D3DSTENCILOP_INVERT = 6;
inline constexpr DWORD D3DSTENCILOP_INCR = 7;
inline constexpr DWORD D3DSTENCILOP_DECR = 8;

// Sources for the four D3DRS_*MATERIALSOURCE states: the material itself, or the vertex's first or
// second colour.
inline constexpr DWORD D3DMCS_MATERIAL = 0;
inline constexpr DWORD D3DMCS_COLOR1 = 1;
inline constexpr DWORD D3DMCS_COLOR2 = 2;

// Channel bits for D3DRS_COLORWRITEENABLE; 0xF writes all four channels and 0 writes none.
inline constexpr DWORD D3DCOLORWRITEENABLE_RED = 0x1;
inline constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 0x2;
inline constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 0x4;
inline constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 0x8;

// With D3DRS_CLIPPLANEENABLE set to 0x3, planes 0 and 1 are both active.
inline constexpr DWORD D3DCLIPPLANE0 = 0x1;
inline constexpr DWORD D3DCLIPPLANE1 = 0x2;

inline constexpr DWORD D3DZB_FALSE = 0;
inline constexpr DWORD D3DZB_TRUE = 1;

// Texture stage operations and arguments.
inline constexpr DWORD D3DTOP_DISABLE = 1;
// Operations for D3DTSS_COLOROP and D3DTSS_ALPHAOP; their arguments are the D3DTA_ values below.
inline constexpr DWORD D3DTOP_SELECTARG1 = 2;
inline constexpr DWORD D3DTOP_SELECTARG2 = 3;
inline constexpr DWORD D3DTOP_MODULATE = 4;

inline constexpr DWORD D3DTA_DIFFUSE = 0;
inline constexpr DWORD D3DTA_CURRENT = 1;
inline constexpr DWORD D3DTA_TEXTURE = 2;

// D3DTTFF_COUNT2 passes two texture coordinates through the stage's texture matrix;
// D3DTTFF_DISABLE leaves them as given.
inline constexpr DWORD D3DTTFF_DISABLE = 0;
inline constexpr DWORD D3DTTFF_COUNT2 = 2;

// Filters for the sampler filter states and for stretchRect.
inline constexpr DWORD D3DTEXF_NONE = 0;
inline constexpr DWORD D3DTEXF_POINT = 1;
inline constexpr DWORD D3DTEXF_LINEAR = 2;

// Lights.
inline constexpr DWORD D3DLIGHT_POINT = 1;
inline constexpr DWORD D3DLIGHT_SPOT = 2;
inline constexpr DWORD D3DLIGHT_DIRECTIONAL = 3;

// Vertex declarations.
inline constexpr std::uint8_t D3DDECLTYPE_FLOAT1 = 0;
// Vertex element types, methods and usages are one byte wide, unlike the DWORD constants above.
inline constexpr std::uint8_t D3DDECLTYPE_FLOAT2 = 1;
inline constexpr std::uint8_t D3DDECLTYPE_FLOAT3 = 2;
inline constexpr std::uint8_t D3DDECLTYPE_FLOAT4 = 3;
inline constexpr std::uint8_t D3DDECLTYPE_D3DCOLOR = 4;
inline constexpr std::uint8_t D3DDECLMETHOD_DEFAULT = 0;
// D3DDECLUSAGE_POSITIONT marks positions already in screen space, the declaration counterpart of
// D3DFVF_XYZRHW.
inline constexpr std::uint8_t D3DDECLUSAGE_POSITION = 0;
inline constexpr std::uint8_t D3DDECLUSAGE_NORMAL = 3;
inline constexpr std::uint8_t D3DDECLUSAGE_TEXCOORD = 5;
inline constexpr std::uint8_t D3DDECLUSAGE_POSITIONT = 9;
inline constexpr std::uint8_t D3DDECLUSAGE_COLOR = 10;

// Device capabilities.
inline constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x00010000;

// Device creation and presentation (used by the context that owns the device).
inline constexpr DWORD D3DADAPTER_DEFAULT = 0;
inline constexpr DWORD D3DDEVTYPE_HAL = 1;
inline constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x02;
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x04;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
inline constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
inline constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
inline constexpr DWORD D3DMULTISAMPLE_NONE = 0;

// Bytes per vertex of a flexible vertex format (positions, normal, diffuse,
// specular, texture sets of two floats); 0 for an empty format.
UINT fvfStride(DWORD fvf);

}  // namespace korvala::platform::gfx
