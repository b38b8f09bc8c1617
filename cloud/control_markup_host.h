#pragma once
// The markups over a live viewer control: the view a markup is written in is
// read from the control, opening a markup puts that view back, the snapshot
// is the control's markup picture, the "Markups" branch lives in the
// control's feature tree, the open label is drawn by the control, and the
// control's markup menu runs its commands here.

#include <functional>
#include <string>
#include <vector>

#include "cloud/markups.h"
#include "control/markup_commands.h"
#include "control/markup_label_overlay.h"

namespace Nimbrel {
class CNimbrelCtl;
class CTransparentTreeView;
}  // namespace Nimbrel

namespace korvala::cloud {

// Where the reply labels of an open markup go, in client pixels.
using Nimbrel::kReplyBottomMargin;
using Nimbrel::kReplyRightOffset;
using Nimbrel::kReplySpacing;
using Nimbrel::kReplyTop;

struct PlacedLabel {
    int x = 0, y = 0;
    LabelLine line;
};

// The open label as it would be drawn.
struct ShownMarkupLabel {
    long long annotationId = 0;
    PlacedLabel markup;
    // Only the replies that fit; the last replies when not all do.
    std::vector<PlacedLabel> replies;
    std::size_t firstReply = 0;
};

// The label as the control shows it.
Nimbrel::MarkupLabelContent labelContent(const MarkupLabel& label);
// Places label and its replies in a view of width x height pixels as the
// control draws them.
ShownMarkupLabel placeLabel(const MarkupLabel& label, int width, int height);

class ControlMarkupHost final : public IMarkupHost {
public:
    explicit ControlMarkupHost(Nimbrel::CNimbrelCtl& control) : control_(control) {}

    // What the application knows: the account and the shown cloud model
    // (0 while none is shown).
    void setEmail(std::string email) { email_ = std::move(email); }
    void setModelId(long long id) { modelId_ = id; }
    void setOffline(bool offline) { offline_ = offline; }
    // The application's turntable navigation is active: the view is stored
    // with projection mode 4.
    void setTurntable(bool on) { turntable_ = on; }
    // The Add Markup command's flag.
    void setPlacing(bool placing) { placing_ = placing; }
    bool placing() const { return placing_; }
    // Called when placing was switched off by the markups.
    std::function<void()> placingEnded;

    std::string userName() override;
    std::string email() override { return email_; }
    long long modelId() override { return modelId_; }
    bool isCloudModel() override { return modelId_ > 0; }
    bool offline() override { return offline_; }
    MarkupView captureView() override;
    std::vector<std::uint8_t> snapshotJpeg() override;
    int connectionMode() override;
    void markupPlacingEnded() override;
    void refresh() override;
    // The control draws the open label.
    void labelChanged(const MarkupLabel* label) override;

    // Puts the view of markup back into the control: components, modes,
    // camera, section and rotation centre.
    void restoreView(const MarkupRecord& markup);

private:
    Nimbrel::CNimbrelCtl& control_;
    std::string email_;
    long long modelId_ = 0;
    bool offline_ = false;
    bool placing_ = false;
    bool turntable_ = false;
};

// The "Markups" branch of the control's feature tree.
class ControlMarkupTree final : public IMarkupTree {
public:
    explicit ControlMarkupTree(Nimbrel::CTransparentTreeView& tree) : tree_(tree) {}

    Item findOrCreateRoot(const std::string& name) override;
    void removeChildren(Item parent) override;
    Item addItem(Item parent, const std::string& text, int image, int selectedImage) override;
    void setItemImage(Item item, int image, int selectedImage) override;
    // The entry keeps the markup's identifier, so that a right click on it
    // opens the markup menu for that markup.
    Item addMarkupItem(Item parent, long long annotationId, const std::string& text,
                       int image) override;

private:
    Nimbrel::CTransparentTreeView& tree_;
};

// Opens markup id: ends placing, restores its view into the control and
// answers the label as placed over the current viewport. False when there
// is no such markup. A stored view with numbers a camera cannot take is
// not applied: the user is told and the label shows over the view as it is.
bool openMarkupInControl(Markups& markups, ControlMarkupHost& host, Nimbrel::CNimbrelCtl& control,
                         long long annotationId, ShownMarkupLabel* shown = nullptr);

// The markups' co-viewing frames, sent through the co-viewing state of the
// control's current viewport (which sends only what its mode allows).
class ControlCoViewingBroadcast final : public ICoViewingBroadcast {
public:
    explicit ControlCoViewingBroadcast(Nimbrel::CNimbrelCtl& control) : control_(control) {}
    void commentChanged() override;
    void showCommentLabel(long long annotationId) override;
    void hideCommentLabel(long long annotationId) override;

private:
    Nimbrel::CNimbrelCtl& control_;
};

// What the other participants' frames ask of the markups, on the window's
// thread: a reload (1034), opening (1035) or closing (1036) the label of
// the markup the message names, and the end of markup placing (1037). Removed again with
// removeMarkupMessages before markups goes away.
void installMarkupMessages(Nimbrel::CNimbrelCtl& control, Markups& markups,
                           ControlMarkupHost& host);
void removeMarkupMessages(Nimbrel::CNimbrelCtl& control);

// The control's markup menu: opening, deletion and status changes of the
// markup that was right-clicked; opening by a click on its tree entry; the
// text typed into the open label (command 368 makes it writable: a new
// markup's text, or a reply under a stored one); the label's corner buttons. Installs itself on the
// control while it lives. With host, a markup sent by its corner button ends markup placing.
class ControlMarkupCommands final : public Nimbrel::IMarkupCommands {
public:
    ControlMarkupCommands(Nimbrel::CNimbrelCtl& control, Markups& markups,
                          ControlMarkupHost* host = nullptr);
    ~ControlMarkupCommands() override;
    ControlMarkupCommands(const ControlMarkupCommands&) = delete;
    ControlMarkupCommands& operator=(const ControlMarkupCommands&) = delete;

    // Needs the host the commands were made with; false without one.
    bool openMarkup(long long annotationId) override;
    int markupStatus(long long annotationId) override;
    void markupCommand(int command, long long annotationId) override;
    void markupTextChanged(const std::string& text) override;
    void markupCornerButton(bool submit) override;

private:
    Nimbrel::CNimbrelCtl& control_;
    Markups& markups_;
    ControlMarkupHost* host_;
};

// Routes the viewports' comment tool commands to markups: a new label goes
// where the last press was in the viewport, placed as host says. Removed
// again with control.setCommentTool({}) before markups goes away.
void installCommentTool(Nimbrel::CNimbrelCtl& control, Markups& markups, ControlMarkupHost& host);

}  // namespace korvala::cloud
