#pragma once
// CZENTAROView: the one view of the main frame. It will host the dashboard
// browser and the viewer control; until a control exists it draws
// "Loading...".

#include <QWidget>

namespace korvala::app {

class CZENTAROView : public QWidget {
public:
    static constexpr const char* kLoadingText = "Loading...";

    explicit CZENTAROView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvala::app
