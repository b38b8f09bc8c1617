#pragma once
// The error object that checked device, socket and service calls throw.

#include <exception>
#include <string>

#include "platform/com/hresult.h"

namespace korvala::platform {

class HResultException : public std::exception {
public:
    // text defaults to the code's symbolic name. An empty description becomes
    // a line feed followed by the calling thread's current error information,
    // so that the failing call's own explanation is not lost.
    explicit HResultException(HRESULT code, std::string description = {}, std::string title = {});
    HResultException(HRESULT code, std::string text, std::string description, std::string title);

    HRESULT code() const noexcept { return code_; }
    // Symbolic name of the code ("D3DERR_DEVICELOST") or the system's text.
    const std::string& text() const noexcept { return text_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& title() const noexcept { return title_; }

    // The description.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    HRESULT code_;
    std::string text_;
    std::string description_;
    std::string title_;
};

// Throws HResultException when hr is a failure; returns hr otherwise.
HRESULT throwIfFailed(HRESULT hr, std::string description = {}, std::string title = {});

}  // namespace korvala::platform
