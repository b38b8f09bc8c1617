/*
 * Decodes frames received from a host and turns each into one call on the guest's IGuestView, so
 * the frame layout is known here and the viewer only carries out effects. Numbers in d are
 * range-checked where they become pixel positions or colour channels. Other types pass their
 * fields through unchanged, and any type not listed goes to commonFrame.
 */
#include "coviewing/guest_frames.h"

#include <algorithm>
#include <cmath>

namespace Nimbrel {

namespace {

void narrow(const double* from, float* to) {
    for (int i = 0; i < 16; ++i)
        to[i] = static_cast<float>(from[i]);
}

}  // namespace

bool hostPointerPosition(const ViewportRect& rect, const FrameEvent& frame, int& x, int& y) {
    const int cx = rect.left + rect.width() / 2;
    const int cy = rect.top + rect.height() / 2;
    const int s = std::min(rect.width(), rect.height());
    // Reverses the host's normalisation and shifts by (8, 16) to the marker corner: a 100x50
    // viewport at (0,0) with d[34] 0.5 and d[35] 0 gives (67, 9).
    const double fx = cx + s * frame.d[34] - 8;
    const double fy = cy + s * frame.d[35] - 16;
    // Numbers from the wire: anything that is no point in the viewport is ignored.
    if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e9 || std::fabs(fy) > 1e9)
        return false;
    // The 1e9 bound checked above keeps these conversions inside int range.
    x = static_cast<int>(fx);
    y = static_cast<int>(fy);
    return rect.contains(x, y);
}

void applyGuestFrame(const FrameEvent& frame, IGuestView& view) {
    switch (frame.type) {
        case kFrame: {
            float modelView[16], walk[16];
            // d[0..15] and d[16..31] are narrowed from double to float to match setView's
            // matrices.
            narrow(frame.d, modelView);
            narrow(frame.d + 16, walk);
            view.setView(modelView, walk, static_cast<float>(frame.d[32]), frame.d[33]);
            break;
        }
        case kMouseMove: {
            int x = 0, y = 0;
            if (hostPointerPosition(view.viewportRect(), frame, x, y))
                view.showHostPointer(x, y);
            break;
        }
        case kComponentVisible:
            // arg 1000 hides the component and 1100 shows it; 0..100 is an opacity percentage, so
            // 40 gives 0.4; any other value is ignored.
            if (frame.arg == 1000)
                view.setComponentVisible(frame.textView(), false);
            else if (frame.arg == 1100)
                view.setComponentVisible(frame.textView(), true);
            else if (frame.arg >= 0 && frame.arg <= 100)
                view.setComponentOpacity(frame.textView(), frame.arg / 100.0);
            break;
        case kSectionPlaneChanged:
            view.setSectionHandle(frame.arg);
            break;
        case kHideSectionAnnotations:
            view.setSectionAnnotations(false);
            break;
        case kShowSectionAnnotations:
            view.setSectionAnnotations(true);
            break;
        case kEnableSectionview:
            view.setSectionView(true);
            break;
        case kDisableSectionview:
            view.setSectionView(false);
            break;
        case kSelectSectionPlane:
            view.selectSectionPlane(frame.arg);
            break;
        case kMoveSectionPlane:
            view.moveSectionPlane(frame.d[0], frame.d[1], frame.d[2]);
            break;
        case kSetProjectionMode:
            // Mode 4 is applied as 0 but still announced as 4.
            view.setProjectionMode(frame.arg == 4 ? 0 : frame.arg, frame.arg);
            break;
        case kSetDrawingMode:
            view.setDrawingMode(frame.arg);
            break;
        case kResetSectionview:
            view.resetSectionView();
            break;
        case kMeasurementEnable:
            view.setMeasurement(true);
            break;
        case kMeasurementDisable:
            view.setMeasurement(false);
            break;
        case kMeasurementSend:
            // Two points of three coordinates each: d[0..2] and d[3..5].
            view.setMeasurementPoints(frame.d, frame.d + 3);
            break;
        case kSetGuestCursor:
            view.updateRemotePointer(frame);
            break;
        case kShowCommentLabel:
            view.showCommentLabel(frame.arg, true);
            break;
        case kHideCommentLabel:
            view.showCommentLabel(frame.arg, false);
            break;
        case kComponentColour: {
            // Numbers from the wire: a channel outside 0..1 makes no colour.
            std::uint32_t rgb = 0;
            bool valid = true;
            for (int c = 0; c < 3; ++c) {
                const double v = frame.d[c];
                // Once a channel fails, valid stays false and later channels are skipped. Channels
                // shift in as red, green, blue, so d {1, 0.5, 0} gives 255, 128, 0, i.e. 0xFF8000.
                valid = valid && std::isfinite(v) && v >= 0 && v <= 1;
                if (valid)
                    rgb = (rgb << 8) | std::uint32_t(std::lround(v * 255));
            }
            if (valid)
                view.setComponentColour(frame.textView(), rgb);
            break;
        }
        case kRotationCenterPoint:
            view.setRotationCenter(frame.d[0], frame.d[1], frame.d[2]);
            break;
        default:
            // Every other type reaches the viewer unchanged.
            view.commonFrame(frame);
            break;
    }
}

}  // namespace Nimbrel
