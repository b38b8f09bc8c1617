#pragma once
// JPEG encoding of snapshots into a buffer the caller owns (the markup
// picture travels in a fixed-size buffer). The encoder never writes past the
// buffer: an image that does not fit fails instead.

#include <cstddef>
#include <cstdint>

#include "platform/raster/png_image.h"

namespace korvala::platform::raster {

// Encodes width x height pixels of 3 bytes each (red, green, blue), rows top
// to bottom, with libjpeg's default parameters and both quantisation tables
// at scale 0 (every value 1). On success *written holds the number of bytes
// at the start of buffer. False (with a trace line) when the arguments are
// unusable or the result does not fit in capacity bytes; bytes of buffer may
// then have been written, never any beyond it.
bool writeJpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
               std::uint8_t* buffer, std::size_t capacity, std::size_t* written);

// The same for an image of 0xAARRGGBB pixels (alpha is dropped).
bool writeJpeg(const Image& image, std::uint8_t* buffer, std::size_t capacity,
               std::size_t* written);

}  // namespace korvala::platform::raster
