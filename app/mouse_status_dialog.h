#pragma once
// The 3D mouse settings: whether Korvala may connect a 3D mouse, stored as
// "AllowMouseConnection". No 3D-mouse driver is supported, which the dialog
// says.

#include <QDialog>
#include <functional>

class QCheckBox;

namespace korvala::app {

class Settings;

class MouseStatusDialog : public QDialog {
public:
    static constexpr const char* kStatusText = "No mouse driver found";
    static constexpr const char* kCheckBoxText = "Allow Korvala to connect 3D mouse";
    static constexpr const char* kRestartText =
        "You must restart Korvala in order to apply changes.";

    // restartNotice tells the user a change needs a restart; by default a
    // message box (caption "Korvala").
    explicit MouseStatusDialog(Settings& settings, QWidget* parent = nullptr,
                               std::function<void()> restartNotice = {});

    QCheckBox* checkBox() const { return check_; }
    void accept() override;

private:
    Settings& settings_;
    QCheckBox* check_ = nullptr;
};

}  // namespace korvala::app
