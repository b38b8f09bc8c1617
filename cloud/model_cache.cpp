/*
 * Maps file fingerprints to service model identifiers and locates each model's stream file in the
 * cache folder. load merges the index file into the in-memory map, insert adds entries and marks
 * the map dirty, and save writes the whole map back and clears that mark. lookup answers an
 * identifier only while its model file exists, so an entry whose file has gone reads as 0 without
 * being removed.
 */
#include "cloud/model_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "platform/number_text.h"
#include "platform/paths.h"

namespace korvala::cloud {

namespace fs = std::filesystem;

const char* const kFatalCacheErrorMessage =
    "Fatal cache error occurred. Please contact Korvala support.";
const char* const kFatalErrorMessage = "Fatal error occurred. Please contact Korvala support.";
const char* const kFileOpenErrorMessage = "File open error";

namespace {

// A fingerprint is one token of visible ASCII.
bool isToken(const std::string& text) {
    // A fingerprint is 1 to 256 bytes, each byte from 0x21 to 0x7E. load reads
    // whitespace-separated words, so a space or control character would split a fingerprint on
    // reading back.
    if (text.empty() || text.size() > 256)
        return false;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    }
    return true;
}

}  // namespace

ModelCache::ModelCache(fs::path folder, IMessageBox* messages)
    : folder_(std::move(folder)), messages_(messages) {}

fs::path ModelCache::defaultFolder() {
    const fs::path roaming = platform::roamingDataFolder();
    if (roaming.empty())
        return {};
    return roaming / "Halvorn" / "Korvala";
}

void ModelCache::show(const char* text) {
    if (messages_)
        messages_->showMessage(text, kMessageCaption);
}

bool ModelCache::load() {
    std::error_code ec;
    // A missing index reads as empty and returns true; false is returned only if the existence
    // check itself reported an error, and no message is shown then.
    if (!fs::exists(indexPath(), ec))
        return !ec;
    std::ifstream in(indexPath(), std::ios::binary);
    if (!in) {
        show(kFatalCacheErrorMessage);
        return false;
    }
    std::string fingerprint, number;
    while (in >> fingerprint) {
        // A fingerprint with no number after it, a number that does not parse, or one at or below
        // 0 stops the read. Entries read before it stay in the map.
        const auto id = in >> number ? platform::parseInteger(number) : std::nullopt;
        if (!id || *id <= 0 || !isToken(fingerprint)) {
            show(kFatalCacheErrorMessage);
            return false;
        }
        // Entries are merged into the map: a fingerprint repeated in the file, or one already in
        // the map, takes the last identifier read.
        entries_[fingerprint] = *id;
    }
    // Only bad() counts as failure, since eof and fail are the normal end of the loop.
    if (in.bad()) {
        show(kFatalCacheErrorMessage);
        return false;
    }
    return true;
}

bool ModelCache::save() {
    std::error_code ec;
    // An error creating the folder is not checked here; it shows up as the open failure below.
    fs::create_directories(folder_, ec);
    const fs::path temporary = folder_ / ".Cache.new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        show(kFileOpenErrorMessage);
        return false;
    }
    bool first = true;
    for (const auto& [fingerprint, id] : entries_) {
        if (!first)
            out << '\n';
        // For entries {"a": 3, "b": 12} this writes "a\n3\nb\n12", with no line feed after the
        // last identifier.
        out << fingerprint << '\n' << std::to_string(id);
        first = false;
    }
    out.close();
    if (!out) {
        fs::remove(temporary, ec);
        show(kFatalErrorMessage);
        return false;
    }
    // The rename replaces the old index in one step, so a failed write leaves the old index
    // unchanged.
    fs::rename(temporary, indexPath(), ec);
    if (ec) {
        fs::remove(temporary, ec);
        show(kFatalErrorMessage);
        return false;
    }
    dirty_ = false;
    return true;
}

long long ModelCache::lookup(const std::string& fingerprint) const {
    const auto it = entries_.find(fingerprint);
    if (it == entries_.end() || !modelFileExists(it->second))
        return 0;
    return it->second;
}

void ModelCache::insert(const std::string& fingerprint, long long modelId) {
    if (!isToken(fingerprint) || modelId <= 0)
        return;  // would not read back
    entries_[fingerprint] = modelId;
    dirty_ = true;
}

fs::path ModelCache::modelFilePath(long long modelId) const {
    return folder_ / "Models" / std::to_string(modelId);
}

bool ModelCache::modelFileExists(long long modelId) const {
    std::error_code ec;
    // A non-positive identifier, or an error while checking the file, reads as no file.
    return modelId > 0 && fs::is_regular_file(modelFilePath(modelId), ec);
}

}  // namespace korvala::cloud
