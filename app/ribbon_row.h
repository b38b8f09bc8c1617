#pragma once
// The panels of a ribbon tab, side by side. Where the row is narrower than
// its panels want, panels give way one by one, in the order they were given
// as collapsible, to a single button that drops their commands down as a
// menu, as ribbons do; they come back as the row widens again.

#include <QWidget>
#include <vector>

class QToolButton;

namespace korvala::app {

class RibbonRow : public QWidget {
public:
    explicit RibbonRow(QWidget* parent = nullptr);

    // full: the panel as shown with room; collapsed: its menu button, or
    // null for a panel that always stays whole. Both become children of the
    // row, in the order of the calls.
    void addPanel(QWidget* full, QToolButton* collapsed);
    // The order in which panels collapse, by the index of their addPanel.
    void setCollapseOrder(std::vector<int> order);
    bool collapsed(int panel) const;

    // As narrow as all collapsible panels collapsed; as wide as all whole.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A panel's text may change its width ("Open" or "Reload Dashboard").
    bool event(QEvent* event) override;

private:
    struct Panel {
        QWidget* full;
        QToolButton* collapsed;
    };
    // Shows each panel whole or collapsed for the row's width.
    void fit();
    int widthOf(const std::vector<bool>& collapsed) const;

    std::vector<Panel> panels_;
    std::vector<int> order_;
};

}  // namespace korvala::app
