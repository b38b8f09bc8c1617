/*
 * Converts markup views to and from the service's text forms. markupBody and replyBody write the
 * request fields, markupMethod picks the request name that matches, and readMarkupRecord reads a
 * returned record of string fields into a MarkupRecord. Matrices travel as 16 comma-separated
 * numbers and component lists as comma-joined names. Reading is lenient, so absent or malformed
 * fields become 0, false, empty or the identity matrix, and restorableView then decides whether
 * the numbers read can be applied to a camera.
 */
#include "cloud/markup_record.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace korvala::cloud {

// Stores a normalised label position as a fixed-point int scaled by 100000 and truncated towards
// zero: 0.123456789 gives 12345.6789 and is stored as 12345, and -0.000019 gives -1. NaN or
// infinity give 0, and values beyond the int range clamp, so 30000.0 (3e9) stores 2147483647.
int storedLabelCoordinate(double normalised) {
    const double scaled = normalised * 100000.0;
    if (!std::isfinite(scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return 2147483647;
    if (scaled <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(scaled);  // truncated towards zero
}

// markupBody writes the section fields only when sectionViewOn is set, so the request name follows
// the same flag.
const char* markupMethod(const MarkupView& view) {
    return view.sectionViewOn ? "addAnnotationWithSectionView" : "addAnnotation";
}

std::string formatMatrix16(const Matrix16& m) {
    std::string out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i)
            out += ',';
        out += formatNumber(m[i]);
    }
    return out;
}

Matrix16 parseMatrix16(const std::string& text) {
    const auto parsed = parseMatrix(text);
    // Text that parseMatrix cannot read yields the identity matrix rather than an error. The
    // doubles are narrowed to float, so very large values become infinite, and restorableView
    // rejects those.
    if (!parsed)
        return kIdentityMatrix;
    Matrix16 m;
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<float>((*parsed)[i]);
    return m;
}

// Empty names are skipped so that no doubled commas appear: {"a", "", "b"} gives "a,b".
std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (name.empty())
            continue;
        if (!out.empty())
            out += ',';
        out += name;
    }
    return out;
}

std::vector<std::string> splitNames(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Empty pieces are dropped, so "a,,b," gives {"a", "b"} and an empty text gives an empty
    // vector.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string markupBody(const MarkupView& v) {
    std::ostringstream out;
    // Fields are written in this fixed order. ModelID comes first and is the only field passed
    // false as the last argument of addField.
    addField(out, "ModelID", v.modelId, false);
    addField(out, "Email", std::string_view(v.email), true);
    addField(out, "Text", std::string_view(v.text), true);
    addField(out, "DisplayType", v.displayType, true);
    addField(out, "ProjectionMode", v.projectionMode, true);
    addField(out, "Scale", v.scale, true);
    addField(out, "ModelViewMatrix", std::string_view(formatMatrix16(v.modelViewMatrix)), true);
    addField(out, "Component", std::string_view(v.component), true);
    addField(out, "HiddenComponents", std::string_view(joinNames(v.hiddenComponents)), true);
    addField(out, "TransparentComponents", std::string_view(joinNames(v.transparentComponents)),
             true);
    addField(out, "Type", v.type, true);
    addField(out, "LabelX", v.labelX, true);
    addField(out, "LabelY", v.labelY, true);
    addField(out, "WalkAngle", v.walkAngle, true);
    addField(out, "WalkMatrix", std::string_view(formatMatrix16(v.walkMatrix)), true);
    addField(out, "SnapshotURL", std::string_view(v.snapshotUrl), true);
    // The section fields are written only for a section view, matching markupMethod, and
    // MeasurementToolOn is then always sent as 0.
    if (v.sectionViewOn) {
        addField(out, "SectionPlaneID", v.sectionPlaneId, true);
        addField(out, "SectionPlaneOffset1", v.sectionPlaneOffset[0], true);
        addField(out, "SectionPlaneOffset2", v.sectionPlaneOffset[1], true);
        addField(out, "SectionPlaneOffset3", v.sectionPlaneOffset[2], true);
        addField(out, "MeasurementToolOn", 0, true);
    }
    addField(out, "RotateCenterX", v.rotateCenter[0], true);
    addField(out, "RotateCenterY", v.rotateCenter[1], true);
    addField(out, "RotateCenterZ", v.rotateCenter[2], true);
    addField(out, "ViewMatrixBackup", std::string_view(formatMatrix16(v.viewMatrixBackup)), true);
    addField(out, "FixedAxisVectorX", v.fixedAxisVector[0], true);
    addField(out, "FixedAxisVectorY", v.fixedAxisVector[1], true);
    addField(out, "FixedAxisVectorZ", v.fixedAxisVector[2], true);
    addField(out, "FixedAxisAngle1", v.fixedAxisAngle1, true);
    addField(out, "FixedAxisAngle2", v.fixedAxisAngle2, true);
    return out.str();
}

std::string replyBody(long long annotationId, const std::string& email, const std::string& text) {
    std::ostringstream out;
    addField(out, "AnnotationID", annotationId, false);
    addField(out, "Email", std::string_view(email), true);
    addField(out, "Text", std::string_view(text), true);
    // A reply always carries Type 1.
    addField(out, "Type", 1, true);
    return out.str();
}

