#pragma once
// Shared pieces of the cloud client's tests: a message box that keeps what
// it was shown, the connection to a service process, and a model stored in
// that service.

#include <string>
#include <vector>

#include "cloud/message_box.h"
#include "cloud/service_client.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {

class CollectedMessages final : public cloud::IMessageBox {
public:
    void showMessage(const std::string& text, const std::string& caption) override {
        texts.push_back(text);
        captions.push_back(caption);
    }
    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

cloud::ServiceConnection connectionTo(int port, cloud::IMessageBox* messages);
// Signed in as account, as the viewer is once its browser holds the session.
inline cloud::ServiceConnection connectionTo(ServiceProcess& service, cloud::IMessageBox* messages,
                                             const std::string& account = ServiceProcess::kOwner) {
    cloud::ServiceConnection c = connectionTo(service.port(), messages);
    c.credential = cloud::sessionCookieCredential(service.tokenFor(account));
    return c;
}

// A port on loopback where nothing listens.
int closedPort();

// Uploads content as a model of owner (the service keeps it as it is, under
// the fingerprint of content) and answers its identifier.
long long storeModel(ServiceProcess& service, const std::string& content,
                     const std::string& owner = "owner@example.com");

// Deterministic bytes.
std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed = 12345);

}  // namespace korvala::test
