#pragma once
// The error texts of the client's entry points (the import wrappers and the
// sync object's pulls), built from the one catch pattern.

#include <string>
#include <string_view>

#include <new>

#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/entry_point.h"
#include "platform/log.h"

namespace korvala::model {

// "|Nimbrel: " + operation + "(): std::exception:\n   " + text, and the
// like for the other kinds of failure.
std::string clientErrorText(std::string_view operation, const platform::CaughtFailure& failure);

// Runs body as the client entry point named operation, under its trace
// scope. Answers body's own HRESULT (S_OK for void), or on an exception sets
// the error information and answers E_FAIL (an HRESULT exception's own code).
template <class Body>
platform::HRESULT clientEntryPoint(std::string_view operation, Body&& body) {
    platform::TraceScope scope(operation);
    platform::HRESULT hr = platform::S_OK;
    auto failure = platform::catchFailure([&] {
        try {
            if constexpr (std::is_same_v<std::invoke_result_t<Body&>, void>) {
                body();
            } else {
                hr = body();
            }
        } catch (const std::bad_alloc&) {
            // Copies of texts and arrays that fail are reported as such.
            throw platform::HResultException(platform::E_OUTOFMEMORY, "out of memory");
        }
    });
    if (failure) {
        platform::HRESULT code = failure->kind == platform::CaughtFailure::Kind::HResult
                                     ? failure->code
                                     : platform::E_FAIL;
        if (platform::SUCCEEDED(code))
            code = platform::E_FAIL;
        hr = platform::reportError(code, clientErrorText(operation, *failure));
    }
    scope.hr = hr;
    return hr;
}

}  // namespace korvala::model
