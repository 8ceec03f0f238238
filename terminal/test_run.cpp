#include "terminal/test_run.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/job.h"
#include "core/main_form.h"
#include "platform/cp1252.h"
#include "terminal/line_assembly.h"

namespace pilotrix {

namespace {

int TimerMs(std::int64_t ms) { return static_cast<int>(std::min<std::int64_t>(ms, 1'000'000'000)); }

Bytes SecondsText(std::int64_t ms) {
    char text[32];
    if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
    else std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(ms) / 1000);
    return text;
}

constexpr std::size_t kOutKept = 64 * 1024;

}  // namespace

TestRun::TestRun(TestPlan plan, EventLoop& loop, Desktop& desktop, Hooks hooks)
    : plan_(std::move(plan)),
      loop_(loop),
      desktop_(desktop),
      hooks_(std::move(hooks)),
      timer_(loop, TimerMs(plan_.timeoutMs), [this] { hooks_.guard([this] { timedOut(); }); }) {
    timer_.SetEnabled(false);
    std::vector<const LinePattern*> patterns;
    for (const LinePattern& f : plan_.fails) patterns.push_back(&f);
    for (const TestStep& s : plan_.steps)
        if (s.pattern) patterns.push_back(&*s.pattern);
    filter_ = LineFilter(patterns);
}

std::vector<Bytes> TestRun::LastLines() const {
    std::vector<Bytes> lines;
    for (std::size_t i = 0; i < lastKept_; ++i) lines.emplace_back(BytesView(lastText_).substr(lastAt_[i].first, lastAt_[i].second));
    return lines;
}

void TestRun::Begin() {
    running_ = true;
    startUs_ = loop_.nowUs();
    advance();
}

void TestRun::Stop() {
    running_ = false;
    keepLast();
    if (out_.Size() > 0) desktop_.OutputLines(out_.View());
    out_.Clear();
    timer_.SetEnabled(false);
}

Bytes TestRun::CurrentStep() const {
    if (next_ < plan_.steps.size()) {
        const TestStep& s = plan_.steps[next_];
        return (s.kind == TestStep::Kind::Expect ? "--expect " : "--send ") + s.text;
    }
    return plan_.fails.empty() ? Bytes("the end of the steps") : Bytes("--fail watch");
}

// The sends up to the next --expect go out; the time-out runs for the
// --expect, or for the watch of the --fail patterns when no --expect was
// given; after the last --expect the run has passed.
void TestRun::advance() {
    if (advancing_) return;  // a line judged inside a paced send's wait
    advancing_ = true;
    while (running_ && next_ < plan_.steps.size() && plan_.steps[next_].kind == TestStep::Kind::Send)
        hooks_.send(plan_.steps[next_++].bytes);
    advancing_ = false;
    if (!running_) return;
    const bool anyExpect = std::any_of(plan_.steps.begin(), plan_.steps.end(),
                                       [](const TestStep& s) { return s.kind == TestStep::Kind::Expect; });
    if (next_ < plan_.steps.size() || !anyExpect) {
        timer_.SetEnabled(false);
        timer_.SetEnabled(true);
        return;
    }
    Stop();
    hooks_.passed();
}

// The chunk's last lines join the ones kept before, which give up as many
// of their oldest: what goes is cut from the front, what comes is copied
// from out_ at once, from its first line's start to its last one's end.
void TestRun::keepLast() {
    const std::size_t n = std::min(chunkCount_, kLastLines);
    if (n == 0) return;
    const std::size_t kept = std::min(lastKept_, kLastLines - n), gone = lastKept_ - kept;
    const std::size_t cut = kept > 0 ? lastAt_[gone].first : lastText_.size();
    lastText_.erase(0, cut);
    for (std::size_t i = 0; i < kept; ++i) lastAt_[i] = {lastAt_[gone + i].first - cut, lastAt_[gone + i].second};
    const Span& first = chunkAt_[(chunkCount_ - n) & (kChunkRing - 1)];
    const Span& last = chunkAt_[(chunkCount_ - 1) & (kChunkRing - 1)];
    const std::size_t base = lastText_.size();
    lastText_.append(out_.View().substr(first.first, last.first + last.second - first.first));
    for (std::size_t i = 0; i < n; ++i) {
        const Span& s = chunkAt_[(chunkCount_ - n + i) & (kChunkRing - 1)];
        lastAt_[kept + i] = {base + s.first - first.first, s.second};
    }
    lastKept_ = kept + n;
    lastCount_ += chunkCount_;
    chunkCount_ = 0;
    // A long line gone leaves no large buffer behind.
    if (lastText_.capacity() > kOutKept && lastText_.size() <= kOutKept / 2) lastText_.shrink_to_fit();
}

void TestRun::LineComing(const LinePiece&) {
    if (out_.Size() == 0) return;
    keepLast();
    desktop_.OutputLines(out_.View());
    out_.Clear();
    out_.Release(kOutKept);
}

void TestRun::OutText::grow(std::size_t needed) {
    const std::size_t capacity = std::max({needed, 2 * capacity_, std::size_t{256}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

// Every line passes here: what is rare (a line whose start left memory, a
// time stamp, bytes above 0x7f, a line the filter lets through) is done out
// of line.
void TestRun::LineCompleted(const LinePiece& piece) {
    if (!running_) return;
    const BytesView line = piece.from > 0 ? wholeLine(piece) : piece.text;
    if (plan_.timestamps) stamp();
    // The line goes to stdout as it is read for the filter, and again as
    // UTF-8 when it has bytes above 0x7f.
    const std::size_t at = out_.Size();
    char* copy = out_.Add(line.size() + 1);
    bool high = false;
    const bool mayMatch = filter_.MayMatch(line, high, copy);
    if (high) {
        judge(asUtf8(line, at));
        return;
    }
    copy[line.size()] = '\n';
    addLine(at, line.size());
    // The patterns' bytes are ASCII or UTF-8 sequences, so they are looked
    // for in the received bytes; a line of other bytes is checked whole.
    if (mayMatch) judge(line);
}

// Needing the whole line, the steps are given it whole unless a file opened
// later holds its start.
BytesView TestRun::wholeLine(const LinePiece& piece) {
    whole_.resize(piece.from);
    if (!piece.head || !piece.head->ReadHead(0, whole_.data(), piece.from)) whole_.clear();
    whole_.append(piece.text);
    return whole_;
}

void TestRun::stamp() {
    char text[32];
    const std::int64_t us = loop_.nowUs() - startUs_;
    std::snprintf(text, sizeof text, "[%4lld.%06lld] ", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    out_.Append(text);
}

// The line put at `at` of the chunk's text again, as UTF-8.
BytesView TestRun::asUtf8(BytesView line, std::size_t at) {
    utf8_ = Cp1252ToUtf8(line);
    out_.Cut(at);
    out_.Append(utf8_);
    out_.Append("\n");
    addLine(at, utf8_.size());
    return utf8_;
}

void TestRun::judge(BytesView text) {
    for (const LinePattern& f : plan_.fails) {
        if (f.Matches(text)) {
            fail(exit_status::kTestFailed, "line \"" + Bytes(text) + "\" matches \"" + f.Text() + "\"",
                 "--fail " + f.Text());
            return;
        }
    }
    if (next_ < plan_.steps.size() && plan_.steps[next_].kind == TestStep::Kind::Expect &&
        plan_.steps[next_].pattern->Matches(text)) {
        ++next_;
        if (advancing_) return;  // the send loop under way goes on
        advance();
    }
}

Bytes TestRun::timeoutText() const {
    Bytes what = next_ < plan_.steps.size() ? "no line matched \"" + plan_.steps[next_].text + "\" within "
                                            : Bytes("no line matched within ");
    what += SecondsText(plan_.timeoutMs);
    what += lastCount_ == 0 ? Bytes("; no line received")
                            : "; the last line received: \"" +
                                  Bytes(BytesView(lastText_).substr(lastAt_[lastKept_ - 1].first, lastAt_[lastKept_ - 1].second)) + "\"";
    return what;
}

void TestRun::timedOut() {
    if (!running_) return;
    timer_.SetEnabled(false);
    // Only --fail patterns, no --expect: the watch ran its time without one.
    if (next_ >= plan_.steps.size()) {
        Stop();
        hooks_.passed();
        return;
    }
    fail(exit_status::kTestTimedOut, timeoutText(), CurrentStep());
}

void TestRun::fail(int status, Bytes reason, Bytes step) {
    Stop();
    hooks_.failed(status, step, reason);
}

// ---- The form's side ----

void TMainForm::PrepareSteps(TestPlan plan) {
    stepsStartUs_ = loop_.nowUs();
    subsystems_.steps = std::make_unique<TestRun>(std::move(plan), loop_, desktop_,
                                                  TestRun::Hooks{
                                                      [this](BytesView bytes) {
                                                          if (st_.TxDelay) {
                                                              for (char c : bytes) SendPaced(c);
                                                          } else {
                                                              Send(bytes);
                                                          }
                                                      },
                                                      [this](int status, BytesView step, BytesView reason) {
                                                          Status(0, "test failed: " + Bytes(reason));
                                                          stepsFailedStep_ = Bytes(step);
                                                          JobFailed(status, "test failed: " + Bytes(reason));
                                                      },
                                                      [this] {
                                                          Status(0, "test passed");
                                                          JobDone();
                                                          WriteStepsReport(false, {}, {});
                                                          if (st_.CloseAfterDownload) {
                                                              Status(0, "closing Pilotrix...");
                                                              QuitBtnClick();
                                                          }
                                                      },
                                                      [this](std::function<void()> fn) { Guard(fn); },
                                                  });
}

bool TMainForm::BeginSteps() {
    TestRun* run = subsystems_.steps.get();
    if (!run || !job_.Running() || life_.ending) return false;
    subsystems_.rxLines->AddListener(*run);
    Status(0, "test steps running");
    run->Begin();
    return true;
}

void TMainForm::WriteStepsReport(bool failed, BytesView step, BytesView reason) {
    TestRun* run = subsystems_.steps.get();
    if (!run || stepsReported_ || run->Plan().junit.empty()) return;
    stepsReported_ = true;
    TestReport report;
    const std::size_t slash = st_.CurrentFile.rfind('/');
    report.name = !st_.CurrentFile.empty() ? PathUtf8(st_.CurrentFile.substr(slash == Bytes::npos ? 0 : slash + 1))
                                           : PathUtf8(port_.DeviceName());
    report.seconds = static_cast<double>(loop_.nowUs() - stepsStartUs_) / 1e6;
    report.failed = failed;
    report.step = Bytes(step);
    report.reason = Bytes(reason);
    report.lastLines = run->LastLines();
    if (IoResult written = WriteFileAtomically(run->Plan().junit, JUnitXml(report)); !written)
        desktop_.ErrorLine("pilotrix: the JUnit report was not written: " + written.text);
}

// Any failure of the job ends its steps and is its report's failure: the
// download's as well as a step's.
void TMainForm::StepsJobFailed(int status, BytesView line) {
    TestRun* run = subsystems_.steps.get();
    if (!run) return;
    const Bytes reason = line.empty() ? "ended with status " + std::to_string(status) : Bytes(line);
    const Bytes step = !stepsFailedStep_.empty() ? stepsFailedStep_
                       : run->Running()          ? run->CurrentStep()
                                                 : Bytes("download");
    run->Stop();
    WriteStepsReport(true, step, reason);
}

void TMainForm::StepsInterrupted(BytesView cause) {
    TestRun* run = subsystems_.steps.get();
    if (!run || !job_.Running()) return;
    const Bytes step = run->Running() ? run->CurrentStep() : Bytes("download");
    run->Stop();
    WriteStepsReport(true, step, "ended by " + Bytes(cause));
}

}  // namespace pilotrix
