/*
 * Builds an OpenCASCADE XCAF document of named, coloured parts and assemblies and writes it as
 * STEP or IGES. It also makes the solids of the sample machine from boxes, cylinders and extruded
 * polygons joined by boolean cuts and fuses. A CadBuilder owns one document from construction to
 * destruction. addPart and addAssembly create shape labels, and colourFace and place attach face
 * colours and located components to them. Both writers update assemblies before transfer and turn
 * on colour and name mode, so names and colours reach the file.
 */
#include "tools/mkmodel/cad_builder.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESCAFControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>

namespace korvala::tools {

namespace {

Quantity_ColorRGBA rgba(const CadColour& c) {
    // The components are read as sRGB values from 0 to 1, with alpha passed as a float.
    return Quantity_ColorRGBA(Quantity_Color(c.r, c.g, c.b, Quantity_TOC_sRGB),
                              static_cast<float>(c.a));
}

void name(const TDF_Label& label, const std::string& text) {
    // Empty text leaves the label unnamed. The true flag makes the extended string read text as
    // UTF-8.
    if (!text.empty())
        TDataStd_Name::Set(label, TCollection_ExtendedString(text.c_str(), true));
}

Handle(XCAFDoc_ShapeTool) shapeTool(const Handle(TDocStd_Document) & doc) {
    // Each call fetches the tool from the document's main label.
    return XCAFDoc_DocumentTool::ShapeTool(doc->Main());
}
Handle(XCAFDoc_ColorTool) colourTool(const Handle(TDocStd_Document) & doc) {
    return XCAFDoc_DocumentTool::ColorTool(doc->Main());
}

// Sets an interface parameter for one write and puts the old value back.
class StaticText {
public:
    // If the setting had no earlier value, nothing is restored and the new value stays.
    StaticText(const char* key, const std::string& value) : key_(key) {
        if (const char* old = Interface_Static::CVal(key))
            old_ = old;
        // When the setting is refused, nothing was changed, and the destructor does not run
        // because construction did not finish.
        if (!Interface_Static::SetCVal(key, value.c_str()))
            throw std::runtime_error(std::string("cannot set ") + key);
    }
    ~StaticText() {
        if (!old_.empty())
            Interface_Static::SetCVal(key_, old_.c_str());
    }

private:
    const char* key_;
    std::string old_;
};

TopoDS_Shape prism(const std::vector<gp_Pnt>& outline, double height) {
    BRepBuilderAPI_MakePolygon polygon;
    for (const auto& p : outline)
        polygon.Add(p);
    // Close joins the last point to the first. MakeFace with true requires a planar wire, and the
    // face is extruded along +z by height.
    polygon.Close();
    BRepBuilderAPI_MakeFace face(polygon.Wire(), true);
    return BRepPrimAPI_MakePrism(face.Face(), gp_Vec(0, 0, height)).Shape();
}

TopoDS_Shape cylinder(double x, double y, double z, double radius, double height) {
    // The axis runs along +z from the base centre (x, y, z).
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z), gp::DZ()), radius, height).Shape();
}

}  // namespace

CadBuilder::CadBuilder() {
    // Removes the stream printers from the default messenger, so OpenCASCADE's own messages are
    // not printed.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    // The MDTV-XCAF format gives a document that carries the XCAF shape and colour tools.
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc_);
}

CadBuilder::~CadBuilder() {
    // A destructor must not throw, so any failure to close is swallowed.
    try {
        XCAFApp_Application::GetApplication()->Close(doc_);
    } catch (...) {
    }
}

TDF_Label CadBuilder::addPart(const TopoDS_Shape& shape, const std::string& text,
                              std::optional<CadColour> colour) {
    // With false, a compound shape is kept as one part instead of being expanded into an assembly.
    TDF_Label label = shapeTool(doc_)->AddShape(shape, false);
    name(label, text);
    if (colour)
        colourTool(doc_)->SetColor(label, rgba(*colour), XCAFDoc_ColorSurf);
    return label;
}

void CadBuilder::colourFace(const TDF_Label& part, int faceIndex, const CadColour& colour) {
    TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(part);
    int index = 0;
    // index follows the explorer's order, with 0 being the first face visited. A face the explorer
    // meets twice is counted twice.
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next(), ++index) {
        if (index != faceIndex)
            continue;
        TDF_Label sub = shapeTool(doc_)->AddSubShape(part, ex.Current());
        if (sub.IsNull())
            throw std::runtime_error("cannot label the face");
        colourTool(doc_)->SetColor(sub, rgba(colour), XCAFDoc_ColorSurf);
        return;
    }
    // Reached when faceIndex is negative or not below the number of faces visited.
    throw std::runtime_error("no face " + std::to_string(faceIndex));
}

TDF_Label CadBuilder::addAssembly(const std::string& text) {
    // An empty shape label that becomes an assembly once place() adds components to it.
    TDF_Label label = shapeTool(doc_)->NewShape();
    name(label, text);
    return label;
}

TDF_Label CadBuilder::place(const TDF_Label& assembly, const TDF_Label& child,
                            const gp_Trsf& placement, std::optional<CadColour> instanceColour,
                            const std::string& instanceName) {
    TDF_Label component =
        shapeTool(doc_)->AddComponent(assembly, child, TopLoc_Location(placement));
    if (component.IsNull())
        throw std::runtime_error("cannot place the component");
    name(component, instanceName);
    if (instanceColour)
        colourTool(doc_)->SetColor(component, rgba(*instanceColour), XCAFDoc_ColorSurf);
    return component;
}

