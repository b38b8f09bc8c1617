// The only translation unit of the converter that sees OpenCASCADE.
#include "tools/parser/cad_import.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <HeaderSection_FileName.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <IGESData_GlobalSection.hxx>
#include <IGESData_IGESModel.hxx>
#include <Interface_EntityIterator.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <NCollection_DataMap.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <StepData_StepModel.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TCollection_AsciiString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <Transfer_Binder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XSControl_Reader.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

namespace korvala::parser {

// Builds a material in the viewer's 15-value layout: ambient at 30% of the colour, diffuse the
// colour itself, a fixed 0.3 grey specular, shininess 0.4, the colour's alpha as opacity, and no
// emission. Red (1, 0, 0, 1) gives ambient (0.3, 0, 0) and opacity 1.
std::array<double, 15> materialFor(const Rgba& c) {
    return {0.3 * c.r, 0.3 * c.g, 0.3 * c.b,  // ambient
            c.r,       c.g,       c.b,        // diffuse
            0.3,       0.3,       0.3,        // specular
            0.4,                              // shininess
            c.a,                              // opacity
            0,         0,         0,          // emissive
            0};
}

// Sums each part's triangles(); an empty model gives 0.
std::size_t CadModel::triangles() const {
    std::size_t n = 0;
    for (const auto& p : parts)
        n += p.triangles();
    return n;
}

namespace {

// Bytes go through unsigned char so that values above 127 stay defined for std::tolower.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A null handle gives an empty string. Trailing whitespace is cut, so a padded value reads as its
// text and an all-blank one as empty, which readStep's fallback depends on.
std::string text(const Handle(TCollection_HAsciiString) & s) {
    if (s.IsNull())
        return {};
    std::string out = s->ToCString();
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
}

// TCollection_AsciiString from an extended string with no replacement
// character holds UTF-8.
std::string labelName(const TDF_Label& label) {
    // A null label, or one without a name attribute, answers empty so that callers fall back on
    // another name.
    Handle(TDataStd_Name) name;
    if (label.IsNull() || !label.FindAttribute(TDataStd_Name::GetID(), name))
        return {};
    TCollection_AsciiString utf8(name->Get());
    return utf8.ToCString();
}

// The label's entry, its tag path such as 0:1:1:3, is unique within the document, which lets
// ModelBuilder key shape definitions by string.
std::string labelKey(const TDF_Label& label) {
    TCollection_AsciiString entry;
    TDF_Tool::Entry(label, entry);
    return entry.ToCString();
}

// OpenCASCADE writes its own reports to standard output; the stream path
// keeps standard output clean and tells the user through its own messages.
void silenceOpenCascade() {
    // A function-local static runs the lambda once per process, even across threads. The removal
    // affects every later OpenCASCADE report.
    static const bool done = [] {
        const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
        messenger->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
        return true;
    }();
    (void)done;
}

// Millimetres per unit for the length unit names that STEP and IGES use.
struct LengthUnit {
    // The canonical short name that the model reports as its unit.
    const char* name;
    double millimetres;
};
// Case-insensitive lookup in which spellings and abbreviations share one canonical unit, so INCH
// and in both give in, 25.4. An unknown name gives nothing, and callers keep the millimetre
// default.
std::optional<LengthUnit> lengthUnitNamed(std::string name) {
    name = lower(name);
    static const std::map<std::string, LengthUnit> units = {
        {"mm", {"mm", 1}},
        {"millimetre", {"mm", 1}},
        {"millimeter", {"mm", 1}},
        {"cm", {"cm", 10}},
        {"centimetre", {"cm", 10}},
        {"centimeter", {"cm", 10}},
        {"m", {"m", 1000}},
        {"metre", {"m", 1000}},
        {"meter", {"m", 1000}},
        {"km", {"km", 1e6}},
        {"kilometre", {"km", 1e6}},
        {"kilometer", {"km", 1e6}},
        {"in", {"in", 25.4}},
        {"inch", {"in", 25.4}},
        {"ft", {"ft", 304.8}},
        {"foot", {"ft", 304.8}},
        {"mi", {"mi", 1609344}},
        {"mile", {"mi", 1609344}},
        {"mil", {"mil", 0.0254}},
        {"um", {"um", 0.001}},
        {"micron", {"um", 0.001}},
        {"micrometre", {"um", 0.001}},
        {"micrometer", {"um", 0.001}},
        {"uin", {"uin", 0.0000254}},
        {"microinch", {"uin", 0.0000254}},
    };
    auto it = units.find(name);
    if (it == units.end())
        return std::nullopt;
    return it->second;
}

// Maps the IGES global section's unit flag to a unit. Flags not listed here, 3 among them, fall
// through to the unit name.
std::optional<LengthUnit> igesUnit(int flag, const std::string& name) {
    switch (flag) {
        case 1:
            return LengthUnit{"in", 25.4};
        case 2:
            return LengthUnit{"mm", 1};
        case 4:
            return LengthUnit{"ft", 304.8};
        case 5:
            return LengthUnit{"mi", 1609344};
        case 6:
            return LengthUnit{"m", 1000};
        case 7:
            return LengthUnit{"km", 1e6};
        case 8:
            return LengthUnit{"mil", 0.0254};
        case 9:
            return LengthUnit{"um", 0.001};
        case 10:
            return LengthUnit{"cm", 10};
        case 11:
            return LengthUnit{"uin", 0.0000254};
        default:
            break;
    }
    // Flag 3 names the unit in the global section (for example "2HMM").
    std::string n = name;
    // Strips a leading count and H: in 2HMM the H at index 1 follows only the digit 2, so MM is
    // looked up. INCH keeps its H because INC is not all digits, and a name without H passes
    // unchanged.
    auto h = n.find_first_of("Hh");
    if (h != std::string::npos && h > 0 &&
        std::all_of(n.begin(), n.begin() + static_cast<long>(h), ::isdigit))
        n = n.substr(h + 1);
    return lengthUnitNamed(n);
}

// Tries the surface colour first and the generic colour only when there is none. A label with
// neither answers nothing.
std::optional<Rgba> labelColour(const Handle(XCAFDoc_ColorTool) & colours, const TDF_Label& label) {
    Quantity_ColorRGBA c;
    if (colours->GetColor(label, XCAFDoc_ColorSurf, c) ||
        colours->GetColor(label, XCAFDoc_ColorGen, c)) {
        Standard_Real r, g, b;
        // Files and the viewer's materials both hold display (sRGB) values.
        c.GetRGB().Values(r, g, b, Quantity_TOC_sRGB);
        return Rgba{r, g, b, c.Alpha()};
    }
    return std::nullopt;
}

// A pure translation by (5, 6, 7) gives the identity with 5, 6 and 7 in elements 12–14. Element
// (r, c) of the rotation part goes to row c, column r.
std::array<double, 16> rowVectorMatrix(const gp_Trsf& t) {
    // gp_Trsf maps column vectors: x' = a11 x + a12 y + a13 z + a14. Stored
    // row by row for row vectors that is the transpose, translation last.
    std::array<double, 16> m{};
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c)
            m[static_cast<std::size_t>((c - 1) * 4 + (r - 1))] = t.Value(r, c);
        m[static_cast<std::size_t>(12 + r - 1)] = t.Value(r, 4);
    }
    m[15] = 1;
    return m;
}

