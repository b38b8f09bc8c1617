#pragma once
// The loading progress indicator's state and step arithmetic. Drawing it is
// the control's overlay work; this decides what is shown.

#include <string>

namespace nimbrel {

class MyProgress {
public:
    static constexpr int kBarWidth = 200;

    // caption is the text given to startProgress; it is shown as "%s...".
    MyProgress(const std::string& text, long totalSteps);

    // percent -1 counts one of the total steps; any other value is a
    // percentage, limited to 100 (negative values count as 0). Answers true
    // when the bar's width changed, that is when the control must redraw it.
    bool step(long percent);

    const std::string& caption() const { return caption_; }
    // "%s (%d%%)" of the caption and the current percentage.
    std::string text() const;
    long percent() const { return percent_; }
    int barWidth() const { return lastWidth_; }
    long currentStep() const { return current_; }
    long totalSteps() const { return total_; }

private:
    std::string caption_;
    long current_ = 0;
    long total_ = 0;
    long percent_ = 0;
    int lastWidth_ = -1;  // nothing drawn yet
};

}  // namespace nimbrel
