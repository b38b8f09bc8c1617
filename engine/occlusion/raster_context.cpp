/*
 * Projects boxes and occluder triangles into the 256 x 256 depth buffer. The constructor takes the
 * view's model-view and projection, derives the near distance, the eye, the viewing direction and
 * a guard plane just past the near plane in world space. setModelMatrix re-expresses these in an
 * instance's model space and updates the model-view-projection, so it must come before rasterise
 * for each instance. boxToRectangle turns world box corners into a Rectangle for HZBuffer queries.
 * rasterise back-face culls, clips, projects and fans each triangle into scanTriangle, which
 * writes nearer depths and counts pixels and triangles against the buffer's budget.
 */
#include "engine/occlusion/raster_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace occserver {

namespace {

using Vec3d = std::array<double, 3>;

void multiply(const float a[16], const float b[16], float out[16]) {
    // The product goes into a temporary first, so out may be the same array as a or b.
    float r[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[4 * i + k] * b[4 * k + j];
            r[4 * i + j] = s;
        }
    }
    std::memcpy(out, r, sizeof r);
}

// Inverse of the upper 3x3 of a row-vector matrix; false when singular.
template <typename T>
bool invert3(const T m[16], double inv[9]) {
    double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
           i = m[10];
    // Cofactor expansion. Only an exactly zero determinant is rejected, so a nearly singular
    // matrix still inverts, to large values.
    double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (det == 0)
        return false;
    double k = 1 / det;
    inv[0] = (e * i - f * h) * k;
    inv[1] = (c * h - b * i) * k;
    inv[2] = (b * f - c * e) * k;
    inv[3] = (f * g - d * i) * k;
    inv[4] = (a * i - c * g) * k;
    inv[5] = (c * d - a * f) * k;
    inv[6] = (d * h - e * g) * k;
    inv[7] = (b * g - a * h) * k;
    inv[8] = (a * e - b * d) * k;
    return true;
}

// Row vector v times a 3x3 matrix.
Vec3d times(const Vec3d& v, const double m[9]) {
    return {v[0] * m[0] + v[1] * m[3] + v[2] * m[6], v[0] * m[1] + v[1] * m[4] + v[2] * m[7],
            v[0] * m[2] + v[1] * m[5] + v[2] * m[8]};
}

Vec3d normalised(const Vec3d& v) {
    double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero-length vector comes back unchanged rather than dividing by zero.
    return l > 0 ? Vec3d{v[0] / l, v[1] / l, v[2] / l} : v;
}

Vec3f toFloat(const Vec3d& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

int cornerIndexOf(const Vec3f& n) {
    // Bit index from the signs of the normal's components: (1, -1, 1) gives 4 + 0 + 1 = 5.
    return 4 * (n[0] > 0) + 2 * (n[1] > 0) + (n[2] > 0);
}

double side(const GuardPlane& g, const Vec3f& p) {
    // Signed distance, scaled by the normal's length. It is positive on the far side of the plane.
    return (double(p[0]) - g.point[0]) * g.normal[0] + (double(p[1]) - g.point[1]) * g.normal[1] +
           (double(p[2]) - g.point[2]) * g.normal[2];
}

// Sutherland-Hodgman against one half-space given by a signed distance.
template <typename V, typename Dist>
void clipPolygon(std::vector<V>& poly, Dist dist) {
    std::vector<V> out;
    // Clipping a convex polygon against one plane adds at most one vertex, hence size + 1.
    out.reserve(poly.size() + 1);
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const V& a = poly[i];
        // The modulo closes the polygon with the edge from the last vertex back to the first.
        const V& b = poly[(i + 1) % poly.size()];
        double da = dist(a), db = dist(b);
        if (da >= 0)
            out.push_back(a);
        if ((da >= 0) != (db >= 0)) {
            // This is where the distance crosses zero. Example: da = 2 and db = -2 give t = 0.5,
            // the midpoint. Every component is interpolated, so screen position and depth are
            // clipped together.
            double t = da / (da - db);
            V c;
            for (std::size_t k = 0; k < c.size(); ++k)
                c[k] = a[k] + (b[k] - a[k]) * t;
            out.push_back(c);
        }
    }
    poly.swap(out);
}

}  // namespace

