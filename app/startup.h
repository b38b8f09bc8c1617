#pragma once
// Start-up of one viewer process: what its single window will show, decided
// from the command line, the machine's installation and connectivity. The
// dialogs and the process starts go through small interfaces so that every
// path can be driven by a test.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"

namespace korvala::app {

inline constexpr std::string_view kInstallQuestion =
    "Do you want to install the Korvala client software? [Recommended]\n\n"
    "No - And don't ask any more.\n"
    "Cancel - Not this time, just view the model.";
inline constexpr std::string_view kCaption = "Korvala";
inline constexpr std::string_view kDefaultServiceHost = "localhost";
// The model the local parser writes.
inline constexpr std::string_view kLocalModelId = "1";
inline constexpr std::string_view kInstallerPath = "/KorvalaServices/Download.aspx";

enum class InstallAnswer { Yes, No, Cancel };

// Dialogs of start-up; every one is modal, caption "Korvala".
class StartupUi {
public:
    virtual ~StartupUi() = default;
    virtual InstallAnswer askInstallation(const QString& question) = 0;
    virtual void showMessage(const QString& text) = 0;
    virtual void showAbout(const QString& installedVersion) = 0;
};

// Other programs are started with an argument vector, never through a
// shell, so that a path or an identifier is always one argument.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual bool startDetached(const QString& program, const QStringList& args) = 0;
    // Runs to the end without a time limit: the exit code, or nullopt when
    // the program could not start or died from a signal.
    virtual std::optional<int> run(const QString& program, const QStringList& args) = 0;
    // As run, keeping what the program wrote on standard error in errors.
    virtual std::optional<int> runKeepingErrors(const QString& program, const QStringList& args,
                                                QString& errors) {
        errors.clear();
        return run(program, args);
    }
};

// The environment of a window this one starts: it works for the account
// this one is signed in as (KORVALA_TOKEN), and for nobody once signed out.
QProcessEnvironment windowEnvironment();

// QProcess.
class SystemProcessLauncher final : public ProcessLauncher {
public:
    bool startDetached(const QString& program, const QStringList& args) override;
    std::optional<int> run(const QString& program, const QStringList& args) override;
    // Standard error is also passed on to ours, for the log.
    std::optional<int> runKeepingErrors(const QString& program, const QStringList& args,
                                        QString& errors) override;
};

QStringList toQStringList(const std::vector<std::string>& args);

// What the installed machine reports for the about box: the newest other
// installed version, "0.0.0.0" when this is the only one.
QString installedVersionText(const QStringList& installedVersions);

enum class InstallCheck { Continue, EndStartup };
// A portable run (no installed version on the machine) asks whether to
// install, unless "DontAskInstallation" is 1. Records "Installed" when missing.
InstallCheck runInstallationCheck(Settings& settings, StartupUi& ui, ProcessLauncher& launcher,
                                  const QString& installerAddress);

// The per-installation identifier ("Upgrade"/"GUID"), created when missing or
// not an identifier. created tells whether it was made now.
QString ensureInstallationGuid(Settings& settings, bool* created = nullptr);

// The parser's program name, as built and installed.
inline constexpr std::string_view kParserProgramName = "korvala-parser";

// Where the parser was found, and every place looked at on the way.
struct ParserLocation {
    std::filesystem::path program;  // empty when none was found
    std::vector<std::filesystem::path> looked;
};
// The machine setting's path when it names a program; else the parser beside
// this program (the installed layout) or in the build tree's tools/ folder.
ParserLocation findParser(const Settings& settings, const std::filesystem::path& programFolder);

// The outcome of one conversion: ok, or the cause told to the user.
struct ParserRun {
    bool ok = false;
    QString cause;
};

// Runs the external parser on input into output; ok on exit code 0 with the
// output written. The cause is the parser's own reason when it gave one.
ParserRun convertWithParser(ProcessLauncher& launcher, const std::filesystem::path& parser,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output);

// The message of a file that cannot be opened: the fixed text, the file and
// the cause.
QString parsingFailedMessage(const std::string& file, const QString& cause);

struct StartupState {
    bool offline = false;
    std::string host{kDefaultServiceHost};
    int port = 443;
    CommandLine commandLine;
    std::string modelId;  // decimal text, empty when none
    bool modelKnown = false;
    std::string sourceFile;   // a STEP/IGES file waiting for sign-in and upload
    std::string localFile;    // the file the local parser converted into model "1"
    std::string fingerprint;  // its fingerprint, braces removed
};

// Exit ends the process as asked (about box, installer); Failed ends it
// because the model cannot be opened, with a non-zero exit status.
enum class StartupOutcome { ShowMainWindow, Exit, Failed };

class Startup {
public:
    Startup(Settings& settings, StartupUi& ui, ProcessLauncher& launcher);

    // Everything before the main window: connectivity, endpoint, command line,
    // installation check, installation identifier, command-line decision.
    StartupOutcome run(const std::vector<std::string>& args, bool offline);

    // The command-line decision alone, on a parsed command line in state().
    StartupOutcome processCommandLine();

    StartupState& state() { return state_; }
    const StartupState& state() const { return state_; }
    // The parsed model cache file that the local parser writes ("1").
    static std::filesystem::path localModelPath();
    // Where this program lies, to find the parser beside it.
    void setProgramFolder(std::filesystem::path folder) { programFolder_ = std::move(folder); }

private:
    // The fingerprint of the file waiting for upload, and its model when the
    // local cache holds it.
    void lookUpCachedModel();

    Settings& settings_;
    StartupUi& ui_;
    ProcessLauncher& launcher_;
    StartupState state_;
    std::filesystem::path programFolder_;
};

}  // namespace korvala::app
