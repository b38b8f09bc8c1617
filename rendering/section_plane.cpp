/*
 * Keeps the section view's clip planes in a map keyed by identifier. create hands each plane a
 * free device enable bit, and change later fills in its normal, point and box. equation turns one
 * plane into the four floats a device clip plane takes, and eyeOnKeptSide tests which side of it
 * the eye is on.
 */
#include "rendering/section_plane.h"

#include <stdexcept>

namespace Rendering {

std::array<float, 4> SectionPlane::equation() const {
    // Example: normal (0, 0, 1) through point (0, 0, 5) gives (0, 0, 1, -5), so a point at z = 7
    // evaluates to 2 and stays.
    const double d = -(normal[0] * point[0] + normal[1] * point[1] + normal[2] * point[2]);
    return {static_cast<float>(normal[0]), static_cast<float>(normal[1]),
            static_cast<float>(normal[2]), static_cast<float>(d)};
}

bool SectionPlane::eyeOnKeptSide(const std::array<double, 3>& eye) const {
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
        s += normal[i] * (point[i] - eye[i]);
    return s < 0.0;
}

void SectionPlanes::create(const std::string& id) {
    std::uint32_t taken = 0;
    for (const auto& [other, plane] : planes_)
        taken |= plane.enableBit;
    // The bit != 0 test ends the loop if a shift carries the bit out of the word. With
    // kAvailableBits at 1, only bit 1 is ever tried, so a second live plane throws.
    for (std::uint32_t bit = 1; bit != 0 && bit <= kAvailableBits; bit <<= 1) {
        if ((kAvailableBits & bit) && !(taken & bit)) {
            SectionPlane plane;
            plane.enableBit = bit;
            planes_[id] = plane;
            return;
        }
    }
    throw std::runtime_error("UserClipPlaneCreated failed: no more available clipping planes!");
}

void SectionPlanes::change(const std::string& id, const std::array<double, 6>& normalAndPoint,
                           const std::array<double, 6>& box) {
    auto it = planes_.find(id);
    if (it == planes_.end())
        throw std::runtime_error("Event UserClipPlaneChanged failed: given plane id is not valid!");
    for (int i = 0; i < 3; ++i) {
        it->second.normal[i] = normalAndPoint[i];
        it->second.point[i] = normalAndPoint[3 + i];
    }
    it->second.box = box;
}

void SectionPlanes::remove(const std::string& id) {
    planes_.erase(id);
}

const SectionPlane* SectionPlanes::first() const {
    // The map orders its keys, so this is the plane with the smallest identifier.
    return planes_.empty() ? nullptr : &planes_.begin()->second;
}

}  // namespace Rendering
