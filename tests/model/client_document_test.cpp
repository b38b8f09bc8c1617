// The client document against a recording engine that pulls as the engine
// does, on a recording graphics device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "model/client_document.h"
#include "model/client_import.h"
#include "model/client_import_errors.h"
#include "model/halvorn_stream_bridge.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/gfx/recording_device.h"
#include "tests/model/recording_engine.h"
#include "tests/platform/scratch.h"
#include "tools/mkmodel/stream_writer.h"

namespace korvala::model {
namespace {

using namespace korvala::platform;
using engine::ItemKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Records each call the document makes on its control, in call order, so tests can check what the
// document asked for; the answers the document gets back come from the public fields below.
struct RecordingControl : IClientControl {
    std::shared_ptr<IImport> import;
    // Component id and value per call; the notification test shows show giving 1100, hide giving
    // 1000 and transparency 0.5 giving 50.
    std::vector<std::pair<std::string, long>> visible;
    // Returned by hasNotificationSink; the highlight test sets it true before it expects
    // hoverNotify calls.
    bool sink = false;
    // Returned by each hoverNotify call; the highlight test pairs 1 with a kept highlighted id and
    // 0 with a cleared one.
    long hoverAnswer = 0;
    // One "x,y:id" string per hoverNotify call, e.g. "3,4:Bolt".
    std::vector<std::string> hovers;
    // One entry per takePickedPoint: the flag as 1.0 or 0.0, then x, y and z, so a whole entry can
    // be matched against a list of doubles.
    std::vector<std::vector<double>> pickedPoints;
    std::vector<unsigned> messages;
    // One addTreeItem call: the node name, its parent name and the two opacity values as passed.
    struct TreeItem {
        std::string name, parent;
        double opacity, original;
    };
    std::vector<TreeItem> tree;
    // Text of each progress shown, or "<gone>" when the document passes null, which the progress
    // tests see after endProgress.
    std::vector<std::string> progressShown;
    // Each fail call appends both strings in order, so one failure adds two entries.
    std::vector<std::string> failures;
    std::vector<std::pair<std::string, double>> units;

    // Null until SetUp stores the fixture's importer here.
    std::shared_ptr<IImport> importer() override { return import; }
    void modelUnit(const std::string& name, double scale) override {
        units.emplace_back(name, scale);
    }
    void sendComponentVisible(const std::string& c, long v) override { visible.emplace_back(c, v); }
    bool hasNotificationSink() override { return sink; }
    long hoverNotify(long x, long y, const std::string& id) override {
        hovers.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + id);
        return hoverAnswer;
    }
    void takePickedPoint(bool had, double x, double y, double z) override {
        pickedPoints.push_back({had ? 1.0 : 0.0, x, y, z});
    }
    void postMessage(unsigned m) override { messages.push_back(m); }
    void addTreeItem(const std::string& n, const std::string& p, double o, double orig) override {
        tree.push_back({n, p, o, orig});
    }
    void showProgress(const nimbrel::MyProgress* p) override {
        progressShown.push_back(p ? p->text() : "<gone>");
    }
    // Kept flat rather than as pairs; the failed-initialisation test reads index 0 as the place
    // and index 1 as the reason.
    void fail(const std::string& a, const std::string& b) override {
        failures.push_back(a);
        failures.push_back(b);
    }
};

// Members are built in declaration order, so the engine exists before doc is constructed from it;
// moving doc above engine would hand it an empty pointer.
class ClientDocumentTest : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingEngine> engine = std::make_shared<test::RecordingEngine>();
    gfx::RecordingDevice device;
    RecordingControl control;
    CClientDocument doc{engine};
    std::shared_ptr<CClientImport> import;

    void SetUp() override {
        // The sync object must be set up before the importer is made; a failure here stops the
        // test before any import call.
        ASSERT_EQ(doc.initSyncObject(&device, &control), S_OK);
        import = std::make_shared<CClientImport>(doc, &control);
        control.import = import;
    }

    // A part "P" with two features, then returns the engine's events from here on.
    void addPart(const char* id = "P", std::vector<std::int32_t> features = {3, 3}) {
        // Four corners of a unit square in the z = 0 plane, three floats each; the same array is
        // passed as both vertices and normals.
        static const float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        // Two triangles over the four corners; the default feature counts 3 and 3 add up to these
        // six indices.
        static const std::int32_t i[] = {0, 1, 2, 1, 3, 2};
        // No texture coordinates; 12 is the float count of the vertex array and 6 the index count.
        ASSERT_EQ(import->createNewPart(id, v, v, nullptr, 12, i, 6, features.data(),
                                        static_cast<long>(features.size())),
                  S_OK);
    }
    // Reads level 0 only, four bytes per texel, so a w x h texture gives 4 * w * h bytes.
    std::vector<std::uint8_t> texelsOf(gfx::Texture* texture) {
        gfx::SurfaceDesc desc{};
        texture->getLevelDesc(0, desc);
        gfx::LockedRect locked{};
        EXPECT_EQ(texture->lockRect(0, locked, nullptr, 0), S_OK);
        std::vector<std::uint8_t> out;
        for (gfx::UINT y = 0; y < desc.Height; ++y) {
            // Rows start at multiples of Pitch, which may be wider than 4 * Width; only the texel
            // bytes of each row are copied.
            auto* row = static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch;
            out.insert(out.end(), row, row + 4 * desc.Width);
        }
        texture->unlockRect(0);
        return out;
    }
};

