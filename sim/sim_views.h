#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/main_view.h"
#include "platform/stderr_lines.h"

namespace pilotrix::sim {

// One recorded change of the main window, with its virtual time.
struct ViewEvent {
    std::int64_t t;
    std::string what;  // "status", "enabled", "visible", "caption", "checked", "item", "focus", "window", "close"
    int target;        // panel number or Ctl
    Bytes text;        // status / caption text
    int value;         // flag or index
};

class SimReceiveView final : public ReceiveView {
public:
    int Count() const override { return static_cast<int>(lines.size()); }
    Bytes Last() const override { return lines.empty() ? Bytes() : lines.back(); }
    void RepaintNow() override { ++repaints; }
    void VisitLines(const std::function<void(BytesView)>& each) override {
        for (const Bytes& l : lines) each(l);
    }
    void ShowFound(int index, std::size_t at, std::size_t length) override { found = {index, at, length}; }
    void EndFound() override { found = {-1, 0, 0}; }

    std::vector<Bytes> lines;
    int repaints = 0;
    // What ShowFound shows: line index (-1 none: the view follows), offset, length.
    struct Found {
        int index;
        std::size_t at, length;
        bool operator==(const Found&) const = default;
    } found{-1, 0, 0};

protected:
    void doReplaceLast(BytesView l) override;
    void doReplaceLastTail(std::size_t keep, BytesView tail) override;
    void doAppend(BytesView l) override { lines.emplace_back(l); }
    void doClear() override { lines.clear(); }
    void doRemoveFirst(std::size_t) override { lines.erase(lines.begin()); }
};

class SimTransmitView final : public TransmitView {
public:
    Bytes Text() const override { return text; }
    void Clear() override { text.clear(); }
    void SetText(BytesView t) override { text = t; }
    void SetHeight(int h) override { height = h; }
    int Height() const override { return height; }

    Bytes text;
    int height = 1;
};

class SimGauge final : public Gauge {
public:
    void SetKind(GaugeKind k) override { kind = k; }
    void SetForeColor(unsigned rgb) override { color = rgb; }
    void SetProgress(int p) override;
    void SetVisible(bool on) override { visible = on; }
    GaugeKind Kind() const override { return kind; }
    unsigned ForeColor() const override { return color; }
    int Progress() const override { return progress; }
    bool Visible() const override { return visible; }

    GaugeKind kind = GaugeKind::gkHorizontalBar;
    unsigned color = 0xFF0000;
    int progress = 0;
    bool visible = false;
    std::vector<int> progressHistory;
};

// The main window without widgets: starts in the layout's initial state and
// records every change, so a test can ask for the history of panel 0.
class SimMainView final : public MainView {
public:
    explicit SimMainView(const EventLoop& clock);

    void SetEnabled(Ctl c, bool on) override;
    bool Enabled(Ctl c) const override { return at(c).enabled; }
    void SetVisible(Ctl c, bool on) override;
    bool Visible(Ctl c) const override { return at(c).visible; }
    void SetCaption(Ctl c, BytesView text) override;
    Bytes Caption(Ctl c) const override { return at(c).caption; }
    void SetHint(Ctl c, BytesView text) override;
    Bytes Hint(Ctl c) const override { return at(c).hint; }
    void SetChecked(Ctl c, bool on) override;
    bool Checked(Ctl c) const override { return at(c).checked; }
    void SetItemIndex(Ctl c, int index) override;
    int ItemIndex(Ctl c) const override { return at(c).itemIndex; }
    void SetFocus(Ctl c) override;
    void SetStatus(int panel, BytesView text) override;
    Bytes Status(int panel) const override { return panels_.at(panel); }
    void SetWindowCaption(BytesView text) override;
    Bytes WindowCaption() const override { return caption_; }
    void CloseWindow() override;
    ReceiveView& Rx() override { return rx; }
    TransmitView& Tx() override { return tx; }
    Gauge& Load2() override { return gauge; }

    // Test side.
    std::vector<Bytes> PanelHistory(int panel) const;
    Ctl FocusedControl() const { return focus_; }
    // Called by CloseWindow; the window stays open when it returns false.
    std::function<bool()> onCloseQuery;
    bool closed = false;
    std::vector<ViewEvent> events;
    SimReceiveView rx;
    SimTransmitView tx;
    SimGauge gauge;

private:
    struct State {
        bool enabled = true, visible = true, checked = false;
        Bytes caption;
        Bytes hint;
        int itemIndex = -1;
    };
    State& at(Ctl c) { return controls_[static_cast<int>(c)]; }
    const State& at(Ctl c) const { return controls_[static_cast<int>(c)]; }
    void record(const char* what, int target, BytesView text, int value);

