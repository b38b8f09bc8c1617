/*
 * Routes trace lines to an installed sink or, when none is set and KORVALA_TRACE was present at
 * first use, to stderr. One mutex-guarded state object serves both, and TraceScope uses them to
 * log an operation's entry and its failure.
 */
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace korvala::platform {

namespace {

struct SinkState {
    std::mutex mutex;
    TraceSink sink;
    bool envEnabled = std::getenv("KORVALA_TRACE") != nullptr;
};

SinkState& sinkState() {
    static SinkState state;
    return state;
}

}  // namespace

bool traceEnabled() {
    auto& s = sinkState();
    std::lock_guard lock(s.mutex);
    return s.sink || s.envEnabled;
}

void trace(std::string_view line) {
    auto& s = sinkState();
    std::lock_guard lock(s.mutex);
    // The sink runs with the mutex held, so a sink that calls trace() or setTraceSink() blocks on
    // it.
    if (s.sink) {
        s.sink(line);
    } else if (s.envEnabled) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        if (line.empty() || line.back() != '\n')
            std::fputc('\n', stderr);
    }
}

TraceSink setTraceSink(TraceSink sink) {
    auto& s = sinkState();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.sink, std::move(sink));
}

TraceScope::TraceScope(std::string_view operation) {
    location_.reserve(kTracePrefix.size() + operation.size());
    location_.append(kTracePrefix).append(operation);
    if (traceEnabled())
        trace(location_);
}

TraceScope::~TraceScope() {
    // hr is set by the caller before the scope ends; a failed code prints as eight hex digits.
    if (FAILED(hr) && traceEnabled()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        trace(location_ + " failed " + code);
    }
}

}  // namespace korvala::platform
