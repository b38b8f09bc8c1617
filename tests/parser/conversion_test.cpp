// The converter end to end: STEP and IGES files made here with OpenCASCADE,
// converted by the real korvala-parser process, read back by the stream
// bridge, and compared with what OpenCASCADE says about the same shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <Bnd_Box.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Quaternion.hxx>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <map>

#include "tests/parser/parser_run.h"
#include "tools/mkmodel/cad_builder.h"

namespace korvala::test {
namespace {

using ::testing::HasSubstr;
using tools::CadBuilder;
using tools::CadColour;

// Passed to every conversion made with the fine options below.
constexpr double kDeflection = 0.05;
// Tessellated vertices lie on the surface, so a tessellated box lies within
// the exact one and falls short by at most the deflection; floats add a bit.
constexpr double kBoxTolerance = kDeflection + 2e-3;

using Box = std::array<double, 6>;

// AddOptimal with triangulation disabled measures the exact geometry; the six values are xmin,
// ymin, zmin, xmax, ymax, zmax, the same layout placedBox returns.
Box exactBox(const TopoDS_Shape& shape) {
    Bnd_Box b;
    BRepBndLib::AddOptimal(shape, b, false, false);
    Box out;
    b.Get(out[0], out[1], out[2], out[3], out[4], out[5]);
    return out;
}

// The box of a part's vertices mapped by a row-vector transformation.
Box placedBox(const ImportedPart& part, const std::vector<double>& m) {
    // Starts inverted so the first vertex sets every bound; a part without vertices keeps these
    // infinities.
    Box out = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (std::size_t i = 0; i + 2 < part.vertices.size(); i += 3) {
        double x = part.vertices[i], y = part.vertices[i + 1], z = part.vertices[i + 2];
        // Row-vector convention: the point multiplies the 4x4 matrix from the left, so elements
        // 12, 13 and 14 are the translation and the fourth column is not used.
        double p[3] = {x * m[0] + y * m[4] + z * m[8] + m[12],
                       x * m[1] + y * m[5] + z * m[9] + m[13],
                       x * m[2] + y * m[6] + z * m[10] + m[14]};
        for (int k = 0; k < 3; ++k) {
            out[k] = std::min(out[k], p[k]);
            out[3 + k] = std::max(out[3 + k], p[k]);
        }
    }
    return out;
}

void expectBoxNear(const Box& actual, const Box& expected, double tolerance,
                   const std::string& what) {
    // Each of the six bounds is checked on its own against the tolerance.
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " box element " << k;
}

int faceCount(const TopoDS_Shape& shape) {
    int n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        ++n;
    return n;
}

// Everything a viewer relies on in a part's arrays.
void expectSoundMesh(const ImportedPart& part) {
    // The size and index checks stop the test before the winding loop below could read outside the
    // arrays.
    ASSERT_EQ(part.vertices.size() % 3, 0u);
    ASSERT_EQ(part.normals.size(), part.vertices.size()) << "one normal per vertex";
    ASSERT_EQ(part.indices.size() % 3, 0u);
    ASSERT_FALSE(part.indices.empty());
    const auto vertexCount = static_cast<std::int32_t>(part.vertices.size() / 3);
    for (auto i : part.indices)
        ASSERT_TRUE(i >= 0 && i < vertexCount) << "index " << i << " of " << vertexCount;
    for (std::size_t i = 0; i < part.normals.size(); i += 3) {
        double length = std::sqrt(part.normals[i] * part.normals[i] +
                                  part.normals[i + 1] * part.normals[i + 1] +
                                  part.normals[i + 2] * part.normals[i + 2]);
        ASSERT_NEAR(length, 1.0, 1e-4) << "normal of vertex " << i / 3;
    }
    // Each feature count is a number of indices, so whole triangles mean multiples of 3, and
    // together they must add up to the index count.
    long covered = 0;
    for (auto c : part.featureCounts) {
        EXPECT_EQ(c % 3, 0);
        covered += c;
    }
    EXPECT_EQ(covered, static_cast<long>(part.indices.size())) << "the features cover every index";
    // Winding and normals agree: counter-clockwise seen from where the
    // normals point.
    int disagreeing = 0, triangles = 0;
    for (std::size_t t = 0; t < part.indices.size(); t += 3) {
        const float* a = &part.vertices[3 * static_cast<std::size_t>(part.indices[t])];
        const float* b = &part.vertices[3 * static_cast<std::size_t>(part.indices[t + 1])];
        const float* c = &part.vertices[3 * static_cast<std::size_t>(part.indices[t + 2])];
        double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
               v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        // area is the cross product's length, twice the triangle's area; near-zero triangles have
        // no reliable direction and are skipped.
        double area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (area < 1e-9)
            continue;
        double dot = 0;
        for (int corner = 0; corner < 3; ++corner) {
            const float* vn =
                &part.normals[3 * static_cast<std::size_t>(
                                      part.indices[t + static_cast<std::size_t>(corner)])];
            // Dividing by area makes each term the cosine between the face normal and one vertex
            // normal, so a triangle whose three normals match its face scores 3, and any sum at or
            // below 0 counts as disagreeing.
            dot += (n[0] * vn[0] + n[1] * vn[1] + n[2] * vn[2]) / area;
        }
        ++triangles;
        if (dot <= 0)
            ++disagreeing;
    }
    EXPECT_EQ(disagreeing, 0) << "of " << triangles << " triangles";
}

// The material holds 15 values: elements 3 to 5 are compared with the colour's red, green and blue
// and element 10 with the opacity, each within 0.01.
void expectDiffuse(const std::vector<double>& material, const CadColour& c, double opacity,
                   const std::string& what) {
    ASSERT_EQ(material.size(), 15u) << what;
    EXPECT_NEAR(material[3], c.r, 0.01) << what;
    EXPECT_NEAR(material[4], c.g, 0.01) << what;
    EXPECT_NEAR(material[5], c.b, 0.01) << what;
    EXPECT_NEAR(material[10], opacity, 0.01) << what;
}

// The product t * r2 * r1 applies r1 first: a point is turned about Z, then about X, then moved;
// placement(10, 0, 0, 30) turns by 30 degrees about Z and then shifts 10 along X.
gp_Trsf placement(double x, double y, double z, double degreesAboutZ, double degreesAboutX = 0) {
    gp_Trsf r1, r2, t;
    r1.SetRotation(gp::OZ(), degreesAboutZ * M_PI / 180);
    r2.SetRotation(gp::OX(), degreesAboutX * M_PI / 180);
    t.SetTranslation(gp_Vec(x, y, z));
    return t * r2 * r1;
}

class ConversionTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Members are initialised in declaration order, and dataHome reads scratch's path, so scratch
    // has to stay declared above it.
    ScopedEnv dataHome{"KORVALA_DATA_HOME", (scratch.path() / "data").string()};
    // std::to_string gives "0.050000" for the deflection.
    std::vector<std::string> fine{"--deflection", std::to_string(kDeflection)};

