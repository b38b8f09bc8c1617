#pragma once
// The service client: one POST per call, answered by "###"-terminated
// records (see cloud/protocol). Requests are synchronous on the calling
// thread; nothing is shared between them but the connection settings.
//
// A transport failure, or an answer with an HTTP error status, shows one of
// the two fixed messages through the connection's message box and the call
// still returns the records read (normally none); callers read missing keys
// as empty values.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/message_box.h"
#include "cloud/protocol/service_protocol.h"
#include "platform/http/http_client.h"

namespace korvala::cloud {

inline constexpr const char* kInvokeServicePath = "/KorvalaServices/InvokeService.aspx/";
inline constexpr const char* kUploadScreenshotPath = "/KorvalaServices/UploadScreenshot.aspx";
inline constexpr std::chrono::milliseconds kServiceTimeout{20000};

// Where requests go and where their failures are shown. The endpoint is the
// process's one service (port 443 = HTTPS with the certificate checked, any
// other port plain HTTP); the proxy comes from the environment. messages may
// be null (failures are then not shown).
// credential: the header line that names the signed-in account on every
// request (sessionCookieCredential, bearerCredential); empty = anonymous.
struct ServiceConnection {
    platform::http::Endpoint endpoint;
    IMessageBox* messages = nullptr;
    std::chrono::milliseconds timeout = kServiceTimeout;
    std::string credential;
};

// The process's service (the one endpoint the model download uses as well)
// and its current sign-in, with failures shown through messages.
ServiceConnection processConnection(IMessageBox* messages);

inline constexpr const char* kSignInPath = "/KorvalaServices/SignIn.aspx";
// The browser's session cookie, sent as the browser sends it.
std::string sessionCookieCredential(std::string_view token);
std::string bearerCredential(std::string_view token);
// The session token inside either kind of credential; empty for any other.
std::string credentialToken(std::string_view credential);

// How a call went, for callers that must tell a failure from an empty answer.
struct ServiceCallStatus {
    bool failed = false;  // transport failure or HTTP error status
    long httpStatus = 0;  // 0 when no answer came
    std::string error;    // the transport's text, or the service's error line
};

// "Internet connection failed while connecting Halvorn Cloud Service: %s..."
std::string connectionFailedMessage(std::string_view error);
extern const char* const kUnknownServiceErrorMessage;

// Signs in with an e-mail address and a password for a token; empty when
// refused (status says why: 401 wrong, 429 too many failures) or failed.
std::string signIn(const ServiceConnection& connection, const std::string& email,
                   const std::string& password, ServiceCallStatus* status = nullptr);
// Ends the session of the connection's Bearer token.
void signOut(const ServiceConnection& connection);

ServiceRecords invokeService(const ServiceConnection& connection, const std::string& path,
                             const std::string& body, ServiceCallStatus* status = nullptr);
ServiceRecords invokeServiceBinary(const ServiceConnection& connection, const std::string& path,
                                   const void* bytes, std::size_t length,
                                   ServiceCallStatus* status = nullptr);

// The service methods. Each answers the parsed records; the fields of each
// request are written in the order the service documents them.
namespace service {

ServiceRecords getSettings(const ServiceConnection& c, ServiceCallStatus* s = nullptr);
ServiceRecords startSession(const ServiceConnection& c, const std::string& guid, int userCount,
                            ServiceCallStatus* s = nullptr);
ServiceRecords getModelGUID(const ServiceConnection& c, long long modelId,
                            ServiceCallStatus* s = nullptr);
ServiceRecords getAnnotations(const ServiceConnection& c, long long modelId, int type,
                              ServiceCallStatus* s = nullptr);
ServiceRecords setAnnotationStatus(const ServiceConnection& c, long long modelId,
                                   long long annotationId, int status, const std::string& email,
                                   ServiceCallStatus* s = nullptr);
ServiceRecords removeAnnotation(const ServiceConnection& c, long long annotationId,
                                ServiceCallStatus* s = nullptr);
ServiceRecords uploadScreenshot(const ServiceConnection& c, const void* jpeg, std::size_t length,
                                ServiceCallStatus* s = nullptr);
ServiceRecords getModelScreenshotURL(const ServiceConnection& c, long long modelId,
                                     ServiceCallStatus* s = nullptr);
ServiceRecords setModelScreenshotURL2(const ServiceConnection& c, long long modelId,
                                      const std::string& hiresUrl, const std::string& loresUrl,
                                      ServiceCallStatus* s = nullptr);
ServiceRecords modelExists2(const ServiceConnection& c, const std::string& fingerprint,
                            const std::string& email, ServiceCallStatus* s = nullptr);
ServiceRecords ancestorOrOwnedModelExists(const ServiceConnection& c,
                                          const std::string& fingerprint, const std::string& email,
                                          ServiceCallStatus* s = nullptr);
ServiceRecords newModelFromAncestor(const ServiceConnection& c, const std::string& fingerprint,
                                    const std::string& userEmail, ServiceCallStatus* s = nullptr);
ServiceRecords getWinClientVersion(const ServiceConnection& c, ServiceCallStatus* s = nullptr);
ServiceRecords reportInstallation(const ServiceConnection& c, const std::string& softwareId,
                                  const std::string& os, const std::string& previousVersion,
                                  const std::string& currentVersion,
                                  ServiceCallStatus* s = nullptr);

// The markup methods take a body made by the markup code (cloud/markup_record.h).
ServiceRecords invokeMethod(const ServiceConnection& c, std::string_view method,
                            const std::string& body, ServiceCallStatus* s = nullptr);

}  // namespace service

}  // namespace korvala::cloud
