#pragma once
// Diagnostic trace lines. Silent unless KORVALA_TRACE is set in the
// environment (then they go to stderr) or a test installs its own sink.

#include <functional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace korvala::platform {

using TraceSink = std::function<void(std::string_view line)>;

bool traceEnabled();
// Writes one line (a line feed is added when missing) to the current sink.
void trace(std::string_view line);
// Replaces the sink; an empty sink restores the default. Returns the old one.
TraceSink setTraceSink(TraceSink sink);

// Prefix of every trace location of the viewer's own operations.
inline constexpr std::string_view kTracePrefix = "|Nimbrel: ";

// Marks an operation in the trace: a line on entry, and on exit a line with
// the result when it failed. The location is "|Nimbrel: " + operation.
class TraceScope {
public:
    explicit TraceScope(std::string_view operation);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    const std::string& location() const { return location_; }
    HRESULT hr = S_OK;

private:
    std::string location_;
};

}  // namespace korvala::platform
