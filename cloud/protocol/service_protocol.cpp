/*
 * Implements the percent-encoded field format on both sides. addField writes request bodies into a
 * stream, and AnswerWriter builds answer text in a string. parseAnswer splits answer text at "###"
 * and hands each piece to parseFields, which decodes keys and values into a map. The record
 * readers take the map by non-const reference because recordValue looks keys up with operator[],
 * which inserts missing keys.
 */
#include "cloud/protocol/service_protocol.h"

#include <charconv>

#include "platform/number_text.h"

namespace korvala::cloud {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Answers the value of one hex digit in either case, or -1 so the caller can leave a malformed
// escape as it is.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Shared by the addField overloads that write keys: the key is always encoded, and the value is
// left to the overload.
void writeKey(std::ostream& out, std::string_view key, bool ampersandFirst) {
    if (ampersandFirst)
        out << '&';
    out << encodeComponent(key) << '=';
}

}  // namespace

void appendEncoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Answers are mostly unreserved text: copy runs of it whole.
    std::size_t run = 0;
    // run marks the start of the bytes not yet copied, and each escaped byte flushes them first.
    // Example: "a&b" appends "a", then "%26", then "b" after the loop.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isUnreserved(c))
            continue;
        out.append(text.data() + run, i - run);
        // The high and low nibbles index the upper-case digit table, so '&' (0x26) becomes "%26".
        const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
        out.append(escaped, 3);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string encodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEncoded(out, text);
    return out;
}

std::string decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The escape needs two characters after '%'. Otherwise, or when either is not a hex digit,
        // the '%' is copied as a plain character and the following characters are read on their
        // own.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void addField(std::ostream& out, std::string_view key, std::string_view value,
              bool ampersandFirst) {
    writeKey(out, key, ampersandFirst);
    out << encodeComponent(value);
}

void addField(std::ostream& out, std::string_view key, const char* value, bool ampersandFirst) {
    // A null pointer is written as an empty value.
    addField(out, key, std::string_view(value ? value : ""), ampersandFirst);
}

void addField(std::ostream& out, std::string_view key, int value, bool ampersandFirst) {
    addField(out, key, static_cast<long long>(value), ampersandFirst);
}

// Digits and '-' are unreserved, so the integer text needs no encoding.
void addField(std::ostream& out, std::string_view key, long long value, bool ampersandFirst) {
    writeKey(out, key, ampersandFirst);
    out << std::to_string(value);
}

void addField(std::ostream& out, std::string_view key, double value, bool ampersandFirst) {
    writeKey(out, key, ampersandFirst);
    // Encoded because the number text may hold characters outside the unreserved set.
    out << encodeComponent(formatNumber(value));
}

void addField(std::ostream& out, std::string_view key, float value, bool ampersandFirst) {
    writeKey(out, key, ampersandFirst);
    out << encodeComponent(formatNumber(value));
}

std::string formatNumber(double value) {
    return platform::formatRoundTrip(value);
}

std::string formatNumber(float value) {
    char buf[64];
    // to_chars with no format gives the shortest text that reads back as the same float, for
    // example "1e+20", whose '+' addField then escapes; on failure "0" is written.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

std::string formatMatrix(const std::array<double, 16>& m) {
    std::string out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i)
            out += ',';
        out += formatNumber(m[i]);
    }
    return out;
}

std::optional<std::array<double, 16>> parseMatrix(std::string_view text) {
    std::array<double, 16> m{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Checked before parsing, so a seventeenth piece fails even when the first sixteen are
        // valid.
        if (count == m.size())
            return std::nullopt;
        const auto value = platform::parseDouble(piece);
        if (!value)
            return std::nullopt;
        m[count++] = *value;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Fewer than sixteen pieces, such as "1,2,3", also fail.
    if (count != m.size())
        return std::nullopt;
    return m;
}

ServiceRecord parseFields(std::string_view text) {
    ServiceRecord record;
    std::size_t start = 0;
    // Using <= lets the field after the final '&' be read. A trailing '&' yields an empty field,
    // which is skipped, and start then passes the end.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view field = text.substr(start, end - start);
        if (!field.empty()) {
            const std::size_t eq = field.find('=');
            std::string key = decodeComponent(field.substr(0, eq));
            std::string value = eq == std::string_view::npos
                                    ? std::string()
                                    : decodeComponent(field.substr(eq + 1));
            // Assignment rather than insertion lets a later duplicate key replace the earlier
            // value.
            record[std::move(key)] = std::move(value);
        }
        start = end + 1;
    }
    return record;
}

ServiceRecords parseAnswer(std::string_view text) {
    ServiceRecords records;
    while (!text.empty()) {
        const std::size_t end = text.find(kRecordSeparator);
        // Text with no further "###" is an unterminated record and is dropped.
        if (end == std::string_view::npos)
            break;
        records.push_back(parseFields(text.substr(0, end)));
        text.remove_prefix(end + kRecordSeparator.size());
    }
    return records;
}

std::string recordValue(ServiceRecord& record, const std::string& key) {
    return record[key];
}

long long recordInteger(ServiceRecord& record, const std::string& key) {
    long long value = 0;
    // A missing key is first inserted with an empty value, which cannot scan as a number and so
    // answers 0.
    if (platform::scanText(recordValue(record, key).c_str(), "%lld", &value) != 1)
        return 0;
    return value;
}

double recordDouble(ServiceRecord& record, const std::string& key) {
    double value = 0;
    if (platform::scanText(recordValue(record, key).c_str(), "%lf", &value) != 1)
        return 0;
    return value;
}

AnswerWriter& AnswerWriter::field(std::string_view key, std::string_view value) {
    // endRecord clears fieldInRecord_, so the first field of each record has no leading '&'.
    // Example: field("a","1"), field("b","x y"), endRecord() gives "a=1&b=x%20y###".
    if (fieldInRecord_)
        text_ += '&';
    appendEncoded(text_, key);
    text_ += '=';
    appendEncoded(text_, value);
    fieldInRecord_ = true;
    return *this;
}

AnswerWriter& AnswerWriter::field(std::string_view key, long long value) {
    // The temporary string lives until the end of the full expression, so the view stays valid for
    // the call.
    return field(key, std::string_view(std::to_string(value)));
}

AnswerWriter& AnswerWriter::field(std::string_view key, double value) {
    return field(key, std::string_view(formatNumber(value)));
}

AnswerWriter& AnswerWriter::endRecord() {
    text_ += kRecordSeparator;
    fieldInRecord_ = false;
    return *this;
}

}  // namespace korvala::cloud
