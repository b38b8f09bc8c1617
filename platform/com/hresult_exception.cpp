/*
 * Builds the exception thrown for failed result codes: the short constructor looks the code's
 * symbolic name up as the text and delegates to the full one, and both fill an empty description
 * from the calling thread's error information.
 */
#include "platform/com/hresult_exception.h"

#include <utility>

#include "platform/com/error_info.h"
#include "platform/com/hresult_names.h"

namespace korvala::platform {

namespace {
std::string completeDescription(std::string description) {
    // Only an empty description is replaced: with thread information "device removed" it becomes
    // "\ndevice removed", and with none set it is a lone line feed.
    if (description.empty()) {
        description = "\n" + errorInfo();
    }
    return description;
}
}  // namespace

HResultException::HResultException(HRESULT code, std::string description, std::string title)
    : HResultException(code, std::string(hresultName(code)), std::move(description),
                       std::move(title)) {}

HResultException::HResultException(HRESULT code, std::string text, std::string description,
                                   std::string title)
    : code_(code),
      text_(std::move(text)),
      description_(completeDescription(std::move(description))),
      title_(std::move(title)) {}

HRESULT throwIfFailed(HRESULT hr, std::string description, std::string title) {
    // S_FALSE (1) and any other non-negative code are returned unchanged.
    if (FAILED(hr)) {
        throw HResultException(hr, std::move(description), std::move(title));
    }
    return hr;
}

}  // namespace korvala::platform
