// The open markup's label over the frame and the markup menu: a right
// click on the label or on a markup's tree entry offers deletion and the
// status; the commands go to the markups layer through IMarkupCommands.
#include <charconv>

#include "control/inspection_tools.h"
#include "control/navigation.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"

namespace Nimbrel {

std::vector<MenuItem> markupMenu(int status) {
    MenuItem popup{0, "Markup Status...", false, {}};
    popup.submenu = {{kCommandMarkupNew, "New", status == 0, {}},
                     {kCommandMarkupWorking, "Working", status == 1, {}},
                     {kCommandMarkupCompleted, "Completed", status == 2, {}}};
    return {{kCommandOpenMarkup, "Open Markup", false, {}},
            {kCommandDeleteMarkup, "Delete Markup", false, {}},
            popup};
}

void CNimbrelCtl::showMarkupLabel(std::optional<MarkupLabelContent> content) {
    // Writing ends with the label it writes in.
    const auto& shown = markupLabel();
    if (writing_.active && (!content || !shown || content->annotationId != shown->annotationId))
        endMarkupWriting();
    // While a label is open, placed or browsed, a click goes to its corner
    // buttons.
    if (content && !keysBeforeLabel_) {
        keysBeforeLabel_ = writing_.active ? writing_.keysBefore : navigation_.current;
        if (writing_.active)
            writing_.keysBefore = &navigation_.builtIn.annotation;
        else
            navigation_.current = &navigation_.builtIn.annotation;
    } else if (!content && keysBeforeLabel_) {
        navigation_.current = keysBeforeLabel_;
        keysBeforeLabel_ = nullptr;
    }
    if (content)
        overlays_.setMarkupLabel(std::array<double, 2>{content->u, content->v});
    else
        overlays_.setMarkupLabel(std::nullopt);
    // A paint later: a reload closes and reopens the label in one go.
    if (overlays_.markupLabelOverlay().setContent(std::move(content)))
        site_.invalidate();
}

std::optional<long long> CNimbrelCtl::markupAt(int x, int y) const {
    const auto& label = overlays_.markupLabelOverlay();
    if (label.content() && label.hitTest(x, y))
        return label.content()->annotationId;
    return treeMarkupAt(x, y);
}

std::optional<long long> CNimbrelCtl::treeMarkupAt(int x, int y) const {
    if (!tree_ || !tree_->hitTest(x, y))
        return std::nullopt;
    const TreeRect& area = tree_->area();
    const TreeHit hit = tree_->model().hitTest(x - area.left, y - area.top);
    const auto* data = tree_->model().data(hit.item);
    const auto* entry = data ? std::any_cast<TreeMarkupEntry>(data) : nullptr;
    if (!entry)
        return std::nullopt;
    long long id = 0;
    const char* end = entry->id.data() + entry->id.size();
    const auto [at, error] = std::from_chars(entry->id.data(), end, id);
    if (error != std::errc() || at != end || id <= 0)
        return std::nullopt;
    return id;
}

bool CNimbrelCtl::showMarkupMenu(int x, int y) {
    const std::optional<long long> id = markupAt(x, y);
    if (!id)
        return false;
    // The label of a markup still being written has nothing to delete or
    // rate; its click goes nowhere else either.
    if (*id == 0 || !markupCommands_)
        return true;
    const int status = markupCommands_->markupStatus(*id);
    if (status < 0)
        return true;
    const int command = site_.trackPopupMenu(markupMenu(status), x, y);
    tools_->menuJustShown = true;
    if (command == 0)
        return true;
    markupMenuTarget_ = *id;
    onCommand(command);
    markupMenuTarget_ = 0;
    return true;
}

bool CNimbrelCtl::openMarkupAt(int x, int y) {
    const std::optional<long long> id = treeMarkupAt(x, y);
    if (!id || !markupCommands_)
        return false;
    markupCommands_->openMarkup(*id);
    redraw_.request();
    return true;
}

bool CNimbrelCtl::pressOnMarkupLabel(int x, int y) {
    const auto& label = overlays_.markupLabelOverlay();
    if (!label.content() || !label.hitTest(x, y) ||
        markupCornerButton(x, y, clientWidth_) != MarkupCornerButton::None)
        return false;
    // Its writable line takes the keys from now on; the writing already
    // going on simply goes on.
    finishAtOnce();
    if (!writing_.active)
        onCommand(kCommandWriteMarkup);
    return true;
}

void CNimbrelCtl::beginMarkupWriting() {
    if (!writing_.active) {
        writing_.active = true;
        writing_.keysBefore = navigation_.current;
        navigation_.current = &navigation_.builtIn.empty;
    }
    // Writing goes on from what the label's writable line holds.
    writing_.text.clear();
    if (const auto& label = markupLabel()) {
        if (label->annotationId == 0)
            writing_.text = label->markup.text;
        else if (!label->replies.empty())
            writing_.text = label->replies.back().text;
    }
}

void CNimbrelCtl::endMarkupWriting() {
    if (!writing_.active)
        return;
    navigation_.current = writing_.keysBefore ? writing_.keysBefore : navigation_.remembered;
    writing_ = {};
}

bool CNimbrelCtl::onText(const std::string& text) {
    if (!writing_.active)
        return false;
    bool changed = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        writing_.text += c;
        changed = true;
    }
    if (changed)
        markupTextEdited();
    return true;
}

bool CNimbrelCtl::onKeyDown(unsigned virtualKey, bool ctrl) {
    pressedKeys_ |= virtualKey;
    if (!writing_.active)
        return runViewKey(virtualKey, ctrl);
    switch (virtualKey) {
        case 0x08: {
            if (writing_.text.empty())
                return true;
            // A whole character, not the last byte of its UTF-8 sequence.
            std::size_t end = writing_.text.size() - 1;
            while (end > 0 && (static_cast<unsigned char>(writing_.text[end]) & 0xC0) == 0x80)
                --end;
            writing_.text.erase(end);
            markupTextEdited();
            return true;
        }
        case 0x0D:
            writing_.text += '\n';
            markupTextEdited();
            return true;
        case 0x1B:
            endMarkupWriting();
            return true;
        default:
            return false;
    }
}

void CNimbrelCtl::markupTextEdited() {
    // The markups layer takes the text and shows the label with it again.
    if (markupCommands_)
        markupCommands_->markupTextChanged(writing_.text);
}

void CNimbrelCtl::runMarkupCommand(int command) {
    if (!markupCommands_)
        return;
    long long id = markupMenuTarget_;
    if (id == 0 && markupLabel())
        id = markupLabel()->annotationId;
    // A new markup has no identifier yet: nothing to act on.
    if (id > 0)
        markupCommands_->markupCommand(command, id);
}

}  // namespace Nimbrel
