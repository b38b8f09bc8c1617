/*
 * Each getter copies one field fixed at construction out through give, which answers E_POINTER and
 * writes nothing when the destination is null, and S_OK after the copy otherwise.
 */
#include "control/notification.h"

namespace Nimbrel {

using korvala::platform::E_POINTER;
using korvala::platform::S_OK;

namespace {

template <class T>
HRESULT give(T* out, const T& value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

HRESULT CHV_NotificationEvent::get_Code(long* code) {
    return give(code, code_);
}
HRESULT CHV_NotificationEvent::get_Text(std::string* text) {
    return give(text, text_);
}
HRESULT CHV_NotificationEvent::get_X(double* x) {
    return give(x, x_);
}
HRESULT CHV_NotificationEvent::get_Y(double* y) {
    return give(y, y_);
}
HRESULT CHV_NotificationEvent::get_Z(double* z) {
    return give(z, z_);
}

}  // namespace Nimbrel
