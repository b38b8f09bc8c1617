#include "tools/service/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/guid.h"

namespace korvala::service {

namespace {

// Owns one prepared statement: it is finalized when the object goes, and every SQLite failure is
// turned into a StoreError carrying the connection's message.
class Statement {
public:
    // A failed prepare throws from the constructor, so no Statement exists for a statement SQLite
    // did not compile.
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("database: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Indexes start at 1, as in SQLite; returns *this so binds can be chained.
    Statement& bind(int index, long long value) {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so value may go before step runs.
        check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row to read.
    bool step() {
        // Any code but a row or done, such as a constraint failure or a busy database past the
        // timeout, throws.
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
    }
    // A NULL column reads as 0.
    long long integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        // A NULL column reads as an empty string; the length comes from sqlite3_column_bytes, so
        // embedded zero bytes are kept.
        return data ? std::string(
                          data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            throw StoreError(std::string("database: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    // Stays null until the constructor's prepare succeeds.
    sqlite3_stmt* statement_ = nullptr;
};

// readModel reads columns by position, so this list and readModel must keep the same order.
constexpr const char* kModelColumns =
    "id, guid, name, owner, fingerprint, ancestor_id, public_access, state, info, percentage, "
    "source_extension, stream_size, hires_url, lores_url, created";

ModelRow readModel(const Statement& s) {
    ModelRow m;
    m.id = s.integer(0);
    m.guid = s.text(1);
    m.name = s.text(2);
    m.owner = s.text(3);
    m.fingerprint = s.text(4);
    m.ancestorId = s.integer(5);
    m.publicAccess = s.integer(6) != 0;
    // The stored integer is cast back to ModelState unchecked; rows are only written from
    // ModelState values.
    m.state = static_cast<ModelState>(s.integer(7));
    m.info = s.text(8);
    m.percentage = static_cast<int>(s.integer(9));
    m.sourceExtension = s.text(10);
    m.streamSize = s.integer(11);
    m.hiresUrl = s.text(12);
    m.loresUrl = s.text(13);
    m.created = s.text(14);
    return m;
}

// The ten fixed columns come first and the view columns after them in kViewFields order, which
// readAnnotation and the insert in addAnnotation rely on.
std::string annotationColumns() {
    std::string columns =
        "id, model_id, parent_id, type, author, text, status, section_tool_on, created, modified";
    for (const auto& f : kViewFields) {
        columns += ", ";
        columns += f.column;
    }
    return columns;
}

AnnotationRow readAnnotation(const Statement& s) {
    AnnotationRow a;
    a.id = s.integer(0);
    a.modelId = s.integer(1);
    a.parentId = s.integer(2);
    a.type = s.integer(3);
    a.author = s.text(4);
    a.text = s.text(5);
    a.status = static_cast<int>(s.integer(6));
    a.sectionToolOn = s.integer(7) != 0;
    a.created = s.text(8);
    a.modified = s.text(9);
    for (std::size_t i = 0; i < kViewFieldCount; ++i)
        a.view[i] = s.text(static_cast<int>(10 + i));
    return a;
}

}  // namespace

// Times are stored as UTC text "YYYY-MM-DD HH:MM:SS", 19 characters, so they sort as text in time
// order.
std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
    return buf;
}

Store::Store(const std::filesystem::path& file) {
    // Created (or tightened) readable by the service's user only; SQLite gives
    // its journal files the same mode.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // fchmod also tightens a database that already existed with a wider mode, before SQLite opens
    // it.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw StoreError("cannot open database " + file.string() + ": " + std::strerror(error));
    }
    ::close(fd);
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can leave db_ null when it runs out of memory; sqlite3_close takes the
        // null as well.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StoreError("cannot open database " + file.string() + ": " + message);
    }
    // Another connection's lock is waited for up to 5000 ms before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // An answer is given only after its transaction is on disk.
    exec("PRAGMA synchronous=FULL");
    // SQLite enforces foreign keys only when this is set on the connection; the ON DELETE CASCADE
    // rules below depend on it.
    exec("PRAGMA foreign_keys=ON");
    // Owners compare without regard to case, matching sameAccount; fingerprints compare as exact
    // text, so they must be normalized before they reach the store.
    exec(
        "CREATE TABLE IF NOT EXISTS models("
        " id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
        " owner TEXT NOT NULL COLLATE NOCASE, fingerprint TEXT NOT NULL, ancestor_id INTEGER NOT "
        "NULL DEFAULT 0,"
        " public_access INTEGER NOT NULL DEFAULT 0, state INTEGER NOT NULL, info TEXT NOT NULL "
        "DEFAULT '',"
        " percentage INTEGER NOT NULL DEFAULT 0, source_extension TEXT NOT NULL DEFAULT '',"
        " stream_size INTEGER NOT NULL DEFAULT 0, hires_url TEXT NOT NULL DEFAULT '',"
        " lores_url TEXT NOT NULL DEFAULT '', created TEXT NOT NULL)");
    exec("CREATE INDEX IF NOT EXISTS models_fingerprint ON models(fingerprint)");
    // Databases of earlier versions lack the size of a waiting upload.
    bool hasUploadSize = false;
    {
        Statement columns(db_, "PRAGMA table_info(models)");
        while (columns.step())
            hasUploadSize = hasUploadSize || columns.text(1) == "upload_size";
    }
    // The added column defaults to 0, so models of older databases count no upload bytes in the
    // quota.
    if (!hasUploadSize)
        exec("ALTER TABLE models ADD COLUMN upload_size INTEGER NOT NULL DEFAULT 0");
    // Serves the per-owner sums and counts of quotaUseLocked.
    exec("CREATE INDEX IF NOT EXISTS models_owner ON models(owner, state)");
    // Removing a model removes its markups through the cascade; parent_id 0 marks a markup and any
    // other value the markup a reply belongs to.
    std::string annotations =
        "CREATE TABLE IF NOT EXISTS annotations("
        " id INTEGER PRIMARY KEY, model_id INTEGER NOT NULL REFERENCES models(id) ON DELETE "
        "CASCADE,"
        " parent_id INTEGER NOT NULL DEFAULT 0, type INTEGER NOT NULL, author TEXT NOT NULL, text "
        "TEXT NOT NULL,"
        " status INTEGER NOT NULL DEFAULT 0, status_by TEXT NOT NULL DEFAULT '',"
        " section_tool_on INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL, modified TEXT NOT "
        "NULL";
    // One text column per view field, empty by default, in kViewFields order.
    for (const auto& f : kViewFields) {
        annotations += ", ";
        annotations += f.column;
        annotations += " TEXT NOT NULL DEFAULT ''";
    }
    annotations += ")";
    exec(annotations.c_str());
    exec("CREATE INDEX IF NOT EXISTS annotations_model ON annotations(model_id)");
    // removeAnnotation deletes by parent_id as well as by id.
    exec("CREATE INDEX IF NOT EXISTS annotations_parent ON annotations(parent_id)");
    exec(
        "CREATE TABLE IF NOT EXISTS screenshots(id INTEGER PRIMARY KEY, token TEXT NOT NULL UNIQUE,"
        " size INTEGER NOT NULL, created TEXT NOT NULL)");
    exec("CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    exec(
        "CREATE TABLE IF NOT EXISTS session_reports(id INTEGER PRIMARY KEY, guid TEXT NOT NULL,"
        " user_count INTEGER NOT NULL, reported TEXT NOT NULL)");
    exec(
        "CREATE TABLE IF NOT EXISTS installation_reports(id INTEGER PRIMARY KEY, software_id TEXT "
        "NOT NULL,"
        " os TEXT NOT NULL, previous_version TEXT NOT NULL, current_version TEXT NOT NULL, "
        "reported TEXT NOT NULL)");
    // Account emails are unique without regard to case, so one address cannot sign up twice in
    // different spellings.
    exec(
        "CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE "
        "COLLATE NOCASE,"
        " salt TEXT NOT NULL, hash TEXT NOT NULL, created TEXT NOT NULL)");
    // Sessions of earlier versions held their tokens in clear: dropped, and
    // their users sign in again.
    bool clearTokens = false;
    {
        // A web_sessions table with a token column is of the older layout.
        Statement columns(db_, "PRAGMA table_info(web_sessions)");
        while (columns.step())
            clearTokens = clearTokens || columns.text(1) == "token";
    }
    // Dropped before the CREATE below, which then makes the table anew with token_hash.
    if (clearTokens)
        exec("DROP TABLE web_sessions");
    // Older databases gain it here as well.
    exec(
        "CREATE TABLE IF NOT EXISTS shares(model_id INTEGER NOT NULL REFERENCES models(id) ON "
        "DELETE CASCADE, email TEXT NOT NULL COLLATE NOCASE, created TEXT NOT NULL,"
        " PRIMARY KEY(model_id, email))");
    exec("CREATE INDEX IF NOT EXISTS shares_email ON shares(email)");
    // Sessions go with their account through the cascade; both times are in milliseconds, as
    // useWebSession compares them.
    exec(
        "CREATE TABLE IF NOT EXISTS web_sessions(token_hash TEXT PRIMARY KEY,"
        " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        " created_ms INTEGER NOT NULL, used_ms INTEGER NOT NULL)");
}

Store::~Store() {
    sqlite3_close(db_);
}

// Runs SQL with no parameters and no rows to read; the error text from SQLite is freed before the
// StoreError is thrown.
void Store::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError("database: " + message);
    }
}

long long Store::addModel(const NewModel& m) {
    std::lock_guard lock(mutex_);
    // Inserts without a quota check.
    return insertModel(m);
}

QuotaCheck checkQuota(const StorageQuota& quota, const QuotaUse& use, long long size, bool waits) {
    if (quota.accountBytes > 0 && use.accountBytes + size > quota.accountBytes)
        return QuotaCheck::AccountBytes;
    if (quota.totalBytes > 0 && use.totalBytes + size > quota.totalBytes)
        return QuotaCheck::TotalBytes;
    // >= because use counts the waiting uploads already there: with a queue of 3 and 3 waiting, a
    // fourth is refused.
    if (quota.accountQueue > 0 && waits && use.accountQueue >= quota.accountQueue)
        return QuotaCheck::AccountQueue;
    return QuotaCheck::Within;
}

long long Store::addModelWithinQuota(const NewModel& m, const StorageQuota& quota,
                                     QuotaCheck& check, QuotaUse& use) {
    std::lock_guard lock(mutex_);
    // use is filled in even when the insert is refused, so the caller can report it.
    use = quotaUseLocked(m.owner);
    const bool waits = m.state == ModelState::Converting;
    // A waiting upload is charged its upload size and a ready model its stream size, as
    // quotaUseLocked charges them once stored.
    check = checkQuota(quota, use, waits ? m.uploadSize : m.streamSize, waits);
    // 0 is returned on refusal; real ids start at 2.
    return check == QuotaCheck::Within ? insertModel(m) : 0;
}

QuotaUse Store::quotaUse(const std::string& owner) {
    std::lock_guard lock(mutex_);
    return quotaUseLocked(owner);
}

// Column 0 sums the bytes of every owner, column 1 those of this owner, and column 2 counts this
// owner's converting models, since a true comparison adds 1. Example: this owner has a ready 5 MB
// stream and a 2 MB upload converting, another owner a ready 10 MB stream: 17 MB, 7 MB and 1.
QuotaUse Store::quotaUseLocked(const std::string& owner) {
    // A failed model keeps no file; a converting one its upload.
    Statement s(db_,
                "SELECT coalesce(sum(CASE state WHEN ?1 THEN stream_size WHEN ?2 THEN upload_size "
                "ELSE 0 END), 0),"
                " coalesce(sum(CASE WHEN owner = ?3 AND state = ?1 THEN stream_size"
                " WHEN owner = ?3 AND state = ?2 THEN upload_size ELSE 0 END), 0),"
                " coalesce(sum(owner = ?3 AND state = ?2), 0) FROM models");
    s.bind(1, static_cast<long long>(ModelState::Ready))
        .bind(2, static_cast<long long>(ModelState::Converting))
        .bind(3, owner);
    s.step();
    // The columns are passed in the order 1, 2, 0.
    return {s.integer(1), s.integer(2), s.integer(0)};
}

// The id is picked in the statement as one past the highest, and never below 2: an empty table
// gives max(0 + 1, 2) = 2, one whose highest id is 7 gives 8.
long long Store::insertModel(const NewModel& m) {
    Statement s(
        db_,
        // Model 1 is the viewer's own name for a locally converted file, so
        // the service never hands it out.
        "INSERT INTO models(id, guid, name, owner, fingerprint, ancestor_id, public_access, "
        "state, info, percentage, source_extension, stream_size, upload_size, created)"
        " VALUES((SELECT max(coalesce(max(id), 0) + 1, 2) FROM models),?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The model's GUID is a new one, without its braces.
    std::string guid = platform::Guid::generate().toBracedString();
    guid = guid.substr(1, guid.size() - 2);
    s.bind(1, guid).bind(2, m.name).bind(3, m.owner).bind(4, m.fingerprint).bind(5, m.ancestorId);
    s.bind(6, static_cast<long long>(m.publicAccess)).bind(7, static_cast<long long>(m.state));
    s.bind(8, m.info).bind(9, static_cast<long long>(m.percentage)).bind(10, m.sourceExtension);
    s.bind(11, m.streamSize).bind(12, m.uploadSize).bind(13, nowText());
    s.step();
    // Read under the caller's lock, so no other insert of this Store can come in between.
    return sqlite3_last_insert_rowid(db_);
}

std::optional<ModelRow> Store::model(long long id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, std::string("SELECT ") + kModelColumns + " FROM models WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readModel(s);
}

std::optional<ModelRow> Store::newestOwnedModel(const std::string& fingerprint,
                                                const std::string& owner) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                std::string("SELECT ") + kModelColumns +
                    " FROM models WHERE fingerprint = ? AND owner = ? ORDER BY id DESC LIMIT 1");
    s.bind(1, fingerprint).bind(2, owner);
    if (!s.step())
        return std::nullopt;
    return readModel(s);
}

