// Start-up with real settings files in a scratch folder, scripted dialogs and
// real processes for the parser.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "app/startup.h"
#include "cloud/fingerprint.h"
#include "cloud/model_cache.h"
#include "cloud/service_client.h"
#include "model/halvorn_stream_bridge.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "../platform/scratch.h"

using namespace korvala::app;
using korvala::test::ScopedEnv;
using korvala::test::ScratchFolder;

namespace {

// QProcess wants an application object.
class CoreApplication : public testing::Environment {
public:
    // The application object is made before any test and destroyed after all of them; argc_ and
    // argv_ are members because QCoreApplication keeps referring to argc and argv for as long as
    // it lives.
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // A writable array rather than a string literal, because argv must hold plain char pointers.
    char name_[16] = "startup_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
// Google Test takes ownership of the environment and calls its SetUp before the first test; the
// pointer is kept only so that the registration runs during static initialization.
[[maybe_unused]] testing::Environment* const coreApplication =
    testing::AddGlobalTestEnvironment(new CoreApplication);

// Answers every installation question with `answer`, which defaults to Cancel, and records each
// question, message and About text so tests can count and compare them.
class ScriptedUi : public StartupUi {
public:
    InstallAnswer answer = InstallAnswer::Cancel;
    QStringList questions;
    QStringList messages;
    QStringList abouts;

    InstallAnswer askInstallation(const QString& question) override {
        questions << question;
        return answer;
    }
    void showMessage(const QString& text) override { messages << text; }
    void showAbout(const QString& installedVersion) override { abouts << installedVersion; }
};

// Records detached starts; runs the parser for real.
class RecordingLauncher : public ProcessLauncher {
public:
    // The value startDetached reports; false makes it look as if no browser could be opened.
    bool canStart = true;
    std::vector<std::pair<QString, QStringList>> detached;