// Hands out names not handed out before, in the order they are asked for.
class UniqueNames {
public:
    // Nodes and components share one key space in the client document, which
    // refuses a second key of the same text.
    std::string take(std::string name, const std::string& fallback) {
        // An empty name takes the fallback, which is itself checked for repeats.
        if (name.empty())
            name = fallback;
        if (used_.insert(name).second)
            return name;
        // Repeats get a counter from 2 upward, skipping suffixed names already taken: Bolt, Bolt,
        // Bolt give Bolt, Bolt (2), Bolt (3).
        for (int n = 2;; ++n) {
            std::string candidate = name + " (" + std::to_string(n) + ")";
            if (used_.insert(candidate).second)
                return candidate;
        }
    }

private:
    std::set<std::string> used_;
};

// Holds the result of reading a file: the XCAF document plus facts from its header. The unit stays
// millimetres when the file names none that lengthUnitNamed or igesUnit knows.
struct ReadDocument {
    Handle(TDocStd_Document) doc;
    std::string unitName = "mm";
    double unitMillimetres = 1;
    std::string cadSystem;
    std::string headerName;
    std::size_t entities = 0;
    std::size_t failedEntities = 0;

    ReadDocument() = default;
    // Not copyable, because the destructor closes doc and two copies would close it twice.
    ReadDocument(const ReadDocument&) = delete;
    ReadDocument& operator=(const ReadDocument&) = delete;
    // Closing may throw. The exception is swallowed because a destructor can run while another
    // exception is already unwinding.
    ~ReadDocument() {
        if (!doc.IsNull()) {
            try {
                XCAFApp_Application::GetApplication()->Close(doc);
            } catch (...) {
            }
        }
    }
};

