#pragma once
// The about box: product name, this client's version and the newest other
// installed version.

#include <QDialog>

namespace korvala::app {

class AboutBox : public QDialog {
public:
    explicit AboutBox(const QString& installedVersion, QWidget* parent = nullptr);
};

}  // namespace korvala::app
