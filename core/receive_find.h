#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "platform/main_view.h"

namespace pilotrix {

// Find in the receive view: searches the lines the view keeps (not the
// line still coming, its last) for a text, ASCII letters in either case,
// and steps through the matches. A match keeps its place by the line's
// number, so lines that arrive or leave meanwhile do not move it; every
// step searches the view as it is then. Reads the view only.
class ReceiveFind {
public:
    explicit ReceiveFind(ReceiveView& rx) : rx_(rx) {}

    // A new text: shows its newest match.
    void SetText(BytesView text);
    // The match after (before) the one shown, wrapping around.
    void Next();
    void Previous();
    // The find ends: the view follows the last line again.
    void End();

    int Count() const { return static_cast<int>(matches_.size()); }
    // 1 for the oldest match; 0 when none is shown.
    int Index() const { return index_; }
    // "2 of 5", "No match", or empty without a text.
    Bytes CountText() const;

private:
    struct Match {
        std::uint64_t line;  // the view's line number
        std::size_t at;
        auto operator<=>(const Match&) const = default;
    };
    void search();
    void show(int index);

    ReceiveView& rx_;
    Bytes text_;  // lower case
    std::vector<Match> matches_;
    int index_ = 0;
    Match current_{0, 0};
};

}  // namespace pilotrix
