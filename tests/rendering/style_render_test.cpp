/*
 * Drives Style::render and the Renderer frame through a ProbePass that appends each call it
 * receives to a log, naming drawables through the fixture's map. The Style tests check the order
 * of begin, group, draw and end calls per pass, grouping by owner, drawing through virtual parts,
 * refusal of begin, swallowing of draw exceptions and the twenty-pass cap. The Renderer tests
 * submit fake drawables to a Direct3dRenderer over a RecordingDevice. They check which style
 * queues receive the drawables, the draw calls recorded, the per-frame counters and the picking
 * table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fake_drawable.h"
#include "platform/gfx/recording_device.h"
#include "rendering/passes.h"
#include "rendering/renderer.h"

namespace Rendering {
namespace {

using fakes::FakeDrawable;
using ::testing::ElementsAre;
namespace gfx = korvala::platform::gfx;

// Logs every call it receives, naming drawables through a test's map.
class ProbePass final : public Pass {
public:
    // beginAnswer is what begin returns, which lets a test make one pass refuse.
    ProbePass(Renderer& r, std::vector<std::string>& log, std::map<Drawable*, std::string>& names,
              bool beginAnswer = true)
        : Pass(r), log_(log), names_(names), beginAnswer_(beginAnswer) {}
    std::string_view name() const override { return "ProbePass"; }
    bool begin() override {
        log_.push_back("begin");
        return beginAnswer_;
    }
    void end() override { log_.push_back("end"); }
    void beginGroup(Drawable& d) override { log_.push_back("beginGroup " + names_[&d]); }
    void endGroup(Drawable& d) override { log_.push_back("endGroup " + names_[&d]); }
    // An unnamed drawable logs an empty name, since map operator[] inserts one; "broken" throws
    // after being logged, so the log shows the attempt.
    void draw(Drawable& d) override {
        log_.push_back("draw " + names_[&d]);
        if (names_[&d] == "broken")
            throw std::runtime_error("draw failed");
    }

private:
    std::vector<std::string>& log_;
    std::map<Drawable*, std::string>& names_;
    bool beginAnswer_;
};

class StyleRenderTest : public ::testing::Test {
protected:
    // Keeps each fake alive for the fixture's lifetime and registers its name, so the probe's map
    // keys stay valid while render runs.
    FakeDrawable& make(const std::string& name, Drawable* owner = nullptr) {
        drawables_.push_back(std::make_unique<FakeDrawable>());
        drawables_.back()->owner = owner;
        names[drawables_.back().get()] = name;
        return *drawables_.back();
    }
    void addProbe(Style& style, bool beginAnswer = true) {
        style.addPass(std::make_unique<ProbePass>(renderer, log, names, beginAnswer));
    }

    Renderer renderer;
    std::vector<std::string> log;
    std::map<Drawable*, std::string> names;

private:
    std::vector<std::unique_ptr<FakeDrawable>> drawables_;
};

TEST_F(StyleRenderTest, GroupsConsecutiveDrawablesByOwner) {
    FakeDrawable& a = make("A");
    FakeDrawable& b = make("B");
    Style style(true);
    addProbe(style);
    // "loose" has no owner and is drawn inside B's group, which closes only after it.
    style.queue = {&make("a1", &a), &make("a2", &a), &make("b1", &b), &make("loose")};
    style.render();
    EXPECT_THAT(log, ElementsAre("begin", "beginGroup A", "draw a1", "draw a2", "endGroup A",
                                 "beginGroup B", "draw b1", "draw loose", "endGroup B", "end"));
}

TEST_F(StyleRenderTest, OwnerWithVirtualPartsIsDrawnThroughThemOncePerPass) {
    FakeDrawable& big = make("big");
    FakeDrawable& p1 = make("p1");
    FakeDrawable& p2 = make("p2");
    FakeDrawable& p3 = make("p3");
    big.virtualParts = std::vector<Drawable*>{&p1, &p2, &p3};
    Style style(true);
    addProbe(style);
    addProbe(style);
    // The features belong to big, which has three virtual parts; each part is grouped and drawn in
    // their place, then big's group is closed without a matching beginGroup.
    style.queue = {&make("f1", &big), &make("f2", &big), &make("f3", &big)};
    style.render();
    const std::vector<std::string> onePass = {
        "begin",       "beginGroup p1", "draw p1", "endGroup p1", "beginGroup p2", "draw p2",
        "endGroup p2", "beginGroup p3", "draw p3", "endGroup p3", "endGroup big",  "end"};
    std::vector<std::string> expected = onePass;
    expected.insert(expected.end(), onePass.begin(), onePass.end());
    EXPECT_EQ(log, expected) << "the features f1..f3 are never drawn one by one";
    // Drawing through a part leaves it bound to big.
    EXPECT_EQ(p2.boundOwner, &big);
}

TEST_F(StyleRenderTest, RefusingBeginSuppressesDrawingForTheRestOfTheStyle) {
    FakeDrawable& a = make("A");
    Style style(true);
    addProbe(style);
    // The second pass refuses begin; it and the third pass, which would accept, get only begin and
    // end, with no drawing.
    addProbe(style, false);
    addProbe(style);
    style.queue = {&make("a1", &a)};
    style.render();
    EXPECT_THAT(log, ElementsAre("begin", "beginGroup A", "draw a1", "endGroup A", "end",  //
                                 "begin", "end",                                           //
                                 "begin", "end"));
}

TEST_F(StyleRenderTest, ExceptionFromDrawIsSwallowedAndTheNextDrawableDrawn) {
    FakeDrawable& a = make("A");
    Style style(true);
    addProbe(style);
    // The throw from "broken" is caught inside render; a3 still draws and the group still ends.
    style.queue = {&make("a1", &a), &make("broken", &a), &make("a3", &a)};
    EXPECT_NO_THROW(style.render());
    EXPECT_THAT(log, ElementsAre("begin", "beginGroup A", "draw a1", "draw broken", "draw a3",
                                 "endGroup A", "end"));
}

TEST_F(StyleRenderTest, PassRingHoldsTwentyPasses) {
    Style style(false);
    // Twenty passes fill the style; the twenty-first addPass throws std::logic_error.
    for (int i = 0; i < 20; ++i)
        addProbe(style);
    EXPECT_EQ(style.passes().size(), 20u);
    EXPECT_THROW(addProbe(style), std::logic_error);
}

// --- Renderer: submission and frame ------------------------------------------

class RendererFrameTest : public ::testing::Test {
protected:
    RendererFrameTest() { renderer.attachDevice(&device, &resources); }

    gfx::RecordingDevice device;
    DeviceResources resources;
    Direct3dRenderer renderer;
};

TEST_F(RendererFrameTest, SubmitQueuesPartsUnderTheirOwnWords) {
    FakeDrawable instance, opaque, transparent, box;
    instance.setStyleWord(0x100);
    opaque.setStyleWord(0x100);
    transparent.setStyleWord(0x500);
    instance.parts = std::vector<Drawable*>{&opaque, &transparent};
    box.setStyleWord(0x5);
    box.parts = std::vector<Drawable*>{&opaque};
    // Parts are queued under their own words, not the instance's, while the drawable with word 0x5
    // is queued itself instead of its part.
    renderer.submit(&instance);
    renderer.submit(&box);
    EXPECT_THAT(renderer.styleAt(0x100).queue, ElementsAre(&opaque));
    EXPECT_THAT(renderer.styleAt(0x500).queue, ElementsAre(&transparent));
    EXPECT_THAT(renderer.styleAt(0x5).queue, ElementsAre(&box)) << "boxes are queued whole";

    FakeDrawable partless;
    partless.setStyleWord(0x100);
    // A drawable with no parts adds nothing, so the 0x100 queue keeps only opaque.
    renderer.submit(&partless);
    EXPECT_EQ(renderer.styleAt(0x100).queue.size(), 1u) << "no parts, nothing queued";
}

TEST_F(RendererFrameTest, UnregisteredWordsAreQueuedButDrawNothingAndAreCleared) {
    FakeDrawable part;
    part.setStyleWord(0x200);
    FakeDrawable instance;
    instance.setStyleWord(0x200);
    instance.parts = std::vector<Drawable*>{&part};
    renderer.submit(&instance);
    // Word 0x200 has no registered style, so the part lands in the default style's queue.
    EXPECT_EQ(renderer.defaultStyle().queue.size(), 1u);
    device.clearCalls();
    renderer.renderAll();
    EXPECT_TRUE(device.calls().empty());
    renderer.clearQueues();
    EXPECT_TRUE(renderer.defaultStyle().queue.empty());
}

TEST_F(RendererFrameTest, StylesAreDrawnInCreationOrderAndCountersReset) {
    // A transparent part queued first still draws after an opaque one.
    FakeDrawable owner;
    owner.world = fakes::identityWorld();
    owner.buffers = DrawableBuffers{};
    owner.vertexBytes = 12 * 30;
    FakeDrawable transparent, opaque;
    for (FakeDrawable* d : {&transparent, &opaque}) {
        d->owner = &owner;
        d->indexCount = 9;
        d->startIndex = 0;
        d->material = MaterialRecord{};
    }
    transparent.setStyleWord(0x500);
    opaque.setStyleWord(0x100);
    // Both parts share the owner's buffers: opaque uses indices 0 to 8 and transparent 9 to 17.
    transparent.startIndex = 9;
    // transparent is listed first, yet the opaque part draws first, as args[4] shows.
    owner.parts = std::vector<Drawable*>{&transparent, &opaque};
    owner.setStyleWord(0x100);
    // The preset 40 must be reset by renderAll: two draws give batchCount 2, and 9 indices each
    // give 3 triangles, 6 in total.
    renderer.batchCount = 40;
    renderer.submit(&owner);
    renderer.renderAll();
    const auto draws = device.callsNamed("drawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].args[4], 0) << "the opaque part first";
    EXPECT_EQ(draws[1].args[4], 9);
    EXPECT_EQ(renderer.batchCount, 2);
    EXPECT_EQ(renderer.triangleCount, 6);
}

TEST_F(RendererFrameTest, QueueOverlaysRefillsHudAndTextStylesInKeyOrder) {
    FakeDrawable hudB, hudA, text;
    resources.hudElements = {{"b", &hudB}, {"a", &hudA}};
    resources.textAnnotations = {{"t", &text}};
    // Called twice, yet each queue holds one copy per element, so the queues are replaced rather
    // than appended to; hud entries come out in key order, a before b.
    renderer.queueOverlays();
    renderer.queueOverlays();
    EXPECT_THAT(renderer.styleAt(1).queue, ElementsAre(&hudA, &hudB));
    EXPECT_THAT(renderer.styleAt(2).queue, ElementsAre(&text));
}

TEST_F(RendererFrameTest, PickingTableGrowsForLargerIdentifiers) {
    FakeDrawable owner;
    EXPECT_EQ(renderer.pickingTableSize(), Renderer::kInitialPickingEntries);
    // Setting identifier 2,000,000 grows the table beyond it, and an identifier never set reads
    // back as null.
    renderer.setPickedOwner(2000000, &owner);
    EXPECT_GT(renderer.pickingTableSize(), 2000000u);
    EXPECT_EQ(renderer.pickedOwner(2000000), &owner);
    EXPECT_EQ(renderer.pickedOwner(5000000), nullptr);
}

TEST(ProcessRendererTest, IsBuiltOnceWithTheWholeTable) {
    // instance() returns the same object on every call, built with 87 styles.
    Direct3dRenderer& renderer = Direct3dRenderer::instance();
    EXPECT_EQ(&renderer, &Direct3dRenderer::instance());
    EXPECT_EQ(renderer.styles().size(), 87u);
}

}  // namespace
}  // namespace Rendering
