#pragma once
// The local files opened last, most recent first, kept in the user's
// settings (the profile's "Recent File List", values "File1" to "File8").

#include <QString>
#include <QStringList>

namespace korvala::app {

class Settings;

inline constexpr int kRecentFileCount = 8;

class RecentFiles {
public:
    // settings must outlive this object.
    explicit RecentFiles(Settings& settings) : settings_(settings) {}

    // As stored, most recent first; empty values are skipped.
    QStringList files() const;
    // The file (made absolute) becomes the most recent; an earlier entry for
    // it goes, and the list keeps kRecentFileCount entries.
    void add(const QString& path);

private:
    Settings& settings_;
};

}  // namespace korvala::app