// Counts the roots of the file that the transfer gave no shape.
void countFailedRoots(XSControl_Reader& reader, ReadDocument& out) {
    // Without a work session or transfer reader, both counts stay at zero.
    const Handle(XSControl_WorkSession)& session = reader.WS();
    if (session.IsNull() || session->TransferReader().IsNull())
        return;
    const Handle(Transfer_TransientProcess)& process = session->TransferReader()->TransientProcess();
    const int roots = reader.NbRootsForTransfer();
    // entities holds the number of roots offered for transfer, with negative counts clamped to 0.
    out.entities = static_cast<std::size_t>(std::max(roots, 0));
    for (int i = 1; i <= roots; ++i) {
        Handle(Transfer_Binder) binder;
        if (!process.IsNull())
            binder = process->Find(reader.RootForTransfer(i));
        // A root counts as failed when the process has no binder for it or the binder has no
        // result. With a null process, every root counts as failed.
        if (binder.IsNull() || !binder->HasResult())
            ++out.failedEntities;
    }
}

// Reads a STEP file into out.doc, taking the CAD system, header name and unit from the file before
// the transfer. Throws ConversionError when the file does not parse or nothing transfers.
void readStep(const std::filesystem::path& path, ReadDocument& out) {
    STEPCAFControl_Reader reader;
    // Only colours and names come across; layers, properties, GD&T, materials and views stay out
    // of the document.
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(false);
    reader.SetPropsMode(false);
    reader.SetGDTMode(false);
    reader.SetMatMode(false);
    reader.SetViewMode(false);
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
        throw ConversionError("cannot read \"" + path.string() + "\": not a readable STEP file");
    Handle(StepData_StepModel) model = reader.ChangeReader().StepModel();
    if (!model.IsNull()) {
        // Scans the header for FILE_NAME entities; when there are several, the last one's values
        // remain.
        for (Interface_EntityIterator it = model->Header(); it.More(); it.Next()) {
            Handle(HeaderSection_FileName) fileName =
                Handle(HeaderSection_FileName)::DownCast(it.Value());
            if (fileName.IsNull())
                continue;
            // Uses the originating system, or the preprocessor version when that is blank.
            out.cadSystem = text(fileName->OriginatingSystem());
            if (out.cadSystem.empty())
                out.cadSystem = text(fileName->PreprocessorVersion());
            out.headerName = text(fileName->Name());
        }
    }
    TColStd_SequenceOfAsciiString lengths, angles, solidAngles;
    reader.ChangeReader().FileUnits(lengths, angles, solidAngles);
    // Only the first length unit listed is used; an unknown one leaves millimetres.
    if (lengths.Length() > 0) {
        if (auto unit = lengthUnitNamed(lengths.First().ToCString())) {
            out.unitName = unit->name;
            out.unitMillimetres = unit->millimetres;
        }
    }
    if (!reader.Transfer(out.doc))
        throw ConversionError("cannot read \"" + path.string() +
                              "\": the STEP file holds no shape that can be read");
    // Runs after the transfer, because only then do the binders hold results.
    countFailedRoots(reader.ChangeReader(), out);
}

// Follows the same steps as readStep for IGES. The CAD system comes from the global section's
// system id, and the unit from its flag and name.
void readIges(const std::filesystem::path& path, ReadDocument& out) {
    IGESCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(false);
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
        throw ConversionError("cannot read \"" + path.string() + "\": not a readable IGES file");
    // Model() is cast down to an IGES model; if the cast fails, the header values keep their
    // defaults.
    Handle(IGESData_IGESModel) model = Handle(IGESData_IGESModel)::DownCast(reader.Model());
    if (!model.IsNull()) {
        const IGESData_GlobalSection& global = model->GlobalSection();
        out.cadSystem = text(global.SystemId());
        if (auto unit = igesUnit(global.UnitFlag(), text(global.UnitName()))) {
            out.unitName = unit->name;
            out.unitMillimetres = unit->millimetres;
        }
    }
    if (!reader.Transfer(out.doc))
        throw ConversionError("cannot read \"" + path.string() +
                              "\": the IGES file holds no shape that can be read");
    countFailedRoots(reader, out);
}

