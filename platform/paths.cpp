/*
 * Locates the home, data, temporary and executable paths from environment variables, the password
 * database and /proc, returning an empty path when none applies.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace korvala::platform {

namespace {

std::filesystem::path fromEnv(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one are treated alike.
    return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}

bool isFolder(const std::filesystem::path& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = fromEnv("HOME"); !home.empty())
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::filesystem::path roamingDataFolder() {
    if (auto p = fromEnv("KORVALA_DATA_HOME"); !p.empty())
        return p;
    // A relative XDG_DATA_HOME is ignored, while KORVALA_DATA_HOME is taken as given.
    if (auto p = fromEnv("XDG_DATA_HOME"); !p.empty() && p.is_absolute())
        return p;
    auto home = homeFolder();
    return home.empty() ? std::filesystem::path() : home / ".local" / "share";
}

std::filesystem::path temporaryFolder() {
    for (const char* name : {"KORVALA_TEMP", "TMPDIR"}) {
        // The first variable that is set decides: if KORVALA_TEMP names no folder, the result is
        // empty, without trying TMPDIR or /tmp.
        if (auto p = fromEnv(name); !p.empty())
            return isFolder(p) ? p : std::filesystem::path();
    }
    return isFolder("/tmp") ? std::filesystem::path("/tmp") : std::filesystem::path();
}

std::filesystem::path executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace korvala::platform
