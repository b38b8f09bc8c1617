#pragma once
// Building the frames a host sends: view and pointer numbers, identity text.

#include <string>
#include <string_view>

#include "coviewing/frame.h"
#include "coviewing/guest_frames.h"

namespace Nimbrel {

// The login name of the user running the process, at most 512 characters;
// "UNKNOWN_USER" when it cannot be read.
std::string currentUserName();

// userName + " at " + label; the " at " part only with a label unless
// alwaysAt ("mouseMove" and "setGuestCursor" always carry it).
std::string senderIdentity(std::string_view userName, std::string_view label, bool alwaysAt);
// The "setGuestCursor" text: identity (always with " at "), a blank and the
// sender's connection number.
std::string guestCursorText(std::string_view userName, std::string_view label,
                            int connectionNumber);

// The pointer normalised to the viewport: d[34], d[35] of view frames.
void normalisedPointer(const ViewportRect& rect, int pointerX, int pointerY, double& nx,
                       double& ny);

// A frame of type carrying a view: both matrices widened to doubles, walk
// angle, scale and the normalised pointer.
FrameData makeViewFrame(std::int32_t type, const float modelView[16], const float walk[16],
                        float walkAngle, double scale, const ViewportRect& rect, int pointerX,
                        int pointerY);

}  // namespace Nimbrel
