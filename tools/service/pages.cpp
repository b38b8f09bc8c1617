/*
 * Builds the HTML pages as strings and supplies the hashing and random-token helpers. Every page
 * goes through page(), which escapes the title and wraps a body the caller has already assembled.
 * The body pieces (accountLine, formTokenInput, signOutLink) recur across the signed-in pages, so
 * the EmailField span, the form token and the sign-out form look the same on each one. Stored or
 * requested text passes through htmlEscape, while fixed markup and numeric ids go in raw. The
 * crypto helpers wrap OpenSSL, render their bytes as lowercase hex with hex(), and throw
 * std::runtime_error when OpenSSL reports failure.
 */
#include "tools/service/pages.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace korvala::service {

namespace {

// passwordHash uses this count for every hash, so changing it would stop any stored hash made with
// the old count from matching.
constexpr int kPasswordIterations = 100000;

// Only the title is escaped here; the body is inserted as given, so every caller must escape
// stored text itself.
std::string page(std::string_view title, const std::string& body) {
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
    out += htmlEscape(title);
    out += "</title></head>\n<body>\n";
    out += body;
    out += "</body></html>\n";
    return out;
}

// Each byte becomes two lowercase digits, high nibble first, so 0x3F gives "3f" and the output is
// twice the input length.
std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0x0F];
    }
    return out;
}

// Any value other than 1 or 2, including 0 and unexpected codes, is shown as "New".
const char* statusName(int status) {
    switch (status) {
        case 1:
            return "Working";
        case 2:
            return "Completed";
        default:
            return "New";
    }
}

// Every state other than Ready and Failed is shown as converting.
const char* stateName(ModelState state) {
    switch (state) {
        case ModelState::Ready:
            return "ready";
        case ModelState::Failed:
            return "failed";
        default:
            return "converting";
    }
}

// The sign-out link the viewer watches for, and the small form it posts.
std::string formTokenInput(std::string_view formToken) {
    // The token is escaped because it lands inside a double-quoted attribute.
    return "<input type=\"hidden\" name=\"" + std::string(kFormTokenField) + "\" value=\"" +
           htmlEscape(formToken) + "\">";
}

// The link calls __doPostBack, which fills __EVENTTARGET and submits form1, posting Action=SignOut
// with the form token to Login.aspx. The fixed ids form1 and LinkButton1 allow only one such form
// per page.
std::string signOutLink(std::string_view formToken) {
    return "<form id=\"form1\" method=\"post\" action=\"/KorvalaServices/Login.aspx\">"
           "<input type=\"hidden\" id=\"__EVENTTARGET\" name=\"__EVENTTARGET\" value=\"\">"
           "<input type=\"hidden\" name=\"Action\" value=\"SignOut\">" +
           formTokenInput(formToken) +
           "</form>\n"
           "<script>function __doPostBack(target, argument) {"
           " document.getElementById('__EVENTTARGET').value = target;"
           " document.getElementById('form1').submit(); }</script>\n"
           "<a id=\"LinkButton1\" href=\"javascript:__doPostBack('LinkButton1','')\">Sign "
           "out</a>\n";
}

std::string accountLine(const std::string& email) {
    return "<p>Signed in as <span id=\"EmailField\" name=\"EmailField\">" + htmlEscape(email) +
           "</span></p>\n";
}

}  // namespace

// Escaping all five characters makes the output fit both element text and attribute values in
// single or double quotes; for example, a<b"c becomes a&lt;b&quot;c. The reserve covers the
// unescaped length and grows as entities are added.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Both submit buttons share one form, and the server tells sign-in from registration by the posted
// Action value, SignIn or Register.
std::string loginPage(std::string_view message, std::string_view formToken,
                      const std::string& account) {
    std::string body = "<h1>Sign in to Korvala</h1>\n";
    if (!account.empty())
        body += accountLine(account);
    if (!message.empty())
        body += "<p class=\"message\">" + htmlEscape(message) + "</p>\n";
    body += "<form method=\"post\" action=\"/KorvalaServices/Login.aspx\">\n" +
            formTokenInput(formToken) +
            "\n"
            "<label>E-mail <input type=\"email\" name=\"Email\" autocomplete=\"username\" "
            "required></label><br>\n"
            "<label>Password <input type=\"password\" name=\"Password\" "
            "autocomplete=\"current-password\" "
            "required></label><br>\n"
            "<button type=\"submit\" name=\"Action\" value=\"SignIn\">Sign in</button>\n"
            "<button type=\"submit\" name=\"Action\" value=\"Register\">Create account</button>\n"
            "</form>\n";
    return page("Sign in", body);
}

std::string signedInPage(const std::string& email, std::string_view formToken) {
    return page("Signed in",
                "<h1>Welcome</h1>\n" + accountLine(email) +
                    "<p><a href=\"/KorvalaServices/Dashboard.aspx\">Your models</a></p>\n" +
                    signOutLink(formToken));
}

