/*
 * Helpers for the cloud tests: loopback connections with a message box, a port that refuses
 * connections, a model upload to the service process, and repeatable bytes.
 */
#include "tests/cloud/cloud_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvala::test {

cloud::ServiceConnection connectionTo(int port, cloud::IMessageBox* messages) {
    cloud::ServiceConnection c;
    c.endpoint.host = "127.0.0.1";
    c.endpoint.port = port;
    c.messages = messages;
    return c;
}

// The zeroed address has port 0, so bind lets the system choose a free loopback port, which
// getsockname reads back; with no listen, a connection to it is refused.
int closedPort() {
    // Bound but never listening: connections are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    static std::vector<int> kept;  // held for the process, so the port stays taken
    kept.push_back(fd);
    return ntohs(addr.sin_port);
}

// The body is gzip-compressed while the fingerprint is of the plain content; a non-200 reply or an
// answer without a record throws with the reply body.
long long storeModel(ServiceProcess& service, const std::string& content,
                     const std::string& owner) {
    const Reply reply = service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                                     {{"Content-Encoding", "gzip"},
                                      {"X-ClaimEmail", cloud::encodeComponent(owner)},
                                      {"X-FileName", "model.kvs"},
                                      {"X-Fingerprint", cloud::fingerprintOf(content)}});
    cloud::ServiceRecords r = cloud::parseAnswer(reply.body);
    if (reply.status != 200 || r.empty())
        throw std::runtime_error("cannot store a model: " + reply.body);
    return cloud::recordInteger(r[0], "ModelID");
}

std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed) {
    std::string data(size, '\0');
    std::uint32_t x = seed;
    for (auto& c : data) {
        // A linear congruential step; each byte is the top 8 bits of the state, so the same seed
        // and size always give the same bytes, and size 0 gives an empty string.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

}  // namespace korvala::test
