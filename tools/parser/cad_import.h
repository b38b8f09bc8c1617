#pragma once
// Reading STEP (AP203, AP214, AP242) and IGES files with OpenCASCADE's XDE
// readers into a CadModel: assembly structure, names, colours, transparency,
// placements and the length unit; every distinct shape tessellated once.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/parser/cad_model.h"

namespace korvala::parser {

struct TessellationOptions {
    // Chordal deviation allowed between surface and mesh. An absolute value in
    // model units when linearDeflection > 0; otherwise relativeDeflection times
    // the diagonal of each part's bounding box, so small parts keep their shape.
    double linearDeflection = 0;
    double relativeDeflection = 0.002;
    // Largest angle between neighbouring facets, in degrees.
    double angularDeflectionDegrees = 20;
    // Mesh the faces of a shape on several threads. Off by default: reading
    // dominates the time, and a fault on a meshing thread cannot be turned
    // into an error message the way one on the calling thread is.
    bool parallel = false;
};

enum class CadFormat { Unknown, Step, Iges };

// Recognises a file by its content (the STEP magic, the IGES column layout)
// and, when that says nothing, by its extension.
CadFormat detectCadFormat(const std::filesystem::path& path);

// An input that cannot be converted; what() is the message for the user.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Phase text, work done and work total (0 when unknown).
using ProgressSink =
    std::function<void(std::string_view phase, std::size_t done, std::size_t total)>;

// Throws ConversionError for a file that is missing, unreadable, not STEP or
// IGES, or holds no surface that can be tessellated.
CadModel importCadFile(const std::filesystem::path& path, const TessellationOptions& options,
                       const ProgressSink& progress = {});

// Reading and meshing alone, as importCadFile does them, with nothing kept:
// the floor that the converter is measured against. Answers the triangle count.
std::size_t readAndMeshOnly(const std::filesystem::path& path, const TessellationOptions& options);

}  // namespace korvala::parser
