#pragma once
// The process's last line of defence: once per installation, offers the
// user to write an error report (a stack trace with the fault's record,
// standing for a minidump, and a short system description) and hands both
// to the e-mail client, addressed to technical support.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/crash/exception_pointers.h"

namespace korvala::platform {

// The title the application reports under.
inline constexpr const char* kProductTitle = "Halvorn|Sambrel 2011 Release 0";

struct CrashReporterConfig {
    // Caption of the prompt and name in the report; "Application" when empty.
    std::string moduleName;
    std::string supportAddress;
    // Yes/No question; true for Yes. Without one the report is declined.
    std::function<bool(const std::string& caption, const std::string& text)> askYesNo;
    // Information message; without one it goes to stderr.
    std::function<void(const std::string& caption, const std::string& text)> showMessage;
    // The mail program and any leading arguments; it receives --subject,
    // --body, one --attach per file and the recipient, as xdg-email takes them.
    std::vector<std::string> mailCommand{"xdg-email"};
};

// Stores the configuration, clears the one-shot flag and makes the reporter
// the handler of faults outside guarded code and of unhandled C++ exceptions.
void installCrashReporter(CrashReporterConfig config);
// Undoes installCrashReporter; the reporter does nothing until installed again.
void uninstallCrashReporter();

// Offers the report for the fault. Returns 1 when a report was written, 0
// otherwise (declined, already offered once, not installed, or failed: each
// failure is shown to the user). Never throws.
int topLevelFilter(const ExceptionPointers* pointers);

// Writes the information file next to the dump and opens the e-mail with
// both attached; a failure is shown to the user. Returns true when the mail
// program accepted the message.
bool sendReport(const std::filesystem::path& dumpPath, const std::string& reportText);

// The user-facing texts.
namespace crash_text {
std::string promptText();
// "Possible error situation was found but ... error code to <address>: 0001".
std::string saveFailedText(const std::string& supportAddress, const char* code);
std::string createFolderText(const std::filesystem::path& folder);
std::string mailFailedText(const std::filesystem::path& dumpPath,
                           const std::string& supportAddress);
}  // namespace crash_text

}  // namespace korvala::platform
