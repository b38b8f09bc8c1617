#include "platform/raster/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/log.h"

namespace korvala::platform::raster {

namespace {

// Annex K base tables; at scale 0 every entry becomes 1, so they only mark
// which table is which.
constexpr unsigned int kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr unsigned int kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Everything the library's callbacks reach. It lives in the caller of the
// function that holds the jump buffer, so its values are sound after a jump.
struct Session {
    jpeg_error_mgr error;  // first: the callbacks cast back from it
    std::jmp_buf jump;
    jpeg_destination_mgr destination;
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t written = 0;
    bool overflow = false;
    // Where the library writes once the caller's buffer is full: it asks for
    // more room as soon as the last byte is used, even when nothing follows,
    // so an image that fits exactly must not fail there.
    bool spilled = false;
    std::uint8_t spill[4096];
    char message[JMSG_LENGTH_MAX] = {};
};

Session& sessionOf(j_common_ptr info) {
    return *reinterpret_cast<Session*>(info->err);
}

[[noreturn]] void onError(j_common_ptr info) {
    Session& session = sessionOf(info);
    info->err->format_message(info, session.message);
    std::longjmp(session.jump, 1);
}

void onMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    trace(std::string("jpeg: ") + text);
}

void initDestination(j_compress_ptr info) {
    Session& session = sessionOf(reinterpret_cast<j_common_ptr>(info));
    info->dest->next_output_byte = session.buffer;
    info->dest->free_in_buffer = session.capacity;
}

void noteOverflow(Session& session) {
    session.overflow = true;
    std::snprintf(session.message, sizeof session.message, "the image does not fit in %zu bytes",
                  session.capacity);
}

// The caller's buffer is full. The first time, lend the spill area; a byte
// that lands there means the image does not fit, and a second call means it
// is far too large to go on.
boolean emptyDestination(j_compress_ptr info) {
    Session& session = sessionOf(reinterpret_cast<j_common_ptr>(info));
    if (!session.spilled) {
        session.spilled = true;
        info->dest->next_output_byte = session.spill;
        info->dest->free_in_buffer = sizeof session.spill;
        return TRUE;
    }
    noteOverflow(session);
    std::longjmp(session.jump, 1);
}

void termDestination(j_compress_ptr info) {
    Session& session = sessionOf(reinterpret_cast<j_common_ptr>(info));
    if (!session.spilled) {
        session.written = session.capacity - info->dest->free_in_buffer;
    } else if (info->dest->free_in_buffer == sizeof session.spill) {
        session.written = session.capacity;
    } else {
        noteOverflow(session);
    }
}

// No object with a destructor lives in this frame: the library's errors
// leave it by longjmp.
bool compress(Session& session, jpeg_compress_struct& info, const std::uint8_t* rgb,
              std::uint32_t width, std::uint32_t height) {
    info.err = jpeg_std_error(&session.error);
    session.error.error_exit = onError;
    session.error.output_message = onMessage;
    if (setjmp(session.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    session.destination.init_destination = initDestination;
    session.destination.empty_output_buffer = emptyDestination;
    session.destination.term_destination = termDestination;
    info.dest = &session.destination;

    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_add_quant_table(&info, 0, kLuminance, 0, TRUE);
    jpeg_add_quant_table(&info, 1, kChrominance, 0, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return !session.overflow;
}

}  // namespace

bool writeJpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
               std::uint8_t* buffer, std::size_t capacity, std::size_t* written) {
    if (written)
        *written = 0;
    if (!rgb || !buffer || capacity == 0 || width == 0 || height == 0 ||
        width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        trace("writeJpeg: no image or no buffer");
        return false;
    }
    Session session;
    session.buffer = buffer;
    session.capacity = capacity;
    jpeg_compress_struct info{};
    if (!compress(session, info, rgb, width, height)) {
        trace(std::string("writeJpeg: ") + session.message);
        return false;
    }
    if (written)
        *written = session.written;
    return true;
}

bool writeJpeg(const Image& image, std::uint8_t* buffer, std::size_t capacity,
               std::size_t* written) {
    if (image.pixels.size() != std::size_t(image.width) * image.height) {
        if (written)
            *written = 0;
        trace("writeJpeg: the image's pixels do not match its size");
        return false;
    }
    std::vector<std::uint8_t> rgb(image.pixels.size() * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::uint32_t p = image.pixels[i];
        rgb[i * 3] = std::uint8_t(p >> 16);
        rgb[i * 3 + 1] = std::uint8_t(p >> 8);
        rgb[i * 3 + 2] = std::uint8_t(p);
    }
    return writeJpeg(rgb.data(), image.width, image.height, buffer, capacity, written);
}

}  // namespace korvala::platform::raster