void CadBuilder::writeStep(const std::filesystem::path& path, const std::string& lengthUnit,
                           const std::string& schema) {
    // Recomputes each assembly's shape from its components before the transfer reads it.
    shapeTool(doc_)->UpdateAssemblies();
    // The parameter exists only once the STEP controller has registered it.
    STEPControl_Controller::Init();
    // Both settings are put back in reverse order when the function ends, whether it writes or
    // throws.
    StaticText unit("write.step.unit", lengthUnit);
    StaticText protocol("write.step.schema", schema);
    STEPCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    if (!writer.Transfer(doc_, STEPControl_AsIs))
        throw std::runtime_error("cannot transfer the model to STEP");
    if (writer.Write(path.c_str()) != IFSelect_RetDone)
        throw std::runtime_error("cannot write " + path.string());
}

void CadBuilder::writeIges(const std::filesystem::path& path) {
    shapeTool(doc_)->UpdateAssemblies();
    IGESCAFControl_Writer writer;
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    if (!writer.Transfer(doc_))
        throw std::runtime_error("cannot transfer the model to IGES");
    if (!writer.Write(path.c_str()))
        throw std::runtime_error("cannot write " + path.string());
}

TopoDS_Shape makePlateWithHoles(double length, double width, double thickness, double holeRadius,
                                double margin) {
    TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), length, width, thickness).Shape();
    // Drills the four corners inset by margin. For example, a 200 x 100 plate with margin 10 gets
    // holes at (10,10), (10,90), (190,10) and (190,90). Each cutter runs from z = -1 to thickness
    // + 1, past both faces.
    for (double x : {margin, length - margin})
        for (double y : {margin, width - margin})
            plate = BRepAlgoAPI_Cut(plate, cylinder(x, y, -1, holeRadius, thickness + 2)).Shape();
    return plate;
}

TopoDS_Shape makeCylinderWithHoles(double radius, double height, int holes, double holeRadius) {
    TopoDS_Shape body = cylinder(0, 0, 0, radius, height);
    for (int i = 0; i < holes; ++i) {
        // The holes are spread evenly on a circle of 0.55 radius. For example, holes = 4 gives 0,
        // 90, 180 and 270 degrees, and holes = 0 cuts nothing.
        double angle = 2 * M_PI * i / holes;
        body = BRepAlgoAPI_Cut(
                   body, cylinder(0.55 * radius * std::cos(angle), 0.55 * radius * std::sin(angle),
                                  -1, holeRadius, height + 2))
                   .Shape();
    }
    return body;
}

TopoDS_Shape makeGear(int teeth, double radius, double toothHeight, double width,
                      double boreRadius) {
    std::vector<gp_Pnt> outline;
    // Each tooth adds four points: the root at a, the tip starting at 0.2 pitch and ending at 0.45
    // pitch, and the root again at 0.65 pitch. For example, 20 teeth give an 18-degree pitch, so
    // the tip spans 3.6 to 8.1 degrees and the root returns at 11.7.
    double pitch = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i) {
        double a = i * pitch;
        auto at = [](double r, double angle) {
            return gp_Pnt(r * std::cos(angle), r * std::sin(angle), 0);
        };
        outline.push_back(at(radius, a));
        outline.push_back(at(radius + toothHeight, a + 0.2 * pitch));
        outline.push_back(at(radius + toothHeight, a + 0.45 * pitch));
        outline.push_back(at(radius, a + 0.65 * pitch));
    }
    return BRepAlgoAPI_Cut(prism(outline, width), cylinder(0, 0, -1, boreRadius, width + 2))
        .Shape();
}

TopoDS_Shape makeBolt(double shankRadius, double length, double headWidth, double headHeight) {
    std::vector<gp_Pnt> hexagon;
    for (int i = 0; i < 6; ++i) {
        // The corners are 60 degrees apart on a circle of half headWidth, at z = length. The prism
        // raises the head to length + headHeight.
        double a = M_PI / 3 * i;
        hexagon.emplace_back(0.5 * headWidth * std::cos(a), 0.5 * headWidth * std::sin(a), length);
    }
    // The shank reaches half the head height into the head, so the two solids overlap where they
    // are fused.
    return BRepAlgoAPI_Fuse(cylinder(0, 0, 0, shankRadius, length + 0.5 * headHeight),
                            prism(hexagon, headHeight))
        .Shape();
}

TopoDS_Shape makeGuard(double length, double width, double height, double wall) {
    TopoDS_Shape outer = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), length, width, height).Shape();
    // The inner box starts below z = 0 and ends at height - wall. The guard is therefore open at
    // the bottom and closed by a lid wall thick; for example, height 50 and wall 2 leave the lid
    // from 48 to 50.
    TopoDS_Shape inner = BRepPrimAPI_MakeBox(gp_Pnt(wall, wall, -1), length - 2 * wall,
                                             width - 2 * wall, height - wall + 1)
                             .Shape();
    return BRepAlgoAPI_Cut(outer, inner).Shape();
}

}  // namespace korvala::tools
