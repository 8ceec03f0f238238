#include "terminal/line_assembly.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace pilotrix {

namespace {

constexpr char kMarker = static_cast<char>(0x85);  // an ellipsis in Windows-1252

enum class ByteClass : unsigned char { Ignore, Append, Beep, Backspace, Tab, CarriageReturn, LineFeed };

constexpr auto kClasses = [] {
    std::array<ByteClass, 256> t{};
    for (int b = 32; b < 256; ++b) t[b] = ByteClass::Append;
    t[7] = ByteClass::Beep;
    t[8] = ByteClass::Backspace;
    t[9] = ByteClass::Tab;
    t[10] = ByteClass::LineFeed;
    t[13] = ByteClass::CarriageReturn;
    return t;
}();

// Where the view's line starts: the whole line while it fits, past the
// bound the last half of it.
std::size_t ViewStart(std::size_t size) {
    return size > LineAssembly::kViewLine ? size - LineAssembly::kViewLine / 2 : 0;
}

}  // namespace

// Eight bytes at a time: a byte below 32 borrows when 32 is taken from it
// and has no top bit of its own, so the word shows where a run may end;
// the bytes of that word then say where.
const char* TextRunEnd(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if ((w - 32 * kOnes) & ~w & kTops) break;
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) >= 32) ++p;
    return p;
}

LineAssembly::LineAssembly(AppState& st, MainView& view, Desktop& desktop, const EventLoop& clock)
    : st_(st), view_(view), desktop_(desktop), clock_(clock) {}

void LineAssembly::ClearView() {
    ReceiveView& rx = view_.Rx();
    rx.Clear();
    rx.Append("...");
    rx.Append(" ");
    placeholder_ = rx.Revision();
    lineStart_ = -1;
}

void LineAssembly::DropLine() {
    st_.PartialLine.clear();
    lineStart_ = -1;
    ReceiveView& rx = view_.Rx();
    rx.ReplaceLast(" ");
    placeholder_ = rx.Revision();
}

void LineAssembly::leaveView(BytesView shown) {
    left_.assign(shown);
    viewLeft_ = true;
}

// What the view's last line shows now, less its marker, inside a chunk that
// has changed `line`: the line as the chunk found it (its unchanged start,
// then the shown bytes backspaces took), from viewFrom_; empty once a line
// ended in the chunk or another writer had the view.
Bytes LineAssembly::leftText(const LineBuffer& line) const {
    if (!shownValid_ || view_.Rx().Revision() != revision_) return {};
    Bytes text(line.view().substr(0, std::min(shown_, line.size())));
    text.append(popped_.rbegin(), popped_.rend());
    return viewFrom_ < text.size() ? text.substr(viewFrom_) : Bytes();
}

// A kit's noise (random bytes, a binary dump) holds BEL bytes by the
// thousand: a bell a tenth of a second is all anyone can hear.
void LineAssembly::bell() {
    const std::int64_t now = clock_.nowMs();
    if (lastBell_ >= 0 && now - lastBell_ < kBellMs) return;
    lastBell_ = now;
    desktop_.Beep();
}

// CR, LF, CR LF and LF CR each end one line: the second byte of a pair
// belongs to the first one's line end, also when the next chunk brings it.
bool LineAssembly::endsLine(char c) {
    const bool pair = lineEnd_ != 0 && lineEnd_ != c;
    lineEnd_ = pair ? 0 : c;
    return !pair;
}

bool LineAssembly::lineNeededWhole() const {
    return std::any_of(listeners_.begin(), listeners_.end(), [](const LineListener* l) { return l->NeedsWholeLine(); });
}

// Nothing needs more of the line than the view shows: its head goes, in
// whole TAB stops, so the line's column stays as it was.
void LineAssembly::trimHead(LineBuffer& line) {
    if (lineNeededWhole() || viewFrom_ < kViewLine / 2) return;
    const std::size_t cut = viewFrom_ - viewFrom_ % 8;
    line.erase_front(cut);
    viewFrom_ -= cut;
    shown_ -= std::min(shown_, cut);
}

void LineAssembly::Receive(BytesView chunk) {
    ReceiveView& rx = view_.Rx();
    LineBuffer& line = st_.PartialLine;
    const bool stamping = stamps_ && stamps_->Any();
    if (stamping) chunkTime_ = clock_.timeOfDayUs();
    takeUpLine(rx, line);
    listening_ = lineNeededWhole();
    // The part of the line the view already shows (before the marker).
    shown_ = line.size();
    const std::size_t startLen = shown_;
    shownValid_ = viewInUse() && rx.Count() > 0;
    popped_.clear();

    apply(chunk, line);
    if (stamping && lineStart_ < 0 && !line.empty()) lineStart_ = chunkTime_;

    // A long line goes to the files while it comes, not all at its end.
    for (LineListener* l : listeners_) l->LineComing(piece(line));
    line.Mark();

    showAfterChunk(rx, line, startLen);
    letGoOfHead(line);
}

