#pragma once
// The viewer's configuration: one INI file per scope, holding the key paths
// and value names the viewer has always used below "SOFTWARE\Halvorn".
//
//   user     $XDG_CONFIG_HOME/Halvorn/Korvala.conf   (default ~/.config)
//   machine  /etc/xdg/Halvorn/Korvala.conf           (KORVALA_MACHINE_CONFIG_DIR
//                                                      names another folder)
//
// A key path such as "Korvala" or "Korvala\Upgrade" is an INI group; the
// application profile lives below the user key "Korvala". Installed client
// versions are the sub-keys of the machine key "Korvala", one group each
// ([Korvala] 0.9.8.0\Path=...). Only the UI thread uses settings.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

class QSettings;

namespace korvala::app {

enum class Scope { User, Machine };

struct SettingKey {
    Scope scope;
    std::string_view path;  // backslash-separated, below SOFTWARE\Halvorn
    std::string_view name;
};

namespace keys {
inline constexpr SettingKey kParserPath{Scope::Machine, "Parser", "Path"};
inline constexpr std::string_view kInstalledVersions = "Korvala";  // machine sub-keys
inline constexpr SettingKey kDontAskInstallation{Scope::User, "Korvala", "DontAskInstallation"};
inline constexpr SettingKey kInstalled{Scope::User, "Korvala", "Installed"};
inline constexpr SettingKey kAllowMouseConnection{Scope::User, "Zentaro", "AllowMouseConnection"};
// Application profile.
inline constexpr SettingKey kApplicationLook{Scope::User, "Korvala", "ApplicationLook"};
inline constexpr SettingKey kUpgradeGuid{Scope::User, "Korvala\\Upgrade", "GUID"};
inline constexpr SettingKey kWelcomeTutorialShown{Scope::User, "Korvala\\WelcomeTutorial",
                                                  "IsShown"};
inline constexpr SettingKey kIdentityProvider{Scope::User, "Korvala\\Account", "IdentityProvider"};
// The cloud service endpoint; the user's file overrides the machine's. Not
// below "Korvala", whose machine sub-keys are installed versions.
inline constexpr SettingKey kServiceHost{Scope::Machine, "Service", "Host"};
inline constexpr SettingKey kServicePort{Scope::Machine, "Service", "Port"};
}  // namespace keys

// The version this client writes as "Installed" when none is recorded.
inline constexpr std::string_view kClientVersion = "0.9.8.0";

class Settings {
public:
    // The folders of this machine and user (see above).
    Settings();
    // Explicit folders, each holding a Korvala.conf (tests).
    Settings(std::filesystem::path userFolder, std::filesystem::path machineFolder);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    static std::filesystem::path defaultUserFolder();
    static std::filesystem::path defaultMachineFolder();

    std::optional<QString> value(const SettingKey& key) const;
    // The value, read from the user's file first for keys that either scope
    // may hold (the service endpoint).
    std::optional<QString> valueUserFirst(const SettingKey& key) const;
    // A DWORD-like value: nullopt when missing or not a number.
    std::optional<int> intValue(const SettingKey& key) const;

    // Written at once. Returns false when the file cannot be written (a
    // read-only machine folder, a full disk).
    bool setValue(const SettingKey& key, const QString& value);

    // The names of the sub-keys of a key path.
    QStringList subKeys(Scope scope, std::string_view path) const;

    std::filesystem::path fileOf(Scope scope) const;

private:
    QSettings& store(Scope scope) const;

    std::unique_ptr<QSettings> user_;
    std::unique_ptr<QSettings> machine_;
};

}  // namespace korvala::app
