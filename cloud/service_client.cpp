/*
 * Sends the viewer's service requests. A ServiceConnection carries the endpoint, an optional
 * credential header line, a message box and a timeout. send posts a body with them, records the
 * outcome in a ServiceCallStatus, shows the user a message on any failure and parses a successful
 * answer into records. Every failure path answers an empty record list, so callers treat empty as
 * failure. The service namespace wraps each remote method as a POST to kInvokeServicePath followed
 * by the method name, with a body built by bodyOf from key-value pairs.
 */
#include "cloud/service_client.h"

#include <sstream>

#include "model/halvorn_stream_bridge.h"

namespace korvala::cloud {

namespace http = platform::http;

const char* const kUnknownServiceErrorMessage =
    "Unknown error occurred while connecting Halvorn Cloud Service\nPlease check your internet "
    "connection, close the model file and try again.";

std::string connectionFailedMessage(std::string_view error) {
    // The error text had a 512-character buffer; longer texts are cut.
    const std::string_view cut = error.substr(0, 511);
    return "Internet connection failed while connecting Halvorn Cloud Service: " +
           std::string(cut) +
           "\nPlease check your internet connection, close the model file and try again.";
}

// Endpoint and credential come from the model bridge. messages may be null, which keeps every
// failure silent because show checks it.
ServiceConnection processConnection(IMessageBox* messages) {
    ServiceConnection c;
    c.endpoint = model::serviceEndpoint();
    c.messages = messages;
    c.credential = model::serviceCredential();
    return c;
}

std::string sessionCookieCredential(std::string_view token) {
    return "Cookie: " + std::string(kSessionCookieName) + "=" + std::string(token);
}

std::string bearerCredential(std::string_view token) {
    return "Authorization: Bearer " + std::string(token);
}

std::string credentialToken(std::string_view credential) {
    // The prefixes are the builders' output for an empty token, so this reverses
    // sessionCookieCredential and bearerCredential: "Authorization: Bearer abc" gives "abc". A
    // credential no longer than its prefix, or of another form, gives empty text.
    for (const std::string& prefix : {sessionCookieCredential(""), bearerCredential("")})
        if (credential.size() > prefix.size() && credential.starts_with(prefix))
            return std::string(credential.substr(prefix.size()));
    return {};
}

namespace {

void show(const ServiceConnection& connection, const std::string& text) {
    // A null message box makes the failure silent; signOut relies on this.
    if (connection.messages)
        connection.messages->showMessage(text, kMessageCaption);
}

// The answer's lines joined without their line breaks.
std::string joinedLines(std::string body) {
    // The search first avoids rewriting a body that has no line breaks.
    if (body.find_first_of("\r\n") != std::string::npos)
        std::erase_if(body, [](char c) { return c == '\n' || c == '\r'; });
    return body;
}

std::string firstLine(const std::string& body) {
    const std::size_t end = body.find_first_of("\r\n");
    // With no line break, find answers npos, and min cuts the line to 511 characters, the same
    // bound as connectionFailedMessage.
    return body.substr(0, std::min<std::size_t>(end, 511));
}

ServiceRecords send(const ServiceConnection& connection, const std::string& path, std::string body,
                    ServiceCallStatus* status) {
    ServiceCallStatus local;
    // Callers may pass a null status, and the local one then takes the results. It is reset so a
    // reused status carries nothing from an earlier call.
    ServiceCallStatus& st = status ? *status : local;
    st = {};
    http::Request request;
    request.path = path;
    http::addHeaderIfMissing(request.headers, "Content-Type: text/plain; charset=utf-8");
    // The credential is a full header line, such as the Cookie or Authorization lines built above.
    if (!connection.credential.empty())
        request.headers.push_back(connection.credential);
    request.body = std::move(body);
    request.connectTimeout = connection.timeout;
    request.idleTimeout = connection.timeout;
    try {
        http::Response response = http::post(connection.endpoint, request);
        st.httpStatus = response.status;
        // A transfer that did not complete shows the connection message with the transport's own
        // error text.
        if (!response.transferred) {
            st.failed = true;
            st.error = response.error;
            show(connection, connectionFailedMessage(response.error));
            return {};
        }
        if (response.status >= 400) {
            // The service's error pages hold no records; the user is told
            // that the request did not go through rather than nothing.
            st.failed = true;
            st.error = firstLine(response.body);
            show(connection, kUnknownServiceErrorMessage);
            return {};
        }
        return parseAnswer(joinedLines(std::move(response.body)));
    } catch (...) {
        st.failed = true;
        st.error = "unknown error";
        show(connection, kUnknownServiceErrorMessage);
        return {};
    }
}

}  // namespace

std::string signIn(const ServiceConnection& connection, const std::string& email,
                   const std::string& password, ServiceCallStatus* status) {
    std::ostringstream body;
    addField(body, "Email", email, false);
    addField(body, "Password", password, true);
    // The copy drops the credential, so the sign-in request carries only the email and password
    // fields.
    ServiceConnection anonymous = connection;
    anonymous.credential.clear();
    ServiceRecords records = send(anonymous, kSignInPath, body.str(), status);
    // An empty answer and a record without Token both give empty text, since recordValue adds the
    // missing key.
    return records.empty() ? std::string() : recordValue(records[0], "Token");
}

void signOut(const ServiceConnection& connection) {
    // The copy has no message box, so a failed sign-out is not shown, and no status is kept.
    ServiceConnection quiet = connection;
    quiet.messages = nullptr;
    send(quiet, kSignInPath, "Action=SignOut", nullptr);
}

ServiceRecords invokeService(const ServiceConnection& connection, const std::string& path,
                             const std::string& body, ServiceCallStatus* status) {
    return send(connection, path, body, status);
}

ServiceRecords invokeServiceBinary(const ServiceConnection& connection, const std::string& path,
                                   const void* bytes, std::size_t length,
                                   ServiceCallStatus* status) {
    std::string body;
    // A null pointer or a zero length sends an empty body instead of copying.
    if (bytes && length)
        body.assign(static_cast<const char*>(bytes), length);
    return send(connection, path, std::move(body), status);
}

namespace service {

ServiceRecords invokeMethod(const ServiceConnection& c, std::string_view method,
                            const std::string& body, ServiceCallStatus* s) {
    // The method name is appended directly to kInvokeServicePath to form the request path.
    return invokeService(c, std::string(kInvokeServicePath) + std::string(method), body, s);
}

namespace {

template <class... Fields>
std::string bodyOf(const Fields&... fields) {
    std::ostringstream out;
    bool ampersand = false;
    (
        [&] {
            addField(out, fields.first, fields.second, ampersand);
            ampersand = true;
        }(),
        ...);
    return out.str();
}

template <class V>
std::pair<std::string_view, V> f(std::string_view key, V value) {
    return {key, value};
}

}  // namespace

ServiceRecords getSettings(const ServiceConnection& c, ServiceCallStatus* s) {
    // Methods without arguments post an empty body.
    return invokeMethod(c, "getSettings", "", s);
}

ServiceRecords startSession(const ServiceConnection& c, const std::string& guid, int userCount,
                            ServiceCallStatus* s) {
    return invokeMethod(c, "startSession",
                        bodyOf(f("GUID", std::string_view(guid)),
                               f("UserCount", static_cast<long long>(userCount))),
                        s);
}

ServiceRecords getModelGUID(const ServiceConnection& c, long long modelId, ServiceCallStatus* s) {
    return invokeMethod(c, "getModelGUID", bodyOf(f("ModelID", modelId)), s);
}

ServiceRecords getAnnotations(const ServiceConnection& c, long long modelId, int type,
                              ServiceCallStatus* s) {
    // Counts are widened to long long so that the integer overload of addField writes them.
    return invokeMethod(c, "getAnnotations",
                        bodyOf(f("ModelID", modelId), f("Type", static_cast<long long>(type))), s);
}

ServiceRecords setAnnotationStatus(const ServiceConnection& c, long long modelId,
                                   long long annotationId, int status, const std::string& email,
                                   ServiceCallStatus* s) {
    return invokeMethod(
        c, "setAnnotationStatus",
        bodyOf(f("ModelID", modelId), f("AnnotationID", annotationId),
               f("Status", static_cast<long long>(status)), f("Email", std::string_view(email))),
        s);
}

ServiceRecords removeAnnotation(const ServiceConnection& c, long long annotationId,
                                ServiceCallStatus* s) {
    return invokeMethod(c, "removeAnnotation", bodyOf(f("AnnotationID", annotationId)), s);
}

ServiceRecords uploadScreenshot(const ServiceConnection& c, const void* jpeg, std::size_t length,
                                ServiceCallStatus* s) {
    // Posts the raw JPEG bytes to their own path rather than as a field body through invokeMethod.
    return invokeServiceBinary(c, kUploadScreenshotPath, jpeg, length, s);
}

ServiceRecords getModelScreenshotURL(const ServiceConnection& c, long long modelId,
                                     ServiceCallStatus* s) {
    return invokeMethod(c, "getModelScreenshotURL", bodyOf(f("ModelID", modelId)), s);
}

ServiceRecords setModelScreenshotURL2(const ServiceConnection& c, long long modelId,
                                      const std::string& hiresUrl, const std::string& loresUrl,
                                      ServiceCallStatus* s) {
    return invokeMethod(c, "setModelScreenshotURL2",
                        bodyOf(f("ModelID", modelId), f("HiresURL", std::string_view(hiresUrl)),
                               f("LoresURL", std::string_view(loresUrl))),
                        s);
}

// Sender::pollProcessing reads ModelID, Info and Percentage from the first record of this answer.
ServiceRecords modelExists2(const ServiceConnection& c, const std::string& fingerprint,
                            const std::string& email, ServiceCallStatus* s) {
    return invokeMethod(c, "modelExists2",
                        bodyOf(f("Fingerprint", std::string_view(fingerprint)),
                               f("Email", std::string_view(email))),
                        s);
}

// Same body as modelExists2 but a different method; Sender::findModel reads ModelID and
// Fingerprint from its first record.
ServiceRecords ancestorOrOwnedModelExists(const ServiceConnection& c,
                                          const std::string& fingerprint, const std::string& email,
                                          ServiceCallStatus* s) {
    return invokeMethod(c, "ancestorOrOwnedModelExists",
                        bodyOf(f("Fingerprint", std::string_view(fingerprint)),
                               f("Email", std::string_view(email))),
                        s);
}

ServiceRecords newModelFromAncestor(const ServiceConnection& c, const std::string& fingerprint,
                                    const std::string& userEmail, ServiceCallStatus* s) {
    // AllowPublicAccess is always sent as 0.
    return invokeMethod(
        c, "newModelFromAncestor",
        bodyOf(f("Fingerprint", std::string_view(fingerprint)),
               f("UserEmail", std::string_view(userEmail)), f("AllowPublicAccess", 0LL)),
        s);
}

ServiceRecords getWinClientVersion(const ServiceConnection& c, ServiceCallStatus* s) {
    return invokeMethod(c, "getWinClientVersion", "", s);
}

ServiceRecords reportInstallation(const ServiceConnection& c, const std::string& softwareId,
                                  const std::string& os, const std::string& previousVersion,
                                  const std::string& currentVersion, ServiceCallStatus* s) {
    return invokeMethod(
        c, "reportInstallation",
        bodyOf(f("SoftwareID", std::string_view(softwareId)), f("OS", std::string_view(os)),
               f("PreviousVersion", std::string_view(previousVersion)),
               f("CurrentVersion", std::string_view(currentVersion))),
        s);
}

}  // namespace service

}  // namespace korvala::cloud
