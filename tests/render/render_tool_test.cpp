// korvala-render run as a process on model streams written here: where the
// model lands in the image, the standard views, and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/raster/png_image.h"
#include "tools/mkmodel/stream_writer.h"
#include "tools/render/camera.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::uint32_t kBackground = 0xFF203040;

struct Outcome {
    int status;
    std::string out;
};

Outcome runProgram(const std::string& program, const std::string& arguments) {
    Outcome r{-1, {}};
    FILE* pipe = ::popen((program + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Outcome run(const std::string& arguments) {
    return runProgram(KORVALA_RENDER, arguments);
}

int grey(std::uint32_t c) {
    return int(299 * (c >> 16 & 0xFF) + 587 * (c >> 8 & 0xFF) + 114 * (c & 0xFF)) / 1000;
}

struct Box {
    float lo[3], hi[3];
};

// Six faces of four vertices with their normals, counterclockwise seen from
// outside.
void appendBox(const Box& b, std::vector<float>& v, std::vector<float>& n,
               std::vector<std::int32_t>& idx) {
    struct Face {
        int axis;
        float sign;
        int u, w;  // the axes along the face, u x w along the normal
    };
    const Face faces[6] = {{0, 1, 1, 2},  {0, -1, 2, 1}, {1, 1, 2, 0},
                           {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 1, 0}};
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const Face& f : faces) {
        const auto base = static_cast<std::int32_t>(v.size() / 3);
        for (const auto& c : corners) {
            float p[3];
            p[f.axis] = f.sign > 0 ? b.hi[f.axis] : b.lo[f.axis];
            p[f.u] = c[0] > 0 ? b.hi[f.u] : b.lo[f.u];
            p[f.w] = c[1] > 0 ? b.hi[f.w] : b.lo[f.w];
            v.insert(v.end(), p, p + 3);
            float normal[3] = {0, 0, 0};
            normal[f.axis] = f.sign;
            n.insert(n.end(), normal, normal + 3);
        }
        for (std::int32_t k : {0, 1, 2, 0, 2, 3})
            idx.push_back(base + k);
    }
}

// A light blue-grey.
const std::vector<double> kGreyMaterial = {0.2, 0.2, 0.2, 0.6, 0.6, 0.7, 0.3, 0.3,
                                           0.3, 0.5, 1.0, 0,   0,   0,   0};

// One part of the given boxes, one component of it at the origin.
void writeModel(const fs::path& file, const std::vector<Box>& boxes,
                const std::vector<double>& material = kGreyMaterial) {
    tools::StreamWriter writer(file);
    writer.add(tools::modelMsg("mm", 1.0, "render tool test"));
    writer.add(tools::nodeMsg(1, "Assembly", -1));
    if (!boxes.empty()) {
        std::vector<float> v, n;
        std::vector<std::int32_t> idx;
        for (const Box& b : boxes)
            appendBox(b, v, n, idx);
        writer.add(tools::partMsg(1, v, idx, {static_cast<std::int32_t>(idx.size())}, {}, n));
        const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        writer.add(tools::componentMsg(1, "C1", 1, 1, identity, material));
    }
    writer.finish();
}

// Pixel rectangle, right and bottom inclusive.
struct Extent {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

Extent modelExtent(const platform::raster::Image& image) {
    Extent e;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (image.at(x, y) == kBackground)
                continue;
            e.left = std::min(e.left, int(x));
            e.right = std::max(e.right, int(x));
            e.top = std::min(e.top, int(y));
            e.bottom = std::max(e.bottom, int(y));
        }
    }
    return e;
}

// A box away from the origin.
const std::vector<Box> kCube = {{{-1, 2, 0.5f}, {3, 4, 2.5f}}};
// An L of a long bar and a tower on one end, so that each standard view
// sees another outline.
const std::vector<Box> kTower = {{{0, 0, 0}, {4, 1, 1}}, {{0, 0, 1}, {1, 2, 3}}};

class RenderToolTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // Headless and in software, whatever the session provides.
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::string pattern = (fs::temp_directory_path() / "korvala-render-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        setenv("KORVALA_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(dir / "tmp");
        setenv("KORVALA_TEMP", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KORVALA_DATA_HOME");
        unsetenv("KORVALA_TEMP");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    // What runs left behind in the temporary folder.
    long leftovers() const {
        return std::distance(fs::directory_iterator(dir / "tmp"), fs::directory_iterator());
    }

    platform::raster::Image image(const std::string& file) {
        platform::raster::Image out;
        std::string error;
        EXPECT_TRUE(platform::raster::readPng(file, out, &error)) << error;
        return out;
    }
};

TEST_F(RenderToolTest, TheModelCoversItsProjectedBox) {
    writeModel(path("cube.hvs"), kCube);
    for (const char* view : {"home", "front", "top"}) {
        SCOPED_TRACE(view);
        const Outcome r =
            run(path("cube.hvs") + " -o " + path("cube.png") + " --size 160x120 --view " + view);
        ASSERT_EQ(r.status, 0) << r.out;
        const auto img = image(path("cube.png"));
        ASSERT_EQ(img.width, 160u);
        ASSERT_EQ(img.height, 120u);

        const Box& b = kCube[0];
        const tools::Camera camera =
            tools::fitCamera({b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]},
                             *tools::parseStandardView(view), 160, 120);
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (int c = 0; c < 8; ++c) {
            const auto p = tools::projectToPixel(camera, (c & 1) ? b.hi[0] : b.lo[0],
                                                 (c & 2) ? b.hi[1] : b.lo[1],
                                                 (c & 4) ? b.hi[2] : b.lo[2], 160, 120);
            x0 = std::min(x0, p[0]);
            x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]);
            y1 = std::max(y1, p[1]);
        }
        // A box is convex: its pixels span the projection of its corners.
        ASSERT_GT(x0, 0);
        ASSERT_LT(x1, 160);
        ASSERT_GT(y0, 0);
        ASSERT_LT(y1, 120);
        const Extent e = modelExtent(img);
        ASSERT_FALSE(e.empty());
        EXPECT_NEAR(e.left, x0, 1.0);
        EXPECT_NEAR(e.right + 1, x1, 1.0);
        EXPECT_NEAR(e.top, y0, 1.0);
        EXPECT_NEAR(e.bottom + 1, y1, 1.0);
        // Fitted: the box spans nine tenths of the image across or down.
        const double across = (e.right + 1 - e.left) / 160.0, down = (e.bottom + 1 - e.top) / 120.0;
        EXPECT_NEAR(std::max(across, down), 0.9, 0.02);
        EXPECT_NEAR((e.left + e.right + 1) / 2.0, 80, 1.5);
        EXPECT_NEAR((e.top + e.bottom + 1) / 2.0, 60, 1.5);
        // Lit, not black: the lights reach the faces the camera sees.
        const std::uint32_t centre =
            img.at(std::uint32_t((x0 + x1) / 2), std::uint32_t((y0 + y1) / 2));
        EXPECT_GT((centre >> 16 & 0xFF) + (centre >> 8 & 0xFF) + (centre & 0xFF), 150u)
            << std::hex << centre;
    }
}

