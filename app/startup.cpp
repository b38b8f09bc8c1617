/*
 * Takes start-up from the command line to an outcome. run reads the service endpoint from
 * settings, takes over a session token from the environment, may ask the user to install the
 * client and makes sure an installation GUID is stored. processCommandLine then decides by the
 * first argument. A CAD file is converted here with the local parser when offline or when the
 * local-parser switch asks for it. Otherwise the file's fingerprint is looked up in the model
 * cache for a later upload. Child processes go through ProcessLauncher, and the results are kept
 * in state_.
 */
#include "app/startup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "app/browser_navigation.h"
#include "cloud/fingerprint.h"
#include "cloud/model_cache.h"
#include "cloud/service_client.h"
#include "model/halvorn_stream_bridge.h"
#include "platform/guid.h"

namespace korvala::app {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Versions compare part by part as numbers: "0.10.0.0" is newer than "0.9.8.0".
bool versionLess(const QString& a, const QString& b) {
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qlonglong x = i < pa.size() ? pa[i].toLongLong() : 0;
        const qlonglong y = i < pb.size() ? pb[i].toLongLong() : 0;
        if (x != y)
            return x < y;
    }
    // When every part is numerically equal, text order keeps the comparison strict; for example
    // "1.02" sorts before "1.2".
    return a < b;
}

// The cache's messages go to start-up's message box.
class StartupMessages final : public cloud::IMessageBox {
public:
    explicit StartupMessages(StartupUi& ui) : ui_(ui) {}
    // The title argument is dropped; start-up shows only the text.
    void showMessage(const std::string& text, const std::string&) override {
        ui_.showMessage(QString::fromStdString(text));
    }

private:
    StartupUi& ui_;
};

}  // namespace

QProcessEnvironment windowEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed when there is no token, so a detached window never inherits this process's own
    // KORVALA_TOKEN.
    const std::string token = cloud::credentialToken(model::serviceCredential());
    if (token.empty())
        env.remove(QStringLiteral("KORVALA_TOKEN"));
    else
        env.insert(QStringLiteral("KORVALA_TOKEN"), QString::fromStdString(token));
    return env;
}

bool SystemProcessLauncher::startDetached(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(windowEnvironment());
    return process.startDetached();
}

std::optional<int> SystemProcessLauncher::run(const QString& program, const QStringList& args) {
    QProcess process;
    // Forwarded channels send the child's output straight to this process's terminal.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    // -1 waits with no time limit. A program that cannot start gives nullopt.
    if (!process.waitForStarted(-1))
        return std::nullopt;
    process.waitForFinished(-1);
    // A crash gives nullopt rather than an exit code.
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

std::optional<int> SystemProcessLauncher::runKeepingErrors(const QString& program,
                                                           const QStringList& args,
                                                           QString& errors) {
    errors.clear();
    QProcess process;
    // Only standard output is forwarded. Standard error is captured so it can be both echoed and
    // returned.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(program, args);
    if (!process.waitForStarted(-1))
        return std::nullopt;
    process.waitForFinished(-1);
    const QByteArray bytes = process.readAllStandardError();
    // Echoed after the child ends, so the terminal still shows the parser's errors.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    errors = QString::fromUtf8(bytes);
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.exitCode();
}

QStringList toQStringList(const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& arg : args)
        list << QString::fromStdString(arg);
    return list;
}

QString installedVersionText(const QStringList& installedVersions) {
    QString newest;
    for (const QString& version : installedVersions) {
        if (version == qstr(kClientVersion))
            continue;
        if (newest.isEmpty() || versionLess(newest, version))
            newest = version;
    }
    return newest.isEmpty() ? QStringLiteral("0.0.0.0") : newest;
}

InstallCheck runInstallationCheck(Settings& settings, StartupUi& ui, ProcessLauncher& launcher,
                                  const QString& installerAddress) {
    const QStringList installed = settings.subKeys(Scope::Machine, keys::kInstalledVersions);
    // This client's version is recorded in the user's file when none is stored.
    if (!settings.value(keys::kInstalled))
        settings.setValue(keys::kInstalled, qstr(kClientVersion));
    // Asks only when the machine lists no installed version and DontAskInstallation is not 1.
    if (!installed.isEmpty() || settings.intValue(keys::kDontAskInstallation) == 1)
        return InstallCheck::Continue;

    switch (ui.askInstallation(qstr(kInstallQuestion))) {
        case InstallAnswer::Yes:
            // When no browser can be started the user still gets the model.
            if (launcher.startDetached(QStringLiteral("xdg-open"), {installerAddress}))
                return InstallCheck::EndStartup;
            return InstallCheck::Continue;
        case InstallAnswer::No:
            // No stores the choice so later runs skip the question; Cancel asks again on the next
            // run.
            settings.setValue(keys::kDontAskInstallation, QStringLiteral("1"));
            return InstallCheck::Continue;
        case InstallAnswer::Cancel:
            return InstallCheck::Continue;
    }
    return InstallCheck::Continue;
}