std::optional<ModelRow> Store::readyOwnedModel(const std::string& fingerprint,
                                               const std::string& owner) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_,
        std::string("SELECT ") + kModelColumns +
            " FROM models WHERE fingerprint = ? AND owner = ? AND state = ? ORDER BY id LIMIT 1");
    s.bind(1, fingerprint).bind(2, owner).bind(3, static_cast<long long>(ModelState::Ready));
    if (!s.step())
        return std::nullopt;
    return readModel(s);
}

// Any owner's ready model, the oldest first.
std::optional<ModelRow> Store::readyModelWithFingerprint(const std::string& fingerprint) {
    std::lock_guard lock(mutex_);
    Statement s(db_, std::string("SELECT ") + kModelColumns +
                         " FROM models WHERE fingerprint = ? AND state = ? ORDER BY id LIMIT 1");
    s.bind(1, fingerprint).bind(2, static_cast<long long>(ModelState::Ready));
    if (!s.step())
        return std::nullopt;
    return readModel(s);
}

std::vector<ModelRow> Store::modelsOwnedBy(const std::string& owner) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_, std::string("SELECT ") + kModelColumns + " FROM models WHERE owner = ? ORDER BY id");
    s.bind(1, owner);
    std::vector<ModelRow> out;
    while (s.step())
        out.push_back(readModel(s));
    return out;
}

