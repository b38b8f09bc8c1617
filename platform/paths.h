#pragma once
// Where the viewer keeps its files.

#include <filesystem>

namespace korvala::platform {

// The per-user roaming data folder: $XDG_DATA_HOME, else ~/.local/share.
// KORVALA_DATA_HOME overrides both (tests point it at a scratch folder).
std::filesystem::path roamingDataFolder();
// The temporary folder: $TMPDIR, else /tmp. KORVALA_TEMP overrides both.
// Empty when none of them names an existing folder.
std::filesystem::path temporaryFolder();
// The user's home folder: $HOME, else the password database; empty if unknown.
std::filesystem::path homeFolder();
// Full path of the running executable; empty if unknown.
std::filesystem::path executablePath();

}  // namespace korvala::platform