    const EventLoop& clock_;
    std::array<State, static_cast<int>(Ctl::Count_)> controls_;
    std::array<Bytes, 4> panels_;
    Bytes caption_;
    Ctl focus_ = Ctl::TxMemo;
};

class SimFileDialog final : public FileDialog {
public:
    void SetAction(FileAction a) override { action = a; }
    FileAction Action() const override { return action; }
    void SetFilterIndex(int i) override { filterIndex = i; }
    int FilterIndex() const override { return filterIndex; }
    void SetTitle(BytesView t) override { title = t; }
    Bytes Title() const override { return title; }
    void SetInitialDir(BytesView d) override { initialDir = d; }
    Bytes InitialDir() const override { return initialDir; }
    void SetFileName(BytesView f) override { fileName = f; }
    Bytes FileName() const override { return fileName; }
    bool Execute() override;

    // Each run takes the next answer; it may run events "while the dialog
    // is open" and set fileName. No answer left is a test failure.
    std::deque<std::function<bool(SimFileDialog&)>> answers;
    struct Shown {
        int filterIndex;
        Bytes title, initialDir, fileName;
        FileAction action;
    };
    std::vector<Shown> shown;
    FileAction action = FileAction::Open;
    int filterIndex = 1;
    Bytes title = "Download to Starterkit";
    Bytes initialDir, fileName;
};

struct ShownBox {
    std::string kind;  // "messagebox", "messagedlg", "showmessage", "error"
    Bytes text, caption;
    MsgButtons buttons;
    MsgIcon icon;
};

struct HelpRequest {
    std::string request;  // "contents", "topic"
    Bytes file, topic;
    bool operator==(const HelpRequest&) const = default;
};

class SimDesktop final : public Desktop {
public:
    explicit SimDesktop(const EventLoop& clock) : clock_(clock) {}
    MsgResult MessageBox(BytesView text, BytesView caption, MsgButtons b, MsgIcon icon) override;
    void ShowMessageDlg(BytesView text, MsgIcon kind) override;
    void ShowMessage(BytesView text) override;
    void ErrorReport(BytesView text) override;
    void Beep() override { beeps.push_back(clock_.nowMs()); }
    void ErrorLine(BytesView line) override { errorLines.emplace_back(line); }
    void OutputLines(BytesView lines) override {
        ++outputWrites;
        if (outputSink) {
            // As the program writes stdout: the chunk's lines in one write.
            (void)WriteAllTo(::fileno(outputSink), lines);
            return;
        }
        for (std::size_t at = 0, nl; (nl = lines.find('\n', at)) != BytesView::npos; at = nl + 1)
            outputLines.emplace_back(lines.substr(at, nl - at));
    }
    bool HelpContents(BytesView file) override {
        help.push_back({"contents", Bytes(file), ""});
        return helpOpens;
    }
    void HelpTopic(BytesView file, BytesView topic) override { help.push_back({"topic", Bytes(file), Bytes(topic)}); }
    Bytes ProgramPath() const override { return programPath; }
    Bytes DateText() const override { return dateText; }
    Bytes TimeText() const override { return timeText; }

    // Answers for the boxes with a choice, in order; each may run events
    // while the box is open. Boxes with one OK need none (answered OK).
    std::deque<std::function<MsgResult()>> answers;
    // Run while each box with one OK is open, before it is answered.
    std::function<void()> whileOkBoxOpen;
    std::vector<ShownBox> boxes;
    std::vector<std::int64_t> beeps;
    std::vector<Bytes> errorLines;  // what went to stderr
    std::vector<Bytes> outputLines;  // what went to stdout
    // Set, the lines go there as the program writes them (a benchmark's
    // /dev/null) instead.
    std::FILE* outputSink = nullptr;
    int outputWrites = 0;
    std::vector<HelpRequest> help;
    bool helpOpens = true;  // the viewer's answer to the contents request
    Bytes programPath = "/opt/pilotrix/pilotrix";
    Bytes dateText = "15.12.2026", timeText = "21:47:20";

private:
    const EventLoop& clock_;
};

}  // namespace pilotrix::sim