    std::filesystem::path file(const std::string& name) { return scratch.path() / name; }
    Loaded convert(const std::filesystem::path& input, std::vector<std::string> options) {
        return convertAndLoad(input, scratch.path(), std::move(options));
    }
    // The stream as a whole: framing, PROGRESS first and exact, nothing skipped.
    void expectCleanStream(const Loaded& loaded) {
        EXPECT_TRUE(loaded.raw.complete()) << loaded.raw.message;
        EXPECT_EQ(loaded.progress.malformed, 0u);
        EXPECT_EQ(loaded.readerStdout, "") << "records the reader skipped";
        EXPECT_TRUE(loaded.progress.progressFirst);
        // The total announced in the progress record must equal the sum of the progress the stream
        // reported.
        EXPECT_EQ(static_cast<std::uint64_t>(loaded.progress.announced), loaded.progress.sum);
        EXPECT_EQ(loaded.hr, platform::S_OK);
        ASSERT_FALSE(loaded.importer->steps.empty());
        EXPECT_EQ(loaded.importer->steps.back(), 100) << "the progress bar ends full";
    }
};

TEST_F(ConversionTest, BoxBecomesOnePartWithAFeaturePerFace) {
    const CadColour red{0.8, 0.1, 0.1};
    // The box spans x from -5 to 5, y from 2 to 22 and z from 1 to 31, away from the origin so the
    // placed box checks the translation too.
    TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(-5, 2, 1), 10, 20, 30).Shape();
    {
        CadBuilder cad;
        cad.addPart(box, "Block", red);
        cad.writeStep(file("box.step"));
    }
    auto loaded = convert(file("box.step"), fine);
    expectCleanStream(loaded);
    const auto& imp = *loaded.importer;
    EXPECT_EQ(imp.unit, "mm");
    EXPECT_DOUBLE_EQ(imp.ratio, 1.0);
    ASSERT_TRUE(imp.cadSystemGiven);
    EXPECT_THAT(*imp.cadSystemGiven, HasSubstr("Open CASCADE")) << "from the file's header";