QString ensureInstallationGuid(Settings& settings, bool* created) {
    const auto stored = settings.value(keys::kUpgradeGuid);
    // A stored value is kept only if it has at least 36 characters and parses as a GUID. Anything
    // else is replaced by a fresh GUID, which is then stored.
    if (stored && stored->size() >= 36 && platform::Guid::parse(stored->toStdString())) {
        if (created)
            *created = false;
        return *stored;
    }
    const QString fresh = QString::fromStdString(platform::Guid::generate().toString());
    settings.setValue(keys::kUpgradeGuid, fresh);
    if (created)
        *created = true;
    return fresh;
}

ParserLocation findParser(const Settings& settings, const std::filesystem::path& programFolder) {
    ParserLocation location;
    std::vector<std::filesystem::path> candidates;
    // Candidates in order: the configured path, the program's own folder, then ../tools beside it.
    // The first one that is a regular, executable file wins.
    if (const auto configured = settings.value(keys::kParserPath);
        configured && !configured->trimmed().isEmpty())
        candidates.emplace_back(configured->trimmed().toStdString());
    if (!programFolder.empty()) {
        candidates.push_back(programFolder / kParserProgramName);
        candidates.push_back(
            (programFolder / ".." / "tools" / kParserProgramName).lexically_normal());
    }
    for (const auto& candidate : candidates) {
        // Each candidate tried, up to and including the one found, is recorded for the not-found
        // message.
        location.looked.push_back(candidate);
        std::error_code ec;
        // The error_code overload keeps a path that cannot be examined from throwing; such a path
        // counts as absent.
        if (std::filesystem::is_regular_file(candidate, ec) &&
            access(candidate.c_str(), X_OK) == 0) {
            location.program = candidate;
            break;
        }
    }
    return location;
}

namespace {

// The parser's reason: its last "korvala-parser: " line that is not a
// warning, without the file name, which the message gives on its own.
QString parserCause(const QString& errors) {
    const QString prefix = qstr(kParserProgramName) + QStringLiteral(": ");
    QString cause;
    for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString text = line.trimmed();
        // Later lines overwrite earlier ones, so the last non-warning parser line is kept.
        if (text.startsWith(prefix) && !text.startsWith(prefix + QStringLiteral("warning:")))
            cause = text.mid(prefix.size());
    }
    // Removes a leading "cannot read "...": ", so for example "cannot read "a.step": bad header"
    // becomes "bad header".
    static const QRegularExpression fileNamed(QStringLiteral("^cannot read \"[^\n]*\": "));
    cause.remove(fileNamed);
    return cause;
}

}  // namespace

ParserRun convertWithParser(ProcessLauncher& launcher, const std::filesystem::path& parser,
                            const std::filesystem::path& input,
                            const std::filesystem::path& output) {
    if (parser.empty() || output.empty())
        return {false, QStringLiteral("no parser to convert it with")};
    std::error_code ec;
    // Errors are held in ec and not acted on. A folder that cannot be made shows up later as no
    // model written.
    std::filesystem::create_directories(output.parent_path(), ec);
    // An earlier parse must not pass for this one's result.
    std::filesystem::remove(output, ec);
    QString errors;
    const auto code = launcher.runKeepingErrors(
        qpath(parser), toQStringList(parserArguments(input.string(), output.string())), errors);
    // nullopt covers both a parser that would not start and one that crashed.
    if (!code)
        return {false, QStringLiteral("the parser %1 could not run to its end").arg(qpath(parser))};
    if (*code != 0) {
        const QString cause = parserCause(errors);
        // The parser's own reason is preferred; without one the message gives the exit code.
        return {false, cause.isEmpty()
                           ? QStringLiteral("the parser ended with exit code %1").arg(*code)
                           : cause};
    }
    // A zero exit code is not enough: the output must exist as a regular file.
    if (!std::filesystem::is_regular_file(output, ec))
        return {false, QStringLiteral("the parser wrote no model")};
    return {true, {}};
}

