#pragma once
// A control on a headless site with a model cache of its own, and a small
// model (a box facing the camera) written into it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/headless_site.h"
#include "control/nimbrel_ctl.h"
#include "model/client_document.h"
#include "model/halvorn_stream_bridge.h"
#include "tests/platform/scratch.h"
#include "tools/mkmodel/stream_writer.h"

namespace Nimbrel::test {

// A light grey: ambient, diffuse, specular, shininess, opacity, emissive.
inline const std::vector<double> kLightGrey = {0.3, 0.3, 0.3, 0.7, 0.7, 0.7, 0.2, 0.2,
                                               0.2, 0.5, 1.0, 0,   0,   0,   0};

// A block of components, each a box with the given half extents (x, y, z)
// centred at an offset, in one material. With bothWindings every face is
// drawn whatever the cull mode; without, the faces wind one way (a closed
// solid).
struct BlockPart {
    float half[3] = {1, 1, 1};
    float offset[3] = {0, 0, 0};
    bool surface = false;  // sent as an open surface (drawn double-sided)
};
inline void writeBlockModel(const std::string& id, const std::vector<BlockPart>& blocks,
                            bool bothWindings = true,
                            const std::vector<double>& material = kLightGrey) {
    const std::filesystem::path file = korvala::model::modelCachePath(id);
    std::filesystem::create_directories(file.parent_path());
    korvala::tools::StreamWriter writer(file);
    writer.add(korvala::tools::modelMsg("mm", 1.0, "control test"));
    writer.add(korvala::tools::nodeMsg(1, "Assembly", -1));
    std::int32_t number = 1;
    for (const BlockPart& block : blocks) {
        std::vector<float> v, n;
        std::vector<std::int32_t> idx;
        // Six faces of four vertices with their normals, two triangles each.
        for (int axis = 0; axis < 3; ++axis) {
            for (float sign : {1.0f, -1.0f}) {
                const auto base = std::int32_t(v.size() / 3);
                for (int c = 0; c < 4; ++c) {
                    float p[3], normal[3] = {0, 0, 0};
                    p[axis] = sign;
                    p[(axis + 1) % 3] = (c & 1) ? 1.0f : -1.0f;
                    p[(axis + 2) % 3] = (c & 2) ? 1.0f : -1.0f;
                    for (int i = 0; i < 3; ++i)
                        p[i] = p[i] * block.half[i] + block.offset[i];
                    normal[axis] = sign;
                    v.insert(v.end(), p, p + 3);
                    n.insert(n.end(), normal, normal + 3);
                }
                // Both windings, or the one that faces out.
                const bool flip = sign < 0;
                const std::vector<std::int32_t> order =
                    bothWindings ? std::vector<std::int32_t>{0, 1, 2, 1, 3, 2, 0, 2, 1, 1, 2, 3}
                    : flip       ? std::vector<std::int32_t>{0, 1, 2, 1, 3, 2}
                                 : std::vector<std::int32_t>{0, 2, 1, 1, 2, 3};
                for (std::int32_t k : order)
                    idx.push_back(base + k);
            }
        }
        auto part = korvala::tools::partMsg(number, v, idx, {std::int32_t(idx.size())}, {}, n);
        part.mutable_part()->set_is_surface(block.surface);
        writer.add(part);
        writer.add(korvala::tools::componentMsg(
            number, number == 1 ? "Box" : "Box" + std::to_string(number), number, 1,
            {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, material));
        ++number;
    }
    writer.finish();
}

// A box from (-1, -1, -1) to (1, 1, 1), a light grey unless told otherwise.
inline void writeBoxModel(const std::string& id,
                          const std::vector<double>& material = kLightGrey) {
    writeBlockModel(id, {BlockPart{}}, true, material);
}

class ControlTest : public ::testing::Test {
protected:
    explicit ControlTest(HeadlessSite::DeviceKind kind = HeadlessSite::DeviceKind::Recording,
                         int width = 800, int height = 600)
        : site(kind, width, height) {}

    korvala::test::ScratchFolder scratch;
    korvala::test::ScopedEnv dataHome{"KORVALA_DATA_HOME", scratch.path().string()};
    HeadlessSite site;
    std::unique_ptr<CNimbrelCtl> control = std::make_unique<CNimbrelCtl>(site);

    // Window created, one viewport over the client area.
    void create() {
        control->onCreate();
        ASSERT_EQ(control->state(), kStateCreated) << control->notificationTitle();
        int w = 0, h = 0;
        site.clientSize(w, h);
        ASSERT_EQ(control->createViewport(0, 0, w, h, nullptr), korvala::platform::S_OK);
    }
    // Created and running with the box model.
    void run(const std::string& options = {}) {
        if (!options.empty()) {
            ASSERT_EQ(control->put_Options(options), korvala::platform::S_OK);
        }
        create();
        writeBoxModel("7");
        ASSERT_EQ(control->put_ModelID("7"), korvala::platform::S_OK);
        site.paint();
        site.pump();
        ASSERT_EQ(control->state(), kStateRunning)
            << control->notificationTitle() << " / " << control->notificationDetail();
    }
    korvala::platform::gfx::RecordingDevice& device() { return *site.recordingDevice(); }
};

}  // namespace Nimbrel::test
