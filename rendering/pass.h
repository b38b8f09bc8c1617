#pragma once
// One step of a style's drawing: sets device state in begin, binds what an
// owner's drawables share in beginGroup, draws one drawable in draw, and
// restores what it changed in endGroup and end. Every operation defaults to
// doing nothing; begin answers true unless it wants the rest of the style
// not to draw this frame.

#include <string_view>

#include "rendering/drawable.h"

namespace Rendering {

class Renderer;

class Pass {
public:
    explicit Pass(Renderer& renderer) : renderer_(renderer) {}
    virtual ~Pass() = default;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // The class name, for diagnostics and tests.
    virtual std::string_view name() const = 0;

    // Called on every pass when a device is attached; passes that own device
    // objects create them here.
    virtual void onDeviceAttached() {}
    virtual void releaseDeviceObjects() {}
    virtual bool begin() { return true; }
    virtual void end() {}
    virtual void beginGroup(Drawable& owner) { (void)owner; }
    virtual void endGroup(Drawable& owner) { (void)owner; }
    virtual void draw(Drawable& drawable) { (void)drawable; }

protected:
    Renderer& renderer() const { return renderer_; }

private:
    Renderer& renderer_;
};

}  // namespace Rendering
