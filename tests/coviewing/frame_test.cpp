/*
 * Tests the text form of a frame and how it is read back. `formatFrame` must produce the classic
 * printf line in every locale: the type, 36 values at six decimals, the argument, the sequence
 * number, then an opening quote, the text and CRLF. `parseFrame` reads that line without its
 * ending. It takes everything after the first quote as text, cut to 511 characters, and rejects
 * malformed numbers. Further tests cover the registry of per-type frame variables, type matching
 * on a leading number, sequence numbers shared across threads, and which frames count as key or
 * droppable.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <set>
#include <thread>

#include "coviewing/frame.h"

namespace {

using namespace Nimbrel;

// The line as the classic printf format wrote it, in the "C" locale.
std::string classicLine(const FrameData& f) {
    // Builds the format: the type, 36 doubles, the argument, the sequence number, and the text
    // after an opening quote that is never closed.
    std::string format = "%d";
    for (int i = 0; i < 36; ++i)
        format += " %lf";
    format += " %d %d \"%s";
    // "%d" is 2 characters, each " %lf" is 4 (36 × 4 = 144), and the tail is 10, so 2 + 144 + 10 =
    // 156.
    EXPECT_EQ(format.size(), 156u);
    char buffer[8192];
    std::snprintf(buffer, sizeof buffer, format.c_str(), f.type, f.d[0], f.d[1], f.d[2], f.d[3],
                  f.d[4], f.d[5], f.d[6], f.d[7], f.d[8], f.d[9], f.d[10], f.d[11], f.d[12],
                  f.d[13], f.d[14], f.d[15], f.d[16], f.d[17], f.d[18], f.d[19], f.d[20], f.d[21],
                  f.d[22], f.d[23], f.d[24], f.d[25], f.d[26], f.d[27], f.d[28], f.d[29], f.d[30],
                  f.d[31], f.d[32], f.d[33], f.d[34], f.d[35], f.arg, f.seq, f.text);
    // The classic line ends in CRLF.
    return std::string(buffer) + "\r\n";
}

FrameData sampleFrame() {
    FrameData f = createFrame(kMouseMove);
    for (int i = 0; i < 36; ++i)
        f.d[i] = (i - 17) * 1.25 + i / 1000.0;
    // This value has exactly six decimals, so it round-trips through the six-decimal text.
    f.d[34] = -0.123456;
    f.arg = -42;
    f.setText("jane at View1");
    return f;
}

TEST(Frame, TextFormIsTheClassicLineWithSixDecimals) {
    FrameData f = sampleFrame();
    EXPECT_EQ(formatFrame(f), classicLine(f));
    const std::string line = formatFrame(f);
    EXPECT_EQ(line.rfind("4 -21.250000 -19.999000 ", 0), 0u) << line;
    EXPECT_NE(line.find(" -42 " + std::to_string(f.seq) + " \"jane at View1\r\n"),
              std::string::npos);
}

TEST(Frame, ParsesWhatItWrites) {
    FrameData f = sampleFrame();
    std::string line = formatFrame(f);
    // Drops the trailing CR and LF.
    line.resize(line.size() - 2);  // the receive loop has taken the line end away
    auto parsed = parseFrame(line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, f.type);
    for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(parsed->d[i], f.d[i], 5e-7) << i;
    EXPECT_EQ(parsed->arg, f.arg);
    EXPECT_EQ(parsed->seq, f.seq);
    EXPECT_EQ(parsed->textView(), "jane at View1");
}

TEST(Frame, TextIsEverythingAfterTheFirstQuoteCutTo511Characters) {
    // Type 8, 36 zero values, argument 1000 and sequence 5, followed by each case's tail.
    std::string numbers = "8";
    for (int i = 0; i < 36; ++i)
        numbers += " 0";
    numbers += " 1000 5 ";
    struct Case {
        const char* name;
        std::string tail;
        std::string text;
    } cases[] = {
        {"plain", "\"Bracket-12", "Bracket-12"},
        {"quotes inside", "\"a \"quoted\" name", "a \"quoted\" name"},
        {"no quote", "", ""},
        {"empty", "\"", ""},
        {"long", "\"" + std::string(600, 'n'), std::string(511, 'n')},
    };
    // Without any quote the line is still a frame, just with empty text. The argument must still
    // read as 1000 in every case.
    for (const auto& c : cases) {
        auto parsed = parseFrame(numbers + c.tail);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->textView(), c.text) << c.name;
        EXPECT_EQ(parsed->arg, 1000) << c.name;
    }
}

TEST(Frame, LineBreaksInTheTextCannotEndTheLineEarly) {
    FrameData f = createFrame(kComponentVisible);
    f.setText("evil\r\n2 0 0");
    const std::string line = formatFrame(f);
    // The only LF is the final one: the CR and LF inside the text become two spaces, as "evil  2 0
    // 0" shows.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find("\"evil  2 0 0\r\n"), std::string::npos);
}

TEST(Frame, MalformedNumbersAreNotAFrame) {
    std::string good = formatFrame(sampleFrame());
    // Strips the CRLF so the cases splice in the bare line.
    good.resize(good.size() - 2);
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"empty", ""},
        {"words", "mouseMove 1 2 3"},
        {"too few numbers", "4 1 2 3 \"x"},
        {"comma decimal", "4" + std::string(" 1,5") + good.substr(good.find(' ', 2))},
        {"arg out of range", good.substr(0, good.rfind(" -42 ")) + " 99999999999 1 \"x"},
        {"garbage in a number", "4 1.0abc" + good.substr(good.find(' ', 2))},
    };
    // Each case changes one thing in an otherwise valid line. Examples are a decimal comma in the
    // first value or an argument larger than an int.
    for (const auto& c : cases)
        EXPECT_FALSE(parseFrame(c.line)) << c.name << ": " << c.line;
}

TEST(Frame, RegistryHoldsTypesOneToTwentySixWithoutSevenNewestFirst) {
    std::vector<int> types;
    std::set<std::string> names;
    // The registry is a linked list of `Variables`, and every entry must be a `Variable::Frame`
    // with empty help text.
    for (Variables* v = frameVariables(); v; v = v->next()) {
        auto* frame = dynamic_cast<Variable::Frame*>(v);
        ASSERT_NE(frame, nullptr);
        types.push_back(frame->type());
        names.insert(frame->name());
        EXPECT_EQ(frame->help(), "");
    }
    std::vector<int> expected;
    // Expected order: 27 down to 1 without 7, so 26 types, the newest first.
    for (int t = 27; t >= 1; --t)
        if (t != 7)
            expected.push_back(t);
    EXPECT_EQ(types, expected);
    EXPECT_EQ(names.size(), 26u);
    EXPECT_EQ(frameTypeName(3), "frame");
    EXPECT_EQ(frameTypeName(22), "setGuestCursor");
    EXPECT_EQ(frameTypeName(7), "");
    EXPECT_EQ(frameVariable(7), nullptr);
    EXPECT_EQ(frameTypeName(27), "componentColour");
    EXPECT_EQ(frameVariable(28), nullptr);
}

TEST(Frame, AVariableAcceptsOnlyLinesOfItsOwnType) {
    const Variable::Frame* mouseMove = frameVariable(kMouseMove);
    ASSERT_NE(mouseMove, nullptr);
    std::string line = formatFrame(sampleFrame());
    line.resize(line.size() - 2);
    EXPECT_TRUE(mouseMove->accepts(line));
    EXPECT_TRUE(mouseMove->parse(line));
    EXPECT_FALSE(frameVariable(kFrame)->accepts(line));
    EXPECT_FALSE(frameVariable(kFrame)->parse(line));
    // Neither line starts with a registered type: 40 is not one, and the HTTP reply has no leading
    // number.
    EXPECT_FALSE(mouseMove->accepts("40 1 2"));
    EXPECT_FALSE(mouseMove->accepts("HTTP/1.0 200 Connection established"));
    // `leadingNumber` skips leading spaces, accepts a minus sign and gives an empty result for a
    // word.
    EXPECT_EQ(leadingNumber("  17 x"), 17);
    EXPECT_EQ(leadingNumber("-3"), -3);
    EXPECT_FALSE(leadingNumber("stop"));
}

// Two threads each create 1000 frames. All 2000 numbers must be distinct and positive, and each
// thread's own numbers must increase.
TEST(Frame, SequenceNumbersIncreaseAcrossThreads) {
    std::vector<int> a, b;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i)
            a.push_back(createFrame(kTest).seq);
    });
    for (int i = 0; i < 1000; ++i)
        b.push_back(createFrame(kTest).seq);
    t.join();
    std::set<int> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_GT(*all.begin(), 0);
}

TEST(Frame, KeyFramesAndDroppableViews) {
    // A view frame whose text is "1" is a key frame and is never droppable. With text "0" it is
    // droppable, as is a pointer move, but a guest cursor frame is not.
    FrameData key = createFrame(kFrame);
    key.setText("1");
    FrameData ordinary = createFrame(kFrame);
    ordinary.setText("0");
    FrameData pointer = createFrame(kMouseMove);
    FrameData cursor = createFrame(kSetGuestCursor);
    EXPECT_TRUE(isKeyFrame(key));
    EXPECT_FALSE(isDroppableViewFrame(key));
    EXPECT_TRUE(isDroppableViewFrame(ordinary));
    EXPECT_TRUE(isDroppableViewFrame(pointer));
    EXPECT_FALSE(isDroppableViewFrame(cursor));
}

// A desktop session whose locale writes decimal commas.
class FrameInCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Tries a few common decimal-comma locales and skips the test if none is installed.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name))
                return;
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // Restores the "C" locale so that later tests in the process are not affected.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(FrameInCommaLocale, NumbersAreWrittenAndReadWithAPoint) {
    FrameData f = sampleFrame();
    const std::string line = formatFrame(f);
    // No comma may appear anywhere, even though the locale would write one.
    EXPECT_EQ(line.find(','), std::string::npos) << line;
    EXPECT_NE(line.find(" -21.250000 "), std::string::npos);
    auto parsed = parseFrame(line.substr(0, line.size() - 2));
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->d[0], -21.25);
    EXPECT_NEAR(parsed->d[34], -0.123456, 1e-9);
}

}  // namespace