RasterContext::RasterContext(const double modelView[16], const float projection[16],
                             bool perspective)
    : perspective_(perspective) {
    for (int i = 0; i < 16; ++i) {
        modelView_[i] = modelView[i];
        view_[i] = static_cast<float>(modelView[i]);
        projection_[i] = projection[i];
        // Indices 0, 5, 10 and 15 form the diagonal, so the model matrix starts as the identity.
        model_[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    multiply(view_, projection_, viewProjection_);
    // With an identity model matrix, model-view-projection equals view-projection until
    // setModelMatrix is called.
    std::memcpy(modelViewProjection_, viewProjection_, sizeof viewProjection_);

    // glFrustum: m10 = -(f+n)/(f-n), m14 = -2fn/(f-n); glOrtho: m10 = -2/(f-n), m14 = -(f+n)/(f-n).
    double m10 = projection[10], m14 = projection[14];
    if (perspective) {
        // Worked example: n = 1 and f = 3 give m10 = -2 and m14 = -3; -3 / (-2 - 1) = 1 = n. For
        // the ortho case, (-2 + 1) / -1 = 1. A zero denominator leaves near_ at 0.
        near_ = (m10 - 1) != 0 ? m14 / (m10 - 1) : 0;
    } else {
        near_ = m10 != 0 ? (m14 + 1) / m10 : 0;
    }

    // The eye and the viewing direction (camera -z) in world space.
    double inv[9];
    if (!invert3(modelView, inv))
        inv[0] = inv[4] = inv[8] = 1, inv[1] = inv[2] = inv[3] = inv[5] = inv[6] = inv[7] = 0;
    Vec3d t{modelView[12], modelView[13], modelView[14]};
    // With row vectors, eye = p * M, so the eye-space origin maps back to world as -t times the
    // inverse of the upper 3x3.
    Vec3d eye = times({-t[0], -t[1], -t[2]}, inv);
    Vec3d dir = normalised(times({0, 0, -1}, inv));
    worldEye_ = toFloat(eye);
    worldDirection_ = toFloat(dir);
    worldGuard_.normal = worldDirection_;
    // The guard sits 1.01 near distances along the view direction, just past the near plane. Its
    // normal is the view direction, so points beyond it have positive side().
    worldGuard_.point = toFloat({eye[0] + 1.01 * near_ * dir[0], eye[1] + 1.01 * near_ * dir[1],
                                 eye[2] + 1.01 * near_ * dir[2]});
    worldGuard_.cornerIndex = cornerIndexOf(worldGuard_.normal);
    // Under the identity model matrix, the model-space eye, direction and guard equal the world
    // ones.
    modelEye_ = worldEye_;
    modelDirection_ = worldDirection_;
    modelGuard_ = worldGuard_;
}

void RasterContext::setModelMatrix(const float model[16]) {
    std::memcpy(model_, model, sizeof model_);
    // With row vectors the model matrix goes first: p * model * view * projection.
    multiply(model_, viewProjection_, modelViewProjection_);
    double inv[9];
    if (!invert3(model, inv))
        return;  // a flat placement hides nothing worth guarding
    Vec3d t{model[12], model[13], model[14]};
    auto toModel = [&](const Vec3f& p) {
        return times({p[0] - t[0], p[1] - t[1], p[2] - t[2]}, inv);
    };
    // A world point goes into model space by subtracting the model translation, then multiplying
    // by the inverse upper 3x3.
    modelEye_ = toFloat(toModel(worldEye_));
    modelDirection_ = toFloat(
        normalised(times({worldDirection_[0], worldDirection_[1], worldDirection_[2]}, inv)));
    // Plane normals go with the transpose of the placement.
    const Vec3f& n = worldGuard_.normal;
    Vec3d nm{model[0] * n[0] + model[1] * n[1] + model[2] * n[2],
             model[4] * n[0] + model[5] * n[1] + model[6] * n[2],
             model[8] * n[0] + model[9] * n[1] + model[10] * n[2]};
    modelGuard_.normal = toFloat(normalised(nm));
    // The guard point moves like any point, while its normal takes the transposed matrix set just
    // above.
    modelGuard_.point = toFloat(toModel(worldGuard_.point));
    modelGuard_.cornerIndex = cornerIndexOf(modelGuard_.normal);
}

std::array<double, 3> RasterContext::project(const float m[16], const Vec3f& p) const {
    double c[4];
    for (int j = 0; j < 4; ++j) {
        // c[j] is the dot product of (p, 1) with column j of the row-vector matrix.
        c[j] = double(p[0]) * m[j] + double(p[1]) * m[4 + j] + double(p[2]) * m[8 + j] + m[12 + j];
    }
    // A zero w is replaced by a tiny value, so the division yields huge coordinates instead of a
    // fault.
    double w = c[3] != 0 ? c[3] : 1e-30;
    double x = c[0] / w, y = c[1] / w, z = c[2] / w;
    // Maps the range -1..1 to the window. With the default viewport of width 255, x = 0 gives
    // 127.5. Depth -1 maps to depthNear_ and 1 to depthFar_.
    return {viewport_[0] + viewport_[2] * (x + 1) / 2, viewport_[1] + viewport_[3] * (y + 1) / 2,
            depthNear_ + (depthFar_ - depthNear_) * (z + 1) / 2};
}

std::array<double, 3> RasterContext::projectWorld(const Vec3f& p) const {
    return project(viewProjection_, p);
}

std::array<double, 3> RasterContext::projectModel(const Vec3f& p) const {
    return project(modelViewProjection_, p);
}

bool RasterContext::boxToRectangle(const std::array<Vec3f, 8>& corners, Rectangle& r) const {
    // lo starts at the upper limits and hi at 0, so the first corner sets both.
    double lo[3] = {256, 256, 2147483648.0};
    double hi[3] = {0, 0, 0};
    for (const Vec3f& c : corners) {
        // World corners go against the world guard: a box that reaches in
        // front of it cannot be projected reliably and counts as visible.
        if (perspective_ && side(worldGuard_, c) <= 0)
            return false;
        auto w = projectWorld(c);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], w[k]);
            hi[k] = std::max(hi[k], w[k]);
        }
    }
    constexpr double kIntMax = 2147483647.0;
    // The values are clamped to at least 0 first, so truncation toward zero acts as a floor.
    auto toInt = [](double v) { return static_cast<int>(v); };
    r.x0 = toInt(std::max(lo[0], 0.0));
    r.y0 = toInt(std::max(lo[1], 0.0));
    r.nearest = toInt(std::clamp(lo[2], 0.0, kIntMax));
    r.x1 = toInt(std::clamp(hi[0], 0.0, 255.0));
    r.y1 = toInt(std::clamp(hi[1], 0.0, 255.0));
    r.farthest = toInt(std::clamp(hi[2], 0.0, kIntMax));
    // x0 and y0 get their upper clamp after conversion. A box whose left edge projects to 300 gets
    // x0 = 255 and x1 = 255, a one-column strip on the edge.
    r.x0 = std::min(r.x0, 255);
    r.y0 = std::min(r.y0, 255);
    return true;
}

