/*
 * Keeps the shown model's markups, the one open label and the tree's markups branch in step with
 * the service. A label is opened by beginMarkup for a new markup, by openMarkup for a stored one,
 * or extended by beginReply. It is filled through setLabelText and sent by submitMarkup, and after
 * each change labelChanged passes it, or null, to the host. Submitting, cancelling and deleting
 * end with updateAnnotationsInTree, which refills markups_ and the branch from getAnnotations; the
 * co-viewing broadcast is then told and the host refreshed. Most requests go through quiet(), so a
 * failure is reported once, with the markups' own message.
 */
#include "cloud/markups.h"

#include <algorithm>
#include <string_view>

#include "platform/guid.h"
#include "platform/number_text.h"

namespace korvala::cloud {

namespace {

// The first three patterns each hold one %s that withError fills with the request's error; the
// last is shown as it stands.
constexpr const char* kUnableToLoadMessage =
    "Unable to connect Halvorn Cloud Service: %s\nPlease check your internet connection, close "
    "the model file and try again.";
constexpr const char* kStatusFailedMessage =
    "Internet connection failed while connecting Halvorn Annotations Service: %s\nPlease check "
    "your internet connection, close the model file and try again.";
constexpr const char* kSubmitFailedMessage =
    "Internet connection failed:%s\nPlease check your internet connection, close the model file "
    "and try again.";
constexpr const char* kDeleteRefusedMessage =
    "Annotations cannot be removed during the co-viewing session.\nPlease remove comments after "
    "the session is terminated.";

std::string withError(const char* pattern, const std::string& error) {
    std::string text = pattern;
    const std::size_t at = text.find("%s");
    // The error is cut to its first 511 bytes, so a 600-byte error adds 511 bytes in place of the
    // two-character %s.
    return text.replace(at, 2, error.substr(0, 511));
}

// The label's edit lines joined by "\n". A line feed typed after the last
// line starts no line of its own, so a one-line markup is stored without one.
std::string labelText(const std::string& text) {
    // Splits on line feeds, drops one carriage return ending each line, and rejoins with "\n". For
    // example, "a\r\nb\n" gives "a\nb", and "a\n\n" gives "a\n" before the trailing strip below
    // and "a" after it; empty text stays empty.
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The separator goes before every line but the first, so no line feed is added after the
        // last line.
        if (start > 0)
            out += '\n';
        out += line;
        start = end + 1;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

int statusImage(int status) {
    // Out-of-range stored statuses still get an image: status 7 clamps to 2 and gives image 10,
    // status -1 gives 8.
    return kStatusImageBase + std::clamp(status, 0, 2);
}

// The number of bytes of the first count characters of UTF-8 text.
std::size_t utf8Prefix(const std::string& text, std::size_t count, std::size_t& characters) {
    std::size_t i = 0;
    characters = 0;
    while (i < text.size() && characters < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length. A continuation or invalid byte counts as one
        // character of one byte, so malformed text still advances.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 1;
        // A sequence cut off by the end of the text is clamped to the text's size. For "héllo"
        // with count 2, 'h' takes 1 byte and 'é' (lead 0xC3) takes 2, giving 3.
        i = std::min(text.size(), i + length);
        ++characters;
    }
    return i;
}

}  // namespace

std::string markupTimeText(std::time_t when) {
    static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    std::tm t{};
    localtime_r(&when, &t);
    // The weekday and month are taken modulo the table sizes so the index stays inside the tables.
    // The names are fixed English words rather than locale output.
    return platform::formatText("At %s, %s %02d, %04d %02d:%02d:%02d", kDays[t.tm_wday % 7],
                                kMonths[t.tm_mon % 12], t.tm_mday, t.tm_year + 1900, t.tm_hour,
                                t.tm_min, t.tm_sec);
}

std::string markupTreeText(const MarkupRecord& markup) {
    // A tree entry is one line: the line feeds a stored text ends with are
    // dropped, those between its lines read as blanks.
    std::string_view stored = markup.text;
    while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r'))
        stored.remove_suffix(1);
    std::string whole;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // In a CR LF pair the carriage return is skipped, so the pair becomes a single space. For
        // example, "Line one\r\nLine two\n" becomes "Line one Line two", which is 17 characters
        // and shows as "Line one Line t...".
        if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n')
            continue;
        whole += stored[i] == '\n' || stored[i] == '\r' ? ' ' : stored[i];
    }
    std::size_t characters = 0;
    const std::size_t cut = utf8Prefix(whole, 15, characters);
    std::string text = whole.substr(0, cut);
    if (cut < whole.size())
        text += "...";
    return markup.author + ": \"" + text + "\" at " + markup.creationDate;
}

Markups::Markups(ServiceConnection connection, IMarkupHost& host, IMarkupTree& tree,
                 ICoViewingBroadcast& broadcast)
    : connection_(connection), host_(host), tree_(tree), broadcast_(broadcast) {}

void Markups::show(const std::string& text) {
    if (connection_.messages)
        connection_.messages->showMessage(text, kMessageCaption);
}

// Requests whose failure the markups report with their own message.
ServiceConnection Markups::quiet() const {
    // The copy has no message box, so the service layer does not show its own message for these
    // requests; the caller reports the failure through show().
    ServiceConnection c = connection_;
    c.messages = nullptr;
    return c;
}

void Markups::beginMarkup(bool placing, double x, double y, std::time_t now) {
    // Any open label is closed first, so the host sees the close even when placing is off and no
    // new label follows.
    closeMarkup();
    if (!placing)
        return;
    MarkupLabel label;
    label.temporaryId = platform::Guid::generate().toBracedString();
    label.x = x;
    label.y = y;
    label.markup.header = host_.userName() + "\n" + markupTimeText(now);
    label_ = std::move(label);
    labelChanged();
}

bool Markups::beginReply(std::time_t now) {
    // A reply needs an open stored markup with no reply already being written; a new, unsent
    // markup cannot take replies.
    if (!label_ || label_->isNew() || label_->replyInProgress)
        return false;
    label_->replies.push_back({host_.userName() + "\n" + markupTimeText(now), {}});
    label_->replyInProgress = true;
    labelChanged();
    return true;
}

bool Markups::setLabelText(const std::string& text) {
    if (!label_)
        return false;
    if (label_->isNew()) {
        label_->markup.text = text;
    } else {
        // On a stored markup only the reply being written is editable; the stored markup's own
        // text and earlier replies are not.
        if (!label_->replyInProgress)
            return false;
        label_->replies.back().text = text;
    }
    labelChanged();
    return true;
}

bool Markups::submitMarkup() {
    if (!label_)
        return false;
    ServiceCallStatus status;
    if (label_->isNew()) {
        MarkupView view = host_.captureView();
        view.modelId = host_.modelId();
        view.email = host_.email();
        view.text = labelText(label_->markup.text);
        view.type = 1;
        // The normalised position is stored times 100000, truncated; openMarkup divides by 100000
        // to get it back.
        view.labelX = storedLabelCoordinate(label_->x);
        view.labelY = storedLabelCoordinate(label_->y);
        // With no snapshot, or one over the buffer size, the address is empty and the markup is
        // still sent.
        view.snapshotUrl = uploadSnapshot();
        ServiceRecords answer =
            service::invokeMethod(quiet(), markupMethod(view), markupBody(view), &status);
        // Success needs a first record carrying a non-zero AnnotationID. When the service reports
        // no error text, "no markup identifier" is shown instead.
        if (status.failed || answer.empty() || recordInteger(answer[0], "AnnotationID") == 0) {
            // The label stays open so that the text written is not lost.
            show(withError(kSubmitFailedMessage,
                           status.error.empty() ? "no markup identifier" : status.error));
            return false;
        }
        label_.reset();
        labelChanged();
    } else {
        if (!label_->replyInProgress)
            return false;
        const long long id = label_->annotationId;
        ServiceRecords answer = service::invokeMethod(
            quiet(), "addAnnotationsAnnotation",
            replyBody(id, host_.email(), labelText(label_->replies.back().text)), &status);
        if (status.failed || answer.empty() || recordInteger(answer[0], "AnnotationID") == 0) {
            show(withError(kSubmitFailedMessage,
                           status.error.empty() ? "no markup identifier" : status.error));
            return false;
        }
        // The other participants' label for this markup is hidden only when this viewport hosts
        // the co-viewing session.
        if (host_.connectionMode() == kConnectionModeHost)
            broadcast_.hideCommentLabel(id);
        label_.reset();
        labelChanged();
    }
    updateAnnotationsInTree();
    broadcast_.commentChanged();
    host_.refresh();
    return true;
}

bool Markups::enableCommentTool(int code, bool placing, double x, double y) {
    switch (code) {
        case 1:
            beginMarkup(placing, x, y);
            // The result is whether a label is open afterwards, so it is false when placing was
            // off.
            return label_.has_value();
        case 0:
            return submitMarkup();
        case 2:
            cancelMarkup();
            return true;
        case 3:
            closeMarkup();
            return true;
        default:
            return false;
    }
}

void Markups::cancelMarkup() {
    closeMarkup();
    // Unlike closeMarkup, cancelling also switches placing off at the host and reloads and
    // rebroadcasts the markups.
    host_.markupPlacingEnded();
    updateAnnotationsInTree();
    broadcast_.commentChanged();
    host_.refresh();
}

void Markups::closeMarkup() {
    // Nothing is reported when no label is open, so the host is told only of real changes.
    if (!label_)
        return;
    label_.reset();
    labelChanged();
}

void Markups::labelChanged() {
    host_.labelChanged(label_ ? &*label_ : nullptr);
}

void Markups::updateAnnotationsInTree() {
    if (host_.offline())
        return;
    // A label being written (a new markup, or a reply to an open one) stays
    // open with its text: the reload may come from another participant's
    // change. An open stored markup is opened again as it is listed now.
    const bool writing = label_ && (label_->isNew() || label_->replyInProgress);
    // The open stored markup's identifier is saved before the label is closed, because closing
    // discards it.
    std::optional<long long> reopen;
    if (label_ && !writing)
        reopen = label_->annotationId;
    if (!writing)
        closeMarkup();
    if (!host_.isCloudModel())
        return;

    ServiceCallStatus status;
    ServiceRecords answer = service::getAnnotations(quiet(), host_.modelId(), 1, &status);
    // The map and the branch are emptied before the failure check, so a failed load leaves no
    // markups listed.
    markups_.clear();
    const IMarkupTree::Item root = tree_.findOrCreateRoot(kMarkupsRoot);
    tree_.removeChildren(root);
    if (status.failed) {
        show(withError(kUnableToLoadMessage, status.error));
        return;
    }

    // Markups first, then replies, so that a reply listed before its markup
    // still finds it; a reply whose markup is not listed at all is dropped.
    std::vector<MarkupRecord> replies;
    for (ServiceRecord& r : answer) {
        MarkupRecord record = readMarkupRecord(r);
        if (record.isReply()) {
            replies.push_back(std::move(record));
            continue;
        }
        // Records with identifier 0 are skipped, and for a repeated identifier the first record
        // listed is kept. As a result 0 is never a key of markups_.
        if (record.annotationId == 0 || markups_.count(record.annotationId))
            continue;
        MarkupEntry entry;
        const int image = statusImage(record.status);
        entry.item = tree_.addMarkupItem(root, record.annotationId, markupTreeText(record), image);
        entry.record = std::move(record);
        markups_.emplace(entry.record.annotationId, std::move(entry));
    }
    for (MarkupRecord& reply : replies) {
        const auto it = markups_.find(reply.annotationId);
        if (it != markups_.end())
            it->second.replies.push_back(std::move(reply));
    }
    // If the markup is no longer listed, openMarkup finds nothing and the label stays closed.
    if (reopen)
        openMarkup(*reopen);
}

const MarkupRecord* Markups::openMarkup(long long annotationId) {
    const auto it = markups_.find(annotationId);
    if (it == markups_.end())
        return nullptr;
    const MarkupEntry& entry = it->second;
    MarkupLabel label;
    label.annotationId = annotationId;
    // This reverses storedLabelCoordinate: a stored 25000 gives 0.25.
    label.x = entry.record.labelX / 100000.0;
    label.y = entry.record.labelY / 100000.0;
    label.markup = {entry.record.author + "\n" + entry.record.creationDate, entry.record.text};
    for (const MarkupRecord& reply : entry.replies)
        label.replies.push_back({reply.author + "\n" + reply.creationDate, reply.text});
    label_ = std::move(label);
    labelChanged();
    // The pointer refers into markups_ and stays valid only until the next reload clears the map.
    return &entry.record;
}

int Markups::markupStatus(long long annotationId) const {
    const auto it = markups_.find(annotationId);
    return it == markups_.end() ? -1 : std::clamp(it->second.record.status, 0, 2);
}

bool Markups::setMarkupStatus(int status) {
    // openId() is 0 when no stored markup is open; 0 is never listed, so the call returns false.
    return setMarkupStatus(openId(), status);
}

bool Markups::setMarkupStatus(long long annotationId, int status) {
    if (status < kStatusNew || status > kStatusCompleted)
        return false;
    const auto it = markups_.find(annotationId);
    if (it == markups_.end())
        return false;
    ServiceCallStatus call;
    service::setAnnotationStatus(quiet(), host_.modelId(), annotationId, status, host_.email(),
                                 &call);
    if (call.failed) {
        show(withError(kStatusFailedMessage, call.error));
        return false;
    }
    // The local record and the tree image change only after the service accepts the status. No
    // reload follows.
    it->second.record.status = status;
    tree_.setItemImage(it->second.item, statusImage(status), statusImage(status));
    host_.refresh();
    broadcast_.commentChanged();
    return true;
}

bool Markups::deleteMarkup() {
    return deleteMarkup(openId());
}

bool Markups::deleteMarkup(long long annotationId) {
    return deleteMarkup(annotationId, {});
}

bool Markups::deleteMarkup(long long annotationId,
                           const std::function<bool(const std::string&)>& confirmed) {
    const auto found = markups_.find(annotationId);
    if (found == markups_.end())
        return false;
    // Deletion is allowed only while the viewport is in the idle co-viewing mode.
    if (host_.connectionMode() != kConnectionModeIdle) {
        show(kDeleteRefusedMessage);
        return false;
    }
    if (confirmed && !confirmed(markupTreeText(found->second.record)))
        return false;
    ServiceCallStatus status;
    // This request uses the full connection, so a failure is reported by the service layer's own
    // message. The label is closed and the list reloaded whether or not the removal succeeded.
    service::removeAnnotation(connection_, annotationId, &status);
    closeMarkup();
    updateAnnotationsInTree();
    host_.refresh();
    broadcast_.commentChanged();
    return !status.failed;
}

std::string Markups::uploadSnapshot() {
    const std::vector<std::uint8_t> jpeg = host_.snapshotJpeg();
    // An empty image, or one over 500000 bytes, is not uploaded and gives an empty address.
    if (jpeg.empty() || jpeg.size() > kSnapshotBufferSize)
        return {};
    ServiceRecords answer = service::uploadScreenshot(connection_, jpeg.data(), jpeg.size());
    return answer.empty() ? std::string() : recordValue(answer[0], "BlobURL");
}

}  // namespace korvala::cloud