TEST_F(RenderToolTest, ACachedModelRendersLikeItsFile) {
    writeModel(path("tower.hvs"), kTower);
    const fs::path cached = dir / "data" / "Halvorn" / "Korvala" / "Models" / "4711";
    fs::create_directories(cached.parent_path());
    fs::copy_file(path("tower.hvs"), cached);
    ASSERT_EQ(run(path("tower.hvs") + " -o " + path("file.png") + " --size 96x64").status, 0);
    const Outcome r = run("4711 -o " + path("cached.png") + " --size 96x64");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto fromFile = image(path("file.png")), fromCache = image(path("cached.png"));
    EXPECT_FALSE(modelExtent(fromCache).empty());
    EXPECT_EQ(fromFile.pixels, fromCache.pixels);
    EXPECT_TRUE(fs::exists(cached));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(RenderToolTest, EachStandardViewShowsAnotherOutline) {
    writeModel(path("tower.hvs"), kTower);
    const std::vector<std::string> views = {"home",  "top",   "bottom", "left",
                                            "right", "front", "back"};
    std::vector<std::vector<bool>> masks;
    for (const auto& view : views) {
        const Outcome r =
            run(path("tower.hvs") + " -o " + path("view.png") + " --size 80x80 --view " + view);
        ASSERT_EQ(r.status, 0) << view << ": " << r.out;
        const auto img = image(path("view.png"));
        std::vector<bool> mask;
        for (std::uint32_t p : img.pixels)
            mask.push_back(p != kBackground);
        ASSERT_GT(std::count(mask.begin(), mask.end(), true), 200) << view;
        masks.push_back(mask);
    }
    for (std::size_t i = 0; i < masks.size(); ++i) {
        for (std::size_t j = i + 1; j < masks.size(); ++j) {
            long differing = 0;
            for (std::size_t k = 0; k < masks[i].size(); ++k)
                differing += masks[i][k] != masks[j][k];
            EXPECT_GT(differing, 100) << views[i] << " and " << views[j];
        }
    }
}

// Seen from the front (looking along +y, z up) the tower stands on the left
// end of the bar; seen from the back it stands on the right.
TEST_F(RenderToolTest, TheTowerStandsWhereTheViewPutsIt) {
    writeModel(path("tower.hvs"), kTower);
    for (auto [view, towerLeft] : {std::pair{"front", true}, std::pair{"back", false}}) {
        ASSERT_EQ(run(path("tower.hvs") + " -o " + path("v.png") + " --size 120x120 --view " + view)
                      .status,
                  0);
        const auto img = image(path("v.png"));
        const Extent e = modelExtent(img);
        ASSERT_FALSE(e.empty());
        // The top row of model pixels belongs to the tower.
        int sum = 0, count = 0;
        for (std::uint32_t x = 0; x < img.width; ++x) {
            if (img.at(x, std::uint32_t(e.top)) != kBackground) {
                sum += int(x);
                ++count;
            }
        }
        ASSERT_GT(count, 0);
        const double towerX = double(sum) / count, middle = (e.left + e.right) / 2.0;
        EXPECT_EQ(towerX < middle, towerLeft) << view;
    }
}

TEST_F(RenderToolTest, EveryDisplayModeDrawsTheModel) {
    writeModel(path("cube.hvs"), kCube);
    for (const char* mode : {"shaded", "edges", "hidden"}) {
        const Outcome r =
            run(path("cube.hvs") + " -o " + path("d.png") + " --size 64x48 --display " + mode);
        ASSERT_EQ(r.status, 0) << mode << ": " << r.out;
        EXPECT_FALSE(modelExtent(image(path("d.png"))).empty()) << mode;
    }
}

TEST_F(RenderToolTest, HiddenLinesAreDarkLinesOnALightField) {
    writeModel(path("tower.hvs"), kTower);
    const Outcome r =
        run(path("tower.hvs") + " -o " + path("h.png") + " --size 160x120 --display hidden");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto img = image(path("h.png"));
    long light = 0, dark = 0;
    for (std::uint32_t p : img.pixels) {
        const int grey = int((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
        light += grey > 200;
        dark += grey < 80;
    }
    const long all = long(img.pixels.size());
    // Paper nearly everywhere, lines along the tower's visible edges.
    EXPECT_GT(light, all * 8 / 10);
    EXPECT_GT(dark, 150);
    EXPECT_LT(dark, all / 10);
}

// The greys of the model's pixels: all that is not the clear colour.
std::vector<int> modelGreys(const platform::raster::Image& image) {
    std::vector<int> greys;
    for (std::uint32_t p : image.pixels) {
        if (p != kBackground)
            greys.push_back(grey(p));
    }
    return greys;
}

// The standard deviation of the values: how widely shades spread.
double deviationOf(const std::vector<int>& values) {
    if (values.empty())
        return 0;
    double mean = 0, sum = 0;
    for (int v : values)
        mean += v;
    mean /= double(values.size());
    for (int v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / double(values.size()));
}

std::array<float, 6> boundsOf(const Box& b) {
    return {b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]};
}

// Seen from a corner a box shows three faces, each turned another way, each
// in a shade of its own: shading, not one flat grey.
TEST_F(RenderToolTest, ABoxFromACornerShowsThreeShades) {
    writeModel(path("cube.hvs"), kCube);
    const Outcome r = run(path("cube.hvs") + " -o " + path("corner.png") + " --size 240x180");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto img = image(path("corner.png"));
    const Box& b = kCube[0];
    const tools::Camera camera =
        tools::fitCamera(boundsOf(b), tools::StandardView::Home, img.width, img.height);
    const float forward[3] = {camera.forward.x, camera.forward.y, camera.forward.z};
    std::vector<int> shades;
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
            if (sign * forward[axis] > -0.1f)
                continue;  // turned away from the camera, or seen edge-on
            float c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = (b.lo[i] + b.hi[i]) / 2;
            c[axis] = sign > 0 ? b.hi[axis] : b.lo[axis];
            const auto p = tools::projectToPixel(camera, c[0], c[1], c[2], img.width, img.height);
            int sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += grey(img.at(std::uint32_t(p[0] + dx), std::uint32_t(p[1] + dy)));
            shades.push_back(sum / 25);
        }
    }
    ASSERT_EQ(shades.size(), 3u);
    std::sort(shades.begin(), shades.end());
    EXPECT_GE(shades[1] - shades[0], 12) << shades[0] << ", " << shades[1] << ", " << shades[2];
    EXPECT_GE(shades[2] - shades[1], 12) << shades[0] << ", " << shades[1] << ", " << shades[2];
}

