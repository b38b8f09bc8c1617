#pragma once
// What the control tells a viewport's co-viewing state. The co-viewing layer
// implements it; until a viewport has one, NoCoViewing stands in and does
// nothing. User-interface thread only.

#include <cstdint>
#include <string>

namespace Nimbrel {

class ICoViewingViewport {
public:
    virtual ~ICoViewingViewport() = default;
    // A dynamic sequence (a fresh pickup, then cheap frames) begins.
    virtual void startDynamicSequence() {}
    // The frame just drawn; a host sends it to its guests.
    virtual void offerFrame() {}
    virtual void displayTypeChanged(std::int32_t /*type*/) {}
    virtual void projectionModeChanged(std::int32_t /*mode*/) {}
    // The control's one-shot viewport timer ran out.
    virtual void timedNotification() {}
    // A guest keeps presenting the host's frames while the host drags.
    virtual bool followsHost() const { return false; }
    // A guest's clicks select nothing.
    virtual bool isGuest() const { return false; }

    // What the inspection tools changed; a host shares it with its guests.
    // value: 1000 hidden, 1100 shown, else the opacity in percent.
    virtual void sendComponentVisible(const std::string& /*component*/, long /*value*/) {}
    virtual void sendMeasurementEnable() {}
    virtual void sendMeasurementDisable() {}
    virtual void sendMeasurement(const double (&/*first*/)[3], const double (&/*second*/)[3]) {}
    virtual void sendEnableSectionview() {}
    virtual void sendDisableSectionview() {}
    virtual void sendResetSectionview() {}
    virtual void sendSectionAnnotations(int /*shown*/) {}
    virtual void sendSectionPlaneChanged(int /*plane*/) {}
    virtual void sendSelectSectionPlane(int /*plane*/) {}
    virtual void sendMoveSectionPlane(const float (&/*offsets*/)[3]) {}
};

class NoCoViewing final : public ICoViewingViewport {};

}  // namespace Nimbrel
