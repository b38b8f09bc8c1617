// Input the converter cannot use: a clear message on standard error, a
// non-zero exit code, no output file, and never a crash (these also run
// under AddressSanitizer).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>

#include <functional>

#include "tests/parser/parser_run.h"
#include "tools/mkmodel/cad_builder.h"

namespace korvala::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A well-formed IGES file with start, global and terminate sections and not
// one entity.
std::string emptyIges() {
    // Builds one fixed-width record: text padded or cut to 72 columns, the section letter, then
    // the sequence number right-aligned in 7 columns, 80 characters before the newline.
    auto line = [](std::string text, char section, int number) {
        text.resize(72, ' ');
        std::string n = std::to_string(number);
        // For number 1 the tail is the letter, six spaces and "1".
        return text + section + std::string(7 - n.size(), ' ') + n + "\n";
    };
    // The terminate record counts one start line, two global lines and no directory or parameter
    // lines, matching exactly what is written above it.
    return line("No geometry here.", 'S', 1) +
           line("1H,,1H;,5HEMPTY,9HEMPTY.IGS,4HTEST,4HTEST,32,38,6,308,15,5HEMPTY,1.,2,2HMM,1,",
                'G', 1) +
           line("0.01,15H20260101.000000,0.001,10.,4HTEST,4HTEST,11,0,", 'G', 2) +
           line("S      1G      2D      0P      0", 'T', 1);
}

// Always writes box.step directly in the folder, so each caller gets the same file name.
std::filesystem::path writeBoxStep(const std::filesystem::path& folder) {
    auto path = folder / "box.step";
    tools::CadBuilder cad;
    cad.addPart(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Block");
    cad.writeStep(path);
    return path;
}

// A model of nothing but a line: shapes, but no surface to tessellate.
std::filesystem::path writeCurveOnly(const std::filesystem::path& path) {
    // The writer is chosen by extension: ".igs" writes IGES, anything else writes STEP.
    tools::CadBuilder cad;
    cad.addPart(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 5, 0)).Edge(), "Line");
    if (path.extension() == ".igs")
        cad.writeIges(path);
    else
        cad.writeStep(path);
    return path;
}

// Four boxes apart from each other, each its own surfaces.
std::filesystem::path writeFourBoxesIges(const std::filesystem::path& path) {
    // Boxes start at x = 0, 30, 60 and 90 and are 10 wide, leaving a 20 unit gap between
    // neighbours.
    tools::CadBuilder cad;
    for (int i = 0; i < 4; ++i)
        cad.addPart(BRepPrimAPI_MakeBox(gp_Pnt(30.0 * i, 0, 0), 10, 20, 30).Shape(),
                    "Box " + std::to_string(i + 1));
    cad.writeIges(path);
    return path;
}

// setup receives the scratch folder and the output path and returns the converter's arguments;
// code is the expected exit status and message a substring expected on standard error.
struct BadCase {
    const char* name;
    // Makes the input in the folder and answers the arguments.
    std::function<std::vector<std::string>(const std::filesystem::path& folder,
                                           const std::filesystem::path& out)>
        setup;
    int code;
    const char* message;
};

