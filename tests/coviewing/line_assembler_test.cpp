/*
 * Tests `LineAssembler`, which gathers bytes fed in arbitrary pieces and calls back once per
 * finished line. A line ends in LF or CRLF, and the ending is removed. A line longer than the
 * maximum is dropped through a second callback. A test stream is cut at every position and also
 * fed byte by byte, and every way of feeding must give the same lines. Bytes of an unfinished line
 * are held in `pending` until its ending arrives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coviewing/line_assembler.h"

namespace {

using Nimbrel::LineAssembler;

// Lines as the receive loop dispatches them; "<overlong>" for a dropped one.
std::vector<std::string> assemble(const std::vector<std::string>& pieces, std::size_t max = 10) {
    LineAssembler lines(max);
    std::vector<std::string> out;
    for (const auto& piece : pieces)
        lines.feed(
            piece, [&](std::string_view line) { out.emplace_back(line); },
            [&] { out.emplace_back("<overlong>"); });
    return out;
}

// Traced with a maximum of 10: "one" (CRLF), "two" (LF), two empty lines, then "x\ry", whose lone
// CR stays in the line. Next, ten digits fit exactly, while 11 and 16 characters are each dropped
// as overlong, and finally "end".
const std::string kStream =
    "one\r\ntwo\n\r\n\nx\ry\r\n0123456789\r\n0123456789a\nabcdefghijklmnop\r\nend\r\n";
const std::vector<std::string> kExpected = {"one",        "two",        "",           "",   "x\ry",
                                            "0123456789", "<overlong>", "<overlong>", "end"};

TEST(LineAssembler, CutsLinesWithEitherEndingAndDropsOverlongOnes) {
    EXPECT_EQ(assemble({kStream}), kExpected);
}

TEST(LineAssembler, EverySplitOfTheStreamGivesTheSameLines) {
    // The split points run from 0 to the full length, so one piece may be empty. Some splits fall
    // between a CR and its LF.
    for (std::size_t at = 0; at <= kStream.size(); ++at)
        EXPECT_EQ(assemble({kStream.substr(0, at), kStream.substr(at)}), kExpected) << at;
    std::vector<std::string> bytes;
    for (char c : kStream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(assemble(bytes), kExpected);
}

TEST(LineAssembler, AnUnfinishedLineWaitsForTheRest) {
    LineAssembler lines(1023);
    int count = 0;
    lines.feed(
        "partial", [&](std::string_view) { ++count; }, [] {});
    EXPECT_EQ(count, 0);
    // All seven characters of "partial" wait because no line end has come yet.
    EXPECT_EQ(lines.pending(), 7u);
    std::string got;
    lines.feed(
        " line\r", [&](std::string_view l) { got = l; }, [] {});
    lines.feed(
        "\n", [&](std::string_view l) { got = l; }, [] {});
    EXPECT_EQ(got, "partial line");
}

}  // namespace
