#pragma once
// The calling thread's current error information: the description text that
// an interface operation leaves behind together with its failed HRESULT.

#include <string>

#include "platform/com/hresult.h"

namespace korvala::platform {

// Replaces the thread's error information.
void setErrorInfo(std::string description);
// The thread's current description; empty when none is set.
const std::string& errorInfo();
void clearErrorInfo();

// Sets the error information and returns code, for `return reportError(...)`.
HRESULT reportError(HRESULT code, std::string description);

}  // namespace korvala::platform