// A headless picture is the model alone: no feature tree, viewport name or
// border around it, unless --overlays asks for them. The default size is
// large enough for the viewer to draw its tree.
TEST_F(RenderToolTest, TheInterfaceIsDrawnOnlyWhenAskedFor) {
    writeModel(path("cube.hvs"), kCube);
    const tools::Camera camera =
        tools::fitCamera(boundsOf(kCube[0]), tools::StandardView::Home, 800, 600);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    const Box& b = kCube[0];
    for (int c = 0; c < 8; ++c) {
        const auto p = tools::projectToPixel(camera, (c & 1) ? b.hi[0] : b.lo[0],
                                             (c & 2) ? b.hi[1] : b.lo[1],
                                             (c & 4) ? b.hi[2] : b.lo[2], 800, 600);
        x0 = std::min(x0, p[0]);
        x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]);
        y1 = std::max(y1, p[1]);
    }
    // Pixels off the clear colour outside the model's projected rectangle.
    auto drawnAround = [&](const platform::raster::Image& img) {
        long n = 0;
        for (std::uint32_t y = 0; y < img.height; ++y) {
            for (std::uint32_t x = 0; x < img.width; ++x) {
                const bool onModel = x + 2 >= x0 && x <= x1 + 2 && y + 2 >= y0 && y <= y1 + 2;
                n += !onModel && img.at(x, y) != kBackground;
            }
        }
        return n;
    };
    Outcome r = run(path("cube.hvs") + " -o " + path("alone.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto alone = image(path("alone.png"));
    ASSERT_EQ(alone.width, 800u);
    EXPECT_FALSE(modelExtent(alone).empty());
    EXPECT_EQ(drawnAround(alone), 0);
    r = run(path("cube.hvs") + " -o " + path("overlays.png") + " --overlays");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_GT(drawnAround(image(path("overlays.png"))), 200);
}

// Real models, converted from STEP by the parser as the viewer gets them.
class RealModelTest : public RenderToolTest {
protected:
    // The stream of a STEP file; empty after a failure.
    std::string convert(const std::string& step, const std::string& name) {
        const std::string stream = path(name.c_str());
        const Outcome r = runProgram(KORVALA_PARSER, "-C " + step + " " + stream);
        EXPECT_EQ(r.status, 0) << r.out;
        return r.status == 0 ? stream : std::string();
    }
    std::string sharedFile(const char* name) const {
        const char* moved = std::getenv("KORVALA_CAD_TESTDATA");
        return (fs::path(moved ? moved : KORVALA_CAD_TESTDATA) / name).string();
    }
};

// How far two colours lie apart, as a person tells them apart: a grey on
// the slate background differs in hue as much as in brightness.
double colourDistance(std::uint32_t a, std::uint32_t b) {
    double sum = 0;
    for (int shift : {16, 8, 0}) {
        const double d = double(a >> shift & 0xFF) - double(b >> shift & 0xFF);
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Faces whose colour is black still show the model: its pixels stand off
// the background, and its shading shows its form.
TEST_F(RealModelTest, ABlackModelStaysVisible) {
    writeModel(path("black.hvs"), kCube, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 1.0, 0, 0, 0, 0});
    std::vector<std::string> models = {path("black.hvs")};
    // A B-spline body whose file colours it RGB 0, 0, 0.
    const std::string cage = sharedFile("splinecage.stp");
    if (fs::exists(cage))
        models.push_back(convert(cage, "cage.hvs"));
    for (const auto& model : models) {
        SCOPED_TRACE(model);
        ASSERT_FALSE(model.empty());
        const Outcome r = run(model + " -o " + path("black.png") + " --size 240x180");
        ASSERT_EQ(r.status, 0) << r.out;
        const auto img = image(path("black.png"));
        long onModel = 0, standingOff = 0;
        for (std::uint32_t p : img.pixels) {
            if (p == kBackground)
                continue;
            ++onModel;
            standingOff += colourDistance(p, kBackground) >= 20;
        }
        ASSERT_GT(onModel, 5000);
        EXPECT_GT(standingOff, onModel * 9 / 10) << "of " << onModel;
        EXPECT_GT(deviationOf(modelGreys(img)), 5);
    }
}

TEST_F(RenderToolTest, RefusalsExitNonZeroWithAMessage) {
    writeModel(path("empty.hvs"), {});
    writeModel(path("cube.hvs"), kCube);
    std::ofstream(path("notes.txt")) << "This is not a model stream, just some words.\n";
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::string out = " -o " + path("out.png");
    const Case cases[] = {
        {path("notes.txt") + out, "cannot read the model"},
        {path("empty.hvs") + out, "holds nothing to draw"},
        {path("missing.hvs") + out, "no model file"},
        {"9876" + out, "model 9876 is not in the model cache"},
        {path("cube.hvs"), "no output image given"},
        {out, "no model given"},
        {path("cube.hvs") + out + " --view sideways", "--view needs"},
        {path("cube.hvs") + out + " --display wireframe", "--display needs"},
        {path("cube.hvs") + out + " --size 0x10", "--size needs"},
        {path("cube.hvs") + out + " --size 100", "--size needs"},
        {path("cube.hvs") + out + " --fast", "unknown option --fast"},
        {path("cube.hvs") + " -o " + path("no/such/folder/out.png"), "cannot write"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.arguments);
        EXPECT_NE(r.status, 0) << c.arguments;
        EXPECT_THAT(r.out, HasSubstr(c.message)) << c.arguments;
    }
    EXPECT_FALSE(fs::exists(path("out.png")));
    // The load of a file that is no model drops its cache entry, never the file.
    EXPECT_TRUE(fs::exists(path("notes.txt")));
    EXPECT_EQ(leftovers(), 0);
}

}  // namespace
}  // namespace korvala::test
