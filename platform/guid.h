#pragma once
// 128-bit identifiers in the registry form: data1-data2-data3-data4.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvala::platform {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    // A fresh random (version 4) identifier.
    static Guid generate();
    // Accepts the 36-character form and the braced form, in any letter case;
    // nullopt for anything else.
    static std::optional<Guid> parse(std::string_view text);

    // "{D7DA7300-1F88-4D7F-93F3-32202E291E62}": upper case, braced.
    std::string toBracedString() const;
    // "d7da7300-1f88-4d7f-93f3-32202e291e62": lower case, 36 characters.
    std::string toString() const;

    bool isNull() const { return *this == Guid{}; }
    friend bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace korvala::platform
