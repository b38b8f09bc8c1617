#pragma once
// Cuts a received byte stream into lines. '\n' ends a line; a '\r' right
// before it is dropped too, also when the two arrive in different reads. A
// line longer than the limit is dropped whole, never cut into pieces that
// could read as commands or frames of their own.

#include <cstddef>
#include <string>
#include <string_view>

namespace Nimbrel {

class LineAssembler {
public:
    explicit LineAssembler(std::size_t maxLength) : max_(maxLength) { line_.reserve(max_ + 2); }

    // Calls onLine(std::string_view) for every complete line and
    // onOverlong() for every line dropped for its length, in stream order.
    template <class OnLine, class OnOverlong>
    void feed(std::string_view bytes, OnLine&& onLine, OnOverlong&& onOverlong) {
        for (char c : bytes) {
            if (c != '\n') {
                // One byte over the limit leaves room for a closing '\r'.
                if (!overlong_ && line_.size() > max_) {
                    overlong_ = true;
                    line_.clear();
                }
                if (!overlong_)
                    line_ += c;
                continue;
            }
            if (!line_.empty() && line_.back() == '\r')
                line_.pop_back();
            if (overlong_ || line_.size() > max_)
                onOverlong();
            else
                onLine(std::string_view(line_));
            overlong_ = false;
            line_.clear();
        }
    }

    // Bytes of an unfinished line held back (0 while an overlong line is skipped).
    std::size_t pending() const { return line_.size(); }

private:
    std::size_t max_;
    std::string line_;
    bool overlong_ = false;
};

}  // namespace Nimbrel