    ASSERT_EQ(imp.parts.size(), 1u);
    const auto& part = imp.parts[0];
    expectSoundMesh(part);
    EXPECT_EQ(part.featureCounts.size(), 6u);
    // Six planar faces of two triangles each give 12 triangles, 36 indices; planar faces
    // tessellate exactly, hence the 1e-4 box tolerance below.
    EXPECT_EQ(part.indices.size(), 36u) << "two triangles per face";

    auto nodes = imp.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_FALSE(nodes[0]->parent) << "a root node";
    auto placed = imp.placed();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(*placed[0]->partId, part.id);
    ASSERT_TRUE(placed[0]->parent);
    EXPECT_EQ(*placed[0]->parent, nodes[0]->name);
    EXPECT_EQ(placed[0]->name, "Block");
    expectDiffuse(placed[0]->material, red, 1.0, "component");
    expectBoxNear(placedBox(part, placed[0]->transformation), exactBox(box), 1e-4, "box");
}

// A cylinder with axial holes, through every schema and format.
struct FormatCase {
    const char* name;
    const char* extension;
    const char* schema;      // STEP only
    const char* fileSchema;  // what the file's header then names
};

class HoledCylinderTest : public ConversionTest,
                          public ::testing::WithParamInterface<FormatCase> {};