// The last record of a complete file: "END-ISO-10303-21;" for STEP, a
// terminate record ('T' in column 73) for IGES. Answers what is missing, or
// null for a file that ends as it should.
const char* missingEnd(const std::filesystem::path& path, CadFormat format) {
    // Reads only the last 4 KiB, where the end record must be; a smaller file is read whole.
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff start = std::max<std::streamoff>(0, size - 4096);
    in.seekg(start);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // Drops trailing whitespace and line breaks so that the last record is the final non-blank
    // text.
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back())))
        tail.pop_back();
    // For STEP, the end keyword may appear anywhere within that tail.
    if (format == CadFormat::Step) {
        if (tail.rfind("END-ISO-10303-21") == std::string::npos)
            return "no END-ISO-10303-21; line at its end";
        return nullptr;
    }
    // Records are 80 columns, with or without line breaks between them.
    const auto eol = tail.find_last_of("\r\n");
    // A 1600-byte file with no line breaks is 20 records, so its last 80 characters are checked. A
    // tail with line breaks uses the text after the last break.
    std::string last;
    if (eol != std::string::npos)
        last = tail.substr(eol + 1);
    else if (size >= 80 && size % 80 == 0 && tail.size() >= 80)
        last = tail.substr(tail.size() - 80);
    else
        last = tail;
    // Column 73 is index 72, so a last record shorter than 73 characters cannot be a terminate
    // record.
    if (last.size() < 73 || last[72] != 'T')
        return "no terminate section at its end";
    return nullptr;
}

// Runs the checks in this order, each with its own message, before OpenCASCADE is touched:
// missing, folder, unopenable, empty, unknown format, cut short.
void readDocument(const std::filesystem::path& path, ReadDocument& out) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw ConversionError("cannot read \"" + path.string() + "\": no such file");
    if (std::filesystem::is_directory(path, ec))
        throw ConversionError("cannot read \"" + path.string() + "\": it is a folder");
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
        throw ConversionError("cannot read \"" + path.string() + "\": the file cannot be opened");
    // With an error code, a failing file_size returns -1 as uintmax_t instead of throwing, so only
    // a file of length zero stops here.
    if (std::filesystem::file_size(path, ec) == 0)
        throw ConversionError("cannot read \"" + path.string() + "\": the file is empty");

    CadFormat format = detectCadFormat(path);
    if (format == CadFormat::Unknown)
        throw ConversionError("cannot read \"" + path.string() + "\": not a STEP or IGES file");
    // The readers take what they can of a file cut short and drop the rest
    // without a word; a model missing parts must not pass for the whole.
    if (const char* missing = missingEnd(path, format))
        throw ConversionError("cannot read \"" + path.string() + "\": the file is cut short (" +
                              missing + ")");

    // Printers are removed before the first reader runs, so none of its reports reach standard
    // output.
    silenceOpenCascade();
    // Creates the document from the shared application; ReadDocument's destructor closes it.
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", out.doc);
    if (format == CadFormat::Step)
        readStep(path, out);
    else
        readIges(path, out);
}

double meshDeflection(const TopoDS_Shape& shape, const TessellationOptions& options) {
    if (options.linearDeflection > 0)
        return options.linearDeflection;
    Bnd_Box box;
    // false builds the box from the exact geometry rather than from any triangulation already
    // present.
    BRepBndLib::Add(shape, box, false);
    double diagonal = box.IsVoid() ? 0 : std::sqrt(box.SquareExtent());
    return std::max(options.relativeDeflection * diagonal, 1e-4);
}

void meshShape(const TopoDS_Shape& shape, const TessellationOptions& options) {
    // Clamps the angle to 1–90 degrees before converting to radians: 120 becomes 90, that is π/2.
    double angle = std::clamp(options.angularDeflectionDegrees, 1.0, 90.0) * M_PI / 180.0;
    // Constructing the mesher meshes the shape and stores a triangulation on each face. false
    // keeps the deflection absolute, since meshDeflection has already scaled it.
    BRepMesh_IncrementalMesh mesher(shape, meshDeflection(shape, options), false, angle,
                                    options.parallel);
    (void)mesher;
}

using FaceColours = NCollection_DataMap<TopoDS_Shape, Rgba, TopTools_ShapeMapHasher>;

