/*
 * Exercises the engine document through its sync-event interface. A fixture engine is paired with
 * a client and a recording graphics device; it receives events through raise(), with their inputs
 * staged in pending(). Each test checks the HRESULT, the error-info text and the resulting scene,
 * view, selection and highlight state. Bare tests build CHalvornDocument by hand to cover failed
 * initialization and the return of device resources and viewport slots. Free helpers for the unit
 * box, material conversion and texture matrices are checked against worked numbers. The viewport
 * slot and the occ and optim variables live in vrxkernel outside any one document, so tests that
 * change them put them back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/console.h"
#include "engine_fixture.h"
#include "platform/com/error_info.h"

namespace korvala::test {
namespace {

using namespace platform;
using engine::CHalvornDocument;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Prefix of every error text that syncEvent reports for an exception it caught; the message
// follows after the newline, as in kSyncStd + "Component ID was not unique!".
const std::string kSyncStd = "CHalvornDocument::syncEvent(): std::exception:\n";

// Tests on an engine from EngineFixture, with its client, recording device, scene() and the
// pending() inputs that the next raised event reads; the two helpers stage those inputs and raise
// the event.
class EngineDocumentTest : public EngineFixture {
protected:
    // Activating a view moves the vrxkernel current viewport slot, which outlives the fixture's
    // engine; resetting it to 0 keeps one test's active view from leaking into the next.
    void TearDown() override { vrxkernel::setCurrentViewportSlot(0); }
    // A component event raised straight at the engine, so its answer shows.
    HRESULT raiseAdd(const char* part, const char* id) {
        // Row-vector 4x4 identity with translation (5, 0, 0) in elements 12 to 14.
        static const double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
        // Fifteen material values in the layout the RenderMaterial tests use: ambient, diffuse and
        // specular all 0.5, shininess 0.5 at index 9, opacity 1 at index 10, no emissive colour
        // and 0 as the extra value at index 14.
        static const double m[15] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                     0.5, 0.5, 1,   0,   0,   0,   0};
        pending().partId = part;
        pending().componentId = id;
        pending().transformation = t;
        pending().material = m;
        // Cleared so feature materials staged by an earlier call do not reach this component.
        pending().featureMaterials.clear();
        // Returned rather than asserted, so tests can check the failing results and their texts.
        return raise(engine::ComponentAdded);
    }
    // Raises a view event for id and requires S_OK, printing the error info otherwise; a failing
    // ASSERT here ends only this helper, not the calling test.
    void view(const char* id, long code) {
        pending().viewId = id;
        ASSERT_EQ(raise(code), S_OK) << errorInfo();
    }
};

// Before initialize succeeds, syncEvent answers E_POINTER whatever the event code.
TEST(EngineDocumentBare, SyncEventBeforeInitializeAnswersEPointer) {
    CHalvornDocument document;
    EXPECT_EQ(document.syncEvent(0, engine::CommitChanges), E_POINTER);
    EXPECT_EQ(document.syncEvent(0, engine::PartDocumentAdded), E_POINTER);
}

// Covers both ways initialize refuses: a null device is an error (E_FAIL with the device text), a
// null sync interface is a skip (S_FALSE); either way the document stays uninitialized and
// syncEvent keeps answering E_POINTER.
TEST(EngineDocumentBare, InitializeFailures) {
    gfx::RecordingDevice device;
    model::CClientDocumentSync sync;
    {
        CHalvornDocument document;
        EXPECT_EQ(document.initialize(&sync, nullptr), E_FAIL);
        EXPECT_EQ(errorInfo(),
                  "CHalvornDocument::initialize(): std::exception:\n\nUnable to initialize "
                  "Direct3D Device!");
        EXPECT_EQ(document.syncEvent(0, engine::CommitChanges), E_POINTER);
    }
    {
        CHalvornDocument document;
        EXPECT_EQ(document.initialize(nullptr, &device), S_FALSE);
        EXPECT_EQ(
            errorInfo(),
            "IHalvornDocumentSync interface was not given as parameter, skipping initialization.");
        EXPECT_EQ(document.syncEvent(0, engine::CommitChanges), E_POINTER);
    }
}

TEST(EngineDocumentBare, AFailedDeviceAllocationAnswersItsResultAndKeepsNothing) {
    model::CClientDocumentSync sync;
    // Box declaration, box vertices, box indices, two quad declarations and
    // the two quad buffers.
    for (unsigned n = 1; n <= 7; ++n) {
        gfx::RecordingDevice device;
        const std::size_t before = device.liveResourceCount();
        CHalvornDocument document;
        device.failAllocation(n, D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(document.initialize(&sync, &device), D3DERR_OUTOFVIDEOMEMORY)
            << "allocation " << n;
        EXPECT_EQ(device.liveResourceCount(), before) << "allocation " << n;
        EXPECT_EQ(document.syncEvent(0, engine::CommitChanges), E_POINTER);
    }
}

// Checks the static unit box data: 24 vertices of six floats, position then normal, and 12
// triangles whose 36 indices point into them.
TEST(UnitBox, RunsFromMinusHalfToHalfWithOutwardTriangles) {
    auto v = engine::unitBoxVertices();
    auto idx = engine::unitBoxIndices();
    for (std::size_t k = 0; k < 24; ++k) {
        // Every coordinate of every position is ±0.5, so each vertex sits on a corner of the box
        // from -0.5 to 0.5.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(std::abs(v[k * 6 + a]), 0.5f);
    }
    // Counts how often each vertex is referenced, so a vertex no triangle uses fails the last
    // check.
    std::array<int, 24> used{};
    for (std::size_t t = 0; t < 12; ++t) {
        const float* p[3];
        for (int j = 0; j < 3; ++j) {
            // Checked before the index addresses v, so a bad index stops the test instead of
            // reading past the array.
            ASSERT_LT(idx[t * 3 + j], 24);
            ++used[idx[t * 3 + j]];
            p[j] = &v[idx[t * 3 + j] * 6];
        }
        float e1[3], e2[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = p[1][a] - p[0][a];
            e2[a] = p[2][a] - p[0][a];
        }
        // Cross product of the two edges; a positive dot product with the stored normal means the
        // triangle's winding agrees with that normal.
        float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
        // Only the first corner's normal is used for both checks of the triangle.
        const float* normal = p[0] + 3;
        float dot = cross[0] * normal[0] + cross[1] * normal[1] + cross[2] * normal[2];
        EXPECT_GT(dot, 0) << "triangle " << t;
        // The normal points away from the centre, through the face.
        float out = normal[0] * p[0][0] + normal[1] * p[0][1] + normal[2] * p[0][2];
        EXPECT_FLOAT_EQ(out, 0.5f) << "triangle " << t;
    }
    for (int u : used)
        EXPECT_GE(u, 1);
}

// After initialize the renderer reads the scene's resources, and the box vertex buffer holds 24
// vertices of 24 bytes (six floats) each, 576 bytes, identical byte for byte to unitBoxVertices().
TEST_F(EngineDocumentTest, InitializeGivesTheRendererTheUnitBoxAndHudDeclaration) {
    EXPECT_EQ(engine->renderer().resources(), engine->scene());
    ASSERT_NE(scene().boxVertexBuffer, nullptr);
    EXPECT_EQ(scene().boxVertexBuffer->length(), 24u * 24u);
    ASSERT_NE(scene().boxIndexBuffer, nullptr);
    EXPECT_NE(scene().hudDeclaration, nullptr);
    void* data = nullptr;
    // Read-only lock of the whole buffer; offset and size 0 select all of it in Direct3D's
    // convention.
    ASSERT_EQ(scene().boxVertexBuffer->lock(0, 0, &data, gfx::D3DLOCK_READONLY), S_OK);
    auto expected = engine::unitBoxVertices();
    EXPECT_EQ(std::memcmp(data, expected.data(), sizeof expected), 0);
    scene().boxVertexBuffer->unlock();
}

// Unknown codes, including -1 and the smallest long, are answered S_OK and leave the one instance
// in place.
TEST_F(EngineDocumentTest, CodesWithoutOperationAnswerSOkAndChangeNothing) {
    addPart("P");
    addComponent("P", "C");
    for (long code : {41L, 50L, 1000L, -1L, std::numeric_limits<long>::min()}) {
        EXPECT_EQ(raise(code), S_OK) << code;
    }
    EXPECT_EQ(scene().instances.size(), 1u);
}

// Adding to an unknown part and reusing a component id both answer E_FAIL; the duplicate attempt
// must not replace or add to the first instance, which keeps its address and leaves the part's
// instance count at 1.
TEST_F(EngineDocumentTest, ComponentAddedFailures) {
    addPart("P");
    EXPECT_EQ(raiseAdd("Q", "C"), E_FAIL);
    EXPECT_EQ(errorInfo(), kSyncStd + "Part not found from Halvorn. Unable to add component!");
    ASSERT_EQ(raiseAdd("P", "C"), S_OK);
    const auto first = scene().findInstance("C");
    EXPECT_EQ(raiseAdd("P", "C"), E_FAIL);
    EXPECT_EQ(errorInfo(), kSyncStd + "Component ID was not unique!");
    EXPECT_EQ(scene().instances.size(), 1u);
    EXPECT_EQ(scene().findInstance("C"), first);
    EXPECT_EQ(scene().findElement("P")->instanceCount, 1);
}

// A wrong component id yields three texts: show, hide and remove share one, selection has its own,
// and deselecting an existing but unselected component reports that it was not selected.
TEST_F(EngineDocumentTest, ComponentEventsOnAMissingComponentNameIt) {
    addPart("P");
    addComponent("P", "C");
    pending().componentId = "nope";
    for (long code : {engine::ComponentShown, engine::ComponentHidden, engine::ComponentRemoved}) {
        EXPECT_EQ(raise(code), E_FAIL) << code;
        EXPECT_EQ(errorInfo(), kSyncStd +
                                   "IHalvornDocumentSync::getChangedComponentId returned invalid "
                                   "ID, component was not "
                                   "found!");
    }
    EXPECT_EQ(raise(engine::ComponentSelected), E_FAIL);
    EXPECT_EQ(errorInfo(), kSyncStd + "Invalid selection, component was not found from Halvorn!");
    pending().componentId = "C";
    EXPECT_EQ(raise(engine::ComponentDeSelected), E_FAIL);
    EXPECT_EQ(errorInfo(), kSyncStd + "Invalid DeSelection, the component was not selected!");
}

// When pulling the event's data from the client fails, syncEvent returns the pull's own HRESULT
// (E_INVALIDARG here) with an error text naming the event, not a std::exception text under
// kSyncStd.
TEST_F(EngineDocumentTest, AFailedPullEndsTheEventWithItsOwnResult) {
    addPart("P");
    addComponent("P", "C");
    pending().componentId = "C";
    pending().extensionKind = 0;  // nothing pending: the pull answers E_INVALIDARG
    EXPECT_EQ(raise(engine::ComponentMateriaExtensionChanged), E_INVALIDARG);
    EXPECT_EQ(errorInfo(), "HRESULT( E_INVALIDARG ) in |Nimbrel: ComponentMateriaExtensionChanged");
}

// Traces the commit guard: a commit before any frame works; drawModelFresh starts a dynamic
// sequence in which commits answer E_FAIL, later drawModel frames keep it in force, and only after
// beginDynamicDraw does a commit succeed again.
TEST_F(EngineDocumentTest, CommitIsRefusedBetweenFreshDrawAndDynamicDraw) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P");
    addComponent("P", "C");
    ASSERT_EQ(raise(engine::CommitChanges), S_OK);
    ASSERT_EQ(engine->drawModelFresh(0), S_OK) << errorInfo();
    EXPECT_EQ(raise(engine::CommitChanges), E_FAIL);
    EXPECT_EQ(
        errorInfo(),
        kSyncStd +
            "\nCommit is not allowed during dynamic sequence. IHalvornDocument::stopDynamics must "
            "be called prior to next Commit.\n");
    ASSERT_EQ(engine->drawModel(0), S_OK);  // state 1 stays until the motion ends
    EXPECT_EQ(raise(engine::CommitChanges), E_FAIL);
    ASSERT_EQ(engine->beginDynamicDraw(0), S_OK);
    EXPECT_EQ(raise(engine::CommitChanges), S_OK) << errorInfo();
}

// With a view active but nothing added, drawModel answers E_FAIL with the scene-empty text.
TEST_F(EngineDocumentTest, DrawingAnEmptySceneFailsWithItsText) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    EXPECT_EQ(engine->drawModel(0), E_FAIL);
    EXPECT_THAT(errorInfo(),
                HasSubstr("IHalvornDocument::drawModel: Scene is empty or it's not ready."));
}

// Four squares at x = 0, 2, 4 and 6 with C2 hidden: three are visible, and integer property 2
// reports 6 polygons, two per visible square; the recording device must also have seen indexed
// draw calls.
TEST_F(EngineDocumentTest, DrawModelQueuesTheShownInstancesOfTheView) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P");
    for (int i = 0; i < 4; ++i)
        addComponent("P", ("C" + std::to_string(i)).c_str(), i * 2.0);
    client.hideComponent("C2");
    client.commitScene();
    ASSERT_EQ(engine->drawModel(0), S_OK) << errorInfo();
    long visible = 0, polygons = 0;
    ASSERT_EQ(engine->getIntPropertyValue(1, &visible), S_OK);
    ASSERT_EQ(engine->getIntPropertyValue(2, &polygons), S_OK);
    EXPECT_EQ(visible, 3);
    EXPECT_EQ(polygons, 6);
    EXPECT_GT(device.countOf("drawIndexedPrimitive"), 0u);
}

// The frames of a motion draw what the fresh frame queued: whatever is
// destroyed meanwhile must leave the queues (AddressSanitizer shows it).
TEST_F(EngineDocumentTest, ADestroyedDrawableLeavesTheQueuesOfAMotion) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P", 2);
    addComponent("P", "C");
    addComponent("P", "D", 2);
    client.addTextAnnotation("T", "first", 0, 0);
    client.commitScene();
    // The fresh frame fills the queues that the following drawModel frames replay; between frames
    // C is removed, then the annotation T is replaced, then T is removed during the dynamic phase.
    ASSERT_EQ(engine->drawModelFresh(0), S_OK) << errorInfo();
    pending().componentId = "C";
    ASSERT_EQ(raise(engine::ComponentRemoved), S_OK);
    EXPECT_EQ(engine->drawModel(0), S_OK) << errorInfo();
    ASSERT_EQ(engine->drawModelFresh(0), S_OK) << errorInfo();
    client.addTextAnnotation("T", "second", 0, 0);
    EXPECT_EQ(engine->drawModel(0), S_OK) << errorInfo();
    // Adding T again replaces its text rather than creating a second annotation.
    EXPECT_EQ(engine->textAnnotation("T")->text, "second");
    ASSERT_EQ(engine->beginDynamicDraw(0), S_OK);
    client.removeTextAnnotation("T");
    EXPECT_EQ(engine->drawModel(0), S_OK) << errorInfo();
    EXPECT_EQ(engine->currentView()->drawState(), 3);
}

// The engine offers one user clip plane: a second creation fails until the first is removed, and
// creating an id that already exists fails without touching the existing plane.
TEST_F(EngineDocumentTest, OnlyOneUserClipPlane) {
    pending().planeId = "A";
    ASSERT_EQ(raise(engine::UserClipPlaneCreated), S_OK);
    pending().planeId = "B";
    EXPECT_EQ(raise(engine::UserClipPlaneCreated), E_FAIL);
    EXPECT_EQ(errorInfo(),
              kSyncStd + "UserClipPlaneCreated failed: no more available clipping planes!");
    client.removeClipPlane("A");
    pending().planeId = "B";
    EXPECT_EQ(raise(engine::UserClipPlaneCreated), S_OK);
    // Six values per plane: the normal (0, 0, 1) then a point (0, 0, 2), as point[2] == 2 and
    // normal[2] == 1 below confirm; box gives one corner then the opposite one.
    const double plane[6] = {0, 0, 1, 0, 0, 2};
    const double box[6] = {-1, -1, -1, 1, 1, 1};
    client.changeClipPlane("B", plane, box);
    ASSERT_EQ(engine->clipPlanes().count("B"), 1u);
    EXPECT_EQ(engine->clipPlanes().at("B").point[2], 2.0);
    // The renderer's section planes hold the same plane, so the change reaches the passes with no
    // further step.
    EXPECT_EQ(engine->renderer().sectionPlanes.first()->normal[2], 1.0)
        << "where the passes read it";
    pending().planeId = "B";
    EXPECT_EQ(raise(engine::UserClipPlaneCreated), E_FAIL) << "the same identifier again";
    EXPECT_EQ(engine->clipPlanes().at("B").point[2], 2.0) << "the first plane is untouched";
    pending().planeId = "A";
    // Even with client data staged for A, the change fails because the engine no longer knows the
    // id A.
    pending().clipPlanes["A"] = {};
    EXPECT_EQ(raise(engine::UserClipPlaneChanged), E_FAIL);
    EXPECT_EQ(errorInfo(),
              kSyncStd + "Event UserClipPlaneChanged failed: given plane id is not valid!");
}

// Creating a clip plane clears the whole selection: the engine's list, the instance's selected
// flag, and the highlighted style bit of the instance and of each of its features.
TEST_F(EngineDocumentTest, CreatingAClipPlaneDeselectsEverything) {
    addPart("P", 2);
    addComponent("P", "C");
    client.selectComponent("C");
    ASSERT_EQ(engine->selected().size(), 1u);
    pending().planeId = "A";
    ASSERT_EQ(raise(engine::UserClipPlaneCreated), S_OK);
    auto* c = scene().findInstance("C");
    EXPECT_TRUE(engine->selected().empty());
    EXPECT_EQ(c->selected, 0);
    EXPECT_EQ(c->styleWord() & Rendering::kHighlightedBit, 0u);
    for (auto& f : c->features)
        EXPECT_EQ(f->styleWord() & Rendering::kHighlightedBit, 0u);
}

// From the table: 0 maps to index 1, values in (0, 1] map to about 127 times the value (0.5 to 63,
// 2/127 to 2, 1 to 127), and anything above 1, negative or NaN maps to 127.
TEST(RenderMaterial, ShininessIndex) {
    struct Case {
        double shininess;
        std::uint32_t index;
    };
    const Case cases[] = {{0.0, 1},    {2.0, 127},   {0.5, 63},           {1.0, 127},
                          {-0.1, 127}, {1e300, 127}, {std::nan(""), 127}, {2.0 / 127, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(engine::shininessIndex(c.shininess), c.index) << c.shininess;
}

// Layout of the 15 values: ambient 0-2, diffuse 3-5, specular 6-8, shininess 9, opacity 10,
// emissive 11-13 and an extra value at 14; the opacity 0.25 becomes the alpha of all four colours,
// and shininess 0 gives index 1.
TEST(RenderMaterial, ColoursTakeTheOpacityAsAlpha) {
    const double m[15] = {0.1, 0.2, 0.3,  0.4,  0.5,  0.6,  0.7, 0.8,
                          0.9, 0.0, 0.25, 0.11, 0.12, 0.13, 7};
    auto r = engine::renderMaterial(m, 15, engine::textureMatrix(1, 1, 0));
    EXPECT_EQ(r.material.Ambient, (gfx::ColorValue{0.1f, 0.2f, 0.3f, 0.25f}));
    EXPECT_EQ(r.material.Diffuse, (gfx::ColorValue{0.4f, 0.5f, 0.6f, 0.25f}));
    EXPECT_EQ(r.material.Specular, (gfx::ColorValue{0.7f, 0.8f, 0.9f, 0.25f}));
    EXPECT_EQ(r.material.Emissive, (gfx::ColorValue{0.11f, 0.12f, 0.13f, 0.25f}));
    EXPECT_EQ(r.material.Power, 30.0f);
    EXPECT_EQ(r.shininess, 1u);
    EXPECT_EQ(r.opacity(), 0.25f);
    EXPECT_EQ(r.extra, 7.0f);
    // With only 14 values there is no index 14, so the extra value defaults to 0.
    auto feature = engine::renderMaterial(m, 14, engine::textureMatrix(1, 1, 0));
    EXPECT_EQ(feature.extra, 0.0f);
}

// With scale (2, 3) and 90 degrees, the 2x2 part in row-vector form is [[0, 2], [-3, 0]], stored
// in elements 0, 1, 4 and 5 of a 4x4 matrix whose element 10 stays 1.
TEST(RenderMaterial, TextureMatrixScalesThenRotates) {
    auto t = engine::textureMatrix(2, 3, 90);
    // Row vector (1, 0) becomes (0, 2); (0, 1) becomes (-3, 0).
    EXPECT_NEAR(t[0], 0, 1e-6);
    EXPECT_NEAR(t[1], 2, 1e-6);
    EXPECT_NEAR(t[4], -3, 1e-6);
    EXPECT_NEAR(t[5], 0, 1e-6);
    EXPECT_EQ(t[10], 1);
}

// getComponentMaterial writes the instance's current material in the 15-value layout, with index 9
// as shininess index / 127: the stored 0 becomes index 1 and reads back as 1/127; after the change
// to shininess 0.5, index 63 reads back as 63/127.
TEST_F(EngineDocumentTest, ComponentMaterialReportsTheCurrentSlot) {
    addPart("P");
    addComponent("P", "C", 0,
                 {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.6, 0.0, 1.0, 0.1, 0.2, 0.3, 0});
    double m[15]{};
    ASSERT_EQ(engine->getComponentMaterial("C", m), S_OK);
    EXPECT_NEAR(m[3], 0.5, 1e-6);
    EXPECT_NEAR(m[8], 0.6, 1e-6);
    EXPECT_NEAR(m[9], 1.0 / 127, 1e-9);  // shininess 0 keeps power index 1
    const double changed[15] = {0.9, 0.9, 0.9, 0.1, 0.2, 0.3, 0.5, 0.5, 0.5, 0.5, 1.0, 0, 0, 0, 0};
    client.setComponentMaterial("C", changed);
    ASSERT_EQ(engine->getComponentMaterial("C", m), S_OK);
    EXPECT_NEAR(m[3], 0.1, 1e-6);
    EXPECT_NEAR(m[9], 63.0 / 127, 1e-9);
    EXPECT_EQ(engine->getComponentMaterial("X", m), E_FAIL);
    EXPECT_EQ(errorInfo(),
              "CHalvornDocument::getComponentMaterial(): std::exception:\n"
              "getComponentMaterial() invalid component ID, component was not found!");
}

// Float property 8 is kept within [1, 100]: 0.5 and -3 become 1, 250 becomes 100 and 42 stays; NaN
// is refused with E_INVALIDARG and leaves the 1 from the last valid set.
TEST_F(EngineDocumentTest, FloatPropertyEightIsClamped) {
    struct Case {
        float set;
        float stored;
    };
    const Case cases[] = {{0.5f, 1.0f}, {250.0f, 100.0f}, {42.0f, 42.0f}, {-3.0f, 1.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(engine->setFloatPropertyValue(8, &c.set), S_OK);
        float got = 0;
        ASSERT_EQ(engine->getFloatPropertyValue(8, &got), S_OK);
        EXPECT_EQ(got, c.stored) << c.set;
    }
    const float nan = std::nanf("");
    EXPECT_EQ(engine->setFloatPropertyValue(8, &nan), E_INVALIDARG);
    EXPECT_EQ(engine->contributionThreshold(), 1.0f);
}

// Property 3 takes three floats that read back unchanged. Property 7 holds the scene bounds, one
// corner then the other, and refuses a set. A unit square placed at x = 3 gives (3, 0, 0) to (4,
// 1, 0), which the client also sees after the commit.
TEST_F(EngineDocumentTest, ColourPropertiesSetAlphaAndSceneBoundsAreReadOnly) {
    const float c[3] = {0.1f, 0.2f, 0.3f};
    ASSERT_EQ(engine->setFloatPropertyValue(3, c), S_OK);
    float got[3]{};
    ASSERT_EQ(engine->getFloatPropertyValue(3, got), S_OK);
    EXPECT_THAT(got, ElementsAre(0.1f, 0.2f, 0.3f));
    float bounds[6] = {};
    EXPECT_EQ(engine->setFloatPropertyValue(7, bounds), E_INVALIDARG);
    addPart("P");
    addComponent("P", "C", 3);
    client.commitScene();
    ASSERT_EQ(engine->getFloatPropertyValue(7, bounds), S_OK);
    EXPECT_THAT(bounds, ElementsAre(3, 0, 0, 4, 1, 0));
    EXPECT_THAT(client.sceneBounds(), ElementsAre(3, 0, 0, 4, 1, 0));
}

TEST_F(EngineDocumentTest, IntegerProperties) {
    // Property 7 is set to 9 (8 | 1) but reads 1; property 8 set to 5 also reads 1.
    long v = 8 | 1;
    ASSERT_EQ(engine->setIntPropertyValue(7, &v), S_OK);
    long got = 0;
    ASSERT_EQ(engine->getIntPropertyValue(7, &got), S_OK);
    EXPECT_EQ(got, 1);  // the console is not running

    v = 5;
    ASSERT_EQ(engine->setIntPropertyValue(8, &v), S_OK);
    ASSERT_EQ(engine->getIntPropertyValue(8, &got), S_OK);
    EXPECT_EQ(got, 1);

    // Properties 12 and 14 read the kernel variables occ and optim, whatever was set through them:
    // occ 0 or 1 reads 0 or 1, optim 0 reads 1 and optim 1 reads 0. The variables outlive this
    // test, so their values are saved and restored.
    auto& occ = vrxkernel::occVariable();
    auto& optim = vrxkernel::optimVariable();
    const int occBefore = occ.value(), optimBefore = optim.value();
    v = 1;
    ASSERT_EQ(engine->setIntPropertyValue(12, &v), S_OK);
    v = 0;
    ASSERT_EQ(engine->setIntPropertyValue(14, &v), S_OK);
    struct Case {
        int occ, optim;
        long occlusion, optimisationsOff;
    };
    for (const Case& c : {Case{0, 0, 0, 1}, Case{1, 1, 1, 0}}) {
        occ.setValue(c.occ);
        optim.setValue(c.optim);
        ASSERT_EQ(engine->getIntPropertyValue(12, &got), S_OK);
        EXPECT_EQ(got, c.occlusion);
        ASSERT_EQ(engine->getIntPropertyValue(14, &got), S_OK);
        EXPECT_EQ(got, c.optimisationsOff);
    }
    occ.setValue(occBefore);
    optim.setValue(optimBefore);

    // With two instances committed, property 4 reads 2 and property 5 reads 4; property 17 cannot
    // be read, and property 3 cannot be set as an integer.
    addPart("P");
    addComponent("P", "A");
    addComponent("P", "B", 2);
    client.commitScene();
    ASSERT_EQ(engine->getIntPropertyValue(4, &got), S_OK);
    EXPECT_EQ(got, 2);
    ASSERT_EQ(engine->getIntPropertyValue(5, &got), S_OK);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(engine->getIntPropertyValue(17, &got), E_INVALIDARG);
    EXPECT_EQ(engine->setIntPropertyValue(3, &v), E_INVALIDARG);
}

// The version text is the product title joined directly to the engine version, and the client
// shows it with a trailing newline.
TEST_F(EngineDocumentTest, VersionIsTheProductTitleFollowedByTheEngineVersion) {
    std::string version;
    ASSERT_EQ(engine->getVersion(&version), S_OK);
    EXPECT_EQ(version,
              "Halvorn|Sambrel 2011 Release 0Halvorn|VRX for DirectX 4.0 Test 109 (4.0.109.0)");
    EXPECT_EQ(client.versionText(), version + "\n");
}

// S_FALSE, not an error, marks a missing part or component. A component id is not found as a part,
// nor a part id as a component, and a null component id also answers S_FALSE.
TEST_F(EngineDocumentTest, PartAndComponentExistence) {
    addPart("P");
    addComponent("P", "C");
    EXPECT_EQ(engine->partExists("P"), S_OK);
    EXPECT_EQ(engine->partExists2("P"), S_OK);
    EXPECT_EQ(engine->partExists("C"), S_FALSE);
    EXPECT_EQ(engine->componentExists("C"), S_OK);
    EXPECT_EQ(engine->componentExists("P"), S_FALSE);
    EXPECT_EQ(engine->componentExists(nullptr), S_FALSE);
}

// Components c and a are selected in that order, yet getSelectedIds fills the caller's array in id
// order; with room for one it returns "a", the first by id, not the first selected.
TEST_F(EngineDocumentTest, SelectionInIdOrderWithinTheCallersArray) {
    addPart("P", 2);
    for (const char* id : {"b", "c", "a"})
        addComponent("P", id);
    client.selectComponent("c");
    client.selectComponent("a");
    long count = 0;
    ASSERT_EQ(engine->getSelectedCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    std::string ids[2];
    ASSERT_EQ(engine->getSelectedIds(2, ids), S_OK);
    EXPECT_THAT(ids, ElementsAre("a", "c"));
    std::string one[1];
    ASSERT_EQ(engine->getSelectedIds(1, one), S_OK);
    EXPECT_EQ(one[0], "a");
    auto* c = scene().findInstance("c");
    EXPECT_NE(c->styleWord() & Rendering::kHighlightedBit, 0u);
    for (auto& f : c->features)
        EXPECT_NE(f->styleWord() & Rendering::kHighlightedBit, 0u);
    client.deselectComponent("c");
    EXPECT_EQ(c->styleWord() & Rendering::kHighlightedBit, 0u);
    ASSERT_EQ(engine->getSelectedCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}

// Before removal, C is referenced from the selection, from the transformation cache (by the
// uncommitted move) and from the three highlight fields. Removal must clear each of them, while D
// keeps its own transformation with x = 2.
TEST_F(EngineDocumentTest, DestroyingAnInstanceDropsEveryReferenceToIt) {
    addPart("P", 2);
    addComponent("P", "C");
    addComponent("P", "D", 2);
    client.selectComponent("C");
    const double moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1};
    client.setComponentTransformation("C", moved);
    auto* c = scene().findInstance("C");
    engine->highlight.highlighted = c->features[1].get();
    engine->highlight.lastHit = c;
    engine->highlight.lastPoint = 3;
    ASSERT_EQ(engine->transformationCache().size(), 1u);

    pending().componentId = "C";
    ASSERT_EQ(raise(engine::ComponentRemoved), S_OK) << errorInfo();
    EXPECT_TRUE(engine->selected().empty());
    EXPECT_TRUE(engine->transformationCache().empty());
    EXPECT_EQ(engine->highlight.highlighted, nullptr);
    EXPECT_EQ(engine->highlight.lastHit, nullptr);
    EXPECT_EQ(engine->highlight.lastPoint, -1);
    std::string id;
    EXPECT_EQ(engine->getHighlightedId(&id), S_FALSE);
    double m[16];
    EXPECT_EQ(engine->getComponentTransformation("C", m), E_FAIL);
    EXPECT_EQ(errorInfo(),
              "CHalvornDocument::getComponentTransformation(): std::exception:\n"
              "getComponentTransformation() invalid component ID, component was not found!");
    ASSERT_EQ(engine->getComponentTransformation("D", m), S_OK);
    EXPECT_EQ(m[12], 2.0);
}

// Clearing the scene drops the selection and the last hit along with every instance and element,
// and a commit afterwards still answers S_OK.
TEST_F(EngineDocumentTest, ClearingTheSceneDropsEveryReference) {
    addPart("P");
    addComponent("P", "C");
    client.selectComponent("C");
    engine->highlight.lastHit = scene().findInstance("C");
    client.clearScene();
    EXPECT_TRUE(engine->selected().empty());
    EXPECT_EQ(engine->highlight.lastHit, nullptr);
    EXPECT_TRUE(scene().instances.empty());
    EXPECT_TRUE(scene().elements.empty());
    EXPECT_EQ(raise(engine::CommitChanges), S_OK);
}

// An uncommitted transformation waits in the cache under the component id. Reads go through it (z
// = 6 at element 14), and the world box already moves, its minimum x going from 0 to 4. The commit
// empties the cache.
TEST_F(EngineDocumentTest, TransformationsGoThroughTheCacheUntilCommit) {
    addPart("P");
    addComponent("P", "C");
    const double moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    client.setComponentTransformation("C", moved);
    EXPECT_EQ(engine->transformationCache().count("C"), 1u);
    double m[16];
    ASSERT_EQ(engine->getComponentTransformation("C", m), S_OK);
    EXPECT_EQ(m[14], 6.0);
    EXPECT_EQ(scene().findInstance("C")->worldBox.min[0], 4.0);
    client.commitScene();
    EXPECT_TRUE(engine->transformationCache().empty());
}

// Views get the lowest free viewport slot: View1 to View3 take 0, 1 and 2. Removing View2 frees
// slot 1 in both the engine and the kernel, and View4 then takes 1 rather than 3.
TEST_F(EngineDocumentTest, ViewsTakeTheLowestFreeSlot) {
    for (const char* id : {"View1", "View2", "View3"})
        view(id, engine::ViewCreated);
    EXPECT_EQ(engine->view("View2")->slot(), 1);
    view("View2", engine::ViewRemoved);
    EXPECT_TRUE(engine->viewSlotFree(1));
    EXPECT_FALSE(vrxkernel::viewportSlotInUse(1));
    view("View4", engine::ViewCreated);
    EXPECT_EQ(engine->view("View4")->slot(), 1);
    EXPECT_TRUE(vrxkernel::viewportSlotInUse(1));

    // An unknown view id answers E_INVALIDARG for activation and for removal.
    pending().viewId = "View9";
    EXPECT_EQ(raise(engine::ViewActivated), E_INVALIDARG);
    EXPECT_EQ(raise(engine::ViewRemoved), E_INVALIDARG);

    addPart("P");
    addComponent("P", "C");
    view("View3", engine::ViewActivated);
    EXPECT_EQ(vrxkernel::currentViewportSlot(), 2);
    EXPECT_EQ(engine->currentView(), engine->view("View3"));
    // Hiding acts on the current slot only: View3's slot 2 hides C while slot 0 still shows it.
    client.hideComponent("C");
    auto* c = scene().findInstance("C");
    EXPECT_EQ(c->shownInSlot[2], 0);
    EXPECT_EQ(c->shownInSlot[0], 1);

    // Frustum values, in the order left, right, bottom, top, near, far, go to the active view: the
    // far value 100 lands in View3's frustumParameters[5].
    const float frustum[6] = {-1, 1, -2, 2, 0.5f, 100};
    ASSERT_EQ(engine->setFloatPropertyValue(6, frustum), S_OK);
    EXPECT_EQ(engine->view("View3")->frustumParameters[5], 100.0);
}

// Slots taken by views return to the kernel when the document and its client are destroyed, even
// though no view was removed.
TEST(EngineDocumentBare, DestroyingTheDocumentGivesItsSlotsBack) {
    gfx::RecordingDevice device;
    model::HeadlessControl control;
    {
        auto engine = std::make_shared<CHalvornDocument>();
        model::CClientDocument client(engine);
        ASSERT_EQ(client.initSyncObject(&device, &control), S_OK);
        client.createView("View1");
        client.createView("View2");
        EXPECT_TRUE(vrxkernel::viewportSlotInUse(1));
    }
    EXPECT_FALSE(vrxkernel::viewportSlotInUse(0));
    EXPECT_FALSE(vrxkernel::viewportSlotInUse(1));
}

// Opacity 0.5 marks the instance transparent through four things: the style bit, the transparent
// flag, the material opacity and the bit on its whole-part feature. Opacity 1.0 clears the bit and
// the flag again.
TEST_F(EngineDocumentTest, TransparencyFollowsTheSlotsInUse) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P", 2);
    addComponent("P", "C");
    auto* c = scene().findInstance("C");
    client.setComponentTransparency("C", 0.5);
    EXPECT_NE(c->styleWord() & Rendering::kTransparentBit, 0u);
    EXPECT_EQ(c->transparent, 1);
    EXPECT_EQ(c->materials[0].opacity(), 0.5f);
    EXPECT_NE(c->wholePartFeatures[0]->styleWord() & Rendering::kTransparentBit, 0u);
    client.setComponentTransparency("C", 1.0);
    EXPECT_EQ(c->styleWord() & Rendering::kTransparentBit, 0u);
    EXPECT_EQ(c->transparent, 0);
}

TEST_F(EngineDocumentTest, FeatureMaterialsOfAComponent) {
    addPart("P", 2);
    double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<double> m = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1.0, 0, 0, 0, 0};
    // Feature 1 red and half transparent; feature 0 takes the component's.
    std::vector<double> fm = {1, 0.5, 0.5, 0.5, 0.9, 0.1, 0.1, 0.5, 0.5, 0.5, 0.5, 0.5, 0, 0, 0};
    // Each feature-material entry is a feature index followed by 14 material values, so fm is one
    // entry (count 1): index 1, diffuse red 0.9 at fm[4], opacity 0.5 at fm[11]. Feature 0 keeps
    // the component's material, the features are no longer uniform, and the one transparent
    // feature makes the instance transparent.
    client.createNewComponent("P", "C", "", t, m.data(), 0, fm.data(), 1, nullptr);
    auto* c = scene().findInstance("C");
    EXPECT_EQ(c->features[1]->material.material.Diffuse.r, 0.9f);
    EXPECT_EQ(c->features[1]->material.opacity(), 0.5f);
    EXPECT_NE(c->features[1]->styleWord() & Rendering::kTransparentBit, 0u);
    EXPECT_EQ(c->features[0]->material.material.Diffuse.r, 0.5f);
    EXPECT_EQ(c->uniformFeatures, 0);
    EXPECT_EQ(c->transparent, 1);
}

TEST_F(EngineDocumentTest, OnlyTheTextureAloneExtensionChangesTheMaterial) {
    addPart("P");
    struct Case {
        long type;  // of the client's operation
        long textureMode;
        float value;
    };
    // Each case adds its own component and then an extension. Only type 5 changes the current
    // material, setting texture mode 5 and extension value 0.75; types 2 and 3 leave both at 0.
    const Case cases[] = {{2, 0, 0.0f}, {3, 0, 0.0f}, {5, 5, 0.75f}};
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "C" + std::to_string(n++);
        addComponent("P", id.c_str());
        client.createNewMaterialExtension(c.type, nullptr, 0.75);
        const auto& m = scene().findInstance(id)->currentMaterial();
        EXPECT_EQ(m.textureMode, c.textureMode) << c.type;
        EXPECT_EQ(m.extensionValue, c.value) << c.type;
    }
}

// With View2 active in slot 1, hiding or showing all changes slot 1 and leaves slot 0 as it was;
// showing B alone afterwards also writes slot 1.
TEST_F(EngineDocumentTest, HidingAllAndShowingAllTouchOnlyTheCurrentSlot) {
    for (const char* id : {"View1", "View2"})
        view(id, engine::ViewCreated);
    view("View2", engine::ViewActivated);
    addPart("P");
    addComponent("P", "A");
    addComponent("P", "B", 2);
    ASSERT_EQ(raise(engine::AllComponentsHidden), S_OK);
    for (const char* id : {"A", "B"}) {
        EXPECT_EQ(scene().findInstance(id)->shownInSlot[1], 0) << id;
        EXPECT_EQ(scene().findInstance(id)->shownInSlot[0], 1) << id;
    }
    client.showComponent("B");
    EXPECT_EQ(scene().findInstance("B")->shownInSlot[1], 1);
    ASSERT_EQ(raise(engine::AllComponentsShown), S_OK);
    EXPECT_EQ(scene().findInstance("A")->shownInSlot[1], 1);
}

TEST_F(EngineDocumentTest, TextAndHudElements) {
    // A text annotation gets a default font (Verdana, cell height 14) and format 0, with its
    // position in matrix elements 12 and 13. A text label uses cell height 12 and format 2. Each
    // is registered in the scene's map, and removal drops it from both lookups.
    client.addTextAnnotation("T", "hello", 10, 20);
    const auto* t = engine->textAnnotation("T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "hello");
    EXPECT_EQ(t->font.family, "Verdana");
    EXPECT_EQ(t->font.cellHeight, 14);
    EXPECT_EQ(t->format, 0u);
    EXPECT_EQ(t->matrix[12], 10.0);
    EXPECT_EQ(t->matrix[13], 20.0);
    EXPECT_EQ(t->styleWord() & Rendering::kModeMask, Rendering::kModeTextAnnotation);
    EXPECT_EQ(scene().textAnnotations.at("T"), t);

    static const char label[] = "12.5 mm";
    client.addTextLabel("L", label, 1, 2);
    const auto* l = engine->textAnnotation("L");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text, label);
    EXPECT_EQ(l->font.cellHeight, 12);
    EXPECT_EQ(l->format, 2u);

    client.removeTextAnnotation("T");
    EXPECT_EQ(engine->textAnnotation("T"), nullptr);
    EXPECT_EQ(scene().textAnnotations.count("T"), 0u);

    std::shared_ptr<gfx::Texture> texture;
    ASSERT_EQ(device.createTexture(4, 4, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, texture),
              S_OK);
    // Arguments are x, y, width, height and anchor; the matrix starts with width, height, x, y, so
    // (5, 6, 64, 32) reads back as 64, 32, 5, 6.
    client.addHudElement("H", texture.get(), 5, 6, 64, 32, 3);
    const auto* h = engine->hudElement("H");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->anchor, 3);
    EXPECT_THAT(std::vector<double>(h->matrix.begin(), h->matrix.begin() + 4),
                ElementsAre(64, 32, 5, 6));
    EXPECT_EQ(h->texture.get(), texture.get());
    EXPECT_EQ(scene().hudElements.at("H"), h);
    client.removeHudElement("H");
    EXPECT_EQ(engine->hudElement("H"), nullptr);
    EXPECT_EQ(scene().hudElements.count("H"), 0u);
}

// Text annotations come with the device resources their pass draws with;
// one whose resources cannot be made still exists, without them.
TEST_F(EngineDocumentTest, TextAnnotationsGetTheirFourDeviceResources) {
    client.addTextAnnotation("T", "hello", 10, 20);
    auto* t = const_cast<vrxkernel::TextAnnotationElement*>(engine->textAnnotation("T"));
    ASSERT_NE(t, nullptr);
    std::span<gfx::Resource* const> resources;
    ASSERT_EQ(t->getDeviceResources(resources), Rendering::kDone);
    // Two 512 by 256 textures, the first without alpha and the second with it, then the quad
    // vertex buffer and its declaration, in that order.
    ASSERT_EQ(resources.size(), 4u);
    const gfx::Format formats[2] = {gfx::D3DFMT_X8R8G8B8, gfx::D3DFMT_A8R8G8B8};
    for (int i = 0; i < 2; ++i) {
        auto* texture = dynamic_cast<gfx::Texture*>(resources[i]);
        ASSERT_NE(texture, nullptr);
        gfx::SurfaceDesc desc{};
        ASSERT_EQ(texture->getLevelDesc(0, desc), S_OK);
        EXPECT_EQ(desc.Width, 512u);
        EXPECT_EQ(desc.Height, 256u);
        EXPECT_EQ(desc.Format, gfx::DWORD(formats[i]));
    }
    auto* quad = dynamic_cast<gfx::VertexBuffer*>(resources[2]);
    ASSERT_NE(quad, nullptr);
    // 144 bytes; at the 24 bytes of the six floats read below per vertex, that is six vertices.
    EXPECT_EQ(quad->length(), 144u);
    void* data = nullptr;
    ASSERT_EQ(quad->lock(0, 0, &data, gfx::D3DLOCK_READONLY), S_OK);
    float first[6];
    std::memcpy(first, data, sizeof first);
    quad->unlock();
    // The first vertex starts at the annotation's position (10, 20).
    EXPECT_THAT(first, ElementsAre(10, 20, 1, 1, 0, 1));
    EXPECT_NE(dynamic_cast<gfx::VertexDeclaration*>(resources[3]), nullptr);

    // With every allocation failing, the annotation is still created but reports its resources as
    // done with an empty list. Allocations are allowed again before anything else is made.
    device.failAllAllocations(D3DERR_OUTOFVIDEOMEMORY);
    client.addTextAnnotation("U", "no room", 0, 0);
    device.failAllAllocations(0);
    auto* u = const_cast<vrxkernel::TextAnnotationElement*>(engine->textAnnotation("U"));
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->getDeviceResources(resources), Rendering::kDone);
    EXPECT_TRUE(resources.empty());
}

// Enabling the section view sets the section bit on scene instances and their features. The text
// annotation's style word stays exactly its mode value. Disabling clears the bit.
TEST_F(EngineDocumentTest, SectionViewMarksSceneDrawablesOnly) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P", 2);
    addComponent("P", "C");
    client.addTextAnnotation("T", "x", 0, 0);
    ASSERT_EQ(raise(engine::SectionViewEnabled), S_OK);
    auto* c = scene().findInstance("C");
    EXPECT_TRUE(engine->currentView()->sectionView);
    EXPECT_NE(c->styleWord() & Rendering::kSectionBit, 0u);
    EXPECT_NE(c->features[1]->styleWord() & Rendering::kSectionBit, 0u);
    EXPECT_EQ(engine->textAnnotation("T")->styleWord(), Rendering::kModeTextAnnotation);
    ASSERT_EQ(raise(engine::SectionViewDisabled), S_OK);
    EXPECT_EQ(c->styleWord() & Rendering::kSectionBit, 0u);
}

// While the section view is on, instances are classified against the user plane: a drawable wholly
// on the kept side loses the section bit, and one the plane crosses or removes keeps it.
TEST_F(EngineDocumentTest, MovingThePlaneKeepsTheSectionBitOnlyWhereItMayCut) {
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P", 2);
    addComponent("P", "Near", 0.0);
    addComponent("P", "Far", 5.0);
    client.commitScene();
    auto* nearSquare = scene().findInstance("Near");
    auto* farSquare = scene().findInstance("Far");
    // True only if the instance and every feature carry the section bit; plain is the opposite,
    // true only if none of them does.
    auto sectioned = [](vrxkernel::ElementInstance* i) {
        bool all = (i->styleWord() & Rendering::kSectionBit) != 0;
        for (auto& f : i->features)
            all &= (f->styleWord() & Rendering::kSectionBit) != 0;
        return all;
    };
    auto plain = [](vrxkernel::ElementInstance* i) {
        bool none = (i->styleWord() & Rendering::kSectionBit) == 0;
        for (auto& f : i->features)
            none &= (f->styleWord() & Rendering::kSectionBit) == 0;
        return none;
    };

    pending().planeId = "Plane1";
    ASSERT_EQ(raise(engine::UserClipPlaneCreated), S_OK);
    ASSERT_EQ(raise(engine::SectionViewEnabled), S_OK);
    EXPECT_TRUE(sectioned(nearSquare)) << "a zero plane classifies nothing";
    EXPECT_TRUE(sectioned(farSquare));

    // Keeps x <= 2: the near square stays whole, the far one is cut away.
    const double keepLeft[6] = {-1, 0, 0, 2, 0, 0};
    const double box[6] = {-1, -1, -1, 7, 2, 1};
    // Plane normal (-1, 0, 0) through (2, 0, 0): Near spans x 0 to 1 and lies wholly on the kept
    // side, while Far spans 5 to 6, beyond the plane.
    client.changeClipPlane("Plane1", keepLeft, box);
    EXPECT_TRUE(plain(nearSquare));
    EXPECT_TRUE(sectioned(farSquare));
    ASSERT_EQ(raise(engine::SectionViewEnabled), S_OK);
    EXPECT_TRUE(plain(nearSquare)) << "switching on again keeps the classification";

    // Through the near square: it is cut again.
    const double throughNear[6] = {-1, 0, 0, 0.5, 0, 0};
    // The plane at x = 0.5 now crosses Near's span of 0 to 1.
    client.changeClipPlane("Plane1", throughNear, box);
    EXPECT_TRUE(sectioned(nearSquare));

    ASSERT_EQ(raise(engine::SectionViewDisabled), S_OK);
    EXPECT_TRUE(plain(nearSquare));
    EXPECT_TRUE(plain(farSquare));
    // With the section off a change classifies nothing.
    client.changeClipPlane("Plane1", keepLeft, box);
    EXPECT_TRUE(plain(farSquare));
}

// What the picking events do when they cannot pick: the selection and the
// highlight state stay as they were.
TEST_F(EngineDocumentTest, PickingEventsThatCannotPickChangeNothing) {
    // x = 0 on the left edge counts as outside, so the pick answers S_OK without picking. The
    // other events fail at their first missing input: no surface gives E_FAIL, no render targets
    // give D3DERR_INVALIDCALL with that name in the text, and a lost device gives E_FAIL. The
    // final checks show that none of them touched the selection or the highlight.
    addPart("P");
    addComponent("P", "C");
    client.selectComponent("C");
    auto* c = scene().findInstance("C");
    engine->highlight.highlighted = c;
    engine->highlight.lastHit = c;
    std::shared_ptr<gfx::Surface> surface;
    ASSERT_EQ(device.createRenderTarget(8, 8, gfx::D3DFMT_A8R8G8B8, 0, 0, gfx::FALSE, surface),
              S_OK);

    // On the viewport's left edge: outside, as the test is strict.
    pending().x = 0;
    pending().y = 4;
    EXPECT_EQ(raise(engine::ViewportPickSelection), S_OK);
    // No colour-identifier surface to read: E_FAIL.
    pending().highlightTargets = {nullptr, nullptr};
    EXPECT_EQ(raise(engine::DynamicHighlight), E_FAIL);
    EXPECT_EQ(raise(engine::DynamicPointHighlight), E_FAIL);
    // No surfaces to render the pick buffers into: the render-target call fails.
    EXPECT_EQ(raise(engine::PickBuffersRender), D3DERR_INVALIDCALL);
    EXPECT_NE(errorInfo().find("D3DERR_INVALIDCALL"), std::string::npos) << errorInfo();
    // A lost device at event 42, even with a surface to read.
    pending().highlightTargets = {surface.get(), surface.get()};
    device.loseDevice();
    EXPECT_EQ(raise(engine::DynamicHighlight), E_FAIL);

    EXPECT_EQ(engine->selected().size(), 1u);
    EXPECT_NE(c->styleWord() & Rendering::kHighlightedBit, 0u);
    EXPECT_EQ(engine->highlight.highlighted, c);
    EXPECT_EQ(engine->highlight.lastHit, c);
}

TEST_F(EngineDocumentTest, GroupAndSketchEventsFailWithoutAnIdSource) {
    // This client serves no ids for sketches and groups.
    for (long code :
         {engine::TransformationGroupCreated, engine::MaterialGroupCreated, engine::SketchAdded}) {
        // Without an id source these creations answer E_NOTIMPL; the events raised afterwards
        // still succeed, so the failures leave the engine answering later events.
        EXPECT_EQ(raise(code), E_NOTIMPL) << code;
    }
    EXPECT_EQ(raise(engine::SketchesCleared), S_OK);
    EXPECT_EQ(raise(engine::AllComponentsHidden), S_OK);
}

}  // namespace
}  // namespace korvala::test

namespace korvala::test {
namespace {

// The view's pickup culls: a camera on the x axis looking at the first
// squares leaves the far ones out, and display mode 1 turns feature edges on.
TEST_F(EngineDocumentTest, DrawModelCullsByTheFrustumAndAppliesTheDisplayMode) {
    // Five squares at x = 0, 2, 4, 6 and 500. The device's view and projection and property 6
    // describe the same frustum: l, r, b, t at the near plane 1, and a far plane at 100.
    view("View1", engine::ViewCreated);
    view("View1", engine::ViewActivated);
    addPart("P");
    for (int i = 0; i < 4; ++i)
        addComponent("P", ("C" + std::to_string(i)).c_str(), i * 2.0);
    addComponent("P", "Far", 500.0);
    client.commitScene();

    // Looking down -z from (3, 0.5, 20) with a narrow frustum: x from about
    // -1 to 7 at the squares' depth; the square at x = 500 is far outside.
    gfx::Matrix viewMatrix = gfx::Matrix::identity();
    viewMatrix.m[12] = -3;
    viewMatrix.m[13] = -0.5f;
    viewMatrix.m[14] = -20;
    gfx::Matrix projection{};
    const float n = 1, f = 100, l = -0.25f, r = 0.25f, b = -0.25f, t = 0.25f;
    // Perspective for these bounds: 2n/(r-l) = 2/0.5 = 4 in m[0] and m[5], -(f+n)/(f-n) = -101/99
    // in m[10], -1 in m[11] and -2fn/(f-n) = -200/99 in m[14].
    projection.m[0] = 2 * n / (r - l);
    projection.m[5] = 2 * n / (t - b);
    projection.m[10] = -(f + n) / (f - n);
    projection.m[11] = -1;
    projection.m[14] = -2 * f * n / (f - n);
    device.setTransform(gfx::D3DTS_VIEW, viewMatrix);
    device.setTransform(gfx::D3DTS_PROJECTION, projection);
    const float frustum[6] = {l, r, b, t, n, f};
    ASSERT_EQ(engine->setFloatPropertyValue(6, frustum), S_OK);

    // Display mode 1: culling leaves Far out, the four near squares count as visible, and style
    // bit 0x200 is set on C1.
    ASSERT_EQ(engine->drawModel(1), S_OK) << errorInfo();
    EXPECT_FALSE(scene().findInstance("Far")->visibleThisFrame());
    EXPECT_TRUE(scene().findInstance("C1")->visibleThisFrame());
    long visible = 0;
    ASSERT_EQ(engine->getIntPropertyValue(1, &visible), S_OK);
    EXPECT_EQ(visible, 4);
    EXPECT_EQ(scene().findInstance("C1")->styleWord() & 0x200u, 0x200u);

    // Drawing again with mode 0 clears both 0x200 and 0x40 from C1's style word.
    ASSERT_EQ(engine->drawModel(0), S_OK) << errorInfo();
    EXPECT_EQ(scene().findInstance("C1")->styleWord() & 0x240u, 0u);
}

}  // namespace
}  // namespace korvala::test
