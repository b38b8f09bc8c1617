/*
 * Keeps one process-wide running total of counted device-buffer bytes.
 */
#include "rendering/geometry/video_memory.h"

namespace displayServer {

namespace {
std::uint64_t g_videoMemoryUsed = 0;
}

std::uint64_t videoMemoryUsed() {
    return g_videoMemoryUsed;
}

void addVideoMemory(std::uint64_t bytes) {
    g_videoMemoryUsed += bytes;
}

void subtractVideoMemory(std::uint64_t bytes) {
    // Clamps at zero instead of wrapping when more is taken back than was added.
    g_videoMemoryUsed = bytes > g_videoMemoryUsed ? 0 : g_videoMemoryUsed - bytes;
}

}  // namespace displayServer
