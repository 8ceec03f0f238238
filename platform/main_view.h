#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/bytes.h"

namespace pilotrix {

// Controls of the main window the behaviour reads or changes, by their
// layout names. Menu items are controls too (enabled, checked).
enum class Ctl {
    ConnectBtn,
    COMsetting,
    Baudsetting,
    Kitsetting,
    Download,
    Relbtn,
    gobtn,
    Image1,
    Label1,
    SetDTRBtn,
    TxTAB,
    ClrInMemo,
    RxMemo,
    TxMemo,
    FileLoad,
    FileReload,
    Upload,
    OpenLogFile,
    CloseLogFile,
    Quit2,
    COMPort1,
    CMode,
    Uploadsetting1,
    About1,
    About2,
    TimeStamps,
    LogTimeStamps,
    Count_
};
const char* CtlName(Ctl c);

// The receive view: a list of whole received lines. Every change bumps the
// revision, so the line assembly can tell whether the last line is still
// the one it wrote. It holds at most kMaxBytes across its lines: past that
// the oldest lines leave it, never the last one.
class ReceiveView {
public:
    static constexpr std::size_t kMaxBytes = 8u << 20;

    virtual ~ReceiveView() = default;
    virtual int Count() const = 0;
    virtual Bytes Last() const = 0;  // "" when empty
    void ReplaceLast(BytesView line) {
        ++revision_;
        doReplaceLast(line);
        setLast(line.size());
    }
    // The last line becomes its first `keep` bytes followed by `tail`: the
    // cost follows the tail, not the line.
    void ReplaceLastTail(std::size_t keep, BytesView tail) {
        ++revision_;
        doReplaceLastTail(keep, tail);
        setLast(std::min(keep, sizes_.empty() ? 0 : sizes_.back()) + tail.size());
    }
    void Append(BytesView line) {
        ++revision_;
        doAppend(line);
        sizes_.push_back(line.size());
        bytes_ += line.size();
        bound();
    }
    void Clear() {
        ++revision_;
        doClear();
        gone_ += sizes_.size();
        sizes_.clear();
        bytes_ = 0;
    }
    virtual void RepaintNow() = 0;
    std::uint64_t Revision() const { return revision_; }
    // What the view holds, in bytes.
    std::size_t HeldBytes() const { return bytes_; }
    // The number its first line has, counting every line the view ever
    // held: a line keeps its number while older ones leave.
    std::uint64_t FirstLineNumber() const { return gone_; }
    // Every line the view holds, oldest first, as it shows them.
    virtual void VisitLines(const std::function<void(BytesView)>& each) = 0;
    // Shows `length` bytes from `at` of line `index` (0 the oldest) as
    // found, and holds the view there instead of following the last line;
    // EndFound follows again.
    virtual void ShowFound(int index, std::size_t at, std::size_t length) = 0;
    virtual void EndFound() = 0;

protected:
    // The size of each line, oldest first.
    const std::deque<std::size_t>& LineSizes() const { return sizes_; }
    virtual void doReplaceLast(BytesView line) = 0;
    virtual void doReplaceLastTail(std::size_t keep, BytesView tail) = 0;
    virtual void doAppend(BytesView line) = 0;
    virtual void doClear() = 0;
    // The first line goes; it held `bytes`.
    virtual void doRemoveFirst(std::size_t bytes) = 0;

private:
    void setLast(std::size_t size) {
        if (sizes_.empty()) {
            sizes_.push_back(0);
        }
        bytes_ = bytes_ - sizes_.back() + size;
        sizes_.back() = size;
        bound();
    }
    void bound() {
        while (bytes_ > kMaxBytes && sizes_.size() > 1) {
            doRemoveFirst(sizes_.front());
            bytes_ -= sizes_.front();
            sizes_.pop_front();
            ++gone_;
        }
    }

    std::uint64_t revision_ = 0;
    std::uint64_t gone_ = 0;  // lines that left the view
    std::deque<std::size_t> sizes_;
    std::size_t bytes_ = 0;
};

// The transmit view: an edit whose text the terminal reads and clears.
class TransmitView {
public:
    virtual ~TransmitView() = default;
    virtual Bytes Text() const = 0;
    virtual void Clear() = 0;
    // The text becomes `text`, the cursor at its end.
    virtual void SetText(BytesView text) = 0;
    virtual void SetHeight(int designPixels) = 0;
    virtual int Height() const = 0;
};

enum class GaugeKind { gkHorizontalBar, gkPie };

class Gauge {
public:
    virtual ~Gauge() = default;
    virtual void SetKind(GaugeKind k) = 0;
    virtual void SetForeColor(unsigned rgb) = 0;  // 0xRRGGBB
    virtual void SetProgress(int percent) = 0;    // clamped to 0..100
    virtual void SetVisible(bool on) = 0;
    virtual GaugeKind Kind() const = 0;
    virtual unsigned ForeColor() const = 0;
    virtual int Progress() const = 0;
    virtual bool Visible() const = 0;
};

// What the behaviour sees of the main window.
class MainView {
public:
    virtual ~MainView() = default;

    virtual void SetEnabled(Ctl c, bool on) = 0;
    virtual bool Enabled(Ctl c) const = 0;
    virtual void SetVisible(Ctl c, bool on) = 0;
    virtual bool Visible(Ctl c) const = 0;
    virtual void SetCaption(Ctl c, BytesView text) = 0;
    virtual Bytes Caption(Ctl c) const = 0;
    // The hint shown when the pointer rests on the control; a control's
    // accessible name stays its first hint.
    virtual void SetHint(Ctl c, BytesView text) = 0;
    virtual Bytes Hint(Ctl c) const = 0;
    virtual void SetChecked(Ctl c, bool on) = 0;
    virtual bool Checked(Ctl c) const = 0;
    // Selection of a drop-down list; -1 is none. Setting it from the
    // program does not run the change handler.
    virtual void SetItemIndex(Ctl c, int index) = 0;
    virtual int ItemIndex(Ctl c) const = 0;
    virtual void SetFocus(Ctl c) = 0;

    virtual void SetStatus(int panel, BytesView text) = 0;
    virtual Bytes Status(int panel) const = 0;

    virtual void SetWindowCaption(BytesView text) = 0;
    virtual Bytes WindowCaption() const = 0;
    // Closes the window; the close goes through the window's close handling.
    virtual void CloseWindow() = 0;

    virtual ReceiveView& Rx() = 0;
    virtual TransmitView& Tx() = 0;
    virtual Gauge& Load2() = 0;
};

}  // namespace pilotrix
