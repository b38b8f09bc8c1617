#pragma once
// What the client document and its import wrapper ask of the viewer control
// that owns them. The control implements it; tests record the calls.

#include <memory>
#include <string>

#include "model/import.h"
#include "model/my_progress.h"

namespace korvala::model {

class IClientControl {
public:
    virtual ~IClientControl() = default;

    // The control's import interface, handed to the stream bridge by parseURL.
    virtual std::shared_ptr<IImport> importer() = 0;
    // Tells the co-viewing object of the current viewport about a visibility
    // or opacity change (it broadcasts only while hosting).
    virtual void sendComponentVisible(const std::string& component, long value) = 0;
    // Whether the host has given the control a notification sink.
    virtual bool hasNotificationSink() = 0;
    // Sends the host the hover notification; answers the host's reply.
    virtual long hoverNotify(long x, long y, const std::string& componentId) = 0;
    // The measurement tool takes the engine's picked point; had says whether
    // there was one (the cursor shows it).
    virtual void takePickedPoint(bool had, double x, double y, double z) = 0;
    // Posts a window message with zero parameters to the control's window.
    virtual void postMessage(unsigned message) = 0;
    // Adds name under parent (empty for the root) to the component tree, with
    // the pair of opacities attached to the new tree item.
    virtual void addTreeItem(const std::string& name, const std::string& parent, double opacity,
                             double originalOpacity) = 0;
    // The progress indicator changed (null: removed); draw it now.
    virtual void showProgress(const nimbrel::MyProgress* progress) = 0;
    // Switches the control to its failed state with two notification lines.
    virtual void fail(const std::string& first, const std::string& second) = 0;
    // The name the model gives a part.
    virtual void partName(const std::string& partId, const std::string& name) {
        (void)partId;
        (void)name;
    }
    // The model's length unit: measurements read in it.
    virtual void modelUnit(const std::string& name, double scale) {
        (void)name;
        (void)scale;
    }
};

}  // namespace korvala::model
