#pragma once
// An engine document driven by the real client document on a recording
// device, with a control that only hands out the importer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "model/client_document.h"
#include "model/client_import.h"
#include "model/headless_control.h"
#include "platform/gfx/recording_device.h"

namespace korvala::test {

class EngineFixture : public ::testing::Test {
protected:
    platform::gfx::RecordingDevice device;
    std::shared_ptr<engine::CHalvornDocument> engine = std::make_shared<engine::CHalvornDocument>();
    model::HeadlessControl control;
    model::CClientDocument client{engine};

    void SetUp() override {
        ASSERT_EQ(client.initSyncObject(&device, &control), platform::S_OK);
        control.import = std::make_shared<model::CClientImport>(client, &control);
    }

    vrxkernel::Scene& scene() { return *engine->scene(); }
    model::PendingChange& pending() { return client.syncObject()->pending; }
    platform::HRESULT raise(long code) { return engine->syncEvent(0, code); }

    // A unit square of two triangles in the z = 0 plane, features of three
    // indices each.
    void addPart(const char* id, long features = 1) {
        static const float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        static const float n[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        static const std::int32_t i[] = {0, 1, 2, 1, 3, 2};
        std::vector<std::int32_t> counts(static_cast<std::size_t>(features),
                                         6 / static_cast<int>(features));
        client.createNewPart(id, v, n, nullptr, 12, i, 6, counts.data(), features);
    }

    void addComponent(const char* part, const char* id, double x = 0,
                      std::vector<double> material = {}) {
        double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
        if (material.empty())
            material = {0.2, 0.2, 0.2, 0.6, 0.6, 0.7, 0.3, 0.3, 0.3, 0.5, 1.0, 0, 0, 0, 0};
        client.createNewComponent(part, id, "", t, material.data(), 0, nullptr, 0, nullptr);
    }
};

}  // namespace korvala::test
