/*
 * Keeps the triangle meshes of parts and the 4x4 placement of each component, and casts rays
 * against them to find the nearest face and whether that face is flat. addPart splits a part's
 * indices into faces from per-face index counts, dropping triangles that name missing vertices.
 * placeComponent and moveComponent set a component's transformation. castComponent tests every
 * placed triangle and, when it finds the nearest hit so far, fills in the point and a planar
 * normal. angleBetweenPlanes measures the angle between two normals.
 */
#include "model/face_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvala::model {

namespace {

Vec3d sub(const Vec3d& a, const Vec3d& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3d& a, const Vec3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Triangles of one face whose normals stray further than this from the
// face's mean normal make it a curved face.
const double kPlanarCosine = std::cos(0.5 * std::numbers::pi / 180.0);

}  // namespace

void FaceGeometry::addPart(const std::string& id, const float* positions, long floatCount,
                           const std::int32_t* indices, long indexCount,
                           const std::int32_t* featureCounts, long featureCount) {
    Part part;
    // A trailing partial vertex is dropped: 10 floats give 3 vertices.
    const long vertices = positions && floatCount > 0 ? floatCount / 3 : 0;
    part.positions.assign(positions, positions + vertices * 3);
    // Untrusted numbers: triangles naming a vertex that does not exist are
    // left out, and faces keep their places.
    std::vector<std::uint32_t> faceEnds;
    long end = 0;
    for (long f = 0; featureCounts && f < featureCount; ++f) {
        // Each face ends at the running sum of its counts, with negatives as 0, capped at
        // indexCount: counts 6, -2, 9 with indexCount 12 give ends 6, 6, 12.
        end += std::max<std::int32_t>(featureCounts[f], 0);
        faceEnds.push_back(std::uint32_t(std::min(end, indices ? indexCount : 0L)));
    }
    // With no feature counts, the whole index array is one face.
    if (faceEnds.empty())
        faceEnds.push_back(std::uint32_t(indices ? std::max(indexCount, 0L) : 0));
    part.faceStarts.push_back(0);
    long from = 0;
    for (std::uint32_t faceEnd : faceEnds) {
        // Only whole triangles are read, so a face whose count is not a multiple of 3 loses its
        // last indices, and the next face still starts at this face's end.
        for (long i = from; i + 2 < long(faceEnd); i += 3) {
            const bool valid = std::all_of(indices + i, indices + i + 3,
                                           [&](std::int32_t v) { return v >= 0 && v < vertices; });
            if (valid)
                for (long k = 0; k < 3; ++k)
                    part.indices.push_back(std::uint32_t(indices[i + k]));
        }
        from = faceEnd;
        // faceStarts holds a leading 0 plus one entry per face, counted in the kept indices, so
        // face f spans faceStarts[f] to faceStarts[f + 1] even after triangles were dropped.
        part.faceStarts.push_back(std::uint32_t(part.indices.size()));
    }
    // A part with the same id is replaced.
    parts_[id] = std::move(part);
}

void FaceGeometry::placeComponent(const std::string& id, const std::string& partId,
                                  const double* transformation) {
    Component c;
    c.part = partId;
    // Without a transformation the component sits at the identity.
    c.transformation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (transformation)
        std::copy(transformation, transformation + 16, c.transformation.begin());
    components_[id] = c;
}

void FaceGeometry::moveComponent(const std::string& id, const double* transformation) {
    const auto it = components_.find(id);
    // Unknown ids and a null transformation are ignored.
    if (it != components_.end() && transformation)
        std::copy(transformation, transformation + 16, it->second.transformation.begin());
}

void FaceGeometry::clear() {
    parts_.clear();
    components_.clear();
}

namespace {

Vec3d placed(const std::vector<float>& positions, std::uint32_t v,
             const std::array<double, 16>& m) {
    // m is read column-major, with the translation in m[12] to m[14] and no perspective divide.
    const double x = positions[v * 3], y = positions[v * 3 + 1], z = positions[v * 3 + 2];
    return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// Where along the ray it meets the triangle (Moeller-Trumbore); nullopt
// when it misses or meets it behind the origin.
std::optional<double> meet(const Vec3d& origin, const Vec3d& direction, const Vec3d& a,
                           const Vec3d& b, const Vec3d& c) {
    const Vec3d e1 = sub(b, a), e2 = sub(c, a);
    const Vec3d p = cross(direction, e2);
    const double det = dot(e1, p);
    // A near-zero determinant means the ray is parallel to the triangle's plane or the triangle is
    // degenerate.
    if (std::abs(det) < 1e-18)
        return std::nullopt;
    const Vec3d s = sub(origin, a);
    const double u = dot(s, p) / det;
    if (u < 0 || u > 1)
        return std::nullopt;
    const Vec3d q = cross(s, e1);
    const double v = dot(direction, q) / det;
    if (v < 0 || u + v > 1)
        return std::nullopt;
    const double t = dot(e2, q) / det;
    // t is measured in lengths of direction, so it is a distance only for a unit direction; a hit
    // exactly at the origin (t = 0) is rejected.
    return t > 0 ? std::optional<double>(t) : std::nullopt;
}

}  // namespace

// best carries the nearest hit across calls, so components can be cast one after another into one
// result; this component replaces it only with a strictly nearer triangle.
void FaceGeometry::castComponent(const std::string& id, const Component& component,
                                 const Vec3d& origin, const Vec3d& direction,
                                 std::optional<FaceHit>& best) const {
    const auto found = parts_.find(component.part);
    if (found == parts_.end())
        return;
    const Part& part = found->second;
    const auto& m = component.transformation;
    std::optional<std::size_t> hitFace;
    for (std::size_t f = 0; f + 1 < part.faceStarts.size(); ++f) {
        for (std::uint32_t i = part.faceStarts[f]; i + 2 < part.faceStarts[f + 1]; i += 3) {
            const auto t = meet(origin, direction, placed(part.positions, part.indices[i], m),
                                placed(part.positions, part.indices[i + 1], m),
                                placed(part.positions, part.indices[i + 2], m));
            if (t && (!best || *t < best->distance)) {
                best = FaceHit{id, int(f), {}, *t, std::nullopt};
                hitFace = f;
            }
        }
    }
    // Point and normal are set only when this component produced the new best, so an earlier
    // component's hit is left as it was.
    if (!hitFace)
        return;
    for (int k = 0; k < 3; ++k)
        best->point[k] = origin[k] + best->distance * direction[k];
    best->normal = planarNormal(part, component, *hitFace);
}

// Sums the unnormalized triangle normals, so larger triangles weigh more, normalizes the sum, and
// returns it only if each triangle's unit normal lies within the planar cosine of it. Degenerate
// triangles are skipped; a face with none left, or whose sum is zero, gives nullopt.
std::optional<Vec3d> FaceGeometry::planarNormal(const Part& part, const Component& component,
                                                std::size_t face) const {
    std::vector<Vec3d> normals;
    Vec3d sum{};
    for (std::uint32_t i = part.faceStarts[face]; i + 2 < part.faceStarts[face + 1]; i += 3) {
        const Vec3d a = placed(part.positions, part.indices[i], component.transformation);
        const Vec3d n =
            cross(sub(placed(part.positions, part.indices[i + 1], component.transformation), a),
                  sub(placed(part.positions, part.indices[i + 2], component.transformation), a));
        const double length = std::sqrt(dot(n, n));
        if (!(length > 1e-12))
            continue;
        for (int k = 0; k < 3; ++k)
            sum[k] += n[k];  // weighted by area
        normals.push_back({n[0] / length, n[1] / length, n[2] / length});
    }
    const double length = std::sqrt(dot(sum, sum));
    if (normals.empty() || !(length > 0))
        return std::nullopt;
    const Vec3d mean{sum[0] / length, sum[1] / length, sum[2] / length};
    for (const Vec3d& n : normals)
        if (dot(n, mean) < kPlanarCosine)
            return std::nullopt;
    return mean;
}

// Result is in degrees from 0 to 90, since the absolute dot product ignores which way each normal
// faces: (0,0,1) and (0,1,1) give atan2(1, 1) = 45. A zero vector gives 0.
double angleBetweenPlanes(const Vec3d& a, const Vec3d& b) {
    const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b));
    if (!(la > 0) || !(lb > 0))
        return 0;
    // From both the sine and the cosine: exact near 0 and near 90 degrees.
    const Vec3d s = cross(a, b);
    return std::atan2(std::sqrt(dot(s, s)), std::abs(dot(a, b))) * 180.0 / std::numbers::pi;
}

}  // namespace korvala::model
