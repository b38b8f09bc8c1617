#pragma once
// The local model cache: model streams under <roaming data>/Halvorn/Korvala/
// Models/<id> and the fingerprint index "Cache" beside that folder, which
// maps file fingerprints to model identifiers. The index file holds the
// entries as fingerprint and decimal identifier, each followed by a line
// feed except the last.

#include <filesystem>
#include <map>
#include <string>

#include "cloud/message_box.h"

namespace korvala::cloud {

extern const char* const kFatalCacheErrorMessage;
extern const char* const kFatalErrorMessage;
extern const char* const kFileOpenErrorMessage;

class ModelCache {
public:
    // The index at <folder>/Cache and the models under <folder>/Models;
    // folder is normally defaultFolder(). messages may be null.
    ModelCache(std::filesystem::path folder, IMessageBox* messages);

    // <roaming data>/Halvorn/Korvala; empty when the roaming folder is unknown.
    static std::filesystem::path defaultFolder();

    // Reads the index; a missing file is an empty index. Anything unreadable
    // shows the fatal cache message, keeps the entries read before it and
    // answers false.
    bool load();
    // Rewrites the index (through a temporary file, so that a failed write
    // leaves the old one). False after showing the message.
    bool save();

    // The identifier of fingerprint when its model file exists, else 0.
    long long lookup(const std::string& fingerprint) const;
    void insert(const std::string& fingerprint, long long modelId);
    std::filesystem::path modelFilePath(long long modelId) const;
    bool modelFileExists(long long modelId) const;

    const std::map<std::string, long long>& entries() const { return entries_; }
    bool dirty() const { return dirty_; }
    std::filesystem::path indexPath() const { return folder_ / "Cache"; }

private:
    void show(const char* text);

    std::filesystem::path folder_;
    IMessageBox* messages_;
    std::map<std::string, long long> entries_;
    bool dirty_ = false;
};

}  // namespace korvala::cloud
