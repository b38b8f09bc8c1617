// The command line and the browser's addresses: arguments separated by NUL
// bytes go through the command-line rules, and each one through the
// navigation rules as an address.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/browser_navigation.h"
#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    const korvala::app::CommandLine commandLine = korvala::app::parseCommandLine(args);
    const korvala::app::FirstArgument first = korvala::app::classifyFirstArgument(commandLine);
    if (first.kind == korvala::app::FirstArgumentKind::ModelUri &&
        !korvala::app::isDecimalIdentifier(first.modelId))
        __builtin_trap();

    korvala::app::BrowserNavigation navigation("https://cloud.example");
    for (const std::string& address : args) {
        navigation.beforeNavigate(address);
        korvala::app::BrowserNavigation::pageComplete(address, address, {true, false, true});
    }
    const std::vector<std::string> relaunch = navigation.pickTimerFired(commandLine.parent);
    // Whatever was picked travels as a decimal identifier in its own argument.
    if (!relaunch.empty() &&
        (relaunch.size() != 3 || !korvala::app::isDecimalIdentifier(relaunch[2].substr(10))))
        __builtin_trap();
    return 0;
}
