// korvala-service --data DIR [--listen HOST:PORT] [--parser PATH] [--session-server HOST:PORT]
//                 [--max-upload BYTES] [--parser-timeout SECONDS]
//                 [--parser-memory MB] [--read-timeout MS] [--header-deadline MS]
//                 [--max-per-client N] [--session-idle SECONDS] [--session-lifetime SECONDS]
//                 [--signin-attempts N] [--signin-lock SECONDS] [--public-url URL]
//                 [--allow-host NAME]... [--account-quota MB] [--account-queue N]
//                 [--storage-quota MB]
//
// The reference Korvala service. Prints "listening on HOST:PORT" once it
// accepts connections (port 0 picks a free port) and stops cleanly on
// SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/number_text.h"
#include "tools/service/conversion.h"
#include "tools/service/http_service.h"
#include "tools/service/pages.h"
#include "tools/service/store.h"

namespace {

using korvala::service::ServiceOptions;

// Printed after any argument error and after --help; the second form creates an account and exits
// instead of serving.
constexpr const char* kUsage =
    "usage: korvala-service --data DIR [--listen 127.0.0.1:PORT] [--parser PATH]\n"
    "                       [--session-server HOST:PORT] [--max-upload BYTES] [--parser-timeout "
    "SECONDS]\n"
    "                       [--parser-memory MB] [--read-timeout MS] [--header-deadline MS]\n"
    "                       [--max-per-client N] [--session-idle SECONDS]\n"
    "                       [--session-lifetime SECONDS] [--signin-attempts N]\n"
    "                       [--signin-lock SECONDS] [--public-url URL] [--allow-host NAME]...\n"
    "                       [--account-quota MB] [--account-queue N] [--storage-quota MB]\n"
    "       korvala-service --data DIR --add-account EMAIL   (password in KORVALA_PASSWORD)\n";

// "host:port" split at its last ':'; false when the port is not 0..65535.
bool splitHostPort(const std::string& text, std::string& host, long long& port) {
    // Splitting at the last colon keeps colons inside the host, so "::1:8080" gives host "::1" and
    // port 8080; a colon in the first position means an empty host and is refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const auto value = korvala::platform::parseInteger(std::string_view(text).substr(colon + 1));
    if (!value || *value < 0 || *value > 65535)
        return false;
    // Both outputs are written only after the port checks pass, so on failure the caller's host
    // and port keep their earlier values.
    host = text.substr(0, colon);
    port = *value;
    return true;
}

// Every option except --help takes exactly one value, and a later occurrence overrides an earlier
// one, except --allow-host, which accumulates. Returning false with an empty error is the --help
// case, which main turns into usage text and exit code 0.
bool parseArguments(int argc, char** argv, ServiceOptions& options, std::string& addAccount,
                    std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            error.clear();
            return false;
        }
        // This runs before the option name is matched, so any option given last without a value,
        // even an unknown one, is reported as a missing value.
        if (i + 1 >= argc) {
            error = "missing value after " + arg;
            return false;
        }
        // The pre-increment consumes the value, so the loop's own increment moves on to the next
        // option name.
        const std::string value = argv[++i];
        if (arg == "--data") {
            options.data = value;
        } else if (arg == "--listen") {
            long long port = 0;
            // Port 0 is accepted here and means any free port; bind() then reports the port
            // actually chosen.
            if (!splitHostPort(value, options.host, port)) {
                error = "--listen wants HOST:PORT";
                return false;
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--parser") {
            // The path is resolved against the current directory at parse time, and the access
            // check runs on that absolute path.
            options.parser = std::filesystem::absolute(value);
            if (access(options.parser->c_str(), X_OK) != 0) {
                error = "the parser " + value + " is not an executable file";
                return false;
            }
        } else if (arg == "--session-server") {
            long long port = 0;
            // Unlike --listen, port 0 is refused because the session server must be reached at a
            // concrete port; the port is kept as decimal text.
            if (!splitHostPort(value, options.sessionServerHost, port) || port == 0) {
                error = "--session-server wants HOST:PORT";
                return false;
            }
            options.sessionServerPort = std::to_string(port);
        } else if (arg == "--max-upload") {
            const auto bytes = korvala::platform::parseInteger(value);
            if (!bytes || *bytes <= 0) {
                error = "--max-upload wants a number of bytes";
                return false;
            }
            options.maxUpload = static_cast<std::size_t>(*bytes);
        } else if (arg == "--parser-timeout") {
            const auto seconds = korvala::platform::parseInteger(value);
            if (!seconds || *seconds <= 0) {
                error = "--parser-timeout wants a number of seconds";
                return false;
            }
            options.parserTimeout = std::chrono::seconds(*seconds);
        } else if (arg == "--parser-memory") {
            const auto megabytes = korvala::platform::parseInteger(value);
            // The 1<<30 cap keeps the shift by 20 below 2^50 bytes, well inside a 64-bit size_t;
            // for example, 512 becomes 536870912 bytes.
            if (!megabytes || *megabytes <= 0 || *megabytes > (1LL << 30)) {
                error = "--parser-memory wants a number of megabytes";
                return false;
            }
            options.parserMemory = static_cast<std::size_t>(*megabytes) << 20;
        } else if (arg == "--account-quota" || arg == "--storage-quota" ||
                   arg == "--account-queue") {
            // 0 lifts the limit.
            const auto count = korvala::platform::parseInteger(value);
            // Unlike the other numeric options, 0 is accepted here, and the same cap bounds the
            // megabyte shift; --account-quota 2048 gives 2048<<20 bytes, the same as the default.
            if (!count || *count < 0 || *count > (1LL << 30)) {
                error = arg + (arg == "--account-queue" ? " wants a number of uploads"
                                                        : " wants a number of megabytes");
                return false;
            }
            const auto n = static_cast<std::size_t>(*count);
            if (arg == "--account-queue")
                options.accountQueue = n;
            else
                (arg == "--account-quota" ? options.accountQuota : options.storageQuota) = n << 20;
        } else if (arg == "--header-deadline") {
            const auto ms = korvala::platform::parseInteger(value);
            if (!ms || *ms <= 0) {
                error = "--header-deadline wants a number of milliseconds";
                return false;
            }
            options.connections.headerDeadline = std::chrono::milliseconds(*ms);
        } else if (arg == "--max-per-client") {
            const auto count = korvala::platform::parseInteger(value);
            if (!count || *count <= 0) {
                error = "--max-per-client wants a number of connections";
                return false;
            }
            options.connections.maxPerClient = static_cast<std::size_t>(*count);
        } else if (arg == "--session-idle" || arg == "--session-lifetime" ||
                   arg == "--signin-lock") {
            const auto seconds = korvala::platform::parseInteger(value);
            if (!seconds || *seconds <= 0) {
                error = arg + " wants a number of seconds";
                return false;
            }
            (arg == "--session-idle"       ? options.sessionIdle
             : arg == "--session-lifetime" ? options.sessionLifetime
                                           : options.signInLock) = std::chrono::seconds(*seconds);
        } else if (arg == "--signin-attempts") {
            const auto count = korvala::platform::parseInteger(value);
            if (!count || *count <= 0 || *count > 1000) {
                error = "--signin-attempts wants a number of attempts";
                return false;
            }
            options.signInAttempts = static_cast<int>(*count);
        } else if (arg == "--public-url") {
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test for the scheme.
            if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
                error = "--public-url wants an http:// or https:// address";
                return false;
            }
            options.publicUrl = value;
        } else if (arg == "--add-account") {
            // The value is only recorded; main then creates the account and returns without
            // serving, so the server options are ignored in this mode.
            addAccount = value;
        } else if (arg == "--allow-host") {
            options.allowedHosts.push_back(value);
        } else if (arg == "--read-timeout") {
            const auto ms = korvala::platform::parseInteger(value);
            if (!ms || *ms <= 0) {
                error = "--read-timeout wants a number of milliseconds";
                return false;
            }
            options.readTimeout = std::chrono::milliseconds(*ms);
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // The check follows the loop so that --data may appear anywhere among the options.
    if (options.data.empty()) {
        error = "--data is required";
        return false;
    }
    return true;
}

// In the code shown, this decides only whether main prints its warnings about serving beyond this
// machine; it never changes the configuration.
bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" ||
           host.rfind("127.", 0) == 0;
}

