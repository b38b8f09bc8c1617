// korvala-mkmodel and korvala-streamdump, run as programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>

#include "tests/platform/scratch.h"

namespace korvala::test {
namespace {

// Result of one shell command: status is the exit code, or -1 when the pipe could not be opened or
// the process did not exit normally; out holds standard output and standard error interleaved.
struct Run {
    int status;
    std::string out;
};

// Runs the command through the shell with standard error folded into standard output, so messages
// a tool prints on either stream end up in out.
Run run(const std::string& command) {
    Run r{-1, {}};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads until fread returns 0, at end of output or on a read error.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    // A process ended by a signal reports -1, the same value as a failed popen.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Joins the words of a command line (appending keeps g++ 12's bounds warnings quiet).
std::string command(std::initializer_list<std::string_view> words) {
    // Words are joined with single spaces and never quoted, so the shell splits them again: one
    // word such as "--parts 3 --instances 2" becomes several arguments, and a path containing a
    // space would split too.
    std::string out;
    for (auto w : words) {
        if (!out.empty())
            out.push_back(' ');
        out.append(w);
    }
    return out;
}

// Last of the lines splitLines finds, or an empty string for output with no lines.
std::string lastLine(const std::string& text) {
    auto lines = splitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

// name becomes the test name suffix, options are added to the generator command, and summary must
// equal the dump's last line.
struct ToolCase {
    const char* name;
    const char* options;
    const char* summary;
};

class StreamTools : public ::testing::TestWithParam<ToolCase> {};

// The generator is asserted first so the dump never runs against a file that was not written.
TEST_P(StreamTools, DumpCountsWhatTheGeneratorWrote) {
    ScratchFolder scratch;
    auto file = (scratch.path() / "m").string();
    auto made = run(command({KORVALA_MKMODEL, "--parts 3 --instances 2 --triangles 50 --features 2",
                             GetParam().options, file}));
    ASSERT_EQ(made.status, 0) << made.out;
    auto dumped = run(command({KORVALA_STREAMDUMP, file}));
    EXPECT_EQ(dumped.status, 0) << dumped.out;
    EXPECT_EQ(lastLine(dumped.out), GetParam().summary) << dumped.out;
}

// In "Plain", 3 parts with 2 instances each give components=6, and records=12 is 1 model + 1 node
// + 3 parts + 6 components + 1 progress; "NoProgress" drops that one progress record, giving 11;
// "Zlib" must read back to the same counts as "Plain".
INSTANTIATE_TEST_SUITE_P(
    Tools, StreamTools,
    ::testing::Values(ToolCase{"Plain", "",
                               "records=12 model=1 nodes=1 parts=3 components=6 features=0 "
                               "textures=0 progress=1 errors=0"},
                      ToolCase{"Zlib", "--zlib",
                               "records=12 model=1 nodes=1 parts=3 components=6 features=0 "
                               "textures=0 progress=1 errors=0"},
                      ToolCase{"NoProgress", "--no-progress",
                               "records=11 model=1 nodes=1 parts=3 components=6 features=0 "
                               "textures=0 progress=0 errors=0"},
                      ToolCase{"EdgeRecords",
                               "--missing-field --unknown-type --duplicate-ids --feature-texture",
                               "records=23 model=1 nodes=1 parts=6 components=6 features=3 "
                               "textures=3 progress=1 errors=2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both generator runs write the same path, so the second, truncated file replaces the first; a
// dump of the cut file still exits 0 but prints a line prefixed with its own name.
TEST(StreamTools, DumpShowsRecordsAndReportsTruncation) {
    ScratchFolder scratch;
    auto file = (scratch.path() / "m").string();
    ASSERT_EQ(run(command({KORVALA_MKMODEL, "--parts 40 --triangles 2000 --level 0", file})).status,
              0);
    auto whole = run(command({KORVALA_STREAMDUMP, file}));
    EXPECT_THAT(whole.out, ::testing::HasSubstr("PART len="));
    EXPECT_THAT(whole.out, ::testing::HasSubstr(" id=1 name=part 1 vertices="));
    ASSERT_EQ(run(command({KORVALA_MKMODEL,
                           "--parts 40 --triangles 2000 --level 0 --truncate 100000", file}))
                  .status,
              0);
    auto cut = run(command({KORVALA_STREAMDUMP, file}));
    EXPECT_EQ(cut.status, 0);
    EXPECT_THAT(cut.out, ::testing::HasSubstr("korvala-streamdump: "));
}

// A missing input, no arguments at all, and a non-numeric value for --parts must each give a
// non-zero exit status.
TEST(StreamTools, UnreadableFileIsAnError) {
    auto r = run(command({KORVALA_STREAMDUMP, "/nonexistent/model"}));
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.out, ::testing::HasSubstr("cannot open"));
    EXPECT_NE(run(command({KORVALA_STREAMDUMP})).status, 0);
    EXPECT_NE(run(command({KORVALA_MKMODEL, "--parts x y"})).status, 0);
}

}  // namespace
}  // namespace korvala::test
