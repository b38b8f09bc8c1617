/*
 * Converts frames between their record form and a single text line, and keeps a process-wide table
 * of frame types. createFrame stamps each record with a number from a shared atomic counter.
 * formatFrame writes the type, the 36 numbers, arg, seq and the quoted text in that order, and
 * parseFrame reads them back in the same order. The first call to frameVariables, frameVariable or
 * frameTypeName builds one Variable::Frame per named type. Each Variables constructor links itself
 * in as the new head of the shared list while holding a mutex. Frame::accepts looks only at the
 * leading number, while Frame::parse parses the whole line and checks its type again.
 */
#include "coviewing/frame.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/number_text.h"

namespace Nimbrel {

using korvala::platform::formatFixed;
using korvala::platform::formatText;
using korvala::platform::parseDouble;
using korvala::platform::parseInteger;

namespace {

// fetch_add on a std::atomic signed integer wraps instead of being undefined, so concurrent
// createFrame calls never get the same number until the counter wraps.
std::atomic<std::int32_t> sequenceCounter{0};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The next blank-separated token of the numeric part; empty at its end.
std::string_view nextToken(std::string_view& rest) {
    // A token also stops at a double quote. With rest `5 7"x`, the calls give "5", then "7", then
    // an empty token that removes nothing. A missing number therefore fails to parse instead of
    // swallowing the text.
    std::size_t i = 0;
    while (i < rest.size() && isBlank(rest[i]))
        ++i;
    std::size_t start = i;
    while (i < rest.size() && !isBlank(rest[i]) && rest[i] != '"')
        ++i;
    std::string_view token = rest.substr(start, i - start);
    rest.remove_prefix(i);
    return token;
}

// Values outside the int32 range, such as 2147483648, are rejected rather than truncated.
std::optional<std::int32_t> toInt32(std::string_view token) {
    auto value = parseInteger(token);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::atomic<Variables*> registryHead{nullptr};
std::mutex registryMutex;

struct FrameTypeEntry {
    const char* name;
    std::int32_t type;
};

constexpr FrameTypeEntry kFrameTypes[] = {
    {"startDynamics", kStartDynamics},
    {"stopDynamics", kStopDynamics},
    {"frame", kFrame},
    {"mouseMove", kMouseMove},
    {"test", kTest},
    {"userInfo", kUserInfo},
    {"componentVisible", kComponentVisible},
    {"sectionPlaneChanged", kSectionPlaneChanged},
    {"hideSectionAnnotations", kHideSectionAnnotations},
    {"showSectionAnnotations", kShowSectionAnnotations},
    {"enableSectionview", kEnableSectionview},
    {"disableSectionview", kDisableSectionview},
    {"selectSectionPlane", kSelectSectionPlane},
    {"moveSectionPlane", kMoveSectionPlane},
    {"setProjectionMode", kSetProjectionMode},
    {"setDrawingMode", kSetDrawingMode},
    {"resetSectionview", kResetSectionview},
    {"measurementEnable", kMeasurementEnable},
    {"measurementDisable", kMeasurementDisable},
    {"measurementSend", kMeasurementSend},
    {"setGuestCursor", kSetGuestCursor},
    {"commentChanged", kCommentChanged},
    {"showCommentLabel", kShowCommentLabel},
    {"hideCommentLabel", kHideCommentLabel},
    {"rotationCenterPoint", kRotationCenterPoint},
    {"componentColour", kComponentColour},
};

struct FrameRegistry {
    std::vector<const Variable::Frame*> byType;
    // Slots are indexed directly by type number, 0 to 27. Numbers with no table entry, such as 0
    // and 7, stay nullptr.
    FrameRegistry() : byType(kComponentColour + 1, nullptr) {
        // Frame variables live for the whole process.
        for (const auto& entry : kFrameTypes)
            byType[entry.type] = new Variable::Frame(entry.name, entry.type);
    }
};

// The function-local static is built exactly once, and C++ makes that construction thread-safe.
const FrameRegistry& frameRegistry() {
    static const FrameRegistry registry;
    return registry;
}

}  // namespace

void FrameData::setText(std::string_view value) {
    // A 600-character value keeps its first 511 characters, and text[511] becomes the terminator.
    std::size_t n = std::min(value.size(), sizeof text - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
}

std::string_view FrameData::textView() const {
    // strnlen stops at the end of the array even if no NUL is present.
    return std::string_view(text, strnlen(text, sizeof text));
}

FrameData createFrame(std::int32_t type) {
    FrameData frame;
    frame.type = type;
    // fetch_add returns the previous value, so the first frame gets 0 + 1 = 1.
    frame.seq = sequenceCounter.fetch_add(1) + 1;
    return frame;
}

std::string formatFrame(const FrameData& frame) {
    // Built per call: frames are written from several connections at once.
    std::string line = formatText("%d", static_cast<int>(frame.type));
    line.reserve(36 * 12 + 64 + sizeof frame.text);
    for (double value : frame.d) {
        line += ' ';
        line += formatFixed(value, 6);
    }
    // The text gets an opening quote only. parseFrame takes everything after the first quote, so
    // text containing quotes comes back unchanged.
    line += formatText(" %d %d \"", static_cast<int>(frame.arg), static_cast<int>(frame.seq));
    for (char c : frame.textView())
        line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";
    return line;
}

// The '+' is skipped by hand because std::from_chars accepts '-' but not '+'. "  +3 1" gives 3,
// while "x3" and numbers too large for int32 give nullopt.
std::optional<std::int32_t> leadingNumber(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i < line.size() && line[i] == '+')
        ++i;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    if (ec != std::errc() || end == line.data() + i)
        return std::nullopt;
    return value;
}

std::optional<FrameData> parseFrame(std::string_view line) {
    FrameData frame;
    std::string_view rest = line;
    auto type = toInt32(nextToken(rest));
    if (!type)
        return std::nullopt;
    frame.type = *type;
    // If any of the 36 numbers is missing or does not parse, the whole line is rejected.
    for (double& value : frame.d) {
        auto parsed = parseDouble(nextToken(rest));
        if (!parsed)
            return std::nullopt;
        value = *parsed;
    }
    auto arg = toInt32(nextToken(rest));
    auto seq = toInt32(nextToken(rest));
    if (!arg || !seq)
        return std::nullopt;
    frame.arg = *arg;
    frame.seq = *seq;
    // The search covers the whole line, not where the token reading stopped. A quote placed before
    // the last number has already made a token empty, so parsing has failed by this point.
    std::size_t quote = line.find('"');
    if (quote != std::string_view::npos)
        frame.setText(line.substr(quote + 1));
    return frame;
}

bool isKeyFrame(const FrameData& frame) {
    // sendFrame writes "1" or "0" as the text of view frames.
    return frame.type == kFrame && frame.text[0] == '1';
}

bool isDroppableViewFrame(const FrameData& frame) {
    // Non-key view frames and mouse moves are droppable. Key frames and all other types are not.
    return (frame.type == kFrame && !isKeyFrame(frame)) || frame.type == kMouseMove;
}

Variables::Variables(std::string name) : name_(std::move(name)) {
    // The lock stops two concurrent constructors from reading the same head and losing an insert.
    // The atomic head lets first() read it without taking the lock.
    std::lock_guard<std::mutex> guard(registryMutex);
    next_ = registryHead.load();
    registryHead.store(this);
}

Variables* Variables::first() {
    return registryHead.load();
}

namespace Variable {

Frame::Frame(std::string name, std::int32_t type) : Variables(std::move(name)), type_(type) {}

bool Frame::accepts(std::string_view line) const {
    auto number = leadingNumber(line);
    return number && *number == type_;
}

std::optional<FrameData> Frame::parse(std::string_view line) const {
    auto frame = parseFrame(line);
    // A well-formed line of another type gives nullopt, just like a malformed line.
    if (!frame || frame->type != type_)
        return std::nullopt;
    return frame;
}

}  // namespace Variable

Variables* frameVariables() {
    // The call forces the frame variables into the list before the head is read.
    frameRegistry();
    return Variables::first();
}

const Variable::Frame* frameVariable(std::int32_t type) {
    const auto& registry = frameRegistry();
    // Negative numbers and numbers above 27 are rejected here. In-range numbers with no entry give
    // nullptr from the table.
    if (type < 0 || static_cast<std::size_t>(type) >= registry.byType.size())
        return nullptr;
    return registry.byType[type];
}

std::string frameTypeName(std::int32_t type) {
    const Variable::Frame* variable = frameVariable(type);
    return variable ? variable->name() : std::string();
}

}  // namespace Nimbrel