LinePiece LineAssembly::piece(const LineBuffer& line) const {
    return LinePiece{line.view(), line.Base(), line.Unchanged(), this};
}

bool LineAssembly::ReadHead(std::size_t at, char* out, std::size_t n) const {
    for (const LineListener* l : listeners_)
        if (l->HeldAhead() >= at + n) return l->ReadAhead(at, out, n);
    return false;
}

bool LineAssembly::headHeld(std::size_t bytes) const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [bytes](const LineListener* l) { return l->HeldAhead() >= bytes; });
}

// Only once the tail is twice the view's bound, so that a chunk does not
// move the tail each time; what stays is more than the view's bound, so
// that where the view starts is where it would start in the whole line, and
// never less than the view shows.
void LineAssembly::letGoOfHead(LineBuffer& line) {
    if (line.size() <= 2 * kViewLine || !lineNeededWhole()) return;
    std::size_t held = ~std::size_t{0};
    for (const LineListener* l : listeners_)
        if (l->NeedsWholeLine()) held = std::min(held, l->HeldAhead());
    if (held <= line.Base()) return;
    std::size_t n = std::min(held - line.Base(), line.size() - kViewLine - 1);
    if (viewInUse()) n = std::min(n, viewFrom_);
    n -= n % 8;
    line.drop_front(n);
    viewFrom_ -= std::min(viewFrom_, n);
    shown_ -= std::min(shown_, n);
}

bool LineAssembly::takeBackHead(LineBuffer& line, std::size_t n) {
    n = std::min(n, line.Base());
    const std::size_t at = line.Base() - n;
    if (n == 0 || !headHeld(line.Base())) return false;
    if (!ReadHead(at, line.prepend(n), n)) {
        line.drop_front(n);
        return false;
    }
    viewFrom_ += n;
    shown_ += n;
    return true;
}

// The line to take up is the one the view's last line shows, less its
// marker: assembly's own copy while the view is in sync, empty after a
// clear or the placeholder, and once a capture has kept the view out of
// use, what the view was left showing.
void LineAssembly::takeUpLine(ReceiveView& rx, LineBuffer& line) {
    if (viewInUse()) {
        if (rx.Count() == 0 || rx.Revision() == placeholder_) {
            line.clear();
            viewFrom_ = 0;
        } else if (rx.Revision() != revision_) {
            line = left_;
            viewFrom_ = 0;
        }
        viewLeft_ = false;
        if (left_.capacity() > kJoinedKept) Bytes().swap(left_);
        revision_ = rx.Revision();
    } else if (!viewLeft_) {
        // Left outside a chunk (File > Upload): the view shows the copy.
        leaveView(rx.Revision() == revision_ && !line.empty() ? line.view().substr(std::min(viewFrom_, line.size()))
                                                              : BytesView());
    }
}

void LineAssembly::apply(BytesView chunk, LineBuffer& line) {
    const char* const end = chunk.data() + chunk.size();
    for (const char* p = chunk.data(); p < end; ++p) {
        const char c = *p;
        const ByteClass cls = kClasses[static_cast<unsigned char>(c)];
        if (cls != ByteClass::CarriageReturn && cls != ByteClass::LineFeed) lineEnd_ = 0;
        switch (cls) {
            case ByteClass::Append: {
                // Text comes in runs: the run goes in at once, not a byte at a time.
                const char* run = TextRunEnd(p + 1, end);
                line.append(BytesView(p, static_cast<std::size_t>(run - p)));
                p = run - 1;
                break;
            }
            case ByteClass::Beep: bell(); break;
            case ByteClass::Backspace:
                // Back into the start a file holds: the tail stays longer
                // than the view's bound.
                if (line.size() <= kViewLine + 1 && line.Base() > 0) takeBackHead(line, kViewLine);
                if (line.empty()) break;
                // A byte the view still shows: kept, in case a capture takes
                // the view before the chunk's end (leftText).
                if (shownValid_ && line.size() <= shown_) popped_ += line.view().back();
                line.pop_back();
                if (line.size() < shown_) shown_ = line.size();
                break;
            case ByteClass::Tab: line.append(8 - line.size() % 8, ' '); break;
            case ByteClass::CarriageReturn:
            case ByteClass::LineFeed:
                if (endsLine(c)) completeLine(line);
                break;
            case ByteClass::Ignore: break;
        }
    }
}

