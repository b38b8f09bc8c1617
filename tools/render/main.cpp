// korvala-render: draws one frame of a model headless and writes it as PNG.
// The model goes the viewer's way: stream bridge, client document, engine
// document, renderer, on the OpenGL device of a surfaceless EGL context.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/engine_document.h"
#include "model/client_document.h"
#include "model/client_import.h"
#include "model/halvorn_stream_bridge.h"
#include "model/headless_control.h"
#include "platform/com/hresult_exception.h"
#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_device.h"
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
           "  --display MODE       shaded, edges or hidden (default shaded); the\n"
           "                       engine draws edges and hidden lines like shaded\n"
           "                       until their passes exist\n"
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

void setLights(Device& device, const Vector3& forward) {
    device.setRenderState(D3DRS_LIGHTING, TRUE);
    device.setRenderState(D3DRS_COLORVERTEX, FALSE);
    device.setRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    device.setRenderState(D3DRS_AMBIENT, 0);
    for (DWORD i = 0; i < 8; ++i)
        device.lightEnable(i, FALSE);
    // One light from the eye, one from behind the scene.
    Light light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Ambient = {0.1f, 0.1f, 0.1f, 1};
    light.Direction = forward;
    device.setLight(0, light);
    light.Direction = {-forward.x, -forward.y, -forward.z};
    device.setLight(1, light);
    device.lightEnable(0, TRUE);
    device.lightEnable(1, TRUE);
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

    ::setenv("EGL_PLATFORM", "surfaceless", 0);
    std::string error;
    auto context = EglHeadlessContext::create(options.width, options.height, &error);
    if (!context)
        return fail("no OpenGL context: " + error);
    PresentParameters parameters{};
    parameters.Windowed = TRUE;
    std::unique_ptr<GlDevice> device;
    if (GlDevice::create(*context, parameters, device) != platform::S_OK)
        return fail("the OpenGL device cannot be created");

    auto engine = std::make_shared<engine::CHalvornDocument>();
    model::CClientDocument client(engine);
    model::HeadlessControl host;
    if (client.initSyncObject(device.get(), &host) != platform::S_OK) {
        return fail("the engine cannot start on the OpenGL device" +
                    (host.failures.empty() ? std::string() : ": " + host.failures.front()));
    }
    host.import = std::make_shared<model::CClientImport>(client, &host);

    try {
        client.createView("View1");
        client.activateView("View1");
        client.parseURL(id.c_str());
    } catch (const platform::HResultException& e) {
        return fail("cannot read the model " + options.model + ": " + e.description());
    } catch (const std::exception& e) {
        return fail("cannot read the model " + options.model + ": " + e.what());
    }
    const auto* scene = engine->scene();
    if (!scene || scene->orderCount <= 1)
        return fail("the model " + options.model + " holds nothing to draw");

    const tools::Camera camera =
        tools::fitCamera(client.sceneBounds(), options.view, options.width, options.height);

    // What the control does after a reset, then one frame.
    device->setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->setRenderState(D3DRS_ZENABLE, TRUE);
    device->setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Viewport viewport{0, 0, options.width, options.height, 0.0f, 1.0f};
    device->setViewport(viewport);
    device->clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColour, 1.0f, 0);
    device->beginScene();
    setLights(*device, camera.forward);
    device->setTransform(D3DTS_WORLD, Matrix::identity());
    device->setTransform(D3DTS_VIEW, camera.view);
    device->setTransform(D3DTS_PROJECTION, camera.projection);
    const float frustum[6] = {float(camera.frustum[0]), float(camera.frustum[1]),
                              float(camera.frustum[2]), float(camera.frustum[3]),
                              float(camera.frustum[4]), float(camera.frustum[5])};
    // The culling frustum and a perspective projection, as the control hands
    // them over every frame.
    engine->setFloatPropertyValue(6, frustum);
    const long perspective = 1;
    engine->setIntPropertyValue(8, &perspective);
    if (platform::FAILED(engine->drawModel(options.displayMode))) {
        device->endScene();
        return fail("drawing the model failed: " + platform::errorInfo());
    }
    device->endScene();
    const Rect whole{0, 0, INT(options.width), INT(options.height)};
    if (device->present(&whole, &whole) != platform::S_OK)
        return fail("presenting the frame failed");

    platform::raster::Image image;
    image.width = options.width;
    image.height = options.height;
    image.pixels = context->presentedImage();
    for (auto& p : image.pixels)
        p |= 0xFF000000u;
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