// Ids of every converting model, lowest first.
std::vector<long long> Store::convertingModels() {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id FROM models WHERE state = ? ORDER BY id");
    s.bind(1, static_cast<long long>(ModelState::Converting));
    std::vector<long long> out;
    while (s.step())
        out.push_back(s.integer(0));
    return out;
}

void Store::setModelProgress(long long id, const std::string& info, int percentage) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE models SET info = ?, percentage = ? WHERE id = ?");
    s.bind(1, info).bind(2, static_cast<long long>(percentage)).bind(3, id);
    s.step();
}

// Sets the final state and the stream size in one update; the upload size is left as it was.
void Store::finishModel(long long id, ModelState state, const std::string& info, int percentage,
                        long long streamSize) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_, "UPDATE models SET state = ?, info = ?, percentage = ?, stream_size = ? WHERE id = ?");
    s.bind(1, static_cast<long long>(state))
        .bind(2, info)
        .bind(3, static_cast<long long>(percentage));
    s.bind(4, streamSize).bind(5, id);
    s.step();
}

void Store::setScreenshotUrls(long long id, const std::string& hires, const std::string& lores) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE models SET hires_url = ?, lores_url = ? WHERE id = ?");
    s.bind(1, hires).bind(2, lores).bind(3, id);
    s.step();
}