// The line as it stands after the chunk, marked as still coming.
void LineAssembly::showAfterChunk(ReceiveView& rx, LineBuffer& line, std::size_t startLen) {
    if (!viewInUse()) {
        revision_ = ~std::uint64_t{0};
        return;
    }
    if (!line.empty()) {
        const bool first = rx.Count() == 0;
        showLine(line, BytesView(&kMarker, 1));
        trimHead(line);
        if (first) countLine();
        rx.RepaintNow();
    } else if (shownValid_ && startLen > 0) {
        // Backspaces took the whole line away: show it empty, as it is.
        rx.ReplaceLast("");
        viewFrom_ = 0;
    }
    revision_ = rx.Revision();
}

void LineAssembly::countLine() {
    ++st_.RxLineCount;
    // Once per received line: formatted without an allocation.
    static constexpr BytesView kLines = " lines";
    char text[32];
    char* end = std::to_chars(text, text + sizeof text - kLines.size(), st_.RxLineCount).ptr;
    end = std::copy(kLines.begin(), kLines.end(), end);
    view_.SetStatus(1, BytesView(text, static_cast<std::size_t>(end - text)));
}

// The view's last line becomes the working line's tail, then `end`: changed
// from where it differs while it still shows assembly's line, so a chunk
// costs its own length; written anew otherwise.
void LineAssembly::showLine(BytesView line, BytesView end) {
    ReceiveView& rx = view_.Rx();
    if (rx.Count() > 0 && shownValid_ && rx.Revision() == revision_ && viewFrom_ <= shown_ && shown_ <= line.size() &&
        line.size() - viewFrom_ <= kViewLine) {
        rx.ReplaceLastTail(shown_ - viewFrom_, joined(line.substr(shown_), end));
        return;
    }
    viewFrom_ = ViewStart(line.size());
    const BytesView shown = joined(line.substr(viewFrom_), end);
    if (rx.Count() == 0) rx.Append(shown);
    else rx.ReplaceLast(shown);
}

// The completed line written anew behind its stamp.
void LineAssembly::showStamped(BytesView line) {
    ReceiveView& rx = view_.Rx();
    joined_.assign(stamps_->Text());
    joined_.append(line.substr(ViewStart(line.size())));
    if (rx.Count() == 0) rx.Append(joined_);
    else rx.ReplaceLast(joined_);
}

// `a` then `b`, without a copy when `b` is empty (a completed line); the
// room is kept from line to line. Valid until the next call.
BytesView LineAssembly::joined(BytesView a, BytesView b) {
    if (b.empty()) return a;
    joined_.assign(a);
    joined_ += b;
    return joined_;
}

void LineAssembly::completeLine(LineBuffer& line) {
    ReceiveView& rx = view_.Rx();
    if (stamps_ && stamps_->Any()) stamps_->Stamp(lineStart_ >= 0 ? lineStart_ : chunkTime_);
    lineStart_ = -1;
    // Asked line by line: a listener that ends the capture drops the line.
    // A listener that needs no line now takes none: what would start its
    // need (a menu command) cannot come within a chunk.
    if (listening_) {
        // A listener that lacks the start the others hold (a capture begun
        // while the line came) gets the line whole.
        const bool lacking =
            line.Base() > 0 && std::any_of(listeners_.begin(), listeners_.end(), [&](const LineListener* l) {
                return l->NeedsWholeLine() && l->HeldAhead() < line.Base();
            });
        if (lacking) takeBackHead(line, line.Base());
        const bool inUse = viewInUse();
        for (LineListener* l : listeners_) {
            l->LineCompleted(piece(line));
            if (inUse && !viewInUse() && !viewLeft_) leaveView(leftText(line));
        }
        listening_ = lineNeededWhole();
    }

    if (viewInUse()) {
        if (stamps_ && stamps_->InView()) showStamped(line);
        else showLine(line, "");
        rx.Append("");
        countLine();
        if (st_.RxLineCount > st_.RxLineLimit) {
            view_.SetStatus(1, " Limit reached - Buffer cler");
            rx.Clear();
            st_.RxLineCount = 0;
        }
    }
    line.clear();
    // A long line's memory goes back, not kept for the next short ones.
    if (line.capacity() > kViewLine) line.release();
    if (joined_.capacity() > kJoinedKept) Bytes().swap(joined_);
    if (popped_.capacity() > kJoinedKept) Bytes().swap(popped_);
    popped_.clear();
    if (viewInUse()) viewLeft_ = false;  // the view shows this line's end
    viewFrom_ = 0;
    shown_ = 0;
    shownValid_ = false;
    revision_ = rx.Revision();
}

}  // namespace pilotrix
