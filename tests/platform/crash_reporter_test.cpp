/*
 * Tests for the crash reporter. Each fixture test installs the reporter with callbacks that record
 * prompts and messages instead of showing them, plus a mail command that is usually a shell script
 * writing its arguments to a file. It then calls topLevelFilter with a made-up access-violation
 * record and checks the return value, the files in the folder named by KORVALA_TEMP, and the
 * recorded mail arguments. The tests expect 1 once a report is written and 0 when it is declined,
 * cannot be saved, was already handled, or no reporter is installed. One test raises a real fault
 * in a forked child, and the last one checks systemDescription against fixed facts.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "faults.h"
#include "platform/crash/crash_reporter.h"
#include "platform/crash/fault_guard.h"
#include "platform/crash/se_translator.h"
#include "platform/crash/system_info.h"
#include "scratch.h"

namespace {

using namespace korvala::platform;
using korvala::test::readFile;
using korvala::test::ScopedEnv;
using korvala::test::ScratchFolder;
using korvala::test::splitLines;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSupport = "support@korvala.test";

// Keeps paths whose extension, dot included, matches exactly.
std::vector<std::filesystem::path> withExtension(const std::vector<std::filesystem::path>& files,
                                                 const std::string& ext) {
    std::vector<std::filesystem::path> out;
    std::copy_if(files.begin(), files.end(), std::back_inserter(out),
                 [&](const auto& p) { return p.extension() == ext; });
    return out;
}

// tempEnv is declared after temp so it reads the path of an already constructed folder; reversing
// the member order would break this.
class CrashReporter : public ::testing::Test {
protected:
    ScratchFolder temp;   // the reporter's temporary folder
    ScratchFolder tools;  // the recording mail program and what it records
    ScopedEnv tempEnv{"KORVALA_TEMP", temp.path().string()};
    // prompts counts askYesNo calls, answer is what those calls return, and messages collects
    // every showMessage call.
    int prompts = 0;
    bool answer = true;
    std::vector<std::pair<std::string, std::string>> messages;

    std::filesystem::path mailArgsFile() const { return tools.path() / "mail-args"; }

    // A mail program that writes each argument it receives on a line of its own.
    std::vector<std::string> recordingMail() {
        auto script = tools.path() / "mail";
        // The whole loop's output is redirected once, so each run overwrites the file with one
        // line per argument, which splitLines turns back into the argument list.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                              << mailArgsFile().string() << "'\n";
        // Without the execute bit the script could not be started as the mail program.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return {script.string()};
    }

    void install(std::vector<std::string> mail) {
        CrashReporterConfig config;
        config.moduleName = kProductTitle;
        config.supportAddress = kSupport;
        config.askYesNo = [this](const std::string& caption, const std::string& text) {
            ++prompts;
            EXPECT_EQ(caption, kProductTitle);
            EXPECT_EQ(text, crash_text::promptText());
            return answer;
        };
        config.showMessage = [this](const std::string& caption, const std::string& text) {
            messages.emplace_back(caption, text);
        };
        config.mailCommand = std::move(mail);
        installCrashReporter(std::move(config));
    }

    // Uninstalling after each test keeps the reporter and its one-shot state from leaking into the
    // next test.
    void TearDown() override { uninstallCrashReporter(); }

    // Only the code and signal are set; every other field keeps its default.
    static ExceptionPointers accessViolation() {
        ExceptionPointers p;
        p.record.code = se_translator::codes::access_violation;
        p.record.signal = SIGSEGV;
        return p;
    }
};

// The first call is declined and returns 0 after one prompt. The second returns 0 without
// prompting even though answer is now true. After reinstalling, the third call prompts again and
// returns 1.
TEST_F(CrashReporter, RunsOnceThenReturnsZeroWithoutPrompt) {
    answer = false;
    install(recordingMail());
    auto p = accessViolation();
    EXPECT_EQ(topLevelFilter(&p), 0);
    EXPECT_EQ(prompts, 1);
    answer = true;
    EXPECT_EQ(topLevelFilter(&p), 0);
    EXPECT_EQ(prompts, 1);
    // Installing again clears the one-shot flag.
    install(recordingMail());
    EXPECT_EQ(topLevelFilter(&p), 1);
    EXPECT_EQ(prompts, 2);
}

TEST_F(CrashReporter, DecliningWritesNoFile) {
    answer = false;
    install(recordingMail());
    auto p = accessViolation();
    EXPECT_EQ(topLevelFilter(&p), 0);
    // Declining writes nothing, never starts the mail program and shows no message.
    EXPECT_TRUE(temp.files().empty());
    EXPECT_FALSE(std::filesystem::exists(mailArgsFile()));
    EXPECT_TRUE(messages.empty());
}

TEST_F(CrashReporter, AcceptedReportWritesDumpAndInformationFileAndMailsBoth) {
    install(recordingMail());
    auto p = accessViolation();
    ASSERT_EQ(topLevelFilter(&p), 1);
    EXPECT_TRUE(messages.empty());

    auto files = temp.files();
    auto dumps = withExtension(files, ".dmp");
    auto infos = withExtension(files, ".nfo");
    ASSERT_EQ(dumps.size(), 1u);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_THAT(dumps[0].filename().string(), StartsWith("Nimbrel-"));
    EXPECT_THAT(infos[0].filename().string(), StartsWith("Halvorn-"));
    for (const auto& f : {dumps[0], infos[0]}) {
        // lstat does not follow links, so this checks that each file is itself a regular file with
        // mode 0600.
        struct stat st {};
        ASSERT_EQ(lstat(f.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }

    std::string dump = readFile(dumps[0]);
    EXPECT_THAT(dump, HasSubstr("Error report from module: Halvorn|Sambrel 2011 Release 0\n"));
    EXPECT_THAT(dump, HasSubstr("Exception code: 0xC0000005 (The thread attempted to read"));
    EXPECT_THAT(dump, HasSubstr("Stack:\n"));

    auto lines = splitLines(readFile(infos[0]), "\r\n");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Error report from module: Halvorn|Sambrel 2011 Release 0");
    EXPECT_EQ(lines[1], operatingSystemName());
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d+\.\d+\.\d+)"))) << lines[2];
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(Dump occurred at \d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d[02468]\.)")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(.+, run by .+\.)"))) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"([1-9]\d* processor\(s\), type \d+\.)")))
        << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(\d{1,3}% memory in use\.)"))) << lines[6];
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"([1-9]\d* MBytes physical memory\.)")));
    EXPECT_TRUE(std::regex_match(lines[12], std::regex(R"(\d+ MBytes user address space free\.)")));

    // Arguments arrive in a fixed order: subject, body, the two attachments, and the support
    // address last.
    auto args = splitLines(readFile(mailArgsFile()));
    std::vector<std::string> expected = {"--subject", "HALVORN|ENGINE ERROR REPORT",
                                         "--body",    "WRITE HERE YOUR OWN ERROR DESCRIPTION",
                                         "--attach",  dumps[0].string(),
                                         "--attach",  infos[0].string(),
                                         kSupport};
    EXPECT_EQ(args, expected);
}

// Links named like the report files point outside the folder. The reporter must not write through
// them, so the target keeps its text and a real dump file with content appears beside the links.
TEST_F(CrashReporter, PreparedLinkInTheTemporaryFolderIsNotFollowed) {
    ScratchFolder elsewhere;
    auto victim = elsewhere.path() / "victim";
    std::ofstream(victim) << "precious";
    std::filesystem::create_symlink(victim, temp.path() / "Nimbrel.dmp");
    std::filesystem::create_symlink(victim, temp.path() / "Halvorn.nfo");

    install(recordingMail());
    auto p = accessViolation();
    ASSERT_EQ(topLevelFilter(&p), 1);
    EXPECT_EQ(readFile(victim), "precious");
    auto dumps = withExtension(temp.files(), ".dmp");
    auto real = std::find_if(dumps.begin(), dumps.end(),
                             [](const auto& f) { return !std::filesystem::is_symlink(f); });
    ASSERT_NE(real, dumps.end());
    EXPECT_FALSE(readFile(*real).empty());
}

// The report is still written and 1 is returned, but one message gives the dump path and the
// support address.
TEST_F(CrashReporter, MissingMailProgramShowsWhereTheReportIs) {
    install({(tools.path() / "no-such-mail-program").string()});
    auto p = accessViolation();
    EXPECT_EQ(topLevelFilter(&p), 1);
    auto dumps = withExtension(temp.files(), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Halvorn");
    EXPECT_EQ(messages[0].second,
              "Halvorn was unable to locate email client and send error report automatically.\n"
              "Please email file: " +
                  dumps[0].string() + "\nTo " + kSupport);
}

TEST_F(CrashReporter, MailProgramThatFailsIsReported) {
    // /bin/false exits with a nonzero status, which is treated like a missing mail program.
    install({"/bin/false"});
    auto p = accessViolation();
    EXPECT_EQ(topLevelFilter(&p), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0].second, StartsWith("Halvorn was unable to locate email client"));
}

TEST_F(CrashReporter, UnwritableFolderAsksTheUserToProvideOne) {
    ScopedEnv unwritable{"KORVALA_TEMP", "/proc"};  // not even root may create files there
    install(recordingMail());
    auto p = accessViolation();
    // When nothing can be saved the filter returns 0, and the message names the folder it tried.
    EXPECT_EQ(topLevelFilter(&p), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, kProductTitle);
    EXPECT_EQ(messages[0].second,
              "Possible error situation was found but\nHalvorn was unable to save error report.\n"
              "Please create /proc folder and ensure that you have access to it.");
}

TEST_F(CrashReporter, WithoutTemporaryFolderTheReportGoesToTheFallbackFolder) {
    // KORVALA_TEMP names a folder that does not exist, so the report goes to /var/tmp. Its paths
    // are read from arguments 5 and 7, the two --attach values, and are removed afterwards because
    // they lie outside the scratch folders.
    ScopedEnv missing{"KORVALA_TEMP", (temp.path() / "gone").string()};
    install(recordingMail());
    auto p = accessViolation();
    ASSERT_EQ(topLevelFilter(&p), 1);
    auto args = splitLines(readFile(mailArgsFile()));
    ASSERT_GE(args.size(), 8u);
    std::filesystem::path dump = args[5], info = args[7];
    EXPECT_EQ(dump.parent_path(), "/var/tmp");
    EXPECT_EQ(info.parent_path(), "/var/tmp");
    EXPECT_TRUE(std::filesystem::exists(dump));
    std::filesystem::remove(dump);
    std::filesystem::remove(info);
}

// After uninstalling, the filter returns 0 and never prompts.
TEST_F(CrashReporter, NotInstalledDoesNothing) {
    install(recordingMail());
    uninstallCrashReporter();
    auto p = accessViolation();
    EXPECT_EQ(topLevelFilter(&p), 0);
    EXPECT_EQ(prompts, 0);
}

TEST_F(CrashReporter, UnguardedFaultIsReportedBeforeTheProcessDies) {
#if defined(__SANITIZE_THREAD__)
    // The report runs inside the signal handler, which ThreadSanitizer rejects.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    // "fast" forks, so the child writes into this fixture's folders.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The script is created in the parent so the forked child inherits it, and the parent can read
    // what the child's mail run recorded.
    auto mail = recordingMail();
    EXPECT_EXIT(
        {
            install(mail);
            korvala::test::writeThroughNull();
        },
        // Killed by the signal, or ended by a sanitizer's own handler.
        [](int status) {
            // Accepts death by a signal or a nonzero exit; a clean exit 0 would mean the fault was
            // not raised.
            return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
        },
        "");
    // The child wrote into the shared temp folder before dying: exactly one dump and one
    // information file.
    EXPECT_EQ(withExtension(temp.files(), ".dmp").size(), 1u);
    EXPECT_EQ(withExtension(temp.files(), ".nfo").size(), 1u);
    auto args = splitLines(readFile(mailArgsFile()));
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), kSupport);
}

TEST(SystemDescription, FormatsTheFactsLineByLine) {
    // Fixing TZ and calling tzset makes the local-time line deterministic.
    ScopedEnv tz{"TZ", "UTC"};
    tzset();
    SystemFacts f;
    f.when = 1773763509;  // 2026-03-17 16:05:09 UTC: odd seconds round down to even
    f.executable = "/usr/bin/korvala";
    f.userName = "anna";
    f.processors = 2;
    f.processorType = 8664;
    f.memoryLoadPercent = 37;
    // 24 GiB is 24 × 1024 = 24576 MBytes.
    f.physicalBytes = 24ull * 1024 * 1024 * 1024;
    f.physicalFreeBytes = 1;      // any part of a megabyte counts as one
    f.pagingBytes = 1024 * 1024;  // exactly one
    f.pagingFreeBytes = 0;
    // 2^47 bytes is 134217728 MBytes. The free value is one MByte and one byte less, about
    // 134217726.999 MBytes, which rounds up to 134217727.
    f.addressSpaceBytes = 1ull << 47;
    f.addressSpaceFreeBytes = (1ull << 47) - 1024 * 1024 - 1;
    EXPECT_EQ(systemDescription(f),
              "Dump occurred at 3/17/2026 16:05:08.\r\n"
              "/usr/bin/korvala, run by anna.\r\n"
              "2 processor(s), type 8664.\r\n"
              "37% memory in use.\r\n"
              "24576 MBytes physical memory.\r\n"
              "1 MBytes physical memory free.\r\n"
              "1 MBytes paging file.\r\n"
              "0 MBytes paging file free.\r\n"
              "134217728 MBytes user address space.\r\n"
              "134217727 MBytes user address space free.\r\n");
    // Empty executable and user names are printed as "Unknown".
    f.executable.clear();
    f.userName.clear();
    EXPECT_THAT(systemDescription(f), HasSubstr("\r\nUnknown, run by Unknown.\r\n"));
}

}  // namespace