void Store::addShare(long long modelId, const std::string& email) {
    // A share that already exists is left as it is, with its first creation time.
    std::lock_guard lock(mutex_);
    Statement s(
        db_, "INSERT INTO shares(model_id, email, created) VALUES(?,?,?) ON CONFLICT DO NOTHING");
    s.bind(1, modelId).bind(2, email).bind(3, nowText());
    s.step();
}

// True when a row exists; emails compare without regard to case.
bool Store::sharedWith(long long modelId, const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT 1 FROM shares WHERE model_id = ? AND email = ?");
    s.bind(1, modelId).bind(2, email);
    return s.step();
}

std::vector<ModelRow> Store::modelsSharedWith(const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement s(db_, std::string("SELECT ") + kModelColumns +
                         " FROM models WHERE id IN (SELECT model_id FROM shares WHERE email = ?)"
                         " ORDER BY id");
    s.bind(1, email);
    std::vector<ModelRow> out;
    while (s.step())
        out.push_back(readModel(s));
    return out;
}

long long Store::addAnnotation(const AnnotationRow& a) {
    std::lock_guard lock(mutex_);
    std::string sql =
        "INSERT INTO annotations(model_id, parent_id, type, author, text, status, section_tool_on,"
        " created, modified";
    // Nine fixed placeholders, one more added per view field, so the count always matches the
    // column list.
    std::string values = "?,?,?,?,?,?,?,?,?";
    for (const auto& f : kViewFields) {
        sql += ", ";
        sql += f.column;
        values += ",?";
    }
    sql += ") VALUES(" + values + ")";
    Statement s(db_, sql);
    const std::string now = nowText();
    s.bind(1, a.modelId).bind(2, a.parentId).bind(3, a.type).bind(4, a.author).bind(5, a.text);
    s.bind(6, static_cast<long long>(a.status)).bind(7, static_cast<long long>(a.sectionToolOn));
    s.bind(8, now).bind(9, now);
    for (std::size_t i = 0; i < kViewFieldCount; ++i)
        s.bind(static_cast<int>(10 + i), a.view[i]);
    s.step();
    // The id SQLite gave the new row.
    return sqlite3_last_insert_rowid(db_);
}

