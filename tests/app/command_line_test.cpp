// The command line: flags, korvala:// references, exchange-file names and the
// relaunch arguments.

#include <gtest/gtest.h>

#include "app/command_line.h"

using namespace korvala::app;

namespace {

// One row of a table case: the name becomes the test's name, so each must be unique and made only
// of letters and digits; modelId and path stay empty wherever the kind carries none.
struct FirstCase {
    const char* name;
    std::vector<std::string> args;
    FirstArgumentKind kind;
    std::string modelId;
    std::string path;
};

class FirstArgumentTable : public testing::TestWithParam<FirstCase> {};

// All three fields are compared, so a right kind with a stray model identifier or path still
// fails.
TEST_P(FirstArgumentTable, Classifies) {
    const FirstCase& c = GetParam();
    const FirstArgument first = classifyFirstArgument(parseCommandLine(c.args));
    EXPECT_EQ(first.kind, c.kind);
    EXPECT_EQ(first.modelId, c.modelId);
    EXPECT_EQ(first.path, c.path);
}

using K = FirstArgumentKind;
// The scheme is matched in any letter case, one trailing slash is allowed and leading zeros are
// dropped ("0042" gives "42"). Identifiers must fall in 1 to 2147483647, so "2147483648", zero,
// signs, letters and extra path parts all give BadModelUri. Switches before the first plain
// argument are skipped, and only that first plain argument is classified. A file URI is
// percent-decoded and taken only with no host or localhost; a broken escape or %00 gives Other.
// The CAD extension is matched in any case on the last path part only, and "Options" is taken in
// just three spellings.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, FirstArgumentTable,
    testing::Values(
        FirstCase{"Nothing", {}, K::None, "", ""},
        FirstCase{"SwitchesOnly", {"-D", "-W12"}, K::None, "", ""},
        FirstCase{"Uri", {"korvala://42"}, K::ModelUri, "42", ""},
        FirstCase{"UpperCaseScheme", {"KORVALA://42"}, K::ModelUri, "42", ""},
        FirstCase{"MixedCaseScheme", {"Korvala://7"}, K::ModelUri, "7", ""},
        FirstCase{"TrailingSlashFromBrowser", {"korvala://42/"}, K::ModelUri, "42", ""},
        FirstCase{"LeadingZerosCanonical", {"korvala://0042"}, K::ModelUri, "42", ""},
        FirstCase{"AfterRelaunchSwitches", {"-D", "-W4711", "korvala://42"}, K::ModelUri, "42", ""},
        FirstCase{"Zero", {"korvala://0"}, K::BadModelUri, "", ""},
        FirstCase{"Letters", {"korvala://abc"}, K::BadModelUri, "", ""},
        FirstCase{"DigitsThenLetters", {"korvala://42abc"}, K::BadModelUri, "", ""},
        FirstCase{"Empty", {"korvala://"}, K::BadModelUri, "", ""},
        FirstCase{"Negative", {"korvala://-5"}, K::BadModelUri, "", ""},
        FirstCase{"Signed", {"korvala://+5"}, K::BadModelUri, "", ""},
        FirstCase{"PathInjection", {"korvala://1/../../x"}, K::BadModelUri, "", ""},
        FirstCase{"TooLarge", {"korvala://2147483648"}, K::BadModelUri, "", ""},
        FirstCase{"Largest", {"korvala://2147483647"}, K::ModelUri, "2147483647", ""},
        FirstCase{"OtherScheme", {"https://example.org/model.stp"}, K::Other, "", ""},
        FirstCase{"Stp", {"model.stp"}, K::CadFile, "", "model.stp"},
        FirstCase{"UpperStep", {"MODEL.STEP"}, K::CadFile, "", "MODEL.STEP"},
        FirstCase{"Igs", {"/home/u/part.Igs"}, K::CadFile, "", "/home/u/part.Igs"},
        FirstCase{"Iges", {"part.iges"}, K::CadFile, "", "part.iges"},
        FirstCase{"AbsolutePathIsNotASwitch",
                  {"/tmp/a b/model.stp"},
                  K::CadFile,
                  "",
                  "/tmp/a b/model.stp"},
        FirstCase{"FileUri", {"file:///tmp/My%20Model.STEP"}, K::CadFile, "", "/tmp/My Model.STEP"},
        FirstCase{"FileUriLocalhost", {"file://localhost/m.igs"}, K::CadFile, "", "/m.igs"},
        FirstCase{"FileUriOtherHost", {"file://server/m.igs"}, K::Other, "", ""},
        FirstCase{"FileUriBadEscape", {"file:///m%2.stp"}, K::Other, "", ""},
        FirstCase{"FileUriNul", {"file:///m%00.stp"}, K::Other, "", ""},
        FirstCase{"FileUriNotCad", {"file:///notes.txt"}, K::Other, "", ""},
        FirstCase{"Backup", {"model.step.bak"}, K::Other, "", ""},
        FirstCase{"DotInFolderOnly", {"/data/v1.step/model"}, K::Other, "", ""},
        FirstCase{"NoExtension", {"model"}, K::Other, "", ""},
        FirstCase{"Options", {"Options"}, K::Options, "", ""},
        FirstCase{"OptionsLower", {"options"}, K::Options, "", ""},
        FirstCase{"OptionsUpper", {"OPTIONS"}, K::Options, "", ""},
        FirstCase{"OptionsOtherCase", {"oPTIONS"}, K::Other, "", ""},
        FirstCase{"OnlyFirstPlainCounts", {"readme.txt", "model.stp"}, K::Other, "", ""}),
    [](const testing::TestParamInfo<FirstCase>& info) { return info.param.name; });

