#pragma once
// The one way entry points (interface operations, window-message handlers,
// thread bodies) catch failures, so the same faults read the same everywhere:
// the body runs under a fault guard; a translated fault is first offered to
// the crash reporter; every kind of failure is described in a fixed form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/com/error_info.h"
#include "platform/com/hresult.h"
#include "platform/crash/fault_guard.h"

namespace korvala::platform {

struct CaughtFailure {
    enum class Kind {
        Standard,    // std::exception (other than HResultException)
        Translated,  // se_translator::exception
        HResult,     // HResultException
        Text,        // a thrown const char* or std::string
        Unknown,     // anything else
    };
    Kind kind = Kind::Unknown;
    // what() for Standard, the description for HResult, the text for Text,
    // name_of(code) for Translated.
    std::string message;
    // Translated: the fault's code and class name ("se_translator::access_violation").
    std::uint32_t exceptionCode = 0;
    std::string typeName;
    // HResult: its code, symbolic text and title.
    HRESULT code = E_FAIL;
    std::string hresultText;
    std::string title;
};

// Classifies the exception being handled; call only inside a catch block.
// A translated fault is offered to the crash reporter here.
CaughtFailure classifyCurrentException();

// Runs body under a fault guard; nullopt when it completed.
template <class Body>
std::optional<CaughtFailure> catchFailure(Body&& body) {
    try {
        FaultGuard guard;
        body();
        return std::nullopt;
    } catch (...) {
        return classifyCurrentException();
    }
}

// The error text of an entry point named method ("CHalvornDocument::syncEvent"):
//   std::exception -> method + "(): std::exception:\n" + message
//   translated     -> method + "(): se_translator::exception:\n" + name_of(code)
//   HRESULT        -> "HRESULT( " + text + " ) in " + method
//   anything else  -> method + ": unknown exception"
std::string entryPointText(std::string_view method, const CaughtFailure& failure);

// Runs body as the entry point named method. Answers the body's own result
// (S_OK for a body that returns nothing), or E_FAIL with the failure's text
// as the thread's error information.
template <class Body>
HRESULT callEntryPoint(std::string_view method, Body&& body) {
    HRESULT hr = S_OK;
    auto failure = catchFailure([&] {
        if constexpr (std::is_same_v<std::invoke_result_t<Body&>, void>) {
            body();
        } else {
            hr = body();
        }
    });
    if (failure)
        return reportError(E_FAIL, entryPointText(method, *failure));
    return hr;
}

}  // namespace korvala::platform
