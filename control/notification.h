#pragma once
// Host notifications: the control hands the host an event object (a code, a
// text and three numbers) through the host's sink and uses the host's
// integer answer. Codes the tools send: 0 the context menu is wanted, 1 a
// point was picked, 2 hover, 4 a viewport was added, 5 markup text editing
// starts, 15 a component was selected, 16 the selection was cleared.

#include <memory>
#include <string>

#include "platform/com/hresult.h"

namespace Nimbrel {

using korvala::platform::HRESULT;

class IHV_NotificationEvent {
public:
    virtual ~IHV_NotificationEvent() = default;
    virtual HRESULT get_Code(long* code) = 0;
    virtual HRESULT get_Text(std::string* text) = 0;
    virtual HRESULT get_X(double* x) = 0;
    virtual HRESULT get_Y(double* y) = 0;
    virtual HRESULT get_Z(double* z) = 0;
};

class CHV_NotificationEvent final : public IHV_NotificationEvent {
public:
    CHV_NotificationEvent(long code, std::string text, double x = 0, double y = 0, double z = 0)
        : code_(code), text_(std::move(text)), x_(x), y_(y), z_(z) {}
    HRESULT get_Code(long* code) override;
    HRESULT get_Text(std::string* text) override;
    HRESULT get_X(double* x) override;
    HRESULT get_Y(double* y) override;
    HRESULT get_Z(double* z) override;

private:
    long code_;
    std::string text_;
    double x_, y_, z_;
};

// Implemented by the host. The answer starts at 0; a host that does not
// care leaves it there.
class IHV_Notification {
public:
    virtual ~IHV_Notification() = default;
    virtual HRESULT notify(IHV_NotificationEvent* event, long* answer) = 0;
};

}  // namespace Nimbrel
