/*
 * Finds a text in the receive view's finished lines and moves a one-based index through the
 * matches. Each step searches the view afresh, then uses the line number and column in current_ to
 * find its place in the new list. Index 0 means that no match is shown.
 */
#include "core/receive_find.h"

#include <algorithm>

namespace pilotrix {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void ReceiveFind::search() {
    matches_.clear();
    if (text_.empty()) return;
    const std::uint64_t first = rx_.FirstLineNumber();
    // An empty view gives -1, so no line is searched.
    const int kept = rx_.Count() - 1;  // the last line is still coming
    int i = 0;
    rx_.VisitLines([&](BytesView line) {
        if (i < kept && line.size() >= text_.size()) {
            for (std::size_t at = 0; at + text_.size() <= line.size();) {
                if (std::equal(text_.begin(), text_.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                               [](char a, char b) { return a == Lower(b); })) {
                    matches_.push_back({first + static_cast<std::uint64_t>(i), at});
                    // Matches do not overlap: "aa" in "aaaa" is found at columns 0 and 2.
                    at += text_.size();
                } else {
                    ++at;
                }
            }
        }
        ++i;
    });
}

void ReceiveFind::show(int index) {
    index_ = index;
    if (index == 0) {
        rx_.EndFound();
        return;
    }
    current_ = matches_[static_cast<std::size_t>(index - 1)];
    rx_.ShowFound(static_cast<int>(current_.line - rx_.FirstLineNumber()), current_.at, text_.size());
}

void ReceiveFind::SetText(BytesView text) {
    text_.resize(text.size());
    std::transform(text.begin(), text.end(), text_.begin(), Lower);
    search();
    // Matches are in view order, so the count is also the newest one's index, or 0 without a
    // match.
    show(Count());
}

void ReceiveFind::Next() {
    search();
    if (matches_.empty()) return show(0);
    // This works even when the shown match has left the view: the search then lands on the oldest
    // one kept.
    const auto after = index_ == 0 ? matches_.begin() : std::upper_bound(matches_.begin(), matches_.end(), current_);
    show(after == matches_.end() ? 1 : static_cast<int>(after - matches_.begin()) + 1);
}

void ReceiveFind::Previous() {
    search();
    if (matches_.empty()) return show(0);
    const auto before = index_ == 0 ? matches_.end() : std::lower_bound(matches_.begin(), matches_.end(), current_);
    // The offset of the shown match equals the one-based index of the match before it.
    show(before == matches_.begin() ? Count() : static_cast<int>(before - matches_.begin()));
}

void ReceiveFind::End() {
    text_.clear();
    matches_.clear();
    show(0);
}

Bytes ReceiveFind::CountText() const {
    if (text_.empty()) return {};
    if (matches_.empty()) return "No match";
    return std::to_string(index_) + " of " + std::to_string(matches_.size());
}

}  // namespace pilotrix
