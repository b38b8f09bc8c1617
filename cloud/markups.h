#pragma once
// Markups: shared comments stored by the service with the view they were
// written in. This object keeps the markups of the shown model, the one
// label open for editing or reading, and the "Markups" branch of the tree.
// It talks to the viewer control only through the three interfaces below,
// which the control implements; every call runs on the user-interface
// thread, under the control's render lock where the control needs one.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/markup_record.h"
#include "cloud/message_box.h"
#include "cloud/service_client.h"

namespace korvala::cloud {

inline constexpr const char* kMarkupsRoot = "Markups";
inline constexpr int kStatusImageBase = 8;  // 8 New, 9 Working, 10 Completed
inline constexpr std::size_t kSnapshotBufferSize = 500000;
inline constexpr int kConnectionModeIdle = 4;
inline constexpr int kConnectionModeHost = 2;

struct MarkupLabel;

// What the markups need of the viewer control.
class IMarkupHost {
public:
    virtual ~IMarkupHost() = default;
    virtual std::string userName() = 0;
    virtual std::string email() = 0;  // the signed-in account
    virtual long long modelId() = 0;
    // False while the control shows no cloud model (its model GUID is the
    // built-in default).
    virtual bool isCloudModel() = 0;
    // True while the application has marked the control offline.
    virtual bool offline() = 0;
    // The view state now: everything of MarkupView but the model, e-mail,
    // text, label position and snapshot address, which the markups fill in.
    virtual MarkupView captureView() = 0;
    // The viewport as a JPEG image; empty when it cannot be made.
    virtual std::vector<std::uint8_t> snapshotJpeg() = 0;
    // The co-viewing connection mode of the viewport (4 = Idle, 2 = Host).
    virtual int connectionMode() = 0;
    // Markup placing was switched off (the Add Markup command's flag).
    virtual void markupPlacingEnded() = 0;
    // Refresh the tree and redraw.
    virtual void refresh() = 0;
    // The open label changed: what it shows now, or null when it closed.
    // The pointer is valid during the call only.
    virtual void labelChanged(const MarkupLabel* /*label*/) {}
};

// The control's tree as the markups use it. Item handles are the tree's own;
// 0 is no item.
class IMarkupTree {
public:
    using Item = std::uint64_t;
    virtual ~IMarkupTree() = default;
    virtual Item findOrCreateRoot(const std::string& name) = 0;
    virtual void removeChildren(Item parent) = 0;
    virtual Item addItem(Item parent, const std::string& text, int image, int selectedImage) = 0;
    virtual void setItemImage(Item item, int image, int selectedImage) = 0;
    // A markup's entry: its text and the image of its status. A tree that
    // can tell which markup an entry stands for keeps the identifier.
    virtual Item addMarkupItem(Item parent, long long /*annotationId*/, const std::string& text,
                               int image) {
        return addItem(parent, text, image, image);
    }
};

// Co-viewing frames that keep the other participants' markups in step.
class ICoViewingBroadcast {
public:
    virtual ~ICoViewingBroadcast() = default;
    virtual void commentChanged() = 0;
    virtual void showCommentLabel(long long annotationId) = 0;
    virtual void hideCommentLabel(long long annotationId) = 0;
};

// For a viewer that is not co-viewing.
class NoCoViewingBroadcast final : public ICoViewingBroadcast {
public:
    void commentChanged() override {}
    void showCommentLabel(long long) override {}
    void hideCommentLabel(long long) override {}
};

struct LabelLine {
    std::string header;
    std::string text;
};

// The open label: a new markup being written, or a stored markup with its
// replies (the last of which may be a reply being written).
struct MarkupLabel {
    std::string temporaryId;     // a fresh GUID while the markup is new
    long long annotationId = 0;  // 0 while new
    // Normalised to the viewport as the co-viewing pointer is: from its
    // centre, in units of its shorter side.
    double x = 0, y = 0;
    LabelLine markup;
    std::vector<LabelLine> replies;
    bool replyInProgress = false;

    bool isNew() const { return annotationId == 0; }
};

struct MarkupEntry {
    MarkupRecord record;
    std::vector<MarkupRecord> replies;
    IMarkupTree::Item item = 0;
};

// "At Sunday, December 13, 2026 04:05:06" in local time, in English
// whatever the locale.
std::string markupTimeText(std::time_t when);
// The tree text of a markup: Author: "Text" at CreationDate, the text cut to
// 15 characters and "..." when it has 16 or more.
std::string markupTreeText(const MarkupRecord& markup);

class Markups {
public:
    // connection.messages is where the markups show their failures; the
    // requests themselves report through them only for deletion.
    Markups(ServiceConnection connection, IMarkupHost& host, IMarkupTree& tree,
            ICoViewingBroadcast& broadcast);

    // Starts a new label at (x, y) (normalised) when placing is on; closes
    // any open label first.
    void beginMarkup(bool placing, double x, double y, std::time_t now = std::time(nullptr));
    // Starts a reply under the open stored markup.
    bool beginReply(std::time_t now = std::time(nullptr));
    // The text of what is being written: the new markup, or the reply.
    bool setLabelText(const std::string& text);

    // Sends the open label as a new markup or as a reply. False when there is
    // nothing to send or the service did not take it; the label then stays
    // open with its text.
    bool submitMarkup();
    void cancelMarkup();
    void closeMarkup();
    // Reloads the model's markups and rebuilds the "Markups" branch.
    void updateAnnotationsInTree();
    // Shows markup id's label with its replies; the record, for the control
    // to restore the view from, or null when there is no such markup.
    const MarkupRecord* openMarkup(long long annotationId);
    // The status and deletion commands act on the open markup, or on the
    // markup given (a right click on its tree entry). False when there is
    // no such markup, or the service or the co-viewing mode refused.
    bool setMarkupStatus(int status);
    bool setMarkupStatus(long long annotationId, int status);
    bool deleteMarkup();
    bool deleteMarkup(long long annotationId);
    // As above, once confirmed(the markup's tree text) agrees; it is asked
    // only when the markup could go.
    bool deleteMarkup(long long annotationId,
                      const std::function<bool(const std::string&)>& confirmed);
    // The stored status of markup id (0 New, 1 Working, 2 Completed), or -1
    // for a markup not listed.
    int markupStatus(long long annotationId) const;
    // Uploads the viewport's snapshot; its address, or empty.
    std::string uploadSnapshot();
    // Shows text to the user with the markups' caption.
    void tell(const std::string& text) { show(text); }

    // The viewport's comment tool: code 1 begins a markup (placing as the
    // Add Markup command's flag says, at the normalised mouse position x, y),
    // 0 submits, 2 cancels, 3 closes. False for any other code, or when the
    // operation did nothing.
    bool enableCommentTool(int code, bool placing = false, double x = 0, double y = 0);

    const std::optional<MarkupLabel>& openLabel() const { return label_; }
    const std::map<long long, MarkupEntry>& markups() const { return markups_; }

private:
    void show(const std::string& text);
    ServiceConnection quiet() const;
    // Tells the host what the label shows after every change.
    void labelChanged();
    long long openId() const { return label_ && !label_->isNew() ? label_->annotationId : 0; }

    ServiceConnection connection_;
    IMarkupHost& host_;
    IMarkupTree& tree_;
    ICoViewingBroadcast& broadcast_;
    std::optional<MarkupLabel> label_;
    std::map<long long, MarkupEntry> markups_;
};

}  // namespace korvala::cloud