// Input that cannot be used exits with 1, bad arguments with 2; the argument cases name a.step,
// which is never created, so argument checks must fail before the converter looks at the input.
const BadCase kCases[] = {
    {"MissingFile",
     [](auto& d, auto& out) {
         return std::vector<std::string>{"-C", (d / "none.step").string(), out.string()};
     },
     1, "no such file"},
    {"EmptyFile",
     [](auto& d, auto& out) {
         // Leaves a zero-byte file.
         std::ofstream(d / "empty.step").flush();
         return std::vector<std::string>{"-C", (d / "empty.step").string(), out.string()};
     },
     1, "the file is empty"},
    {"TextFile",
     [](auto& d, auto& out) {
         std::ofstream(d / "notes.step") << "Meeting notes.\nNothing to see here.\n";
         return std::vector<std::string>{"-C", (d / "notes.step").string(), out.string()};
     },
     1, "not a STEP or IGES file"},
    {"Folder",
     [](auto& d, auto& out) {
         // The scratch folder itself is the input path.
         return std::vector<std::string>{"-C", d.string(), out.string()};
     },
     1, "it is a folder"},
    {"TruncatedStep",
     [](auto& d, auto& out) {
         auto path = writeBoxStep(d);
         // Halving the size removes the end of the file, including its closing line.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         return std::vector<std::string>{"-C", path.string(), out.string()};
     },
     1, "the file is cut short (no END-ISO-10303-21; line at its end)"},
    // Cut on a record boundary the reader used to take the first surfaces and
    // drop the rest without a word.
    {"TruncatedIges",
     [](auto& d, auto& out) {
         auto path = writeFourBoxesIges(d / "boxes.igs");
         // Every directory entry kept, half the parameter data gone.
         const std::string text = readFile(path);
         // Start of the first parameter-data record, found by its section letter and sequence
         // number 1.
         const auto data = text.find("P      1");
         // Searches back from the middle of the parameter data for a newline, so the cut lands on
         // a record boundary; for data at 1000 in a 3000-byte text it searches back from 2000.
         const auto cut = text.rfind('\n', data + (text.size() - data) / 2);
         // cut + 1 keeps that newline, so the file ends on a complete record.
         std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, cut + 1);
         return std::vector<std::string>{"-C", path.string(), out.string()};
     },
     1, "the file is cut short (no terminate section at its end)"},
    {"StepHeaderThenGarbage",
     [](auto& d, auto& out) {
         // A valid STEP opening followed by 4000 bytes from a fixed formula, so every run feeds
         // the same bytes.
         std::string bytes = "ISO-10303-21;\nHEADER;\n";
         for (int i = 0; i < 4000; ++i)
             bytes.push_back(static_cast<char>((i * 7919) % 251));
         std::ofstream(d / "garbage.stp", std::ios::binary) << bytes;
         return std::vector<std::string>{"-C", (d / "garbage.stp").string(), out.string()};
     },
     1, "cannot read"},
    {"IgesWithoutGeometry",
     [](auto& d, auto& out) {
         // Well formed but without entities, which must give "cannot read" rather than an empty
         // model.
         std::ofstream(d / "empty.igs") << emptyIges();
         return std::vector<std::string>{"-C", (d / "empty.igs").string(), out.string()};
     },
     1, "cannot read"},
    {"StepWithOnlyACurve",
     [](auto& d, auto& out) {
         return std::vector<std::string>{"-C", writeCurveOnly(d / "line.step").string(),
                                         out.string()};
     },
     1, "no surfaces that can be tessellated"},
    {"IgesWithOnlyACurve",
     [](auto& d, auto& out) {
         return std::vector<std::string>{"-C", writeCurveOnly(d / "line.igs").string(),
                                         out.string()};
     },
     1, "no surfaces that can be tessellated"},
    {"OutputFolderMissing",
     [](auto& d, auto&) {
         // The output lies in folders that do not exist, so the file cannot be created.
         auto path = writeBoxStep(d);
         return std::vector<std::string>{"-C", path.string(),
                                         (d / "no" / "such" / "folder" / "1").string()};
     },
     1, "cannot create"},
    {"NoArguments", [](auto&, auto&) { return std::vector<std::string>{}; }, 2, "usage"},
    {"OutputMissing",
     [](auto& d, auto&) {
         // Only one path after -C.
         return std::vector<std::string>{"-C", (d / "a.step").string()};
     },
     2, "-C needs an input and an output file"},
    {"NegativeDeflection",
     [](auto& d, auto& out) {
         return std::vector<std::string>{"--deflection", "-1", "-C", (d / "a.step").string(),
                                         out.string()};
     },
     2, "--deflection needs a positive number"},
    {"UnknownOption",
     [](auto& d, auto& out) {
         return std::vector<std::string>{"--fast", "-C", (d / "a.step").string(), out.string()};
     },
     2, "unknown argument \"--fast\""},
};

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, FailsWithAMessageAndNoOutput) {
    // The output sits in its own "out" folder, apart from the inputs setup writes into the scratch
    // root, so the emptiness check below sees only what the converter left.
    ScratchFolder scratch;
    auto out = scratch.path() / "out" / "1";
    std::filesystem::create_directories(out.parent_path());
    auto args = GetParam().setup(scratch.path(), out);
    auto run = runParser(args, scratch.path());
    // When the process did not exit, run.code carries the signal number.
    ASSERT_TRUE(run.exited) << "ended by signal " << run.code << "; stderr: " << run.err;
    EXPECT_EQ(run.code, GetParam().code) << run.err;
    EXPECT_THAT(run.err, StartsWith("korvala-parser: "));
    EXPECT_THAT(run.err, HasSubstr(GetParam().message));
    EXPECT_FALSE(std::filesystem::exists(out)) << "no model is left behind";
    // Counting directory entries catches a temporary or partial file written next to the output
    // under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()), {}), 0)
        << "nor a partial file";
    EXPECT_EQ(run.out, "") << "standard output stays clean";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output path already holds a file when conversion of unusable input fails, and its contents
// must still read "earlier".
TEST(BadInputTest, FailedConversionKeepsAnEarlierModelUntouched) {
    // The output is replaced only by a complete stream.
    ScratchFolder scratch;
    auto out = scratch.path() / "1";
    std::ofstream(out) << "earlier";
    std::ofstream(scratch.path() / "notes.step") << "not a model\n";
    auto run =
        runParser({"-C", (scratch.path() / "notes.step").string(), out.string()}, scratch.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(readFile(out), "earlier");
}

}  // namespace
}  // namespace korvala::test