TEST_P(HoledCylinderTest, ConvertsWithEveryFaceAndItsShape) {
    // fileSchema is searched for in the written file before converting, so a writer that fell back
    // to another schema fails here and not later; for IGES "S      1" only shows the start section
    // is there, and the empty schema is never used.
    const auto& format = GetParam();
    const CadColour colour{0.2, 0.5, 0.9};
    TopoDS_Shape shape = tools::makeCylinderWithHoles(20, 15, 3, 4);
    auto path = file(std::string("holed.") + format.extension);
    {
        CadBuilder cad;
        cad.addPart(shape, "Holed", colour);
        if (std::string(format.extension) == "igs")
            cad.writeIges(path);
        else
            cad.writeStep(path, "MM", format.schema);
    }
    ASSERT_THAT(readFile(path), HasSubstr(format.fileSchema));
    auto loaded = convert(path, fine);
    expectCleanStream(loaded);
    const auto& imp = *loaded.importer;
    ASSERT_EQ(imp.parts.size(), 1u);
    expectSoundMesh(imp.parts[0]);
    // One feature per face of the exact shape.
    EXPECT_EQ(static_cast<int>(imp.parts[0].featureCounts.size()), faceCount(shape));
    for (auto count : imp.parts[0].featureCounts)
        EXPECT_GT(count, 0) << "every face is tessellated";
    auto placed = imp.placed();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->name, "Holed");
    expectBoxNear(placedBox(imp.parts[0], placed[0]->transformation), exactBox(shape),
                  kBoxTolerance, format.name);
    expectDiffuse(placed[0]->material, colour, 1.0, format.name);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HoledCylinderTest,
    ::testing::Values(FormatCase{"StepAP203", "step", "AP203", "CONFIG_CONTROL_DESIGN"},
                      FormatCase{"StepAP214", "stp", "AP214IS", "AUTOMOTIVE_DESIGN"},
                      FormatCase{"StepAP242", "step", "AP242DIS", "AP242_MANAGED_MODEL_BASED"},
                      FormatCase{"Iges", "igs", "", "S      1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionTest, AssemblyKeepsTreePlacementsColoursAndSharedParts) {
    const CadColour blue{0.1, 0.3, 0.9};
    const CadColour glass{0.7, 0.9, 1.0, 0.4};
    const CadColour mark{0.9, 0.9, 0.1};
    const CadColour painted{0.1, 0.7, 0.2};
    TopoDS_Shape bracket = tools::makeCylinderWithHoles(6, 25, 2, 1.5);
    TopoDS_Shape cover = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 40, 30, 2).Shape();
    const gp_Trsf first = placement(10, 0, 0, 30);
    const gp_Trsf second = placement(-20, 15, 5, 90, 45);
    const gp_Trsf third = placement(0, -30, 0, 0);
    const gp_Trsf holderAt = placement(0, 0, 40, 15);
    const gp_Trsf coverInHolder = placement(1, 2, 3, 10);
    {
        CadBuilder cad;
        // The bracket is placed three times, the third with its own colour, and the cover goes
        // into a sub-assembly placed under the root; face 0 of the bracket gets its own colour.
        TDF_Label b = cad.addPart(bracket, "Bracket", blue);
        cad.colourFace(b, 0, mark);
        TDF_Label c = cad.addPart(cover, "Cover", glass);
        TDF_Label holder = cad.addAssembly("Halter Ø40");
        cad.place(holder, c, coverInHolder);
        TDF_Label root = cad.addAssembly("Rig");
        cad.place(root, b, first);
        cad.place(root, b, second);
        cad.place(root, b, third, painted);
        cad.place(root, holder, holderAt);
        cad.writeStep(file("rig.step"));
    }
    auto loaded = convert(file("rig.step"), fine);
    expectCleanStream(loaded);
    const auto& imp = *loaded.importer;

    // Node tree: Rig at the root, the holder below it.
    auto nodes = imp.nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->name, "Rig");
    EXPECT_FALSE(nodes[0]->parent);
    EXPECT_EQ(nodes[1]->name, "Halter Ø40") << "names arrive as UTF-8";
    ASSERT_TRUE(nodes[1]->parent);
    EXPECT_EQ(*nodes[1]->parent, "Rig");

    // Nodes and components in the order the assembly lists them.
    std::vector<std::string> order;
    for (const auto& c : imp.components)
        order.push_back(c.name);
    // Nodes and components come depth-first in assembly order, and repeated names get " (2)", "
    // (3)" so each name stays distinct.
    EXPECT_EQ(order, (std::vector<std::string>{"Rig", "Bracket", "Bracket (2)", "Bracket (3)",
                                               "Halter Ø40", "Cover"}));

    // One part per distinct shape, shared by its instances.
    ASSERT_EQ(imp.parts.size(), 2u);
    for (const auto& p : imp.parts)
        expectSoundMesh(p);
    std::map<std::string, const ImportedPart*> partById;
    for (const auto& p : imp.parts)
        partById[p.id] = &p;
    auto placed = imp.placed();
    ASSERT_EQ(placed.size(), 4u);
    std::map<std::string, int> uses;
    std::set<std::string> names;
    for (const auto* c : placed) {
        ++uses[*c->partId];
        names.insert(c->name);
        ASSERT_TRUE(partById.count(*c->partId)) << "a component follows its part";
    }
    EXPECT_EQ(names.size(), 4u) << "component names are unique keys";
    ASSERT_EQ(uses.size(), 2u);

    // Placements: each component's placed part box is OpenCASCADE's box of
    // that instance; the cover's placement composes both levels.
    struct Expected {
        const TopoDS_Shape* shape;
        gp_Trsf at;
        CadColour colour;
        double opacity;
        const char* parent;
    };
    std::vector<Expected> expected = {
        {&bracket, first, blue, 1.0, "Rig"},
        {&bracket, second, blue, 1.0, "Rig"},
        {&bracket, third, painted, 1.0, "Rig"},
        {&cover, holderAt * coverInHolder, glass, glass.a, "Halter Ø40"}};
    for (const auto& e : expected) {
        // Moved places the exact shape where that instance sits, so its box is compared with the
        // converted part mapped by the component's matrix.
        Box want = exactBox(e.shape->Moved(TopLoc_Location(e.at)));
        const ImportedComponent* match = nullptr;
        // Every placed component is tried against the expected box; if several match, the last one
        // is kept.
        for (const auto* c : placed) {
            Box got = placedBox(*partById[*c->partId], c->transformation);
            bool near = true;
            for (int k = 0; k < 6; ++k)
                near = near && std::abs(got[k] - want[k]) <= kBoxTolerance;
            if (near)
                match = c;
        }
        ASSERT_NE(match, nullptr)
            << "no component placed where OpenCASCADE puts the instance under " << e.parent;
        EXPECT_EQ(*match->parent, e.parent);
        expectDiffuse(match->material, e.colour, e.opacity, match->name);
        // The matrix's fourth column must be 0, 0, 0, 1, an affine placement with no projective
        // part.
        EXPECT_EQ(match->transformation[3], 0);
        EXPECT_EQ(match->transformation[15], 1);
    }

    // The marked face of the bracket as a feature material of its components.
    for (const auto* c : placed) {
        if (partById[*c->partId]->featureCounts.size() !=
            static_cast<std::size_t>(faceCount(bracket)))
            continue;
        ASSERT_EQ(c->featureMaterialCount, 1) << c->name;
        // featureMaterials is laid out as the feature index followed by the 15 material values, so
        // 1 + 3 is the diffuse red of the marked face; the repainted third instance must keep the
        // face colour too.
        EXPECT_EQ(c->featureMaterials[0], 0) << "feature index";
        EXPECT_NEAR(c->featureMaterials[1 + 3], mark.r, 0.01);
        EXPECT_NEAR(c->featureMaterials[1 + 4], mark.g, 0.01);
        EXPECT_NEAR(c->featureMaterials[1 + 5], mark.b, 0.01);
        EXPECT_NEAR(c->featureMaterials[1 + 10], 1.0, 1e-9) << "opacity";
    }
}

