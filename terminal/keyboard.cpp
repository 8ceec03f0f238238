#include "core/main_form.h"
#include "platform/scoped_flag.h"
#include "terminal/chat_history.h"
#include "terminal/chat_pacing.h"
#include "terminal/line_assembly.h"

namespace pilotrix {

namespace {

constexpr char kCR = 13;
constexpr char kEsc = 27;
constexpr int kVkF1 = 112, kVkF2 = 113, kVkF3 = 114, kVkF4 = 115;
constexpr int kVkUp = 38, kVkDown = 40;

// The transmit view's lines: a break at the very end ends the last line
// without starting another; an empty text has no line.
bool LastLine(const Bytes& text, Bytes& last) {
    if (text.empty()) return false;
    const std::size_t end = text.size() - (text.back() == '\n' ? 1 : 0);
    const std::size_t nl = end == 0 ? Bytes::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == Bytes::npos ? 0 : nl + 1;
    last = text.substr(start, end - start);
    return true;
}

}  // namespace

void TMainForm::TxMemoKeyPress(char key) {
    if (!port_.IsPortOpen()) return;
    if (key == kEsc) {
        Send(BytesView(&key, 1));
        view_.Tx().Clear();
        if (st_.Uploading && desktop_.MessageBox("Upload in progress !\rAbort ?", "Uploading...", MsgButtons::OkCancel,
                                                 MsgIcon::Stop) == MsgResult::Ok)
            Uploadfinish();
        return;
    }
    if (st_.ChatMode) {
        if (key == kCR || key == '?') ChatSend(key);
        return;
    }
    Send(BytesView(&key, 1));
}

void TMainForm::ChatSend(char key) {
    if (subsystems_.chat->Busy()) {
        subsystems_.chat->Hold(key);
        return;
    }
    Bytes line;
    if (!LastLine(view_.Tx().Text(), line)) return;
    if (st_.TxDelay) {
        const ScopedFlag sending(subsystems_.chat->Sending());
        for (char c : line) SendPaced(c);
    } else if (!line.empty()) {
        Send(line);
    }
    Send(BytesView(&key, 1));
    subsystems_.chatHistory->Sent(line);
    view_.Tx().Clear();
    // Keys held back during the paced send go out now, in the order typed,
    // each as if typed just now: the send took whatever was typed meanwhile,
    // so each ends an empty line and goes out alone.
    for (char k : subsystems_.chat->TakeHeld())
        if (port_.IsPortOpen() && st_.ChatMode) Send(BytesView(&k, 1));
}

void TMainForm::TxMemoKeyDown(int keyCode) {
    switch (keyCode) {
        case kVkF1: About1Click(); break;
        case kVkF2: SetDTRBtnClick(); break;
        case kVkF3: TxTABClick(); break;
        case kVkF4: ClrInMemoClick(); break;
        case kVkUp: ChatRecall(-1); break;
        case kVkDown: ChatRecall(1); break;
        default: break;
    }
}

// The recalled line replaces what the chat line holds, to be edited and
// sent again; outside chat mode the arrows keep their meaning.
void TMainForm::ChatRecall(int step) {
    if (!st_.ChatMode) return;
    ChatHistory& history = *subsystems_.chatHistory;
    Bytes line;
    if (step < 0) {
        Bytes shown;
        LastLine(view_.Tx().Text(), shown);
        if (!history.Older(shown, line)) return;
    } else if (!history.Newer(line)) {
        return;
    }
    view_.Tx().SetText(line);
}

void TMainForm::TxTABClick() {
    Send("\t");
    Focus();
}

void TMainForm::ClrInMemoClick() {
    st_.RxLineCount = 1;
    subsystems_.rxLines->ClearView();
    Focus();
}

void TMainForm::CModeClick() {
    st_.ChatMode = !st_.ChatMode;
    view_.SetChecked(Ctl::CMode, st_.ChatMode);
    view_.Tx().SetHeight(st_.ChatMode ? 28 : 1);
    Focus();
}

void TMainForm::RxMemoClick() { Focus(); }

}  // namespace pilotrix
