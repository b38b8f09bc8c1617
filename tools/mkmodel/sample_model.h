#pragma once
// The sample model: a small machine (a base plate, two shafts carrying
// gears that are instances of one part, bolts, a transparent guard), built
// with OpenCASCADE and written as STEP. Larger grids of machines in several
// variants serve the parser's benchmark.

#include <filesystem>

namespace korvala::tools {

struct SampleOptions {
    int machines = 1;  // laid out on a grid
    int variants = 1;  // distinct gear, shaft and bolt shapes, used in turn
};

struct SampleStats {
    int parts = 0;      // distinct shapes
    int instances = 0;  // placed parts
};

SampleStats writeSampleModel(const std::filesystem::path& path, const SampleOptions& options = {});

// A 100 mm cube in light blue: how a model is lit shows in its three faces.
void writeBoxModel(const std::filesystem::path& path);

// korvala-mkmodel --sample OUT.step (box: --box OUT.step)
int sampleModelMain(const char* path, bool box = false);

}  // namespace korvala::tools
