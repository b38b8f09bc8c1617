#pragma once
// The scripting handle on one viewport of a control. Operations answer S_OK
// or an error with the thread's error information set; a failure never
// puts the control into its failed state. Orbit-only operations fail with
// E_FAIL in fly-through mode, fly-only ones in every other mode.

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace Nimbrel {

using korvala::platform::HRESULT;

class CNimbrelCtl;
class CViewport;

class IHV_ViewPort {
public:
    virtual ~IHV_ViewPort() = default;
    virtual HRESULT getName(std::string* name) = 0;
    // x, y, width and height in client pixels.
    virtual HRESULT setRectangle(std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t height) = 0;
    // Angle in radians about an axis in model coordinates (orbit only).
    virtual HRESULT rotateAboutAxis(double x, double y, double z, double angle) = 0;
    virtual HRESULT setFixedAxis(double x, double y, double z) = 0;
    // Fly only: turns the camera about its own x, y and z axes, in radians.
    virtual HRESULT rotate(double x, double y, double z) = 0;
    virtual HRESULT setPosition(double x, double y, double z) = 0;
    virtual HRESULT getPosition(double* x, double* y, double* z) = 0;
    virtual HRESULT setPivot(double x, double y, double z) = 0;
    virtual HRESULT setZoom(double zoom) = 0;
    virtual HRESULT getZoom(double* zoom) = 0;
    virtual HRESULT setOffsets(double panX, double panY, double dollyZ) = 0;
    virtual HRESULT getOffsets(double* panX, double* panY, double* dollyZ) = 0;
    // 16 doubles, row-vector order.
    virtual HRESULT getModelViewMatrix(double* matrix) = 0;
    virtual HRESULT setModelViewMatrix(const double* matrix) = 0;
    // Whether the viewport is listed in the per-viewport menu entries.
    virtual HRESULT setShown(std::int16_t shown) = 0;
    // The markup label on this viewport: code (its low 16 bits) 1 begins, 0
    // submits, 2 cancels, 3 closes. The session GUID is not used. Failures
    // are shown to the user by the markups, never answered here.
    virtual HRESULT enableCommentTool(std::int32_t code, const std::string& guid) = 0;
};

class CHV_ViewPort final : public IHV_ViewPort {
public:
    CHV_ViewPort(CNimbrelCtl& control, CViewport& viewport)
        : control_(control), viewport_(viewport) {}

    HRESULT getName(std::string* name) override;
    HRESULT setRectangle(std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height) override;
    HRESULT rotateAboutAxis(double x, double y, double z, double angle) override;
    HRESULT setFixedAxis(double x, double y, double z) override;
    HRESULT rotate(double x, double y, double z) override;
    HRESULT setPosition(double x, double y, double z) override;
    HRESULT getPosition(double* x, double* y, double* z) override;
    HRESULT setPivot(double x, double y, double z) override;
    HRESULT setZoom(double zoom) override;
    HRESULT getZoom(double* zoom) override;
    HRESULT setOffsets(double panX, double panY, double dollyZ) override;
    HRESULT getOffsets(double* panX, double* panY, double* dollyZ) override;
    HRESULT getModelViewMatrix(double* matrix) override;
    HRESULT setModelViewMatrix(const double* matrix) override;
    HRESULT setShown(std::int16_t shown) override;
    HRESULT enableCommentTool(std::int32_t code, const std::string& guid) override;

    CViewport& viewport() const { return viewport_; }

private:
    // Runs body under the control's rendering lock; an exception becomes
    // E_FAIL with "|Nimbrel: " + name + the kind of the exception.
    template <class Body>
    HRESULT run(const char* name, Body&& body);

    CNimbrelCtl& control_;
    CViewport& viewport_;
};

}  // namespace Nimbrel
