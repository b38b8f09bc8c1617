/*
 * Packs the features of a 32-bit indexed part into groups of copied vertices that 16-bit indices
 * can address, handing each group to a callback. Each feature's complete triangles are rebased
 * onto a copy of its whole index range in shared scratch arrays; a group is flushed when the next
 * feature would not fit, and the scratch is then reused.
 */
#include "rendering/geometry/part_split.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/log.h"

namespace displayServer {

namespace {

// 65,536 slots are enough: a group that already holds vertices grows only while span + held stays
// within 10,000, and an empty group takes at most 65,536.
constexpr std::size_t kScratchVertices = 0x10000;

}  // namespace

std::size_t splitInto16BitGroups(const SplitInput& input,
                                 const std::function<void(const SplitGroup&)>& onGroup) {
    std::vector<float> positions(kScratchVertices * 3);
    std::vector<float> normals(kScratchVertices * 3);
    std::vector<float> texture(input.textureCoordinates ? kScratchVertices * 2 : 0);
    std::vector<std::uint16_t> indices;

    std::uint32_t held = 0;
    auto flush = [&] {
        onGroup(SplitGroup{positions.data(), normals.data(),
                           input.textureCoordinates ? texture.data() : nullptr, held,
                           indices.data(), indices.size()});
        held = 0;
        indices.clear();
    };

    std::size_t leftOut = 0;
    std::size_t start = 0;
    for (std::size_t f = 0; f < input.featureCount; ++f) {
        // Feature counts that run past indexCount are clamped, so later features come out empty
        // and are skipped.
        const std::size_t end = std::min(input.indexCount, start + input.featureIndexCounts[f]);
        const std::size_t complete = start + (end - start) / 3 * 3;
        const std::uint32_t* first = input.indices + start;
        const std::uint32_t* last = input.indices + complete;
        start = end;
        if (first == last)
            continue;

        const auto [lo, hi] = std::minmax_element(first, last);
        const std::uint32_t span = *hi - *lo;
        if (span > 0xFFFF) {
            ++leftOut;
            static const std::string text(kFeatureNotAddressable);
            static const std::string traced = std::string(korvala::platform::kTracePrefix) + text;
            korvala::platform::trace(traced);
            korvala::platform::reportError(korvala::platform::E_FAIL, text);
            continue;
        }
        if (held > 0 && span + held > kSplitGroupVertices)
            flush();

        const std::uint32_t base = *lo;
        // The whole lo to hi range is copied, used or not: a feature with indices 500 to 700
        // joining a group of 300 vertices fills slots 300 to 500, index 500 becomes 300 and held
        // becomes 501.
        std::copy_n(input.positions + std::size_t{base} * 3, (span + 1) * 3, &positions[held * 3]);
        std::copy_n(input.normals + std::size_t{base} * 3, (span + 1) * 3, &normals[held * 3]);
        if (input.textureCoordinates)
            std::copy_n(input.textureCoordinates + std::size_t{base} * 2, (span + 1) * 2,
                        &texture[held * 2]);
        for (const std::uint32_t* i = first; i != last; ++i)
            indices.push_back(static_cast<std::uint16_t>(*i - base + held));
        held += span + 1;
    }
    if (held > 0)
        flush();
    return leftOut;
}

}  // namespace displayServer
