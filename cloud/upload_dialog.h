#pragma once
// The upload and processing dialog without a toolkit: what it shows and
// which one-shot timer it wants next. The application's dialog mirrors
// view() after every call and starts the requested timer; tests drive it
// directly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cloud/message_box.h"
#include "cloud/sender.h"

namespace korvala::cloud {

class UploadDialogState {
public:
    enum TimerId { kNoTimer = 0, kUploadTimer = 1, kProcessingTimer = 2 };
    static constexpr int kUploadTick = 1;       // ms
    static constexpr int kFirstPoll = 1;        // ms
    static constexpr int kPollInterval = 5000;  // ms
    static constexpr int kMarqueeStep = 100;    // ms

    struct View {
        std::string title;
        std::string cancelText = "Cancel";
        bool statusVisible = false;
        std::string statusText;
        std::uint64_t uploadRange = 0;  // the first bar, 0..uploadRange
        std::uint64_t uploadPosition = 0;
        bool marquee = false;
        bool processingVisible = false;  // the second bar, 0..100
        int processingPosition = 0;
        int timer = kNoTimer;  // the timer to start next
        int timerInterval = 0;
        bool ended = false;
        long long modelId = 0;  // the result once ended, 0 for none
    };

    // messages shows failures; may be null.
    UploadDialogState(Sender& sender, IMessageBox* messages, std::filesystem::path file,
                      std::string email, std::string fingerprint);

    // The dialog opens: the upload starts.
    void open();
    // Timer timerId fired.
    void tick(int timerId);
    // Cancel, or "Don't wait" while processing.
    void cancel();

    const View& view() const { return view_; }
    bool uploading() const { return view_.timer == kUploadTimer; }

private:
    void fail(const std::string& text);
    void finish();
    void end(long long modelId);

    Sender& sender_;
    IMessageBox* messages_;
    std::filesystem::path file_;
    std::string email_;
    std::string fingerprint_;
    View view_;
};

// Send file to cloud: the model Find model gives for the file, else the
// upload dialog, which runDialog shows until it has ended (the application
// runs it modally; tests drive its timers). 0 when there is no model.
long long sendFileToCloud(Sender& sender, IMessageBox* messages, const std::string& fingerprint,
                          const std::string& email, const std::filesystem::path& file,
                          const std::function<void(UploadDialogState&)>& runDialog);

// After a cloud model has loaded: when the service has no preview picture
// for it, uploads snapshot() (a JPEG; empty = none) and stores its address
// as both preview pictures. Answers the preview address.
std::string ensurePreview(Sender& sender, const ServiceConnection& connection, long long modelId,
                          const std::function<std::vector<std::uint8_t>()>& snapshot);

}  // namespace korvala::cloud
