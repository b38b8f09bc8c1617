/*
 * Creates, parses and prints 128-bit identifiers. Both generate and parse first gather 16 bytes in
 * text order and pass them to fromBytes, which packs data1 to data3 big-endian and copies data4 as
 * it is. The two printers go back from the fields to text through one snprintf format each.
 */
#include "platform/guid.h"

#include <cstdio>
#include <random>

namespace korvala::platform {

namespace {

// Value of one hex digit in either letter case, or -1 for any other character, which parse treats
// as a rejection.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string format(const Guid& g, const char* fmt) {
    // 40 bytes hold the 38 characters of the braced form plus the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, fmt, g.data1, g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// Bytes in text order: data1 and data2/3 big-endian, then data4.
Guid fromBytes(const std::array<std::uint8_t, 16>& bytes) {
    Guid g;
    g.data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
              (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (std::size_t i = 0; i < 8; ++i)
        g.data4[i] = bytes[8 + i];
    return g;
}

}  // namespace

Guid Guid::generate() {
    // random_device reads the kernel's generator on Linux.
    static thread_local std::random_device device;
    std::array<std::uint8_t, 16> bytes;
    // Each 32-bit draw fills four bytes, lowest byte first, so four draws fill all 16.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return fromBytes(bytes);
}

std::optional<Guid> Guid::parse(std::string_view text) {
    // A 38-character input must be braced at both ends and is cut to its inner 36 characters. Any
    // other length except 36 fails.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t n = 0;
    // Walks the 36 characters. Dashes must sit at positions 8, 13, 18 and 23, and everything else
    // is read as hex pairs. Pairs start at 0, 2, 4, 6, 9, 11, 14, 16, 19, 21 and 24 to 34, so
    // text[i + 1] never passes position 35 and exactly 16 bytes are written.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return fromBytes(bytes);
}

std::string Guid::toBracedString() const {
    return format(*this, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::string Guid::toString() const {
    return format(*this, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

}  // namespace korvala::platform
