#pragma once
// Building XDE documents with OpenCASCADE and writing them as STEP or IGES:
// the sample model, the parser's tests and its benchmark make their input
// files with this instead of keeping binary fixtures.

#include <filesystem>
#include <optional>
#include <string>

#include <TDF_Label.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

namespace korvala::tools {

struct CadColour {
    double r = 0, g = 0, b = 0, a = 1;  // a: 1 opaque, below 1 transparent
};

class CadBuilder {
public:
    CadBuilder();
    ~CadBuilder();
    CadBuilder(const CadBuilder&) = delete;
    CadBuilder& operator=(const CadBuilder&) = delete;

    // A shape definition. Until it is placed in an assembly it is a free shape
    // of the document.
    TDF_Label addPart(const TopoDS_Shape& shape, const std::string& name,
                      std::optional<CadColour> colour = {});
    // Colours the face found at faceIndex when the part's faces are explored.
    void colourFace(const TDF_Label& part, int faceIndex, const CadColour& colour);
    TDF_Label addAssembly(const std::string& name);
    // Places a part or an assembly in an assembly; the component label.
    TDF_Label place(const TDF_Label& assembly, const TDF_Label& child, const gp_Trsf& placement,
                    std::optional<CadColour> instanceColour = {},
                    const std::string& instanceName = {});

    // lengthUnit: a STEP unit name ("MM", "INCH", "M"); schema: "AP203",
    // "AP214IS" or "AP242DIS". Throw std::runtime_error.
    void writeStep(const std::filesystem::path& path, const std::string& lengthUnit = "MM",
                   const std::string& schema = "AP214IS");
    void writeIges(const std::filesystem::path& path);

    const Handle(TDocStd_Document) & document() const { return doc_; }

private:
    Handle(TDocStd_Document) doc_;
};

// Shapes of the sample machine, in millimetres, standing on z = 0.
TopoDS_Shape makePlateWithHoles(double length, double width, double thickness, double holeRadius,
                                double margin);
TopoDS_Shape makeCylinderWithHoles(double radius, double height, int holes, double holeRadius);
TopoDS_Shape makeGear(int teeth, double radius, double toothHeight, double width,
                      double boreRadius);
TopoDS_Shape makeBolt(double shankRadius, double length, double headWidth, double headHeight);
TopoDS_Shape makeGuard(double length, double width, double height, double wall);

}  // namespace korvala::tools