// Fifteen values: ambient RGB at 0..2, diffuse RGB at 3..5, opacity at 10; the rest are fixed so
// tests can compare whole arrays.
std::vector<double> material(double ambient, double diffuse, double opacity = 1.0) {
    return {ambient, ambient, ambient, diffuse, diffuse, diffuse, 0.3, 0.3,
            0.3,     0.5,     opacity, 0,       0,       0,       9};
}
// Column layout with the translation at 12..14, as the component test's t shows with 5, 6, 7.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(ClientDocumentTest, InitSyncObjectHandsTheEngineItsSourceAndReadsTheVersion) {
    EXPECT_EQ(engine->sync, doc.syncObject());
    EXPECT_EQ(engine->device, &device);
    // Property 0 is whatever initSyncObject sets on the engine; here three floats 0, 1, 0.
    EXPECT_THAT(engine->floatProperties[0], ElementsAre(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(doc.versionText(),
              "Korvala Viewer Halvorn|VRX for DirectX 4.0 Test 109 (4.0.109.0)\n");
    // The sync object knows the control: a redraw request posts WM_USER + 19.
    EXPECT_EQ(doc.syncObject()->requestRedraw(0), S_OK);
    EXPECT_THAT(control.messages, ElementsAre(1043u));
}

// The engine's initialize answer comes back from initSyncObject unchanged, and the control hears
// of it through one fail call.
TEST_F(ClientDocumentTest, FailedInitialisationPutsTheControlIntoItsFailedState) {
    auto failing = std::make_shared<test::RecordingEngine>();
    failing->initializeAnswer = E_OUTOFMEMORY;
    CClientDocument other(failing);
    RecordingControl otherControl;
    EXPECT_EQ(other.initSyncObject(&device, &otherControl), E_OUTOFMEMORY);
    ASSERT_EQ(otherControl.failures.size(), 2u);
    EXPECT_THAT(otherControl.failures[0], HasSubstr("initSyncObject"));
    EXPECT_THAT(otherControl.failures[1], HasSubstr("no device for the engine"));
    // A sync object with no document or control behind it answers a redraw request with E_FAIL.
    CClientDocumentSync lonely;
    EXPECT_EQ(lonely.requestRedraw(0), E_FAIL);
}

// Part creation raises PartDocumentAdded carrying the caller's arrays as they stand.
TEST_F(ClientDocumentTest, PartCreationHandsTheEngineTheBorrowedArrays) {
    addPart();
    const auto& e = engine->last();
    EXPECT_EQ(e.code, engine::PartDocumentAdded);
    EXPECT_THAT(e.ids, ElementsAre(std::pair<long, std::string>{ItemKind::PartItem, "P"}));
    // Twelve floats: the four corners of addPart.
    EXPECT_EQ(e.vertices.size(), 12u);
    EXPECT_THAT(e.indices, ElementsAre(0, 1, 2, 1, 3, 2));
    EXPECT_THAT(e.featureCounts, ElementsAre(3, 3));
    EXPECT_FALSE(e.textureCoordinates);
    // A part with real geometry carries no bounding box.
    EXPECT_TRUE(e.box.empty());
    EXPECT_EQ(doc.partsCreated(), 1);

    const double box[6] = {0, 0, 0, 4, 5, 6};
    // A placeholder part has no geometry; its six-value box reaches the engine as given.
    ASSERT_EQ(import->createNewPlaceholderPart("Q", 300, 600, 2, box), S_OK);
    EXPECT_TRUE(engine->last().vertices.empty());
    // The recording engine keeps no copy of the previous part's feature counts, so none show up on
    // this event.
    EXPECT_TRUE(engine->last().featureCounts.empty());  // the earlier part's array is gone
    EXPECT_THAT(engine->last().box, ElementsAre(0, 0, 0, 4, 5, 6));
    // partExists answers S_OK for a known id; partExists2 answers S_FALSE for an unknown one.
    EXPECT_EQ(import->partExists("Q"), S_OK);
    EXPECT_EQ(import->partExists2("nope"), S_FALSE);
}

TEST_F(ClientDocumentTest, ComponentAfterItsPartReachesTheEngineWithEverything) {
    addPart();
    auto m = material(0.2, 0.6, 0.25);
    double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // Feature 1 has its own material; feature 0 has none.
    std::vector<double> fm = {1, 0.9, 0.9, 0.9, 0.8, 0.8, 0.8, 0.1, 0.1, 0.1, 0.4, 1, 0, 0, 0};
    // Arguments after the material: double-sided flag 1, one feature record, no texture placement.
    ASSERT_EQ(
        import->createNewComponent("P", "C1", "Root", "", t, m.data(), 1, fm.data(), 1, nullptr),
        S_OK);
    const auto& e = engine->last();
    EXPECT_EQ(e.code, engine::ComponentAdded);
    EXPECT_THAT(e.ids, ElementsAre(std::pair<long, std::string>{ItemKind::PartItem, "P"},
                                   std::pair<long, std::string>{ItemKind::ComponentItem, "C1"}));
    EXPECT_THAT(e.transformation, ElementsAreArray(t));
    EXPECT_EQ(e.material, m);
    EXPECT_EQ(e.doubleSided, 1);
    ASSERT_EQ(e.featureMaterials.size(), 2u);
    // Features without a record take the component material's first 14 values; the list has one
    // entry per feature of the part, here 2.
    EXPECT_EQ(e.featureMaterials[0], std::vector<double>(m.begin(), m.begin() + 14));
    // The record's values minus its leading index.
    EXPECT_EQ(e.featureMaterials[1], std::vector<double>(fm.begin() + 1, fm.end()));
    EXPECT_EQ(doc.componentsCreated(), 1);
    ASSERT_EQ(control.tree.size(), 1u);
    EXPECT_EQ(control.tree[0].name, "C1");
    EXPECT_EQ(control.tree[0].parent, "Root");
    // Both tree opacities come from the material's entry 10, here 0.25.
    EXPECT_EQ(control.tree[0].opacity, 0.25);
    EXPECT_EQ(control.tree[0].original, 0.25);
}

// Both a null and an empty part id are tried in turn.
TEST_F(ClientDocumentTest, ComponentWithoutPartIsOnlyATreeNode) {
    for (const char* part : {static_cast<const char*>(nullptr), ""}) {
        auto before = engine->events.size();
        ASSERT_EQ(import->createNewComponent(part, "Node", nullptr, "", nullptr, nullptr, 1,
                                             nullptr, 0, nullptr),
                  S_OK);
        // No engine event for either: without a part the component exists only in the control's
        // tree.
        EXPECT_EQ(engine->events.size(), before);
    }
    ASSERT_EQ(control.tree.size(), 2u);
    // A null parent name reaches the tree as "".
    EXPECT_EQ(control.tree[1].parent, "");
    EXPECT_EQ(doc.componentsCreated(), 0);
}

// Engine refusals come back as E_FAIL, and errorInfo carries the engine's reason after the
// client's HRESULT text.
TEST_F(ClientDocumentTest, EngineRefusalsBecomeErrorsWithTheEngineText) {
    auto m = material(0.2, 0.6);
    HRESULT hr = import->createNewComponent("missing", "C", "", "", kIdentity, m.data(), 1, nullptr,
                                            0, nullptr);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(errorInfo(),
              "HRESULT( E_FAIL ) in |Nimbrel: createNewComponent\n   Part not found from Halvorn. "
              "Unable to add component!");
    addPart();
    ASSERT_EQ(
        import->createNewComponent("P", "C", "", "", kIdentity, m.data(), 1, nullptr, 0, nullptr),
        S_OK);
    // A second component with the same id under the same part is refused.
    EXPECT_EQ(
        import->createNewComponent("P", "C", "", "", kIdentity, m.data(), 1, nullptr, 0, nullptr),
        E_FAIL);
    EXPECT_THAT(errorInfo(), HasSubstr("Component ID was not unique!"));
}

// Six values each: ambient RGB, then diffuse RGB.
struct BrightenCase {
    const char* name;
    std::array<double, 6> in, out;  // ambient then diffuse
};

class Brightening : public ::testing::TestWithParam<BrightenCase> {};

// The rest of the material is zero, with opacity 1 at index 10, so only the six colour values are
// checked.
TEST_P(Brightening, DarkColoursAreLiftedInThePlaceTheyCameFrom) {
    const auto& c = GetParam();
    double m[15] = {};
    std::copy(c.in.begin(), c.in.end(), m);
    m[10] = 1;
    brightenMaterial(m);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(m[i], c.out[i], 1e-12) << i;
}

// Worked cases: ambient 0.02 on all three channels becomes 0.07, while one channel at 0.5 leaves
// all three as they were; diffuse 0.1 becomes 0.25; black becomes 0.05 ambient and 0.15 diffuse,
// and those values stay as they are.
INSTANTIATE_TEST_SUITE_P(
    ClientDocument, Brightening,
    ::testing::Values(
        BrightenCase{
            "DarkAmbient", {0.02, 0.02, 0.02, 0.5, 0.5, 0.5}, {0.07, 0.07, 0.07, 0.5, 0.5, 0.5}},
        BrightenCase{
            "OneBrightAmbient", {0.02, 0.5, 0.02, 0.5, 0.5, 0.5}, {0.02, 0.5, 0.02, 0.5, 0.5, 0.5}},
        BrightenCase{
            "DarkDiffuse", {0.5, 0.5, 0.5, 0.1, 0.1, 0.1}, {0.5, 0.5, 0.5, 0.25, 0.25, 0.25}},
        BrightenCase{"Black", {0, 0, 0, 0, 0, 0}, {0.05, 0.05, 0.05, 0.15, 0.15, 0.15}},
        BrightenCase{"AtTheLimits",
                     {0.05, 0.05, 0.05, 0.15, 0.15, 0.15},
                     {0.05, 0.05, 0.05, 0.15, 0.15, 0.15}}),
    [](const auto& info) { return std::string(info.param.name); });

// The part has no features; the single record names feature 0.
TEST_F(ClientDocumentTest, BrighteningReachesTheEngineAndTheCallersArray) {
    addPart("P", {});
    auto m = material(0.02, 0.1);
    // Record for feature 0: ambient 0.5 and diffuse 0.05.
    std::vector<double> fm = {0, 0.5, 0.5, 0.5, 0.05, 0.05, 0.05, 0.5, 0.5, 0.5, 0.5, 1, 0, 0, 0};
    ASSERT_EQ(
        import->createNewComponent("P", "C", "", "", kIdentity, m.data(), 1, fm.data(), 1, nullptr),
        S_OK);
    // 0.02 ambient becomes 0.07 and 0.1 diffuse becomes 0.25, as in the DarkAmbient and
    // DarkDiffuse cases.
    EXPECT_NEAR(engine->last().material[0], 0.07, 1e-12);
    EXPECT_NEAR(engine->last().material[3], 0.25, 1e-12);
    // The caller's vector m shows the brightened value.
    EXPECT_NEAR(m[0], 0.07, 1e-12);  // changed in place
    // The feature's diffuse colour (entry 4..6) is lifted by 0.1; its ambient stays.
    ASSERT_EQ(engine->last().featureMaterials.size(), 1u);
    EXPECT_NEAR(engine->last().featureMaterials[0][3], 0.15, 1e-12);
    EXPECT_NEAR(engine->last().featureMaterials[0][0], 0.5, 1e-12);
}

// Four records: two for feature 1, one with a NaN index and one with 1e300.
TEST_F(ClientDocumentTest, LaterFeatureEntryForTheSameFeatureWinsAndBadIndicesAreLeftOut) {
    addPart();
    auto m = material(0.2, 0.6);
    std::vector<double> fm;
    for (double index : {1.0, 1.0, std::nan(""), 1e300}) {
        fm.push_back(index);
        for (int k = 1; k < 15; ++k)
            fm.push_back(fm.size() / 100.0 + 0.2);
    }
    ASSERT_EQ(
        import->createNewComponent("P", "C", "", "", kIdentity, m.data(), 1, fm.data(), 4, nullptr),
        S_OK);
    // Two entries, one per feature of the part; the records with the NaN and 1e300 indices add
    // none.
    ASSERT_EQ(engine->last().featureMaterials.size(), 2u);
    // The second record for feature 1 sits at 15..29; its values start at 16.
    EXPECT_EQ(engine->last().featureMaterials[1],
              std::vector<double>(fm.begin() + 16, fm.begin() + 30));
    // The sync object's pending list ends with one entry: the two feature-1 records give one, and
    // the two bad records give none.
    EXPECT_EQ(doc.syncObject()->pending.featureMaterials.size(), 1u);
}

TEST_F(ClientDocumentTest, TextureAlphaGrowsWithTheDistanceFromTheFirstPixel) {
    // 2 x 2: white (the key colour), black, mid grey, white again.
    const std::uint8_t pixels[] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 255, 255, 255};
    ASSERT_EQ(import->createNewTexture("key", pixels, 2, 2), S_OK);
    gfx::Texture* texture = doc.texture("key");
    ASSERT_NE(texture, nullptr);
    // A 2 x 2 texture with a full chain has two levels: 2 x 2 and 1 x 1.
    EXPECT_EQ(texture->levelCount(), 2u);  // a full chain
    auto texels = texelsOf(texture);
    // Four texels of four bytes at level 0.
    ASSERT_EQ(texels.size(), 16u);
    // The first pixel is the key colour, so its alpha is 0; colour bytes stay 255.
    EXPECT_THAT(std::vector<std::uint8_t>(texels.begin(), texels.begin() + 4),
                ElementsAre(255, 255, 255, 0));
    // Black is as far from white as a pixel can be; the formula would give 300, and the stored
    // alpha is 255.
    EXPECT_THAT(std::vector<std::uint8_t>(texels.begin() + 4, texels.begin() + 8),
                ElementsAre(0, 0, 0, 255));
    // The same sum as the expected alpha: per-channel distance 127 summed and divided by 3, over
    // 255, square-rooted, scaled by 300 and truncated, about 211.
    int grey = static_cast<int>(std::trunc(300 * std::sqrt(127.0 * 3 / 3 / 255)));
    EXPECT_EQ(texels[11], grey);
    // The fourth pixel equals the key colour, so its alpha is 0 like the first.
    EXPECT_EQ(texels[15], 0);
}

