#pragma once
// The request/answer convention shared by the viewer's service client and
// the reference service.
//
// A request body is a list of key=value fields joined by "&". An answer is a
// sequence of records, each a list of fields followed by "###". Keys and
// values are percent-encoded on both sides so that a markup text holding
// "&", "=", "#" or "%" arrives unchanged; decoding is lenient, so a body
// written without encoding still reads as it was meant. Numbers are written
// and read in the "C" locale.

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvala::cloud {

using ServiceRecord = std::map<std::string, std::string>;
// The parsed answer of every service call, records in answer order.
using ServiceRecords = std::vector<ServiceRecord>;

inline constexpr std::string_view kRecordSeparator = "###";

// Percent-encodes everything except ASCII letters, digits and "-_.~".
std::string encodeComponent(std::string_view text);
// The same, appended to out.
void appendEncoded(std::string& out, std::string_view text);
// Decodes "%XX" sequences; a "%" not followed by two hex digits stays as it
// is, and "+" stays "+" (not a blank), so unencoded text survives.
std::string decodeComponent(std::string_view text);

// Body builder: appends key=value to out, with "&" first when ampersandFirst.
void addField(std::ostream& out, std::string_view key, std::string_view value, bool ampersandFirst);
void addField(std::ostream& out, std::string_view key, const char* value, bool ampersandFirst);
void addField(std::ostream& out, std::string_view key, int value, bool ampersandFirst);
void addField(std::ostream& out, std::string_view key, long long value, bool ampersandFirst);
void addField(std::ostream& out, std::string_view key, double value, bool ampersandFirst);
void addField(std::ostream& out, std::string_view key, float value, bool ampersandFirst);

// Numbers as written into bodies and answers: shortest text that reads back
// as the same value.
std::string formatNumber(double value);
std::string formatNumber(float value);

// Sixteen numbers joined by ",", and back. parseMatrix accepts blanks around
// the numbers and answers nullopt unless there are exactly sixteen.
std::string formatMatrix(const std::array<double, 16>& m);
std::optional<std::array<double, 16>> parseMatrix(std::string_view text);

// One list of fields "k=v&k2=v2" (no separator): empty fields are skipped, a
// field splits at its first "=" only, a field without "=" has an empty
// value, a later field overwrites an earlier one with the same key.
ServiceRecord parseFields(std::string_view text);

// The whole answer: records before each "###"; text after the last "###"
// (a record not terminated) is ignored; no "###" means no records.
ServiceRecords parseAnswer(std::string_view text);

// The value of key; a missing key is added with an empty value.
std::string recordValue(ServiceRecord& record, const std::string& key);

// Numeric reads of a field as the client makes them: leading number of the
// value, 0 when the field is missing or does not start with a number.
long long recordInteger(ServiceRecord& record, const std::string& key);
double recordDouble(ServiceRecord& record, const std::string& key);

// The cookie of a signed-in browser session; its value is also a program's
// "Authorization: Bearer" token.
inline constexpr const char* kSessionCookieName = "KorvalaSession";

// Writes answers: fields of the current record, then endRecord.
class AnswerWriter {
public:
    AnswerWriter& field(std::string_view key, std::string_view value);
    AnswerWriter& field(std::string_view key, const char* value) {
        return field(key, std::string_view(value));
    }
    AnswerWriter& field(std::string_view key, const std::string& value) {
        return field(key, std::string_view(value));
    }
    AnswerWriter& field(std::string_view key, long long value);
    AnswerWriter& field(std::string_view key, int value) {
        return field(key, static_cast<long long>(value));
    }
    AnswerWriter& field(std::string_view key, double value);
    AnswerWriter& endRecord();

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    bool fieldInRecord_ = false;
};

}  // namespace korvala::cloud
