// The viewer's first frame of the sample machine, drawn as the window draws
// it after opening the file: the model comes from the sample maker's STEP
// file through the parser, the frame from the control on Mesa.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/headless_site.h"
#include "control/nimbrel_ctl.h"
#include "model/halvorn_stream_bridge.h"
#include "tests/platform/scratch.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 480, kHeight = 360;
constexpr std::uint32_t kClear = 0x203040;

// The program's exit status; its output is dropped.
int runProgram(const char* program, const std::vector<std::string>& arguments) {
    std::string command = program;
    for (const auto& argument : arguments) {
        command += ' ';
        command += argument;
    }
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int grey(std::uint32_t c) {
    return int(299 * (c >> 16 & 0xFF) + 587 * (c >> 8 & 0xFF) + 114 * (c & 0xFF)) / 1000;
}

class FirstFrameTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    ScopedEnv dataHome{"KORVALA_DATA_HOME", scratch.path().string()};

    void SetUp() override {
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
};

// Straight on to the plate, as the viewer first shows the machine: the
// model's pixels are bright enough to read and spread over shades (the
// plate, the gears, the shafts each in their own), not a dark silhouette.
TEST_F(FirstFrameTest, TheSampleMachineIsReadable) {
    const fs::path step = scratch.path() / "machine.step";
    ASSERT_EQ(runProgram(KORVALA_MKMODEL, {"--sample", step.string()}), 0);
    const fs::path cached = model::modelCachePath("3");
    fs::create_directories(cached.parent_path());
    ASSERT_EQ(runProgram(KORVALA_PARSER, {"-C", step.string(), cached.string()}), 0);

    Nimbrel::HeadlessSite site(Nimbrel::HeadlessSite::DeviceKind::OpenGl, kWidth, kHeight);
    ASSERT_TRUE(site.ready()) << site.contextError();
    Nimbrel::CNimbrelCtl control(site);
    // The model alone on a plain colour, so that its pixels can be told
    // from the background's.
    control.setClearColour(kClear);
    control.put_Options("ENABLECOLORBACKGROUND HIDEENABLEDISABLEBUTTON");
    control.setDisplayFlags(1 | 2);
    control.onCreate();
    control.setFeatureTreeShown(false);
    ASSERT_EQ(control.createViewport(0, 0, kWidth, kHeight, nullptr), platform::S_OK);
    ASSERT_EQ(control.put_ModelID("3"), platform::S_OK);
    for (int i = 0; i < 4 && control.state() != Nimbrel::kStateRunning; ++i) {
        site.paint();
        site.pump();
    }
    ASSERT_EQ(control.state(), Nimbrel::kStateRunning) << control.notificationTitle();

    std::vector<int> greys;
    for (std::uint32_t p : site.context()->presentedImage()) {
        if ((p & 0xFFFFFF) != kClear)
            greys.push_back(grey(p));
    }
    // The machine fills a good part of the frame.
    ASSERT_GT(greys.size(), std::size_t(kWidth * kHeight / 10));
    double mean = 0, deviation = 0;
    for (int g : greys)
        mean += g;
    mean /= double(greys.size());
    for (int g : greys)
        deviation += (g - mean) * (g - mean);
    deviation = std::sqrt(deviation / double(greys.size()));
    EXPECT_GT(mean, 80) << "deviation " << deviation;
    // A flat silhouette has next to no spread.
    EXPECT_GT(deviation, 8) << "mean " << mean;
}

}  // namespace
}  // namespace korvala::test