void RasterContext::scanTriangle(const std::array<double, 3> tri[3], HZBuffer& buffer) {
    struct V {
        int x, y;
        std::int64_t z;
    };
    V v[3];
    for (int i = 0; i < 3; ++i) {
        // The vertex coordinates are truncated to whole cells, and the depth is kept in 64 bits
        // for the interpolation below.
        v[i] = {static_cast<int>(tri[i][0]), static_cast<int>(tri[i][1]),
                static_cast<std::int64_t>(tri[i][2])};
    }
    // Sorted top to bottom, so v[0]–v[2] is the long edge spanning every row and v[1] splits the
    // triangle into two halves.
    std::sort(v, v + 3, [](const V& a, const V& b) { return a.y < b.y; });
    std::int32_t* depth = buffer.depth();
    // x along an edge in 16.16 fixed point, depth linearly.
    auto along = [](const V& a, const V& b, int y, std::int64_t& x16, std::int64_t& z) {
        // A horizontal edge has no slope and yields its end point.
        if (b.y == a.y) {
            x16 = std::int64_t(b.x) << 16;
            z = b.z;
            return;
        }
        // The x step per row is in 16.16 fixed point. Example: x from 0 to 10 over 4 rows gives
        // (10 << 16) / 4, which is 2.5 per row.
        std::int64_t dx = ((std::int64_t(b.x) - a.x) << 16) / (b.y - a.y);
        x16 = (std::int64_t(a.x) << 16) + dx * (y - a.y);
        z = a.z + (b.z - a.z) * (y - a.y) / (b.y - a.y);
    };
    for (int y = v[0].y; y <= v[2].y; ++y) {
        // Rows outside the buffer are skipped, but the edge values are still computed from the row
        // number, so later rows stay correct.
        if (y < 0 || y >= kRasterSize)
            continue;
        std::int64_t xa, za, xb, zb;
        along(v[0], v[2], y, xa, za);
        // The upper half follows the edge v[0]–v[1], and the lower half from v[1] follows
        // v[1]–v[2].
        if (y < v[1].y) {
            along(v[0], v[1], y, xb, zb);
        } else {
            along(v[1], v[2], y, xb, zb);
        }
        int left = static_cast<int>(xa >> 16), right = static_cast<int>(xb >> 16);
        std::int64_t zl = za, zr = zb;
        // The edges can come either way round, so the span is swapped to run left to right with
        // its depths.
        if (left > right) {
            std::swap(left, right);
            std::swap(zl, zr);
        }
        // The depth step is an integer per cell. A single-cell span uses step 0.
        std::int64_t step = right > left ? (zr - zl) / (right - left) : 0;
        std::int64_t z = zl;
        std::int32_t* row = depth + y * kRasterSize;
        for (int x = left; x <= right; ++x, z += step) {
            if (x < 0 || x >= kRasterSize)
                continue;
            // Negative depths clamp to 0. The unsigned comparison then treats every stored value,
            // including kEmptyDepth, as at least as far.
            auto nz = static_cast<std::uint32_t>(std::max<std::int64_t>(z, 0));
            auto stored = static_cast<std::uint32_t>(row[x]);
            // An equal depth is rewritten but not counted, so pixelsWritten counts only cells that
            // got strictly nearer.
            if (nz <= stored) {
                if (nz < stored)
                    ++buffer.pixelsWritten;
                row[x] = static_cast<std::int32_t>(nz);
            }
        }
    }
}

