#pragma once
// Bytes of device buffers that the part buffer sets hold, for the
// statistics overlay. Process-wide; used on the rendering thread only.

#include <cstdint>

namespace displayServer {

std::uint64_t videoMemoryUsed();
void addVideoMemory(std::uint64_t bytes);
// Gives back what a released buffer set had added.
void subtractVideoMemory(std::uint64_t bytes);

}  // namespace displayServer
