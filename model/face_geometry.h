#pragma once
// The triangles of the model's faces, kept on the CPU for measuring on
// faces: per part its positions, triangle indices and the index count of
// each face (feature); per component its part and placement. A ray from the
// eye finds the face under the pointer, and a face is planar when all its
// triangles share one normal. User-interface thread only.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvala::model {

using Vec3d = std::array<double, 3>;

// A face the ray met.
struct FaceHit {
    std::string component;
    int feature = -1;
    Vec3d point{};  // model coordinates
    double distance = 0;
    // Unit normal in model coordinates; unset when the face is not planar.
    std::optional<Vec3d> normal;
};

class FaceGeometry {
public:
    // Copies the part's positions (three floats a vertex) and indices;
    // featureCounts are the index counts of its faces, in order (none: one
    // face of all the triangles). Replaces a part of the same id.
    void addPart(const std::string& id, const float* positions, long floatCount,
                 const std::int32_t* indices, long indexCount, const std::int32_t* featureCounts,
                 long featureCount);
    // transformation: 16 doubles, row vectors, translation in 12-14.
    void placeComponent(const std::string& id, const std::string& partId,
                        const double* transformation);
    void moveComponent(const std::string& id, const double* transformation);
    void clear();

    // The nearest face along the ray origin + t * direction (t > 0) of the
    // components for which shown answers true.
    template <class Shown>
    std::optional<FaceHit> cast(const Vec3d& origin, const Vec3d& direction, Shown&& shown) const {
        std::optional<FaceHit> best;
        for (const auto& [id, component] : components_)
            if (shown(id))
                castComponent(id, component, origin, direction, best);
        return best;
    }

private:
    struct Part {
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;     // whole triangles only
        std::vector<std::uint32_t> faceStarts;  // first index of each face, then the end
    };
    struct Component {
        std::string part;
        std::array<double, 16> transformation{};
    };
    void castComponent(const std::string& id, const Component& component, const Vec3d& origin,
                       const Vec3d& direction, std::optional<FaceHit>& best) const;
    std::optional<Vec3d> planarNormal(const Part& part, const Component& component,
                                      std::size_t face) const;

    std::map<std::string, Part> parts_;
    std::map<std::string, Component> components_;
};

// The angle between two planes given by their normals, in degrees 0-90:
// 0 for parallel faces (opposite sides of a box too), 90 for perpendicular.
double angleBetweenPlanes(const Vec3d& a, const Vec3d& b);

}  // namespace korvala::model
