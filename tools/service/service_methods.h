#pragma once
// What the service answers, independent of the HTTP server: the methods of
// InvokeService.aspx, the upload, the screenshot upload and the model
// download. Failures are ServiceError with the HTTP status to answer.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/service/conversion.h"
#include "tools/service/store.h"

namespace korvala::service {

class ServiceError : public std::runtime_error {
public:
    ServiceError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct ServiceContext {
    Store& store;
    Conversions& conversions;
    DataLayout layout;
    std::string baseUrl;  // "http://127.0.0.1:PORT", for the URLs the service hands out
    StorageQuota quota{};
};

// E-mail addresses name accounts without regard to case.
bool sameAccount(std::string_view a, std::string_view b);
// A model is seen by its owner, the accounts it is shared with, and everyone
// signed in when it is public.
bool canSee(Store& store, const ModelRow& model, const std::string& account);

// Answers one InvokeService.aspx method called by the signed-in account;
// body is the request body. 403 when the request names another account or
// touches what the account may not.
std::string invokeMethod(ServiceContext& context, const std::string& account,
                         std::string_view method, std::string_view body);

// The upload's headers, checked and cleaned before the body is read.
struct UploadClaim {
    std::string email;
    std::string fileName;   // without folders or control characters
    std::string extension;  // lower case letters and digits only, may be empty
    std::string fingerprint;
};
// The upload belongs to account; an X-ClaimEmail naming another is refused.
UploadClaim checkUploadHeaders(const std::string& account, std::string_view claimEmail,
                               std::string_view fileName, std::string_view fingerprint);
// Refuses (as acceptUpload would) an upload of owner that cannot fit
// whatever its size, before its body is read.
void checkUploadRoom(ServiceContext& context, const std::string& owner);
// Takes the received (decompressed) file, whose bytes have the fingerprint
// contentFingerprint, and answers "ModelID=N###"; refuses it (400) when the
// client claimed another fingerprint, and when it takes its account or the
// service over quota (413 for bytes, 429 for the account's waiting uploads).
std::string acceptUpload(ServiceContext& context, const UploadClaim& claim,
                         const std::string& contentFingerprint,
                         const std::filesystem::path& received);

// Stores a JPEG picture and answers "BlobURL=...###".
std::string acceptScreenshot(ServiceContext& context, std::string_view jpeg);
// The file of a stored screenshot named by its token.
std::filesystem::path screenshotFile(ServiceContext& context, std::string_view token);

// The stream file of the model named by a GetModel.aspx body ("ModelID=N"),
// when account may see it.
std::filesystem::path modelStreamFile(ServiceContext& context, const std::string& account,
                                      std::string_view body);

// "{...}" or bare fingerprints in any case → upper case without braces;
// ServiceError 400 when it is not one.
std::string normalizedFingerprint(std::string_view text);

}  // namespace korvala::service
