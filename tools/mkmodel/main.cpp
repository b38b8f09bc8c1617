// korvala-mkmodel: writes synthetic model streams for tests and benchmarks.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/mkmodel/sample_model.h"
#include "tools/mkmodel/stream_writer.h"

namespace {

// Printed to stderr, both for --help and before exit code 2.
void usage() {
    std::cerr << "usage: korvala-mkmodel [options] FILE\n"
                 "  --parts N            parts (default 4)\n"
                 "  --instances N        components per part (default 2)\n"
                 "  --triangles N        triangles per part (default 200)\n"
                 "  --features N         features per part (default 1)\n"
                 "  --level N            compression level 0-9 (default 6)\n"
                 "  --zlib               zlib framing instead of gzip\n"
                 "  --no-progress        leave out the PROGRESS record\n"
                 "  --missing-field      add a record without msg_type_id\n"
                 "  --unknown-type       add a record of an unknown message type\n"
                 "  --duplicate-ids      write every part twice with the same id\n"
                 "  --feature-texture    add a FEATURE and a TEXTURE record per part\n"
                 "  --truncate BYTES     cut the finished file to BYTES\n"
                 "korvala-mkmodel --sample OUT.step   the sample machine as STEP\n"
                 "korvala-mkmodel --box OUT.step      a 100 mm blue cube as STEP\n";
}

bool number(const char* text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    // The whole text must be a base-10 number, so "12x" and "-1" are refused.
    return end && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --sample and --box count only as the one option before exactly one path. Otherwise the
    // arguments are read as grid options.
    if (argc == 3 && std::strcmp(argv[1], "--sample") == 0)
        return korvala::tools::sampleModelMain(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--box") == 0)
        return korvala::tools::sampleModelMain(argv[2], true);
    korvala::tools::GridModel model;
    std::string path;
    long long truncateTo = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as a number and steps past it, so the number is never taken as
        // the path. A missing or bad number ends the tool with code 2.
        auto value = [&](long long& out) {
            if (i + 1 >= argc || !number(argv[i + 1], out)) {
                std::cerr << "korvala-mkmodel: " << arg << " needs a number\n";
                std::exit(2);
            }
            ++i;
        };
        long long n = 0;
        if (arg == "--parts") {
            value(n);
            model.parts = static_cast<int>(n);
        } else if (arg == "--instances") {
            value(n);
            model.instancesPerPart = static_cast<int>(n);
        } else if (arg == "--triangles") {
            value(n);
            model.trianglesPerPart = static_cast<int>(n);
        } else if (arg == "--features") {
            value(n);
            // At least one feature, so --features 0 gives 1.
            model.featuresPerPart = static_cast<int>(std::max(1LL, n));
        } else if (arg == "--level") {
            value(n);
            // Capped at 9, so --level 12 gives 9. Negative values were already refused by
            // number().
            model.level = static_cast<int>(std::min(9LL, n));
        } else if (arg == "--truncate") {
            value(truncateTo);
        } else if (arg == "--zlib")
            model.framing = korvala::tools::Framing::Zlib;
        else if (arg == "--no-progress")
            model.progressRecord = false;
        else if (arg == "--missing-field")
            model.recordWithoutType = true;
        else if (arg == "--unknown-type")
            model.unknownMessageType = true;
        else if (arg == "--duplicate-ids")
            model.duplicatePartIds = true;
        else if (arg == "--feature-texture")
            model.featureAndTextureRecords = true;
        else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            usage();
            return 2;
        } else
            path = arg;
    }
    if (path.empty()) {
        usage();
        return 2;
    }
    try {
        auto stats = korvala::tools::writeGridModel(path, model);
        // The cut is made after the whole file is written. --truncate 0 leaves it empty.
        if (truncateTo >= 0)
            korvala::tools::truncateFile(path, static_cast<std::uintmax_t>(truncateTo));
        std::cout << "records=" << stats.records << " bytes=" << stats.recordBytes
                  << " parts=" << stats.parts << " components=" << stats.components << "\n";
    } catch (const std::exception& e) {
        std::cerr << "korvala-mkmodel: " << e.what() << "\n";
        // Failures while writing or truncating give 1, which sets them apart from the usage errors
        // that give 2.
        return 1;
    }
    return 0;
}
