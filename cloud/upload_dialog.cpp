/*
 * Runs the upload dialog as a small state machine over the Sender. open() starts the upload and
 * asks for the upload timer. Each upload tick sends one chunk and moves the first bar; when no
 * chunk is left, finish() completes the upload and switches to the processing timer, whose ticks
 * poll the service until a model id arrives. end() clears the requested timer and marks the view
 * ended, after which tick and cancel do nothing, while fail() shows a message, abandons the upload
 * and ends with 0. sendFileToCloud answers an existing model without any dialog, and ensurePreview
 * uploads a snapshot only when the service has no preview address.
 */
#include "cloud/upload_dialog.h"

namespace korvala::cloud {

UploadDialogState::UploadDialogState(Sender& sender, IMessageBox* messages,
                                     std::filesystem::path file, std::string email,
                                     std::string fingerprint)
    : sender_(sender),
      messages_(messages),
      file_(std::move(file)),
      email_(std::move(email)),
      fingerprint_(std::move(fingerprint)) {}

void UploadDialogState::fail(const std::string& text) {
    if (messages_)
        messages_->showMessage(text.empty() ? kFatalErrorMessage : text, kMessageCaption);
    sender_.abandonUpload();
    end(0);
}

void UploadDialogState::end(long long modelId) {
    // kNoTimer tells the host to start no further timer, and ended makes later tick and cancel
    // calls return at once.
    view_.timer = kNoTimer;
    view_.timerInterval = 0;
    view_.ended = true;
    view_.modelId = modelId;
}

void UploadDialogState::open() {
    const std::string name = file_.filename().string();
    view_.title = "Copying " + name + " to Korvala...";
    try {
        // The value startUpload returns becomes the range of the first bar. If it throws, fail()
        // ends the dialog before any timer is requested, and sendFileToCloud then skips runDialog.
        view_.uploadRange = sender_.startUpload(file_, email_, fingerprint_);
    } catch (const SenderError& e) {
        fail(e.what());
        return;
    } catch (...) {
        fail(kFatalErrorMessage);
        return;
    }
    // The fingerprint is read from the sender only after startUpload, so that later polls have a
    // fingerprint to send.
    if (fingerprint_.empty())
        fingerprint_ = sender_.fingerprint();
    view_.uploadPosition = 0;
    view_.timer = kUploadTimer;
    view_.timerInterval = kUploadTick;
}

void UploadDialogState::finish() {
    // From here on the cancel button leaves processing rather than the upload; cancel() abandons
    // the upload only while the upload timer is the current one.
    view_.cancelText = "Don't wait";
    view_.statusVisible = true;
    view_.title = "Processing " + file_.filename().string() + " in Korvala...";
    try {
        sender_.finishUpload();
    } catch (const SenderError& e) {
        fail(e.what());
        return;
    } catch (...) {
        fail(kFatalErrorMessage);
        return;
    }
    view_.uploadPosition = view_.uploadRange;
    view_.marquee = true;
    view_.processingVisible = true;
    view_.processingPosition = 0;
    view_.timer = kProcessingTimer;
    // The first poll is requested after 1 ms, so it comes almost at once; later polls wait
    // kPollInterval (5000 ms).
    view_.timerInterval = kFirstPoll;
}

void UploadDialogState::tick(int timerId) {
    // Ticks from any timer other than the one last requested are ignored, for example a late
    // upload tick that arrives after finish() has switched to the processing timer.
    if (view_.ended || timerId != view_.timer)
        return;
    if (timerId == kUploadTimer) {
        try {
            // True means more chunks remain. False falls through to finish(). Example: total 1000
            // and remaining 600 put the bar at 400.
            if (sender_.sendNextChunk()) {
                // The bar grows with the bytes sent.
                view_.uploadPosition = sender_.total() - sender_.remaining();
                view_.timerInterval = kUploadTick;
                return;
            }
        } catch (const SenderError& e) {
            fail(e.what());
            return;
        } catch (...) {
            fail(kFatalErrorMessage);
            return;
        }
        finish();
        return;
    }
    const ProcessingStatus status = sender_.pollProcessing(fingerprint_, email_);
    // The checks run in a fixed order: a model id ends with that id, then a failed call, then an
    // answer error, and only then is progress shown.
    if (status.modelId != 0) {
        end(status.modelId);
        return;
    }
    if (status.callFailed) {
        // Unlike fail(), this branch shows no message; it abandons the upload and ends with 0.
        sender_.abandonUpload();
        end(0);
        return;
    }
    if (status.answerError) {
        fail(kFatalErrorMessage);
        return;
    }
    view_.statusText = status.info;
    view_.processingPosition = status.percentage;
    view_.timerInterval = kPollInterval;
}

void UploadDialogState::cancel() {
    if (view_.ended)
        return;
    // During processing, "Don't wait" only ends the dialog with 0 and does not call abandonUpload.
    if (view_.timer == kUploadTimer)
        sender_.abandonUpload();
    end(0);
}

long long sendFileToCloud(Sender& sender, IMessageBox* messages, const std::string& fingerprint,
                          const std::string& email, const std::filesystem::path& file,
                          const std::function<void(UploadDialogState&)>& runDialog) {
    // A nonzero id from findModel is returned directly and no dialog is built.
    if (const long long id = sender.findModel(file, fingerprint, email))
        return id;
    UploadDialogState dialog(sender, messages, file, email,
                             fingerprint.empty() ? sender.fingerprint() : fingerprint);
    dialog.open();
    if (!dialog.view().ended)
        runDialog(dialog);
    // If runDialog returns while the dialog is still running, this counts as a cancel, so the
    // result is 0 and a running upload is abandoned.
    if (!dialog.view().ended)
        dialog.cancel();
    return dialog.view().modelId;
}

std::string ensurePreview(Sender& sender, const ServiceConnection& connection, long long modelId,
                          const std::function<std::vector<std::uint8_t>()>& snapshot) {
    // An existing preview address is returned without taking a snapshot.
    std::string url = sender.getPreviewURL(modelId);
    if (!url.empty())
        return url;
    const std::vector<std::uint8_t> jpeg = snapshot();
    if (jpeg.empty())
        return {};
    ServiceRecords answer = service::uploadScreenshot(connection, jpeg.data(), jpeg.size());
    // The address is the BlobURL of the first record. An empty answer, as after a failed call,
    // gives an empty address.
    url = answer.empty() ? std::string() : recordValue(answer[0], "BlobURL");
    // The one uploaded picture is stored as both the high- and the low-resolution preview; a false
    // from setPreviewURLs gives an empty result.
    if (url.empty() || !sender.setPreviewURLs(modelId, url, url))
        return {};
    return url;
}

}  // namespace korvala::cloud
