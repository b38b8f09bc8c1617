// korvala-upload --service HOST:PORT --email ADDRESS [--wait SECONDS] FILE
//
// Puts a STEP or IGES file on a Korvala service the way the viewer does
// after sign-in: the model the service already holds for the file and
// account, else a gzip upload that the service converts. Prints the model
// identifier once the model is ready; exit status 1 when there is none.

#include <chrono>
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
    "usage: korvala-upload --service HOST:PORT --email ADDRESS [--wait SECONDS] FILE\n";

}  // namespace

int main(int argc, char** argv) {
    std::string service, email, file;
    long long waitSeconds = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--service" || arg == "--email" || arg == "--wait") && i + 1 < argc) {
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
    if (file.empty() || email.empty() || port <= 0 || port > 65535) {
        std::cerr << kUsage;
        return 2;
    }

    StderrMessages messages;
    cloud::ServiceConnection connection;
    connection.endpoint.host = service.substr(0, colon);
    connection.endpoint.port = static_cast<int>(port);
    connection.messages = &messages;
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