TEST_F(ClientDocumentTest, TextureFailuresKeepNothingAndSayWhy) {
    const std::uint8_t pixels[] = {1, 2, 3};
    // The device refuses the first allocation it is asked for, the texture's own.
    device.failAllocation(1);
    auto live = device.liveResourceCount();
    EXPECT_EQ(import->createNewTexture("t", pixels, 1, 1), E_FAIL);
    EXPECT_EQ(errorInfo(),
              "|Nimbrel: createNewTexture(): std::exception:\n   Texture allocation failed! - "
              "CClientDocument::createNewTexture");
    EXPECT_EQ(doc.texture("t"), nullptr);
    // Nothing the failed call made stays alive on the device.
    EXPECT_EQ(device.liveResourceCount(), live);
    // Zero width is refused as E_INVALIDARG and null pixels as E_POINTER.
    EXPECT_EQ(import->createNewTexture("t", pixels, 0, 1), E_INVALIDARG);
    EXPECT_EQ(import->createNewTexture("t", nullptr, 1, 1), E_POINTER);
}

TEST_F(ClientDocumentTest, MaterialExtensionTextureAndPlacementReachTheEngine) {
    const std::uint8_t pixels[] = {1, 2, 3};
    ASSERT_EQ(import->createNewTexture("wood", pixels, 1, 1), S_OK);
    addPart("P", {});
    auto m = material(0.2, 0.6);
    // A placement matrix with only two entries set; the rest are zero.
    double tex[16] = {};
    tex[4] = 0.5;   // sin(30 degrees)
    tex[10] = 2.5;  // scale
    ASSERT_EQ(
        import->createNewComponent("P", "C", "", "wood", kIdentity, m.data(), 0, nullptr, 0, tex),
        S_OK);
    const auto& e = engine->last();
    EXPECT_EQ(e.extension, doc.texture("wood"));
    // Entry 10 of the placement sets both the u and the v scale.
    EXPECT_FLOAT_EQ(e.uScale, 2.5f);
    EXPECT_FLOAT_EQ(e.vScale, 2.5f);
    // Entry 4 is read as the sine of the angle: 0.5 gives 30 degrees.
    EXPECT_NEAR(e.angle, 30.0f, 1e-4);
    EXPECT_EQ(e.doubleSided, 0);
    // An unknown texture name gives no extension.
    ASSERT_EQ(
        import->createNewComponent("P", "D", "", "oak", kIdentity, m.data(), 1, nullptr, 0, tex),
        S_OK);
    // An unknown texture name still creates the component, with a null extension.
    EXPECT_EQ(engine->last().extension, nullptr);
}