// Creates an account in the data folder's database, for a service set up
// from a script; the password comes from the environment, never from the
// command line, which other users of the machine can read.
int addAccountTo(const std::filesystem::path& data, const std::string& email) {
    const char* password = std::getenv("KORVALA_PASSWORD");
    // strlen counts bytes, not characters. A missing or short password exits with 2, the same code
    // as a bad argument.
    if (!password || std::strlen(password) < 8) {
        std::cerr << "korvala-service: --add-account takes the password (8 characters or more) "
                     "from KORVALA_PASSWORD\n";
        return 2;
    }
    try {
        // The layout is created before the database is opened through it. Exit codes are 0 for
        // created, 3 for an address that already has an account, and 1 for any thrown error.
        korvala::service::DataLayout layout{data};
        layout.create();
        korvala::service::Store store(layout.database());
        // The 32-character hex text itself, not the 16 raw bytes, is the salt that gets stored and
        // hashed.
        const std::string salt = korvala::service::randomHex(16);
        if (!store.addAccount(email, salt, korvala::service::passwordHash(password, salt))) {
            std::cerr << "korvala-service: " << email << " already has an account\n";
            return 3;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korvala-service: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    // KORVALA_VERSION has to come from the build, since it is not defined in this file;
    // getWinClientVersion answers with this value.
    options.clientVersion = KORVALA_VERSION;
    std::string error, addAccount;
    if (!parseArguments(argc, argv, options, addAccount, error)) {
        if (!error.empty())
            std::cerr << "korvala-service: " << error << "\n";
        std::cerr << kUsage;
        // An empty error marks --help, which exits 0; any parse error exits 2.
        return error.empty() ? 0 : 2;
    }
    // Account mode returns before signals are blocked and before any socket is opened.
    if (!addAccount.empty())
        return addAccountTo(options.data, addAccount);
    // These are warnings only; the service still starts on the requested host.
    if (!isLoopback(options.host)) {
        std::cerr << "korvala-service: serving beyond this machine on " << options.host
                  << " without TLS; put a TLS proxy in front of it\n";
        if (options.publicUrl.empty() && options.allowedHosts.empty()) {
            std::cerr << "korvala-service: requests are answered only for this machine's own "
                         "names and the listening address; name others with --public-url or "
                         "--allow-host\n";
        }
    }

    // Signals are taken by one thread with sigwait; every other thread,
    // including the server's workers, starts with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The mask is set before HttpService or any thread exists, so every thread created later
    // inherits it blocked. Otherwise the kernel could deliver SIGTERM to a worker thread, where
    // its default action would kill the process without a clean stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a client that has already closed its connection fails with
    // an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    try {
        korvala::service::HttpService service(options);
        const int port = service.bind();
        // bind() reports -1 on failure; a result of 0 is treated as a failure too, because a real
        // listening port is never 0.
        if (port <= 0) {
            std::cerr << "korvala-service: cannot listen on " << options.host << ":" << options.port
                      << "\n";
            return 1;
        }
        // The lambda holds service by reference; this is sound because the thread is joined before
        // service leaves scope, on the normal return path after run().
        std::thread signals([&] {
            int received = 0;
            // Blocks until SIGTERM or SIGINT is pending, consumes it, and asks the service to
            // stop; run() then returns on the main thread.
            sigwait(&stopSignals, &received);
            service.stop();
        });
        // The line is printed only after a successful bind, so a script that waits for it can
        // connect at once; with port 0 it shows the real port, next to the host as it was given.
        std::printf("listening on %s:%d\n", options.host.c_str(), port);
        std::fflush(stdout);
        const bool served = service.run();
        // When the server ended by itself, the signal thread still waits.
        pthread_kill(signals.native_handle(), SIGTERM);
        signals.join();
        // run() can return on its own, so stop() is called again here to make sure the conversion
        // worker also ends before service is destroyed.
        service.stop();
        return served ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "korvala-service: " << e.what() << "\n";
        return 1;
    }
}
