/*
 * Answers the service's requests against the Store, apart from the HTTP server. invokeMethod finds
 * the method name in a table built once, parses the body into fields and calls that entry with the
 * signed-in account. Each entry checks its fields with helpers that throw ServiceError carrying
 * the HTTP status, checks whether the account may see or own the model, and answers one or more
 * records written by AnswerWriter. An upload runs in order through checkUploadHeaders,
 * checkUploadRoom and then acceptUpload, which inserts the model under the quota lock before
 * moving the received file into place and, when there is a parser, queueing its conversion.
 * Screenshots are stored under a fresh random token, and downloads resolve to a stream file only
 * for ready models the account may see.
 */
#include "tools/service/service_methods.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "cloud/protocol/service_protocol.h"
#include "platform/guid.h"
#include "platform/number_text.h"
#include "tools/service/pages.h"

namespace korvala::service {

namespace fs = std::filesystem;
using cloud::AnswerWriter;
using cloud::ServiceRecord;

namespace {

// Longest SoftwareID accepted, and the length file names are cut to, counted in bytes.
constexpr std::size_t kMaxNameLength = 1024;

// A missing field and a field sent empty both give the same 400, so no method can require a field
// whose value may be empty.
std::string requiredText(ServiceRecord& fields, const std::string& key) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty())
        throw ServiceError(400, "missing field " + key);
    return it->second;
}