// Switch letters are keyed in upper case and their values are upper-cased too ("-qfast" gives 'Q'
// and "FAST"). Plain arguments are keyed '1', '2' and so on by position, and the W value becomes
// parent, here 4711.
TEST(CommandLine, FlagMapKeysSwitchesByLetterAndPlainArgumentsByPosition) {
    const CommandLine cl =
        parseCommandLine({"-d", "-W4711", "\"korvala://42\"", "-qfast", "Second.stp"});
    EXPECT_EQ(cl.flags.at('D'), "");
    EXPECT_EQ(cl.flags.at('W'), "4711");
    EXPECT_EQ(cl.flags.at('Q'), "FAST");
    // Quotes go; a plain argument keeps its letter case (it may be a path).
    EXPECT_EQ(cl.flags.at('1'), "korvala://42");
    EXPECT_EQ(cl.flags.at('2'), "Second.stp");
    EXPECT_EQ(cl.parent, 4711);
    EXPECT_TRUE(cl.has(kSwitchSkipInstallCheck));
    EXPECT_TRUE(cl.has(kSwitchLocalParser));
    EXPECT_EQ(cl.plain.size(), 2u);
}

// A W value that is hex, empty or too large for the parent field leaves parent at 0, as no W
// switch does.
TEST(CommandLine, ParentIsZeroWhenNotANumber) {
    EXPECT_EQ(parseCommandLine({"-W0x7ffe"}).parent, 0);
    EXPECT_EQ(parseCommandLine({"-W"}).parent, 0);
    EXPECT_EQ(parseCommandLine({"-W99999999999999999999"}).parent, 0);
    EXPECT_EQ(parseCommandLine({}).parent, 0);
}

// Each argument is its own element rather than one joined string, so the new process gets them
// unsplit. Parsing them again gives back the same parent, model identifier and D switch.
TEST(CommandLine, RelaunchArgumentsAreThreeSeparateArguments) {
    EXPECT_EQ(relaunchArguments(4711, "42"),
              (std::vector<std::string>{"-D", "-W4711", "korvala://42"}));
    // What the new process reads back is what was picked.
    const CommandLine back = parseCommandLine(relaunchArguments(4711, "42"));
    EXPECT_EQ(back.parent, 4711);
    EXPECT_EQ(classifyFirstArgument(back).modelId, "42");
    EXPECT_TRUE(back.has('D'));
}

// Anything but plain decimal digits, including an empty identifier, yields no arguments at all, so
// nothing extra reaches the new process's command line.
TEST(CommandLine, RelaunchRefusesIdentifiersThatAreNotDecimal) {
    EXPECT_TRUE(relaunchArguments(1, "42 -Q").empty());
    EXPECT_TRUE(relaunchArguments(1, "").empty());
    EXPECT_TRUE(relaunchArguments(1, "4;rm").empty());
}

// The path with spaces and quotes stays one element after "-C", unchanged, followed by the output
// path.
TEST(CommandLine, ParserArgumentsKeepPathsWhole) {
    const std::string in = "/tmp/my \"odd\" model.stp";
    EXPECT_EQ(parserArguments(in, "/c/Models/1"),
              (std::vector<std::string>{"-C", in, "/c/Models/1"}));
}

}  // namespace
