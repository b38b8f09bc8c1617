// korvala-parser: converts a STEP or IGES file into a geometry stream.
//
//   korvala-parser [options] -C IN OUT
//   korvala-parser '-C "IN" "OUT"'      (the parameter text as one argument)
//
// Exit code 0 on success; 1 when the input cannot be converted or the output
// cannot be written (the reason on standard error); 2 for a bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash/fault_guard.h"
#include "platform/entry_point.h"
#include "platform/number_text.h"
#include "tools/parser/cad_import.h"
#include "tools/parser/path_lookup.h"
#include "tools/parser/stream_output.h"

namespace {

using korvala::parser::TessellationOptions;

// The defaults in the help text come from a default-constructed TessellationOptions, so they
// follow the struct; the level default of 3 is written out here and must be kept in step with
// main's own level.
void usage(std::ostream& out) {
    TessellationOptions defaults;
    out << "usage: korvala-parser [options] -C IN OUT\n"
           "Converts the STEP or IGES file IN into the geometry stream OUT.\n"
           "  --deflection D           largest distance between surface and mesh, in model units\n"
           "                           (default: relative to each part's size)\n"
           "  --relative-deflection R  that distance as a fraction of a part's diagonal (default "
        << defaults.relativeDeflection
        << ")\n"
           "  --angle DEG              largest angle between neighbouring facets (default "
        << defaults.angularDeflectionDegrees
        << ")\n"
           "  --level N                compression level 1-9 (default 3)\n"
           "  --parallel               mesh on several threads\n"
           "  --quiet                  no progress, even on a terminal\n";
}

// Text that does not parse, zero, negatives and NaN all give nullopt. The negated comparison also
// catches NaN, because NaN > 0 is false. For example, "0" gives nullopt and "0.25" gives 0.25.
std::optional<double> positive(const char* text) {
    auto value = korvala::platform::parseDouble(text);
    if (!value || !(*value > 0))
        return std::nullopt;
    return value;
}

// Serves as the ProgressSink for importCadFile. main passes it through std::ref because
// std::function would otherwise copy it, and shown_ would then be set on the copy rather than on
// this object.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    ~ProgressLine() { finish(); }
    // Each call rewrites the same terminal line after a carriage return, such as "reading 3/10
    // ". The trailing spaces cover what is left of a longer earlier text. When total is 0 only
    // "phase..." is printed.
    void operator()(std::string_view phase, std::size_t done, std::size_t total) {
        if (!enabled_)
            return;
        if (total > 0)
            std::fprintf(stderr, "\r%.*s %zu/%zu   ", static_cast<int>(phase.size()), phase.data(),
                         done, total);
        else
            std::fprintf(stderr, "\r%.*s...   ", static_cast<int>(phase.size()), phase.data());
        std::fflush(stderr);
        shown_ = true;
    }
    // Erases the line with a carriage return and ESC[K, but only if something was printed, so
    // quiet or non-terminal runs write nothing. Resetting shown_ makes the destructor's second
    // call do nothing.
    void finish() {
        if (shown_)
            std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

// The viewer's parameter text, "-C", the quoted input and the quoted output,
// may arrive as one argument when the caller hands over the text unsplit.
std::vector<std::string> splitParameterText(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    // A quote flips the quoted state and is dropped, and a space outside quotes ends a token.
    // `any` marks a started token, so "" gives an empty argument while repeated spaces give none.
    // For example, -C "a b.stp" "o" splits into -C, a b.stp and o.
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any)
        out.push_back(current);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> split;
    std::vector<char*> splitArgv;
    // Only a single argument beginning with "-C " is split. The strings live in `split` for the
    // rest of main, which keeps the pointers in splitArgv valid. The nullptr ends the list as in
    // argv, and argc does not count it.
    if (argc == 2 && std::strncmp(argv[1], "-C ", 3) == 0) {
        split = splitParameterText(argv[1]);
        splitArgv.push_back(argv[0]);
        for (auto& a : split)
            splitArgv.push_back(a.data());
        splitArgv.push_back(nullptr);
        argc = static_cast<int>(splitArgv.size() - 1);
        argv = splitArgv.data();
    }

    TessellationOptions options;
    int level = 3;
    bool quiet = false;
    std::string input, output;
    bool convert = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the following argument and advances i past it. If the option is the last argument,
        // it exits with code 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "korvala-parser: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](double& out) {
            const char* text = value();
            auto v = positive(text);
            if (!v) {
                std::cerr << "korvala-parser: " << arg << " needs a positive number, not \"" << text
                          << "\"\n";
                std::exit(2);
            }
            out = *v;
        };
        // Both files follow -C directly; a later -C replaces an earlier one.
        if (arg == "-C" || arg == "-c") {
            if (i + 2 >= argc) {
                std::cerr << "korvala-parser: -C needs an input and an output file\n";
                return 2;
            }
            input = argv[++i];
            output = argv[++i];
            convert = true;
        } else if (arg == "--deflection") {
            number(options.linearDeflection);
        } else if (arg == "--relative-deflection") {
            number(options.relativeDeflection);
            // Resetting the absolute value lets the relative one take effect, so the last of the
            // two options wins. "--deflection 0.1 --relative-deflection 0.01" meshes relatively,
            // and the reverse order uses 0.1.
            options.linearDeflection = 0;
        } else if (arg == "--angle") {
            number(options.angularDeflectionDegrees);
        } else if (arg == "--level") {
            double l = 0;
            number(l);
            // The level is read as a positive number, truncated, then clamped: 0.5 becomes 0 and
            // then 1, and 12 becomes 9.
            level = std::clamp(static_cast<int>(l), 1, 9);
        } else if (arg == "--parallel") {
            options.parallel = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        } else {
            std::cerr << "korvala-parser: unknown argument \"" << arg << "\"\n";
            usage(std::cerr);
            return 2;
        }
    }
    if (!convert || input.empty() || output.empty()) {
        std::cerr << "korvala-parser: nothing to convert\n";
        usage(std::cerr);
        return 2;
    }

    // A fault inside OpenCASCADE on hostile input becomes an error message.
    korvala::platform::installFaultHandlers();
    // Progress is shown only when it is not suppressed and stderr is a terminal, so redirected
    // logs get no carriage-return lines.
    ProgressLine progress(!quiet && isatty(STDERR_FILENO));
    std::string error;
    korvala::parser::StreamOutputStats stats;
    std::size_t failedEntities = 0, entities = 0;
    // A ConversionError is caught inside the lambda and becomes the error text. Other failures
    // come back through `failure`.
    auto failure = korvala::platform::catchFailure([&] {
        try {
            auto path = korvala::parser::resolveInputPath(input);
            auto model = korvala::parser::importCadFile(path, options, std::ref(progress));
            // A total of 0 makes the line read "writing..." because the write reports no counts.
            progress("writing", 0, 0);
            stats = korvala::parser::writeGeometryStream(model, output, level);
            // The counts are copied only after writing succeeds, so the warning below appears only
            // for a conversion that finished.
            failedEntities = model.failedEntities;
            entities = model.entities;
        } catch (const korvala::parser::ConversionError& e) {
            error = e.what();
        }
    });
    // The progress line is cleared before any message so the message does not share the line with
    // it.
    progress.finish();
    if (failure) {
        // A Translated failure is described by its type name and the input path; any other kind is
        // described by its own message.
        error = failure->kind == korvala::platform::CaughtFailure::Kind::Translated
                    ? "the conversion crashed (" + failure->typeName + ") on \"" + input + "\""
                    : failure->message;
    }
    if (!error.empty()) {
        std::cerr << "korvala-parser: " << error << "\n";
        return 1;
    }
    // Entities that were left out only produce a warning; the exit code is still 0.
    if (failedEntities > 0)
        std::cerr << "korvala-parser: warning: " << failedEntities << " of " << entities
                  << " entities of \"" << input << "\" could not be converted and are left out\n";
    return 0;
}
