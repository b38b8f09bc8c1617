// The control's states, window creation, paint, loading, options, timers
// and error capture, on a headless site with a recording device.
#include <gtest/gtest.h>

#include <thread>

#include "control_fixture.h"
#include "platform/com/hresult_exception.h"
#include "platform/crash/se_translator.h"

namespace Nimbrel::test {
namespace {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

// The detail reported when device creation fails: two lines joined by a newline, the first about
// the hardware and the second the runtime advice that the render-target failure case also expects
// on its own.
const char* const kNoRuntime =
    "The current hardware configuration does not meet the requirements.\n"
    "Update DirectX run-time if possible.";

// Counts a text as shown only when one recorded text equals the given string whole, so a line that
// merely contains it does not match; it returns at the first equal one.
bool hasText(const HeadlessSite& site, const std::string& text) {
    for (const auto& t : site.texts)
        if (t.text == text)
            return true;
    return false;
}

// With 16 bits per pixel the control fails before anything reaches the device, so it never clears,
// begins a scene or presents, and it draws only the notice's texts.
TEST_F(ControlTest, ASixteenBitDisplayShowsOnlyTheBitDepthNotice) {
    site.bitsPerPixel = 16;
    create();
    writeBoxModel("7");
    control->put_ModelID("7");
    // Three rounds, because a load needs a paint to notice the model and a pump to run the paint
    // that paint posts; the failure must hold through all of them.
    for (int i = 0; i < 3; ++i) {
        site.paint();
        site.pump();
    }
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(),
              "Display bit depth must be 32. Please adjust your display bit depth and re-start "
              "Korvala.");
    EXPECT_EQ(control->notificationDetail(),
              "Bit depth can be changed from Control Panel->Display Properties->Settings tab.");
    EXPECT_TRUE(hasText(site, "System Notification:"));
    EXPECT_TRUE(hasText(site, control->notificationTitle()));
    EXPECT_EQ(device().countOf("clear"), 0u);
    EXPECT_EQ(device().countOf("beginScene"), 0u);
    EXPECT_EQ(device().countOf("present"), 0u);
    // The model was never loaded.
    EXPECT_EQ(control->client()->componentsCreated(), 0);
    // Failing the same way again asks for no further paint.
    const int invalidations = site.invalidations;
    site.paint();
    EXPECT_EQ(site.invalidations, invalidations);
}

// fail() sets both lines directly. The heading is drawn at y 10 with height 24, the title two
// 18-pixel lines below it, and then one text per newline-split detail line, 18 pixels apart, so
// "second" lands at 10 + 36 + 36 = 82.
TEST_F(ControlTest, TheNoticeIsLaidOutLineByLine) {
    control->fail("Title line", "first\nsecond");
    site.paint();
    ASSERT_EQ(site.texts.size(), 4u);
    EXPECT_EQ(site.texts[0].text, "System Notification:");
    EXPECT_EQ(site.texts[0].height, 24);
    EXPECT_EQ(site.texts[0].y, 10);
    EXPECT_EQ(site.texts[1].text, "Title line");
    EXPECT_EQ(site.texts[1].y, 10 + 2 * 18);
    EXPECT_EQ(site.texts[2].text, "first");
    EXPECT_EQ(site.texts[2].y, 10 + 2 * 18 + 18);
    EXPECT_EQ(site.texts[3].text, "second");
    EXPECT_EQ(site.texts[3].y, 10 + 2 * 18 + 36);
    EXPECT_EQ(site.texts[3].rgb, 0x242424u);
}

// hardwareCaps false clears the hardware transform-and-lighting cap, failure is the result the
// site's device creation gives, tried is the exact sequence of behaviour flags expected, and
// created says whether a device results.
struct DeviceCase {
    const char* name;
    bool hardwareCaps;
    HRESULT failure;
    std::vector<DWORD> tried;
    bool created;
};

class DeviceCreationTest : public ControlTest, public ::testing::WithParamInterface<DeviceCase> {};

// The site records every behaviour flag onCreate tries. Comparing whole vectors checks both the
// order and that trying stops at the first success.
TEST_P(DeviceCreationTest, TriesTheBehaviourFlagsInOrder) {
    const DeviceCase& c = GetParam();
    if (!c.hardwareCaps)
        site.caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    site.deviceFailure = c.failure;
    control->onCreate();
    EXPECT_EQ(site.deviceFlagsTried, c.tried);
    if (c.created) {
        EXPECT_EQ(control->state(), kStateCreated) << control->notificationTitle();
        EXPECT_NE(control->device(), nullptr);
    } else {
        EXPECT_EQ(control->state(), kStateFailed);
        EXPECT_EQ(control->notificationTitle(),
                  "DirectX 9 device creation failed with error code: D3DERR_NOTAVAILABLE");
        EXPECT_EQ(control->notificationDetail(), kNoRuntime);
    }
}

// With the cap, the first flag is taken after one try. Without it, the third flag is taken. When
// every creation fails, six flags are tried, and the error's name appears in the title.
INSTANTIATE_TEST_SUITE_P(
    Flags, DeviceCreationTest,
    ::testing::Values(
        DeviceCase{"Hardware", true, 0, {0x42}, true},
        DeviceCase{"SoftwareOnly", false, 0, {0x42, 0x82, 0x22}, true},
        DeviceCase{"None", true, D3DERR_NOTAVAILABLE, {0x42, 0x82, 0x22, 0x40, 0x80, 0x20}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// window false makes the site report no window handle. failAllocation n makes the n-th device
// allocation fail, with 0 meaning none. title and detail are the two notice lines expected.
struct CreateFailureCase {
    const char* name;
    bool window;
    unsigned failAllocation;
    const char* title;
    const char* detail;
};

class CreateFailureTest : public ControlTest,
                          public ::testing::WithParamInterface<CreateFailureCase> {};

// Each creation step reports its own pair of lines, and the first failing step ends creation. Once
// failed, createViewport answers E_FAIL.
TEST_P(CreateFailureTest, FailsWithItsTwoLines) {
    const auto& c = GetParam();
    site.windowed = c.window;
    site.failAllocation = c.failAllocation;
    control->onCreate();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(), c.title);
    EXPECT_EQ(control->notificationDetail(), c.detail);
    // A failed control answers no viewport.
    EXPECT_EQ(control->createViewport(0, 0, 10, 10, nullptr), E_FAIL);
}

// Allocation 2 falls among the four render targets and allocation 6 on the background's buffer.
// Only the render-target failure leaves out the contact line.
INSTANTIATE_TEST_SUITE_P(
    Steps, CreateFailureTest,
    ::testing::Values(
        CreateFailureCase{"NoWindow", false, 0, "Unable to obtain Window handle during OnCreate.",
                          "Please contact support@korvala.com"},
        // The four render targets are the first allocations, then the
        // background's declaration and buffer.
        CreateFailureCase{"RenderTarget", true, 2,
                          "DirectX Backbuffer creation failed with error code: "
                          "D3DERR_OUTOFVIDEOMEMORY",
                          "Update DirectX run-time if possible."},
        CreateFailureCase{"Background", true, 6,
                          "Setup scene background during OnCreate failed with error code: "
                          "D3DERR_OUTOFVIDEOMEMORY",
                          "Please contact support@korvala.com"}),
    [](const auto& info) { return std::string(info.param.name); });

// The contact line is "Please contact " followed by the configured address. Having no window makes
// onCreate fail at its first step, so the detail is the one to check.
TEST(ControlConfigurationTest, TheSupportAddressComesFromTheConfiguration) {
    HeadlessSite site;
    site.windowed = false;
    CNimbrelCtl control(site, ControlConfiguration{"help@example.org"});
    control.onCreate();
    EXPECT_EQ(control.notificationDetail(), "Please contact help@example.org");
}

// A successful onCreate sets these render states and two directional lights facing opposite ways
// along z, creates four render targets, and takes the default gradient. It also starts the
// idle-delay timer and builds an eight-entry component menu whose second entry's first item,
// command 379, starts checked.
TEST_F(ControlTest, CreationSetsUpTheDeviceLightsAndBackground) {
    control->onCreate();
    ASSERT_EQ(control->state(), kStateCreated);
    auto& d = device();
    EXPECT_EQ(d.renderState(D3DRS_CULLMODE), D3DCULL_CW);
    EXPECT_EQ(d.renderState(D3DRS_ZENABLE), DWORD(TRUE));
    EXPECT_EQ(d.renderState(D3DRS_LIGHTING), DWORD(TRUE));
    EXPECT_TRUE(d.lightEnabled(0));
    EXPECT_TRUE(d.lightEnabled(1));
    EXPECT_EQ(d.light(0).Direction, (Vector3{0, 0, -1}));
    EXPECT_EQ(d.light(1).Direction, (Vector3{0, 0, 1}));
    EXPECT_EQ(d.countOf("createRenderTarget"), 4u);
    EXPECT_EQ(control->gradientTop(), 0xFFFFFFFFu);
    EXPECT_EQ(control->gradientBottom(), 0xFF191919u);
    // Timer 0 runs from creation; the statistics panel starts hidden.
    EXPECT_TRUE(site.timerActive(kTimerIdleDelay));
    EXPECT_FALSE(control->statisticsShown());
    EXPECT_NE(control->hudElementId(0), control->hudElementId(1));
    ASSERT_EQ(control->componentMenu().size(), 8u);
    EXPECT_EQ(control->componentMenu()[1].submenu[0].command, 379);
    EXPECT_TRUE(control->componentMenu()[1].submenu[0].checked);
}

// Loading is driven by paints. Without a model, a paint leaves the control created. After
// put_ModelID, a paint moves it to model-given and posts a paint message, and pumping that message
// loads the model, names it after the id and presents.
TEST_F(ControlTest, LoadingRunsTheControlThroughItsStates) {
    create();
    writeBoxModel("7");
    site.paint();
    EXPECT_EQ(control->state(), kStateCreated);  // no model yet
    control->put_ModelID("7");
    site.paint();
    EXPECT_EQ(control->state(), kStateModelGiven);
    EXPECT_EQ(site.postedMessages.back(), kWmPaint);
    site.pump();
    EXPECT_EQ(control->state(), kStateRunning);
    EXPECT_EQ(control->displayName(), "7");
    EXPECT_EQ(control->client()->componentsCreated(), 1);
    EXPECT_GE(device().countOf("present"), 1u);
    // The frame copies follow the first frame without a redraw of their own.
    EXPECT_EQ(device().countOf("stretchRect"), 2u);
}

// The cache file for id "8" is a valid stream whose only message declares units and no entities.
// Reading it succeeds, and the failure appears at the paint after the pump.
TEST_F(ControlTest, AnEmptyModelFailsAtTheNextPaint) {
    create();
    const auto file = korvala::model::modelCachePath("8");
    // The cache folder may not exist yet, and the writer opens the file path itself.
    std::filesystem::create_directories(file.parent_path());
    {
        korvala::tools::StreamWriter writer(file);
        writer.add(korvala::tools::modelMsg("mm", 1.0, "empty"));
        writer.finish();
    }
    control->put_ModelID("8");
    site.paint();
    site.pump();
    site.paint();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(),
              "Loaded model does not contain any supported 3D entities.");
}

struct NameCase {
    const char* id;
    const char* name;
};

class DisplayNameTest : public ::testing::TestWithParam<NameCase> {};

// Only the part after the separator is kept, and only its last extension is dropped:
// "pump.v2.step" gives "pump.v2", an id with neither separator nor dot stays whole, and a dot in a
// folder name is not taken as an extension.
TEST_P(DisplayNameTest, IsTheLastPieceWithoutItsExtension) {
    EXPECT_EQ(modelDisplayName(GetParam().id), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Ids, DisplayNameTest,
                         ::testing::Values(NameCase{"C:\\models\\pump.v2.step", "pump.v2"},
                                           NameCase{"/models/pump.v2.step", "pump.v2"},
                                           NameCase{"1234", "1234"}, NameCase{"pump.step", "pump"},
                                           // A slash wins over a backslash.
                                           NameCase{"a\\b/c\\d.e", "c\\d"},
                                           NameCase{"dir.v1/pump", "pump"}));

// An id with no cached model fails during the pump. The name taken from the id stays, and
// rfind(..., 0) == 0 tests that the title starts with the load step's tag.
TEST_F(ControlTest, AFailedLoadNamesLoadModelAndKeepsTheDisplayName) {
    create();
    control->put_ModelID("C:\\models\\pump.v2.step");
    site.paint();
    site.pump();
    EXPECT_EQ(control->displayName(), "pump.v2");
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle().rfind("loadModel1325", 0), 0u)
        << control->notificationTitle();
    EXPECT_TRUE(hasText(site, "System Notification:"));
}

// Throws the given failure when the frame starts its dynamic sequence.
template <class Thrower>
struct ThrowingCoViewing : ICoViewingViewport {
    Thrower thrower;
    explicit ThrowingCoViewing(Thrower t) : thrower(t) {}
    // The thrower runs on every frame start, so the test has to reset coViewing before it can
    // check later frames.
    void startDynamicSequence() override { thrower(); }
};

// Each case pairs an exception kind with the title and detail the control turns it into.
struct CaptureCase {
    const char* name;
    std::function<void()> thrower;
    const char* title;
    const char* detail;
};

class FrameCaptureTest : public ControlTest, public ::testing::WithParamInterface<CaptureCase> {};

// A throw inside the frame is caught and turns the control to failed. The checks run right after
// request(), so the frame has already been drawn by then.
TEST_P(FrameCaptureTest, AFailureInTheFrameBecomesTheNotice) {
    run();
    const auto& c = GetParam();
    control->currentViewport()->coViewing =
        std::make_shared<ThrowingCoViewing<std::function<void()>>>(c.thrower);
    control->redraw().setState(0);
    control->redraw().request();
    EXPECT_EQ(control->state(), kStateFailed);
    EXPECT_EQ(control->notificationTitle(), c.title);
    EXPECT_EQ(control->notificationDetail(), c.detail);
    // No further scene from this control: neither frames nor paints draw.
    device().clearCalls();
    // With the thrower gone, drawing could succeed. The zero counts after requests, a paint and 20
    // seconds of timers therefore show that the failed state alone stops every scene.
    control->currentViewport()->coViewing.reset();
    control->redraw().request();
    site.paint();
    site.advance(20000);
    EXPECT_EQ(device().countOf("beginScene"), 0u);
    EXPECT_EQ(device().countOf("present"), 0u);
    EXPECT_TRUE(hasText(site, c.title));
}

// A standard exception gives the frame's tag as title and its message as detail. An HRESULT one
// adds the code's name to the title. A translated structured exception names its type in both
// lines. Anything else gives "type unknown" and an empty detail.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameCaptureTest,
    ::testing::Values(CaptureCase{"Standard",
                                  [] { throw std::runtime_error("vertex count mismatch"); },
                                  "draw1175", "vertex count mismatch"},
                      CaptureCase{"HResult",
                                  [] { throw HResultException(E_OUTOFMEMORY, "buffer lost"); },
                                  "draw1175 HRESULT( E_OUTOFMEMORY ) ", "buffer lost"},
                      CaptureCase{"Translated",
                                  [] {
                                      // Zero-initialised, with only the record's code set, which
                                      // is all the translated exception is built from here.
                                      korvala::platform::ExceptionPointers pointers{};
                                      pointers.record.code = se_translator::codes::access_violation;
                                      throw se_translator::access_violation(pointers);
                                  },
                                  "|Nimbrel: \nse_translator::access_violation",
                                  "\"draw\"(): se_translator::exception:\n   "},
                      CaptureCase{"Unknown", [] { throw 42; }, "draw1175 type unknown", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The options string, then the expected switches: the enable button shown, rotation on idle, a
// plain background, and the idle-delay timer's interval in milliseconds.
struct OptionsCase {
    const char* name;
    const char* options;
    bool button, rotate, plain;
    unsigned idleDelay;
};

class OptionsTest : public ControlTest, public ::testing::WithParamInterface<OptionsCase> {};

// get_Options returns the string exactly as given. The cases show upper-case keywords matched
// exactly, split by semicolons, commas or spaces, with lower-case or unknown words ignored.
// DISABLEIDLEROTATEDELAY cuts the delay from 10000 to 1000.
TEST_P(OptionsTest, KeywordsSetTheirSwitches) {
    const auto& c = GetParam();
    control->onCreate();
    ASSERT_EQ(control->put_Options(c.options), S_OK);
    std::string back;
    control->get_Options(&back);
    EXPECT_EQ(back, c.options);
    EXPECT_EQ(control->enableButtonShown(), c.button);
    EXPECT_EQ(control->rotateOnIdle(), c.rotate);
    EXPECT_EQ(control->plainBackground(), c.plain);
    EXPECT_EQ(controlTimer(kTimerIdleDelay).interval, c.idleDelay);
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, OptionsTest,
    ::testing::Values(
        OptionsCase{"None", "", true, false, false, 10000},
        OptionsCase{"FeatureTreeChangesNothing", "HIDEFEATURETREE", true, false, false, 10000},
        OptionsCase{"Button", "HIDEENABLEDISABLEBUTTON", false, false, false, 10000},
        OptionsCase{"Rotate", "ENABLEROTATEONIDLE", true, true, false, 10000},
        OptionsCase{"Plain", "ENABLECOLORBACKGROUND", true, false, true, 10000},
        OptionsCase{"Several", "HIDESTATISTICS;ENABLEROTATEONIDLE,DISABLEIDLEROTATEDELAY", true,
                    true, false, 1000},
        OptionsCase{"CaseMatters", "enablerotateonidle disableidlerotatedelay", true, false, false,
                    10000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, HideStatisticsHidesThePanel) {
    // Set here before creation, and the switch still takes effect.
    control->put_Options("HIDESTATISTICS");
    EXPECT_FALSE(control->statisticsShown());
}

struct IdleCase {
    const char* name;
    const char* options;
    unsigned delay;
    bool rotates;
};

class IdleRotationTest : public ControlTest, public ::testing::WithParamInterface<IdleCase> {};

// After 500 ms, restartIdleDelay restarts the delay the way input would. One millisecond short,
// nothing rotates. At the delay, the delay timer stops, and only with rotation enabled does a 40
// ms step timer start. Each step presents one frame and sets navigation mode 2.
TEST_P(IdleRotationTest, StartsAfterTheDelayWithoutInput) {
    const auto& c = GetParam();
    run(c.options);
    // A wheel turn: the delay starts again from here.
    site.advance(500);
    control->restartIdleDelay();
    EXPECT_EQ(site.timerInterval(kTimerIdleDelay), c.delay);
    site.advance(c.delay - 1);
    EXPECT_FALSE(site.timerActive(kTimerIdleStep));
    EXPECT_TRUE(site.timerActive(kTimerIdleDelay));
    site.advance(1);
    EXPECT_FALSE(site.timerActive(kTimerIdleDelay));
    EXPECT_EQ(site.timerActive(kTimerIdleStep), c.rotates);
    if (!c.rotates)
        return;
    EXPECT_EQ(site.timerInterval(kTimerIdleStep), 40u);
    const auto presents = device().countOf("present");
    site.advance(40);
    EXPECT_EQ(control->currentViewport()->navigationMode, 2);
    EXPECT_EQ(device().countOf("present"), presents + 1);
}

// The "Off" case shortens the delay without enabling rotation, so the delay still runs out and
// stops, and no steps begin.
INSTANTIATE_TEST_SUITE_P(
    Options, IdleRotationTest,
    ::testing::Values(IdleCase{"TenSeconds", "ENABLEROTATEONIDLE", 10000, true},
                      IdleCase{"OneSecond", "ENABLEROTATEONIDLE DISABLEIDLEROTATEDELAY", 1000,
                               true},
                      IdleCase{"Off", "DISABLEIDLEROTATEDELAY", 1000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A redraw left in state 3 goes back to state 0 when the one-second delay runs out.
TEST_F(ControlTest, TheIdleDelayPutsADraggingRedrawBackToAFreshPickup) {
    run("ENABLEROTATEONIDLE DISABLEIDLEROTATEDELAY");
    control->redraw().setState(3);
    site.advance(1000);
    EXPECT_EQ(control->redraw().state(), 0);
}

// The options are set before creation. At 1000 ms the delay timer fires with no model, stays
// active instead of stopping, and starts no step timer.
TEST_F(ControlTest, TimersDoNothingUnlessRunning) {
    control->put_Options("ENABLEROTATEONIDLE DISABLEIDLEROTATEDELAY");
    create();
    site.advance(1000);
    // Timer 0 fired while the control had no model: nothing happened.
    EXPECT_TRUE(site.timerActive(kTimerIdleDelay));
    EXPECT_FALSE(site.timerActive(kTimerIdleStep));
}

// Keys are kept as OR-ed codes: 0x10 | 0x41 gives 0x51, and releasing 0x10 clears its bits,
// leaving 0x41.
TEST_F(ControlTest, KeysAreKeptAsAMask) {
    control->onKeyDown(0x10);
    control->onKeyDown(0x41);
    control->onKeyUp(0x10);
    EXPECT_EQ(control->pressedKeys(), 0x41u);
}

TEST_F(ControlTest, DisplayFlagsAndSkyBoxSwitch) {
    run();
    // The flags are stored as their OR, so 1 | 2 | 4 reads back as 7.
    EXPECT_EQ(control->setDisplayFlags(1 | 2 | 4), S_OK);
    EXPECT_EQ(control->displayFlags(), 7);
    // No sky box in the document: the switch stays off.
    EXPECT_EQ(control->enableSkyBox(1), S_OK);
    EXPECT_FALSE(control->skyBoxShown());
}

}  // namespace
}  // namespace Nimbrel::test