std::optional<AnnotationRow> Store::annotation(long long id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT " + annotationColumns() + " FROM annotations WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readAnnotation(s);
}

// A type filter applies to replies too, so a reply of another type than its markup is left out.
std::vector<AnnotationRow> Store::annotationsOf(long long modelId, std::optional<long long> type) {
    std::lock_guard lock(mutex_);
    // A markup sorts by its own id, a reply by its markup's, after it.
    std::string sql = "SELECT " + annotationColumns() + " FROM annotations WHERE model_id = ?";
    if (type)
        sql += " AND type = ?";
    // Example: markup 3 with reply 5, and markup 4: sort keys (3, 0, 3), (3, 1, 5) and (4, 0, 4)
    // give the order 3, 5, 4.
    sql += " ORDER BY CASE parent_id WHEN 0 THEN id ELSE parent_id END, parent_id <> 0, id";
    Statement s(db_, sql);
    s.bind(1, modelId);
    if (type)
        s.bind(2, *type);
    std::vector<AnnotationRow> out;
    while (s.step())
        out.push_back(readAnnotation(s));
    return out;
}

bool Store::setAnnotationStatus(long long id, int status, const std::string& byEmail) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE annotations SET status = ?, status_by = ?, modified = ? WHERE id = ?");
    s.bind(1, static_cast<long long>(status)).bind(2, byEmail).bind(3, nowText()).bind(4, id);
    s.step();
    // False when no row has the id.
    return sqlite3_changes(db_) > 0;
}

bool Store::removeAnnotation(long long id) {
    std::lock_guard lock(mutex_);
    // Removes the markup and each reply whose parent it is; a reply's id removes just that reply.
    Statement s(db_, "DELETE FROM annotations WHERE id = ? OR parent_id = ?");
    s.bind(1, id).bind(2, id);
    s.step();
    // False when nothing matched.
    return sqlite3_changes(db_) > 0;
}