TEST_F(ClientDocumentTest, FeatureTexturesOfComponent2ComeFromTheirRecord) {
    const std::uint8_t pixels[] = {1, 2, 3};
    ASSERT_EQ(import->createNewTexture("5", pixels, 1, 1), S_OK);
    addPart();
    auto m = material(0.2, 0.6);
    std::vector<double> fm = {1, 0.9, 0.9, 0.9, 0.8, 0.8, 0.8, 0.1, 0.1, 0.1, 0.4, 1, 0, 0, 0};
    // A five-value record; the texture is found by the number 5 matching the texture named "5".
    const double ft[5] = {1, 5, 0.25, 3, 4};  // feature 1, texture "5", angle, u, v
    ASSERT_EQ(import->createNewComponent2("P", "C", "", "", kIdentity, m.data(), 1, fm.data(), ft,
                                          1, nullptr),
              S_OK);
    const auto& e = engine->last();
    // One extension slot per feature of the part; feature 0 has no record, so its slot is null.
    ASSERT_EQ(e.featureExtension.size(), 2u);
    EXPECT_EQ(e.featureExtension[0], nullptr);
    EXPECT_EQ(e.featureExtension[1], doc.texture("5"));
    EXPECT_FLOAT_EQ(e.featureUScale[1], 3.0f);
    // The angle is passed on as given, 0.25, unlike the degrees worked out from the component
    // placement.
    EXPECT_FLOAT_EQ(e.featureAngle[1], 0.25f);
    EXPECT_THAT(control.tree.back().name, "C");
}

struct ExtensionCase {
    long type;
    // The extension kind the engine is expected to record for the case's type.
    long kind;  // -1: none pending, the engine's pull is refused
    bool firstIsWood;
};

// Each material-extension type maps to an engine kind: 2 to 1, 3 to 3, 4 to 4, 5 to 6, and 1 as
// well as an unlisted 77 to 2.
TEST_F(ClientDocumentTest, MaterialExtensionTypesSetTheirKinds) {
    const std::uint8_t pixels[] = {1, 2, 3};
    ASSERT_EQ(import->createNewTexture("wood", pixels, 1, 1), S_OK);
    const char* names[2] = {"wood", "wood"};
    // Nothing pending yet: the engine's pull is refused.
    ASSERT_EQ(import->createNewMaterialExtension(nullptr, 99, names, 0.5), S_OK);
    // The call itself still answers S_OK; only the engine's recorded pull result shows the
    // refusal.
    EXPECT_EQ(engine->last().results.back(), E_INVALIDARG);
    for (ExtensionCase c :
         {ExtensionCase{2, 1, true}, ExtensionCase{3, 3, true}, ExtensionCase{4, 4, true},
          ExtensionCase{5, 6, true}, ExtensionCase{1, 2, true}, ExtensionCase{77, 2, true}}) {
        ASSERT_EQ(import->createNewMaterialExtension(nullptr, c.type, names, 0.75), S_OK);
        const auto& e = engine->last();
        EXPECT_EQ(e.code, engine::ComponentMateriaExtensionChanged);
        EXPECT_EQ(e.extensionKind, c.kind) << c.type;
        // The element is the texture named first in the list.
        EXPECT_EQ(e.extensionElement, doc.texture("wood")) << c.type;
        EXPECT_FLOAT_EQ(e.extensionValue, 0.75f);
    }
    // Only the first element slot is filled by these calls.
    EXPECT_EQ(doc.syncObject()->pending.extensionElements[1], nullptr);  // no environment element
}