    // Each start is recorded, even when canStart is false, so tests can check the program and
    // arguments either way.
    bool startDetached(const QString& program, const QStringList& args) override {
        detached.emplace_back(program, args);
        return canStart;
    }
    // Both blocking runs go to a real SystemProcessLauncher, so the shell-script parser written by
    // writeParser really executes.
    std::optional<int> run(const QString& program, const QStringList& args) override {
        return system.run(program, args);
    }
    std::optional<int> runKeepingErrors(const QString& program, const QStringList& args,
                                        QString& errors) override {
        return system.runKeepingErrors(program, args, errors);
    }

private:
    SystemProcessLauncher system;
};

class StartupTest : public testing::Test {
protected:
    // Members are built in declaration order. scratch must come first because the folders, the
    // data-home variable and settings are all derived from its path.
    ScratchFolder scratch;
    std::filesystem::path user = scratch.path() / "user";
    std::filesystem::path machine = scratch.path() / "machine";
    // Points the data home into the scratch folder, so the local model file and the model cache of
    // each test live inside its own scratch folder.
    ScopedEnv data{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    // Held by pointer so a test can destroy it to write the files out, then open a second Settings
    // over the same folders.
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(user, machine);
    ScriptedUi ui;
    RecordingLauncher launcher;

    // Marks the machine as installed with this version by writing Korvala/<version>/Path=/opt to
    // the machine file in INI format. The QSettings destructor writes the file when the function
    // returns.
    void installVersion(const char* version) {
        QSettings machineFile(QString::fromStdString((machine / "Korvala.conf").string()),
                              QSettings::IniFormat);
        machineFile.setValue(QStringLiteral("Korvala/%1/Path").arg(QLatin1String(version)),
                             QStringLiteral("/opt"));
    }
    // Where the program under test lies: nothing beside it unless a test puts it there.
    std::filesystem::path programFolder = scratch.path() / "prefix" / "bin";
    // A stand-in parser: a shell script that records its arguments one per
    // line, writes the output file and the error lines, then exits with code.
    // Named by the machine setting unless put at a path of the test's choice.
    std::filesystem::path writeParser(int code, bool writesOutput = true,
                                      const std::string& errorLines = {},
                                      std::filesystem::path path = {}) {
        // With no path given, the script goes to "parser bin/fake parser", with spaces in both the
        // folder and the name, and the machine setting names it. With an explicit path nothing is
        // configured, so Startup has to find the parser by itself.
        const bool configured = path.empty();
        if (configured)
            path = scratch.path() / "parser bin" / "fake parser";
        std::filesystem::create_directories(path.parent_path());
        // The redirection covers the whole loop, so parser-args holds exactly one line per
        // argument, in order, and nothing else.
        std::ofstream out(path);
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
            << (scratch.path() / "parser-args").string() << "\"\n";
        // The third argument is the output path, matching the order "-C input output" that the
        // offline test checks.
        if (writesOutput)
            out << "printf stream > \"$3\"\n";
        // errorLines goes out verbatim inside single quotes, so it must not contain a single quote
        // itself.
        if (!errorLines.empty())
            out << "printf '%s' '" << errorLines << "' >&2\n";
        out << "exit " << code << "\n";
        out.close();
        // Replaces all permissions with read, write and execute for the owner only, which makes
        // the script runnable.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        if (configured)
            settings->setValue(keys::kParserPath, QString::fromStdString(path.string()));
        return path;
    }
    // Each call builds a fresh Startup over the same settings, ui and launcher, so questions and
    // messages pile up across calls within one test. state keeps a copy of the last run's result.
    StartupOutcome run(std::vector<std::string> args, bool offline = false) {
        Startup startup(*settings, ui, launcher);
        // Startup looks for a parser beside this folder. By default the folder holds nothing, so
        // only the configured parser can be found.
        startup.setProgramFolder(programFolder);
        const StartupOutcome outcome = startup.run(args, offline);
        state = startup.state();
        return outcome;
    }
    StartupState state;
};

TEST_F(StartupTest, SettingsRoundTripThroughTheFiles) {
    ASSERT_TRUE(settings->setValue(keys::kDontAskInstallation, QStringLiteral("1")));
    ASSERT_TRUE(settings->setValue(keys::kIdentityProvider,
                                   QStringLiteral("https://sts.example/PassiveSTS.aspx?a=1&b=2")));
    ASSERT_TRUE(settings->setValue(keys::kParserPath, QStringLiteral("/usr/bin/korvala-parser")));
    ASSERT_TRUE(settings->setValue(keys::kAllowMouseConnection, QStringLiteral("0")));
    // Destroying the Settings must leave every value on disk; the file checks below depend on it.
    settings.reset();

    // The user's values in the user's file, the machine's in the machine's.
    EXPECT_TRUE(std::filesystem::exists(user / "Korvala.conf"));
    EXPECT_TRUE(std::filesystem::exists(machine / "Korvala.conf"));
    const std::string userText = korvala::test::readFile(user / "Korvala.conf");
    EXPECT_NE(userText.find("DontAskInstallation=1"), std::string::npos) << userText;
    // The parser path is a machine key, so it must be absent from the user file. The reload below
    // still finds it, in the machine file.
    EXPECT_EQ(userText.find("korvala-parser"), std::string::npos);

    Settings again(user, machine);
    EXPECT_EQ(again.intValue(keys::kDontAskInstallation), 1);
    EXPECT_EQ(again.value(keys::kIdentityProvider),
              QStringLiteral("https://sts.example/PassiveSTS.aspx?a=1&b=2"));
    EXPECT_EQ(again.value(keys::kParserPath), QStringLiteral("/usr/bin/korvala-parser"));
    EXPECT_EQ(again.value(keys::kAllowMouseConnection), QStringLiteral("0"));
    // Keys never set read as an empty optional, and intValue of such a key is falsy as well.
    EXPECT_FALSE(again.value(keys::kWelcomeTutorialShown));
    EXPECT_FALSE(again.intValue(keys::kApplicationLook));
}

TEST_F(StartupTest, InstalledVersionsAreTheMachineKeysSubKeys) {
    installVersion("0.9.8.0");
    installVersion("0.10.1.0");
    installVersion("0.9.9.0");
    EXPECT_EQ(settings->subKeys(Scope::Machine, keys::kInstalledVersions).size(), 3);
    EXPECT_EQ(installedVersionText(settings->subKeys(Scope::Machine, keys::kInstalledVersions)),
              QStringLiteral("0.10.1.0"));
    EXPECT_EQ(installedVersionText({QString::fromLatin1(kClientVersion.data())}),
              QStringLiteral("0.0.0.0"));
    EXPECT_EQ(installedVersionText({}), QStringLiteral("0.0.0.0"));
}

// KORVALA_MACHINE_CONFIG_DIR replaces the machine folder outright, while the user folder is
// Halvorn under XDG_CONFIG_HOME.
TEST_F(StartupTest, MachineFolderFollowsTheEnvironment) {
    ScopedEnv dir("KORVALA_MACHINE_CONFIG_DIR", machine.string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
    EXPECT_EQ(Settings::defaultMachineFolder(), machine);
    EXPECT_EQ(Settings::defaultUserFolder(), scratch.path() / "xdg" / "Halvorn");
}

// No version is installed in the machine file, so the run counts as portable. Cancel asks exactly
// once, still opens model 42 from the URI and leaves DontAskInstallation unset.
TEST_F(StartupTest, PortableRunAsksAndCancelContinues) {
    ui.answer = InstallAnswer::Cancel;
    EXPECT_EQ(run({"korvala://42"}), StartupOutcome::ShowMainWindow);
    ASSERT_EQ(ui.questions.size(), 1);
    EXPECT_EQ(ui.questions.front(),
              QString::fromLatin1(kInstallQuestion.data(), kInstallQuestion.size()));
    EXPECT_EQ(state.modelId, "42");
    EXPECT_FALSE(settings->value(keys::kDontAskInstallation));
    // "Installed" is recorded when missing.
    EXPECT_EQ(settings->value(keys::kInstalled), QStringLiteral("0.9.8.0"));
}

// The second run reuses the same ui, so a question count that stays at 1 proves the stored answer
// silenced the prompt.
TEST_F(StartupTest, NoStoresDontAskAndTheNextRunAsksNothing) {
    ui.answer = InstallAnswer::No;
    EXPECT_EQ(run({}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(ui.questions.size(), 1);
    EXPECT_EQ(settings->intValue(keys::kDontAskInstallation), 1);
    EXPECT_EQ(run({}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(ui.questions.size(), 1);
}

// With DontAskInstallation already set, the portable run neither asks nor starts any process.
TEST_F(StartupTest, DontAskInstallationSuppressesThePromptInAPortableRun) {
    settings->setValue(keys::kDontAskInstallation, QStringLiteral("1"));
    EXPECT_EQ(run({"model.txt"}), StartupOutcome::ShowMainWindow);
    EXPECT_TRUE(ui.questions.isEmpty());
    EXPECT_TRUE(launcher.detached.empty());
}

// Yes builds the download page address from the ServiceHost setting, hands it to xdg-open as a
// single argument and ends the start-up.
TEST_F(StartupTest, YesOpensTheInstallerPageThroughXdgOpenAndEnds) {
    settings->setValue(keys::kServiceHost, QStringLiteral("cloud.example"));
    ui.answer = InstallAnswer::Yes;
    EXPECT_EQ(run({"korvala://42"}), StartupOutcome::Exit);
    ASSERT_EQ(launcher.detached.size(), 1u);
    EXPECT_EQ(launcher.detached[0].first, QStringLiteral("xdg-open"));
    EXPECT_EQ(launcher.detached[0].second,
              QStringList{QStringLiteral("https://cloud.example/KorvalaServices/Download.aspx")});
}

// When the detached start reports failure, Yes falls back to the main window with the model from
// the URI.
TEST_F(StartupTest, YesWithoutABrowserStillShowsTheModel) {
    ui.answer = InstallAnswer::Yes;
    launcher.canStart = false;
    EXPECT_EQ(run({"korvala://42"}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(state.modelId, "42");
}

// The first run passes -D. The second has an installed version and no -D, and must stay silent
// too.
TEST_F(StartupTest, InstalledMachineOrDSwitchAsksNothing) {
    run({"-D", "korvala://1"});
    EXPECT_TRUE(ui.questions.isEmpty());
    // The D switch skips the whole check, "Installed" included.
    EXPECT_FALSE(settings->value(keys::kInstalled));
    installVersion("0.9.8.0");
    run({});
    EXPECT_TRUE(ui.questions.isEmpty());
}

// One URI case: `arg` is the only command-line argument, an empty `modelId` means no model is
// selected, and `badMessage` expects exactly the bad-URI message.
struct UriCase {
    const char* name;
    const char* arg;
    const char* modelId;
    bool badMessage;
};

class UriTable : public StartupTest, public testing::WithParamInterface<UriCase> {};

TEST_P(UriTable, SelectsTheModelOrShowsTheMessage) {
    const UriCase& c = GetParam();
    EXPECT_EQ(run({"-D", c.arg}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(state.modelId, c.modelId);
    // modelKnown must be true exactly when an id is expected; the dereference tests the id's first
    // character, which is the terminating zero for an empty id.
    EXPECT_EQ(state.modelKnown, *c.modelId != 0);
    if (c.badMessage) {
        EXPECT_EQ(ui.messages,
                  QStringList{QString::fromLatin1(kBadUriMessage.data(), kBadUriMessage.size())});
    } else {
        EXPECT_TRUE(ui.messages.isEmpty());
    }
}

// Zero and non-digit ids are rejected with the message, and the scheme is matched without regard
// to case.
INSTANTIATE_TEST_SUITE_P(Startup, UriTable,
                         testing::Values(UriCase{"Zero", "korvala://0", "", true},
                                         UriCase{"Letters", "korvala://abc", "", true},
                                         UriCase{"UpperCaseScheme", "KORVALA://42", "42", false},
                                         UriCase{"Plain", "korvala://7", "7", false}),
                         [](const testing::TestParamInfo<UriCase>& info) {
                             // The case's name becomes the test name suffix, so each name must be
                             // a valid identifier.
                             return info.param.name;
                         });

TEST_F(StartupTest, OptionsShowsTheAboutBoxAndEnds) {
    installVersion("0.9.8.0");
    installVersion("1.0.0.0");
    EXPECT_EQ(run({"Options"}), StartupOutcome::Exit);
    EXPECT_EQ(ui.abouts, QStringList{QStringLiteral("1.0.0.0")});
    EXPECT_TRUE(ui.messages.isEmpty());
}

// The first call creates a 36-character identifier and sets the flag. A second call returns the
// same value with the flag cleared. A stored value of the right length that fails Guid::parse is
// replaced, and the new value is written to kUpgradeGuid.
TEST_F(StartupTest, InstallationGuidIsCreatedOnceAndKept) {
    bool created = false;
    const QString first = ensureInstallationGuid(*settings, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(first.size(), 36);
    EXPECT_TRUE(korvala::platform::Guid::parse(first.toStdString()));
    EXPECT_EQ(ensureInstallationGuid(*settings, &created), first);
    EXPECT_FALSE(created);
    // A value of the right length that is no identifier is replaced.
    settings->setValue(keys::kUpgradeGuid, QString(36, QLatin1Char('x')));
    const QString replaced = ensureInstallationGuid(*settings, &created);
    EXPECT_TRUE(created);
    EXPECT_NE(replaced, QString(36, QLatin1Char('x')));
    EXPECT_EQ(settings->value(keys::kUpgradeGuid), replaced);
}

// Even a run with -D, which skips the installation check, stores a valid installation identifier.
TEST_F(StartupTest, StartStoresTheInstallationGuid) {
    run({"-D"});
    ASSERT_TRUE(settings->value(keys::kUpgradeGuid));
    EXPECT_TRUE(korvala::platform::Guid::parse(settings->value(keys::kUpgradeGuid)->toStdString()));
}

// Offline, a file with an upper-case STEP suffix and quotes and spaces in its name goes to the
// configured parser, and the result becomes model "1".
TEST_F(StartupTest, OfflineStepFileIsConvertedByTheParserIntoModelOne) {
    writeParser(0);
    const std::string input = (scratch.path() / "my \"odd\" model.STEP").string();
    EXPECT_EQ(run({"-D", input}, /*offline=*/true), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(state.modelId, "1");
    EXPECT_TRUE(state.modelKnown);
    EXPECT_TRUE(ui.messages.isEmpty());
    // Each path arrives as one argument, untouched by any shell.
    const auto output = Startup::localModelPath();
    // Exactly three lines, "-C", the input and the output, prove the program was started with an
    // argument list. Any shell splitting of the quoted, spaced name would add lines.
    EXPECT_EQ(korvala::test::readFile(scratch.path() / "parser-args"),
              "-C\n" + input + "\n" + output.string() + "\n");
    // The model file holds what the script printed to its third argument.
    EXPECT_EQ(korvala::test::readFile(output), "stream");
}

// Without the offline flag, -Q still sends the file to the local parser instead of waiting for
// sign-in.
TEST_F(StartupTest, QSwitchConvertsLocallyWhenOnline) {
    writeParser(0);
    EXPECT_EQ(run({"-D", "-Q", (scratch.path() / "a.igs").string()}),
              StartupOutcome::ShowMainWindow);
    EXPECT_EQ(state.modelId, "1");
}

// One failure case: `parser` says whether a script is written at all, `code` is its exit status
// and `writesOutput` whether it creates the output file.
struct ParserFailure {
    const char* name;
    bool parser;
    int code;
    bool writesOutput;
    const char* errorLines;    // what the parser says on standard error
    const char* cause;         // what the message says after the file name
    bool staleOutput = false;  // a model "1" from an earlier parse is in the cache
};

class ParserFailureTable : public StartupTest, public testing::WithParamInterface<ParserFailure> {};

// The design's text first, then the file and the parser's reason.
TEST_P(ParserFailureTable, EndsWithTheParsingMessageNamingFileAndCause) {
    const ParserFailure& c = GetParam();
    if (c.parser)
        writeParser(c.code, c.writesOutput, c.errorLines);
    // A leftover model file from an earlier parse is placed before the run. The expected "wrote no
    // model" proves Startup does not take a file that already existed as fresh output.
    if (c.staleOutput) {
        std::filesystem::create_directories(Startup::localModelPath().parent_path());
        std::ofstream(Startup::localModelPath()) << "old stream";
    }
    const std::string input = (scratch.path() / "model.stp").string();
    EXPECT_EQ(run({"-D", input}, true), StartupOutcome::Failed);
    ASSERT_EQ(ui.messages.size(), 1);
    // The message is the fixed failure text, a blank line, the input path, a newline and then the
    // cause.
    const QString expected =
        QString::fromLatin1(kParserFailedMessage.data(), kParserFailedMessage.size()) +
        QStringLiteral("\n\n") + QString::fromStdString(input) + QStringLiteral("\n") +
        QString::fromUtf8(c.cause);
    EXPECT_EQ(ui.messages.front(), expected);
    EXPECT_TRUE(state.modelId.empty());
}

// Causes come from the parser's last "korvala-parser:" line that is not a warning. "progress"
// lines are ignored, the prefix and the "cannot read <path>:" part are dropped, the first letter
// is capitalized and a period is added. With no such line, a non-zero exit code or a missing
// output file gives the fixed texts.
INSTANTIATE_TEST_SUITE_P(
    Startup, ParserFailureTable,
    testing::Values(
        ParserFailure{"ParserGivesItsReason", true, 1, false,
                      "korvala-parser: cannot read \"/x/MODEL.STP\": the file is cut short (no "
                      "END-ISO-10303-21; line at its end)\n",
                      "The file is cut short (no END-ISO-10303-21; line at its end)."},
        ParserFailure{"LastReasonWinsOverWarnings", true, 1, false,
                      "progress\nkorvala-parser: the file holds no surfaces that can be "
                      "tessellated\nkorvala-parser: warning: 1 of 2 entities left out\n",
                      "The file holds no surfaces that can be tessellated."},
        ParserFailure{"NonZeroExitWithoutReason", true, 3, true, "",
                      "The parser ended with exit code 3."},
        ParserFailure{"SuccessWithoutOutput", true, 0, false, "", "The parser wrote no model."},
        ParserFailure{"SuccessWithoutOutputOverAnOldParse", true, 0, false, "",
                      "The parser wrote no model.", true}),
    [](const testing::TestParamInfo<ParserFailure>& info) { return info.param.name; });

// The configured parser is gone and nothing lies beside the program. The message must list all
// three places tried: the configured path, the program folder and tools beside the program folder.
TEST_F(StartupTest, NoParserAnywhereSaysWhereItLooked) {
    settings->setValue(keys::kParserPath,
                       QString::fromStdString((scratch.path() / "gone" / "parser").string()));
    EXPECT_EQ(run({"-D", (scratch.path() / "model.stp").string()}, true), StartupOutcome::Failed);
    ASSERT_EQ(ui.messages.size(), 1);
    const QString message = ui.messages.front();
    EXPECT_TRUE(message.startsWith(
        QString::fromLatin1(kParserFailedMessage.data(), kParserFailedMessage.size())));
    EXPECT_TRUE(message.contains(QStringLiteral("parser was not found"))) << message.toStdString();
    for (const auto& place : {scratch.path() / "gone" / "parser", programFolder / "korvala-parser",
                              scratch.path() / "prefix" / "tools" / "korvala-parser"})
        EXPECT_TRUE(message.contains(QString::fromStdString(place.string())))
            << place << " missing from: " << message.toStdString();
}

// Without a setting that names a parser, the one beside the program is used:
// in the installed layout (both in bin/) and in the build tree (app/, tools/).
class ParserBesideProgram : public StartupTest, public testing::WithParamInterface<const char*> {};

TEST_P(ParserBesideProgram, IsFoundWithoutSettings) {
    // lexically_normal turns prefix/bin/../tools/korvala-parser into prefix/tools/korvala-parser.
    // Giving an explicit path leaves the setting unwritten, so the parser must be found beside the
    // program.
    const auto parser = (programFolder / GetParam()).lexically_normal();
    writeParser(0, true, {}, parser);
    EXPECT_EQ(run({"-D", (scratch.path() / "model.stp").string()}, true),
              StartupOutcome::ShowMainWindow)
        << (ui.messages.isEmpty() ? std::string() : ui.messages.front().toStdString());
    EXPECT_EQ(state.modelId, "1");
    EXPECT_EQ(korvala::test::readFile(Startup::localModelPath()), "stream");
}

INSTANTIATE_TEST_SUITE_P(Startup, ParserBesideProgram,
                         testing::Values("korvala-parser", "../tools/korvala-parser"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Names are chosen by index because the parameter strings hold "/"
                             // and ".", which test names may not contain.
                             return info.index == 0 ? "Installed" : "BuildTree";
                         });

// The parser beside the program exits 1 without output, while the configured one succeeds. A
// main-window outcome therefore proves the configured one was run.
TEST_F(StartupTest, ConfiguredParserWinsOverTheOneBesideTheProgram) {
    writeParser(1, false, {}, programFolder / "korvala-parser");
    writeParser(0);
    EXPECT_EQ(run({"-D", (scratch.path() / "model.stp").string()}, true),
              StartupOutcome::ShowMainWindow);
}

// The setting names a file that does not exist, so the parser cannot even start, and the run fails
// with exactly one message.
TEST_F(StartupTest, ParserThatCannotStartFails) {
    settings->setValue(keys::kParserPath,
                       QString::fromStdString((scratch.path() / "missing").string()));
    EXPECT_EQ(run({"-D", "model.stp"}, true), StartupOutcome::Failed);
    EXPECT_EQ(ui.messages.size(), 1);
}

// The script is rewritten to write the output and then kill itself. It keeps the execute
// permission and setting writeParser gave it. The failure proves that a death by signal counts as
// failure even when output exists.
TEST_F(StartupTest, ParserKilledBySignalFails) {
    const auto path = writeParser(0);
    {
        std::ofstream out(path);
        out << "#!/bin/sh\nprintf stream > \"$3\"\nkill -9 $$\n";
    }
    EXPECT_EQ(run({"-D", "model.stp"}, true), StartupOutcome::Failed);
    EXPECT_EQ(ui.messages.size(), 1);
}

// Online without -Q, the file is only recorded as the source waiting for sign-in. No model is
// selected, and the absence of parser-args shows the parser never ran.
TEST_F(StartupTest, OnlineStepFileWaitsForSignInWithoutTheParser) {
    writeParser(0);
    const std::string input = (scratch.path() / "Model.Stp").string();
    EXPECT_EQ(run({"-D", input}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(state.sourceFile, input);
    EXPECT_TRUE(state.modelId.empty());
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "parser-args"));
}

// Online, a file whose model the local cache holds opens at once; the cache
// answers only while the model's stream is there.
TEST_F(StartupTest, OnlineStepFileKnownToTheCacheSelectsItsModel) {
    // The cache index maps the file's fingerprint to model 7, plus an unrelated entry for 8. It is
    // saved in the default cache folder under the scratch data home that Startup reads.
    const auto input = scratch.path() / "part.stp";
    std::ofstream(input) << "ISO-10303-21; a part";
    const std::string fingerprint = *korvala::cloud::computeFingerprint(input);
    korvala::cloud::ModelCache cache(korvala::cloud::ModelCache::defaultFolder(), nullptr);
    cache.insert(fingerprint, 7);
    cache.insert("00000000-0000-0000-0000-000000000001", 8);
    ASSERT_TRUE(cache.save());

    EXPECT_EQ(run({"-D", input.string()}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(state.fingerprint, fingerprint);
    EXPECT_EQ(state.sourceFile, input.string());
    // An index entry alone is not enough: with no stream file for model 7, nothing is selected.
    EXPECT_TRUE(state.modelId.empty()) << "no stream of model 7 in the cache yet";
    EXPECT_FALSE(state.modelKnown);

    // Once model 7's stream file exists at the path the cache names, the same run selects "7" with
    // no message.
    std::filesystem::create_directories(cache.modelFilePath(7).parent_path());
    std::ofstream(cache.modelFilePath(7)) << "stream";
    run({"-D", input.string()});
    EXPECT_EQ(state.modelId, "7");
    EXPECT_TRUE(state.modelKnown);
    EXPECT_TRUE(ui.messages.empty());
}

// An unreadable cache index is reported and the file still waits for upload.
TEST_F(StartupTest, BrokenCacheIndexIsReportedAndTheFileWaits) {
    const auto input = scratch.path() / "part.stp";
    std::ofstream(input) << "ISO-10303-21; a part";
    // An index file named Cache with unparsable content must produce the fatal cache message
    // exactly once. The file is still recorded as waiting, and no model is known.
    const auto index = korvala::cloud::ModelCache::defaultFolder() / "Cache";
    std::filesystem::create_directories(index.parent_path());
    std::ofstream(index) << "ABC not-a-number";
    EXPECT_EQ(run({"-D", input.string()}), StartupOutcome::ShowMainWindow);
    EXPECT_EQ(ui.messages,
              QStringList{QString::fromLatin1(korvala::cloud::kFatalCacheErrorMessage)});
    EXPECT_EQ(state.sourceFile, input.string());
    EXPECT_FALSE(state.modelKnown);
}

TEST_F(StartupTest, ServiceEndpointComesFromSettingsUserFirst) {
    QSettings machineFile(QString::fromStdString((machine / "Korvala.conf").string()),
                          QSettings::IniFormat);
    machineFile.setValue(QStringLiteral("Service/Host"), QStringLiteral("machine.example"));
    // sync puts the host on disk before Startup reads the settings. With no port configured, the
    // port defaults to 443.
    machineFile.sync();
    run({});
    // Configuring the service does not make the machine an installed one.
    EXPECT_EQ(ui.questions.size(), 1);
    EXPECT_EQ(state.host, "machine.example");
    EXPECT_EQ(state.port, 443);
    // User-scope keys with the same path and name as the service keys override the machine's host,
    // and the port is parsed from text.
    settings->setValue(SettingKey{Scope::User, keys::kServiceHost.path, keys::kServiceHost.name},
                       QStringLiteral("127.0.0.1"));
    settings->setValue(SettingKey{Scope::User, keys::kServicePort.path, keys::kServicePort.name},
                       QStringLiteral("8080"));
    run({"-D"});
    EXPECT_EQ(state.host, "127.0.0.1");
    EXPECT_EQ(state.port, 8080);
}

// A window this one starts (a dashboard pick, Open 3D File) works for the
// account this one is signed in as, and for nobody once it signed out, even
// when this one was itself handed a session.
TEST_F(StartupTest, AStartedWindowCarriesTheSessionOfThisOne) {
    // Each case sets this process's credential and checks what a detached child sees in
    // KORVALA_TOKEN. An empty credential must leave the variable unset in the child, even though
    // this process was started with one.
    struct Case {
        std::string credential;
        const char* expected;
    };
    const Case cases[] = {
        {korvala::cloud::sessionCookieCredential("cookie-token"), "cookie-token"},
        {korvala::cloud::bearerCredential("bearer-token"), "bearer-token"},
        {"", ""},
    };
    ScopedEnv handed("KORVALA_TOKEN", "handed-over-token");
    // Saved so the credential can be restored after the loop and not leak into later tests.
    const std::string before = korvala::model::serviceCredential();
    for (const Case& c : cases) {
        korvala::model::setServiceCredential(c.credential);
        const std::filesystem::path out = scratch.path() / "child-token";
        std::filesystem::remove(out);
        SystemProcessLauncher system;
        // With sh -c, the word after the script becomes $0, here the output path.
        // ${KORVALA_TOKEN-none} prints "none" only when the variable is unset, and writing to a
        // .tmp file before the mv lets the file appear only once it is complete.
        ASSERT_TRUE(system.startDetached(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "printf %s \"${KORVALA_TOKEN-none}\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\""),
             QString::fromStdString(out.string())}));
        // Polls for up to 500 times 10 ms, about five seconds, for the child to finish.
        for (int wait = 0; wait < 500 && !std::filesystem::exists(out); ++wait)
            usleep(10 * 1000);
        std::ifstream in(out);
        std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // For the empty credential, "none" means the variable was absent, not merely empty.
        EXPECT_EQ(seen, *c.expected ? c.expected : "none") << c.credential;
    }
    korvala::model::setServiceCredential(before);
}

}  // namespace
