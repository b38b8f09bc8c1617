/*
 * Implements the co-viewing link to the session server. ACSocket lets one thread read while others
 * write, and closes in two phases so no handle is released under a thread still using it.
 * connectToSessionServer resolves a proxy, opens the socket and sends the session line, turning a
 * failed connect into an HResultException. CoBrowsingHost writes queued frames to the shared
 * socket. CoBrowsingGuest runs a receive thread that splits bytes into lines and either answers
 * commands, queues frames for its worker to hand to the owner, or appends text to consoleText.
 */
#include "coviewing/console.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "coviewing/line_assembler.h"
#include "coviewing/proxy.h"
#include "coviewing/session_server_settings.h"
#include "platform/clock.h"
#include "platform/entry_point.h"
#include "platform/log.h"
#include "platform/number_text.h"

using korvala::platform::formatText;
using korvala::platform::Guid;
using korvala::platform::HResultException;

ACSocket::~ACSocket() {
    close();
}

bool ACSocket::open(const std::string& host, std::int32_t port, int* errorNumber) {
    close();
    // An out-of-range port is refused before any connect and reported as EINVAL.
    if (port <= 0 || port > 65535) {
        *errorNumber = EINVAL;
        return false;
    }
    // The session server answers within a few seconds or not at all.
    korvala::platform::Socket s = korvala::platform::connectTcp(
        host, static_cast<std::uint16_t>(port), 20000, nullptr, errorNumber);
    if (!s.valid())
        return false;
    // The connect runs unlocked; only the swap takes the lock exclusively, so no read or send sees
    // the handle change.
    std::unique_lock<std::shared_mutex> guard(use_);
    socket_ = std::move(s);
    return true;
}

bool ACSocket::sendAll(std::string_view text) {
    // Sends serialise on send_ while a receive, also holding use_ shared, may run alongside.
    std::shared_lock<std::shared_mutex> use(use_);
    std::lock_guard<std::mutex> guard(send_);
    return socket_.sendAll(text);
}

long ACSocket::receive(char* buffer, std::size_t size) {
    std::shared_lock<std::shared_mutex> use(use_);
    return socket_.receive(buffer, size);
}

bool ACSocket::close() {
    {
        // Shutdown runs under the shared lock so it can wake a reader or writer that already holds
        // it.
        std::shared_lock<std::shared_mutex> use(use_);
        if (!socket_.valid())
            return false;
        socket_.shutdownBoth();
    }
    // The exclusive lock waits for those woken threads to leave. The second validity check lets
    // only one of several racing calls close and return true.
    std::unique_lock<std::shared_mutex> guard(use_);
    if (!socket_.valid())
        return false;
    socket_.close();
    return true;
}

namespace Nimbrel {

namespace {

// The socket error numbers the failure texts have always carried.
int winsockError(int error) {
    // Errors not listed pass through unchanged.
    switch (error) {
        case EINTR:
            return 10004;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        case EWOULDBLOCK:
            return 10035;
        case EINPROGRESS:
            return 10036;
        case ENOTSOCK:
            return 10038;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
            return 10054;
        case ENOBUFS:
            return 10055;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
            return 10058;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        default:
            return error;
    }
}

std::string systemText(int error) {
    char buffer[256];
    std::string text = strerror_r(error, buffer, sizeof buffer);
    // Trailing line ends are stripped so the text sits cleanly inside the description built from
    // it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string serverText(const std::string& host, std::int32_t port) {
    return formatText("%s:%d", host.c_str(), static_cast<int>(port));
}

// The length of the default "Proxy errors: " text, so a longer value means something was appended.
constexpr std::size_t kProxyErrorsPrefix = 14;

}  // namespace

void showConnectionFailure(const HResultException& failure, IMessageBox& box) {
    box.showMessage(failure.title() + failure.description(), kCoViewingErrorCaption);
}

ConsoleBase::ConsoleBase() {
    counterFrequency = korvala::platform::performanceFrequency();
    // A fallback of 1000 keeps the division in recordRoundTrip from dividing by zero.
    if (counterFrequency <= 0)
        counterFrequency = 1000;
    proxyDiscovery = [](const std::string& url, std::string& errors) {
        return discoverProxy(url, errors);
    };
}

std::string ConsoleBase::consoleTextCopy() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return consoleText;
}

HResultException connectionFailure(int error, const ConsoleBase& console,
                                   const std::string& serverHost, std::int32_t serverPort) {
    const int code = winsockError(error);
    const std::string text = systemText(error);
    // Direct to host "srv" on port 443, with nothing appended to proxyErrors, the description is
    // "srv:443\n" followed by the system text.
    std::string context =
        console.proxy.empty() ? serverText(serverHost, serverPort) : "Proxy: " + console.proxy;
    if (console.proxyErrors.size() > kProxyErrorsPrefix)
        context += "\r\n" + console.proxyErrors;
    return HResultException(korvala::platform::hresultFromWin32(code), text, context + "\n" + text,
                            "Connection Error: ");
}

