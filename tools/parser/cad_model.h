#pragma once
// A CAD model ready to be written as a geometry stream: the assembly nodes,
// one tessellated part per distinct shape, and the placed components. Free of
// OpenCASCADE types so that the stream side builds without its headers.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvala::parser {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// The 15 material doubles of a component for a surface colour: ambient,
// diffuse, specular, shininess, opacity (the colour's alpha), emissive, extra.
std::array<double, 15> materialFor(const Rgba& colour);

// Shown when neither the file nor an enclosing assembly gives a colour.
inline constexpr Rgba kDefaultColour{0.72, 0.72, 0.74, 1.0};

struct CadNode {
    std::int32_t id = 0;
    std::string name;
    std::int32_t parent = -1;  // -1 for a root
    std::int32_t order = 0;    // position in the assembly, shared with components
};

struct CadPart {
    std::int32_t id = 0;
    std::string name;
    bool isSurface = false;       // no solid in the shape
    std::vector<float> vertices;  // x, y, z per vertex
    std::vector<float> normals;   // unit, one per vertex
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> featureCounts;  // index entries per B-rep face, in face order
    std::vector<double>
        featureMaterials;               // 16 per coloured face: face index, 14 material values, 0
    std::array<double, 15> material{};  // the shape's own colour, or the default
    std::array<double, 6> box{};        // minimum x, y, z, maximum x, y, z of the vertices
    std::size_t triangles() const { return indices.size() / 3; }
};

struct CadComponent {
    std::int32_t id = 0;
    std::string name;
    std::int32_t part = 0;                    // CadPart::id
    std::int32_t node = 0;                    // CadNode::id
    std::array<double, 16> transformation{};  // row by row, row vectors, translation in 12-14
    std::array<double, 15> material{};
    std::int32_t order = 0;  // position in the assembly, shared with nodes
};

struct CadModel {
    std::string name;
    std::string unitName = "mm";  // the file's length unit
    double unitRatio = 1.0;       // model distances times this give distances in unitName
    std::string cadSystem;        // the system that wrote the file; may be empty
    std::vector<CadNode> nodes;   // parents before children
    std::vector<CadPart> parts;
    std::vector<CadComponent> components;
    // Top-level entities of the file that the reader could not convert: the
    // model is shown without them.
    std::size_t failedEntities = 0;
    std::size_t entities = 0;

    std::size_t triangles() const;
};

}  // namespace korvala::parser
