/*
 * Tests writeJpeg, which encodes packed RGB bytes or an Image of 32-bit pixels into a caller's
 * fixed buffer. Output is decoded again with libjpeg to check its size, its colours and its
 * quantisation tables, which must be all ones. The capacity tests fill memory past the buffer with
 * a pattern. They prove that a too-small buffer fails with written set to 0, nothing changed past
 * capacity and a trace line naming writeJpeg. They also prove that a buffer of exactly the needed
 * size succeeds.
 */
#include "platform/raster/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/log.h"

namespace korvala::platform::raster {
namespace {

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<unsigned> luminanceTable, chrominanceTable;
};

// Uses libjpeg's standard error manager, which ends the process on a fatal error. The first two
// quantisation table slots are copied once the header is read, and a missing table leaves its
// vector empty. Rows are then decoded one scanline at a time straight into the output vector.
Decoded decode(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    EXPECT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    Decoded out;
    for (int t = 0; t < 2; ++t) {
        auto& table = t == 0 ? out.luminanceTable : out.chrominanceTable;
        if (info.quant_tbl_ptrs[t]) {
            for (int i = 0; i < DCTSIZE2; ++i)
                table.push_back(info.quant_tbl_ptrs[t]->quantval[i]);
        }
    }
    // Asks libjpeg to convert to RGB from whatever colour space the file uses.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// A smooth picture whose rows and columns are all different, so that a
// flipped or shifted image cannot pass.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            // Both sizes must exceed 1, since width - 1 and height - 1 are divisors; with 97
            // columns, x = 96 gives 255.
            p[0] = std::uint8_t(255 * x / (width - 1));
            p[1] = std::uint8_t(255 * y / (height - 1));
            // Blue stays within 128 to 227, because x + y never reaches width + height.
            p[2] = std::uint8_t(128 + 100 * (x + y) / (width + height));
        }
    }
    return rgb;
}

std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
    // A fixed seed gives the same noise on each run, and noise compresses poorly, which makes it
    // suit the capacity tests.
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (auto& v : rgb)
        v = std::uint8_t(random());
    return rgb;
}

// Expects a and b to have the same size; indexes past the end of b are not checked.
int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

class TraceCapture {
public:
    TraceCapture() {
        // Keeps the previous sink so that the destructor can put it back.
        old_ = setTraceSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~TraceCapture() { setTraceSink(old_); }
    std::vector<std::string> lines;

private:
    TraceSink old_;
};

TEST(JpegWriter, DecodesBackToTheImageWithEveryQuantisationValueOne) {
    const std::uint32_t width = 97, height = 61;
    const auto rgb = gradient(width, height);
    std::vector<std::uint8_t> buffer(500000);
    std::size_t written = 0;
    ASSERT_TRUE(writeJpeg(rgb.data(), width, height, buffer.data(), buffer.size(), &written));
    ASSERT_GT(written, 4u);
    // 0xFF 0xD8 and 0xFF 0xD9 are the JPEG start-of-image and end-of-image markers.
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xD8);
    EXPECT_EQ(buffer[written - 2], 0xFF);
    EXPECT_EQ(buffer[written - 1], 0xD9);

    const Decoded decoded = decode(buffer.data(), written);
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    // With no quantisation loss, the remaining error stays within 8 per channel.
    EXPECT_LE(largestDifference(decoded.rgb, rgb), 8);
    ASSERT_EQ(decoded.luminanceTable.size(), 64u);
    ASSERT_EQ(decoded.chrominanceTable.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(decoded.luminanceTable[i], 1u) << i;
        EXPECT_EQ(decoded.chrominanceTable[i], 1u) << i;
    }
}