// When the account has no models, "No models yet." is printed and an empty list still follows. The
// shared section appears only when something is shared with the account.
std::string dashboardPage(const std::string& email, const std::vector<ModelRow>& models,
                          const std::vector<ModelRow>& shared, std::string_view formToken,
                          std::string_view message) {
    std::string body = "<h1>Your models</h1>\n" + accountLine(email);
    if (!message.empty())
        body += "<p class=\"message\">" + htmlEscape(message) + "</p>\n";
    if (models.empty())
        body += "<p>No models yet.</p>\n";
    // The lambda appends to body by reference. Own rows get a share form posting Action=Share,
    // ModelID, the token and an e-mail address; shared rows name the owner instead.
    const auto list = [&](const std::vector<ModelRow>& rows, bool own) {
        body += own ? "<ul class=\"models\">\n" : "<ul class=\"shared\">\n";
        for (const ModelRow& m : rows) {
            // The id is a number, so it goes into the link and the hidden field without escaping.
            const std::string id = std::to_string(m.id);
            body += "<li>";
            if (!m.loresUrl.empty())
                body += "<img alt=\"\" src=\"" + htmlEscape(m.loresUrl) + "\"> ";
            body += "<a href=\"/KorvalaServices/CommentsOfModel.aspx?id=" + id + "\">" +
                    htmlEscape(m.name) + "</a> <span class=\"state\">" + stateName(m.state) +
                    "</span>";
            if (own) {
                body +=
                    " <form class=\"share\" method=\"post\" "
                    "action=\"/KorvalaServices/Dashboard.aspx\">"
                    "<input type=\"hidden\" name=\"Action\" value=\"Share\">"
                    "<input type=\"hidden\" name=\"ModelID\" value=\"" +
                    id + "\">" + formTokenInput(formToken) +
                    "<input type=\"email\" name=\"Email\" placeholder=\"E-mail address\">"
                    "<button type=\"submit\">Share</button></form>";
            } else {
                body += " <span class=\"owner\">from " + htmlEscape(m.owner) + "</span>";
            }
            body += "</li>\n";
        }
        body += "</ul>\n";
    };
    list(models, true);
    if (!shared.empty()) {
        body += "<h2>Shared with you</h2>\n";
        list(shared, false);
    }
    body += signOutLink(formToken);
    return page("Dashboard", body);
}

// Replies are attached by position, not by matching parentId: a row with parentId 0 opens a new
// item with its own replies list, and each later row goes into the last open one. For example,
// A(0), B(reply), C(0) nests B under A and closes A's list when C starts. The open flag tracks
// whether a list is unclosed at the end.
std::string commentsPage(const ModelRow& model, const std::vector<AnnotationRow>& annotations) {
    std::string body = "<h1>" + htmlEscape(model.name) + "</h1>\n<ul class=\"markups\">\n";
    bool open = false;
    for (const AnnotationRow& a : annotations) {
        const std::string entry = "<b>" + htmlEscape(a.author) + "</b> at " +
                                  htmlEscape(a.created) + ": <pre>" + htmlEscape(a.text) + "</pre>";
        if (a.parentId == 0) {
            if (open)
                body += "</ul></li>\n";
            body += "<li>" + entry + " <i>" + statusName(a.status) + "</i><ul class=\"replies\">\n";
            open = true;
        } else {
            body += "<li>" + entry + "</li>\n";
        }
    }
    if (open)
        body += "</ul></li>\n";
    body += "</ul>\n<p><a href=\"/KorvalaServices/Dashboard.aspx\">Back to your models</a></p>\n";
    return page(model.name, body);
}

std::string welcomePage() {
    return page(
        "Welcome to Korvala",
        "<h1>Welcome to Korvala</h1>\n"
        "<p>Open a STEP or IGES file to upload it; it is converted and opened in the viewer. "
        "Your models are listed on the dashboard, with the markups written on them.</p>\n"
        "<p><a href=\"/KorvalaServices/Login.aspx\">Sign in</a> · "
        "<a href=\"/KorvalaServices/Dashboard.aspx\">Dashboard</a></p>\n");
}

std::string messagePage(std::string_view title, std::string_view text) {
    return page(title, "<h1>" + htmlEscape(title) + "</h1>\n<p>" + htmlEscape(text) + "</p>\n");
}

// The requested number of random bytes yields twice as many hex characters, so 16 bytes give 32.
// The buffer is filled in place, and an OpenSSL failure throws instead of returning predictable
// text.
std::string randomHex(std::size_t bytes) {
    std::string buffer(bytes, '\0');
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    if (RAND_bytes(data, static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return hex(data, bytes);
}

// PBKDF2-HMAC-SHA-256 uses the salt's bytes exactly as given, and its 32-byte output becomes 64
// hex characters.
std::string passwordHash(std::string_view password, std::string_view salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), kPasswordIterations, EVP_sha256(),
                          sizeof out, out) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return hex(out, sizeof out);
}

std::string sha256Hex(std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest sets length to the digest size, 32 for SHA-256, so the output is 64 hex
    // characters.
    if (EVP_Digest(text.data(), text.size(), out, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("hashing failed");
    return hex(out, length);
}

std::string hmacHex(std::string_view key, std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure, which is turned into an exception.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length))
        throw std::runtime_error("hashing failed");
    return hex(out, length);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool sameText(std::string_view a, std::string_view b) {
    // Unequal lengths return at once; for equal lengths, CRYPTO_memcmp takes time that does not
    // depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvala::service