namespace {

// As a stream extraction reads a number: blanks skipped, the leading number
// taken, 0 when there is none. from_chars never looks at the locale.
std::string_view numberStart(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // from_chars rejects a leading '+', so one is dropped, but not when a '-' follows it. "+5"
    // reads as 5, while "+-5" and a lone "+" stay unreadable and give 0.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    return text;
}

long long leadingInteger(std::string_view text) {
    text = numberStart(text);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text is ignored, so "12abc" gives 12. Text with no digits, or a value out of range,
    // gives 0.
    return ec == std::errc() ? value : 0;
}

double leadingDouble(std::string_view text) {
    text = numberStart(text);
    double value = 0;
    // from_chars also reads "inf" and "nan", so such fields pass through as non-finite values.
    // "1e400" is out of range and gives 0.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? value : 0;
}

}  // namespace

MarkupRecord readMarkupRecord(ServiceRecord& r) {
    // The static empty string lets text return a reference for absent keys that stays valid after
    // the call.
    static const std::string kEmpty;
    MarkupRecord m;
    auto text = [&](const char* key) -> const std::string& {
        const auto it = r.find(key);
        return it == r.end() ? kEmpty : it->second;
    };
    // Integers are read as long long and then cast to int.
    auto integer = [&](const char* key) { return static_cast<int>(leadingInteger(text(key))); };
    auto number = [&](const char* key) { return leadingDouble(text(key)); };
    // Only the exact text "True" sets a flag; "true" or "1" read as false.
    auto flag = [&](const char* key) { return text(key) == "True"; };
    m.subAnnotation = integer("SubAnnotation");
    // The identifiers keep the full long long range, unlike the fields read through integer.
    m.annotationId = leadingInteger(text("AnnotationID"));
    m.realId = leadingInteger(text("RealID"));
    m.creationDate = text("CreationDate");
    m.modificationDate = text("ModificationDate");
    m.author = text("Author");
    m.text = text("Text");
    m.displayType = integer("DisplayType");
    m.projectionMode = integer("ProjectionMode");
    m.scale = number("Scale");
    m.modelViewMatrix = parseMatrix16(text("ModelViewMatrix"));
    m.component = text("Component");
    m.hiddenComponents = splitNames(text("HiddenComponents"));
    m.transparentComponents = splitNames(text("TransparentComponents"));
    m.status = integer("Status");
    m.labelX = number("LabelX");
    m.labelY = number("LabelY");
    m.walkAngle = number("WalkAngle");
    m.walkMatrix = parseMatrix16(text("WalkMatrix"));
    m.planeId = integer("PlaneID");
    m.planeOffset[0] = number("PlaneOffset1");
    m.planeOffset[1] = number("PlaneOffset2");
    m.planeOffset[2] = number("PlaneOffset3");
    m.measurementToolOn = flag("MeasurementToolOn");
    m.sectionToolOn = flag("SectionToolOn");
    m.rotateCenter[0] = number("RotateCenterX");
    m.rotateCenter[1] = number("RotateCenterY");
    m.rotateCenter[2] = number("RotateCenterZ");
    m.viewMatrixBackup = parseMatrix16(text("ViewMatrixBackup"));
    m.fixedAxisVector[0] = number("FixedAxisVectorX");
    m.fixedAxisVector[1] = number("FixedAxisVectorY");
    m.fixedAxisVector[2] = number("FixedAxisVectorZ");
    m.fixedAxisAngle1 = number("FixedAxisAngle1");
    m.fixedAxisAngle2 = number("FixedAxisAngle2");
    return m;
}

bool restorableView(const MarkupRecord& m) {
    auto finite = [](std::initializer_list<double> values) {
        for (const double v : values) {
            if (!std::isfinite(v))
                return false;
        }
        return true;
    };
    // What the camera keeps in floats must fit a float.
    auto finiteAsFloat = [](std::initializer_list<double> values) {
        for (const double v : values) {
            if (!std::isfinite(static_cast<float>(v)))
                return false;
        }
        return true;
    };
    auto finiteMatrix = [](const Matrix16& matrix) {
        for (const float v : matrix) {
            if (!std::isfinite(v))
                return false;
        }
        return true;
    };
    // Scale must be positive, which also rejects NaN. Values checked only as floats can be finite
    // as doubles yet overflow: 1e39 passes as a double but becomes infinite as a float and fails.
    return m.scale > 0 &&
           finite({m.scale, m.labelX, m.labelY, m.rotateCenter[0], m.rotateCenter[1],
                   m.rotateCenter[2]}) &&
           finiteAsFloat({m.walkAngle, m.planeOffset[0], m.planeOffset[1], m.planeOffset[2],
                          m.fixedAxisVector[0], m.fixedAxisVector[1], m.fixedAxisVector[2],
                          m.fixedAxisAngle1, m.fixedAxisAngle2}) &&
           finiteMatrix(m.modelViewMatrix) && finiteMatrix(m.walkMatrix) &&
           finiteMatrix(m.viewMatrixBackup);
}

}  // namespace korvala::cloud
