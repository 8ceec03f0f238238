#pragma once
#include <cstdint>
#include <array>
#include <vector>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "core/test_steps.h"
#include "platform/bytes.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/line_listener.h"
#include "platform/timer.h"

namespace pilotrix {

// A job's test steps once they have begun: every completed line goes to
// stdout and is judged against the --fail patterns and the --expect awaited;
// the sends go out in their turn. A line listener only from the steps' start
// on, so a run without steps pays nothing.
class TestRun final : public LineListener {
public:
    struct Hooks {
        std::function<void(BytesView)> send;  // as typed text goes
        // The verdict: failed (status, step, reason) or passed.
        std::function<void(int, BytesView, BytesView)> failed;
        std::function<void()> passed;
        // Runs `fn` as a handler of the event loop does.
        std::function<void(std::function<void()>)> guard;
    };
    // The kit's lines a failure report quotes.
    static constexpr std::size_t kLastLines = 10;

    TestRun(TestPlan plan, EventLoop& loop, Desktop& desktop, Hooks hooks);
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    const TestPlan& Plan() const { return plan_; }
    void Begin();
    bool Running() const { return running_; }
    // Stops judging: the verdict came from elsewhere (a signal, the line).
    void Stop();
    // The step under way, as the command line gave it ("--expect READY").
    Bytes CurrentStep() const;
    // The kit's last lines, oldest first.
    std::vector<Bytes> LastLines() const;

    // The end of a chunk: the lines it completed go to stdout together.
    void LineComing(const LinePiece&) override;
    void LineCompleted(const LinePiece& piece) override;
    bool NeedsWholeLine() const override { return running_; }

private:
    void advance();
    void timedOut();
    void fail(int status, Bytes reason, Bytes step);
    Bytes timeoutText() const;
    BytesView wholeLine(const LinePiece& piece);
    void stamp();
    BytesView asUtf8(BytesView line, std::size_t at);
    void judge(BytesView text);

    TestPlan plan_;
    EventLoop& loop_;
    Desktop& desktop_;
    Hooks hooks_;
    pilotrix::Timer timer_;
    std::size_t next_ = 0;  // the step under way
    bool running_ = false;
    bool advancing_ = false;

    std::int64_t startUs_ = 0;
    LineFilter filter_;  // all the patterns: most lines need none of them
    // The last lines as one text, with what came between them (line ends,
    // stamps), and where each is in it (start, length), oldest first: a
    // chunk's last lines are copied there in one piece, at its end.
    using Span = std::pair<std::size_t, std::size_t>;
    Bytes lastText_;
    std::array<Span, kLastLines> lastAt_{};
    std::size_t lastKept_ = 0;   // lines in lastAt_
    std::size_t lastCount_ = 0;  // lines received, those of the chunk under way not yet
    // Where the chunk's last lines are in out_, a ring; chunkCount_ lines so far.
    static constexpr std::size_t kChunkRing = 16;
    static_assert(kChunkRing >= kLastLines && (kChunkRing & (kChunkRing - 1)) == 0);
    std::array<Span, kChunkRing> chunkAt_{};
    std::size_t chunkCount_ = 0;
    void addLine(std::size_t at, std::size_t size) { chunkAt_[chunkCount_++ & (kChunkRing - 1)] = {at, size}; }
    void keepLast();
    Bytes utf8_;   // a line with bytes above 0x7f, as UTF-8
    Bytes whole_;  // a line whose start left memory, read back

    // The chunk's lines for stdout, time stamps and all: kept from chunk to
    // chunk, and grown without filling the room a line is copied into.
    class OutText {
    public:
        char* Add(std::size_t n) {
            if (n > capacity_ - size_) grow(size_ + n);
            char* at = data_.get() + size_;
            size_ += n;
            return at;
        }
        void Append(BytesView text) {
            if (!text.empty()) std::memcpy(Add(text.size()), text.data(), text.size());
        }
        void Cut(std::size_t size) { size_ = size; }  // no more than Size()
        void Clear() { size_ = 0; }
        // A burst of long lines leaves no large buffer behind.
        void Release(std::size_t kept) {
            if (capacity_ <= kept) return;
            data_.reset();
            size_ = capacity_ = 0;
        }
        BytesView View() const { return {data_.get(), size_}; }
        std::size_t Size() const { return size_; }

    private:
        void grow(std::size_t needed);
        std::unique_ptr<char[]> data_;
        std::size_t size_ = 0, capacity_ = 0;
    };
    OutText out_;
};

}  // namespace pilotrix