void connectToSessionServer(const Guid& session, ConsoleBase& console) {
    auto& settings = SessionServerSettings::instance();
    const std::string host = settings.host();
    const std::int32_t port = settings.port();
    const std::string server = settings.format();

    // Any earlier connection is closed before the proxy lookup and the new open.
    console.socket->close();

    console.proxy = "http://" + host;
    console.proxy = console.proxyDiscovery
                        ? console.proxyDiscovery(console.proxy, console.proxyErrors)
                        : std::string();

    std::string targetHost = host;
    std::int32_t targetPort = port;
    if (!console.proxy.empty()) {
        // The first colon splits host and port: "px:8080" gives host "px" and port 8080. "px" has
        // no colon, and ":8080" has an empty host, so both are cleared and the connection goes
        // direct.
        const std::size_t colon = console.proxy.find(':');
        auto proxyPort = colon == std::string::npos
                             ? std::nullopt
                             : korvala::platform::parseInteger(console.proxy.substr(colon + 1));
        if (!proxyPort || *proxyPort <= 0 || *proxyPort > 65535 || colon == 0) {
            // A proxy without a usable port cannot be reached; go direct.
            console.proxyErrors += "Unusable proxy " + console.proxy + "\r\n";
            console.proxy.clear();
        } else {
            targetHost = console.proxy.substr(0, colon);
            targetPort = static_cast<std::int32_t>(*proxyPort);
        }
    }

    int error = 0;
    if (!console.socket->open(targetHost, targetPort, &error))
        throw connectionFailure(error, console, host, port);

    if (!console.proxy.empty()) {
        // The proxy's answer is not awaited: it reaches the receive loop as
        // ordinary lines.
        console.socket->sendAll("CONNECT " + server +
                                " HTTP/1.0\r\nUser-agent: Mozilla/4.0\r\n\r\n");
    }
    // The session line follows the CONNECT request, so through a proxy it reaches the server after
    // the tunnel request.
    console.socket->sendAll(session.toString() + "\r\n");
}

// The sending end.

CoBrowsingHost::CoBrowsingHost() {
    // The socket exists before the worker starts, so process never meets a null socket.
    socket = std::make_shared<ACSocket>();
    startWorker();
}

CoBrowsingHost::~CoBrowsingHost() {
    // Closing first wakes a worker that is blocked writing to a peer that
    // no longer reads.
    requestStop();
    // exchange(0) lets only a connected end close here and only once.
    if (connected.exchange(0))
        socket->close();
    stopWorker();
}

void CoBrowsingHost::startConsole() {
    connected = 1;
}

void CoBrowsingHost::connectToSessionServer(const Guid& session) {
    Nimbrel::connectToSessionServer(session, *this);
}

bool CoBrowsingHost::process(const FrameEvent& frame) {
    // The sequence advances even for frames that are skipped or dropped below.
    lastSent_ = frame.seq;
    if (frame.type == 0)
        return true;
    // Stale views give way when the connection falls behind.
    if (isDroppableViewFrame(frame) && backlog() >= 4)
        return true;
    socket->sendAll(formatFrame(frame));
    return true;
}

// The receiving end.

CoBrowsingGuest::CoBrowsingGuest(CoBrowsingHost& host) : host_(host) {
    socket = host.socket;
    startWorker();
}

CoBrowsingGuest::~CoBrowsingGuest() {
    // Stopping the queue first releases a receive thread waiting for room in it.
    requestStop();
    // Closing wakes a receive thread blocked in receive; waiting on receiveDone then holds the
    // destructor until the loop has ended.
    if (connected.exchange(0)) {
        socket->close();
        receiveDone.lock(korvala::platform::kInfinite);
    }
    if (receiveThread_.joinable())
        receiveThread_.join();
    stopWorker();
}

void CoBrowsingGuest::startConsole() {
    // Restarts the receive loop with the current owner and does not connect.
    startConsole(owner.load(), Guid{}, false);
}

void CoBrowsingGuest::startConsole(IFrameReceiver* newOwner, const Guid& session, bool connectNow) {
    owner = newOwner;
    if (connectNow)
        Nimbrel::connectToSessionServer(session, *this);
    // Without its own connect, the guest reads the socket the host opened, so the host's proxy is
    // the one in use.
    const std::string& proxyInUse = connectNow ? proxy : host_.proxy;
    {
        std::lock_guard<std::mutex> guard(textMutex_);
        auto& settings = SessionServerSettings::instance();
        infoText_ = "Session Server: " + serverText(settings.host(), settings.port());
        if (!proxyInUse.empty())
            infoText_ += "Proxy Server: " + proxyInUse;
        infoText_ += "\n\n";
    }
    if (receiveThread_.joinable()) {
        // One receive loop per connection: a second would split the lines.
        if (connected.load())
            return;
        // A finished loop's thread must be joined first: assigning to a joinable std::thread
        // terminates the program.
        receiveThread_.join();
    }
    // Set before the thread starts so its first loop test passes.
    connected = 1;
    receiveThread_ = std::thread([this] {
        auto failure = korvala::platform::catchFailure([this] { receiveLoop(); });
        if (failure) {
            korvala::platform::trace(
                korvala::platform::entryPointText("CoBrowsingGuest::receiveLoop", *failure));
            // A failed loop clears connected and signals receiveDone so a destructor waiting on it
            // does not hang.
            connected = 0;
            receiveDone.set();
        }
    });
}

