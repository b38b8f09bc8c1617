#pragma once
// The two ends of one connection to the co-viewing session server.
//
// CoBrowsingHost sends: its worker writes each queued frame to the socket,
// which it owns. CoBrowsingGuest receives: a thread reads the socket, cuts
// the bytes into lines and dispatches them; frames go into its own queue,
// whose worker hands them to the viewport's co-viewing state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "coviewing/frame.h"
#include "coviewing/frame_receiver.h"
#include "platform/com/hresult_exception.h"
#include "platform/guid.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/worker_thread_with_fifo.h"

// One TCP connection shared by the sending and the receiving end. One
// thread may read while another writes; close may come from either, or from
// a third, and happens exactly once.
class ACSocket {
public:
    ACSocket() = default;
    virtual ~ACSocket();
    ACSocket(const ACSocket&) = delete;
    ACSocket& operator=(const ACSocket&) = delete;

    bool isOpen() const { return socket_.valid(); }
    // The handle's number, -1 when closed; tells participants apart.
    int handle() const { return socket_.fd(); }

    // Connects to host:port, replacing an open connection. false with
    // *errorNumber (an errno value) on failure.
    bool open(const std::string& host, std::int32_t port, int* errorNumber);
    // Writes the whole text; concurrent sends never interleave.
    bool sendAll(std::string_view text);
    // One read of at most size bytes; 0 at end of stream, -1 on error or
    // when closed.
    long receive(char* buffer, std::size_t size);
    // Wakes a blocked reader or writer, then closes. Only the first call
    // closes; true for that call.
    bool close();

private:
    korvala::platform::Socket socket_;
    // Held shared for the length of each read and write, exclusively to
    // close, so a handle is never reused under a thread still using it.
    std::shared_mutex use_;
    std::mutex send_;
};

namespace Nimbrel {

// Where a failure the user must see is shown; the application implements it.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
};

inline constexpr const char* kCoViewingErrorCaption = "Halvorn Co-Viewing Server Error";

// Shows a connection failure: its title leads, its description follows.
void showConnectionFailure(const korvala::platform::HResultException& failure, IMessageBox& box);

// The proxy discovery used for a connection: url in, "host:port" or empty out.
using ProxyDiscovery = std::function<std::string(const std::string& url, std::string& errors)>;

struct ConsoleData {
    std::atomic<std::uint8_t> connected{0};
    std::shared_ptr<ACSocket> socket;
    std::atomic<IFrameReceiver*> owner{nullptr};
    korvala::platform::Event receiveDone{false, false};
    std::string proxy;
    std::string proxyErrors = "Proxy errors: ";
    std::string consoleText;
    std::int64_t counterFrequency = 1000;
    std::int64_t roundTripStart = 0;
    std::int64_t roundTripEnd = 0;
    const char* name = "ConsoleBase";
};

class ConsoleBase : public ConsoleData {
public:
    ConsoleBase();
    virtual ~ConsoleBase() = default;
    virtual void startConsole() = 0;

    // Copies of the texts other threads append to.
    std::string consoleTextCopy() const;

    // Replaces the system proxy configuration (tests, or an explicit setting).
    ProxyDiscovery proxyDiscovery;

protected:
    mutable std::mutex textMutex_;
};

// Opens console's socket to the session server (directly or through the
// proxy the system names) and sends the session identifier line. Throws
// HResultException when the connection cannot be made.
void connectToSessionServer(const korvala::platform::Guid& session, ConsoleBase& console);

// The connection failure for errno value error: code, system text,
// description (context, line feed, system text) and title.
korvala::platform::HResultException connectionFailure(int error, const ConsoleBase& console,
                                                      const std::string& serverHost,
                                                      std::int32_t serverPort);

using FrameQueue = korvala::platform::WorkerThreadWithFiFo<FrameEvent, 1000>;

class CoBrowsingHost : public FrameQueue, public ConsoleBase {
public:
    CoBrowsingHost();
    ~CoBrowsingHost() override;

    void startConsole() override;
    void connectToSessionServer(const korvala::platform::Guid& session);

    std::int32_t lastSentSequence() const { return lastSent_.load(); }

protected:
    bool process(const FrameEvent& frame) override;

private:
    std::atomic<std::int32_t> lastSent_{0};
};

class CoBrowsingGuest : public FrameQueue, public ConsoleBase {
public:
    // Shares the host end's socket.
    explicit CoBrowsingGuest(CoBrowsingHost& host);
    ~CoBrowsingGuest() override;

    void startConsole() override;
    // Remembers owner (may be null: frames are then only counted), connects
    // first when connectNow, and starts the receive thread.
    void startConsole(IFrameReceiver* owner, const korvala::platform::Guid& session,
                      bool connectNow);

    // One complete line, without its line end: a command, a frame or console text.
    void dispatchLine(std::string_view line);

    std::string infoTextCopy() const;
    std::int32_t lastReceivedSequence() const { return lastReceived_.load(); }

    // The longest line the receive loop takes; longer lines are dropped.
    static constexpr std::size_t kMaxLine = 1023;

protected:
    bool process(const FrameEvent& frame) override;

private:
    void receiveLoop();
    void recordRoundTrip(const FrameEvent& frame);

    CoBrowsingHost& host_;
    std::string infoText_;
    std::thread receiveThread_;
    std::atomic<std::int32_t> lastReceived_{0};
};

}  // namespace Nimbrel
