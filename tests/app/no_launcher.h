#pragma once
// A process launcher for tests that must not start programs: every start
// fails, as when the program is missing.

#include <QString>
#include <QStringList>
#include <optional>
#include "app/startup.h"

namespace korvala::test {

class NoLauncher : public app::ProcessLauncher {
public:
    bool startDetached(const QString&, const QStringList&) override { return false; }
    std::optional<int> run(const QString&, const QStringList&) override { return std::nullopt; }
};

}  // namespace korvala::test
