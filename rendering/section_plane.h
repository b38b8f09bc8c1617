#pragma once
// The user clip planes of the section view, keyed by plane identifier. The
// engine creates, moves and removes them; the section passes read them every
// frame and keep no plane state of their own.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace Rendering {

struct SectionPlane {
    std::array<double, 3> normal{};
    std::array<double, 3> point{};
    // The plane's bit of D3DRS_CLIPPLANEENABLE.
    std::uint32_t enableBit = 0;
    // The box the client document gave with the plane (min x, y, z, max x, y, z).
    std::array<double, 6> box{};

    // (n.x, n.y, n.z, -(n . p)): points with a non-negative value stay.
    std::array<float, 4> equation() const;
    // n . (p - eye) < 0: the eye looks at the part that stays, so no cut
    // surface faces it.
    bool eyeOnKeptSide(const std::array<double, 3>& eye) const;
};

class SectionPlanes {
public:
    // Enable bits a plane may take: the device's clip plane 0 only (the
    // double-sided slab needs plane 1 for itself).
    static constexpr std::uint32_t kAvailableBits = 0x1;

    // Registers a plane with zero normal and point under the first free
    // bit; std::runtime_error when every bit is taken (also when the
    // identifier itself holds it), leaving the planes as they were.
    void create(const std::string& id);
    // Normal then point. std::runtime_error for an unknown identifier.
    void change(const std::string& id, const std::array<double, 6>& normalAndPoint,
                const std::array<double, 6>& box = {});
    void remove(const std::string& id);
    void clear() { planes_.clear(); }

    const std::map<std::string, SectionPlane>& planes() const { return planes_; }
    bool empty() const { return planes_.empty(); }
    // The plane the cap and the slab are drawn for; null when there is none.
    const SectionPlane* first() const;

private:
    std::map<std::string, SectionPlane> planes_;
};

}  // namespace Rendering