TEST_F(ClientDocumentTest, SkyBoxMakesSixFacesAndTheInsideOutCube) {
    std::vector<std::vector<std::uint8_t>> faces;
    std::vector<const std::uint8_t*> pointers;
    // Six 2 x 1 faces; only the first byte, 10 * f, differs between faces.
    for (int f = 0; f < 6; ++f) {
        faces.push_back(
            {static_cast<std::uint8_t>(10 * f), 1, 2, 3, 4, 5});  // 2 x 1, red green blue
        pointers.push_back(faces.back().data());
    }
    ASSERT_EQ(import->createSkyBox(2, 1, pointers.data()), S_OK);
    ASSERT_TRUE(doc.hasSkyBox());
    for (int f = 0; f < 6; ++f) {
        auto texels = texelsOf(doc.skyBoxTexture(f));
        // Each RGB pixel comes out as B, G, R, 255: pixel (10f, 1, 2) gives 2, 1, 10f, 255 and (3,
        // 4, 5) gives 5, 4, 3, 255.
        EXPECT_THAT(texels, ElementsAre(2, 1, 10 * f, 255, 5, 4, 3, 255)) << f;
    }
    ASSERT_NE(doc.skyBoxVertexBuffer(), nullptr);
    // 6 faces x 2 triangles x 3 corners x 5 floats x 4 bytes = 720.
    EXPECT_EQ(doc.skyBoxVertexBuffer()->length(), 720u);
    void* data = nullptr;
    ASSERT_EQ(doc.skyBoxVertexBuffer()->lock(0, 0, &data, 0), S_OK);
    // Each corner is a position at plus or minus 10 on every axis, then a texture coordinate pair.
    const float* v = static_cast<const float*>(data);
    // +X face, first triangle (c0, c2, c1).
    EXPECT_THAT(std::vector<float>(v, v + 15),
                ElementsAre(10, 10, 10, 0, 0, 10, -10, -10, 1, 1, 10, -10, 10, 0, 1));
    // -Z face, second triangle's last corner c2.
    EXPECT_THAT(std::vector<float>(v + 175, v + 180), ElementsAre(-10, -10, -10, 1, 1));
    doc.skyBoxVertexBuffer()->unlock();
    // Position and texture coordinates; the second element starts after three floats, at byte 12.
    ASSERT_EQ(doc.skyBoxDeclaration()->elementCount(), 2u);
    EXPECT_EQ(doc.skyBoxDeclaration()->elements()[1].Offset, 12);
}

// A failure partway through a sky box must leave the device as it was.
TEST_F(ClientDocumentTest, SkyBoxFailureReleasesEverythingItMade) {
    std::vector<std::uint8_t> face(3, 7);
    const std::uint8_t* faces[6] = {face.data(), face.data(), face.data(),
                                    face.data(), face.data(), face.data()};
    auto live = device.liveResourceCount();
    // The seventh allocation fails: after all six textures have been created.
    device.failAllocation(7);  // after the six textures, the declaration
    EXPECT_EQ(import->createSkyBox(1, 1, faces), E_FAIL);
    EXPECT_EQ(errorInfo(),
              "|Nimbrel: createSkyBox(): std::exception:\n   Skybox allocation error! - "
              "CClientDocument::createSkyBox ");
    // All six textures are released again.
    EXPECT_EQ(device.liveResourceCount(), live);
    EXPECT_FALSE(doc.hasSkyBox());
}

TEST_F(ClientDocumentTest, ProgressIndicator) {
    // Ending with no progress running is refused.
    EXPECT_EQ(import->endProgress(), E_FAIL);
    ASSERT_EQ(import->startProgress("Streaming data", 4), S_OK);
    // 150 steps of a total of 4 is capped at 100%; the bar is 2 pixels per percent, so 200.
    ASSERT_EQ(import->stepProgress(150), S_OK);
    EXPECT_EQ(import->progress()->text(), "Streaming data... (100%)");
    EXPECT_EQ(import->progress()->barWidth(), 200);
    // The same width again draws nothing.
    auto shown = control.progressShown.size();
    ASSERT_EQ(import->stepProgress(100), S_OK);
    // A step that leaves the bar width unchanged shows nothing new.
    EXPECT_EQ(control.progressShown.size(), shown);
    EXPECT_EQ(import->endProgress(), S_OK);
    // Ending hands the control a null progress.
    EXPECT_EQ(control.progressShown.back(), "<gone>");
    EXPECT_EQ(import->endProgress(), E_FAIL);
}

TEST(MyProgress, CountedStepsAndPercentages) {
    nimbrel::MyProgress p("Loading", 4);
    // A step of -1 counts up by one; the first counted step leaves current at 0.
    p.step(-1);  // current 0
    EXPECT_EQ(p.percent(), 0);
    p.step(-1);  // current 1
    // One of four steps is 25%, and the bar is 50 pixels.
    EXPECT_EQ(p.percent(), 25);
    EXPECT_EQ(p.barWidth(), 50);
    p.step(-1);
    p.step(-1);
    p.step(-1);
    // Current would be 5, but it is capped at the total of 4.
    p.step(-1);  // current 5, limited to 4
    EXPECT_EQ(p.percent(), 100);
    EXPECT_EQ(p.barWidth(), 200);
    // Same width as before, so step reports nothing to draw.
    EXPECT_FALSE(p.step(-1));  // width unchanged: nothing to draw
    // A non-negative step sets the percentage directly: 37% gives a bar of 74.
    EXPECT_TRUE(p.step(37));
    EXPECT_EQ(p.text(), "Loading... (37%)");
    EXPECT_EQ(p.barWidth(), 74);
    // With a total of 0 any step reads as 100%.
    nimbrel::MyProgress none("x", 0);
    none.step(-1);
    EXPECT_EQ(none.percent(), 100);
}