QString parsingFailedMessage(const std::string& file, const QString& cause) {
    QString text =
        qstr(kParserFailedMessage) + QStringLiteral("\n\n") + QString::fromStdString(file);
    if (!cause.isEmpty())
        text += QStringLiteral("\n") + cause.left(1).toUpper() + cause.mid(1) +
                (cause.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
    return text;
}

Startup::Startup(Settings& settings, StartupUi& ui, ProcessLauncher& launcher)
    : settings_(settings), ui_(ui), launcher_(launcher) {
    // Without a QCoreApplication the program folder stays empty, and findParser then tries only
    // the configured path.
    if (QCoreApplication::instance())
        programFolder_ = QCoreApplication::applicationDirPath().toStdString();
}

std::filesystem::path Startup::localModelPath() {
    return model::modelCachePath(kLocalModelId);
}

StartupOutcome Startup::run(const std::vector<std::string>& args, bool offline) {
    state_.offline = offline;
    // Host and port keep their defaults in state_ when unset or blank; the user's file overrides
    // the machine's.
    if (auto host = settings_.valueUserFirst(keys::kServiceHost);
        host && !host->trimmed().isEmpty())
        state_.host = host->trimmed().toStdString();
    if (auto port = settings_.valueUserFirst(keys::kServicePort)) {
        bool ok = false;
        const int number = port->trimmed().toInt(&ok);
        // Only 1 to 65535 replaces the port; "0", "70000" or "abc" keep the default.
        if (ok && number > 0 && number < 65536)
            state_.port = number;
    }
    // Published before the install check and the command-line handling, so any service use after
    // this sees the configured endpoint.
    model::setServiceEndpoint({state_.host, state_.port});
    // A script that signed in hands its session over.
    if (const QByteArray token = qgetenv("KORVALA_TOKEN"); !token.isEmpty())
        model::setServiceCredential(cloud::sessionCookieCredential(token.toStdString()));

    state_.commandLine = parseCommandLine(args);

    // The skip switch bypasses the question. Without it, only a Yes that opened the installer ends
    // start-up.
    if (!state_.commandLine.has(kSwitchSkipInstallCheck)) {
        const QString installer =
            QString::fromStdString(serviceOrigin(state_.host, state_.port)) + qstr(kInstallerPath);
        if (runInstallationCheck(settings_, ui_, launcher_, installer) == InstallCheck::EndStartup)
            return StartupOutcome::Exit;
    }

    // Every start that goes on has a valid installation GUID stored; the value itself is not
    // needed here.
    ensureInstallationGuid(settings_);
    return processCommandLine();
}

void Startup::lookUpCachedModel() {
    // An unreadable file keeps no fingerprint: the upload reports it.
    const auto fingerprint = cloud::computeFingerprint(state_.sourceFile);
    if (!fingerprint)
        return;
    state_.fingerprint = cloud::strippedFingerprint(*fingerprint);
    StartupMessages messages(ui_);
    cloud::ModelCache cache(cloud::ModelCache::defaultFolder(), &messages);
    cache.load();
    // A lookup result of 0 means the fingerprint is not cached, and the model stays unknown.
    if (const long long id = cache.lookup(state_.fingerprint)) {
        state_.modelId = std::to_string(id);
        state_.modelKnown = true;
    }
}

StartupOutcome Startup::processCommandLine() {
    const FirstArgument first = classifyFirstArgument(state_.commandLine);
    switch (first.kind) {
        case FirstArgumentKind::ModelUri:
            // A model URI names the model directly, so no conversion or lookup is needed.
            state_.modelId = first.modelId;
            state_.modelKnown = true;
            return StartupOutcome::ShowMainWindow;
        case FirstArgumentKind::BadModelUri:
            // After the message the main window still opens, with no model known.
            ui_.showMessage(qstr(kBadUriMessage));
            return StartupOutcome::ShowMainWindow;
        case FirstArgumentKind::Options:
            // The About box shows the newest installed version, and start-up then ends.
            ui_.showAbout(
                installedVersionText(settings_.subKeys(Scope::Machine, keys::kInstalledVersions)));
            return StartupOutcome::Exit;
        case FirstArgumentKind::CadFile:
            // Local conversion runs when offline or with the local-parser switch, and its output
            // goes to the local model's cache path.
            if (state_.offline || state_.commandLine.has(kSwitchLocalParser)) {
                const ParserLocation parser = findParser(settings_, programFolder_);
                ParserRun result;
                if (parser.program.empty()) {
                    QStringList looked;
                    for (const auto& place : parser.looked)
                        looked << qpath(place);
                    // The cause names every place looked at, or only the program's name when there
                    // was nowhere to look.
                    result.cause = looked.isEmpty()
                                       ? QStringLiteral("the model parser %1 was not found")
                                             .arg(qstr(kParserProgramName))
                                       : QStringLiteral(
                                             "the model parser was not found; looked "
                                             "for it at %1")
                                             .arg(looked.join(QStringLiteral(", ")));
                } else {
                    result =
                        convertWithParser(launcher_, parser.program, first.path, localModelPath());
                }
                if (result.ok) {
                    state_.modelId = std::string(kLocalModelId);
                    state_.localFile = first.path;
                    state_.modelKnown = true;
                    return StartupOutcome::ShowMainWindow;
                }
                ui_.showMessage(parsingFailedMessage(first.path, result.cause));
                // A failed local conversion ends start-up as Failed, and no main window is shown.
                return StartupOutcome::Failed;
            }
            // Uploaded once the user has signed in; the model cache may know it.
            state_.sourceFile = first.path;
            lookUpCachedModel();
            return StartupOutcome::ShowMainWindow;
        case FirstArgumentKind::None:
        // No argument or an unrecognized one opens the main window with no model chosen.
        case FirstArgumentKind::Other:
            return StartupOutcome::ShowMainWindow;
    }
    return StartupOutcome::ShowMainWindow;
}

}  // namespace korvala::app
