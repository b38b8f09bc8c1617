// korvala-render: draws one frame of a model headless and writes it as PNG.
// The viewer control draws it on a windowless site, on the OpenGL device of
// a surfaceless EGL context, so the picture is what the viewer shows; only
// the camera is the tool's own, a standard view fitted to the image.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "control/headless_site.h"
#include "control/nimbrel_ctl.h"
#include "engine/engine_document.h"
#include "model/client_document.h"
#include "model/halvorn_stream_bridge.h"
#include "platform/com/error_info.h"
#include "platform/paths.h"
#include "platform/raster/png_image.h"
#include "tools/render/camera.h"

namespace {

using namespace korvala;
using namespace korvala::platform::gfx;
namespace fs = std::filesystem;

constexpr const char* kName = "korvala-render";
// The clear colour: a dark slate no lit grey surface takes.
constexpr D3DCOLOR kClearColour = 0x00203040;
constexpr unsigned kMaxSide = 8192;

void usage(std::ostream& out) {
    out << "usage: korvala-render MODEL -o OUT.png [options]\n"
           "  MODEL                a model stream file, or a decimal model identifier\n"
           "                       whose stream is in the model cache\n"
           "  -o OUT.png           the image to write\n"
           "  --size WxH           image size in pixels (default 800x600)\n"
           "  --view NAME          home, top, bottom, left, right, front or back\n"
           "                       (default home)\n"
           "  --display MODE       shaded, edges or hidden (default shaded)\n"
           "  --overlays           draw the viewer's interface over the model: the\n"
           "                       feature tree, the viewport's border and name\n"
           "                       (by default the picture is the model alone)\n"
           "The background is the clear colour RGB(32, 48, 64).\n";
}

int fail(const std::string& message, int code = 1) {
    std::cerr << kName << ": " << message << "\n";
    return code;
}

struct Options {
    std::string model;
    fs::path output;
    unsigned width = 800, height = 600;
    tools::StandardView view = tools::StandardView::Home;
    long displayMode = 0;
    bool overlays = false;
};

bool parseSize(const std::string& text, unsigned& width, unsigned& height) {
    const auto x = text.find('x');
    if (x == std::string::npos)
        return false;
    auto side = [](const std::string& part, unsigned& out) {
        if (part.empty() || part.size() > 5 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long value = std::stoul(part);
        if (value == 0 || value > kMaxSide)
            return false;
        out = static_cast<unsigned>(value);
        return true;
    };
    return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

// Empty when the options are fine, else what is wrong with them.
std::string parseOptions(int argc, char** argv, Options& options, bool& help) {
    bool haveOutput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            help = true;
            return {};
        } else if (arg == "-o") {
            auto v = value();
            if (!v || v->empty())
                return "-o needs a file name";
            options.output = *v;
            haveOutput = true;
        } else if (arg == "--size") {
            auto v = value();
            if (!v || !parseSize(*v, options.width, options.height))
                return "--size needs WIDTHxHEIGHT, each 1 to " + std::to_string(kMaxSide);
        } else if (arg == "--view") {
            auto v = value();
            auto view = v ? tools::parseStandardView(*v) : std::nullopt;
            if (!view)
                return "--view needs home, top, bottom, left, right, front or back";
            options.view = *view;
        } else if (arg == "--display") {
            auto v = value();
            if (v && *v == "shaded") {
                options.displayMode = 0;
            } else if (v && *v == "edges") {
                options.displayMode = 1;
            } else if (v && *v == "hidden") {
                options.displayMode = 2;
            } else {
                return "--display needs shaded, edges or hidden";
            }
        } else if (arg == "--overlays") {
            options.overlays = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (options.model.empty()) {
            options.model = arg;
        } else {
            return "more than one model given: " + options.model + " and " + arg;
        }
    }
    if (options.model.empty())
        return "no model given";
    if (!haveOutput)
        return "no output image given (-o OUT.png)";
    return {};
}

// A model file outside the cache is loaded through a private cache folder
// that holds only a link to it, so the bridge reads it as any cached model.
class PrivateCache {
public:
    ~PrivateCache() {
        if (!folder_.empty()) {
            std::error_code ec;
            fs::remove_all(folder_, ec);
        }
    }

    // The identifier the file is cached under; empty with error set on failure.
    std::string adopt(const fs::path& file, std::string& error) {
        fs::path base = platform::temporaryFolder();
        if (base.empty())
            base = fs::temp_directory_path();
        std::string pattern = (base / "korvala-render-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            error = "cannot create a temporary folder in " + base.string();
            return {};
        }
        folder_ = pattern;
        ::setenv("KORVALA_DATA_HOME", folder_.c_str(), 1);
        const std::string id = "1";
        const fs::path cached = model::modelCachePath(id);
        std::error_code ec;
        fs::create_directories(cached.parent_path(), ec);
        if (!ec)
            fs::create_symlink(fs::absolute(file), cached, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(file, cached, ec);
        }
        if (ec) {
            error =
                "cannot place " + file.string() + " in a temporary model cache: " + ec.message();
            return {};
        }
        return id;
    }

private:
    fs::path folder_;
};

bool isIdentifier(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int render(const Options& options) {
    // The model first: a missing file or cache entry needs no OpenGL.
    PrivateCache privateCache;
    std::string id;
    if (isIdentifier(options.model)) {
        const fs::path cached = model::modelCachePath(options.model);
        std::error_code ec;
        if (cached.empty() || !fs::is_regular_file(cached, ec))
            return fail("model " + options.model + " is not in the model cache (" +
                        (cached.empty() ? std::string("no data folder") : cached.string()) + ")");
        id = options.model;
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(options.model, ec))
            return fail("no model file " + options.model);
        std::string error;
        id = privateCache.adopt(options.model, error);
        if (id.empty())
            return fail(error);
    }

    // The viewer control in a window of the image's size, on the OpenGL
    // device of a surfaceless EGL context: the frame is the viewer's.
    ::setenv("EGL_PLATFORM", "surfaceless", 0);
    Nimbrel::HeadlessSite site(Nimbrel::HeadlessSite::DeviceKind::OpenGl, int(options.width),
                               int(options.height));
    if (!site.ready())
        return fail("no OpenGL context: " + site.contextError());
    Nimbrel::CNimbrelCtl control(site);
    auto failure = [&] {
        return control.notificationTitle() + (control.notificationDetail().empty()
                                                  ? std::string()
                                                  : " (" + control.notificationDetail() + ")");
    };
    // The picture shows the model alone on the clear colour: no gradient,
    // panels or buttons; no tree, border or name label unless asked for.
    control.setClearColour(kClearColour);
    control.put_Options("ENABLECOLORBACKGROUND HIDESTATISTICS HIDEENABLEDISABLEBUTTON");
    if (!options.overlays) {
        control.setDisplayFlags(1 | 2);
        control.setFeatureTreeShown(false);
    }
    control.onCreate();
    if (control.state() == Nimbrel::kStateFailed)
        return fail("the viewer cannot start on the OpenGL device: " + failure());
    if (control.createViewport(0, 0, long(options.width), long(options.height), nullptr) !=
        platform::S_OK)
        return fail("the viewer has no viewport: " + platform::errorInfo());

    // The control loads the model at its first paints.
    control.put_ModelID(id);
    for (int i = 0; i < 4 && control.state() != Nimbrel::kStateRunning &&
                    control.state() != Nimbrel::kStateFailed;
         ++i) {
        site.paint();
        site.pump();
    }
    const auto* scene = control.engine() ? control.engine()->scene() : nullptr;
    const bool empty = !scene || scene->orderCount <= 1;
    if (control.state() == Nimbrel::kStateFailed &&
        control.notificationTitle().rfind("loadModel", 0) == 0)
        return fail("cannot read the model " + options.model + ": " + failure());
    // A model without 3D entities fails the control at its next paint.
    if (empty)
        return fail("the model " + options.model + " holds nothing to draw");
    if (control.state() != Nimbrel::kStateRunning)
        return fail("the viewer failed: " + failure());
    control.setDisplayType(options.displayMode);

    // The standard view fitted to the image: its view becomes the
    // viewport's camera, its projection the frame's; the lights are the
    // viewer's own.
    const tools::Camera camera = tools::fitCamera(control.client()->sceneBounds(), options.view,
                                                  options.width, options.height);
    Nimbrel::CViewport* viewport = control.currentViewport();
    if (!viewport)
        return fail("the viewer has no current viewport");
    std::copy(std::begin(camera.view.m), std::end(camera.view.m), viewport->modelView);
    // The fitted view is the whole camera: no pivot, offsets or zoom on top.
    viewport->pivot[0] = viewport->pivot[1] = viewport->pivot[2] = 0;
    viewport->panX = viewport->panY = viewport->dollyZ = 0;
    viewport->zoom = viewport->previousZoom = 1.0;
    Nimbrel::CNimbrelCtl::FixedProjection projection;
    projection.matrix = camera.projection;
    for (std::size_t i = 0; i < 6; ++i)
        projection.frustum[i] = float(camera.frustum[i]);
    control.setFixedProjection(projection);
    // A new camera: the engine picks the scene up afresh for it.
    control.redraw().setState(0);
    control.draw(true);
    if (control.state() != Nimbrel::kStateRunning)
        return fail("drawing the model failed: " + failure());

    platform::raster::Image image;
    image.width = options.width;
    image.height = options.height;
    image.pixels = site.context()->presentedImage();
    for (auto& p : image.pixels)
        p |= 0xFF000000u;
    std::string error;
    if (!platform::raster::writePng(options.output, image, &error))
        return fail("cannot write " + options.output.string() + ": " + error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    const std::string problem = parseOptions(argc, argv, options, help);
    if (help) {
        usage(std::cout);
        return 0;
    }
    if (!problem.empty()) {
        std::cerr << kName << ": " << problem << "\n";
        usage(std::cerr);
        return 2;
    }
    try {
        return render(options);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
