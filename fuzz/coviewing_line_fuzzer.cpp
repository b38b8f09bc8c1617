// Bytes from the session server: cut into lines, each offered to the frame
// variables as the receiving end does, a parsed frame written again and read
// back, and applied to a guest view that does nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coviewing/frame.h"
#include "coviewing/guest_frames.h"
#include "coviewing/line_assembler.h"

namespace {

using namespace Nimbrel;

// Every call is ignored except viewportRect, which always answers a 640 by 480 rectangle at the
// origin, so applying a frame changes nothing to check.
class NullView : public IGuestView {
public:
    ViewportRect viewportRect() const override { return {0, 0, 640, 480}; }
    void setView(const float*, const float*, float, double) override {}
    void showHostPointer(int, int) override {}
    void setComponentVisible(std::string_view, bool) override {}
    void setComponentOpacity(std::string_view, double) override {}
    void setComponentColour(std::string_view, std::uint32_t) override {}
    void setSectionHandle(int) override {}
    void setSectionAnnotations(bool) override {}
    void setSectionView(bool) override {}
    void selectSectionPlane(int) override {}
    void moveSectionPlane(double, double, double) override {}
    void setProjectionMode(int, int) override {}
    void setDrawingMode(int) override {}
    void resetSectionView() override {}
    void setMeasurement(bool) override {}
    void setMeasurementPoints(const double*, const double*) override {}
    void updateRemotePointer(const FrameEvent&) override {}
    void showCommentLabel(int, bool) override {}
    void setRotationCenter(double, double, double) override {}
    void commonFrame(const FrameEvent&) override {}
};

void offer(std::string_view line) {
    // One view serves every line of every input, as it keeps no state.
    static NullView view;
    // Walks the chain from frameVariables() in order; a variable that rejects or fails to parse
    // the line passes it on, and the first parsed frame ends the search, so each line is applied
    // at most once.
    for (Variables* v = frameVariables(); v; v = v->next()) {
        auto* variable = static_cast<Variable::Frame*>(v);
        if (!variable->accepts(line))
            continue;
        auto frame = variable->parse(line);
        if (!frame)
            continue;
        // A parsed frame's text may hold at most 511 characters.
        if (frame->textView().size() > 511)
            __builtin_trap();
        applyGuestFrame(*frame, view);
        std::string again = formatFrame(*frame);
        // The written frame must end in its only newline; its last two characters are dropped
        // before rereading, and type, arg, seq and text length must survive the round trip.
        if (again.size() < 2 || again.find('\n') != again.size() - 1)
            __builtin_trap();
        auto reread = parseFrame(std::string_view(again).substr(0, again.size() - 2));
        if (!reread || reread->type != frame->type || reread->arg != frame->arg ||
            reread->seq != frame->seq || reread->textView().size() != frame->textView().size())
            __builtin_trap();
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte decides where the bytes are split between two reads.
    const std::size_t split = data[0] % (size);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    LineAssembler lines(1023);
    auto none = [] {};
    // With 5 input bytes and a first byte of 7, split is 2, so the 4 remaining bytes arrive as 2
    // and 2; a line may thus be cut across the two feeds.
    lines.feed(bytes.substr(0, split), offer, none);
    lines.feed(bytes.substr(std::min(split, bytes.size())), offer, none);
    return 0;
}
