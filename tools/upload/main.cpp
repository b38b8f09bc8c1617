// korvala-upload --service HOST:PORT [--email ADDRESS] [--wait SECONDS] FILE
// korvala-upload --service HOST:PORT [--email ADDRESS] --print-token
//
// Puts a STEP or IGES file on a Korvala service the way the viewer does
// after sign-in: the model the service already holds for the file and
// account, else a gzip upload that the service converts. Prints the model
// identifier once the model is ready; exit status 1 when there is none.
//
// It acts as the account of KORVALA_TOKEN, else signs in with the address of
// --email or KORVALA_EMAIL and the password of KORVALA_PASSWORD, else one
// asked for on the terminal. A password is never taken from the command
// line, where every user of the machine can read it. --print-token signs in
// and prints the session token for later calls instead of uploading.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "cloud/sender.h"
#include "platform/number_text.h"

namespace {

using namespace korvala;

class StderrMessages final : public cloud::IMessageBox {
public:
    void showMessage(const std::string& text, const std::string&) override {
        std::cerr << "korvala-upload: " << text << "\n";
    }
};

constexpr const char* kUsage =
    "usage: korvala-upload --service HOST:PORT [--email ADDRESS] [--wait SECONDS] FILE\n"
    "       korvala-upload --service HOST:PORT [--email ADDRESS] --print-token\n"
    "The account: KORVALA_TOKEN, or KORVALA_EMAIL (or --email) with KORVALA_PASSWORD,\n"
    "or a password asked for on the terminal.\n";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Asks on the terminal with the echo off; empty without a terminal.
std::string askPassword(const std::string& email) {
    std::fstream tty("/dev/tty", std::ios::in | std::ios::out);
    if (!tty)
        return {};
    tty << "Password for " << email << ": " << std::flush;
    termios saved{};
    const int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    const bool quiet = fd >= 0 && tcgetattr(fd, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    std::string password;
    std::getline(tty, password);
    if (quiet)
        tcsetattr(fd, TCSAFLUSH, &saved);
    if (fd >= 0)
        ::close(fd);
    tty << "\n" << std::flush;
    return password;
}

}  // namespace

int main(int argc, char** argv) {
    std::string service, email = environment("KORVALA_EMAIL"), file;
    long long waitSeconds = 600;
    bool printToken = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
            std::cerr << "korvala-upload: a password on the command line can be read by every "
                         "user of the machine; give it in KORVALA_PASSWORD or on the prompt\n";
            return 2;
        }
        if (arg == "--print-token") {
            printToken = true;
        } else if ((arg == "--service" || arg == "--email" || arg == "--wait") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--service") {
                service = value;
            } else if (arg == "--email") {
                email = value;
            } else {
                const auto seconds = platform::parseInteger(value);
                if (!seconds || *seconds <= 0) {
                    std::cerr << kUsage;
                    return 2;
                }
                waitSeconds = *seconds;
            }
        } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
            file = arg;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    const std::size_t colon = service.rfind(':');
    long long port = 0;
    if (colon != std::string::npos) {
        if (const auto number = platform::parseInteger(std::string_view(service).substr(colon + 1)))
            port = *number;
    }
    if (file.empty() == !printToken || port <= 0 || port > 65535) {
        std::cerr << kUsage;
        return 2;
    }

    StderrMessages messages;
    cloud::ServiceConnection connection;
    connection.endpoint.host = service.substr(0, colon);
    connection.endpoint.port = static_cast<int>(port);
    connection.messages = &messages;
    std::string token = environment("KORVALA_TOKEN");
    if (token.empty()) {
        if (email.empty()) {
            std::cerr << "korvala-upload: no account: set KORVALA_TOKEN, or KORVALA_EMAIL (or "
                         "--email) and KORVALA_PASSWORD\n";
            return 2;
        }
        std::string password = environment("KORVALA_PASSWORD");
        if (password.empty())
            password = askPassword(email);
        cloud::ServiceCallStatus status;
        connection.messages = nullptr;
        token = cloud::signIn(connection, email, password, &status);
        connection.messages = &messages;
        if (token.empty()) {
            std::cerr << "korvala-upload: sign-in as " << email
                      << " refused: " << (status.error.empty() ? "no answer" : status.error)
                      << "\n";
            return 1;
        }
    }
    connection.credential = cloud::bearerCredential(token);
    if (printToken) {
        std::cout << token << std::endl;
        return 0;
    }
    try {
        cloud::Sender sender(connection);
        long long id = sender.findModel(file, {}, email);
        if (id == 0) {
            sender.startUpload(file, email);
            while (sender.sendNextChunk()) {
            }
            sender.finishUpload();
        }
        // The identifier counts once the service has converted the model.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        const std::string fingerprint = sender.fingerprint();
        for (std::string last;;) {
            const cloud::ProcessingStatus status = sender.pollProcessing(fingerprint, email);
            if (status.modelId != 0) {
                std::cout << status.modelId << std::endl;
                return 0;
            }
            if (status.callFailed || status.answerError) {
                std::cerr << "korvala-upload: the service did not report the conversion\n";
                return 1;
            }
            if (status.info != last) {
                last = status.info;
                std::cerr << "korvala-upload: " << status.info << " (" << status.percentage
                          << "%)\n";
            }
            if (std::chrono::steady_clock::now() > deadline) {
                std::cerr << "korvala-upload: gave up waiting for the conversion\n";
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    } catch (const std::exception& e) {
        std::cerr << "korvala-upload: " << e.what() << "\n";
        return 1;
    }
}