TEST_F(ConversionTest, LengthUnitOfTheFileIsTheModelUnit) {
    // 25.4 mm written as an inch file: geometry arrives in millimetres and
    // the ratio turns measured millimetres into inches.
    TopoDS_Shape box = BRepPrimAPI_MakeBox(25.4, 50.8, 12.7).Shape();
    {
        CadBuilder cad;
        cad.addPart(box, "Inch block");
        cad.writeStep(file("inch.step"), "INCH");
    }
    auto loaded = convert(file("inch.step"), fine);
    expectCleanStream(loaded);
    const auto& imp = *loaded.importer;
    EXPECT_EQ(imp.unit, "in");
    EXPECT_NEAR(imp.ratio, 1 / 25.4, 1e-12);
    ASSERT_EQ(imp.parts.size(), 1u);
    ASSERT_EQ(imp.placed().size(), 1u);
    Box got = placedBox(imp.parts[0], imp.placed()[0]->transformation);
    // The box's x extent is 25.4 millimetres; multiplied by 1/25.4 that is one inch.
    EXPECT_NEAR((got[3] - got[0]) * imp.ratio, 1.0, 1e-5) << "one inch long";
    EXPECT_NEAR((got[4] - got[1]) * imp.ratio, 2.0, 1e-5);
}

