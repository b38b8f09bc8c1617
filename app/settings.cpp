/*
 * Maps each SettingKey onto one INI file per scope through QSettings. The constructor opens the
 * user file and the machine file, store picks one of them by scope, and qtKey turns the backslash
 * path and value name into a slash-separated QSettings key. Reads return nullopt when a key is
 * absent, so callers can tell an unset value from an empty one. Writes go to disk at once and
 * report failure through the QSettings status.
 */
#include "app/settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>

namespace korvala::app {

namespace {

// Both scopes use the same file name, so only the folder tells them apart.
constexpr const char* kFileName = "Korvala.conf";

// "Korvala\Upgrade" + "GUID" → "Korvala/Upgrade/GUID".
QString qtKey(std::string_view path, std::string_view name) {
    QString key = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty name gives the group path alone, which subKeys needs. An empty path gives the bare
    // name with no leading slash.
    if (!name.empty()) {
        if (!key.isEmpty())
            key += QLatin1Char('/');
        key += QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    return key;
}

std::unique_ptr<QSettings> openFile(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFileName;
    // IniFormat with an explicit file name, so the location does not depend on the application's
    // organization or name.
    return std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

}  // namespace

std::filesystem::path Settings::defaultUserFolder() {
    // $XDG_CONFIG_HOME when it is absolute, else ~/.config; never a folder
    // relative to wherever the program was started.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(config.toStdString()) / "Halvorn";
}

std::filesystem::path Settings::defaultMachineFolder() {
    // A variable that is set but empty counts as unset and falls back to the system folder.
    if (const char* dir = std::getenv("KORVALA_MACHINE_CONFIG_DIR"); dir && *dir)
        return dir;
    return "/etc/xdg/Halvorn";
}

// Delegates to the explicit-folder constructor, so tests and the real program open their files the
// same way.
Settings::Settings() : Settings(defaultUserFolder(), defaultMachineFolder()) {}

Settings::Settings(std::filesystem::path userFolder, std::filesystem::path machineFolder)
    : user_(openFile(userFolder)), machine_(openFile(machineFolder)) {}

Settings::~Settings() = default;

QSettings& Settings::store(Scope scope) const {
    // Both stores are created in the constructor and kept for the object's whole life, so this
    // dereference always has an object.
    return scope == Scope::User ? *user_ : *machine_;
}

std::filesystem::path Settings::fileOf(Scope scope) const {
    return store(scope).fileName().toStdString();
}

std::optional<QString> Settings::value(const SettingKey& key) const {
    QSettings& s = store(key.scope);
    const QString name = qtKey(key.path, key.name);
    // contains separates an absent key from one stored empty. An empty stored value gives an empty
    // string, not nullopt.
    if (!s.contains(name))
        return std::nullopt;
    return s.value(name).toString();
}

std::optional<QString> Settings::valueUserFirst(const SettingKey& key) const {
    if (auto own = value(SettingKey{Scope::User, key.path, key.name}))
        return own;
    // A user value hides the machine's, even when the user value is empty. The machine file is
    // read only when the user file lacks the key.
    return value(SettingKey{Scope::Machine, key.path, key.name});
}

std::optional<int> Settings::intValue(const SettingKey& key) const {
    const auto text = value(key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Trimmed first, so " 1 " reads as 1. Text such as "1x" or an empty string makes ok false and
    // gives nullopt.
    const int number = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

bool Settings::setValue(const SettingKey& key, const QString& value) {
    QSettings& s = store(key.scope);
    s.setValue(qtKey(key.path, key.name), value);
    // sync writes the change now, and only the status after it shows an unwritable file.
    s.sync();
    return s.status() == QSettings::NoError;
}

QStringList Settings::subKeys(Scope scope, std::string_view path) const {
    QSettings& s = store(scope);
    s.beginGroup(qtKey(path, {}));
    QStringList groups = s.childGroups();
    s.endGroup();
    return groups;
}

}  // namespace korvala::app