std::string CoBrowsingGuest::infoTextCopy() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return infoText_;
}

void CoBrowsingGuest::receiveLoop() {
    receiveDone.reset();
    SessionServerSettings::instance();
    {
        std::lock_guard<std::mutex> guard(textMutex_);
        consoleText.clear();
    }
    LineAssembler lines(kMaxLine);
    char buffer[1024];
    while (connected.load()) {
        // One byte of the buffer is left unused, so each read takes at most 1023 bytes.
        long n = socket->receive(buffer, sizeof buffer - 1);
        if (n <= 0) {
            // Clearing connected here makes the destructor skip its close and wait, since the loop
            // has already done both.
            connected = 0;
            socket->close();
            break;
        }
        lines.feed(
            std::string_view(buffer, static_cast<std::size_t>(n)),
            [this](std::string_view line) { dispatchLine(line); },
            [this] {
                std::lock_guard<std::mutex> guard(textMutex_);
                consoleText += "Dropped a received line longer than 1023 characters\n";
            });
    }
    receiveDone.set();
}

void CoBrowsingGuest::dispatchLine(std::string_view line) {
    std::size_t start = 0;
    // Leading blanks are skipped, so "  help me" dispatches on the word "help".
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
        ++start;
    std::size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
        ++end;
    const std::string_view word = line.substr(start, end - start);

    if (word == "stop") {
        // The loop ends after the current read's remaining lines are fed.
        connected = 0;
        return;
    }
    if (word == "all") {
        const std::string whole = std::string(line) + "\r\n";
        // The whole line is sent once per entry in the frameVariables list.
        for (Variables* v = frameVariables(); v; v = v->next())
            socket->sendAll(whole);
        return;
    }
    if (word == "help") {
        for (Variables* v = frameVariables(); v; v = v->next())
            socket->sendAll(v->help() + "\r\n");
        return;
    }
    // The first Frame variable that both accepts and parses the line takes it; later ones are not
    // tried.
    for (Variables* v = frameVariables(); v; v = v->next()) {
        auto* variable = dynamic_cast<Variable::Frame*>(v);
        if (!variable || !variable->accepts(line))
            continue;
        auto frame = variable->parse(line);
        if (!frame)
            continue;
        // Received droppable view frames are dropped only at a backlog of 10, not at the 4 used
        // for sending.
        if (isDroppableViewFrame(*frame) && backlog() >= 10)
            return;
        enqueue(*frame);
        return;
    }
    // A line no command or variable takes is kept as console text.
    std::lock_guard<std::mutex> guard(textMutex_);
    consoleText.append(line);
    consoleText += '\n';
}

bool CoBrowsingGuest::process(const FrameEvent& frame) {
    lastReceived_ = frame.seq;
    // The owner is read once, so a frame is handled entirely by one owner even if it changes
    // meanwhile; with no owner, frames only advance lastReceived_.
    IFrameReceiver* state = owner.load();
    switch (frame.type) {
        case kStartDynamics:
            if (state)
                state->startDynamics(true);
            break;
        case kStopDynamics:
            if (state)
                state->stopDynamics(true);
            break;
        case kTest:
            recordRoundTrip(frame);
            break;
        case kFrame:
            // Non-key frames are skipped at a backlog of 4 or more.
            if (!isKeyFrame(frame) && backlog() >= 4)
                break;
            if (state)
                state->applyFrame(frame);
            break;
        default:
            if (state)
                state->applyFrame(frame);
            break;
    }
    return true;
}

void CoBrowsingGuest::recordRoundTrip(const FrameEvent& frame) {
    const std::int64_t now = korvala::platform::performanceCounter();
    const double start = frame.d[34];
    // Counter ticks become milliseconds: with counterFrequency 1,000,000 and 2,500 ticks elapsed,
    // ms is 2.5.
    const double ms =
        (static_cast<double>(now) - start) / static_cast<double>(counterFrequency) * 1000.0;
    std::lock_guard<std::mutex> guard(textMutex_);
    // The start count comes from the wire; keep a nonsense value out of the integer.
    roundTripStart =
        std::isfinite(start) && std::fabs(start) < 9e18 ? static_cast<std::int64_t>(start) : 0;
    roundTripEnd = now;
    infoText_ += formatText("%d. Roundtrip %f ms\n", static_cast<int>(frame.seq), ms);
}

}  // namespace Nimbrel