// Colours given to faces, or to solids and shells whose faces take them,
// through the sub-shape labels of a part. A face's own colour wins.
FaceColours faceColoursOf(const TDF_Label& part, const Handle(XCAFDoc_ColorTool) & colours) {
    FaceColours out;
    TDF_LabelSequence subs;
    XCAFDoc_ShapeTool::GetSubShapes(part, subs);
    // Two passes let face labels always overwrite colours spread from solids or shells, whatever
    // order GetSubShapes returns; Bind replaces an earlier binding.
    for (int pass = 0; pass < 2; ++pass) {
        for (TDF_LabelSequence::Iterator it(subs); it.More(); it.Next()) {
            auto colour = labelColour(colours, it.Value());
            if (!colour)
                continue;
            TopoDS_Shape sub = XCAFDoc_ShapeTool::GetShape(it.Value());
            if (sub.IsNull())
                continue;
            bool isFace = sub.ShapeType() == TopAbs_FACE;
            // A coloured non-face sub-shape passes its colour to every face below it.
            if (pass == 0 && !isFace) {
                for (TopExp_Explorer ex(sub, TopAbs_FACE); ex.More(); ex.Next())
                    out.Bind(ex.Current(), *colour);
            } else if (pass == 1 && isFace) {
                out.Bind(sub, *colour);
            }
        }
    }
    return out;
}

void appendFace(const TopoDS_Face& face, CadPart& part) {
    TopLoc_Location location;
    const Handle(Poly_Triangulation)& triangulation = BRep_Tool::Triangulation(face, location);
    // A face without triangles adds nothing; buildPart still records a feature of zero indices for
    // it.
    if (triangulation.IsNull() || triangulation->NbTriangles() == 0)
        return;
    // Missing normals are computed from the face's surface into the triangulation before they are
    // read.
    if (!triangulation->HasNormals())
        StdPrs_ToolTriangulatedShape::ComputeNormals(face, triangulation);
    const gp_Trsf trsf = location.Transformation();
    // A negative determinant means the location mirrors the shape, which flips the winding just as
    // a reversed face does.
    const bool mirrored = trsf.VectorialPart().Determinant() < 0;
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    // Indices are offset by the vertices already in the part, so all faces share one vertex list.
    const auto base = static_cast<std::int32_t>(part.vertices.size() / 3);
    const int nodes = triangulation->NbNodes();
    for (int i = 1; i <= nodes; ++i) {
        gp_Pnt p = triangulation->Node(i).Transformed(trsf);
        gp_Vec3f nf;
        triangulation->Normal(i, nf);
        gp_Vec n(nf.x(), nf.y(), nf.z());
        n.Transform(trsf);
        double length = n.Magnitude();
        // A near-zero normal becomes +z instead of being divided by its tiny length.
        if (length > 1e-12) {
            n /= length;
        } else {
            n = gp_Vec(0, 0, 1);
        }
        // A reversed face shows its other side, so its normals turn round.
        if (reversed)
            n.Reverse();
        part.vertices.insert(
            part.vertices.end(),
            {static_cast<float>(p.X()), static_cast<float>(p.Y()), static_cast<float>(p.Z())});
        part.normals.insert(
            part.normals.end(),
            {static_cast<float>(n.X()), static_cast<float>(n.Y()), static_cast<float>(n.Z())});
    }
    const int triangles = triangulation->NbTriangles();
    for (int t = 1; t <= triangles; ++t) {
        int a, b, c;
        triangulation->Triangle(t).Get(a, b, c);
        // Skips triangles with indices outside 1..nodes instead of reading out of range.
        if (a < 1 || b < 1 || c < 1 || a > nodes || b > nodes || c > nodes)
            continue;
        // Swapping b and c turns the winding. A reversed face under a mirror keeps its order,
        // because the two flips cancel.
        if (reversed != mirrored)
            std::swap(b, c);
        // Triangulation indices are 1-based; base + a − 1 makes them 0-based positions in
        // part.vertices.
        part.indices.insert(part.indices.end(), {base + a - 1, base + b - 1, base + c - 1});
    }
}

