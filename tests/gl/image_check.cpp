/*
 * Compares a rendered frame with a PNG reference held in a folder fixed at build time and returns
 * a googletest assertion result. The per-pixel difference is the largest of three channel
 * differences, ignoring the top byte; pixels above the channel tolerance are counted and marked in
 * a difference image. Images left by an earlier run under the same name are deleted first, and a
 * passing comparison writes nothing.
 */
#include "image_check.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace korvala::test::gl {

using korvala::platform::raster::Image;

namespace {

// KORVALA_REFERENCE_IMAGES must be defined when this file is compiled; it names the folder holding
// the references and receiving written images.
std::filesystem::path referenceFolder() {
    return KORVALA_REFERENCE_IMAGES;
}

// Only bits 0–7, 8–15 and 16–23 are compared: 0x00102030 against 0x00122F30 gives differences 0,
// 15 and 2, so 15.
int channelDifference(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) {
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return d;
}

}  // namespace

::testing::AssertionResult matchesReference(const std::string& name, const Image& actual,
                                            Tolerance tolerance) {
    const auto folder = referenceFolder();
    const auto referencePath = folder / (name + ".png");
    const auto actualPath = folder / (name + ".actual.png");
    const auto diffPath = folder / (name + ".diff.png");
    std::error_code ignored;
    std::filesystem::remove(actualPath, ignored);
    std::filesystem::remove(diffPath, ignored);

    Image reference;
    std::string error;
    if (!korvala::platform::raster::readPng(referencePath, reference, &error)) {
        korvala::platform::raster::writePng(actualPath, actual);
        return ::testing::AssertionFailure()
               << "no reference image " << referencePath << " (" << error << "); wrote "
               << actualPath << ", bless it once it looks right";
    }
    // Pixels pair up only when both sizes agree, so a size mismatch writes the actual image but no
    // diff.
    if (reference.width != actual.width || reference.height != actual.height) {
        korvala::platform::raster::writePng(actualPath, actual);
        return ::testing::AssertionFailure()
               << name << ": reference is " << reference.width << "x" << reference.height
               << ", frame is " << actual.width << "x" << actual.height;
    }
    Image diff = actual;
    int differing = 0, worst = 0;
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
        const int d = channelDifference(actual.pixels[i], reference.pixels[i]);
        worst = std::max(worst, d);
        if (d > tolerance.channel) {
            ++differing;
            diff.pixels[i] = 0xFFFF0000u;
        } else {
            // The matching part dimmed, so the differences stand out.
            const std::uint32_t p = actual.pixels[i];
            // Mean brightness divided by four: a white pixel gives (255 × 3) / 12 = 63.
            const std::uint32_t grey = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 12;
            diff.pixels[i] = 0xFF000000u | grey << 16 | grey << 8 | grey;
        }
    }
    if (differing <= tolerance.pixels)
        return ::testing::AssertionSuccess();
    korvala::platform::raster::writePng(actualPath, actual);
    korvala::platform::raster::writePng(diffPath, diff);
    return ::testing::AssertionFailure()
           << name << ": " << differing << " pixels differ by more than " << tolerance.channel
           << " (allowed " << tolerance.pixels << ", worst " << worst << "); wrote " << actualPath
           << " and " << diffPath;
}

}  // namespace korvala::test::gl
