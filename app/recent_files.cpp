/*
 * Keeps the recent-file list in eight user-scope settings values under one group, reading them in
 * slot order and rewriting them from the front whenever a file is added.
 */
#include "app/recent_files.h"

#include <QFileInfo>
#include <array>

#include "app/settings.h"

namespace korvala::app {

namespace {

constexpr std::string_view kGroup = "Korvala\\Recent File List";
constexpr std::array<std::string_view, kRecentFileCount> kNames{"File1", "File2", "File3", "File4",
                                                                "File5", "File6", "File7", "File8"};

// i must lie in 0 to kRecentFileCount - 1, since kNames has exactly that many names.
SettingKey entry(int i) {
    return SettingKey{Scope::User, kGroup, kNames[std::size_t(i)]};
}

}  // namespace

QStringList RecentFiles::files() const {
    QStringList out;
    for (int i = 0; i < kRecentFileCount; ++i)
        if (const auto value = settings_.value(entry(i)); value && !value->isEmpty())
            out << *value;
    return out;
}

void RecentFiles::add(const QString& path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    QStringList list = files();
    list.removeAll(file);
    list.prepend(file);
    // The list never shrinks: only its first entries are written.
    for (int i = 0; i < kRecentFileCount && i < list.size(); ++i)
        settings_.setValue(entry(i), list[i]);
}

}  // namespace korvala::app
