#pragma once

#include <string_view>

#include "platform/com/hresult.h"

namespace korvala::platform {

// Symbolic name of a result code ("D3DERR_DEVICELOST", "E_OUTOFMEMORY",
// "WSAECONNREFUSED"); "Unknown" for a code the table does not hold.
std::string_view hresultName(HRESULT code);

}  // namespace korvala::platform
