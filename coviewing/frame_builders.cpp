/*
 * Builds the outgoing pieces of a host's co-viewing traffic: the process owner's login name, the
 * identity text sent with pointer frames, and view frames whose payload packs two matrices, the
 * walk angle, the scale and a viewport-relative pointer. hostPointerPosition on the guest side
 * reverses normalisedPointer, so both must keep the same centre and shorter-side scaling.
 */
#include "coviewing/frame_builders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace Nimbrel {

std::string currentUserName() {
    std::string name;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, so the buffer falls back to 16384 bytes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        name = found->pw_name;
    if (name.empty())
        return "UNKNOWN_USER";
    if (name.size() > 512)
        name.resize(512);
    return name;
}

std::string senderIdentity(std::string_view userName, std::string_view label, bool alwaysAt) {
    std::string text(userName);
    if (alwaysAt || !label.empty()) {
        text += " at ";
        text += label;
    }
    return text;
}

std::string guestCursorText(std::string_view userName, std::string_view label,
                            int connectionNumber) {
    return senderIdentity(userName, label, true) + " " + std::to_string(connectionNumber);
}

void normalisedPointer(const ViewportRect& rect, int pointerX, int pointerY, double& nx,
                       double& ny) {
    // Offsets are measured from the viewport centre in units of its shorter side: for a 100x50
    // viewport at (0,0), pointer (75,25) gives nx 0.5, ny 0.
    const int cx = rect.left + rect.width() / 2;
    const int cy = rect.top + rect.height() / 2;
    const int s = std::min(rect.width(), rect.height());
    // An empty viewport has no pointer position to speak of.
    nx = s > 0 ? static_cast<double>(pointerX - cx) / s : 0.0;
    ny = s > 0 ? static_cast<double>(pointerY - cy) / s : 0.0;
}

FrameData makeViewFrame(std::int32_t type, const float modelView[16], const float walk[16],
                        float walkAngle, double scale, const ViewportRect& rect, int pointerX,
                        int pointerY) {
    FrameData frame = createFrame(type);
    // Slots 0-15 hold modelView and 16-31 hold walk, the layout applyGuestFrame reads back.
    for (int i = 0; i < 16; ++i) {
        frame.d[i] = modelView[i];
        frame.d[16 + i] = walk[i];
    }
    frame.d[32] = walkAngle;
    frame.d[33] = scale;
    normalisedPointer(rect, pointerX, pointerY, frame.d[34], frame.d[35]);
    return frame;
}

}  // namespace Nimbrel
