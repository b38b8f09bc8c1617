/*
 * Builds a sample assembly with CadBuilder and writes it as STEP. The plate and guard parts are
 * added once and shared; each design then adds its own gear, shaft and bolt parts and nests them
 * in a Drive assembly inside a Machine assembly. With more than one machine, a Plant assembly
 * places the designs in turn on a grid. Parts are always added before anything places them.
 */
#include "tools/mkmodel/sample_model.h"

#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <BRepPrimAPI_MakeBox.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "tools/mkmodel/cad_builder.h"

namespace korvala::tools {

namespace {

// Rotates about the z axis first and then translates, since the right-hand factor of the product
// acts first. A turned part therefore spins about its own origin before it moves to (x, y, z).
gp_Trsf at(double x, double y, double z, double turnDegrees = 0) {
    gp_Trsf rotation;
    rotation.SetRotation(gp::OZ(), turnDegrees * M_PI / 180);
    gp_Trsf translation;
    translation.SetTranslation(gp_Vec(x, y, z));
    return translation * rotation;
}

const CadColour kPlate{0.35, 0.45, 0.6};
const CadColour kSteel{0.8, 0.8, 0.82};
const CadColour kGear{0.9, 0.5, 0.1};
const CadColour kGearMark{0.8, 0.1, 0.1};
const CadColour kBolt{0.2, 0.2, 0.22};
const CadColour kGuard{0.55, 0.75, 0.95, 0.35};
const CadColour kPainted{0.2, 0.6, 0.3};

constexpr double kPlateThickness = 12;

std::string numbered(const char* name, int variant) {
    return variant == 0 ? name : std::string(name) + " " + std::to_string(variant + 1);
}

// One machine design: its own gear, shaft and bolt shapes, the shared plate
// and guard.
TDF_Label buildMachine(CadBuilder& cad, int v, const TDF_Label& plate, const TDF_Label& guard,
                       SampleStats& stats) {
    // Each variant adds two teeth, 5 to the shaft height and 2 to the bolt length: variant 0 gives
    // 18 teeth, 110 and 20; variant 2 gives 22, 120 and 24.
    int teeth = 18 + 2 * v;
    double shaftHeight = 110 + 5 * v;
    double boltLength = 20 + 2 * v;

    TDF_Label gear =
        cad.addPart(makeGear(teeth, 36 + 0.5 * v, 6, 14, 8), numbered("Gear", v), kGear);
    // The gear's last face is its top cap: a marking in another colour.
    int faces = 0;
    // colourFace takes a face index, so the faces are counted first; with N faces explored, N − 1
    // is the last.
    for (TopExp_Explorer ex(XCAFDoc_ShapeTool::GetShape(gear), TopAbs_FACE); ex.More(); ex.Next())
        ++faces;
    cad.colourFace(gear, faces - 1, kGearMark);
    TDF_Label shaft =
        cad.addPart(makeCylinderWithHoles(8, shaftHeight, 0, 0), numbered("Shaft", v), kSteel);
    TDF_Label bolt = cad.addPart(makeBolt(5, boltLength, 16, 7), numbered("Bolt", v), kBolt);
    stats.parts += 3;

    TDF_Label drive = cad.addAssembly(numbered("Drive", v));
    cad.place(drive, shaft, at(70, 70, 0));
    cad.place(drive, shaft, at(150, 70, 0));
    // Half a tooth pitch in degrees (the pitch is 360/teeth): 18 teeth give 10 degrees for the
    // gears on the second shaft.
    double half = 180.0 / teeth;
    cad.place(drive, gear, at(70, 70, 20));
    cad.place(drive, gear, at(150, 70, 20, half));
    cad.place(drive, gear, at(70, 70, 70));
    // An instance painted differently from its part.
    cad.place(drive, gear, at(150, 70, 70, half), kPainted);

    TDF_Label machine = cad.addAssembly(numbered("Machine", v));
    cad.place(machine, plate, at(0, 0, 0));
    // Four bolts sit 15 in from each edge of the 220 × 140 plate, each placed boltLength below the
    // plate top: 12 − 20 = −8 for variant 0.
    for (double x : {15.0, 205.0})
        for (double y : {15.0, 125.0})
            cad.place(machine, bolt, at(x, y, kPlateThickness - boltLength));
    cad.place(machine, drive, at(0, 0, kPlateThickness));
    cad.place(machine, guard, at(10, 10, kPlateThickness));
    return machine;
}

}  // namespace

SampleStats writeSampleModel(const std::filesystem::path& path, const SampleOptions& options) {
    CadBuilder cad;
    SampleStats stats;
    TDF_Label plate =
        cad.addPart(makePlateWithHoles(220, 140, kPlateThickness, 6, 15), "Base plate", kPlate);
    TDF_Label guard = cad.addPart(makeGuard(200, 120, 100, 3), "Guard", kGuard);
    stats.parts = 2;

    // Counts below 1 become 1. Only min(variants, machines) designs are built, because no further
    // design could ever be placed.
    int variants = std::max(1, options.variants);
    int machines = std::max(1, options.machines);
    std::vector<TDF_Label> designs;
    for (int v = 0; v < std::min(variants, machines); ++v)
        designs.push_back(buildMachine(cad, v, plate, guard, stats));
    if (machines > 1) {
        TDF_Label plant = cad.addAssembly("Plant");
        // Near-square grid: 5 machines give 3 columns, so machine 4 lands at column 1, row 1,
        // offset (260, 180). Designs repeat in turn, so with 2 designs machines 0, 2 and 4 share
        // the first.
        int columns = static_cast<int>(std::ceil(std::sqrt(machines)));
        for (int m = 0; m < machines; ++m)
            cad.place(plant, designs[static_cast<std::size_t>(m) % designs.size()],
                      at(260.0 * (m % columns), 180.0 * (m / columns), 0));
    }
    // Each machine places 12 parts: the plate, four bolts, two shafts, four gears and the guard.
    stats.instances = machines * 12;
    cad.writeStep(path);
    return stats;
}

void writeBoxModel(const std::filesystem::path& path) {
    CadBuilder cad;
    // A light blue: each face's shade shows how it is lit, and no shade of it
    // matches the grey of the view's background.
    cad.addPart(BRepPrimAPI_MakeBox(100, 100, 100).Shape(), "Box", CadColour{0.3, 0.5, 0.9});
    cad.writeStep(path);
}

// Returns 0 after writing either model (only the sample prints its counts) and 1 after any
// exception, reported on standard error. Standard_Failure is caught first so that its own message
// is shown.
int sampleModelMain(const char* path, bool box) {
    try {
        if (box) {
            writeBoxModel(path);
            return 0;
        }
        auto stats = writeSampleModel(path);
        std::cout << "parts=" << stats.parts << " instances=" << stats.instances << "\n";
        return 0;
    } catch (const Standard_Failure& e) {
        std::cerr << "korvala-mkmodel: OpenCASCADE failed: " << e.GetMessageString() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "korvala-mkmodel: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace korvala::tools
