/*
 * Keeps every drawable's style word in one table, built on first use and indexed by identifier.
 * Identifiers are recycled through a free list, and the table grows by doubling. The static bulk
 * edits rewrite every word below the highest identifier handed out, and applyDisplayMode picks
 * which bulk edits each display mode makes.
 */
#include "rendering/style_data.h"

#include <vector>

namespace Rendering {
namespace {

struct StyleWordTable {
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(StyleData::kInitialTableSize, 0);
    std::uint32_t count = 0;              // identifiers handed out at least once
    std::vector<std::uint32_t> released;  // identifiers free for reuse
};

StyleWordTable& table() {
    static StyleWordTable instance;
    return instance;
}

std::uint32_t acquireIdentifier() {
    StyleWordTable& t = table();
    std::uint32_t id;
    if (!t.released.empty()) {
        id = t.released.back();
        t.released.pop_back();
    } else {
        id = t.count++;
        // Identifiers grow one at a time, so a single doubling always makes room: id 1,000,000 on
        // a table of 1,000,000 grows it to 2,000,000.
        if (id >= t.words.size())
            t.words.resize(t.words.size() * 2, 0);
    }
    // Bulk edits also touch released identifiers, so a reused slot may carry stale bits; resetting
    // it gives every new drawable word 0.
    t.words[id] = 0;
    return id;
}

void bulkEdit(std::uint32_t setMask, std::uint32_t clearMask) {
    StyleWordTable& t = table();
    for (std::uint32_t id = 0; id < t.count; ++id) {
        // Example: setting 0x200 on word 0x49 gives 0x249, and the mode reset leaves 0x240. A HUD
        // word 0x1 becomes 0x201 instead.
        std::uint32_t word = (t.words[id] | setMask) & ~clearMask;
        t.words[id] = StyleData::withGeometryMode(word);
    }
}

}  // namespace

StyleData::StyleData() : identifier_(acquireIdentifier()) {}

StyleData::~StyleData() {
    StyleWordTable& t = table();
    t.words[identifier_] = 0;
    t.released.push_back(identifier_);
}

std::uint32_t StyleData::styleWord() const {
    return table().words[identifier_];
}

Status StyleData::setStyleWord(std::uint32_t word) {
    table().words[identifier_] = word;
    return kDone;
}

std::uint32_t StyleData::identifierCount() {
    return table().count;
}

std::uint32_t StyleData::tableSize() {
    return static_cast<std::uint32_t>(table().words.size());
}

std::uint32_t StyleData::withGeometryMode(std::uint32_t word) {
    return (word & kModeMask) == kModeHud ? word : (word & ~kModeMask);
}

void StyleData::setStyleBits(std::uint32_t mask) {
    bulkEdit(mask, 0);
}

void StyleData::clearStyleBits(std::uint32_t mask) {
    bulkEdit(0, mask);
}

void applyDisplayMode(long displayMode) {
    switch (displayMode) {
        case 0:
            StyleData::clearStyleBits(kEdgesBit | kHiddenLinesBit);
            break;
        case 1:
            StyleData::clearStyleBits(kHiddenLinesBit);
            StyleData::setStyleBits(kEdgesBit);
            break;
        case 2:
            StyleData::setStyleBits(kHiddenLinesBit);
            break;
        default:
            break;
    }
}

}  // namespace Rendering
