/*
 * Works out what the progress bar shows, from either counted steps or direct percentages, and
 * tells the caller when the bar's pixel width changed.
 */
#include "model/my_progress.h"

#include <algorithm>

#include "platform/number_text.h"

namespace nimbrel {

MyProgress::MyProgress(const std::string& text, long totalSteps)
    : caption_(text + "..."), total_(std::max(0L, totalSteps)) {}

bool MyProgress::step(long percent) {
    int width;
    if (percent == -1) {
        // Counting mode uses the step count before increment, capped at total. Step 3 of 12 gives
        // 25% and a width of 50.
        long current = std::min(current_, total_);
        // No steps to count: show the bar full rather than divide by zero.
        percent_ = total_ > 0 ? current * 100 / total_ : 100;
        width = static_cast<int>(total_ > 0 ? current * kBarWidth / total_ : kBarWidth);
    } else {
        percent_ = std::clamp(percent, 0L, 100L);
        width = static_cast<int>(percent_ * kBarWidth / 100);
    }
    // A change in width, not in percentage, decides the redraw; the first step always redraws
    // because lastWidth_ starts at -1.
    bool redraw = width != lastWidth_;
    if (redraw)
        lastWidth_ = width;
    ++current_;
    return redraw;
}

std::string MyProgress::text() const {
    return korvala::platform::formatText("%s (%d%%)", caption_.c_str(), static_cast<int>(percent_));
}

}  // namespace nimbrel