TEST(JpegWriter, ImagePixelsAreStoredAsRedGreenBlue) {
    Image image;
    image.width = 16;
    image.height = 16;
    image.pixels.assign(256, 0xFFC81E64u);  // r 200, g 30, b 100
    std::vector<std::uint8_t> buffer(100000);
    std::size_t written = 0;
    ASSERT_TRUE(writeJpeg(image, buffer.data(), buffer.size(), &written));
    const Decoded decoded = decode(buffer.data(), written);
    ASSERT_EQ(decoded.rgb.size(), 256u * 3);
    // Every pixel has the same colour, so checking the first three bytes is enough.
    EXPECT_NEAR(decoded.rgb[0], 200, 3);
    EXPECT_NEAR(decoded.rgb[1], 30, 3);
    EXPECT_NEAR(decoded.rgb[2], 100, 3);
}

// An image that needs more than the buffer fails and leaves every byte past
// the buffer as it was.
TEST(JpegWriter, OversizeImageFailsWithoutWritingPastTheBuffer) {
    const std::uint32_t width = 128, height = 128;
    const auto rgb = noise(width, height);
    // The kGuard bytes after the capacity start as kPattern, so any change to them shows a write
    // past the buffer.
    constexpr std::size_t kGuard = 4096;
    constexpr std::uint8_t kPattern = 0xA5;
    for (std::size_t capacity : {std::size_t(1), std::size_t(100), std::size_t(700),
                                 std::size_t(4096), std::size_t(30000)}) {
        SCOPED_TRACE(capacity);
        std::vector<std::uint8_t> memory(capacity + kGuard, kPattern);
        TraceCapture capture;
        // written starts nonzero so the test can see that a failure sets it to 0.
        std::size_t written = 12345;
        EXPECT_FALSE(writeJpeg(rgb.data(), width, height, memory.data(), capacity, &written));
        EXPECT_EQ(written, 0u);
        for (std::size_t i = capacity; i < memory.size(); ++i)
            ASSERT_EQ(memory[i], kPattern) << "byte " << i - capacity << " past the buffer";
        ASSERT_FALSE(capture.lines.empty());
        EXPECT_NE(capture.lines.back().find("writeJpeg"), std::string::npos);
    }
}

TEST(JpegWriter, ImageThatFillsTheBufferExactlyFits) {
    const std::uint32_t width = 40, height = 30;
    const auto rgb = noise(width, height);
    std::vector<std::uint8_t> large(500000);
    std::size_t size = 0;
    ASSERT_TRUE(writeJpeg(rgb.data(), width, height, large.data(), large.size(), &size));

    // The exact size from the first call becomes the capacity here, with 16 guard bytes after it.
    // The output must match the first call byte for byte, and one byte less must fail.
    std::vector<std::uint8_t> exact(size + 16, 0xA5);
    std::size_t written = 0;
    ASSERT_TRUE(writeJpeg(rgb.data(), width, height, exact.data(), size, &written));
    EXPECT_EQ(written, size);
    EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + size, large.begin()));
    for (std::size_t i = size; i < exact.size(); ++i)
        EXPECT_EQ(exact[i], 0xA5);

    EXPECT_FALSE(writeJpeg(rgb.data(), width, height, exact.data(), size - 1, &written));
}

TEST(JpegWriter, RejectsMissingImageOrBuffer) {
    const auto rgb = gradient(8, 8);
    std::vector<std::uint8_t> buffer(10000);
    // written starts at 1 and is checked once, after the last of the four failing calls.
    std::size_t written = 1;
    EXPECT_FALSE(writeJpeg(nullptr, 8, 8, buffer.data(), buffer.size(), &written));
    EXPECT_FALSE(writeJpeg(rgb.data(), 0, 8, buffer.data(), buffer.size(), &written));
    EXPECT_FALSE(writeJpeg(rgb.data(), 8, 8, nullptr, buffer.size(), &written));
    EXPECT_FALSE(writeJpeg(rgb.data(), 8, 8, buffer.data(), 0, &written));
    EXPECT_EQ(written, 0u);

    Image mismatched;
    mismatched.width = 4;
    mismatched.height = 4;
    // Three pixels are given for a 4 by 4 image, which needs 16.
    mismatched.pixels.resize(3);
    EXPECT_FALSE(writeJpeg(mismatched, buffer.data(), buffer.size(), &written));
}

}  // namespace
}  // namespace korvala::platform::raster