// Compares all four components exactly, with no tolerance.
bool sameColour(const Rgba& a, const Rgba& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Tessellates one distinct shape into a part: one feature per face, in the
// order the faces are explored. Answers the colour that every face has, if
// one does: IGES files colour faces rather than the shape.
std::optional<Rgba> buildPart(const TDF_Label& label, const Handle(XCAFDoc_ColorTool) & colours,
                              const TessellationOptions& options, CadPart& part) {
    // A label with no shape leaves the part empty and answers no colour.
    TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
    if (shape.IsNull())
        return std::nullopt;
    meshShape(shape, options);
    // A shape with no solid anywhere in it counts as a surface.
    part.isSurface = !TopExp_Explorer(shape, TopAbs_SOLID).More();
    FaceColours faceColours = faceColoursOf(label, colours);
    std::int32_t faceIndex = 0;
    std::optional<Rgba> uniform;
    bool everyFace = true;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next(), ++faceIndex) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        std::size_t before = part.indices.size();
        appendFace(face, part);
        // Adds one feature per explored face, counted in indices (three per triangle). A face
        // without triangles still gets a 0, so feature numbers follow face order.
        part.featureCounts.push_back(static_cast<std::int32_t>(part.indices.size() - before));
        const Rgba* colour = faceColours.Seek(face);
        // everyFace turns false at the first uncoloured face or at the first colour that differs
        // from the first one seen; uniform keeps that first colour.
        if (!colour || (uniform && !sameColour(*uniform, *colour)))
            everyFace = false;
        if (colour && !uniform)
            uniform = *colour;
        // A coloured face adds 16 values: the face index, the first 14 material values, and 0 in
        // place of the last. An uncoloured face adds none.
        if (colour) {
            auto m = materialFor(*colour);
            part.featureMaterials.push_back(faceIndex);
            part.featureMaterials.insert(part.featureMaterials.end(), m.begin(), m.begin() + 14);
            part.featureMaterials.push_back(0);
        }
    }
    // Bounding box as min x, y, z then max x, y, z, taken from the vertices, which appendFace has
    // already moved by each face's location.
    std::array<double, 6> box = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (std::size_t i = 0; i < part.vertices.size(); ++i) {
        box[i % 3] = std::min(box[i % 3], static_cast<double>(part.vertices[i]));
        box[3 + i % 3] = std::max(box[3 + i % 3], static_cast<double>(part.vertices[i]));
    }
    // With no vertices, the part's box is left as it was.
    if (!part.vertices.empty())
        part.box = box;
    // Answers a colour only when every face has one and all agree: red and red give red, red and
    // an uncoloured face give nothing, and a shape with no faces gives nothing.
    if (!everyFace || faceIndex == 0)
        return std::nullopt;
    return uniform;
}

// Turns the read document into a CadModel in two phases. visit walks the assembly tree from the
// free shapes, recording each distinct definition once in pending_ and each use of it in
// placements_; build then tessellates every definition once and makes a component per placement.
// The references given to the constructor must outlive the builder, and build is meant to run
// once.
class ModelBuilder {
public:
    ModelBuilder(const ReadDocument& read, const TessellationOptions& options,
                 const ProgressSink& progress, CadModel& model)
        : read_(read), options_(options), progress_(progress), model_(model) {
        shapes_ = XCAFDoc_DocumentTool::ShapeTool(read.doc->Main());
        colours_ = XCAFDoc_DocumentTool::ColorTool(read.doc->Main());
    }

    // Throws when the document has no free shapes, or when no definition yields any triangles.
    void build() {
        TDF_LabelSequence roots;
        shapes_->GetFreeShapes(roots);
        if (roots.IsEmpty())
            throw ConversionError("the file holds no shapes");

        // The placements first, to know the distinct shapes and their count.
        std::int32_t top = -1;
        // A single free assembly becomes the root node itself. Several roots, or one simple shape,
        // are gathered under a node named after the model.
        if (roots.Length() == 1 && XCAFDoc_ShapeTool::IsAssembly(roots.First())) {
            visit(roots.First(), TDF_Label(), -1, gp_Trsf(), std::nullopt);
        } else {
            top = addNode(model_.name, -1);
            for (TDF_LabelSequence::Iterator it(roots); it.More(); it.Next())
                visit(it.Value(), TDF_Label(), top, gp_Trsf(), std::nullopt);
        }

        // Then every distinct shape tessellated once.
        std::vector<std::int32_t> partIds(pending_.size(), 0);
        // Part ids count only the kept parts, so they stay consecutive: if the second of three
        // definitions has no triangles, the others become parts 1 and 2 and partIds keeps 0 for
        // the dropped one.
        std::int32_t nextPart = 1;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            // Reports the index being tessellated and the total, then a final call with both
            // equal.
            if (progress_)
                progress_("tessellating", i, pending_.size());
            CadPart part;
            part.name = pending_[i].name;
            auto faces = buildPart(pending_[i].label, colours_, options_, part);
            auto own = labelColour(colours_, pending_[i].label);
            // A colour on the definition label wins over the colour that all its faces share.
            pending_[i].colour = own ? own : faces;
            part.material = materialFor(pending_[i].colour.value_or(kDefaultColour));
            if (part.indices.empty())
                continue;  // nothing to show: no part, no components
            part.id = nextPart++;
            partIds[i] = part.id;
            model_.parts.push_back(std::move(part));
        }
        if (progress_)
            progress_("tessellating", pending_.size(), pending_.size());
        if (model_.parts.empty())
            throw ConversionError("the file holds no surfaces that can be tessellated");