TEST_F(ConversionTest, FinerDeflectionGivesMoreTriangles) {
    {
        CadBuilder cad;
        cad.addPart(tools::makeCylinderWithHoles(20, 15, 3, 4), "Holed");
        cad.writeStep(file("holed.step"));
    }
    // The second of each pair is filled with the triangle count: 0 is deflection 1, 1 the default,
    // 2 deflection 0.01, 3 that plus a 5 degree angle, 4 a relative deflection of 0.0005.
    std::vector<std::pair<std::vector<std::string>, std::size_t>> runs = {
        {{"--deflection", "1"}, 0},
        {{}, 0},
        {{"--deflection", "0.01"}, 0},
        {{"--deflection", "0.01", "--angle", "5"}, 0},
        {{"--relative-deflection", "0.0005"}, 0}};
    for (auto& [options, triangles] : runs) {
        auto loaded = convert(file("holed.step"), options);
        ASSERT_EQ(loaded.importer->parts.size(), 1u);
        expectSoundMesh(loaded.importer->parts[0]);
        triangles = loaded.importer->parts[0].indices.size() / 3;
    }
    EXPECT_LT(runs[0].second, runs[2].second);
    EXPECT_LT(runs[2].second, runs[3].second) << "a smaller angle refines further";
    EXPECT_LT(runs[0].second, runs[1].second)
        << "the default is finer than 1 mm on this 40 mm part";
    EXPECT_LT(runs[1].second, runs[4].second)
        << "a smaller relative deflection refines the default";
}

TEST_F(ConversionTest, ParallelMeshingGivesTheSameParts) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "OpenCASCADE meshes on TBB threads, which ThreadSanitizer cannot follow";
#endif
    {
        CadBuilder cad;
        cad.addPart(tools::makeCylinderWithHoles(20, 15, 3, 4), "Holed");
        cad.addPart(tools::makeGear(17, 30, 5, 10, 6), "Gear");
        cad.writeStep(file("two.step"));
    }
    auto serial = convert(file("two.step"), {});
    auto parallel = convert(file("two.step"), {"--parallel"});
    ASSERT_EQ(serial.importer->parts.size(), 2u);
    ASSERT_EQ(parallel.importer->parts.size(), 2u);
    // Parts are compared by position, so both runs must list them in the same order; only feature
    // and vertex counts are compared, not coordinates.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parallel.importer->parts[i].featureCounts,
                  serial.importer->parts[i].featureCounts);
        EXPECT_EQ(parallel.importer->parts[i].vertices.size(),
                  serial.importer->parts[i].vertices.size());
    }
}

TEST_F(ConversionTest, UpperCasedInputPathStillFindsTheFile) {
    // The viewer upper-cases its command-line arguments before handing a file over.
    std::filesystem::create_directories(file("Models/Mixed"));
    {
        CadBuilder cad;
        cad.addPart(BRepPrimAPI_MakeBox(1, 2, 3).Shape(), "Block");
        cad.writeStep(file("Models/Mixed/Block.step"));
    }
    // Same path with every letter upper-cased; on a case-sensitive file system the converter has
    // to find the mixed-case file itself.
    std::string upper = file("MODELS/MIXED/BLOCK.STEP").string();
    auto loaded = convert(upper, {});
    expectCleanStream(loaded);
    EXPECT_EQ(loaded.importer->parts.size(), 1u);
}

