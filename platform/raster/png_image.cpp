// PNG files through libpng's simplified interface.

#include "platform/raster/png_image.h"

#include <png.h>

#include <cstring>

namespace korvala::platform::raster {

bool writePng(const std::filesystem::path& path, const Image& image, std::string* error) {
    png_image png;
    // libpng's simplified interface needs the png_image zeroed and its version set before the
    // call; the zeroed opaque pointer is what tells libpng there is no earlier state.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    // 0xAARRGGBB words are B, G, R, A bytes in memory.
    png.format = PNG_FORMAT_BGRA;
    // The zero row stride makes libpng take rows as packed, width pixels apart, which is how Image
    // stores them; the null colormap suits the non-colormapped BGRA format.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        if (error)
            *error = png.message;
        // Frees whatever state libpng kept after the failure.
        png_image_free(&png);
        return false;
    }
    return true;
}

bool readPng(const std::filesystem::path& path, Image& image, std::string* error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        if (error)
            *error = png.message;
        return false;
    }
    // The format is set only after begin_read, so libpng converts whatever the file holds into it
    // during finish_read.
    png.format = PNG_FORMAT_BGRA;
    image.width = png.width;
    image.height = png.height;
    // The size_t cast keeps width x height from wrapping in 32 bits. The dimensions are already
    // replaced at this point, even if the read then fails.
    image.pixels.assign(std::size_t(png.width) * png.height, 0);
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        if (error)
            *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

}  // namespace korvala::platform::raster
