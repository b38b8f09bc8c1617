/*
 * Builds the error text for a failed client entry point from the kind of failure that was caught,
 * naming the operation after the trace prefix.
 */
#include "model/client_import_errors.h"

namespace korvala::model {

std::string clientErrorText(std::string_view operation, const platform::CaughtFailure& failure) {
    using Kind = platform::CaughtFailure::Kind;
    std::string location(platform::kTracePrefix);
    location += operation;
    switch (failure.kind) {
        case Kind::Standard:
            return location + "(): std::exception:\n   " + failure.message;
        case Kind::Translated:
            return location + "(): se_translator::exception:\n   " + failure.message;
        case Kind::HResult: {
            // The description carries the reason (the engine's text, a
            // truncated stream); without it the user would see only a code.
            std::string_view reason = failure.message;
            // Leading newlines are dropped so the reason starts on its own indented line; a
            // message "\n\nbad stream" becomes "\n   bad stream" after the location.
            while (!reason.empty() && reason.front() == '\n')
                reason.remove_prefix(1);
            std::string text = "HRESULT( " + failure.hresultText + " ) in " + location;
            if (!reason.empty())
                text.append("\n   ").append(reason);
            return text;
        }
        case Kind::Text:
            return location + "(): exception:\n   " + failure.message;
        case Kind::Unknown:
            break;
    }
    // Unknown failures land here; unlike the other texts there is no "():" after the operation.
    return location + "unknown exception";
}

}  // namespace korvala::model
