/*
 * Keeps one description string per thread, so one thread's explanation is never overwritten by
 * another's; reportError stores it and passes the code through unchanged.
 */
#include "platform/com/error_info.h"

#include <utility>

namespace korvala::platform {

namespace {
thread_local std::string t_errorInfo;
}

void setErrorInfo(std::string description) {
    t_errorInfo = std::move(description);
}

const std::string& errorInfo() {
    return t_errorInfo;
}

void clearErrorInfo() {
    t_errorInfo.clear();
}

HRESULT reportError(HRESULT code, std::string description) {
    setErrorInfo(std::move(description));
    return code;
}

}  // namespace korvala::platform
