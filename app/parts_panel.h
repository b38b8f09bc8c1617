#pragma once
// The panel beside the view: a field that finds parts in the feature tree
// by name, and the properties of the selected part. It reads the active
// control whenever the control shows a frame or the frame's state changes.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace Nimbrel {
class CNimbrelCtl;
}

namespace korvala::app {

class PartsPanel final : public QWidget {
public:
    static constexpr const char* kNothingSelected = "No part selected.";

    // activeControl: the control to act on, null while there is none.
    PartsPanel(std::function<Nimbrel::CNimbrelCtl*()> activeControl, QWidget* parent = nullptr);

    // Shows the selected part's properties as they are now.
    void refresh();
    QLineEdit* findField() const { return find_; }
    // The lines the panel shows ("Name: Box", ...), for the journey probe.
    QStringList lines() const;

private:
    void find(const QString& text);
    void selectFirstMatch();

    std::function<Nimbrel::CNimbrelCtl*()> activeControl_;
    QLineEdit* find_ = nullptr;
    QLabel* properties_ = nullptr;
    std::vector<std::string> matches_;
    Nimbrel::CNimbrelCtl* lastControl_ = nullptr;
};

}  // namespace korvala::app
