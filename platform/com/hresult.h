#pragma once
// Result codes of the interfaces between components: a signed 32-bit word
// whose top bit marks failure, as the design's interfaces return them.

#include <cstdint>

namespace korvala::platform {

using HRESULT = std::int32_t;

constexpr HRESULT makeHresult(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Win32 error code -> HRESULT (facility 7). Zero and negative values pass
// unchanged, so an HRESULT given by mistake stays what it was.
constexpr HRESULT hresultFromWin32(std::int32_t error) {
    return error <= 0 ? error
                      : makeHresult(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = makeHresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = makeHresult(0x80004002u);
inline constexpr HRESULT E_POINTER = makeHresult(0x80004003u);
inline constexpr HRESULT E_ABORT = makeHresult(0x80004004u);
inline constexpr HRESULT E_FAIL = makeHresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = makeHresult(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = makeHresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = makeHresult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = makeHresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = makeHresult(0x80070057u);

// Direct3D results, kept under their historical names because the renderer
// and its error texts speak of them.
constexpr HRESULT makeD3dHresult(std::uint32_t code) {
    return makeHresult(0x88760000u | code);
}
inline constexpr HRESULT D3D_OK = S_OK;
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = makeD3dHresult(380);
inline constexpr HRESULT D3DERR_WASSTILLDRAWING = makeD3dHresult(540);
inline constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = makeD3dHresult(2072);
inline constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = makeD3dHresult(2073);
inline constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = makeD3dHresult(2074);
inline constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = makeD3dHresult(2075);
inline constexpr HRESULT D3DERR_UNSUPPORTEDALPHAARG = makeD3dHresult(2076);
inline constexpr HRESULT D3DERR_TOOMANYOPERATIONS = makeD3dHresult(2077);
inline constexpr HRESULT D3DERR_CONFLICTINGTEXTUREFILTER = makeD3dHresult(2078);
inline constexpr HRESULT D3DERR_UNSUPPORTEDFACTORVALUE = makeD3dHresult(2079);
inline constexpr HRESULT D3DERR_CONFLICTINGRENDERSTATE = makeD3dHresult(2081);
inline constexpr HRESULT D3DERR_UNSUPPORTEDTEXTUREFILTER = makeD3dHresult(2082);
inline constexpr HRESULT D3DERR_CONFLICTINGTEXTUREPALETTE = makeD3dHresult(2086);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = makeD3dHresult(2087);
inline constexpr HRESULT D3DERR_NOTFOUND = makeD3dHresult(2150);
inline constexpr HRESULT D3DERR_MOREDATA = makeD3dHresult(2151);
inline constexpr HRESULT D3DERR_DEVICELOST = makeD3dHresult(2152);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = makeD3dHresult(2153);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = makeD3dHresult(2154);
inline constexpr HRESULT D3DERR_INVALIDDEVICE = makeD3dHresult(2155);
inline constexpr HRESULT D3DERR_INVALIDCALL = makeD3dHresult(2156);
inline constexpr HRESULT D3DERR_DRIVERINVALIDCALL = makeD3dHresult(2157);

}  // namespace korvala::platform
