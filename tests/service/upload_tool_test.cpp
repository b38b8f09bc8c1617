// korvala-upload signs in from its environment (or takes a token), never
// from its command line; korvala-service --add-account makes the account a
// script then signs in with.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

struct ShellRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Runs a shell command line (environment assignments first) and collects its output.
ShellRun shell(const std::string& command) {
    ShellRun run;
    // popen runs the line through sh, so the environment assignments, env and redirections in the
    // command work; appending 2>&1 sends stderr into the same pipe.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n = 0;
    // Reads until the command closes its output, so this blocks for as long as the command runs.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal gives -1, which never equals the expected codes 0, 1 or 2.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Wraps text in single quotes for sh and turns each ' into '\'' (close the quote, an escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each case runs in a fresh shell, and the bytes in the file are the same every time, so all
// uploads that succeed concern one model.
TEST(UploadTool, SignsInFromItsEnvironmentOrATokenAndNeverFromItsCommandLine) {
    ServiceProcess service;
    const std::string email = "uploader@example.com";
    const std::string token = service.tokenFor(email);  // the account exists
    const std::string password = ServiceProcess::passwordOf(email);
    const std::filesystem::path file = service.scratch() / "part.step";
    // This content string is repeated word for word in the fingerprint lookup at the end; the two
    // must stay equal.
    std::ofstream(file) << "ISO-10303-21; the part";
    const std::string tool = std::string(KORVALA_UPLOAD_BINARY) +
                             " --service 127.0.0.1:" + std::to_string(service.port());
    // env -u first drops any KORVALA_TOKEN, KORVALA_EMAIL or KORVALA_PASSWORD inherited from the
    // test's environment, so each case sees only the variables it sets itself.
    const std::string clean = "env -u KORVALA_TOKEN -u KORVALA_EMAIL -u KORVALA_PASSWORD ";

    struct Case {
        const char* name;
        std::string command;
        int exitCode;
        // An empty string is found at position 0 of any output, so cases with "" check only the
        // exit code.
        const char* says;  // part of the output
    };
    // Exit codes as expected here: 0 on success, 1 when the service refuses the sign-in, 2 for a
    // misuse whose message names the variable to use instead. In the last case stdin is /dev/null,
    // so any read of it hits end of file at once instead of waiting.
    const Case cases[] = {
        {"e-mail and password from the environment",
         clean + "KORVALA_EMAIL=" + email + " KORVALA_PASSWORD=" + quoted(password) + " " + tool +
             " " + file.string(),
         0, ""},
        {"a token", clean + "KORVALA_TOKEN=" + token + " " + tool + " " + file.string(), 0, ""},
        {"a wrong password",
         clean + "KORVALA_EMAIL=" + email + " KORVALA_PASSWORD=wrong-password " + tool + " " +
             file.string(),
         1, "refused"},
        {"a password on the command line",
         clean + "KORVALA_EMAIL=" + email + " " + tool + " --password " + quoted(password) + " " +
             file.string(),
         2, "KORVALA_PASSWORD"},
        {"no account at all", clean + tool + " " + file.string() + " </dev/null", 2,
         "KORVALA_TOKEN"},
    };
    for (const Case& c : cases) {
        const ShellRun run = shell(c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ": " << run.output;
    }
    // The uploads were the account's: it holds the model.
    cloud::ServiceRecords owned = service.invoke(
        "modelExists2",
        body({{"Fingerprint", cloud::fingerprintOf("ISO-10303-21; the part")}, {"Email", email}}));
    // The lookup for this fingerprint and e-mail must answer exactly one record.
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_NE(owned[0]["ModelID"], "0");
}

TEST(UploadTool, AScriptMakesItsAccountAndSignsInForAToken) {
    ServiceProcess first;
    const std::filesystem::path data = first.dataFolder();
    // The first service only supplies a data folder and must stop cleanly before --add-account
    // works on that folder.
    ASSERT_EQ(first.stop(), 0);
    const std::string email = "viewer@example.com";
    std::string add = KORVALA_SERVICE_BINARY;
    add += " --data " + data.string() + " --add-account " + email;
    // Both failing runs must leave no account behind, or the run below would answer 3 instead of
    // 0.
    EXPECT_EQ(shell("env -u KORVALA_PASSWORD " + add).exitCode, 2) << "no password given";
    EXPECT_EQ(shell("KORVALA_PASSWORD=short " + add).exitCode, 2) << "a password too short";
    const ShellRun made = shell("KORVALA_PASSWORD='a long password' " + add);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Made on the same data folder, so the account created just above counts as existing.
    EXPECT_EQ(shell("KORVALA_PASSWORD='another password' " + add).exitCode, 3)
        << "the account is there already";

    // Started on the folder --add-account wrote to, so it knows the new account.
    ServiceProcess service({}, data);
    const ShellRun signedIn =
        shell("env -u KORVALA_TOKEN KORVALA_EMAIL=" + email +
              " KORVALA_PASSWORD='a long password' " + std::string(KORVALA_UPLOAD_BINARY) +
              " --service 127.0.0.1:" + std::to_string(service.port()) + " --print-token");
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.output;
    // The whole captured output, stderr included, is taken as the token.
    std::string token = signedIn.output;
    // Strips trailing newlines and carriage returns, so "abc\r\n" becomes "abc" before it goes
    // into the bearer header.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    const Reply reply = service.post("/KorvalaServices/InvokeService.aspx/getSettings", "",
                                     ServiceProcess::bearer(token));
    EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
}  // namespace korvala::test