TEST_F(ConversionTest, ParameterTextInOneArgumentIsSplitAtQuotes) {
    // "-C", the quoted input path and the quoted output path, as one text.
    std::filesystem::create_directories(file("with space"));
    {
        CadBuilder cad;
        cad.addPart(BRepPrimAPI_MakeBox(1, 2, 3).Shape(), "Block");
        cad.writeStep(file("with space/Block.step"));
    }
    auto out = file("with space/1");
    // The whole parameter text is a single argv entry, with quotes around each path containing a
    // space.
    auto run = runParser(
        {"-C \"" + file("with space/Block.step").string() + "\" \"" + out.string() + "\""},
        scratch.path());
    EXPECT_EQ(run.code, 0) << run.err;
    ProgressCheck check;
    // ProgressCheck is run over the written stream, and more than three records show it holds more
    // than framing.
    EXPECT_TRUE(model::readModelStreamFile(out, check).complete());
    EXPECT_GT(check.records, 3u);
}

TEST_F(ConversionTest, SampleModelFromMkmodelConverts) {
    auto sample = file("sample.step");
    auto made = runProgram(KORVALA_MKMODEL_PATH, {"--sample", sample.string()}, scratch.path());
    ASSERT_TRUE(made.exited && made.code == 0) << made.err;
    auto loaded = convert(sample, {});
    expectCleanStream(loaded);
    const auto& imp = *loaded.importer;
    EXPECT_EQ(imp.parts.size(), 5u) << "plate, bolt, shaft, gear, guard";
    EXPECT_EQ(imp.placed().size(), 12u);
    ASSERT_EQ(imp.nodes().size(), 2u);
    EXPECT_EQ(imp.nodes()[0]->name, "Machine");
    for (const auto& p : imp.parts)
        expectSoundMesh(p);
    int transparent = 0, gears = 0, painted = 0;
    for (const auto* c : imp.placed()) {
        // Element 10 of the material is the opacity.
        if (c->material[10] < 1)
            ++transparent;
        // rfind at position 0 only matches at the start, a starts-with test.
        if (c->name.rfind("Gear", 0) == 0) {
            ++gears;
            // Green above red in the diffuse colour.
            if (c->material[4] > c->material[3])
                ++painted;  // green rather than orange
            EXPECT_EQ(c->featureMaterialCount, 1) << "the marked face";
        }
    }
    EXPECT_EQ(transparent, 1) << "the guard";
    EXPECT_EQ(gears, 4);
    EXPECT_EQ(painted, 1);
}

// Everything the program writes while its standard error is a terminal.
std::pair<int, std::string> runOnTerminal(const std::vector<std::string>& args) {
    // The pointers come from args, which outlives execv; the const_cast is for execv's char*
    // const[] parameter.
    std::vector<char*> argv = {const_cast<char*>(KORVALA_PARSER_PATH)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    // forkpty gives the child a new terminal as standard input, output and error, so everything it
    // prints arrives on master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(KORVALA_PARSER_PATH, argv.data());
        // Exit code 127 reports that execv itself failed.
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        // Reading to the end before waitpid keeps the child from blocking on a full terminal
        // buffer while the parent waits.
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the child has closed the terminal
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(ConversionTest, ProgressIsShownOnATerminalUnlessQuiet) {
    {
        CadBuilder cad;
        cad.addPart(tools::makeCylinderWithHoles(20, 15, 3, 4), "Holed");
        cad.writeStep(file("holed.step"));
    }
    // text holds standard output and standard error together, since both are the terminal.
    auto [code, text] = runOnTerminal({"-C", file("holed.step").string(), file("1").string()});
    EXPECT_EQ(code, 0) << text;
    EXPECT_THAT(text, HasSubstr("tessellating 1/1"));
    auto [quietCode, quietText] =
        runOnTerminal({"--quiet", "-C", file("holed.step").string(), file("2").string()});
    EXPECT_EQ(quietCode, 0) << quietText;
    // With --quiet the terminal receives nothing at all.
    EXPECT_EQ(quietText, "");
}

}  // namespace
}  // namespace korvala::test
