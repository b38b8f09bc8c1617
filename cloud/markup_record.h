#pragma once
// A markup as the service stores it: the view state captured when it was
// written (sent with addAnnotation or addAnnotationWithSectionView) and the
// record read back from getAnnotations. Numbers and matrices are written and
// read in the "C" locale.

#include <array>
#include <string>
#include <vector>

#include "cloud/protocol/service_protocol.h"

namespace korvala::cloud {

using Matrix16 = std::array<float, 16>;

inline constexpr Matrix16 kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The view state of a new markup, fields in the order they are sent.
struct MarkupView {
    long long modelId = 0;
    std::string email;
    std::string text;  // each line followed by "\n"
    int displayType = 0;
    int projectionMode = 0;  // 4 while the turntable navigation is active
    double scale = 1.0;
    Matrix16 modelViewMatrix = kIdentityMatrix;
    std::string component;
    std::vector<std::string> hiddenComponents;
    std::vector<std::string> transparentComponents;
    int type = 1;
    int labelX = 0;  // normalised position x 100000, truncated
    int labelY = 0;
    float walkAngle = 0;
    Matrix16 walkMatrix = kIdentityMatrix;
    std::string snapshotUrl;
    bool sectionViewOn = false;
    int sectionPlaneId = 0;
    float sectionPlaneOffset[3] = {0, 0, 0};
    double rotateCenter[3] = {0, 0, 0};
    Matrix16 viewMatrixBackup = kIdentityMatrix;
    float fixedAxisVector[3] = {0, 0, 1};
    float fixedAxisAngle1 = 0;
    float fixedAxisAngle2 = 0;
};

// The label position as stored: the normalised coordinate times 100000,
// truncated.
int storedLabelCoordinate(double normalised);

// "addAnnotationWithSectionView" with the section view on, else
// "addAnnotation".
const char* markupMethod(const MarkupView& view);
// The request body of markupMethod(view): with the section view off the
// section fields (SectionPlaneID, SectionPlaneOffset1..3, MeasurementToolOn)
// are left out.
std::string markupBody(const MarkupView& view);
// addAnnotationsAnnotation: a reply to markup annotationId.
std::string replyBody(long long annotationId, const std::string& email, const std::string& text);

std::string formatMatrix16(const Matrix16& m);
// Sixteen numbers; the identity when the text does not hold exactly sixteen.
Matrix16 parseMatrix16(const std::string& text);

// Comma-separated names, and back (empty names dropped).
std::string joinNames(const std::vector<std::string>& names);
std::vector<std::string> splitNames(const std::string& text);

enum MarkupStatus { kStatusNew = 0, kStatusWorking = 1, kStatusCompleted = 2 };

// One getAnnotations record; missing fields read as empty, 0 or false.
struct MarkupRecord {
    int subAnnotation = 0;       // 0 for a markup, else a reply
    long long annotationId = 0;  // a reply's is that of its markup
    long long realId = 0;
    std::string creationDate;
    std::string modificationDate;
    std::string author;
    std::string text;
    int displayType = 0;
    int projectionMode = 0;
    double scale = 0;
    Matrix16 modelViewMatrix = kIdentityMatrix;
    std::string component;
    std::vector<std::string> hiddenComponents;
    std::vector<std::string> transparentComponents;
    int status = kStatusNew;
    double labelX = 0;
    double labelY = 0;
    double walkAngle = 0;
    Matrix16 walkMatrix = kIdentityMatrix;
    int planeId = 0;
    double planeOffset[3] = {0, 0, 0};
    bool measurementToolOn = false;
    bool sectionToolOn = false;
    double rotateCenter[3] = {0, 0, 0};
    Matrix16 viewMatrixBackup = kIdentityMatrix;
    double fixedAxisVector[3] = {0, 0, 0};
    double fixedAxisAngle1 = 0;
    double fixedAxisAngle2 = 0;

    bool isReply() const { return subAnnotation != 0; }
};

MarkupRecord readMarkupRecord(ServiceRecord& record);

// Whether the view a markup stores can be put back into a camera: every
// number finite and the scale above 0. Stored records come from the
// service, which takes whatever it is sent.
bool restorableView(const MarkupRecord& markup);

}  // namespace korvala::cloud
