// korvala-session-server [--listen ADDRESS:PORT] [--queue-limit BYTES]
//                        [--max-line BYTES] [--hello-timeout-ms MS]
//                        [--max-connections N] [--max-per-client N]
//                        [--max-per-session N] [--queue-budget BYTES]
// Listens on 127.0.0.1 by default; port 0 takes a free port. The first line
// printed is "listening on ADDRESS:PORT".

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/number_text.h"
#include "tools/session-server/session_server.h"

namespace {

// Read by the signal handler; it is set only while the server object below is alive and listening,
// and cleared before it goes out of scope.
korvala::sessionserver::SessionServer* theServer = nullptr;

// Stops the running server on SIGTERM or SIGINT; a signal before the server is registered finds a
// null pointer and does nothing.
void onSignal(int) {
    if (theServer)
        theServer->stop();
}

// Returns 2 so that main can hand it straight back as the exit status for any bad argument.
int usage() {
    std::fprintf(stderr,
                 "usage: korvala-session-server [--listen ADDRESS:PORT] [--queue-limit BYTES]\n"
                 "                              [--max-line BYTES] [--hello-timeout-ms MS]\n"
                 "                              [--max-connections N] [--max-per-client N]\n"
                 "                              [--max-per-session N] [--queue-budget BYTES]\n");
    return 2;
}

// Fails when the text does not parse as an integer or is below minimum, leaving out untouched in
// either case.
bool parseCount(const char* text, long long minimum, long long& out) {
    auto value = korvala::platform::parseInteger(text);
    if (!value || *value < minimum)
        return false;
    out = *value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    korvala::sessionserver::SessionServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option takes a value, so a flag in last place has none and is rejected.
        if (i + 1 >= argc)
            return usage();
        // The value is consumed before the flag is matched, so an unknown flag also swallows the
        // word after it.
        const char* value = argv[++i];
        long long number = 0;
        if (arg == "--listen") {
            std::string listen = value;
            // The last colon splits off the port, which lets IPv6 addresses contain colons:
            // "[::1]:8080" gives address "[::1]" and port 8080.
            std::size_t colon = listen.rfind(':');
            if (colon == std::string::npos || !parseCount(value + colon + 1, 0, number) ||
                number > 65535)
                return usage();
            options.address = listen.substr(0, colon);
            // Strips the brackets, turning "[::1]" into "::1"; "[]" is left as it is.
            if (options.address.size() > 2 && options.address.front() == '[' &&
                options.address.back() == ']')
                options.address = options.address.substr(1, options.address.size() - 2);
            options.port = static_cast<std::uint16_t>(number);
        } else if (arg == "--queue-limit" && parseCount(value, 1, number)) {
            options.queueLimit = static_cast<std::size_t>(number);
        } else if (arg == "--max-line" && parseCount(value, 2, number)) {
            options.maxLineLength = static_cast<std::size_t>(number);
        } else if (arg == "--hello-timeout-ms" && parseCount(value, 1, number)) {
            options.helloTimeoutMs = static_cast<long>(number);
        } else if (arg == "--max-connections" && parseCount(value, 1, number)) {
            options.maxConnections = static_cast<std::size_t>(number);
        } else if (arg == "--max-per-client" && parseCount(value, 1, number)) {
            options.maxPerClient = static_cast<std::size_t>(number);
        } else if (arg == "--max-per-session" && parseCount(value, 1, number)) {
            options.maxPerSession = static_cast<std::size_t>(number);
        } else if (arg == "--queue-budget" && parseCount(value, 1, number)) {
            options.queueBudget = static_cast<std::size_t>(number);
        } else {
            return usage();
        }
    }

    // Participants are bounded by memory, not by the default descriptor limit.
    rlimit limit{};
    // Raises the soft open-file limit to the hard limit; a failed setrlimit is ignored and the
    // server runs with the old limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Writing to a closed socket then fails with an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    korvala::sessionserver::SessionServer server(options);
    std::string error;
    if (!server.listen(&error)) {
        std::fprintf(stderr, "korvala-session-server: %s\n", error.c_str());
        return 1;
    }
    theServer = &server;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Prints server.port() rather than the requested port, so port 0 reports the port actually
    // taken.
    std::printf("listening on %s:%u\n", options.address.c_str(),
                static_cast<unsigned>(server.port()));
    // Flushes so a parent reading the pipe sees the line before run blocks.
    std::fflush(stdout);
    server.run();
    theServer = nullptr;
    return 0;
}
