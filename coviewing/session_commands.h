#pragma once
// The application's session commands (Host Session, Disconnect, Test
// Session) without a toolkit: what they ask, request and show.

#include <string>

namespace Nimbrel {

// The application frame's side.
class ISessionCommandHost {
public:
    virtual ~ISessionCommandHost() = default;
    virtual int firstViewportMode() = 0;
    // Requests a mode of the first viewport; throws what the request throws.
    virtual void requestMode(int mode, const std::string& label) = 0;
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
    virtual void switchToOneViewport() = 0;
    virtual void closeMarkupLabel() = 0;
    virtual void endMarkupPlacing() = 0;
    virtual void showHostDialog(int mode, const std::string& label) = 0;
    virtual void useOrbitNavigation() = 0;
    // The user's location as two parts; empty parts when unknown.
    virtual void location(std::string& first, std::string& second) = 0;
};

// The participant label: both location parts joined by ", ", else empty.
std::string participantLabelFor(ISessionCommandHost& host);

void hostSessionCommand(ISessionCommandHost& host);
void disconnectCommand(ISessionCommandHost& host);
void testSessionCommand(ISessionCommandHost& host);

}  // namespace Nimbrel
