// The markup picture: the snapshot in JPEG mode into the caller's buffer,
// decoded again with libjpeg (Mesa's software rasteriser underneath).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "platform/log.h"

// Last: it defines TRUE and FALSE as macros.
#include <jpeglib.h>

namespace Nimbrel::test {
namespace {

using korvala::platform::S_FALSE;
using korvala::platform::S_OK;
using korvala::platform::raster::Image;

// The dimensions passed to the fixture's constructor; the decoded picture is checked against them,
// and the per-pixel limits are scaled by them.
constexpr int kWidth = 160, kHeight = 120;
// The capacity used whenever the whole picture is expected to fit; the first test also asserts
// that the reported size stays within it.
constexpr std::size_t kMarkupBuffer = 500'000;
// Any byte past the stated capacity that no longer equals kGuardByte shows that snapshotJpeg wrote
// beyond the capacity it was given.
constexpr std::size_t kGuard = 4096;
constexpr std::uint8_t kGuardByte = 0xA5;

// 0xFFRRGGBB pixels, rows top to bottom.
Image decode(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    // The default libjpeg error manager ends the process on a fatal decode error rather than
    // returning, so a corrupt stream aborts the test run.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    Image out;
    // A stream without a valid header gives back the default-constructed Image, so the width and
    // height assertions fail instead of pixels being read.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return out;
    }
    // Asking for JCS_RGB makes libjpeg convert the stored colour, so each scanline holds 3 bytes
    // per pixel in R, G, B order, which the row size and the packing below assume.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    std::vector<std::uint8_t> row(std::size_t(out.width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&info, &p, 1);
        // Each triple becomes opaque 0xFFRRGGBB, so bytes 10, 20, 30 give 0xFF0A141E, appended in
        // scanline order from the top row down.
        for (std::uint32_t x = 0; x < out.width; ++x)
            out.pixels.push_back(0xFF000000u | std::uint32_t(row[3 * x]) << 16 |
                                 std::uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2]);
    }
    // The decompression is finished before destroy_decompress releases libjpeg's state.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// Largest absolute difference over the blue, green and red bytes, alpha ignored: 0xFF102030
// against 0xFF142230 gives max(0, 2, 4) = 4.
int channelDifference(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return most;
}

// A buffer of capacity bytes followed by a guard region.
struct GuardedBuffer {
    // All capacity + kGuard bytes start as kGuardByte, so the writable part and the guard share
    // one pattern.
    explicit GuardedBuffer(std::size_t capacity)
        : capacity(capacity), bytes(capacity + kGuard, kGuardByte) {}
    std::size_t capacity;
    std::vector<std::uint8_t> bytes;
    // Only bytes from capacity onward are checked; the first capacity bytes belong to the callee.
    bool guardIntact() const {
        for (std::size_t i = capacity; i < bytes.size(); ++i)
            if (bytes[i] != kGuardByte)
                return false;
        return true;
    }
};

class SnapshotJpegTest : public ControlTest {
protected:
    SnapshotJpegTest() : ControlTest(HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight) {}
    // Stops each test at once, with the GL context's error text, if the headless site could not
    // make its OpenGL device.
    void SetUp() override { ASSERT_TRUE(site.ready()) << site.contextError(); }
    // Removes any sink installed by captureTrace, whose lambda captures this, so it cannot outlive
    // the fixture.
    void TearDown() override { korvala::platform::setTraceSink({}); }

    std::vector<std::string> traceLines;
    void captureTrace() {
        korvala::platform::setTraceSink(
            [this](std::string_view line) { traceLines.emplace_back(line); });
    }
};

