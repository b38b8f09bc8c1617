#pragma once
// The web pages the viewer's embedded browser shows: sign-in, dashboard,
// a model's markups, the welcome tutorial. Every text from storage or from a
// request is HTML-escaped. Accounts are e-mail addresses with salted,
// iterated password hashes; a signed-in browser holds a random session token.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/protocol/service_protocol.h"
#include "tools/service/store.h"

namespace korvala::service {

inline constexpr std::string_view kSessionCookie = cloud::kSessionCookieName;
// Every form carries a token in this field that a page on another site cannot
// know (see http_service.cpp).
inline constexpr std::string_view kFormTokenField = "FormToken";

std::string htmlEscape(std::string_view text);

// formToken goes into the page's forms as it is.
// account: the browser's signed-in account, named in the page's EmailField
// as on every signed-in page; empty when nobody is signed in.
std::string loginPage(std::string_view message, std::string_view formToken,
                      const std::string& account = {});
// The page after a successful sign-in: the account in the element "EmailField".
std::string signedInPage(const std::string& email, std::string_view formToken);
// models: the account's own, each with a form that shares it; shared: those
// other accounts share with it. message: the answer to the last form, if any.
std::string dashboardPage(const std::string& email, const std::vector<ModelRow>& models,
                          const std::vector<ModelRow>& shared, std::string_view formToken,
                          std::string_view message = {});
std::string commentsPage(const ModelRow& model, const std::vector<AnnotationRow>& annotations);
std::string welcomePage();
std::string messagePage(std::string_view title, std::string_view text);

// Random hex text of the given number of bytes.
std::string randomHex(std::size_t bytes);
std::string passwordHash(std::string_view password, std::string_view salt);
// SHA-256 of text, in hex.
std::string sha256Hex(std::string_view text);
// HMAC-SHA-256 of text under key, in hex.
std::string hmacHex(std::string_view key, std::string_view text);
bool sameText(std::string_view a, std::string_view b);  // in constant time for equal lengths
// ASCII letters made small (e-mail addresses and host names compare without case).
std::string lowered(std::string_view text);

}  // namespace korvala::service
