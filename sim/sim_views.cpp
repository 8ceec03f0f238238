/*
 * Stands in for the main window, file dialog and desktop in memory. Setters change the stored
 * state, then append an event stamped with the event loop's time, so a test can read both the
 * present state and the path to it. Dialogs and boxes with a choice log what they were shown, then
 * take the next scripted answer from a queue; an empty queue throws.
 */
#include "sim/sim_views.h"

#include <algorithm>
#include <stdexcept>

#include "core/main_form.h"
#include "platform/main_layout.h"

namespace pilotrix::sim {

void SimReceiveView::doReplaceLast(BytesView l) {
    // With no line to replace, the text becomes the first line.
    if (lines.empty()) lines.emplace_back(l);
    else lines.back() = Bytes(l);
}

void SimReceiveView::doReplaceLastTail(std::size_t keep, BytesView tail) {
    if (lines.empty()) lines.emplace_back();
    Bytes& last = lines.back();
    // The min keeps resize from padding with zero bytes: keep 5 on "abc" leaves three bytes, and
    // the tail follows them.
    last.resize(std::min(keep, last.size()));
    last.append(tail);
}

void SimGauge::SetProgress(int p) {
    // Clamped before it is logged, so 130 goes into the history as 100; a repeated value is logged
    // again.
    progress = std::clamp(p, 0, 100);
    progressHistory.push_back(progress);
}

SimMainView::SimMainView(const EventLoop& clock) : clock_(clock) {
    // The fields are filled directly, not through the setters, so events starts out empty.
    for (int i = 0; i < static_cast<int>(Ctl::Count_); ++i) {
        const CtlSpec& s = SpecOf(static_cast<Ctl>(i));
        controls_[i].enabled = s.enabled;
        controls_[i].caption = s.caption;
        controls_[i].hint = s.hint;
    }
    for (int p = 0; p < 4; ++p) panels_[p] = kInitialPanels[p];
    caption_ = kAppTitle;
}

void SimMainView::record(const char* what, int target, BytesView text, int value) {
    events.push_back({clock_.nowMs(), what, target, Bytes(text), value});
}

void SimMainView::SetEnabled(Ctl c, bool on) {
    at(c).enabled = on;
    record("enabled", static_cast<int>(c), "", on);
}
void SimMainView::SetVisible(Ctl c, bool on) {
    at(c).visible = on;
    record("visible", static_cast<int>(c), "", on);
}
void SimMainView::SetCaption(Ctl c, BytesView text) {
    at(c).caption = Bytes(text);
    record("caption", static_cast<int>(c), text, 0);
}
void SimMainView::SetHint(Ctl c, BytesView text) {
    at(c).hint = Bytes(text);
    record("hint", static_cast<int>(c), text, 0);
}
void SimMainView::SetChecked(Ctl c, bool on) {
    at(c).checked = on;
    record("checked", static_cast<int>(c), "", on);
}
void SimMainView::SetItemIndex(Ctl c, int index) {
    at(c).itemIndex = index;
    record("item", static_cast<int>(c), "", index);
}
void SimMainView::SetFocus(Ctl c) {
    focus_ = c;
    record("focus", static_cast<int>(c), "", 0);
}
void SimMainView::SetStatus(int panel, BytesView text) {
    // A panel outside 0 to 3 throws here, before anything is recorded.
    panels_.at(panel) = Bytes(text);
    record("status", panel, text, 0);
}
void SimMainView::SetWindowCaption(BytesView text) {
    caption_ = Bytes(text);
    record("window", 0, text, 0);
}
void SimMainView::CloseWindow() {
    record("close", 0, "", 0);
    // The request is already recorded, so a refused close leaves an event too; with no query set
    // the window closes.
    if (!onCloseQuery || onCloseQuery()) closed = true;
}

std::vector<Bytes> SimMainView::PanelHistory(int panel) const {
    std::vector<Bytes> out;
    for (auto& e : events)
        if (e.what == "status" && e.target == panel) out.push_back(e.text);
    return out;
}

bool SimFileDialog::Execute() {
    // Logged before the answer runs, since the answer may change fileName.
    shown.push_back({filterIndex, title, initialDir, fileName, action});
    if (answers.empty()) throw std::logic_error("file dialog shown with no answer scripted: " + title);
    // Taken off the queue before it runs: an answer that opens this dialog again gets the next
    // one.
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer(*this);
}

MsgResult SimDesktop::MessageBox(BytesView text, BytesView caption, MsgButtons b, MsgIcon icon) {
    boxes.push_back({"messagebox", Bytes(text), Bytes(caption), b, icon});
    // A box with only OK uses up no answer and does not run whileOkBoxOpen.
    if (b == MsgButtons::Ok) return MsgResult::Ok;
    if (answers.empty()) throw std::logic_error("message box shown with no answer scripted: " + Bytes(text));
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer();
}

void SimDesktop::ShowMessageDlg(BytesView text, MsgIcon kind) {
    boxes.push_back(
        {"messagedlg", Bytes(text), kind == MsgIcon::Warning ? "Warnung" : "Information", MsgButtons::Ok, kind});
    // Stays set after the call, so it runs again for the next such box.
    if (whileOkBoxOpen) whileOkBoxOpen();
}

void SimDesktop::ShowMessage(BytesView text) {
    boxes.push_back({"showmessage", Bytes(text), kAppTitle, MsgButtons::Ok, MsgIcon::None});
    if (whileOkBoxOpen) whileOkBoxOpen();
}

void SimDesktop::ErrorReport(BytesView text) {
    boxes.push_back({"error", Bytes(text), kAppTitle, MsgButtons::Ok, MsgIcon::Stop});
    if (whileOkBoxOpen) whileOkBoxOpen();
}

}  // namespace pilotrix::sim
