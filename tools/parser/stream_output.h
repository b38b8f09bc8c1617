#pragma once
// Writing a CadModel as a geometry stream: a leading PROGRESS record that
// announces the exact total of all record lengths, MODEL, then the NODE and
// COMPONENT records in assembly order (which the viewer's tree keeps), each
// PART just before the first component that shows it.

#include <cstdint>
#include <filesystem>

#include "tools/parser/cad_model.h"

namespace korvala::parser {

struct StreamOutputStats {
    std::uint64_t records = 0;
    std::uint64_t recordBytes = 0;  // what the PROGRESS record announces
    std::uint64_t fileBytes = 0;    // compressed size on disk
};

// Writes to a temporary file beside path and renames it into place, so that
// a failed conversion never leaves a half-written model behind. Throws
// std::runtime_error when the file cannot be written.
StreamOutputStats writeGeometryStream(const CadModel& model, const std::filesystem::path& path,
                                      int level = 3);

}  // namespace korvala::parser
