#pragma once
// Start-up's dialogs as Qt message boxes and the about box.

#include "app/startup.h"

namespace korvala::app {

class QtStartupUi final : public StartupUi {
public:
    InstallAnswer askInstallation(const QString& question) override;
    void showMessage(const QString& text) override;
    void showAbout(const QString& installedVersion) override;
};

}  // namespace korvala::app
