#pragma once
// The contract between GlDevice and the owner of its OpenGL context: the
// application's window (a Qt widget) or a headless EGL context (tests and
// the command-line renderer). The host owns the context; the device draws
// into framebuffer objects of its own and hands finished rectangles back to
// the host through present(). Neither side includes the other's toolkit.
//
// All calls come from the thread that owns the device.

#include "platform/gfx/types.h"

namespace korvala::platform::gfx {

class GlHost {
public:
    virtual ~GlHost() = default;

    // Makes the host's OpenGL context (3.x, compatibility profile) current on
    // the calling thread. False when the context is gone: the device then
    // answers D3DERR_DEVICELOST until a reset finds it again.
    virtual bool makeCurrent() = 0;

    // Size of the host's drawing area in pixels; the back buffer takes it when
    // the presentation parameters leave width or height 0.
    virtual void clientSize(UINT& width, UINT& height) = 0;

    // Shows `source` of the back buffer at `destination` of the host's surface
    // (both in pixels, origin top-left, right and bottom exclusive; equal sizes
    // unless the caller asked for a stretch). `framebuffer` is the OpenGL
    // framebuffer object holding the back buffer, `width` x `height` pixels,
    // stored bottom row first as OpenGL keeps it. Called with the context
    // current; the host may change any OpenGL state (bindings, its own
    // drawing), the device sets its own again afterwards. False when the
    // surface is gone (D3DERR_DEVICELOST).
    virtual bool present(unsigned framebuffer, UINT width, UINT height, const Rect& source,
                         const Rect& destination) = 0;
};

}  // namespace korvala::platform::gfx