bool RasterContext::rasterise(const OccluderMesh& mesh, bool backFaceCulling, HZBuffer& buffer) {
    // The budget is checked once per mesh, so a mesh that starts under budget is drawn in full
    // even if it goes past.
    if (buffer.trianglesRasterised > buffer.budget)
        return false;
    // An empty or incomplete mesh draws nothing but does not count as a spent budget.
    if (mesh.triangleCount == 0 || !mesh.positions || !mesh.indices)
        return true;

    using P3 = std::array<double, 3>;
    std::vector<P3> poly;
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        const std::uint16_t* idx = mesh.indices + 3 * t;
        // A triangle with any out-of-range index is skipped, not drawn partly.
        if (idx[0] >= mesh.positionCount || idx[1] >= mesh.positionCount ||
            idx[2] >= mesh.positionCount) {
            continue;
        }
        Vec3f p[3];
        for (int k = 0; k < 3; ++k) {
            const float* s = mesh.positions + 3 * idx[k];
            p[k] = {s[0], s[1], s[2]};
        }
        if (backFaceCulling && mesh.normals) {
            // The normals are per triangle, three floats each, indexed by the triangle number.
            const float* n = mesh.normals + 3 * t;
            // In perspective, the eye-to-vertex vector is dotted with the normal; in ortho, the
            // model-space viewing direction is used. A positive result means the face points away
            // from the eye.
            double facing = perspective_ ? (double(p[0][0]) - modelEye_[0]) * n[0] +
                                               (double(p[0][1]) - modelEye_[1]) * n[1] +
                                               (double(p[0][2]) - modelEye_[2]) * n[2]
                                         : double(modelDirection_[0]) * n[0] +
                                               double(modelDirection_[1]) * n[1] +
                                               double(modelDirection_[2]) * n[2];
            if (facing > 0)
                continue;
        }
        // Clip in model space against the plane just in front of the eye.
        poly.assign({P3{p[0][0], p[0][1], p[0][2]}, P3{p[1][0], p[1][1], p[1][2]},
                     P3{p[2][0], p[2][1], p[2][2]}});
        // Only perspective views clip against the guard, because points behind the eye would
        // project through w to wrong places.
        if (perspective_) {
            clipPolygon(poly, [&](const P3& q) {
                return side(modelGuard_, Vec3f{float(q[0]), float(q[1]), float(q[2])});
            });
            // A triangle wholly behind the guard leaves fewer than three vertices and is skipped.
            if (poly.size() < 3)
                continue;
        }
        for (P3& q : poly)
            q = projectModel(Vec3f{float(q[0]), float(q[1]), float(q[2])});

        // Fast path: an unclipped triangle with every vertex inside the window and beyond
        // depthNear_ skips the five screen clips.
        bool inside = poly.size() == 3;
        for (const P3& q : poly) {
            inside =
                inside && q[0] >= 0 && q[0] < 256 && q[1] >= 0 && q[1] < 256 && q[2] > depthNear_;
        }
        if (!inside) {
            // The clips keep x and y in 0..256 and depth at or above depthNear_. The clamp then
            // pulls an exact 256 back to cell 255.
            clipPolygon(poly, [](const P3& q) { return q[0]; });
            clipPolygon(poly, [](const P3& q) { return 256 - q[0]; });
            clipPolygon(poly, [](const P3& q) { return q[1]; });
            clipPolygon(poly, [](const P3& q) { return 256 - q[1]; });
            clipPolygon(poly, [&](const P3& q) { return q[2] - depthNear_; });
            if (poly.size() < 3)
                continue;
            for (P3& q : poly) {
                q[0] = std::clamp(q[0], 0.0, 255.0);
                q[1] = std::clamp(q[1], 0.0, 255.0);
                q[2] = std::max(q[2], 0.0);
            }
        }
        // Fans the polygon from its first vertex: k vertices give k - 2 triangles, e.g. 5 vertices
        // give 3, each counted against the budget.
        for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
            const P3 tri[3] = {poly[0], poly[k], poly[k + 1]};
            scanTriangle(tri, buffer);
            ++buffer.trianglesRasterised;
        }
    }
    return true;
}

}  // namespace occserver
