#pragma once
// The command line of one viewer process: the flag map, the switches and
// what the first plain argument asks for. Plain functions over text so that
// start-up decisions can be checked (and fuzzed) without a window system.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvala::app {

// Switches: W parent (the launching process's id), D skip the installation
// check, Q convert STEP/IGES locally even when online.
inline constexpr char kSwitchParent = 'W';
inline constexpr char kSwitchSkipInstallCheck = 'D';
inline constexpr char kSwitchLocalParser = 'Q';

inline constexpr std::string_view kBadUriMessage =
    "Bad format in Korvala URI, cannot parse model ID.";
inline constexpr std::string_view kParserFailedMessage =
    "Fatal model parsing error, cannot open file.";

struct CommandLine {
    // Upper-case key → text. A switch ("-X...") is keyed by the character
    // after the dash and keeps the rest, upper-cased; the n-th plain argument
    // is keyed by the digit n and keeps its text as given (paths are case
    // sensitive here). Double quotes are removed from both.
    std::map<char, std::string> flags;
    // Plain arguments exactly as the process received them.
    std::vector<std::string> plain;
    // The W switch's process id; 0 when absent or not a number.
    std::int64_t parent = 0;

    bool has(char key) const { return flags.count(key) != 0; }
    const std::string* firstPlain() const { return plain.empty() ? nullptr : &plain.front(); }
};

// args excludes the program name. Only "-" starts a switch: "/" begins every
// absolute path on this system.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// A korvala:// reference: nullopt when text is not one. For one, the model
// identifier as canonical decimal text, or empty when the identifier is not
// a positive decimal number that fits 31 bits (the bad-format case).
struct KorvalaUri {
    std::string modelId;
};
std::optional<KorvalaUri> parseKorvalaUri(std::string_view text);
// "korvala://<id>" for a decimal identifier.
std::string makeKorvalaUri(std::string_view modelId);

// True for a file named *.stp, *.step, *.igs or *.iges in any letter case;
// the extension runs from the last dot of the file name.
bool isStepOrIgesFile(std::string_view path);

// "Options", "options" or "OPTIONS".
bool isOptionsArgument(std::string_view arg);

// Only digits, at least one, no sign: the identifiers that may travel in a
// command line or a file name.
bool isDecimalIdentifier(std::string_view text);

// What the first plain argument asks start-up to do.
enum class FirstArgumentKind {
    None,         // no plain argument
    ModelUri,     // korvala:// with a good identifier
    BadModelUri,  // korvala:// with a bad one: message, then no model
    CadFile,      // STEP or IGES
    Options,      // about box, no window
    Other,        // anything else: the ordinary window
};
struct FirstArgument {
    FirstArgumentKind kind = FirstArgumentKind::None;
    std::string modelId;  // ModelUri
    std::string path;     // CadFile
};
FirstArgument classifyFirstArgument(const CommandLine& commandLine);

// The arguments of a process that opens a cloud model in its own window:
// "-D", "-W<parent>", "korvala://<id>". Empty when the id is not decimal.
std::vector<std::string> relaunchArguments(std::int64_t parent, std::string_view modelId);

// The external parser's arguments: "-C", input, output, each one argument.
std::vector<std::string> parserArguments(const std::string& input, const std::string& output);

}  // namespace korvala::app
