#pragma once
// 32-bit images and their PNG files: snapshots of rendered frames and the
// reference images they are compared with.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvala::platform::raster {

// Pixels as 0xAARRGGBB words, top row first.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
        return pixels[std::size_t(y) * width + x];
    }
};

// Writes an 8-bit RGBA PNG. False (with the reason in `error`) when the
// file cannot be written.
bool writePng(const std::filesystem::path& path, const Image& image, std::string* error = nullptr);
// Reads any PNG libpng understands, converted to 8-bit RGBA. False on a
// missing or malformed file.
bool readPng(const std::filesystem::path& path, Image& image, std::string* error = nullptr);

}  // namespace korvala::platform::raster
