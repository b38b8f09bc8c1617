#pragma once
// Frames: the fixed-shape records co-viewing participants exchange, their
// one-line text form, and the process-wide registry of frame types that
// recognise and parse their own lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Nimbrel {

struct FrameData {
    std::int32_t type = 0;
    double d[36] = {};
    std::int32_t arg = 0;
    std::int32_t seq = 0;
    char text[512] = {};

    // Stores text cut to 511 characters, always NUL-terminated.
    void setText(std::string_view value);
    std::string_view textView() const;
};
using FrameEvent = FrameData;

enum FrameType : std::int32_t {
    kStartDynamics = 1,
    kStopDynamics = 2,
    kFrame = 3,
    kMouseMove = 4,
    kTest = 5,
    kUserInfo = 6,
    kComponentVisible = 8,
    kSectionPlaneChanged = 9,
    kHideSectionAnnotations = 10,
    kShowSectionAnnotations = 11,
    kEnableSectionview = 12,
    kDisableSectionview = 13,
    kSelectSectionPlane = 14,
    kMoveSectionPlane = 15,
    kSetProjectionMode = 16,
    kSetDrawingMode = 17,
    kResetSectionview = 18,
    kMeasurementEnable = 19,
    kMeasurementDisable = 20,
    kMeasurementSend = 21,
    kSetGuestCursor = 22,
    kCommentChanged = 23,
    kShowCommentLabel = 24,
    kHideCommentLabel = 25,
    kRotationCenterPoint = 26,
    kComponentColour = 27,
};

// A fresh frame of the given type: numbers zero, text empty, seq from the
// process-wide counter (the first frame created gets 1).
FrameData createFrame(std::int32_t type);

// The line sent for a frame, "\r\n" included. Line breaks inside the text
// become blanks so that the text cannot end the line early.
std::string formatFrame(const FrameData& frame);

// Parses a line (without its line end) into a frame: type, 36 numbers, arg
// and seq, then the text after the first double quote (empty without one),
// cut to 511 characters. nullopt when the numbers do not all parse.
std::optional<FrameData> parseFrame(std::string_view line);

// The leading decimal number of a line, nullopt when it has none.
std::optional<std::int32_t> leadingNumber(std::string_view line);

// A "frame" frame whose text starts with '1' must always reach the others.
bool isKeyFrame(const FrameData& frame);
// View frames that may be dropped when a queue backs up.
bool isDroppableViewFrame(const FrameData& frame);

// Named console variables, kept in one process-wide singly linked list;
// each new variable is put at the head.
class Variables {
public:
    explicit Variables(std::string name);
    virtual ~Variables() = default;
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    const std::string& name() const { return name_; }
    Variables* next() const { return next_; }
    virtual std::string help() const { return {}; }

    // The head of the list.
    static Variables* first();

private:
    std::string name_;
    Variables* next_ = nullptr;
};

namespace Variable {

// One frame type. Accepts the lines whose leading number is its type.
class Frame : public Variables {
public:
    Frame(std::string name, std::int32_t type);
    std::int32_t type() const { return type_; }
    bool accepts(std::string_view line) const;
    // Parses into a fresh record: connections receiving at once share nothing.
    std::optional<FrameData> parse(std::string_view line) const;

private:
    std::int32_t type_;
};

}  // namespace Variable

// Makes sure the frame variables of every type exist (they are created once
// per process); answers the head of the registry.
Variables* frameVariables();
// The frame variable of a type, nullptr for an unknown type.
const Variable::Frame* frameVariable(std::int32_t type);
// The name of a frame type ("mouseMove"), empty for an unknown type.
std::string frameTypeName(std::int32_t type);

}  // namespace Nimbrel
