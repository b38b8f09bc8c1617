#pragma once
// How the cloud client shows a message to the user. The application shows a
// message box without owner; tests collect the texts. Called on the thread
// that made the request.

#include <string>

namespace korvala::cloud {

inline constexpr const char* kMessageCaption = "Korvala";

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
};

}  // namespace korvala::cloud
