#pragma once
// Splitting a part whose vertices a device cannot address into groups that
// 16-bit indices can: each feature's vertex range is copied into a group,
// and a group is closed once the next feature would take it past 10,000
// vertices.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace displayServer {

inline constexpr std::uint32_t kSplitGroupVertices = 10000;
inline constexpr std::string_view kFeatureNotAddressable =
    "No feature information available to build 16-bit geometries.";

struct SplitInput {
    const float* positions = nullptr;           // three per vertex
    const float* normals = nullptr;             // three per vertex
    const float* textureCoordinates = nullptr;  // two per vertex, may be null
    std::size_t vertexCount = 0;
    const std::uint32_t* indices = nullptr;  // every index below vertexCount
    std::size_t indexCount = 0;
    const std::uint32_t* featureIndexCounts = nullptr;
    std::size_t featureCount = 0;
};

// One group, valid during the callback only. The vertices are copies of the
// part's; textureCoordinates is null when the part has none.
struct SplitGroup {
    const float* positions;
    const float* normals;
    const float* textureCoordinates;
    std::uint32_t vertexCount;  // at most 65,536
    const std::uint16_t* indices;
    std::size_t indexCount;
};

// Calls onGroup for every group in feature order. A feature whose vertex
// range spans more than 65,536 vertices is left out; the message above is
// traced and left as the thread's error information (E_FAIL). Only complete
// triangles of a feature are taken, so a stray index cannot shift the
// triangles after it. Returns the number of features left out.
std::size_t splitInto16BitGroups(const SplitInput& input,
                                 const std::function<void(const SplitGroup&)>& onGroup);

}  // namespace displayServer
