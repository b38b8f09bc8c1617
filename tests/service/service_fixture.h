#pragma once
// A real korvala-service process on 127.0.0.1 with a free port and a fresh
// data folder (and so a fresh database), stopped when the fixture ends.

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/protocol/content_fingerprint.h"
#include "cloud/protocol/service_protocol.h"
#include "tests/platform/scratch.h"
#include "tests/support/child_process.h"

namespace korvala::test {

struct Reply {
    int status = 0;  // 0 when no answer came
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
};

class ServiceProcess {
public:
    explicit ServiceProcess(const std::vector<std::string>& extraArguments = {});
    // On the data of an earlier run (a restart).
    ServiceProcess(const std::vector<std::string>& extraArguments,
                   const std::filesystem::path& dataFolder);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return port_; }
    int pid() const { return process_->pid(); }
    const std::filesystem::path& dataFolder() const { return data_; }
    const std::filesystem::path& scratch() const { return scratch_.path(); }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool running();

    // Requests are signed in (Bearer) as the account they name in an Email
    // or UserEmail field or an X-ClaimEmail header, else as the account the
    // last such request named (at first kOwner); accounts are made on first
    // use. headers with an Authorization or Cookie header
    // are sent as they are (anonymous() for none).
    Reply post(const std::string& path, const std::string& body,
               const httplib::Headers& headers = {},
               const std::string& contentType = "text/plain; charset=utf-8");
    static constexpr const char* kOwner = "owner@example.com";
    static httplib::Headers anonymous() { return {{"Authorization", ""}}; }
    // A session token of the account, made (with passwordOf(email)) when missing.
    std::string tokenFor(const std::string& email);
    // A program's sign-in: the session token, empty when refused.
    std::string signIn(const std::string& email, const std::string& password);
    static std::string passwordOf(const std::string& email) { return "password:" + email; }
    // The owner shares the model with another account on the dashboard's form.
    Reply share(const std::string& owner, long long modelId, const std::string& with,
                const std::string& ownerPassword = {});
    static httplib::Headers bearer(const std::string& token) {
        return {{"Authorization", "Bearer " + token}};
    }
    Reply get(const std::string& path, const httplib::Headers& headers = {});
    Reply send(const std::string& method, const std::string& path, const std::string& body);
    // Posts the sign-in form (Action, Email, Password) as a browser showing
    // the sign-in page does: with the page's form token and form cookie.
    Reply postSignInForm(const std::vector<std::pair<std::string, std::string>>& fields);
    // POST to InvokeService.aspx/<method>.
    Reply invokeRaw(const std::string& method, const std::string& body,
                    const httplib::Headers& headers = {});
    // The parsed answer of a method expected to succeed (status 200).
    cloud::ServiceRecords invoke(const std::string& method, const std::string& body);
    // Writes bytes on a fresh connection and reads until the service closes
    // it or timeoutMs passes.
    std::string exchangeRaw(const std::string& bytes, int timeoutMs = 5000);
    // Sends the requests one after another on one kept-alive connection and
    // answers each response's status (0 when none came).
    std::vector<int> statusesOnOneConnection(const std::vector<std::string>& requests);

    // SIGTERM; answers the exit code, or -1 when the process had to be killed.
    int stop();
    // SIGKILL, as a crash or a power cut would end it.
    void kill();

private:
    ScratchFolder scratch_;
    std::filesystem::path data_;
    Reply rawPost(const std::string& path, const std::string& body, const httplib::Headers& headers,
                  const std::string& contentType);

    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::map<std::string, std::string> tokens_;  // lower-case e-mail → token
    std::string current_ = kOwner;
};

// "key=value&..." built with the body builder from pairs.
std::string body(const std::vector<std::pair<std::string, std::string>>& fields);
std::string gzipped(const std::string& data);
// The value of the form token in a page of the service; "" when it has none.
std::string formTokenIn(const std::string& page);
// "NAME=VALUE" of the Set-Cookie header naming NAME; "" when none does.
std::string cookieSet(const Reply& reply, const std::string& name);

}  // namespace korvala::test
