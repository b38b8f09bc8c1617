#pragma once
// The service's storage: one SQLite database in the data folder. Every
// statement binds its values; nothing from a request becomes SQL text.
// Safe to use from several threads (one connection behind a lock).

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/service/annotation_fields.h"

struct sqlite3;

namespace korvala::service {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ModelState { Converting = 0, Ready = 1, Failed = 2 };

struct ModelRow {
    long long id = 0;
    std::string guid;  // 36 characters, upper case, no braces
    std::string name;
    std::string owner;
    std::string fingerprint;
    long long ancestorId = 0;
    bool publicAccess = false;
    ModelState state = ModelState::Converting;
    std::string info;
    int percentage = 0;
    std::string sourceExtension;  // of the uploaded file, for the parser
    long long streamSize = 0;
    std::string hiresUrl;
    std::string loresUrl;
    std::string created;
};

struct NewModel {
    std::string name;
    std::string owner;
    std::string fingerprint;
    long long ancestorId = 0;
    bool publicAccess = false;
    ModelState state = ModelState::Converting;
    std::string info;
    int percentage = 0;
    std::string sourceExtension;
    long long streamSize = 0;
    long long uploadSize = 0;  // of the file waiting for conversion
};

// Limits on stored models; 0 = no limit. Bytes count the model streams and
// the uploads still waiting for conversion.
struct StorageQuota {
    long long accountBytes = 0;
    long long accountQueue = 0;  // models of one account waiting for conversion
    long long totalBytes = 0;
};

enum class QuotaCheck { Within, AccountBytes, AccountQueue, TotalBytes };

struct QuotaUse {
    long long accountBytes = 0;
    long long accountQueue = 0;
    long long totalBytes = 0;
};

// Whether one more model of size bytes (waiting for conversion when waits) fits.
QuotaCheck checkQuota(const StorageQuota& quota, const QuotaUse& use, long long size, bool waits);

struct AnnotationRow {
    long long id = 0;
    long long modelId = 0;
    long long parentId = 0;  // 0 for a markup, the markup's id for a reply
    long long type = 1;
    std::string author;
    std::string text;
    int status = 0;
    bool sectionToolOn = false;
    std::string created;
    std::string modified;
    // Canonical texts of kViewFields, in table order; empty = not sent.
    std::array<std::string, kViewFieldCount> view;
};

struct AccountRow {
    long long id = 0;
    std::string email;
    std::string salt;
    std::string hash;
};

// Current time in UTC as "YYYY-MM-DD HH:MM:SS".
std::string nowText();

class Store {
public:
    // Opens (creating when needed) the database file.
    explicit Store(const std::filesystem::path& file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Models.
    long long addModel(const NewModel& model);
    // Adds the model unless it would take its owner or the whole store over
    // quota (id 0 then); checked and added under one lock, so that parallel
    // uploads cannot slip in together. use is what was stored before.
    long long addModelWithinQuota(const NewModel& model, const StorageQuota& quota,
                                  QuotaCheck& check, QuotaUse& use);
    // What the models of owner, and all models, take of the quota now.
    QuotaUse quotaUse(const std::string& owner);
    std::optional<ModelRow> model(long long id);
    // Newest model of owner with this fingerprint in any state.
    std::optional<ModelRow> newestOwnedModel(const std::string& fingerprint,
                                             const std::string& owner);
    // Oldest ready model of owner with this fingerprint.
    std::optional<ModelRow> readyOwnedModel(const std::string& fingerprint,
                                            const std::string& owner);
    // Oldest ready model of anybody with this fingerprint.
    std::optional<ModelRow> readyModelWithFingerprint(const std::string& fingerprint);
    std::vector<ModelRow> modelsOwnedBy(const std::string& owner);
    std::vector<long long> convertingModels();
    void setModelProgress(long long id, const std::string& info, int percentage);
    void finishModel(long long id, ModelState state, const std::string& info, int percentage,
                     long long streamSize);
    void setScreenshotUrls(long long id, const std::string& hires, const std::string& lores);

    // Models shared by their owners with other accounts (named by e-mail,
    // whether or not the address has an account yet).
    void addShare(long long modelId, const std::string& email);
    bool sharedWith(long long modelId, const std::string& email);
    std::vector<ModelRow> modelsSharedWith(const std::string& email);

    // Markups and replies.
    long long addAnnotation(const AnnotationRow& row);
    std::optional<AnnotationRow> annotation(long long id);
    // Markups of the model with this type (all types when type is empty),
    // each followed by its replies, oldest first.
    std::vector<AnnotationRow> annotationsOf(long long modelId, std::optional<long long> type);
    // False when there is no such annotation.
    bool setAnnotationStatus(long long id, int status, const std::string& byEmail);
    // Removes the annotation and its replies; false when there is none.
    bool removeAnnotation(long long id);

    // Screenshots: the token names the picture in its URL.
    long long addScreenshot(const std::string& token, long long size);
    std::optional<long long> screenshotByToken(const std::string& token);

    // Settings (name → value).
    void setSetting(const std::string& name, const std::string& value);
    std::string setting(const std::string& name);

    // Reports.
    void addSessionReport(const std::string& guid, long long userCount);
    void addInstallationReport(const std::string& softwareId, const std::string& os,
                               const std::string& previousVersion,
                               const std::string& currentVersion);

    // Accounts of the sign-in pages and their browser sessions.
    std::optional<AccountRow> account(const std::string& email);
    // False when the e-mail address is taken.
    bool addAccount(const std::string& email, const std::string& salt, const std::string& hash);
    // Sessions are named by a hash of their token (the token itself is never
    // stored); times are milliseconds since the epoch.
    void addWebSession(const std::string& tokenHash, long long accountId, long long now);
    // The account of a live session, which counts as used now; a session idle
    // for idleMs or older than lifetimeMs is removed and answers nullopt.
    std::optional<std::string> useWebSession(const std::string& tokenHash, long long now,
                                             long long idleMs, long long lifetimeMs);
    void removeWebSession(const std::string& tokenHash);

private:
    void exec(const char* sql);
    long long insertModel(const NewModel& model);
    QuotaUse quotaUseLocked(const std::string& owner);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace korvala::service