long long Store::addScreenshot(const std::string& token, long long size) {
    // The token is unique, so inserting one twice throws.
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO screenshots(token, size, created) VALUES(?,?,?)");
    s.bind(1, token).bind(2, size).bind(3, nowText());
    s.step();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<long long> Store::screenshotByToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id FROM screenshots WHERE token = ?");
    s.bind(1, token);
    if (!s.step())
        return std::nullopt;
    return s.integer(0);
}

// Adds the setting or replaces its value.
void Store::setSetting(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO settings(name, value) VALUES(?,?) ON CONFLICT(name) DO UPDATE SET "
                "value = excluded.value");
    s.bind(1, name).bind(2, value);
    s.step();
}

std::string Store::setting(const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT value FROM settings WHERE name = ?");
    s.bind(1, name);
    // An absent setting reads as empty.
    return s.step() ? s.text(0) : std::string();
}

void Store::addSessionReport(const std::string& guid, long long userCount) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO session_reports(guid, user_count, reported) VALUES(?,?,?)");
    s.bind(1, guid).bind(2, userCount).bind(3, nowText());
    s.step();
}

void Store::addInstallationReport(const std::string& softwareId, const std::string& os,
                                  const std::string& previousVersion,
                                  const std::string& currentVersion) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO installation_reports(software_id, os, previous_version, "
                "current_version, reported)"
                " VALUES(?,?,?,?,?)");
    s.bind(1, softwareId)
        .bind(2, os)
        .bind(3, previousVersion)
        .bind(4, currentVersion)
        .bind(5, nowText());
    s.step();
}

std::optional<AccountRow> Store::account(const std::string& email) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, email, salt, hash FROM accounts WHERE email = ?");
    s.bind(1, email);
    if (!s.step())
        return std::nullopt;
    // Fields in the order of the SELECT: id, email, salt, hash.
    return AccountRow{s.integer(0), s.text(1), s.text(2), s.text(3)};
}

// False when the email, in any case, is already an account's.
bool Store::addAccount(const std::string& email, const std::string& salt, const std::string& hash) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO accounts(email, salt, hash, created) VALUES(?,?,?,?) ON "
                "CONFLICT(email) DO NOTHING");
    s.bind(1, email).bind(2, salt).bind(3, hash).bind(4, nowText());
    s.step();
    return sqlite3_changes(db_) > 0;
}

// The session starts as just used.
void Store::addWebSession(const std::string& tokenHash, long long accountId, long long now) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO web_sessions(token_hash, account_id, created_ms, used_ms) "
                "VALUES(?,?,?,?)");
    s.bind(1, tokenHash).bind(2, accountId).bind(3, now).bind(4, now);
    s.step();
}

// The caller passes the time in milliseconds; a session goes when it is idle for idleMs or older
// than lifetimeMs, so a hash that is found was live at now.
std::optional<std::string> Store::useWebSession(const std::string& tokenHash, long long now,
                                                long long idleMs, long long lifetimeMs) {
    std::lock_guard lock(mutex_);
    // Expired sessions of every account go, not only this one.
    Statement expired(db_, "DELETE FROM web_sessions WHERE used_ms <= ? OR created_ms <= ?");
    // Example: now 10000, idleMs 3000: a session last used at 7000 is removed, one used at 7001 is
    // kept.
    expired.bind(1, now - idleMs).bind(2, now - lifetimeMs);
    expired.step();
    Statement s(db_,
                "SELECT a.email FROM web_sessions w JOIN accounts a ON a.id = w.account_id WHERE "
                "w.token_hash = ?");
    s.bind(1, tokenHash);
    // An unknown or just expired hash gives no account.
    if (!s.step())
        return std::nullopt;
    std::string email = s.text(0);
    // Using a session renews its idle time, but not its lifetime.
    Statement used(db_, "UPDATE web_sessions SET used_ms = ? WHERE token_hash = ?");
    used.bind(1, now).bind(2, tokenHash);
    used.step();
    return email;
}

void Store::removeWebSession(const std::string& tokenHash) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM web_sessions WHERE token_hash = ?");
    s.bind(1, tokenHash);
    s.step();
}

}  // namespace korvala::service