// Each document notification raises one engine event with the item id, and where it has them, the
// values.
TEST_F(ClientDocumentTest, NotificationsRaiseTheirEventsWithTheirData) {
    doc.selectComponent("A");
    EXPECT_EQ(engine->last().code, engine::ComponentSelected);
    EXPECT_EQ(engine->last().ids[0].second, "A");
    doc.deselectComponent("A");
    EXPECT_EQ(engine->last().code, engine::ComponentDeSelected);
    doc.showComponent("A");
    doc.hideComponent("B");
    EXPECT_EQ(engine->last().code, engine::ComponentHidden);
    EXPECT_EQ(engine->last().ids[0].second, "B");
    doc.setComponentTransparency("A", 0.5);
    EXPECT_EQ(engine->last().code, engine::ComponentTransparencyChanged);
    // The transparency is sent in the material's opacity slot, entry 10.
    EXPECT_EQ(engine->last().material[10], 0.5);
    // The control is told of each visibility change: show as 1100, hide as 1000 and transparency
    // 0.5 as 50.
    EXPECT_THAT(control.visible, ElementsAre(std::pair<std::string, long>{"A", 1100},
                                             std::pair<std::string, long>{"B", 1000},
                                             std::pair<std::string, long>{"A", 50}));
    auto m = material(0.3, 0.4);
    doc.setComponentMaterial("A", m.data());
    EXPECT_EQ(engine->last().material, m);
    const double t[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    doc.setComponentTransformation("A", t);
    EXPECT_THAT(engine->last().transformation, ElementsAreArray(t));
    doc.createView("View2");
    EXPECT_EQ(engine->last().code, engine::ViewCreated);
    // Views are raised with the view item kind and their name.
    EXPECT_EQ(engine->last().ids[0], (std::pair<long, std::string>{ItemKind::ViewItem, "View2"}));
    doc.activateView("View2");
    EXPECT_EQ(engine->last().code, engine::ViewActivated);
    doc.removeView("View2");
    EXPECT_EQ(engine->last().code, engine::ViewRemoved);
}

TEST_F(ClientDocumentTest, ClipPlanesAnnotationsAndHud) {
    const double plane[6] = {0, 0, 1, 1, 2, 3};
    const double box[6] = {-1, -1, -1, 1, 1, 1};
    // Plane and box, six values each, pass through unchanged.
    doc.changeClipPlane("S1", plane, box);
    EXPECT_EQ(engine->last().code, engine::UserClipPlaneChanged);
    EXPECT_THAT(engine->last().plane, ElementsAreArray(plane));
    EXPECT_THAT(engine->last().box, ElementsAreArray(box));
    doc.removeClipPlane("S1");
    EXPECT_EQ(engine->last().ids[0],
              (std::pair<long, std::string>{ItemKind::UserClipPlaneItem, "S1"}));

    doc.addTextAnnotation("N1", "Look here", 30, 40);
    EXPECT_EQ(engine->last().annotation, "Look here");
    // The annotation's screen position travels in the translation entries 12 and 13.
    EXPECT_EQ(engine->last().transformation[12], 30);
    EXPECT_EQ(engine->last().transformation[13], 40);
    doc.removeTextAnnotation("N1");
    EXPECT_EQ(engine->last().ids[0].second, "N1");

    const std::uint8_t pixels[] = {1, 2, 3};
    ASSERT_EQ(import->createNewTexture("hud", pixels, 1, 1), S_OK);
    // The HUD element's texture, position, size and the last argument reach the engine.
    doc.addHudElement("H1", doc.texture("hud"), 5, 6, 64, 32, 3);
    // Ordered as width 64, height 32, x 5, y 6, then 3, then a fixed 1.
    EXPECT_THAT(std::vector<double>(engine->last().transformation.begin(),
                                    engine->last().transformation.begin() + 6),
                ElementsAre(64, 32, 5, 6, 3, 1));
    EXPECT_EQ(engine->last().extension, doc.texture("hud"));
    doc.removeHudElement("H1");
    EXPECT_EQ(engine->last().code, engine::HudElementRemoved);
    EXPECT_EQ(engine->last().ids[0].second, "H1");
}

TEST_F(ClientDocumentTest, TextLabelObjectIsHandedOutOnce) {
    int target1 = 0, target2 = 0;
    // Targets the sync object will return to the engine's pending-object pull.
    doc.syncObject()->pending.highlightTargets = {&target1, &target2};
    std::string label = "label text";
    doc.addTextLabel("L1", &label, 7, 8);
    // The label string itself is passed as the pending object, not a copy of it.
    EXPECT_EQ(engine->last().pending[0], &label);
    const void* first = nullptr;
    const void* second = nullptr;
    // The pull hands back the two highlight targets set above, in order.
    ASSERT_EQ(doc.syncObject()->getPendingObject(0, 0, &first, &second), S_OK);
    EXPECT_EQ(first, &target1);
    EXPECT_EQ(second, &target2);
}

// During the engine's pick event, light 0 is off; afterwards it is back on.
TEST_F(ClientDocumentTest, PickingSwitchesLightZeroOffForTheEvent) {
    device.lightEnable(0, gfx::TRUE);
    std::vector<bool> duringPick;
    // Called inside each engine event, so this records the light state while the pick runs.
    engine->duringEvent = [&](long) { duringPick.push_back(device.lightEnabled(0)); };
    doc.pickViewport(12, 34);
    EXPECT_THAT(duringPick, ElementsAre(false));
    EXPECT_TRUE(device.lightEnabled(0));
    EXPECT_EQ(engine->last().x, 12);
    EXPECT_EQ(engine->last().y, 34);
    EXPECT_EQ(engine->last().pickMode, 0);
}

// A highlight runs a pick (mode 1) with the caller's surface; on a hit the host is asked with the
// id, and the answer decides the second event and the kept id.
TEST_F(ClientDocumentTest, HighlightComponentAsksTheHostAndRaisesAgain) {
    control.sink = true;
    control.hoverAnswer = 1;
    engine->answers[engine::DynamicHighlight] = 2;
    engine->highlightedId = "Bolt";
    int surface = 0;
    // Engine answer 2 and host answer 1: a second event with mode 2, and "Bolt" stays highlighted.
    EXPECT_EQ(doc.highlightComponent(3, 4, &surface), 2);
    ASSERT_EQ(engine->events.size(), 2u);
    EXPECT_EQ(engine->events[0].pickMode, 1);
    EXPECT_EQ(engine->events[0].pending[0], &surface);
    EXPECT_THAT(control.hovers, ElementsAre("3,4:Bolt"));
    EXPECT_EQ(engine->events[1].pickMode, 2);
    EXPECT_EQ(doc.highlightedId(), "Bolt");

    engine->answers[engine::DynamicHighlight] = 4;
    control.hoverAnswer = 0;
    // Engine answer 4 and host answer 0: the host is still asked, the id is cleared and the second
    // event uses mode 0.
    EXPECT_EQ(doc.highlightComponent(5, 6, &surface), 4);
    EXPECT_EQ(doc.highlightedId(), "");
    EXPECT_EQ(engine->last().pickMode, 0);

    engine->answers[engine::DynamicHighlight] = 0;
    auto before = engine->events.size();
    // Engine answer 0: one event only and no host call.
    EXPECT_EQ(doc.highlightComponent(5, 6, &surface), 0);
    EXPECT_EQ(engine->events.size(), before + 1);  // returned at once
    EXPECT_EQ(control.hovers.size(), 2u);
}

// A point highlight passes the engine's picked point to the control for measuring.
TEST_F(ClientDocumentTest, HighlightPointFeedsTheMeasurementTool) {
    engine->answers[engine::DynamicPointHighlight] = 1;
    engine->pickedPoint = true;
    EXPECT_EQ(doc.highlightPoint(9, 9, nullptr), 1);
    EXPECT_TRUE(doc.highlightHit());
    // Flag 1 and the coordinates the recording engine returns.
    EXPECT_THAT(control.pickedPoints.back(), ElementsAre(1.0, 1.5, 2.5, 3.5));
    engine->answers[engine::DynamicPointHighlight] = 0;
    engine->pickedPoint = false;
    EXPECT_EQ(doc.highlightPoint(9, 9, nullptr), 0);
    // No hit clears highlightHit and sends flag 0.
    EXPECT_FALSE(doc.highlightHit());
    EXPECT_EQ(control.pickedPoints.back()[0], 0.0);
}

TEST_F(ClientDocumentTest, ClearSceneDropsTheTextures) {
    const std::uint8_t pixels[] = {1, 2, 3};
    ASSERT_EQ(import->createNewTexture("a", pixels, 1, 1), S_OK);
    // The count before clearing includes the one texture.
    auto live = device.liveResourceCount();
    doc.clearScene();
    EXPECT_EQ(engine->last().code, engine::SceneCleared);
    EXPECT_EQ(doc.textureCount(), 0u);
    // Clearing releases exactly that texture on the device.
    EXPECT_EQ(device.liveResourceCount(), live - 1);
}

TEST_F(ClientDocumentTest, CommitFetchesTheBoundsAndCentre) {
    // Minimum corner first, then maximum.
    engine->bounds = {0, 0, 0, 3, 4, 12};
    ASSERT_EQ(import->commitScene(), S_OK);
    EXPECT_EQ(engine->last().code, engine::CommitChanges);
    EXPECT_TRUE(doc.committed());
    // Diagonal is sqrt(3^2 + 4^2 + 12^2) = sqrt(169) = 13.
    EXPECT_FLOAT_EQ(doc.sceneDiagonal(), 13.0f);
    // Centre is the midpoint of the box: (1.5, 2, 6).
    EXPECT_THAT(doc.sceneCentre(), ElementsAre(1.5f, 2.0f, 6.0f));
    engine->answers[engine::CommitChanges] = E_FAIL;
    // A refused commit comes back as E_FAIL.
    EXPECT_EQ(import->commitScene(), E_FAIL);
}

// Pulls about things this client has no source for, and the items it has.
TEST_F(ClientDocumentTest, SyncObjectAnswersForEveryKind) {
    // The sync object answers the engine's pulls; kinds without a source are refused rather than
    // answered with guesses.
    CClientDocumentSync& sync = *doc.syncObject();
    std::string id = "engine's";
    // Kinds 3, 6, 7, 0, 10 and -1 are not implemented for changed-item ids.
    for (long kind : {3L, 6L, 7L, 0L, 10L, -1L})
        EXPECT_EQ(sync.getChangedItemId(0, kind, &id), E_NOTIMPL) << kind;
    EXPECT_EQ(sync.getChangedItemId(0, ItemKind::ComponentItem, &id), S_OK);  // no component id yet
    // With no component id pending, the engine's string is left untouched.
    EXPECT_EQ(id, "engine's");
    double box[6];
    // No box for a sketch: S_FALSE, not an error.
    EXPECT_EQ(sync.getItemAABB(0, "x", ItemKind::SketchItem, box), S_FALSE);
    double m[16];
    EXPECT_EQ(sync.getItemTransformation(0, "x", ItemKind::ViewItem, m), E_NOTIMPL);
    // Nothing pending to copy from: refused, not dereferenced.
    EXPECT_EQ(sync.getItemTransformation(0, "x", ItemKind::ComponentItem, m), E_POINTER);
    EXPECT_EQ(sync.getItemAABB(0, "x", ItemKind::PartItem, box), E_POINTER);
    EXPECT_EQ(sync.getSketchVerticesCopy(0, "x", nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    // A non-null value, so that the reset to null can be seen.
    const float* points = reinterpret_cast<const float*>(1);
    long count = 5;
    EXPECT_EQ(sync.getTemporalGeometryCopy(0, "x", &points, &count, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(points, nullptr);
    // The temporal geometry pull succeeds with nothing: null points and a count of 0.
    EXPECT_EQ(count, 0);
    double plane[6];
    // No clip plane is pending to copy from.
    EXPECT_EQ(sync.getClipPlane(0, plane), E_INVALIDARG);
}

// Known codes map to their names as spelled there; codes outside the table, including 41 inside
// the range, give "".
TEST(SyncEvents, LabelsAndCodesWithoutAnOperation) {
    EXPECT_EQ(engine::syncEventLabel(0), "PartDocumentAdded");
    EXPECT_EQ(engine::syncEventLabel(4), "ComponentMateriaExtensionChanged");
    EXPECT_EQ(engine::syncEventLabel(12), "ComponentAdded");
    EXPECT_EQ(engine::syncEventLabel(16), "ComponentAdddedToTransformationGroup");
    EXPECT_EQ(engine::syncEventLabel(31), "CommitChanges");
    EXPECT_EQ(engine::syncEventLabel(49), "HudElementRemoved");
    for (long code : {41L, 50L, 1000L, -1L, -49L})
        EXPECT_EQ(engine::syncEventLabel(code), "") << code;
}

// Model loading reads from a scratch folder; the environment variable points there for the
// fixture's lifetime.
class ParseUrlTest : public ClientDocumentTest {
protected:
    test::ScratchFolder scratch;
    // Declared after scratch so the folder exists when its path is read.
    test::ScopedEnv dataHome{"KORVALA_DATA_HOME", scratch.path().string()};
};

TEST_F(ParseUrlTest, LoadsACachedModelThroughTheBridgeIntoTheEngine) {
    // The cache path for identifier "5" under the scratch data home.
    auto path = modelCachePath("5");
    std::filesystem::create_directories(path.parent_path());
    tools::GridModel model;
    model.parts = 2;
    model.instancesPerPart = 3;
    model.featuresPerPart = 2;
    tools::writeGridModel(path, model);
    doc.parseURL("5");
    EXPECT_EQ(doc.partsCreated(), 2);
    // 2 parts x 3 instances each = 6 components.
    EXPECT_EQ(doc.componentsCreated(), 6);
    EXPECT_EQ(engine->parts.size(), 2u);
    EXPECT_EQ(engine->components.size(), 6u);
    // A whole load commits exactly once.
    EXPECT_EQ(std::count_if(engine->events.begin(), engine->events.end(),
                            [](const auto& e) { return e.code == engine::CommitChanges; }),
              1);
    // Every feature of a grid part has a feature material from the stream.
    const auto& added =
        *std::find_if(engine->events.begin(), engine->events.end(),
                      [](const auto& e) { return e.code == engine::ComponentAdded; });
    // Two features per grid part, so two feature materials.
    ASSERT_EQ(added.featureMaterials.size(), 2u);
    EXPECT_NEAR(added.featureMaterials[1][0], 0.1 + 0.01, 1e-9);
    EXPECT_EQ(control.tree.size(), 7u);  // the assembly node and six components
    EXPECT_EQ(control.progressShown.back(), "<gone>");
}

// The stream's length unit is what measurements read in; a stream without a
// usable one leaves the unit as it was.
TEST_F(ParseUrlTest, TheModelsLengthUnitReachesTheControl) {
    // Each case writes a one-node stream with a unit and ratio and lists the modelUnit calls it
    // expects.
    struct Case {
        const char* id;
        const char* unit;
        double ratio;
        std::vector<std::pair<std::string, double>> expected;
    };
    const Case cases[] = {
        {"21", "mm", 1.0, {{"mm", 1.0}}},
        {"22", "inch", 0.5, {{"inch", 0.5}}},
        {"23", "", 1.0, {}},
        {"24", "mm", 0.0, {}},
    };
    for (const Case& c : cases) {
        control.units.clear();
        const auto path = modelCachePath(c.id);
        std::filesystem::create_directories(path.parent_path());
        tools::StreamWriter writer(path);
        writer.add(tools::modelMsg(c.unit, c.ratio, ""));
        writer.add(tools::nodeMsg(1, "Root", -1));
        writer.finish();
        // Capturing keeps the loader's printed output out of the test log; the text is thrown
        // away.
        testing::internal::CaptureStdout();
        doc.parseURL(c.id);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(control.units, c.expected) << c.id;
    }
}

// An identifier that is not a decimal number is refused with E_INVALIDARG, yet the scene is still
// committed and nothing is written.
TEST_F(ParseUrlTest, RefusedIdentifierStillCommitsAndReportsTheReason) {
    try {
        doc.parseURL("../../etc/passwd");
        FAIL() << "no exception";
    } catch (const HResultException& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
        EXPECT_THAT(e.description(), HasSubstr("not a decimal number"));
    }
    EXPECT_EQ(engine->last().code, engine::CommitChanges);
    // The refusal comes before any file is made in the data home.
    EXPECT_TRUE(scratch.files().empty());
}

}  // namespace
}  // namespace korvala::model

namespace korvala::model {
namespace {

// A caught failure and the exact error text the client is expected to write for it.
struct ErrorTextCase {
    const char* name;
    platform::CaughtFailure failure;
    const char* text;
};

// Builds a failure of one kind with its message and, for HRESULT failures, the code's name.
platform::CaughtFailure failureOf(platform::CaughtFailure::Kind kind, std::string message,
                                  std::string hresultText = {}) {
    platform::CaughtFailure f;
    f.kind = kind;
    f.message = std::move(message);
    f.hresultText = std::move(hresultText);
    return f;
}

class ClientErrorTexts : public ::testing::TestWithParam<ErrorTextCase> {};

// Each case uses createNewPart as the entry point name.
TEST_P(ClientErrorTexts, EachKindOfFailureReadsAsTheClientWritesIt) {
    EXPECT_EQ(clientErrorText("createNewPart", GetParam().failure), GetParam().text);
}

using Kind = platform::CaughtFailure::Kind;
// Text shapes per kind: HRESULT text first, with an optional reason indented after a newline;
// other kinds name the exception type before the indented message; Unknown appends its words
// directly after the entry point name.
INSTANTIATE_TEST_SUITE_P(
    ClientDocument, ClientErrorTexts,
    ::testing::Values(
        ErrorTextCase{"Standard", failureOf(Kind::Standard, "bad"),
                      "|Nimbrel: createNewPart(): std::exception:\n   bad"},
        ErrorTextCase{
            "Translated", failureOf(Kind::Translated, "EXCEPTION_ACCESS_VIOLATION"),
            "|Nimbrel: createNewPart(): se_translator::exception:\n   EXCEPTION_ACCESS_VIOLATION"},
        ErrorTextCase{"HResult", failureOf(Kind::HResult, "", "E_OUTOFMEMORY"),
                      "HRESULT( E_OUTOFMEMORY ) in |Nimbrel: createNewPart"},
        ErrorTextCase{"HResultWithReason", failureOf(Kind::HResult, "\nengine text", "E_FAIL"),
                      "HRESULT( E_FAIL ) in |Nimbrel: createNewPart\n   engine text"},
        ErrorTextCase{"Text", failureOf(Kind::Text, "thrown words"),
                      "|Nimbrel: createNewPart(): exception:\n   thrown words"},
        ErrorTextCase{"Unknown", failureOf(Kind::Unknown, ""),
                      "|Nimbrel: createNewPartunknown exception"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientImport, FailedAllocationsAnswerOutOfMemory) {
    // A bad_alloc thrown inside an entry point becomes E_OUTOFMEMORY.
    HRESULT hr = clientEntryPoint("createNewPart", [] { throw std::bad_alloc(); });
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // The reason "out of memory" is indented under the HRESULT text.
    EXPECT_EQ(errorInfo(), "HRESULT( E_OUTOFMEMORY ) in |Nimbrel: createNewPart\n   out of memory");
}

// The simple import interface creates featureless parts and refuses its reserved entries.
TEST(ClientImport, SimpleImportCreatesPartsWithoutFeaturesAndRefusesTheRest) {
    auto engine = std::make_shared<test::RecordingEngine>();
    gfx::RecordingDevice device;
    CClientDocument doc(engine);
    // A null control is accepted both here and by the importer.
    ASSERT_EQ(doc.initSyncObject(&device, nullptr), S_OK);
    CClientImport import(doc, nullptr);
    ISimpleImport& simple = import;
    const float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::int32_t i[] = {0, 1, 2};
    // Nine floats for three corners and three indices; no feature counts are passed.
    ASSERT_EQ(simple.createNewPart("S", v, v, 9, i, 3), S_OK);
    EXPECT_EQ(engine->last().ids[0].second, "S");
    EXPECT_THAT(engine->last().indices, ElementsAre(0, 1, 2));
    EXPECT_TRUE(engine->last().featureCounts.empty());
    // Each reserved entry answers E_NOTIMPL.
    EXPECT_EQ(simple.reserved1(), E_NOTIMPL);
    EXPECT_EQ(simple.reserved2(), E_NOTIMPL);
    EXPECT_EQ(simple.reserved3(), E_NOTIMPL);
}

}  // namespace
}  // namespace korvala::model