        // Component ids count from 1 over the kept placements, in visiting order.
        std::int32_t nextComponent = 1;
        for (auto& placement : placements_) {
            // A placement of a dropped definition (id 0) makes no component.
            std::int32_t partId = partIds[placement.pending];
            if (partId == 0)
                continue;
            CadComponent c;
            c.id = nextComponent++;
            c.order = placement.order;
            c.name = names_.take(placement.name, "Component " + std::to_string(c.id));
            c.part = partId;
            c.node = placement.node;
            c.transformation = placement.transformation;
            // An instance colour wins over the shape's own (or that of all its
            // faces), which wins over the colour of an enclosing assembly.
            std::optional<Rgba> colour = placement.instanceColour;
            if (!colour)
                colour = pending_[placement.pending].colour;
            if (!colour)
                colour = placement.inherited;
            c.material = materialFor(colour.value_or(kDefaultColour));
            model_.components.push_back(std::move(c));
        }
    }

private:
    // One shape definition to tessellate, kept in first-visit order.
    struct Pending {
        TDF_Label label;
        std::string name;
        std::optional<Rgba> colour;  // the shape's, once built
    };
    // One use of a definition: its pending entry, the node holding it, its row-vector matrix from
    // the model origin, and the colours that may apply.
    struct Placement {
        std::size_t pending = 0;
        std::string name;
        std::int32_t node = 0;
        std::array<double, 16> transformation{};
        std::optional<Rgba> instanceColour;
        std::optional<Rgba> inherited;
        // Shares nextOrder_ with nodes, so nodes and components keep the order in which visit met
        // them.
        std::int32_t order = 0;
    };

    std::int32_t addNode(const std::string& name, std::int32_t parent) {
        CadNode node;
        // A node's id is its position in model_.nodes plus 1, so the first is 1; a parent of −1
        // marks the top.
        node.id = static_cast<std::int32_t>(model_.nodes.size() + 1);
        node.name = names_.take(name, "Assembly " + std::to_string(node.id));
        node.parent = parent;
        node.order = nextOrder_++;
        model_.nodes.push_back(node);
        return node.id;
    }

    // label: a shape definition; instance: the component label that placed
    // it (null for a free shape); placement: from the model's origin.
    void visit(const TDF_Label& label, const TDF_Label& instance, std::int32_t parentNode,
               const gp_Trsf& placement, std::optional<Rgba> inherited) {
        // An instance's own colour replaces whatever enclosing assemblies passed down.
        if (!instance.IsNull()) {
            if (auto c = labelColour(colours_, instance))
                inherited = c;
        }
        // The definition's name comes first, then the instance's.
        std::string name = labelName(label);
        if (name.empty() && !instance.IsNull())
            name = labelName(instance);

        if (XCAFDoc_ShapeTool::IsAssembly(label)) {
            // An assembly's own colour passes down only when the instance that placed it has none,
            // so an instance colour stays on top.
            if (auto c = labelColour(colours_, label);
                c && (instance.IsNull() || !labelColour(colours_, instance)))
                inherited = c;
            std::int32_t node = addNode(name, parentNode);
            TDF_LabelSequence components;
            XCAFDoc_ShapeTool::GetComponents(label, components);
            for (TDF_LabelSequence::Iterator it(components); it.More(); it.Next()) {
                TDF_Label referred;
                // Component labels without a referred shape are skipped.
                if (!XCAFDoc_ShapeTool::GetReferredShape(it.Value(), referred))
                    continue;
                gp_Trsf local = XCAFDoc_ShapeTool::GetLocation(it.Value()).Transformation();
                // The parent placement times the component's location: an assembly at (100, 0, 0)
                // holding a component at (0, 50, 0) puts it at (100, 50, 0).
                visit(referred, it.Value(), node, placement * local, inherited);
            }
            return;
        }

        // A simple shape: one part per definition label, one component per placement.
        std::string key = labelKey(label);
        // try_emplace adds the key only the first time, so a definition placed three times gives
        // one pending entry and three placements.
        auto [found, added] = pendingIndex_.try_emplace(key, pending_.size());
        // An unnamed definition becomes Part N, where N is the new entry's position plus 1.
        if (added)
            pending_.push_back({label,
                                name.empty() ? "Part " + std::to_string(pending_.size() + 1) : name,
                                std::nullopt});

        Placement p;
        p.pending = found->second;
        p.name = name;
        p.node = parentNode;
        p.transformation = rowVectorMatrix(placement);
        // The instance colour is kept apart from the inherited one because build ranks them
        // differently.
        if (!instance.IsNull())
            p.instanceColour = labelColour(colours_, instance);
        p.inherited = inherited;
        p.order = nextOrder_++;
        placements_.push_back(p);
    }

    const ReadDocument& read_;
    const TessellationOptions& options_;
    const ProgressSink& progress_;
    CadModel& model_;
    Handle(XCAFDoc_ShapeTool) shapes_;
    Handle(XCAFDoc_ColorTool) colours_;
    UniqueNames names_;
    std::map<std::string, std::size_t> pendingIndex_;
    std::vector<Pending> pending_;
    std::vector<Placement> placements_;
    std::int32_t nextOrder_ = 0;
};

