#pragma once
// A host for the client document that has no window: it hands the bridge
// its importer and keeps the failures it is told of; everything a window
// would show is dropped. Tools that load models without the viewer, tests
// and benchmarks use it.

#include <memory>
#include <string>
#include <vector>

#include "model/client_control.h"

namespace korvala::model {

class HeadlessControl : public IClientControl {
public:
    std::shared_ptr<IImport> import;
    // One entry per failure: the two notification lines joined by a blank.
    std::vector<std::string> failures;

    std::shared_ptr<IImport> importer() override { return import; }
    void sendComponentVisible(const std::string&, long) override {}
    bool hasNotificationSink() override { return false; }
    long hoverNotify(long, long, const std::string&) override { return 0; }
    void takePickedPoint(bool, double, double, double) override {}
    void postMessage(unsigned) override {}
    void addTreeItem(const std::string&, const std::string&, double, double) override {}
    void showProgress(const nimbrel::MyProgress*) override {}
    void fail(const std::string& first, const std::string& second) override {
        failures.push_back(second.empty() ? first : first + " " + second);
    }
};

}  // namespace korvala::model