// Gives an empty string for an absent field, so callers cannot tell absent from sent empty.
std::string optionalText(ServiceRecord& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Every integer field goes through here, so an unparsable value is always a 400 that names the
// field.
long long toInteger(const std::string& key, const std::string& text) {
    const auto value = platform::parseInteger(text);
    if (!value)
        throw ServiceError(400, key + " is not an integer");
    return *value;
}

long long requiredInteger(ServiceRecord& fields, const std::string& key) {
    return toInteger(key, requiredText(fields, key));
}

// An absent or empty field is "not given"; any other text must parse, so "Type=abc" is a 400
// rather than ignored.
std::optional<long long> optionalInteger(ServiceRecord& fields, const std::string& key) {
    const std::string text = optionalText(fields, key);
    if (text.empty())
        return std::nullopt;
    return toInteger(key, text);
}

// Only bytes below 0x20 and DEL count; bytes from 0x80 up pass, so UTF-8 text is accepted.
bool hasControlCharacters(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The only checks are length and control characters; any other text of up to 320 bytes is
// accepted.
std::string checkedEmail(const std::string& key, std::string email) {
    if (email.size() > 320 || hasControlCharacters(email))
        throw ServiceError(400, key + " is not an e-mail address");
    return email;
}

// 404 for an id with no row, before any access check is made.
ModelRow existingModel(Store& store, long long id) {
    auto model = store.model(id);
    if (!model)
        throw ServiceError(404, "unknown model " + std::to_string(id));
    return *model;
}

// The account a request acts as: its session's. A field naming the account
// may be left out; one naming another account is refused.
std::string actingAs(ServiceRecord& fields, const std::string& key, const std::string& account) {
    // The session account is returned even when the field matches it in a different case, so
    // stored authors keep the session's spelling.
    const std::string named = optionalText(fields, key);
    if (!named.empty() && !sameAccount(checkedEmail(key, named), account))
        throw ServiceError(403, key + " names another account than the one signed in");
    return account;
}

// An unknown id gives 404 and an existing model the account may not see gives 403, in that order.
ModelRow visibleModel(ServiceContext& c, long long id, const std::string& account) {
    ModelRow model = existingModel(c.store, id);
    if (!canSee(c.store, model, account))
        throw ServiceError(403, "model " + std::to_string(id) + " is not shared with " + account);
    return model;
}

// Visibility is checked first, so a stranger gets the "not shared" 403 rather than the owner
// message.
ModelRow ownModel(ServiceContext& c, long long id, const std::string& account) {
    ModelRow model = visibleModel(c, id, account);
    if (!sameAccount(model.owner, account))
        throw ServiceError(403, "only the owner of model " + std::to_string(id) + " may do that");
    return model;
}

// A markup is changed or removed by its author or by the model's owner.
void mayChange(ServiceContext& c, const AnnotationRow& markup, const std::string& account) {
    // The author also needs to still see the model; a markup on a model no longer shared with its
    // author can then be changed only by the owner.
    const ModelRow model = visibleModel(c, markup.modelId, account);
    if (!sameAccount(markup.author, account) && !sameAccount(model.owner, account))
        throw ServiceError(403, "only its author or the model's owner may change markup " +
                                    std::to_string(markup.id));
}

// The canonical stored text of one markup view field.
std::string canonicalViewValue(const ViewField& field, const std::string& text) {
    // An empty value stays empty whatever the kind, so fields left out are stored as empty text.
    if (text.empty())
        return {};
    const std::string key(field.requestKey);
    switch (field.kind) {
        case FieldKind::Integer:
            // Parsed and printed again, so equal numbers are stored in one form, e.g. "+7" and "7"
            // both as "7" if parseInteger takes the sign.
            return std::to_string(toInteger(key, text));
        case FieldKind::Real: {
            const auto value = platform::parseDouble(text);
            if (!value || !std::isfinite(*value))
                throw ServiceError(400, key + " is not a number");
            return cloud::formatNumber(*value);
        }
        case FieldKind::Matrix: {
            const auto m = cloud::parseMatrix(text);
            if (!m)
                throw ServiceError(400, key + " does not hold 16 numbers");
            return cloud::formatMatrix(*m);
        }
        // "True"/"true" give "1" and "False"/"false" give "0"; any other text must be an integer,
        // so "2" gives "1", "0" gives "0" and "yes" is a 400.
        case FieldKind::Flag:
            if (text == "True" || text == "true")
                return "1";
            if (text == "False" || text == "false")
                return "0";
            return toInteger(key, text) != 0 ? "1" : "0";
        case FieldKind::Text:
            return text;
    }
    // Reached only for a kind the switch does not list; the text is then stored unchanged.
    return text;
}

void writeAnnotation(AnswerWriter& out, const AnnotationRow& a) {
    // A reply is sent with its markup's id as AnnotationID and its own as RealID, so clients group
    // replies under the markup.
    const bool reply = a.parentId != 0;
    out.field("SubAnnotation", reply ? 1 : 0);
    out.field("AnnotationID", reply ? a.parentId : a.id);
    out.field("RealID", a.id);
    out.field("CreationDate", a.created);
    out.field("ModificationDate", a.modified);
    out.field("Author", a.author);
    out.field("Text", a.text);
    out.field("Status", a.status);
    out.field("Type", a.type);
    // View fields and the section flag belong to a markup only; reply records end after Type.
    if (!reply) {
        for (std::size_t i = 0; i < kViewFieldCount; ++i) {
            const ViewField& f = kViewFields[i];
            if (f.kind == FieldKind::Flag) {
                // Flags are stored "1"/"0" by canonicalViewValue; anything but "1" is shown as
                // "False".
                out.field(f.answerKey, a.view[i] == "1" ? "True" : "False");
            } else {
                out.field(f.answerKey, a.view[i]);
            }
        }
        out.field("SectionToolOn", a.sectionToolOn ? "True" : "False");
    }
    out.endRecord();
}

// "1.5 MB": quotas are given in megabytes.
std::string megabytes(std::uintmax_t bytes) {
    // Below a tenth of a megabyte (104857 bytes) the size is given in bytes, since "%.1f" would
    // print 0.0; 104857 gives "0.1 MB" and 1572864 gives "1.5 MB".
    if (bytes < (1 << 20) / 10)
        return std::to_string(bytes) + " bytes";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// Builds a single record with the pairs in the given order and returns its text.
std::string answerOf(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    AnswerWriter out;
    for (const auto& [key, value] : fields)
        out.field(key, value);
    return out.endRecord().take();
}

std::string addMarkup(ServiceContext& c, const std::string& account, ServiceRecord& fields,
                      bool sectionView) {
    AnnotationRow row;
    // The model id is checked and must be visible before the other fields are read, so an unseen
    // model fails first.
    row.modelId = visibleModel(c, requiredInteger(fields, "ModelID"), account).id;
    row.author = actingAs(fields, "Email", account);
    row.text = optionalText(fields, "Text");
    // A markup without Type is of type 1.
    row.type = optionalInteger(fields, "Type").value_or(1);
    row.sectionToolOn = sectionView;
    for (std::size_t i = 0; i < kViewFieldCount; ++i) {
        const ViewField& f = kViewFields[i];
        // Section-only fields keep the row's default when the plain method is called, even if the
        // request sends them.
        if (f.sectionOnly && !sectionView)
            continue;  // not part of this method's fields
        row.view[i] = canonicalViewValue(f, optionalText(fields, std::string(f.requestKey)));
    }
    const long long id = c.store.addAnnotation(row);
    return answerOf({{"AnnotationID", std::to_string(id)}});
}

std::string addReply(ServiceContext& c, const std::string& account, ServiceRecord& fields) {
    // A reply names the markup it answers; it must exist before the model is checked.
    const long long markupId = requiredInteger(fields, "AnnotationID");
    auto markup = c.store.annotation(markupId);
    if (!markup)
        throw ServiceError(404, "unknown markup " + std::to_string(markupId));
    // A reply to a reply belongs to the same markup.
    if (markup->parentId != 0)
        markup = c.store.annotation(markup->parentId);
    // Hit when a reply's markup is gone; the message names the requested id, not the missing
    // parent.
    if (!markup)
        throw ServiceError(404, "unknown markup " + std::to_string(markupId));
    AnnotationRow row;
    row.modelId = visibleModel(c, markup->modelId, account).id;
    // Always the top-level markup, so replies are one level deep and removing a markup reaches all
    // of them.
    row.parentId = markup->id;
    row.author = actingAs(fields, "Email", account);
    row.text = optionalText(fields, "Text");
    // Without a Type the reply takes its markup's type, so a Type filter in getAnnotations keeps a
    // thread together.
    row.type = optionalInteger(fields, "Type").value_or(markup->type);
    const long long id = c.store.addAnnotation(row);
    return answerOf({{"AnnotationID", std::to_string(id)}});
}

std::string getAnnotations(ServiceContext& c, const std::string& account, ServiceRecord& fields) {
    // The answer is one record per markup and reply in annotationsOf's order; with none it is an
    // empty string.
    const ModelRow model = visibleModel(c, requiredInteger(fields, "ModelID"), account);
    AnswerWriter out;
    for (const AnnotationRow& a :
         c.store.annotationsOf(model.id, optionalInteger(fields, "Type"))) {
        writeAnnotation(out, a);
    }
    return out.take();
}

std::string setAnnotationStatus(ServiceContext& c, const std::string& account,
                                ServiceRecord& fields) {
    const long long modelId = requiredInteger(fields, "ModelID");
    const long long id = requiredInteger(fields, "AnnotationID");
    const long long status = requiredInteger(fields, "Status");
    // Only the session account is stored as the one who set the status, whatever the Email field
    // spells.
    const std::string email = actingAs(fields, "Email", account);
    if (status < 0 || status > 2)
        throw ServiceError(400, "Status must be 0, 1 or 2");
    const auto a = c.store.annotation(id);
    // A markup of another model is reported as unknown, the same 404 as an id with no row.
    if (!a || a->modelId != modelId)
        throw ServiceError(404, "unknown markup " + std::to_string(id));
    mayChange(c, *a, account);
    c.store.setAnnotationStatus(id, static_cast<int>(status), email);
    return answerOf({{"Result", "OK"}});
}

std::string removeAnnotation(ServiceContext& c, const std::string& account, ServiceRecord& fields) {
    const long long id = requiredInteger(fields, "AnnotationID");
    const auto a = c.store.annotation(id);
    if (!a)
        throw ServiceError(404, "unknown markup " + std::to_string(id));
    // Removing a markup also removes its replies in the store.
    mayChange(c, *a, account);
    // Hit when the rows went between the lookup and the delete.
    if (!c.store.removeAnnotation(id))
        throw ServiceError(404, "unknown markup " + std::to_string(id));
    return answerOf({{"Result", "OK"}});
}

std::string checkedUrl(const std::string& key, const std::string& url) {
    // An empty URL passes, and setting it stores no screenshot for that size.
    if (url.empty())
        return url;
    if (url.size() > 2048 || hasControlCharacters(url) ||
        (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)) {
        throw ServiceError(400, key + " is not an http or https address");
    }
    return url;
}

std::string modelExists2(ServiceContext& c, const std::string& account, ServiceRecord& fields) {
    const std::string fingerprint = normalizedFingerprint(requiredText(fields, "Fingerprint"));
    const std::string email = actingAs(fields, "Email", account);
    // A ready copy of the file wins over a later upload still converting or failed.
    auto model = c.store.readyOwnedModel(fingerprint, email);
    if (!model)
        model = c.store.newestOwnedModel(fingerprint, email);
    if (!model)
        return answerOf(
            {{"ModelID", "0"}, {"Info", "No model with this fingerprint"}, {"Percentage", "0"}});
    // A model still converting or failed answers ModelID 0 with its info and progress; a ready one
    // answers its id and 100.
    const bool ready = model->state == ModelState::Ready;
    return answerOf({{"ModelID", ready ? std::to_string(model->id) : "0"},
                     {"Info", model->info},
                     {"Percentage", std::to_string(ready ? 100 : model->percentage)}});
}

std::string ancestorOrOwnedModelExists(ServiceContext& c, const std::string& account,
                                       ServiceRecord& fields) {
    const std::string fingerprint = normalizedFingerprint(requiredText(fields, "Fingerprint"));
    const std::string email = actingAs(fields, "Email", account);
    // An owned ready copy is answered with its id.
    if (const auto owned = c.store.readyOwnedModel(fingerprint, email)) {
        return answerOf(
            {{"ModelID", std::to_string(owned->id)}, {"Fingerprint", owned->fingerprint}});
    }
    // A ready model of any owner answers ModelID 0 with its fingerprint, so newModelFromAncestor
    // can make the account a copy of it.
    if (const auto ancestor = c.store.readyModelWithFingerprint(fingerprint)) {
        return answerOf({{"ModelID", "0"}, {"Fingerprint", ancestor->fingerprint}});
    }
    return answerOf({{"ModelID", "0"}, {"Fingerprint", ""}});
}

std::string newModelFromAncestor(ServiceContext& c, const std::string& account,
                                 ServiceRecord& fields) {
    const std::string fingerprint = normalizedFingerprint(requiredText(fields, "Fingerprint"));
    // This method names the account in UserEmail rather than Email.
    const std::string email = actingAs(fields, "UserEmail", account);
    const bool publicAccess = optionalInteger(fields, "AllowPublicAccess").value_or(0) != 0;
    // Called again for a fingerprint the account already has ready, it answers that model instead
    // of adding one.
    if (const auto owned = c.store.readyOwnedModel(fingerprint, email)) {
        return answerOf({{"ModelID", std::to_string(owned->id)}});
    }
    const auto ancestor = c.store.readyModelWithFingerprint(fingerprint);
    if (!ancestor)
        throw ServiceError(404, "no model with this fingerprint");

    NewModel m;
    m.name = ancestor->name;
    m.owner = email;
    m.fingerprint = fingerprint;
    m.ancestorId = ancestor->id;
    m.publicAccess = publicAccess;
    m.state = ModelState::Converting;  // until its stream is in place
    m.info = "Copying";
    const long long id = c.store.addModel(m);
    // The ancestor's stream file is what the new model's stream path gets, by link or by copy.
    const fs::path from = c.layout.stream(ancestor->id), to = c.layout.stream(id);
    std::error_code ec;
    // Streams are never changed in place, so the copy may share the file.
    fs::create_hard_link(from, to, ec);
    // Where a hard link cannot be made the bytes are copied; copy_file without an error_code
    // throws when that fails too.
    if (ec)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The copy is ready at once and takes the ancestor's stream size, which then counts in this
    // owner's quota.
    c.store.finishModel(id, ModelState::Ready, "Ready", 100, ancestor->streamSize);
    return answerOf({{"ModelID", std::to_string(id)}});
}

// size = 0 when the upload's size is not known yet.
void refuseOverQuota(const ServiceContext& c, const std::string& owner, std::uintmax_t size,
                     QuotaCheck check, const QuotaUse& use) {
    // With size 0 the message reads "no upload fits in", as for checkUploadRoom before the body is
    // read.
    const std::string upload =
        size ? "the upload of " + megabytes(size) + " does not fit in" : "no upload fits in";
    switch (check) {
        case QuotaCheck::Within:
            return;
        case QuotaCheck::AccountBytes:
            // 413 with the account's quota and what it already stores, both in megabytes.
            throw ServiceError(413, upload + " the " + megabytes(c.quota.accountBytes) +
                                        " quota of " + owner + ", who has " +
                                        megabytes(use.accountBytes) + " stored");
        case QuotaCheck::TotalBytes:
            throw ServiceError(413, upload + " the service's storage of " +
                                        megabytes(c.quota.totalBytes) + ", of which " +
                                        megabytes(use.totalBytes) + " are taken");
        case QuotaCheck::AccountQueue:
            // 429: the account has as many uploads waiting for conversion as its queue allows.
            throw ServiceError(429, owner + " has " + std::to_string(use.accountQueue) +
                                        " uploads not converted yet; try again when they are");
    }
}

using Method = std::string (*)(ServiceContext&, const std::string& account, ServiceRecord&);

const std::map<std::string, Method, std::less<>>& methodTable() {
    // Built on the first call and shared after that; std::less<> lets invokeMethod look a
    // string_view up without making a string.
    static const std::map<std::string, Method, std::less<>> table = {
        {"getSettings",
         [](ServiceContext& c, const std::string&, ServiceRecord&) {
             // Both values come from the settings table; a missing setting is answered as an empty
             // value.
             return answerOf(
                 {{"ConnectionServerAddress", c.store.setting("ConnectionServerAddress")},
                  {"ConnectionServerPort", c.store.setting("ConnectionServerPort")}});
         }},
        {"startSession",
         [](ServiceContext& c, const std::string&, ServiceRecord& f) {
             // The GUID is parsed and written again with toString, so reports store one form
             // whatever the client sent.
             const auto guid = platform::Guid::parse(requiredText(f, "GUID"));
             if (!guid)
                 throw ServiceError(400, "GUID is not a GUID");
             const long long users = requiredInteger(f, "UserCount");
             // A count below 1 or above a million is refused before anything is stored.
             if (users < 1 || users > 1000000)
                 throw ServiceError(400, "UserCount is out of range");
             c.store.addSessionReport(guid->toString(), users);
             return answerOf({{"Result", "OK"}});
         }},
        {"getModelGUID",
         [](ServiceContext& c, const std::string& account, ServiceRecord& f) {
             // The model must be visible; the answer gives its GUID and name.
             const ModelRow m = visibleModel(c, requiredInteger(f, "ModelID"), account);
             return answerOf({{"ModelGUID", m.guid}, {"FriendlyName", m.name}});
         }},
        {"addAnnotation", [](ServiceContext& c, const std::string& account,
                             ServiceRecord& f) { return addMarkup(c, account, f, false); }},
        {"addAnnotationWithSectionView",
         [](ServiceContext& c, const std::string& account, ServiceRecord& f) {
             return addMarkup(c, account, f, true);
         }},
        {"addAnnotationsAnnotation", addReply},
        {"getAnnotations", getAnnotations},
        {"setAnnotationStatus", setAnnotationStatus},
        {"removeAnnotation", removeAnnotation},
        {"getModelScreenshotURL",
         [](ServiceContext& c, const std::string& account, ServiceRecord& f) {
             const ModelRow m = visibleModel(c, requiredInteger(f, "ModelID"), account);
             // The high-resolution URL is preferred, and the low-resolution one is used when it is
             // empty.
             return answerOf({{"ScreenshotURL", m.hiresUrl.empty() ? m.loresUrl : m.hiresUrl}});
         }},
        {"setModelScreenshotURL2",
         [](ServiceContext& c, const std::string& account, ServiceRecord& f) {
             // Only the owner may set the URLs; a URL left out of the request clears that one.
             const ModelRow m = ownModel(c, requiredInteger(f, "ModelID"), account);
             c.store.setScreenshotUrls(m.id, checkedUrl("HiresURL", optionalText(f, "HiresURL")),
                                       checkedUrl("LoresURL", optionalText(f, "LoresURL")));
             return answerOf({{"Result", "OK"}});
         }},
        {"modelExists2", modelExists2},
        {"ancestorOrOwnedModelExists", ancestorOrOwnedModelExists},
        {"newModelFromAncestor", newModelFromAncestor},
        {"getWinClientVersion",
         [](ServiceContext& c, const std::string&, ServiceRecord&) {
             // Empty when the setting is absent.
             return answerOf({{"WinClientVersion", c.store.setting("WinClientVersion")}});
         }},
        {"reportInstallation",
         [](ServiceContext& c, const std::string&, ServiceRecord& f) {
             // Only SoftwareID is required and limited in length; the other fields are stored as
             // sent, empty when absent.
             const std::string software = requiredText(f, "SoftwareID");
             if (software.size() > kMaxNameLength)
                 throw ServiceError(400, "SoftwareID is too long");
             c.store.addInstallationReport(software, optionalText(f, "OS"),
                                           optionalText(f, "PreviousVersion"),
                                           optionalText(f, "CurrentVersion"));
             return answerOf({{"Result", "OK"}});
         }},
    };
    // The entries pass the session account; methods that take no account ignore it.
    return table;
}

}  // namespace

// Any form platform::Guid::parse accepts ends up in toBracedString's form without its first and
// last characters, the braces, so the store compares fingerprints as exact text.
std::string normalizedFingerprint(std::string_view text) {
    const auto guid = platform::Guid::parse(text);
    if (!guid)
        throw ServiceError(400, "Fingerprint is not a fingerprint");
    const std::string braced = guid->toBracedString();
    return braced.substr(1, braced.size() - 2);
}

bool sameAccount(std::string_view a, std::string_view b) {
    return lowered(a) == lowered(b);
}

bool canSee(Store& store, const ModelRow& model, const std::string& account) {
    // The owner and public checks come first, so the share table is queried only when both fail.
    return sameAccount(model.owner, account) || model.publicAccess ||
           store.sharedWith(model.id, account);
}

std::string invokeMethod(ServiceContext& context, const std::string& account,
                         std::string_view method, std::string_view body) {
    // The method name is looked up before the body is parsed, so an unknown method is a 404
    // whatever its body.
    const auto& table = methodTable();
    const auto it = table.find(method);
    if (it == table.end())
        throw ServiceError(404, "unknown method " + cloud::encodeComponent(method));
    ServiceRecord fields = cloud::parseFields(body);
    return it->second(context, account, fields);
}

UploadClaim checkUploadHeaders(const std::string& account, std::string_view claimEmail,
                               std::string_view fileName, std::string_view fingerprint) {
    UploadClaim claim;
    // The claim email is optional; when given it must pass checkedEmail and match the session
    // account.
    const std::string claimed = cloud::decodeComponent(claimEmail);
    if (!claimed.empty() && !sameAccount(checkedEmail("X-ClaimEmail", claimed), account))
        throw ServiceError(403, "X-ClaimEmail names another account than the one signed in");
    // The upload always belongs to the session account, whatever spelling the header used.
    claim.email = account;
    if (fingerprint.empty())
        throw ServiceError(400, "missing header X-Fingerprint");
    // The fingerprint is decoded and normalized, so it compares equal to the one acceptUpload
    // computes from the bytes only in the same form.
    claim.fingerprint = normalizedFingerprint(cloud::decodeComponent(fingerprint));

    std::string name = cloud::decodeComponent(fileName);
    // Everything up to the last '/' or '\' is dropped, so "C:\\work\\plan.ifc" becomes "plan.ifc".
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::string clean;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean += c;
    }
    // Cut to 1024 bytes, which may split a UTF-8 sequence at the end.
    if (clean.size() > kMaxNameLength)
        clean.resize(kMaxNameLength);
    // A name that was empty or held only folders or control characters becomes "Untitled".
    claim.fileName = clean.empty() ? "Untitled" : clean;

    // The extension is the text after the last dot, 1 to 10 characters long; "x." and names
    // without a dot leave it unset.
    const std::size_t dot = claim.fileName.find_last_of('.');
    if (dot != std::string::npos && dot + 1 < claim.fileName.size() &&
        claim.fileName.size() - dot - 1 <= 10) {
        std::string ext;
        for (char c : claim.fileName.substr(dot + 1)) {
            // Any character that is not a letter or digit clears the whole extension, so
            // "a.tar-gz" gives none while "Plan.V2.IFC" gives "ifc".
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                ext.clear();
                break;
            }
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        claim.extension = ext;
    }
    return claim;
}

void checkUploadRoom(ServiceContext& c, const std::string& owner) {
    const QuotaUse use = c.store.quotaUse(owner);
    // Asks whether one more byte fits and, when there is a parser, whether one more upload may
    // wait; without a parser uploads never wait, so the queue is not checked.
    refuseOverQuota(c, owner, 0, checkQuota(c.quota, use, 1, c.conversions.hasParser()), use);
}

std::string acceptUpload(ServiceContext& c, const UploadClaim& claim,
                         const std::string& contentFingerprint, const fs::path& received) {
    std::error_code ec;
    // A file that cannot be sized and an empty file both give this 400.
    const auto size = fs::file_size(received, ec);
    if (ec || size == 0)
        throw ServiceError(400, "the uploaded file is empty");
    // Later users of the fingerprint are handed this model: it must name these bytes.
    if (contentFingerprint != claim.fingerprint)
        throw ServiceError(400, "the upload does not match its X-Fingerprint");
    NewModel m;
    m.name = claim.fileName;
    m.owner = claim.email;
    m.fingerprint = claim.fingerprint;
    m.state = ModelState::Converting;
    m.info = "Waiting for conversion";
    m.sourceExtension = claim.extension;
    m.uploadSize = static_cast<long long>(size);
    // Without a parser the model is ready at once and its bytes count as its stream, with no
    // upload size left to count.
    if (!c.conversions.hasParser()) {
        // Nothing to convert with: the upload is taken to be a model stream.
        m.state = ModelState::Ready;
        m.info = "Ready";
        m.percentage = 100;
        m.streamSize = m.uploadSize;
        m.uploadSize = 0;
    }
    QuotaCheck check = QuotaCheck::Within;
    QuotaUse use;
    // The quota is checked and the row inserted under one store lock, so two uploads of the same
    // account cannot both pass the check; id is 0 when refused.
    const long long id = c.store.addModelWithinQuota(m, c.quota, check, use);
    // Throws before any rename, so a refused upload leaves the received file where the caller put
    // it.
    refuseOverQuota(c, m.owner, size, check, use);
    if (!c.conversions.hasParser()) {
        // The received file becomes the model's stream; fs::rename throws when it cannot be moved.
        fs::rename(received, c.layout.stream(id));
        return answerOf({{"ModelID", std::to_string(id)}});
    }
    // The upload is kept under its id and extension until the conversion queue takes it.
    fs::rename(received, c.layout.upload(id, claim.extension));
    c.conversions.enqueue(id, m.owner);
    return answerOf({{"ModelID", std::to_string(id)}});
}

std::string acceptScreenshot(ServiceContext& c, std::string_view jpeg) {
    // A JPEG begins with the bytes FF D8 FF; anything shorter or different is a 415.
    if (jpeg.size() < 3 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
        static_cast<unsigned char>(jpeg[1]) != 0xD8 ||
        static_cast<unsigned char>(jpeg[2]) != 0xFF) {
        throw ServiceError(415, "the screenshot is not a JPEG image");
    }
    // The token is a new GUID; the URL carries it, never the row id.
    const std::string token = platform::Guid::generate().toString();
    const fs::path temporary = c.layout.screenshots() / (token + ".part");
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
        if (!out)
            throw ServiceError(500, "cannot store the screenshot");
    }
    const long long id = c.store.addScreenshot(token, static_cast<long long>(jpeg.size()));
    // The row is added before the rename, since the final file name uses the row's id.
    fs::rename(temporary, c.layout.screenshot(id));
    return answerOf({{"BlobURL", c.baseUrl + "/KorvalaServices/Screenshot.aspx?id=" + token}});
}

fs::path screenshotFile(ServiceContext& c, std::string_view token) {
    // An unknown token is a 404; nothing but the token leads to the file.
    const auto id = c.store.screenshotByToken(std::string(token));
    if (!id)
        throw ServiceError(404, "unknown screenshot");
    return c.layout.screenshot(*id);
}

fs::path modelStreamFile(ServiceContext& c, const std::string& account, std::string_view body) {
    // The body is parsed like a method body; only its ModelID is read.
    ServiceRecord fields = cloud::parseFields(body);
    const ModelRow m = visibleModel(c, requiredInteger(fields, "ModelID"), account);
    // A model still converting or failed has no stream to hand out and answers 404.
    if (m.state != ModelState::Ready)
        throw ServiceError(404, "model " + std::to_string(m.id) + " is not ready");
    return c.layout.stream(m.id);
}

}  // namespace korvala::service