// Runs body and rethrows any Standard_Failure as ConversionError, naming the failure's type and
// adding its message when that is non-empty. Other exceptions pass through unchanged.
template <class Body>
auto translateOpenCascadeFailures(Body&& body) {
    try {
        return body();
    } catch (const Standard_Failure& failure) {
        const char* message = failure.GetMessageString();
        throw ConversionError(std::string("OpenCASCADE failed: ") + failure.DynamicType()->Name() +
                              (message && *message ? std::string(": ") + message : std::string()));
    }
}

}  // namespace

// Content decides first: ISO-10303-21 within the first 4 KiB means STEP. The extension is only a
// fallback and counts only with HEADER; in the text. An empty or unreadable file is Unknown.
CadFormat detectCadFormat(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.find("ISO-10303-21") != std::string::npos)
        return CadFormat::Step;
    // IGES: 80-column records; the start and global sections carry 'S' and
    // 'G' in column 73.
    std::size_t eol = head.find_first_of("\r\n");
    // Without a line break, the whole head counts as the first line, so unbroken 80-column IGES
    // records still carry the marker at index 72.
    std::string first = head.substr(0, eol);
    if (first.size() >= 73 && (first[72] == 'S' || first[72] == 'G'))
        return CadFormat::Iges;
    std::string ext = lower(path.extension().string());
    if (head.empty())
        return CadFormat::Unknown;
    if ((ext == ".step" || ext == ".stp") && head.find("HEADER;") != std::string::npos)
        return CadFormat::Step;
    return CadFormat::Unknown;
}

CadModel importCadFile(const std::filesystem::path& path, const TessellationOptions& options,
                       const ProgressSink& progress) {
    return translateOpenCascadeFailures([&] {
        CadModel model;
        model.name = path.stem().string();
        // Reading has no known size, so it reports 0 of 0.
        if (progress)
            progress("reading", 0, 0);
        ReadDocument read;
        readDocument(path, read);
        // unitRatio is file units per millimetre: an inch file gives 1/25.4 ≈ 0.0394.
        model.unitName = read.unitName;
        // OpenCASCADE hands geometry over in millimetres.
        model.unitRatio = 1.0 / read.unitMillimetres;
        model.cadSystem = read.cadSystem;
        model.entities = read.entities;
        model.failedEntities = read.failedEntities;
        // The builder is a temporary whose references end with this statement, while read lives
        // until the lambda returns.
        ModelBuilder(read, options, progress, model).build();
        return model;
    });
}

// Reads the file and meshes every simple shape definition, summing their triangles without
// building a model. A definition placed many times counts once, and assemblies are skipped.
std::size_t readAndMeshOnly(const std::filesystem::path& path, const TessellationOptions& options) {
    return translateOpenCascadeFailures([&] {
        ReadDocument read;
        readDocument(path, read);
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(read.doc->Main());
        TDF_LabelSequence labels;
        shapes->GetShapes(labels);
        std::size_t triangles = 0;
        for (TDF_LabelSequence::Iterator it(labels); it.More(); it.Next()) {
            if (!XCAFDoc_ShapeTool::IsSimpleShape(it.Value()))
                continue;
            TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(it.Value());
            meshShape(shape, options);
            for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
                TopLoc_Location location;
                const Handle(Poly_Triangulation)& t =
                    BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), location);
                if (!t.IsNull())
                    triangles += static_cast<std::size_t>(t->NbTriangles());
            }
        }
        return triangles;
    });
}

}  // namespace korvala::parser