TEST_F(SnapshotJpegTest, ThePictureDecodesToTheRenderedImageOnTheGradient) {
    // A pure green clear colour lets the mid-height check below tell whether the clear colour
    // shows anywhere.
    control->setClearColour(0x00FF00);
    run();
    GuardedBuffer buffer(kMarkupBuffer);
    std::size_t written = 0;
    ASSERT_EQ(control->snapshotJpeg(buffer.bytes.data(), buffer.capacity, &written), S_OK);
    ASSERT_GT(written, 0u);
    ASSERT_LE(written, kMarkupBuffer);
    EXPECT_TRUE(buffer.guardIntact());
    // The clipboard received the image that was compressed.
    ASSERT_EQ(site.clipboard.size(), 1u);
    const Image& rendered = site.clipboard.back();
    const Image decoded = decode(buffer.bytes.data(), written);
    ASSERT_EQ(decoded.width, std::uint32_t(kWidth));
    ASSERT_EQ(decoded.height, std::uint32_t(kHeight));
    // far counts pixels whose worst channel differs by more than 12; total sums the worst-channel
    // differences for the mean.
    long far = 0, total = 0;
    for (std::uint32_t y = 0; y < decoded.height; ++y) {
        for (std::uint32_t x = 0; x < decoded.width; ++x) {
            const int d = channelDifference(decoded.at(x, y), rendered.at(x, y));
            total += d;
            far += d > 12;
        }
    }
    // Quantisation by 1 leaves only the colour subsampling at the silhouette.
    EXPECT_LT(double(total) / double(kWidth * kHeight), 1.5);
    // At most 2% of the pixels may be far off: 160 * 120 / 50 = 384 of 19200.
    EXPECT_LT(far, kWidth * kHeight / 50);
    // Rows run top to bottom: white above, dark below, the box in the middle;
    // the clear colour shows nowhere, the gradient is behind the model.
    // (Rows 0 and kHeight - 1 carry the viewport's border.)
    EXPECT_GT(decoded.at(2, 1) >> 16 & 0xFF, 235u);
    // Rows 1 and kHeight - 2 are the first and last rows inside the border; the red byte must
    // exceed 235 at the top and stay under 45 at the bottom.
    EXPECT_LT(decoded.at(2, kHeight - 2) >> 16 & 0xFF, 45u);
    // In some channel the pixel must differ from the green clear colour 0xFF00FF00 by more than
    // 60.
    EXPECT_GT(channelDifference(decoded.at(2, kHeight / 2), 0xFF00FF00u), 60);
    const std::uint32_t centre = decoded.at(kWidth / 2, kHeight / 2);
    // The centre pixel's red and blue bytes must lie within 10 of each other.
    EXPECT_NEAR(int(centre >> 16 & 0xFF), int(centre & 0xFF), 10);
    EXPECT_FALSE(control->plainBackground());
}

TEST_F(SnapshotJpegTest, APictureLargerThanTheBufferFailsWithoutWritingPastIt) {
    run();
    GuardedBuffer fits(kMarkupBuffer);
    std::size_t size = 0;
    // Measures the full picture once with a large buffer; size then marks the exact boundary the
    // cases straddle.
    ASSERT_EQ(control->snapshotJpeg(fits.bytes.data(), fits.capacity, &size), S_OK);
    // More than 1000 bytes keeps the 600-byte case below the picture's size.
    ASSERT_GT(size, 1000u);

    struct Case {
        std::size_t capacity;
        HRESULT result;
    };
    // Each capacity under size must give S_FALSE and exactly size must give S_OK, so the limit is
    // inclusive; this relies on the same frame compressing to the same byte count on every call.
    for (const Case& c : {Case{0, S_FALSE}, Case{1, S_FALSE}, Case{600, S_FALSE},
                          Case{size - 1, S_FALSE}, Case{size, S_OK}}) {
        SCOPED_TRACE(c.capacity);
        traceLines.clear();
        captureTrace();
        GuardedBuffer buffer(c.capacity);
        // A nonzero start value proves that a failed call sets written to 0 rather than leaving it
        // untouched.
        std::size_t written = 12345;
        EXPECT_EQ(control->snapshotJpeg(buffer.bytes.data(), buffer.capacity, &written), c.result);
        // The sink is removed before the assertions so that only lines traced by the snapshot call
        // are searched.
        korvala::platform::setTraceSink({});
        EXPECT_TRUE(buffer.guardIntact());
        EXPECT_EQ(written, c.result == S_OK ? size : 0u);
        // Looks for the message naming this capacity, for example "does not fit in 600 bytes",
        // which is expected exactly when the call fails.
        bool traced = false;
        for (const auto& line : traceLines)
            traced = traced || line.find("does not fit in " + std::to_string(c.capacity) +
                                         " bytes") != std::string::npos;
        EXPECT_EQ(traced, c.result != S_OK);
        // The control goes on running.
        EXPECT_EQ(control->state(), kStateRunning);
    }
}

TEST_F(SnapshotJpegTest, AFailedControlWritesNothing) {
    run();
    // Puts the control into its failed state; the snapshot must then refuse without touching the
    // buffer or the clipboard.
    control->fail("Something", "broke");
    GuardedBuffer buffer(kMarkupBuffer);
    // Preset to 7 so the check proves that the failed call resets it to 0.
    std::size_t written = 7;
    EXPECT_EQ(control->snapshotJpeg(buffer.bytes.data(), buffer.capacity, &written), S_FALSE);
    EXPECT_EQ(written, 0u);
    // The first byte still holding the pattern shows that nothing was written at the start of the
    // buffer.
    EXPECT_EQ(buffer.bytes[0], kGuardByte);
    EXPECT_TRUE(site.clipboard.empty());
}

}  // namespace
}  // namespace Nimbrel::test
