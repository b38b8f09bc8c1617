// The open markup's label over the frame and the markup menu: a right
// click on the label or on a markup's tree entry offers deletion and the
// status; the commands go to the markups layer through IMarkupCommands.
#include <charconv>

#include "control/inspection_tools.h"
#include "control/nimbrel_ctl.h"
#include "control/transparent_tree_view.h"

namespace Nimbrel {

std::vector<MenuItem> markupMenu(int status) {
    MenuItem popup{0, "Markup Status...", false, {}};
    popup.submenu = {{kCommandMarkupNew, "New", status == 0, {}},
                     {kCommandMarkupWorking, "Working", status == 1, {}},
                     {kCommandMarkupCompleted, "Completed", status == 2, {}}};
    return {{kCommandDeleteMarkup, "Delete Markup", false, {}}, popup};
}

void CNimbrelCtl::showMarkupLabel(std::optional<MarkupLabelContent> content) {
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
