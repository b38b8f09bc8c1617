/*
 * Lays panels out in a horizontal box ahead of a trailing stretch. On every resize or layout
 * request it shows each panel either as its full widget or as its collapsed button. fit walks the
 * collapse order and collapses one more panel while the summed size hints exceed the row's width.
 * widthOf sums those hints, margins and spacing for any such choice. minimumSizeHint reports the
 * width with every ordered panel collapsed, and sizeHint the width with all of them whole.
 */
#include "app/ribbon_row.h"

#include <QBoxLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

namespace korvala::app {

RibbonRow::RibbonRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // Tight, as ribbons are: every pixel saved keeps a panel whole.
    row->setContentsMargins(2, 4, 2, 4);
    row->setSpacing(3);
    row->addStretch(1);
}

void RibbonRow::addPanel(QWidget* full, QToolButton* collapsed) {
    // The static_cast relies on the constructor having installed a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Before the stretch that keeps the panels to the left.
    const int at = row->count() - 1;
    row->insertWidget(at, full);
    if (collapsed) {
        collapsed->setParent(this);
        collapsed->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        // Kept hidden until fit finds the row too narrow for the full panel.
        collapsed->hide();
        row->insertWidget(at + 1, collapsed);
    }
    panels_.push_back({full, collapsed});
    // Tells the enclosing layout that the size hints changed.
    updateGeometry();
}

void RibbonRow::setCollapseOrder(std::vector<int> order) {
    order_ = std::move(order);
    fit();
}

bool RibbonRow::collapsed(int panel) const {
    const Panel& p = panels_.at(std::size_t(panel));
    // A panel without a button never counts as collapsed; isVisibleTo checks the full widget
    // relative to the row, so the answer holds even while the row itself is hidden.
    return p.collapsed && !p.full->isVisibleTo(this);
}

int RibbonRow::widthOf(const std::vector<bool>& collapsed) const {
    const QMargins m = layout()->contentsMargins();
    int width = m.left() + m.right();
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const QWidget* shown = collapsed[i] ? panels_[i].collapsed : panels_[i].full;
        width += shown->sizeHint().width();
    }
    if (!panels_.empty())
        width += layout()->spacing() * int(panels_.size() - 1);
    return width;
}

QSize RibbonRow::minimumSizeHint() const {
    std::vector<bool> collapsed(panels_.size(), false);
    // Every index in order_ must be a valid panel index; panels without a button stay whole even
    // when listed.
    for (int i : order_)
        collapsed[std::size_t(i)] = panels_[std::size_t(i)].collapsed != nullptr;
    return {widthOf(collapsed), sizeHint().height()};
}

QSize RibbonRow::sizeHint() const {
    const QMargins m = layout()->contentsMargins();
    int height = 0;
    for (const Panel& p : panels_)
        height = std::max(height, p.full->sizeHint().height());
    return {widthOf(std::vector<bool>(panels_.size(), false)), height + m.top() + m.bottom()};
}

void RibbonRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

bool RibbonRow::event(QEvent* event) {
    // A layout request arrives when a child's size hint changes, for example when a button's text
    // grows, so the panels are refitted to the new widths.
    if (event->type() == QEvent::LayoutRequest)
        fit();
    return QWidget::event(event);
}

void RibbonRow::fit() {
    std::vector<bool> collapsed(panels_.size(), false);
    for (int i : order_) {
        // The width is checked before each collapse. With order {2, 0}: if everything fits whole,
        // nothing collapses; otherwise panel 2 collapses, and panel 0 follows only if the row is
        // still too narrow.
        if (widthOf(collapsed) <= width())
            break;
        if (panels_[std::size_t(i)].collapsed)
            collapsed[std::size_t(i)] = true;
    }
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (!panels_[i].collapsed)
            continue;
        // Panels without a button were skipped above, so their visibility is never changed here.
        panels_[i].full->setVisible(!collapsed[i]);
        panels_[i].collapsed->setVisible(collapsed[i]);
    }
}

}  // namespace korvala::app
