// The request/answer convention on its own: parsing, encoding, numbers.

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "cloud/protocol/service_protocol.h"

namespace korvala::cloud {
namespace {

// name also becomes the generated test name through the lambda passed to INSTANTIATE_TEST_SUITE_P,
// so it must stay a valid GoogleTest name of letters, digits and underscores.
struct AnswerCase {
    const char* name;
    const char* answer;
    ServiceRecords expected;
};

class AnswerParsing : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerParsing, YieldsTheRecords) {
    EXPECT_EQ(parseAnswer(GetParam().answer), GetParam().expected);
}

// Records end at ###, and text after the last separator is dropped. Fields split at & and then at
// the first =, so an unencoded & inside a value starts a new field, as ValueContainingEquals
// shows, while an encoded one stays in the value.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerParsing,
    ::testing::Values(
        AnswerCase{"TwoRecords", "A=1&B=2###A=3###", {{{"A", "1"}, {"B", "2"}}, {{"A", "3"}}}},
        AnswerCase{"RecordWithoutSeparatorDropped", "A=1###A=2&B=3", {{{"A", "1"}}}},
        AnswerCase{"NoSeparatorNoRecords", "ModelID=5&Info=x", {}},
        AnswerCase{"EmptyAnswer", "", {}},
        AnswerCase{"FieldWithoutEquals", "Key&B=2###", {{{"Key", ""}, {"B", "2"}}}},
        AnswerCase{"FieldEndingInEquals", "Key=&B=2###", {{{"Key", ""}, {"B", "2"}}}},
        AnswerCase{"ValueContainingEquals",
                   "URL=http://h/p?a=1&b=2###",
                   {{{"URL", "http://h/p?a=1"}, {"b", "2"}}}},
        AnswerCase{"EncodedValueContainingEquals",
                   "URL=http%3A%2F%2Fh%2Fp%3Fa%3D1%26b%3D2###",
                   {{{"URL", "http://h/p?a=1&b=2"}}}},
        AnswerCase{"EmptyFieldsSkipped", "&&A=1&&###", {{{"A", "1"}}}},
        AnswerCase{"LaterFieldOverwrites", "A=1&A=2###", {{{"A", "2"}}}},
        AnswerCase{"EmptyRecordKept", "######", {{}, {}}},
        AnswerCase{"HtmlErrorPage", "<html><body>Server Error</body></html>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte value from 0 to 255 is encoded; none of the separators, +, space, CR or LF may
// survive, and decoding must give back the same 256 bytes.
TEST(ServiceProtocol, EncodingKeepsEveryByteAndHidesTheSeparators) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string encoded = encodeComponent(all);
    EXPECT_EQ(encoded.find_first_of("&=#+ \r\n"), std::string::npos);
    EXPECT_EQ(decodeComponent(encoded), all);
}

// A % not followed by two hex digits stays as written and + is not turned into a space, so plain
// text and addresses pass through decoding unchanged.
TEST(ServiceProtocol, DecodingIsLenientWithUnencodedText) {
    EXPECT_EQ(decodeComponent("100% sure"), "100% sure");
    EXPECT_EQ(decodeComponent("%zz%4"), "%zz%4");
    EXPECT_EQ(decodeComponent("a+b@example.com"), "a+b@example.com");
    EXPECT_EQ(decodeComponent("%41%62"), "Ab");
    const ServiceRecord fields = parseFields("ModelID=12&Email=a.b@example.com&Text=plain text");
    EXPECT_EQ(fields.at("ModelID"), "12");
    EXPECT_EQ(fields.at("Email"), "a.b@example.com");
    EXPECT_EQ(fields.at("Text"), "plain text");
}

// The last argument decides whether & is written before the field, so the first field passes
// false. Integers, doubles, floats and long long all format without padding, 0.1f as 0.1.
TEST(ServiceProtocol, BodyBuilderWritesAmpersandOnlyWhenAsked) {
    std::ostringstream out;
    addField(out, "ModelID", 42, false);
    addField(out, "Text", "a&b=c", true);
    addField(out, "Scale", 0.5, true);
    addField(out, "WalkAngle", 0.1f, true);
    addField(out, "Count", 7LL, true);
    EXPECT_EQ(out.str(), "ModelID=42&Text=a%26b%3Dc&Scale=0.5&WalkAngle=0.1&Count=7");
    EXPECT_EQ(parseFields(out.str()).at("Text"), "a&b=c");
}

// field() returns the writer for chaining and endRecord() closes a record; a value holding ### and
// % must come back intact through the parser.
TEST(ServiceProtocol, AnswerWriterRoundTripsThroughTheParser) {
    AnswerWriter writer;
    writer.field("Text", "###\n&=%").field("N", 3).endRecord();
    writer.field("X", -1.25).endRecord();
    const ServiceRecords records = parseAnswer(writer.text());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("Text"), "###\n&=%");
    EXPECT_EQ(records[0].at("N"), "3");
    EXPECT_EQ(records[1].at("X"), "-1.25");
}

// recordValue inserts a missing key with an empty value, so reading B grows the record by one
// entry.
TEST(ServiceProtocol, RecordValueAddsAMissingKeyEmpty) {
    ServiceRecord record{{"A", "1"}};
    EXPECT_EQ(recordValue(record, "A"), "1");
    EXPECT_EQ(recordValue(record, "B"), "");
    EXPECT_EQ(record.count("B"), 1u);
    EXPECT_EQ(record.at("B"), "");
}

// Reading stops at the first character that cannot continue the number, so " 2.5e1x" gives 25.0;
// no leading number or no key at all gives 0.
TEST(ServiceProtocol, NumericReadsTakeTheLeadingNumber) {
    ServiceRecord record{{"I", "42abc"}, {"D", " 2.5e1x"}, {"Bad", "x1"}};
    EXPECT_EQ(recordInteger(record, "I"), 42);
    EXPECT_DOUBLE_EQ(recordDouble(record, "D"), 25.0);
    EXPECT_EQ(recordInteger(record, "Bad"), 0);
    EXPECT_EQ(recordInteger(record, "Missing"), 0);
    EXPECT_EQ(recordDouble(record, "Missing"), 0.0);
}

// Values such as (1 - 7.5) / 3 have no short decimal form, so exact equality checks that
// formatMatrix writes enough digits. parseMatrix accepts exactly 16 numbers: 3, 17, a non-number
// or empty text give an empty result.
TEST(ServiceProtocol, MatricesRoundTripAndRejectWrongCounts) {
    std::array<double, 16> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = (static_cast<double>(i) - 7.5) / 3.0;
    const std::string text = formatMatrix(m);
    EXPECT_EQ(parseMatrix(text), m);
    EXPECT_FALSE(parseMatrix("1,2,3"));
    EXPECT_FALSE(parseMatrix(text + ",1"));
    EXPECT_FALSE(parseMatrix("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,x"));
    EXPECT_FALSE(parseMatrix(""));
}

// A user locale with a decimal comma must not change what goes on the wire.
TEST(ServiceProtocol, NumbersIgnoreTheProcessLocale) {
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    std::ostringstream out;
    addField(out, "Scale", 1234.5, false);
    addField(out, "WalkAngle", 0.25f, true);
    std::array<double, 16> m{};
    m[0] = 0.5;
    const std::string matrix = formatMatrix(m);
    ServiceRecord record{{"D", "3.75"}};
    const double read = recordDouble(record, "D");
    const auto parsed = parseMatrix("0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1.5");
    // Restored before any check, so the ASSERT below returning early cannot leave the process in
    // the decimal-comma locale.
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(out.str(), "Scale=1234.5&WalkAngle=0.25");
    EXPECT_EQ(matrix.substr(0, 4), "0.5,");
    EXPECT_DOUBLE_EQ(read, 3.75);
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ((*parsed)[15], 1.5);
}

// An answer cut anywhere yields exactly the records completed before the cut.
TEST(ServiceProtocol, EveryPrefixOfAnAnswerYieldsItsCompleteRecords) {
    AnswerWriter writer;
    writer.field("Text", "a&b=c###d%").field("Author", "Zoë").endRecord();
    writer.field("Empty", "").endRecord();
    writer.field("URL", "http://h/p?a=1&b=2").field("N", 12).endRecord();
    const std::string answer = writer.text();
    const ServiceRecords full = parseAnswer(answer);
    ASSERT_EQ(full.size(), 3u);
    // Every cut from 0 to the full length is tried, including cuts inside percent escapes such as
    // those for ë.
    for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
        const std::string prefix = answer.substr(0, cut);
        std::size_t complete = 0;
        // Counting ### in the prefix gives the finished records only because the writer encodes #
        // inside values, which the first record's a&b=c###d% needs; stepping by 3 counts ###### as
        // two.
        for (std::size_t at = prefix.find("###"); at != std::string::npos;
             at = prefix.find("###", at + 3)) {
            ++complete;
        }
        const ServiceRecords parsed = parseAnswer(prefix);
        EXPECT_EQ(parsed, ServiceRecords(full.begin(), full.begin() + static_cast<long>(complete)))
            << "cut at " << cut;
    }
}

}  // namespace
}  // namespace korvala::cloud
